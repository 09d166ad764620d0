#include "app/foundation/ChildFetch.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <memory>
#include <utility>
#include <sys/prctl.h>

#include "app/foundation/ServiceAddress.h"

namespace plix {

namespace {

struct FetchProgram {
    QMutex lock;
    QString program;
    QStringList arguments;
    // This executable answers fetchArgument.
    bool self = false;
};

FetchProgram& fetchProgram() {
    static FetchProgram named;
    return named;
}

// The longest a child may take beyond its transfer's own time-out: a download of up to a gigabyte on a slow line.
constexpr int childLimitMs = 30 * 60 * 1000;

QJsonObject requestObject(const ChildRequest& request) {
    QJsonArray headers;
    for (const auto& [name, value] : request.headers)
        headers.append(QJsonArray{QString::fromLatin1(name), QString::fromUtf8(value)});
    QJsonObject object{{"url", request.url},
                       {"headers", headers},
                       {"transferTimeoutMs", request.transferTimeoutMs},
                       {"file", request.file},
                       {"limit", request.limit}};
    if (request.postBody) {
        object.insert("post", QString::fromLatin1(request.postBody->toBase64()));
        object.insert("contentType", QString::fromLatin1(request.contentType));
    }
    return object;
}

ChildRequest requestFrom(const QJsonObject& object) {
    ChildRequest request;
    request.url = object.value("url").toString();
    for (const auto& header : object.value("headers").toArray()) {
        const QJsonArray pair = header.toArray();
        request.headers.append({pair.at(0).toString().toLatin1(), pair.at(1).toString().toUtf8()});
    }
    request.transferTimeoutMs = object.value("transferTimeoutMs").toInt(30000);
    request.file = object.value("file").toString();
    request.limit = object.value("limit").toInteger();
    if (const QJsonValue post = object.value("post"); post.isString()) {
        request.postBody = QByteArray::fromBase64(post.toString().toLatin1());
        request.contentType = object.value("contentType").toString().toLatin1();
    }
    return request;
}

QJsonObject answerObject(const ChildAnswer& answer) {
    QJsonObject object{{"body", QString::fromLatin1(answer.body.toBase64())}};
    if (answer.status) object.insert("status", *answer.status);
    if (answer.networkError) object.insert("networkError", *answer.networkError);
    if (answer.fileError) object.insert("fileError", *answer.fileError);
    if (answer.overLimit) object.insert("overLimit", true);
    return object;
}

std::optional<ChildAnswer> answerFrom(const QByteArray& output) {
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(output, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    ChildAnswer answer;
    if (const QJsonValue status = object.value("status"); status.isDouble()) answer.status = status.toInt();
    if (const QJsonValue error = object.value("networkError"); error.isString()) answer.networkError = error.toString();
    if (const QJsonValue error = object.value("fileError"); error.isString()) answer.fileError = error.toString();
    answer.overLimit = object.value("overLimit").toBool();
    answer.body = QByteArray::fromBase64(object.value("body").toString().toLatin1());
    return answer;
}

// The request itself, in the child.
ChildAnswer fetch(const ChildRequest& asked) {
    ChildAnswer answer;
    QFile file(asked.file);
    if (!asked.file.isEmpty() && !file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        answer.fileError = file.errorString() + QStringLiteral(": ") + asked.file;
        return answer;
    }
    QNetworkAccessManager network;
    QNetworkRequest request{QUrl(asked.url)};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto& [name, value] : asked.headers) request.setRawHeader(name, value);
    if (asked.postBody) request.setHeader(QNetworkRequest::ContentTypeHeader, asked.contentType);
    QNetworkReply* reply = asked.postBody ? network.post(request, *asked.postBody) : network.get(request);
    QEventLoop loop;
    const auto fail = [&](std::optional<QString>& slot, const QString& error) {
        if (!answer.networkError && !answer.fileError) slot = error;
        reply->abort();
    };
    const auto keep = [&](const QByteArray& data) {
        if (answer.networkError || answer.fileError) return;
        const qint64 held = asked.file.isEmpty() ? answer.body.size() : file.size();
        if (held + data.size() > asked.limit) {
            answer.overLimit = true;
            return fail(answer.networkError, QStringLiteral("the answer is larger than the limit"));
        }
        if (asked.file.isEmpty()) {
            answer.body += data;
        } else if (file.write(data) != data.size()) {
            fail(answer.fileError, file.errorString() + QStringLiteral(": ") + asked.file);
        }
    };
    // The transfer's own time-out, not the request's: Qt's ends with the first request, so a server that a redirect
    // led to could hold the transfer until the child's limit.
    QTimer stalled;
    stalled.setSingleShot(true);
    stalled.setInterval(asked.transferTimeoutMs);
    QObject::connect(&stalled, &QTimer::timeout, &loop, [&] {
        if (!reply->isFinished())
            fail(answer.networkError, QStringLiteral("no data came for %1 ms").arg(asked.transferTimeoutMs));
    });
    QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl& next) {
        stalled.start();
        if (!isSecureOrLoopbackAddress(next))
            fail(answer.networkError, QStringLiteral("refused redirect to ") + next.toString());
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        stalled.start();
        keep(reply->readAll());
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    stalled.start();
    if (!reply->isFinished()) loop.exec();
    stalled.stop();
    keep(reply->readAll());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) answer.status = status.toInt();
    if (!answer.networkError && !answer.fileError && !status.isValid()) answer.networkError = reply->errorString();
    delete reply;
    return answer;
}

}  // namespace

void useFetchProgram(const QString& program, const QStringList& arguments) {
    QMutexLocker locked(&fetchProgram().lock);
    fetchProgram().program = program;
    fetchProgram().arguments = arguments;
}

void fetchThroughThisExecutable() {
    QMutexLocker locked(&fetchProgram().lock);
    fetchProgram().self = true;
}

namespace {

bool hasChildProgram() {
    QMutexLocker locked(&fetchProgram().lock);
    return fetchProgram().self || !fetchProgram().program.isEmpty();
}

// Without a child to start, the same request in this process, on a thread of its own that ends with it; `done`
// runs on the calling thread, unless `context` is gone by then.
void fetchOnThread(const ChildRequest& request, QObject* context,
                   std::function<void(const std::expected<ChildAnswer, QString>&)> done) {
    // Deleted only by the answer it receives, so the thread never posts to a receiver that is gone.
    auto* receiver = new QObject;
    const QPointer<QObject> alive(context);
    QThread* worker = QThread::create([request, receiver, alive, done = std::move(done)]() mutable {
        ChildAnswer answer = fetch(request);
        QMetaObject::invokeMethod(
            receiver,
            [receiver, alive, done = std::move(done), answer = std::move(answer)] {
                receiver->deleteLater();
                if (alive) done(answer);
            },
            Qt::QueuedConnection);
    });
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    worker->start();
}

// The child made ready to start: this executable, or the one tests named.
void prepareChild(QProcess& child) {
    QMutexLocker locked(&fetchProgram().lock);
    const bool named = !fetchProgram().program.isEmpty();
    child.setProgram(named ? fetchProgram().program : QCoreApplication::applicationFilePath());
    child.setArguments(named ? fetchProgram().arguments : QStringList{QString::fromLatin1(fetchArgument)});
    // What the child says of itself goes where the application's own lines go.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
}

std::expected<ChildAnswer, QString> answerOf(QProcess& child) {
    const std::optional<ChildAnswer> answer = answerFrom(child.readAllStandardOutput());
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || !answer)
        return std::unexpected(QStringLiteral("the fetch ended without an answer"));
    return *answer;
}

}  // namespace

std::expected<ChildAnswer, QString> fetchInChild(const ChildRequest& request) {
    if (!hasChildProgram()) return fetch(request);
    QProcess child;
    prepareChild(child);
    child.start();
    if (!child.waitForStarted(30000))
        return std::unexpected(QStringLiteral("the fetch could not start: ") + child.errorString());
    child.write(QJsonDocument(requestObject(request)).toJson(QJsonDocument::Compact));
    child.closeWriteChannel();
    if (!child.waitForFinished(childLimitMs + request.transferTimeoutMs)) {
        child.kill();
        child.waitForFinished(5000);
        return std::unexpected(QStringLiteral("the fetch did not end"));
    }
    return answerOf(child);
}

void fetchInChildAsync(const ChildRequest& request, QObject* context,
                       std::function<void(const std::expected<ChildAnswer, QString>&)> done) {
    if (!hasChildProgram()) return fetchOnThread(request, context, std::move(done));
    auto* child = new QProcess;
    prepareChild(*child);
    // Answered once, then the child goes; a context gone by then hears nothing.
    auto answered = std::make_shared<bool>(false);
    const QPointer<QObject> alive(context);
    const auto answer = [child, answered, alive,
                         done = std::move(done)](const std::expected<ChildAnswer, QString>& outcome) {
        if (std::exchange(*answered, true)) return;
        child->deleteLater();
        if (alive) done(outcome);
    };
    QObject::connect(child, &QProcess::errorOccurred, child, [child, answer](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            answer(std::unexpected(QStringLiteral("the fetch could not start: ") + child->errorString()));
    });
    QObject::connect(child, &QProcess::finished, child, [child, answer] { answer(answerOf(*child)); });
    auto* limit = new QTimer(child);
    limit->setSingleShot(true);
    QObject::connect(limit, &QTimer::timeout, child, [child, answer] {
        // Killed without waiting: the finished signal that follows finds the request answered.
        child->kill();
        answer(std::unexpected(QStringLiteral("the fetch did not end")));
    });
    limit->start(childLimitMs + request.transferTimeoutMs);
    child->start();
    child->write(QJsonDocument(requestObject(request)).toJson(QJsonDocument::Compact));
    child->closeWriteChannel();
}

std::expected<int, QString> answeredStatus(const std::expected<ChildAnswer, QString>& fetched) {
    if (!fetched) return std::unexpected(fetched.error());
    const ChildAnswer& answer = *fetched;
    if (answer.fileError) return std::unexpected(*answer.fileError);
    if (answer.networkError) return std::unexpected(*answer.networkError);
    if (!answer.status) return std::unexpected(QStringLiteral("no answer"));
    return *answer.status;
}

int runFetchChild(int argc, char** argv) {
    // Ends with the application, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication application(argc, argv);
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) return 2;
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(input.readAll(), &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject()) {
        std::fprintf(stderr, "Plix %s: the request is not a JSON object\n", fetchArgument);
        return 2;
    }
    const QByteArray answer =
        QJsonDocument(answerObject(fetch(requestFrom(document.object())))).toJson(QJsonDocument::Compact);
    return std::fwrite(answer.constData(), 1, size_t(answer.size()), stdout) == size_t(answer.size()) &&
                   std::fflush(stdout) == 0
               ? 0
               : 1;
}

}  // namespace plix
