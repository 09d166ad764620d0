/*
 * Tests give this HTTP service fixed answers and afterwards read back what was asked of it. The
 * request handler and the methods a test calls meet in one mutex-guarded record, so requests may
 * arrive while a test reads or changes it. A path without an answer gets a 404. offer() stores an
 * archive and builds the JSON that describes it, but the caller still has to register that JSON
 * with answer() under the path the client asks.
 */
#pragma once
// A loopback stand-in of the product's update service: answers per path, every request recorded with its
// headers; archives served from /files/.
#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "tests/support/AnsweringHttpServer.h"

namespace plix::updates::testing {

class UpdateService {
public:
    UpdateService() {
        // The handler holds its own shared_ptr to the record instead of this, so the record lives
        // as long as the handler does.
        server.server.router().unmatched = [shared = shared](platform::http::Request& request) {
            std::lock_guard lock(shared->mutex);
            Seen seen{QString::fromStdString(request.path), {}};
            for (const auto& [name, value] : request.headers)
                seen.headers[QString::fromStdString(name)] = QString::fromStdString(value);
            // Recorded before the lookup, so requests that end in a 404 show up in paths() too.
            shared->seen.push_back(seen);
            if (auto it = shared->answers.find(request.path); it != shared->answers.end()) return it->second;
            return platform::http::Response::empty(404);
        };
    }
    void answer(const QString& path, unsigned status, const QByteArray& body) {
        std::lock_guard lock(shared->mutex);
        platform::http::Response response;
        response.status = status;
        response.body = body.toStdString();
        // A second answer for the same path replaces the first.
        shared->answers[path.toStdString()] = response;
    }
    // An archive at /files/<name>, and the update answer pointing to it.
    QByteArray offer(const QString& file, const QByteArray& archive, const QString& version, qint64 internalVersion,
                     std::optional<QString> checksum = {}) {
        // answer() takes the lock itself and the mutex is not recursive, so offer() must not hold
        // it here.
        answer("/files/" + file, 200, archive);
        QJsonObject object{{"updateAvailable", true},
                           {"version", version},
                           {"internalVersion", internalVersion},
                           {"downloadUrl", address() + "/files/" + file}};
        object.insert(
            "checksum",
            checksum.value_or("sha256:" + QString::fromLatin1(
                                              QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex())));
        // No argument gives the true digest, an empty string drops the key, and other text is sent
        // as it is.
        if (checksum && checksum->isEmpty()) object.remove("checksum");
        return QJsonDocument(object).toJson();
    }
    QStringList paths() {
        std::lock_guard lock(shared->mutex);
        QStringList all;
        for (const Seen& seen : shared->seen) all << seen.path;
        return all;
    }
    QMap<QString, QString> headersOf(int index) {
        std::lock_guard lock(shared->mutex);
        // at() throws for an index beyond the recorded requests, and for a negative one, which the
        // cast turns into a huge number.
        return shared->seen.at(size_t(index)).headers;
    }
    void forget() {
        std::lock_guard lock(shared->mutex);
        shared->seen.clear();
    }
    QString address() const { return server.address; }

    struct Seen {
        QString path;
        QMap<QString, QString> headers;
    };
    struct Shared {
        std::mutex mutex;
        std::map<std::string, platform::http::Response> answers;
        std::vector<Seen> seen;
    };
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    plix::testing::AnsweringHttpServer server;
};

}  // namespace plix::updates::testing
