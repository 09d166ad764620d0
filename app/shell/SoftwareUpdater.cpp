/*
 * Asks an appcast feed for releases, picks the newest and, when it is newer than the running
 * version, downloads it and checks its signature. Control runs from checkForUpdates through
 * parseAppcast and isNewer to download, which calls verifyEd25519 before the file gets its final
 * name. Both fetches are asynchronous, so checking_ stays set for the whole check and turns a
 * second one away until finish has done its work. Results leave through finish as a checkFinished
 * signal sent from the event loop. The daily timer takes the same path as a caller of
 * checkForUpdates.
 */
#include "app/shell/SoftwareUpdater.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrlQuery>
#include <QUuid>
#include <QXmlStreamReader>

#include <openssl/evp.h>

#include <expected>
#include <functional>
#include <memory>

#include "app/helperclient/HelperInstallation.h"
#include "app/base/ResourceFiles.h"
#include "app/foundation/ChildFetch.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

// A feed is a page of text; anything larger is refused.
constexpr qint64 kMaxFeedSize = 4 << 20;

// The GET in a short-lived child (the TLS library and its caches end with it), beside the main thread's event loop;
// what it ended with, while the updater lives. Empty: it worked (the answer's status was 2xx), else the failure.
void fetchThroughChild(QObject* owner, const ChildRequest& request,
                       std::function<void(const QString& failure, const QByteArray& body)> done) {
    fetchInChildAsync(request, owner, [done = std::move(done)](const std::expected<ChildAnswer, QString>& fetched) {
        const std::expected<int, QString> status = answeredStatus(fetched);
        QString failure;
        // An error from answeredStatus is passed on as it is. A status that is no success becomes
        // text here, so a 404 reads "the server answered with status 404".
        if (!status)
            failure = status.error();
        else if (!isSuccessStatus(*status))
            failure = QStringLiteral("the server answered with status %1").arg(*status);
        // The body goes along even when the status was refused, so a callback has to look at
        // failure before it uses the body.
        done(failure, fetched ? fetched->body : QByteArray());
    });
}

QString attribute(const QXmlStreamAttributes& attributes, QStringView localName) {
    // Compares local names, so a prefixed attribute is found whatever its prefix. The first match
    // wins, and a missing attribute gives an empty string, which the callers here treat like an
    // empty value.
    for (const QXmlStreamAttribute& a : attributes) {
        if (a.name() == localName) return a.value().toString();
    }
    return {};
}

// The newer of two releases by their versions users see, then by build.
bool isNewer(const AppcastItem& item, const QString& version, const QString& build) {
    // The build decides only between equal shown versions. Against a running 1.2.0 with build 40,
    // an item 1.2.0 with build 41 is newer, while 1.1.0 with build 99 is not, because the second
    // test has already answered. With an empty build, equal shown versions count as not newer.
    if (isVersionLower(version, item.shortVersion)) return true;
    if (isVersionLower(item.shortVersion, version)) return false;
    return !build.isEmpty() && isVersionLower(build, item.version);
}

}  // namespace

std::expected<QList<AppcastItem>, QString> parseAppcast(const QByteArray& xml) {
    QXmlStreamReader reader(xml);
    QList<AppcastItem> items;
    // Holds a value only between the start and the end of an item, so a title or version that
    // belongs to the channel itself is ignored.
    std::optional<AppcastItem> current;
    bool sawChannel = false;
    QString text;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isStartElement()) {
            const QStringView name = reader.name();
            // Text is collected from the latest start tag on. Without this reset, the whitespace
            // and text of earlier elements would run into the next value.
            text.clear();
            if (name == QStringLiteral("channel")) sawChannel = true;
            if (name == QStringLiteral("item")) current = AppcastItem{};
            if (current && name == QStringLiteral("enclosure")) {
                const auto attributes = reader.attributes();
                current->url = QUrl(attribute(attributes, u"url"));
                // The same values may come as enclosure attributes or as child elements, and both
                // write the same fields, so the later one in the document wins. An empty attribute
                // leaves an earlier value in place.
                if (QString version = attribute(attributes, u"version"); !version.isEmpty()) current->version = version;
                if (QString shown = attribute(attributes, u"shortVersionString"); !shown.isEmpty())
                    current->shortVersion = shown;
                // A missing signature ends up as an empty array here; the item is still listed,
                // and verifyEd25519 later refuses it by its size.
                current->edSignature = QByteArray::fromBase64(attribute(attributes, u"edSignature").toLatin1());
                // A missing or unreadable length leaves -1, which passes the size test in
                // download; the limit given to the fetch then has to stop an oversized file.
                bool ok = false;
                const qint64 length = attribute(attributes, u"length").toLongLong(&ok);
                if (ok) current->length = length;
            }
        } else if (reader.isCharacters()) {
            // The reader may report one element's text in several pieces, for example around a
            // CDATA section, so the pieces are appended.
            text += reader.text();
        } else if (reader.isEndElement() && current) {
            const QStringView name = reader.name();
            if (name == QStringLiteral("title")) current->title = text.trimmed();
            if (name == QStringLiteral("version")) current->version = text.trimmed();
            if (name == QStringLiteral("shortVersionString")) current->shortVersion = text.trimmed();
            if (name == QStringLiteral("item")) {
                // The fallback has to come before the test below: an item that gives just version
                // 57 is then kept and shown as 57, while one with neither version, or without a
                // valid address, is dropped.
                if (current->shortVersion.isEmpty()) current->shortVersion = current->version;
                if (current->url.isValid() && !current->shortVersion.isEmpty()) items.append(*current);
                current.reset();
            }
        }
    }
    // The loop also ends at the first XML error, so items read before the broken place are thrown
    // away rather than returned as a shortened feed.
    if (reader.hasError())
        return std::unexpected(QStringLiteral("The update feed is not readable: ") + reader.errorString());
    // Well-formed XML of another kind would otherwise pass as a feed without releases and be
    // reported as up to date.
    if (!sawChannel) return std::unexpected(QStringLiteral("The update feed has no channel."));
    return items;
}

bool verifyEd25519(const QByteArray& data, const QByteArray& signature, const QByteArray& publicKey) {
    // The sizes are tested first because OpenSSL is told to read 32 key bytes from a bare pointer;
    // a shorter array would be read past its end.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char*>(publicKey.constData()), 32),
        EVP_PKEY_free);
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named, and the message is verified in one
    // call, which is why the whole download has to be in memory.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
    // OpenSSL returns 1 for a valid signature and 0 or a negative number otherwise, so a plain
    // truth test would accept errors.
    return EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.constData()),
                            size_t(signature.size()), reinterpret_cast<const unsigned char*>(data.constData()),
                            size_t(data.size())) == 1;
}

SoftwareUpdater::SoftwareUpdater(platform::UserDefaults& defaults, QString version, QString build,
                                 QString downloadFolder, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      version_(std::move(version)),
      build_(std::move(build)),
      downloadFolder_(std::move(downloadFolder)),
      dailyCheck_(new QTimer(this)) {
    // Construction starts no check; the first automatic one comes 24 hours later.
    dailyCheck_->setInterval(std::chrono::hours(24));
    connect(dailyCheck_, &QTimer::timeout, this, &SoftwareUpdater::checkForUpdates);
    if (automaticallyChecksForUpdates()) dailyCheck_->start();
}

bool SoftwareUpdater::automaticallyChecksForUpdates() const {
    const QVariant stored = defaults_.object(automaticChecksKey);
    // Only a stored boolean counts. A value of another type, such as a string, reads as on, just
    // like a missing one.
    return stored.typeId() == QMetaType::Bool ? stored.toBool() : true;
}

void SoftwareUpdater::setAutomaticallyChecksForUpdates(bool enabled) {
    defaults_.set(automaticChecksKey, enabled);
    // Starting a timer that already runs begins its interval again, so enabling twice moves the
    // next check to 24 hours from now.
    if (enabled)
        dailyCheck_->start();
    else
        dailyCheck_->stop();
}

QList<FeedParameter> SoftwareUpdater::feedParameters() {
    QString device = defaults_.string(deviceIdKey).value_or(QString());
    // An identifier stored as an empty string is replaced too. The new one is stored at once, so
    // that later calls send the same.
    if (device.isEmpty()) {
        device = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        defaults_.set(deviceIdKey, device);
    }
    return {{QStringLiteral("device_id"), device, QStringLiteral("UUID"), device},
            {QStringLiteral("version"), version_, QStringLiteral("Version"), version_},
            {QStringLiteral("build"), build_, QStringLiteral("Build"), build_}};
}

UpdateCheckMessage updateCheckMessage(const UpdateCheckResult& result, const QString& runningVersion) {
    switch (result.outcome) {
    case UpdateOutcome::upToDate:
        return {QStringLiteral("You’re up to date!"),
                QStringLiteral("Plix %1 is currently the newest version available.").arg(runningVersion), false};
    case UpdateOutcome::updateReady:
        // The three values are filled in by a single arg call, so a "%1" inside a version or path
        // is not taken for a placeholder.
        return {QStringLiteral("A new version of Plix is available!"),
                QStringLiteral("Plix %1 is available (you have %2). It was downloaded and its signature verified: %3")
                    .arg(result.version, runningVersion, result.path),
                false};
    case UpdateOutcome::signatureInvalid: return {QStringLiteral("Update Error!"), result.message, true};
    case UpdateOutcome::noSource:
        // Trying again would change nothing: there is no source to ask.
        return {QStringLiteral("No Update Source"),
                QStringLiteral("No update source is set for this copy of Plix, so it cannot look for a newer version. "
                               "To update Plix started with make run, quit it, then run git pull and make run in its "
                               "source folder. To update its Debian package, build the newer one with make deb and "
                               "install it with sudo apt install ./build/default/deb/plix_<version>_amd64.deb."),
                false};
    // Leaves the switch for the closing return, which would also serve a value that has no case.
    case UpdateOutcome::failed: break;
    }
    return {QStringLiteral("Update Error!"),
            QStringLiteral("An error occurred in retrieving update information. Please try again later.\n\n") +
                result.message,
            true};
}

// Once a check has set checking_, its ways out have to come through here; one that did not would
// leave the flag set and block later checks.
void SoftwareUpdater::finish(UpdateCheckResult result) {
    // Always after checkForUpdates has returned, so that callers connect before the answer, whatever it is.
    QMetaObject::invokeMethod(
        this,
        [this, result] {
            // Cleared before the signal, so that a slot may start a new check straight from
            // checkFinished.
            checking_ = false;
            emit checkFinished(result);
        },
        Qt::QueuedConnection);
}

void SoftwareUpdater::checkForUpdates() {
    if (checking_) return;
    checking_ = true;
    QUrl feed(defaults_.string(updateFeedKey).value_or(QString()));
    // An unset address gives an empty, invalid URL. Another scheme, such as file, ends the same
    // way.
    if (!feed.isValid() || (feed.scheme() != QStringLiteral("https") && feed.scheme() != QStringLiteral("http"))) {
        finish({UpdateOutcome::noSource, {}, {}, QStringLiteral("No update feed is set.")});
        return;
    }
    const QByteArray publicKey =
        QByteArray::fromBase64(defaults_.string(updatePublicKeyKey).value_or(QString()).toLatin1());
    // Tested before the request, so that without a usable key nothing is sent and no device
    // identifier is created.
    if (publicKey.size() != 32) {
        finish({UpdateOutcome::failed, {}, {}, QStringLiteral("No release key is set: updates cannot be verified.")});
        return;
    }
    // Starts from the query the address already has, so "a=1" stays in front of the three
    // parameters instead of being replaced.
    QUrlQuery query(feed);
    for (const FeedParameter& parameter : feedParameters()) query.addQueryItem(parameter.key, parameter.value);
    feed.setQuery(query);
    fetchThroughChild(
        this, {.url = feed.toString(QUrl::FullyEncoded), .limit = kMaxFeedSize},
        [this, publicKey](const QString& failure, const QByteArray& body) {
            if (!failure.isEmpty()) {
                finish(
                    {UpdateOutcome::failed, {}, {}, QStringLiteral("The update feed could not be read: ") + failure});
                return;
            }
            auto items = parseAppcast(body);
            if (!items) {
                finish({UpdateOutcome::failed, {}, {}, items.error()});
                return;
            }
            // Points into items, which stays unchanged while the pointer is in use. The order of
            // the feed does not matter: from 1.3, 1.4 and 1.2 the loop ends on 1.4, and between
            // equals the first one stays.
            const AppcastItem* newest = nullptr;
            for (const AppcastItem& item : *items) {
                if (!newest || isNewer(item, newest->shortVersion, newest->version)) newest = &item;
            }
            // A feed without a usable item also ends as up to date, with an empty version.
            if (!newest || !isNewer(*newest, version_, build_)) {
                finish({UpdateOutcome::upToDate, newest ? newest->shortVersion : QString(), {}, {}});
                return;
            }
            download(*newest, publicKey);
        });
}

// The item lives in a list that is gone once the feed callback returns, so the callback below
// captures a copy.
void SoftwareUpdater::download(const AppcastItem& item, const QByteArray& publicKey) {
    // This tests the length the feed declares: 600000000 is over the 536870912 bytes allowed and
    // is refused without a request.
    if (item.length > maxDownloadSize) {
        finish({UpdateOutcome::failed, item.shortVersion, {}, QStringLiteral("The update is larger than allowed.")});
        return;
    }
    // Only the last part of the address's path is used. A path that ends in a slash has none, and
    // then the name is built from the version, such as Plix-1.4.0.
    QString name = QFileInfo(item.url.path()).fileName();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.'))) name = QStringLiteral("Plix-") + item.shortVersion;
    if (!QDir().mkpath(downloadFolder_)) {
        finish({UpdateOutcome::failed,
                item.shortVersion,
                {},
                QStringLiteral("The update could not be saved: cannot make ") + downloadFolder_});
        return;
    }
    const QString path = QDir(downloadFolder_).filePath(name), partial = path + QStringLiteral(".part");
    // The child writes the download beside its place; it takes the place only once its signature verified.
    fetchThroughChild(
        this, {.url = item.url.toString(QUrl::FullyEncoded), .file = partial, .limit = maxDownloadSize},
        [this, item, publicKey, path, partial](const QString& failure, const QByteArray&) {
            // Removes the partial file before reporting, including what a broken-off download may
            // have left; removing a file that does not exist does no harm.
            const auto fail = [&](UpdateOutcome outcome, const QString& message) {
                QFile::remove(partial);
                finish({outcome, item.shortVersion, {}, message});
            };
            if (!failure.isEmpty())
                return fail(UpdateOutcome::failed, QStringLiteral("The update could not be downloaded: ") + failure);
            QFile file(partial);
            if (!file.open(QIODevice::ReadOnly))
                return fail(UpdateOutcome::failed,
                            QStringLiteral("The update could not be saved: ") + file.errorString());
            // The bytes are read once, and this same array is verified and then written to the
            // final path. Moving the partial file there instead could put content in place that
            // differs from what was verified.
            const QByteArray data = file.readAll();
            file.close();
            if (!verifyEd25519(data, item.edSignature, publicKey))
                return fail(UpdateOutcome::signatureInvalid,
                            QStringLiteral("The update's signature is not valid; it was discarded."));
            QString error;
            if (!replaceFile(path, data, &error))
                return fail(UpdateOutcome::failed, QStringLiteral("The update could not be saved: ") + error);
            QFile::remove(partial);
            // Reported last, when the file is already at the path that the result names.
            finish({UpdateOutcome::updateReady, item.shortVersion, path, {}});
        });
}

}  // namespace plix
