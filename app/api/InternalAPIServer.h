#pragma once
// The application's loopback HTTP and WebSocket server on 127.0.0.1 and ::1, with the pages' routes also on a Unix
// socket the web server forwards them to: its start and stop, the Studio socket key, the port handed to the helper,
// the watchdog that revives a dead accept loop, its log, the WebSocket sessions with the commands pushed to the
// pages, and the guards of the route table. The routes themselves are its route groups', each holding its own
// state and collaborators and adding its rows through the guarded registration.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/api/AppServerControl.h"
#include "app/api/CommandLineRoutes.h"
#include "app/api/MailIntake.h"
#include "app/api/PayloadIntake.h"
#include "app/api/RouteTable.h"
#include "app/api/ServiceRoutes.h"
#include "app/api/SessionRegistry.h"
#include "app/api/StudioRoutes.h"
#include "app/api/StudioSocketAuth.h"
#include "app/services/Service.h"
#include "app/services/ServicesManager.h"
#include "app/services/StoredService.h"
#include "app/studio/host/StudioHost.h"
#include "platform/dispatch/Gate.h"
#include "platform/http/HttpServer.h"

namespace plix {

class AppServerManager;
class InsightsPipeline;

// The listener on ::1; it answers the routes of its primary server and has none of its own.
class LoopbackIPv6Listener : public platform::http::HttpServer {
public:
    explicit LoopbackIPv6Listener(std::shared_ptr<platform::http::HttpServer> primary);
    const std::shared_ptr<platform::http::HttpServer> primary;

protected:
    std::shared_ptr<platform::http::Router> dispatchRouter() const override { return primary->sharedRouter(); }
};

class InternalAPIServer : public QObject {
    Q_OBJECT
public:
    // Registers the routes; starts nothing. Lives on the main thread. The pipeline takes every batch the intake
    // decodes and its store answers the command-line Insights routes; without a Studio host (null) the Studio
    // routes answer as with Studio off.
    InternalAPIServer(InsightsPipeline& insights, std::shared_ptr<StudioHost> studioHost, QObject* parent = nullptr);
    ~InternalAPIServer() override;

    platform::http::HttpServer& server() { return *server_; }
    LoopbackIPv6Listener& ipv6Listener() { return *ipv6Listener_; }
    bool servesIPv6() const { return servesIPv6_; }
    // The listener of the page routes on Paths::apiPageSocketPath(), which only this user's processes (the web
    // server) may connect to; it runs while the server is active.
    platform::http::HttpServer& pageListener() { return *pageListener_; }
    std::shared_ptr<StudioSocketAuth> studioAuth() const;
    // The token the application writes into its own Dumps page; "/dumps" and "/ws" need it. New at every start.
    QString dumpsToken() const;
    // The port the primary listener is bound to; 0 before the first start.
    quint16 port() const { return port_; }

    SessionRegistry<platform::http::WebSocketPtr> connectedSessions;  // "/ws"
    SessionRegistry<platform::http::WebSocketPtr> studioSessions;  // "/ai/ws"

    ServiceStatus status() const { return status_; }
    // Why the configured port could not be bound, as the Services popup shows it ("Port 2304 is in use by another
    // account"); empty once it is bound, after a stop, and for other failures. Main thread.
    QString portConflict() const { return portConflict_; }
    // The first pause before a taken port is tried again; each later one doubles, up to bindRetryLimit.
    std::chrono::milliseconds bindRetryDelay{1000};
    static constexpr std::chrono::milliseconds bindRetryLimit{30000};
    QString logs() const { return logs_; }

    // Commands pushed to the pages.
    void clearAll();
    void preserveLogs();
    void sendReverse();
    void increaseFontSize();
    void decreaseFontSize();
    void sendColor(const QString& kind, const QString& color);
    void sendMinQueryDuration(double value);
    void sendPayloadFilter(const QString& text);

    // Main thread. Writes the PHP capture set-up, a new key, listens, hands the port to the helper.
    void start();
    // Why the server does not listen, for those that cannot work without it (the mail companion); empty while it
    // is active. Main thread.
    QString notListeningReason() const;
    void stop();
    // False when [::1] at the port is held while the machine has it (the port is not ours then); true when it
    // listens, or the machine has no [::1] to listen on.
    bool startIPv6Listener(quint16 port);
    void startWatchdog();
    // One watchdog look at the accept loops.
    void watchdogTick();
    // Any thread.
    void log(const QString& line);
    // One text frame to every page on "/ws", in registration order, on the calling thread.
    void pushText(const QString& text);

    // Registers a route with the guards of the route table (Host, Origin, token, body type and size). Guards and
    // handler run while the server is open; one that the stop cut short (a gate wait gave up) answers 503.
    void addRoute(const std::string& method, const std::string& path, platform::http::Handler handler);

    std::chrono::milliseconds watchdogInterval{10000};
    // The "set-port" hand-over to the privileged helper; tests put a recorder here.
    std::function<void(quint16 port)> sendPortToHelper;

    static QString studioKeyFolder();

    // The collaborators several route groups read, each at every call. The Studio host given at construction;
    // tests replace it on the main thread while the server is stopped.
    std::shared_ptr<StudioHost> studioHost;
    // The managed services and the stored extra services, read on the main thread; the application's by default.
    std::function<QList<Service*>()> managedServices;
    std::function<QList<StoredService>()> storedServices;
    // Whether Studio is on; the process-wide switch by default.
    std::function<bool()> studioEnabled;
    // The app-server manager the boot, status and restart routes use; the shared one unless set.
    std::function<AppServerManager&()> appServerManager;

    // Closes every Studio widget socket (Studio was switched off).
    void closeStudioSessions();

    // The route groups.
    MailIntake& mailIntake() { return mailIntake_; }
    PayloadIntake& payloads() { return payloads_; }
    const PayloadIntake& payloads() const { return payloads_; }
    CommandLineRoutes& commandLine() { return commandLine_; }
    StudioRoutes& studioRoutes() { return studioRoutes_; }
    ServiceRoutes& serviceRoutes() { return serviceRoutes_; }
    AppServerControl& appServerControl() { return appServerControl_; }

signals:
    void statusChanged(plix::ServiceStatus status);
    void portConflictChanged(const QString& conflict);
    void logsChanged(const QString& logs);
    // The payload intake's and the mail intake's, passed on.
    void storedPayloadsChanged();
    // A caught mail was stored: "mailbox" and "mailId".
    void mailReceived(const QVariantMap& userInfo);
    // The mail store went quiet and what it kept to be fast was given back (MailIntake::mailSettleTime).
    void mailStoreSettled();

private:
    void setStatus(ServiceStatus status);
    void failStart(const QString& error);
    // The port is held by a listener of another account or program: says whose, and starts again after a pause.
    void retryTakenPort(quint16 port);
    void setPortConflict(const QString& conflict);
    QString startError_;
    QString portConflict_;
    int bindRetries_ = 0;
    // A stop and every new retry make the retry already waiting do nothing.
    quint64 bindRetryRun_ = 0;
    // What each route group is handed of the server.
    RouteGroupLink groupLink();
    // The dumps socket and the groups' rows.
    void registerRoutes();
    // The running server as the route guards see it; read only by guards that passed the gate.
    GuardContext guardContext();
    // Lets the socket sessions go once the stop cut them off (their "disconnected" callbacks find the gate closed).
    void forgetSessions();

    // Route handlers, guards and socket callbacks run on connection threads that outlive stop() and the server;
    // they pass this gate, which stop() and the destructor close (cancelling their waits for the main thread and
    // awaiting those under way) before anything they touch goes away, and start() opens.
    std::shared_ptr<platform::dispatch::Gate> gate_ = std::make_shared<platform::dispatch::Gate>();
    std::shared_ptr<platform::http::HttpServer> server_;
    std::unique_ptr<LoopbackIPv6Listener> ipv6Listener_;
    bool servesIPv6_ = false;
    std::unique_ptr<platform::http::HttpServer> pageListener_;
    bool pagesListen_ = false;  // the page listener started with the server; main thread
    void startPageListener();
    mutable std::mutex authLock_;
    std::shared_ptr<StudioSocketAuth> studioAuth_;
    QString dumpsToken_;
    std::atomic<quint16> port_{0};
    ServiceStatus status_ = ServiceStatus::inactive;
    QString logs_;
    QTimer* watchdog_ = nullptr;

    // After everything above, which they read: they go first, the payload intake ingesting what it accepted and
    // the mail intake storing what nobody waits for, once the destructor closed the gate and the listeners.
    MailIntake mailIntake_;
    PayloadIntake payloads_;
    CommandLineRoutes commandLine_;
    StudioRoutes studioRoutes_;
    ServiceRoutes serviceRoutes_;
    AppServerControl appServerControl_;
};

// The log line form: "[yyyy-MM-dd HH:mm:ss] " + text, local time.
QString apiLogLine(const QString& text);
// Appends a line to the log text, cut to its last 80,000 characters when it passes 100,000.
QString appendedLog(const QString& logs, const QString& line);

// The stack's start order, the launch's and the onboarding's alike: the API server listens first (started here
// unless it has been already), then the services start, the mail companion among them, which hands every mail to
// the API server and is not started without it.
void startServicesAfterApiServer(InternalAPIServer& api, ServicesManager& services);

}  // namespace plix
