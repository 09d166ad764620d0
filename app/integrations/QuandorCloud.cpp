#include "app/integrations/QuandorCloud.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include "app/foundation/ApplicationNetwork.h"
#include "app/integrations/CloudClient.h"
#include "app/integrations/Integrations.h"
#include "platform/http/HttpServer.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"
#include "app/integrations/Logging.h"

namespace plix {
namespace {

// A port the system picks on 127.0.0.1; it is free again once the probe closes (and may be another account's on
// [::1], which costs an attempt).
std::optional<quint16> findFreePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        qCInfo(lcIntegrations, "QuandorCloud: %s",
               qUtf8Printable(QStringLiteral("socket() failed errno=%1").arg(errno)));
        return std::nullopt;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        qCInfo(lcIntegrations, "QuandorCloud: %s", qUtf8Printable(QStringLiteral("bind() failed errno=%1").arg(errno)));
        ::close(fd);
        return std::nullopt;
    }
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        qCInfo(lcIntegrations, "QuandorCloud: %s",
               qUtf8Printable(QStringLiteral("getsockname() failed errno=%1").arg(errno)));
        ::close(fd);
        return std::nullopt;
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

platform::http::Response page(const QByteArray& html) {
    platform::http::Response response;
    response.headers = {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}};
    response.body = html.toStdString();
    response.closeConnection = true;
    return response;
}

}  // namespace

QByteArray cloudSignInSuccessPage() {
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Plix</title><style>"
        "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;background:#0d1117;"
        "color:#e6edf3;font-family:system-ui,-apple-system,sans-serif;text-align:center}"
        "h1{font-size:1.25rem;margin:0 0 .5rem}p{color:#7d8590;margin:0}</style></head><body><div>"
        "<h1>You're connected to Quandor Cloud.</h1><p>You may close this tab and return to Plix.</p>"
        "</div></body></html>");
}

QByteArray cloudSignInFailurePage() {
    return QByteArrayLiteral(
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Plix</title></head><body>"
        "<p>No authorization code was received. You can close this tab and try again in Plix.</p></body></html>");
}

// What the listener's threads share with the sign-in: the first code that arrives wins.
struct QuandorCloud::Callback {
    std::mutex lock;
    std::vector<std::string> expectedHosts;
    std::function<void(QString)> deliver;  // cleared once a code came or the wait ended
};

QuandorCloud& QuandorCloud::shared() {
    static QuandorCloud* cloud = new QuandorCloud(IntegrationViewModel::shared(), QCoreApplication::instance());
    return *cloud;
}

QuandorCloud::QuandorCloud(IntegrationViewModel& integrations, QObject* parent)
    : QObject(parent), baseURL(CloudClient::serviceBaseURL()), integrations_(integrations) {
    openBrowser = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    timeoutTimer_.setSingleShot(true);
    QObject::connect(&timeoutTimer_, &QTimer::timeout, this, [this] {
        tearDown();
        fail(QStringLiteral("Authorization timed out. Please try again."));
    });
}

QuandorCloud::~QuandorCloud() { tearDown(); }

void QuandorCloud::setStatus(State state, const QString& message) {
    // Posted, so that observers see every change in order even when one is made from within their reaction.
    QMetaObject::invokeMethod(
        this,
        [this, status = Status{state, message}] {
            status_ = status;
            emit statusChanged(status_);
        },
        Qt::QueuedConnection);
}

void QuandorCloud::fail(const QString& message) { setStatus(State::error, message); }

void QuandorCloud::tearDown() {
    ++attempt_;
    timeoutTimer_.stop();
    if (callback_) {
        std::lock_guard guard(callback_->lock);
        callback_->deliver = nullptr;
    }
    callback_.reset();
    if (request_) request_->abort();
    for (auto& server : servers_) server->beginStop();
    for (auto& server : servers_) server->stop();
    servers_.clear();
    port_.reset();
}

void QuandorCloud::connect() {
    if (!servers_.empty() || request_) {
        qCInfo(lcIntegrations, "QuandorCloud: a sign-in was under way; it is cancelled");
        tearDown();
    }
    setStatus(State::startingServer);
    if (!startListener()) {
        fail(QStringLiteral("Could not start the local listener that receives the authorization code."));
        return;
    }
    createAuthSession();
}

void QuandorCloud::cancel() {
    tearDown();
    setStatus(State::idle);
}

bool QuandorCloud::startListener() {
    const platform::net::LoopbackListen loopback = platform::net::LoopbackListen::forBind();
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::optional<quint16> port = pickPort ? pickPort() : findFreePort();
        if (!port) {
            qCInfo(
                lcIntegrations, "QuandorCloud: %s",
                qUtf8Printable(QStringLiteral("attempt %1 to bind local server failed: portUnavailable").arg(attempt)));
            continue;
        }
        auto callback = std::make_shared<Callback>();
        // The names a browser may give the listener's address; a page of a name of its own resolved to loopback
        // gives another.
        callback->expectedHosts = {"localhost:" + std::to_string(*port)};
        for (const std::string& hostPort : loopback.hostPorts(*port)) callback->expectedHosts.push_back(hostPort);
        auto router = std::make_shared<platform::http::Router>();
        router->unmatched = [callback](platform::http::Request& request) {
            const std::string* code = request.queryValue("exchange_code");
            if (!code || code->empty()) return page(cloudSignInFailurePage());
            const std::string* host = request.header("host");
            const bool own = request.method == "GET" && host && !request.header("origin") &&
                             std::ranges::find(callback->expectedHosts, *host) != callback->expectedHosts.end();
            if (own) {
                std::lock_guard guard(callback->lock);
                if (callback->deliver)
                    std::exchange(callback->deliver,
                                  nullptr)(QUrl::fromPercentEncoding(QByteArray::fromStdString(*code)));
                return page(cloudSignInSuccessPage());
            }
            return page(cloudSignInFailurePage());
        };
        // The port on every loopback address: with [::1] left to another account, a browser sent to "localhost"
        // could meet that account's listener there.
        std::vector<std::unique_ptr<platform::http::HttpServer>> servers;
        std::optional<std::error_code> failure;
        for (const std::string& address : loopback.addresses()) {
            auto server = std::make_unique<platform::http::HttpServer>(router);
            server->setListenAddress(address);
            // Only this user's browser, and only a plain navigation to this very address hands in a code: a page of
            // another site could send a POST, or a request carrying its Origin, with a code of its own.
            server->acceptsPeer = platform::net::remoteIsOwnUser;
            server->limits.headerTimeout = std::chrono::seconds(15);
            if (auto started = server->start(*port); !started) {
                failure = started.error();
                break;
            }
            servers.push_back(std::move(server));
        }
        if (failure) {
            for (auto& server : servers) server->stop();
            qCInfo(lcIntegrations, "QuandorCloud: %s",
                   qUtf8Printable(QStringLiteral("attempt %1 to bind local server failed: %2")
                                      .arg(attempt)
                                      .arg(QString::fromStdString(failure->message()))));
            continue;
        }
        const quint64 run = attempt_;
        callback->deliver = [this, run](QString code) {
            QMetaObject::invokeMethod(
                this,
                [this, run, code] {
                    if (run == attempt_) codeArrived(code);
                },
                Qt::QueuedConnection);
        };
        servers_ = std::move(servers);
        callback_ = std::move(callback);
        port_ = *port;
        return true;
    }
    return false;
}

QNetworkReply* QuandorCloud::post(const QString& path, const QByteArray& body) {
    QNetworkRequest request(QUrl(baseURL + path));
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setTransferTimeout(int(requestTimeout.count()));
    QNetworkReply* reply = applicationNetwork(network_).post(request, body);
    request_ = reply;
    return reply;
}

namespace {

// The answer's JSON object on a 2xx; otherwise the failure's text, with 422 given its own.
std::optional<QJsonObject> readAnswer(QNetworkReply* reply, const QString& rejected, QString* failure) {
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 422) {
        *failure = rejected;
        return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299) {
        *failure = reply->errorString();
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        *failure = QStringLiteral("The server's answer could not be read: ") + error.errorString();
        return std::nullopt;
    }
    return document.object();
}

}  // namespace

void QuandorCloud::createAuthSession() {
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("port"), int(*port_)}}).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = post(QStringLiteral("/api/cli/auth-sessions"), body);
    const quint64 run = attempt_;
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, run] {
        reply->deleteLater();
        if (run != attempt_) return;
        QString failure;
        const std::optional<QJsonObject> answer =
            readAnswer(reply, QStringLiteral("The server rejected the authorization request."), &failure);
        const QString address = answer ? answer->value(QStringLiteral("redirect_url")).toString() : QString();
        if (answer && address.isEmpty()) failure = QStringLiteral("The server did not return an authorization URL.");
        if (!failure.isEmpty()) {
            tearDown();
            return fail(failure);
        }
        const QUrl url(address, QUrl::StrictMode);
        if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
            tearDown();
            return fail(QStringLiteral("Received an invalid authorization URL."));
        }
        setStatus(State::waitingForBrowser);
        timeoutTimer_.start(timeout);
        openBrowser(url);
    });
}

void QuandorCloud::codeArrived(const QString& code) {
    timeoutTimer_.stop();
    setStatus(State::exchanging);
    exchange(code);
}

void QuandorCloud::exchange(const QString& code) {
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("exchange_code"), code}}).toJson(QJsonDocument::Compact);
    QNetworkReply* reply = post(QStringLiteral("/api/cli/auth-sessions/exchange"), body);
    const quint64 run = attempt_;
    QObject::connect(reply, &QNetworkReply::finished, this, [this, reply, run] {
        reply->deleteLater();
        if (run != attempt_) return;
        // The browser has had its page; the listener goes now.
        tearDown();
        QString failure;
        const std::optional<QJsonObject> answer =
            readAnswer(reply, QStringLiteral("The authorization code was invalid or has expired."), &failure);
        if (!answer) return fail(failure);
        std::vector<OrganizationToken> tokens;
        for (const QJsonValue& entry : answer->value(QStringLiteral("tokens")).toArray()) {
            const QJsonObject object = entry.toObject();
            const QString organization = object.value(QStringLiteral("organization_name")).toString();
            const QString token = object.value(QStringLiteral("token")).toString();
            if (!organization.isEmpty() && !token.isEmpty()) tokens.emplace_back(organization, token);
        }
        if (tokens.empty()) return fail(QStringLiteral("No organization tokens were returned."));
        storeOrganizations(tokens);
        setStatus(State::idle);
    });
}

void QuandorCloud::storeOrganizations(const std::vector<OrganizationToken>& tokens) {
    const IntegrationList existing = integrations_.ofType(QStringLiteral("quandor-cloud"));
    for (const auto& [organization, token] : tokens) {
        auto record = std::make_shared<Integration>();
        for (const auto& known : existing)
            if (known->organizationName.value_or(known->name) == organization) {
                record->id = known->id;
                break;
            }
        record->type = QStringLiteral("quandor-cloud");
        record->name = organization;
        record->accessToken = token;
        record->expiresAt = QDateTime::currentDateTimeUtc().addSecs(31536000);
        record->organizationName = organization;
        integrations_.save(record);
    }
}

}  // namespace plix
