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

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/foundation/ServiceAddress.h"
#include "platform/net/OwnListenerConnect.h"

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

// What the transfer has kept so far, into the answer's body or the file, within the limit.
class Kept {
public:
    Kept(const ChildRequest& asked, ChildAnswer& answer) : asked_(asked), answer_(answer), file_(asked.file) {}

    bool open() {
        if (asked_.file.isEmpty() || file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) return true;
        answer_.fileError = file_.errorString() + QStringLiteral(": ") + asked_.file;
        return false;
    }
    // The transfer has failed: nothing more is kept.
    bool failed() const { return answer_.networkError || answer_.fileError; }
    // The transfer's first failure; later ones change nothing.
    void fail(const QString& error) {
        if (!failed()) answer_.networkError = error;
    }
    // False once the transfer is to stop.
    bool keep(const QByteArray& data) {
        if (failed()) return false;
        const qint64 held = asked_.file.isEmpty() ? answer_.body.size() : file_.size();
        if (held + data.size() > asked_.limit) {
            answer_.overLimit = true;
            fail(QStringLiteral("the answer is larger than the limit"));
            // Whether a part came before the rest depends on how the reads fell: an answer over the limit keeps none.
            answer_.body.clear();
            return false;
        }
        if (asked_.file.isEmpty()) {
            answer_.body += data;
        } else if (file_.write(data) != data.size()) {
            answer_.fileError = file_.errorString() + QStringLiteral(": ") + asked_.file;
            return false;
        }
        return true;
    }

private:
    const ChildRequest& asked_;
    ChildAnswer& answer_;
    QFile file_;
};

// Qt's redirect rule for the plain requests too: at most this many, and never from https to http.
constexpr int redirectLimit = 50;

// One request over https (or any scheme but plain http) by Qt's network access, which follows the redirects itself.
void fetchWithQt(const ChildRequest& asked, const QUrl& url, const std::optional<QByteArray>& body, ChildAnswer& answer,
                 Kept& kept) {
    QNetworkAccessManager network;
    QNetworkRequest request{url};
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(redirectLimit);
    for (const auto& [name, value] : asked.headers) request.setRawHeader(name, value);
    if (body) request.setHeader(QNetworkRequest::ContentTypeHeader, asked.contentType);
    QNetworkReply* reply = body ? network.post(request, *body) : network.get(request);
    QEventLoop loop;
    const auto fail = [&](const QString& error) {
        kept.fail(error);
        reply->abort();
    };
    // The transfer's own time-out, not the request's: Qt's ends with the first request, so a server that a redirect
    // led to could hold the transfer until the child's limit.
    QTimer stalled;
    stalled.setSingleShot(true);
    stalled.setInterval(asked.transferTimeoutMs);
    QObject::connect(&stalled, &QTimer::timeout, &loop, [&] {
        if (!reply->isFinished()) fail(QStringLiteral("no data came for %1 ms").arg(asked.transferTimeoutMs));
    });
    QObject::connect(reply, &QNetworkReply::redirected, &loop, [&](const QUrl& next) {
        stalled.start();
        if (!isSecureOrLoopbackAddress(next)) fail(QStringLiteral("refused redirect to ") + next.toString());
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        stalled.start();
        if (!kept.keep(reply->readAll())) reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    stalled.start();
    if (!reply->isFinished()) loop.exec();
    stalled.stop();
    kept.keep(reply->readAll());
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) answer.status = status.toInt();
    if (!kept.failed() && !status.isValid()) answer.networkError = reply->errorString();
    delete reply;
}

// A plain http request goes only to this machine (isSecureOrLoopbackAddress), where any account can hold the port
// first: it is sent over a socket of ours, only once the kernel says the listener that took the connection is the
// user's own (or root's). Qt's network access gives no way to ask that of its connection before it writes.
struct PlainSocket {
    int fd = -1;
    PlainSocket() = default;
    PlainSocket(const PlainSocket&) = delete;
    PlainSocket& operator=(const PlainSocket&) = delete;
    ~PlainSocket() {
        if (fd >= 0) ::close(fd);
    }
};

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// A connection to the first of the host's addresses whose listener may hear the request; why there
// is none otherwise.
std::expected<void, QString> connectChecked(const QUrl& url, int timeoutMs, PlainSocket& socket) {
    using platform::net::ConnectRefusal;
    // A server off this machine is not asked about: no other account here can hold its address.
    const auto connected = platform::net::connectToOwnListener(
        url.host().toStdString(), std::to_string(url.port(80)),
        {.check = platform::net::ListenerCheck::offMachineUnchecked, .timeout = std::chrono::milliseconds(timeoutMs)});
    if (connected) {
        socket.fd = *connected;
        return {};
    }
    switch (connected.error().reason) {
    case ConnectRefusal::Reason::hostNotFound:
        return std::unexpected(QStringLiteral("Host %1 not found").arg(url.host()));
    case ConnectRefusal::Reason::anotherAccount:
    case ConnectRefusal::Reason::unknownOwner:
        return std::unexpected(QStringLiteral("the server listening on %1 belongs to another account; nothing was sent")
                                   .arg(QString::fromStdString(connected.error().listener)));
    case ConnectRefusal::Reason::failed: break;
    }
    return std::unexpected(systemError(connected.error().error.value()));
}

// The failure of a send or receive as the user reads it: a time-out names the transfer's.
QString transferError(const boost::system::error_code& error, int timeoutMs) {
    if (error == boost::beast::error::timeout) return QStringLiteral("no data came for %1 ms").arg(timeoutMs);
    return QString::fromStdString(error.message());
}

// One plain http request; the address a redirect leads to, when it is to be followed.
std::optional<QUrl> fetchPlain(const ChildRequest& asked, const QUrl& url, const std::optional<QByteArray>& body,
                               ChildAnswer& answer, Kept& kept) {
    namespace http = boost::beast::http;
    using tcp = boost::asio::ip::tcp;
    PlainSocket connected;
    if (auto opened = connectChecked(url, asked.transferTimeoutMs, connected); !opened) {
        kept.fail(opened.error());
        return std::nullopt;
    }
    boost::asio::io_context io;
    boost::beast::tcp_stream stream(io);
    boost::system::error_code error;
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(connected.fd, reinterpret_cast<sockaddr*>(&local), &length);
    stream.socket().assign(local.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), std::exchange(connected.fd, -1), error);
    if (error) {
        kept.fail(QString::fromStdString(error.message()));
        return std::nullopt;
    }
    // Each step may wait the transfer's time-out for a byte to move, no longer.
    const auto step = [&](auto start) {
        stream.expires_after(std::chrono::milliseconds(asked.transferTimeoutMs));
        start([&](const boost::system::error_code& ended, std::size_t) { error = ended; });
        io.restart();
        io.run();
    };
    const QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    http::request<http::string_body> request{body ? http::verb::post : http::verb::get,
                                             target.isEmpty() ? "/" : target.toStdString(), 11};
    request.set(http::field::host, url.adjusted(QUrl::RemoveUserInfo).authority(QUrl::FullyEncoded).toStdString());
    request.set(http::field::connection, "close");
    for (const auto& [name, value] : asked.headers) request.set(name.toStdString(), value.toStdString());
    if (body) {
        request.set(http::field::content_type, asked.contentType.toStdString());
        request.body() = body->toStdString();
    }
    request.prepare_payload();
    boost::beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    step([&](auto done) { http::async_write(stream, request, done); });
    if (!error) step([&](auto done) { http::async_read_header(stream, buffer, parser, done); });
    if (error) {
        kept.fail(transferError(error, asked.transferTimeoutMs));
        return std::nullopt;
    }
    const int status = int(parser.get().result_int());
    answer.status = status;
    const auto location = parser.get().find(http::field::location);
    const bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    if (redirect && location != parser.get().end())
        return url.resolved(QUrl::fromEncoded(QByteArray::fromStdString(std::string(location->value()))));
    std::array<char, 65536> chunk{};
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        step([&](auto done) { http::async_read_some(stream, buffer, parser, done); });
        if (error == http::error::need_buffer) error = {};
        const std::size_t filled = chunk.size() - parser.get().body().size;
        if (!kept.keep(QByteArray(chunk.data(), qsizetype(filled)))) break;
        if (error) {
            kept.fail(transferError(error, asked.transferTimeoutMs));
            break;
        }
    }
    return std::nullopt;
}

// The request itself, in the child: plain http over a checked connection, any other over Qt's network access;
// redirects followed where isSecureOrLoopbackAddress allows.
ChildAnswer fetch(const ChildRequest& asked) {
    ChildAnswer answer;
    Kept kept(asked, answer);
    if (!kept.open()) return answer;
    QUrl url(asked.url);
    std::optional<QByteArray> body = asked.postBody;
    for (int redirects = 0; url.scheme().toLower() == QLatin1String("http"); ++redirects) {
        const std::optional<QUrl> next = fetchPlain(asked, url, body, answer, kept);
        if (!next) return answer;
        if (redirects == redirectLimit) {
            kept.fail(QStringLiteral("too many redirects"));
            return answer;
        }
        if (!isSecureOrLoopbackAddress(*next)) {
            kept.fail(QStringLiteral("refused redirect to ") + next->toString());
            return answer;
        }
        // As Qt's network access does: a 303 asks for the new place's page, and so do a 301 and a 302 of a POST.
        const int status = answer.status.value_or(0);
        if (status == 303 || (body && (status == 301 || status == 302))) body.reset();
        answer.status.reset();
        url = *next;
    }
    fetchWithQt(asked, url, body, answer, kept);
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
