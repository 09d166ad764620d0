#include "app/api/InternalAPIServer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRandomGenerator>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

#include "app/api/ApiReplies.h"
#include "app/api/PhpDumpCapture.h"
#include "app/api/RouteTable.h"
#include "app/foundation/Analytics.h"
#include "app/foundation/AppState.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/Mailservice.h"
#include "app/services/ServicesManager.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/foundation/PlixConfig.h"
#include "app/mail/MailModel.h"
#include "app/helperclient/HelperClient.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/LoopbackListen.h"
#include "platform/net/SocketOwner.h"
#include "app/api/Logging.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;
using platform::http::WebSocketPtr;

// 32 random bytes as 64 lower-case hexadecimal digits.
QString randomHexKey() {
    QByteArray bytes(32, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(bytes.toHex());
}

// A text file only the user can read, replaced atomically.
std::optional<QString> writePrivateFile(const QString& path, const QString& text) {
    QString error;
    if (!replaceFile(path, text.toUtf8(), &error)) return error;
    if (!QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner))
        return QStringLiteral("Could not set the permissions of %1").arg(path);
    return std::nullopt;
}

// The shortest decimal text of a double that reads back the same, with ".0" for whole numbers (0.5, 100.0).
QString shortestDecimal(double value) {
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains('.') && !text.contains('e') && !text.contains("inf") && !text.contains("nan")) text += ".0";
    return text;
}

int openDescriptorCount() {
    QDir fds(QStringLiteral("/dev/fd"));
    if (!fds.exists()) return -1;
    return static_cast<int>(fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

}  // namespace

LoopbackIPv6Listener::LoopbackIPv6Listener(std::shared_ptr<platform::http::HttpServer> primaryServer)
    : HttpServer(primaryServer->sharedRouter()), primary(std::move(primaryServer)) {
    setListenAddress("::1");
}

QString apiLogLine(const QString& text) {
    return '[' + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + "] " + text;
}

QString appendedLog(const QString& logs, const QString& line) {
    QString result = logs.isEmpty() ? line : logs + '\n' + line;
    if (result.size() > 100000) result = result.right(80000);
    return result;
}

QString InternalAPIServer::notListeningReason() const {
    switch (status_) {
    case ServiceStatus::active: return {};
    case ServiceStatus::error: return QStringLiteral("the internal API server could not start (%1)").arg(startError_);
    case ServiceStatus::inactive: break;
    }
    return QStringLiteral("the internal API server is not running");
}

InternalAPIServer::InternalAPIServer(InsightsPipeline& insights, std::shared_ptr<StudioHost> host, QObject* parent)
    : QObject(parent),
      studioHost(std::move(host)),
      server_(std::make_shared<platform::http::HttpServer>()),
      ipv6Listener_(std::make_unique<LoopbackIPv6Listener>(server_)),
      pageListener_(std::make_unique<platform::http::HttpServer>()),
      mailIntake_(groupLink()),
      payloads_(groupLink(), connectedSessions, insights, studioHost),
      commandLine_({groupLink(),
                    mailIntake_,
                    insights,
                    {studioHost, studioEnabled},
                    managedServices,
                    storedServices,
                    appServerManager,
                    [this] { return status_; },
                    [this] {
                        clearAll();
                        payloads_.setStoredPayloads({});
                    }}),
      studioRoutes_(groupLink(), {studioHost, studioEnabled}, studioSessions, [this] { return studioAuth(); }),
      serviceRoutes_(groupLink(), managedServices),
      appServerControl_(appServerManager, [this] { return studioAuth(); }) {
    studioEnabled = [] { return devtoolsSwitchEnabled(); };
    managedServices = [] { return ServicesManager::shared().services(); };
    storedServices = [] { return ServiceViewModel::shared().storedServices(); };
    sendPortToHelper = [](quint16 port) {
        HelperClient::shared().send(appSetPortRoute, setPortMessage(port),
                                    [](auto result) { qCInfo(lcApi).noquote() << "Reply: " + describeResult(result); });
    };
    auto note = [this](const std::string& line) { log(QString::fromStdString(line)); };
    server_->log = note;
    ipv6Listener_->log = note;
    // Another local user's connection is closed before a byte of it is read: every route here acts as this user.
    server_->acceptsPeer = platform::net::remoteIsOwnUser;
    ipv6Listener_->acceptsPeer = platform::net::remoteIsOwnUser;
    // The web server runs as the user (its workers too, when the helper starts it as root with a "user" line), so
    // only this user's processes may connect to the page socket.
    pageListener_->log = note;
    pageListener_->acceptsPeer = platform::net::unixPeerIsOwnUser;
    registerRoutes();
    connect(&payloads_, &PayloadIntake::storedPayloadsChanged, this, &InternalAPIServer::storedPayloadsChanged);
    connect(&mailIntake_, &MailIntake::mailReceived, this, &InternalAPIServer::mailReceived);
    connect(&mailIntake_, &MailIntake::mailStoreSettled, this, &InternalAPIServer::mailStoreSettled);
}

RouteGroupLink InternalAPIServer::groupLink() {
    return {gate_, [this](const QString& line) { log(line); }};
}

InternalAPIServer::~InternalAPIServer() {
    gate_->close();
    pageListener_->stop();
    ipv6Listener_->stop();
    server_->stop();
    forgetSessions();
    // The route groups go next, the payload intake ingesting what it accepted, then the mail intake storing what
    // nobody waits for.
}

void InternalAPIServer::forgetSessions() {
    connectedSessions.takeAll();
    std::shared_ptr<StudioHost> host = studioHost;
    for (const WebSocketPtr& session : studioSessions.takeAll())
        if (host) host->widgetDisconnected(session);
}

void InternalAPIServer::closeStudioSessions() {
    for (const WebSocketPtr& session : studioSessions.snapshot()) session->close();
}

std::shared_ptr<StudioSocketAuth> InternalAPIServer::studioAuth() const {
    std::lock_guard guard(authLock_);
    return studioAuth_;
}

QString InternalAPIServer::dumpsToken() const {
    std::lock_guard guard(authLock_);
    return dumpsToken_;
}

QString InternalAPIServer::studioKeyFolder() { return Paths::shared().baseDir + QStringLiteral("/config/studio-auth"); }

void InternalAPIServer::setStatus(ServiceStatus status) {
    if (status_ == status) return;
    status_ = status;
    emit statusChanged(status);
}

void InternalAPIServer::log(const QString& line) {
    const QString text = apiLogLine(line);
    qCInfo(lcApi).noquote() << text;
    QPointer<InternalAPIServer> self(this);
    platform::dispatch::mainAsync([self, text] {
        if (!self) return;
        self->logs_ = appendedLog(self->logs_, text);
        emit self->logsChanged(self->logs_);
    });
}

void InternalAPIServer::failStart(const QString& error) {
    log("Server start error: " + error);
    startError_ = error;
    pageListener_->stop();
    pagesListen_ = false;
    ipv6Listener_->stop();
    servesIPv6_ = false;
    setStatus(ServiceStatus::error);
}

void InternalAPIServer::start() {
    platform::dispatch::assertMainThread();
    // The pools restart through the services' restarter, which the state was made with.
    configurePhpDumpCapture(AppState::shared().links().restarter);
    PlixConfig::resetCaptureDefaultsIfChanged();
    AppState::shared().syncInterceptDumpsWithConfig();

    const qint64 apiPort = PlixConfig::load().apiPort;
    if (apiPort < 0 || apiPort > 65535) {
        failStart(QStringLiteral("the configured port %1 is not a port number").arg(apiPort));
        return;
    }

    const QString key = randomHexKey();
    const QString token = randomHexKey();
    const QString folder = studioKeyFolder();
    const auto ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    if (!QDir().mkpath(folder)) {
        failStart(QStringLiteral("Could not create the folder %1").arg(folder));
        return;
    }
    if (!QFile::setPermissions(folder, ownerOnly)) {
        failStart(QStringLiteral("Could not set the permissions of %1").arg(folder));
        return;
    }
    for (const auto& [name, text] :
         {std::pair{QStringLiteral("key"), key}, std::pair{QStringLiteral("dumps-token"), token}}) {
        if (auto error = writePrivateFile(folder + '/' + name, text)) {
            failStart(*error);
            return;
        }
    }
    {
        std::lock_guard guard(authLock_);
        studioAuth_ = std::make_shared<StudioSocketAuth>(key.toUtf8());
        dumpsToken_ = token;
    }

    gate_->open();
    server_->setListenAddress("127.0.0.1");
    std::expected<std::uint16_t, std::error_code> bound;
    for (int attempt = 0;; ++attempt) {
        if (auto started = server_->start(static_cast<std::uint16_t>(apiPort)); !started) {
            failStart(QString::fromStdString(started.error().message()));
            // Another account may hold the port for a while; once it lets go, the server is ours again.
            if (started.error() == std::errc::address_in_use) retryTakenPort(quint16(apiPort));
            return;
        }
        bound = server_->boundPort();
        if (!bound) {
            failStart(QString::fromStdString(bound.error().message()));
            return;
        }
        // The bound port, which is the configured one unless that was 0. Another account's listener on [::1] there
        // holds the port as one on 127.0.0.1 would: clients that try "localhost" as ::1 first would meet it.
        if (startIPv6Listener(*bound)) break;
        server_->stop();
        // Any free port was asked for: one whose [::1] is held is passed over for another the kernel gives.
        if (apiPort == 0 && attempt < 8) continue;
        failStart(QStringLiteral("[::1]:%1 is held").arg(*bound));
        retryTakenPort(*bound);
        return;
    }
    port_ = *bound;
    bindRetries_ = 0;
    setPortConflict({});
    log("Server is successfully running on port " + QString::number(*bound));
    startPageListener();
    setStatus(ServiceStatus::active);
    startWatchdog();
    if (sendPortToHelper) sendPortToHelper(*bound);
    // A mail companion refused while the port was taken (another account held it) starts now that it is ours.
    if (managedServices && Mailservice::anyWaitsForApiServer())
        for (Service* service : managedServices())
            if (auto* mail = qobject_cast<Mailservice*>(service); mail && mail->waitsForApiServer()) mail->start();
}

void InternalAPIServer::stop() {
    QPointer<InternalAPIServer> self(this);
    platform::dispatch::mainAsync([self] {
        if (!self || !self->watchdog_) return;
        self->watchdog_->stop();
        self->watchdog_->deleteLater();
        self->watchdog_ = nullptr;
    });
    // Handlers under way end first; their sockets close below, so the "disconnected" callbacks find the gate
    // closed and the sessions are let go here.
    ++bindRetryRun_;
    bindRetries_ = 0;
    setPortConflict({});
    gate_->close();
    // Every listener's connections end at once, then each waits for what is left: the stops overlap.
    server_->beginStop();
    ipv6Listener_->beginStop();
    pageListener_->beginStop();
    server_->stop();
    ipv6Listener_->stop();
    pageListener_->stop();
    pagesListen_ = false;
    forgetSessions();
    servesIPv6_ = false;
    setStatus(ServiceStatus::inactive);
    log(QStringLiteral("Server stopped"));
}

void InternalAPIServer::retryTakenPort(quint16 port) {
    setPortConflict((platform::net::LoopbackListen::forBind().heldByAnotherAccount(port)
                         ? QStringLiteral("Port %1 is in use by another account")
                         : QStringLiteral("Port %1 is in use by another program"))
                        .arg(port));
    const std::chrono::milliseconds delay =
        std::min<std::chrono::milliseconds>(bindRetryDelay * (1 << std::min(bindRetries_, 16)), bindRetryLimit);
    ++bindRetries_;
    log(QStringLiteral("%1; trying again in %2 s").arg(portConflict_).arg(double(delay.count()) / 1000.0));
    const quint64 run = ++bindRetryRun_;
    QTimer::singleShot(delay, this, [this, run] {
        if (run == bindRetryRun_ && status_ == ServiceStatus::error) start();
    });
}

void InternalAPIServer::setPortConflict(const QString& conflict) {
    if (conflict == portConflict_) return;
    portConflict_ = conflict;
    emit portConflictChanged(conflict);
}

bool InternalAPIServer::startIPv6Listener(quint16 port) {
    if (auto started = ipv6Listener_->start(port); !started) {
        servesIPv6_ = false;
        if (started.error() == std::errc::address_in_use && platform::net::LoopbackListen::forBind().includesIPv6())
            return false;
        log("Could not listen on [::1]:" + QString::number(port) +
            ", serving 127.0.0.1 only: " + QString::fromStdString(started.error().message()));
        return true;
    }
    servesIPv6_ = true;
    log("Also listening on [::1]:" + QString::number(port));
    return true;
}

void InternalAPIServer::startPageListener() {
    const QString path = Paths::apiPageSocketPath();
    const QString folder = QFileInfo(path).path();
    const QByteArray folderBytes = QFile::encodeName(folder);
    ::mkdir(folderBytes.constData(), 0700);
    // The folder is the user's alone: none but the user's processes can reach the socket, or put another in its place.
    struct stat info {};
    if (::lstat(folderBytes.constData(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() ||
        ::chmod(folderBytes.constData(), 0700) != 0) {
        log(QStringLiteral("Pages cannot reach Plix: the folder %1 is not the user's alone").arg(folder));
        return;
    }
    if (auto started = pageListener_->startLocal(QFile::encodeName(path).toStdString()); !started) {
        log(QStringLiteral("Pages cannot reach Plix: could not listen on %1: %2")
                .arg(path, QString::fromStdString(started.error().message())));
        return;
    }
    pagesListen_ = true;
    log(QStringLiteral("Listening for pages on ") + path);
}

void InternalAPIServer::startWatchdog() {
    QPointer<InternalAPIServer> self(this);
    platform::dispatch::mainAsync([self] {
        if (!self) return;
        if (self->watchdog_) {
            self->watchdog_->stop();
            self->watchdog_->deleteLater();
        }
        self->watchdog_ = new QTimer(self);
        self->watchdog_->setInterval(self->watchdogInterval);
        connect(self->watchdog_, &QTimer::timeout, self, &InternalAPIServer::watchdogTick);
        self->watchdog_->start();
    });
}

void InternalAPIServer::watchdogTick() {
    if (status_ != ServiceStatus::active) return;
    const bool primaryAlive = server_->operating();
    const bool ipv6Alive = !servesIPv6_ || ipv6Listener_->operating();
    if (primaryAlive && pagesListen_ && !pageListener_->operating()) {
        log(QStringLiteral("The pages' accept loop died unexpectedly — restarting it"));
        startPageListener();
    }
    if (primaryAlive && ipv6Alive) return;
    const int descriptors = openDescriptorCount();
    if (primaryAlive) {
        auto bound = server_->boundPort();
        if (!bound) return;
        log("[::1] accept loop died unexpectedly (open file descriptors: " + QString::number(descriptors) +
            ") — restarting it");
        startIPv6Listener(*bound);
        return;
    }
    log("Server accept loop died unexpectedly (open file descriptors: " + QString::number(descriptors) +
        ") — restarting");
    AnalyticsClient::shared().capture(QStringLiteral("internal_api_server_revived"),
                                      {{QStringLiteral("open_fds"), QString::number(descriptors)}});
    setStatus(ServiceStatus::inactive);
    start();
}

void InternalAPIServer::pushText(const QString& text) {
    const std::string frame = text.toStdString();
    for (const WebSocketPtr& session : connectedSessions.snapshot()) session->sendText(frame);
}

void InternalAPIServer::clearAll() { pushText(QStringLiteral("clearAll")); }
void InternalAPIServer::preserveLogs() { pushText(QStringLiteral("preserveLogs")); }
void InternalAPIServer::sendReverse() { pushText(QStringLiteral("reverse")); }

void InternalAPIServer::increaseFontSize() {
    pushText(QStringLiteral("increaseFontSize"));
    PlixConfig::update([](PlixConfig& config) { config.dumpFontSize += 1; });
}

void InternalAPIServer::decreaseFontSize() {
    pushText(QStringLiteral("decreaseFontSize"));
    PlixConfig::update([](PlixConfig& config) { config.dumpFontSize = std::max<qint64>(config.dumpFontSize - 1, 6); });
}

void InternalAPIServer::sendColor(const QString& kind, const QString& color) {
    pushText("color:" + kind + ':' + color);
}

void InternalAPIServer::sendMinQueryDuration(double value) { pushText("minQueryDuration:" + shortestDecimal(value)); }

void InternalAPIServer::sendPayloadFilter(const QString& text) {
    pushText("payloadFilter:" + text);
    AppState::shared().setPayloadFilter(text);
}

GuardContext InternalAPIServer::guardContext() {
    return {[this] { return port_.load(); }, [this] { return dumpsToken(); }, [] { return localServedOrigins(); }};
}

void InternalAPIServer::addRoute(const std::string& method, const std::string& path, platform::http::Handler handler) {
    const RouteAccess access = routeAccessFor(method, path);
    platform::http::RouteOptions options;
    options.bodyLimit = access.bodyLimit;
    options.guard = [gate = gate_, access,
                     context = guardContext()](const Request& request) -> std::optional<Response> {
        auto pass = gate->enter();
        if (!pass) return Response::empty(503);
        return checkRequest(request, access, context);
    };
    platform::http::Handler guarded = [gate = gate_, handler = std::move(handler)](Request& request) {
        auto pass = gate->enter();
        if (!pass) return Response::empty(503);
        Response response;
        try {
            response = handler(request);
        } catch (const platform::dispatch::Gate::Closed&) {
            return Response::empty(503);
        }
        if (!response.upgrade) allowReadingBy(request, response);
        return response;
    };
    if (const std::optional<PageAccess> page = pageAccessFor(method, path)) {
        platform::http::RouteOptions pageOptions;
        pageOptions.bodyLimit = access.bodyLimit;
        pageOptions.guard = [gate = gate_, access, page = *page](const Request& request) -> std::optional<Response> {
            auto pass = gate->enter();
            if (!pass) return Response::empty(503);
            return checkPageRequest(request, access, page, localServedOrigins());
        };
        pageListener_->router().add(method, path, guarded, std::move(pageOptions));
        // The web server's own question about a Studio window has no business on the port.
        if (page->window) return;
    }
    server_->router().add(method, path, std::move(guarded), std::move(options));
}

void InternalAPIServer::registerRoutes() {
    platform::http::Router& router = server_->router();
    const std::shared_ptr<platform::dispatch::Gate> gate = gate_;
    router.filter = [this, gate](const Request& request) -> std::optional<Response> {
        auto pass = gate->enter();
        if (!pass) return Response::empty(503);
        if (!isAllowedHost(request, port_.load())) return Response::empty(403);
        return std::nullopt;
    };
    router.unmatched = [&router, gate, context = guardContext()](Request& request) {
        auto pass = gate->enter();
        if (!pass) return Response::empty(503);
        return answerUnmatched(router, request, context);
    };

    // The dumps socket: the Dumps page listens, the mail-server sidecar hands in caught mails.
    auto socket = std::make_shared<platform::http::WebSocketHandlers>();
    socket->messageLimit = mailFrameLimit;
    socket->sendQueueLimit = 64u << 20;
    // The companion's hand-over sockets get none of the pages' pushes; each message they send is answered once
    // taken, which tells the companion the socket it keeps between mails is still read.
    auto handsOver = [](const WebSocketPtr& session) {
        const std::string* value = session->request().queryValue(mailHandOverName);
        return value && *value == mailHandOverValue;
    };
    socket->connected = [this, gate, handsOver](const WebSocketPtr& session) {
        if (handsOver(session)) return;
        if (auto pass = gate->enter()) connectedSessions.add(session);
    };
    socket->disconnected = [this, gate, handsOver](const WebSocketPtr& session) {
        if (handsOver(session)) return;
        auto pass = gate->enter();
        if (!pass) return;
        if (!connectedSessions.remove(session)) qCInfo(lcApi, "Session not found in connectedSessions");
    };
    socket->text = [this, gate, handsOver](const WebSocketPtr& session, std::string text) {
        auto pass = gate->enter();
        if (!pass) return;
        // A hand-over is answered once its mail is committed in the store, and a mail the server cannot read or
        // store is answered as such: the companion's "250" never goes for it.
        MailIntake::MailTaken answer;
        if (handsOver(session))
            answer = [session](bool taken) {
                session->sendText(std::string(taken ? mailTakenAnswer : mailNotStoredAnswer));
            };
        mailIntake_.takeMessage(text, answer);
    };
    addRoute("", "/ws", [socket](Request&) {
        Response response;
        response.upgrade = socket;
        return response;
    });
    const AddRoute add = [this](const std::string& method, const std::string& path, platform::http::Handler handler) {
        addRoute(method, path, std::move(handler));
    };
    studioRoutes_.addRoutes(add);
    commandLine_.addRoutes(add);
    payloads_.addRoutes(add);
    serviceRoutes_.addRoutes(add);
    appServerControl_.addRoutes(add);
    mailIntake_.addRoutes(add);
}

void startServicesAfterApiServer(InternalAPIServer& api, ServicesManager& services) {
    // A start that failed (its port taken) is not tried again here: the error is the API server's to show.
    if (api.status() == ServiceStatus::inactive) api.start();
    services.startAll();
}

}  // namespace plix
