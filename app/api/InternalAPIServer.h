#pragma once
// The application's loopback HTTP and WebSocket server on 127.0.0.1 and ::1, with the pages' routes also on a Unix
// socket the web server forwards them to: its start and stop, the Studio socket key, the port handed to the helper,
// the watchdog that revives a dead accept loop, its log, the WebSocket session registries and the route table with
// its guards.
#include <QHash>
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
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/RouteTable.h"
#include "app/studio/host/StudioHost.h"
#include "app/api/StudioSocketAuth.h"
#include "app/dumps/DumpPayloadInfo.h"
#include "app/dumps/DebugCaptureSession.h"
#include "app/insights/InsightsBatch.h"
#include "app/dumps/kinds/DumpDisplayKind.h"
#include "app/services/Service.h"
#include "app/services/ServicesManager.h"
#include "app/services/StoredService.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/dispatch/Gate.h"
#include "platform/http/HttpServer.h"

namespace platform::store {
class Context;
class Predicate;
}  // namespace platform::store

namespace plix {

class AppServerManager;
struct CDMailModel;
class InsightsPipeline;
class RequestInsightsStore;
class MailNotices;
struct QueuedMails;
std::shared_ptr<QueuedMails> makeQueuedMails();
struct MailReader;
std::shared_ptr<MailReader> makeMailReader();
// Lets the reader's context go; on its queue.
void releaseMailReader(MailReader& reader);
// Lets the reader's context give back its caches; on its queue.
void releaseMailReaderMemory(MailReader& reader);
struct MailCLIQuery;

// A lock-guarded list of sessions; broadcasts iterate over a snapshot outside the lock.
template <typename T>
class SessionRegistry {
public:
    void add(T session) {
        std::lock_guard guard(lock_);
        sessions_.append(std::move(session));
    }
    bool remove(const T& session) {
        std::lock_guard guard(lock_);
        qsizetype at = sessions_.indexOf(session);
        if (at < 0) return false;
        sessions_.removeAt(at);
        return true;
    }
    QList<T> snapshot() const {
        std::lock_guard guard(lock_);
        return sessions_;
    }
    QList<T> takeAll() {
        std::lock_guard guard(lock_);
        return std::exchange(sessions_, {});
    }

private:
    mutable std::mutex lock_;
    QList<T> sessions_;
};

// One kept payload of the Dumps page: its text and what its kind and query time are.
struct StoredPayload {
    QString json;
    DumpPayloadInfo info;
};

// The payload texts of one call as the connection's thread read them: each checked there for a nesting past the
// bound (so that such a text is refused to its sender), and parsed once: there, for the first `parsedInPlaceBytes`
// of the call (a page's batch is parsed whole as it is read), else on the parse queue ahead of the intake queue,
// unless the depth check had to parse it already. The connection's thread also makes the texts the Dumps page
// keeps and, while a page is connected, the frames that push them, so that the intake queue is left the work that
// must keep its order.
struct ReadPayloads {
    std::vector<std::string> texts;  // UTF-8, as posted
    QStringList kept;  // the same as the Dumps page keeps them
    // One per text, made while a page was connected; empty otherwise (made on the intake queue when needed).
    std::vector<std::string> frames;
    // One per text: its object, nothing for a text that is not one; only where `parsed` is set.
    std::vector<std::optional<JsonValue>> objects;
    std::vector<bool> parsed;
    std::size_t bytes = 0;  // of the texts
    bool web = true;
    bool framed = false;  // whether frames are made

    // Takes one text; the parse error when it is nested too deeply.
    std::optional<platform::json::ParseError> add(std::string text);
    // Parses what is not parsed yet.
    void parseAll();
    bool allParsed() const;

    static constexpr std::size_t parsedInPlaceBytes = std::size_t(64) << 10;
};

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
    const QList<StoredPayload>& storedPayloads() const { return storedPayloads_; }
    void setStoredPayloads(QList<StoredPayload> payloads);
    int maxStoredPayloads = 1000;
    // Cap of the memory the kept texts take (two bytes per UTF-16 unit); past it the oldest go first.
    std::size_t maxStoredPayloadBytes = std::size_t(64) << 20;
    QString lastRequestID;  // main thread
    QString windowRequestID;  // intake queue
    double minimumQueryDuration = 0;
    std::optional<DebugCaptureSession> debugSession;  // main thread

    // All payload ingestion runs here, one call at a time.
    platform::dispatch::SerialQueue payloadIntake{QStringLiteral("plix.payload-intake")};
    // The payload texts of each call are parsed here, in the order of the calls, while the intake queue files the
    // call before; each call's ingestion waits for its own texts. Touches nothing but those texts.
    platform::dispatch::SerialQueue payloadParse{QStringLiteral("plix.payload-parse")};
    // Bytes of posted payloads queued and not yet ingested; beyond the cap intake answers 503.
    std::size_t intakeBacklogLimit = std::size_t(256) << 20;

    // Intake queue. Stores the texts (on the main queue), pushes the visible ones to the pages, files them with
    // the Studio and hands a batch to the insights pipeline.
    void ingestPayload(const QStringList& texts, const QString& requestID,
                       const std::optional<DumpRequestEnvelope>& envelope, bool fromBatch, const QDateTime& receivedAt);
    // Main thread. "All" or a kind's label, counting what is visible and passes the query threshold.
    int payloadCount(const QString& kindLabel) const;
    bool hasVisiblePayloads() const;
    void startDebugSession();

    // Commands pushed to the pages.
    void clearAll();
    void preserveLogs();
    void sendReverse();
    void increaseFontSize();
    void decreaseFontSize();
    void sendColor(const QString& kind, const QString& color);
    void sendMinQueryDuration(double value);
    void sendPayloadFilter(const QString& text);

    // The Studio's dump store: files the payload objects that name a site, one result per object (the stored
    // dump with its "id", or nothing). It may move out the objects it files; the others it leaves as they were.
    // The application's store by default; unset, nothing is filed.
    std::function<std::vector<std::optional<JsonValue>>(std::vector<JsonValue>& objects, bool web, bool preserve)>
        studioDumpRecorder;
    // Where each decoded batch goes: the pipeline's intake; tests record the batches here instead.
    std::function<void(InsightsBatch batch, QDateTime receivedAt)> insightsSubmit;

    // Main thread. Writes the PHP capture set-up, a new key, listens, hands the port to the helper.
    void start();
    // Why the server does not listen, for those that cannot work without it (the mail companion); empty while it
    // is active. Main thread.
    QString notListeningReason() const;
    void stop();
    void startIPv6Listener(quint16 port);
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
    // Told whether a mail was stored: once the mail store committed it (on the mail store's queue), or when it was
    // refused or its save failed.
    using MailTaken = std::function<void(bool taken)>;
    // A mail that the mail-server sidecar sent over "/ws": decoded here, stored on the mail store's queue, then
    // noticed. One `sentAgain` (its first answer was lost with its connection) is stored only when no mail of its
    // id is stored or queued before it.
    void storeMail(std::string_view mailJson, const MailTaken& taken = {}, bool sentAgain = false);
    // A large mail, taken over as its folder of the mail folder: its record, with the source and the large parts
    // left in the folder's files, which are read only when they are the user's alone.
    void storeMailFolder(std::string_view mailJson, const QString& folder, const MailTaken& taken = {},
                         bool sentAgain = false);
    // After a burst the store's connections keep their caches full and the threads' heaps the memory the mails
    // passed through: once the mail intake and the mail reads have been quiet this long, both are given back.
    // Main thread; set before the first mail.
    std::chrono::milliseconds mailSettleTime{2000};

    static QString studioKeyFolder();

    // The Studio host given at construction; tests replace it on the main thread while the server is stopped.
    std::shared_ptr<StudioHost> studioHost;
    // The managed services and the stored extra services, read on the main thread; the application's by default.
    std::function<QList<Service*>()> managedServices;
    std::function<QList<StoredService>()> storedServices;
    // Whether Studio is on; the process-wide switch by default.
    std::function<bool()> studioEnabled;
    // How long "/cli-prompt" waits for an answer.
    std::chrono::milliseconds promptTimeout{std::chrono::seconds(900)};
    // A host's badge failure is recorded at most once in this time; at most maxBadgeHosts hosts are kept at once.
    std::chrono::milliseconds badgeReportInterval{std::chrono::minutes(10)};
    static constexpr qsizetype maxBadgeHosts = 256;
    // The installed Node versions, listed off the main thread; the completion may run on any thread.
    struct NodeVersionInfo {
        QString version;
        bool updateAvailable = false;
    };
    std::function<void(std::function<void(QList<NodeVersionInfo>)>)> fetchInstalledNodeVersions;
    std::chrono::milliseconds nodeListTimeout{std::chrono::seconds(30)};
    // Waits until a served workspace URL answers below 500, for at most the deadline.
    std::chrono::milliseconds workspaceReachableDeadline{std::chrono::seconds(20)};
    // The product's command-line tool: <base>/bin/plix.
    std::function<QString()> commandLineToolPath;

    // The app-server manager the boot, status and restart routes use; the shared one unless set.
    std::function<AppServerManager&()> appServerManager;

    // Closes every Studio widget socket (Studio was switched off).
    void closeStudioSessions();

    // Command-line mail routes, each one read or deletion on the mail readers' queue.
    platform::json::Value fetchCLIMailList(const MailCLIQuery& query);
    std::optional<platform::json::Value> fetchMailDetail(const QString& normalisedID);
    platform::json::Value mailboxSummaries();
    qint64 deleteMails(const platform::store::Predicate& predicate);
    // Runs the read (or deletion) on the mail readers' queue, on a context of its own, and waits for it: the
    // main thread is never held for work that grows with the store. False, the read not run, when the store
    // cannot be reached or the queue did not take it up in time.
    bool withMailReader(const std::function<void(platform::store::Context&)>& read);
    // Mails are caught while the mail server is among the services (PHP's mail() is routed to it);
    // running is whether it is up now.
    struct MailServiceState {
        bool listed = false;
        bool running = false;
    };
    MailServiceState mailServiceState();

    // The insights the command-line routes read: the pipeline's store.
    RequestInsightsStore& insights();
    // The object of "/cli/dumps/status".
    platform::json::Value dumpsStatusRecord();
    // The status object of "/cli/status".
    platform::json::Value statusRecord();
    // The first query pair of that name, decoded; empty when there is none.
    static QString queryValue(const platform::http::Request& request, const char* name);

signals:
    void statusChanged(plix::ServiceStatus status);
    void portConflictChanged(const QString& conflict);
    void logsChanged(const QString& logs);
    void storedPayloadsChanged();
    // A caught mail was stored: "mailbox" and "mailId".
    void mailReceived(const QVariantMap& userInfo);
    // The mail store went quiet and what it kept to be fast was given back (mailSettleTime).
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
    void registerRoutes();
    // The running server as the route guards see it; read only by guards that passed the gate.
    GuardContext guardContext();
    // Lets the socket sessions go once the stop cut them off (their "disconnected" callbacks find the gate closed).
    void forgetSessions();
    void registerStudioRoutes();
    void registerCLIMailRoutes();
    void registerCLIStatusRoutes();
    void registerCLIDumpRoutes();
    platform::http::Response cliDumps(platform::http::Request& request);
    platform::http::Response cliInsights(platform::http::Request& request);
    platform::http::Response cliDumpsClear(platform::http::Request& request);
    platform::http::Response cliDumpsIntercept(platform::http::Request& request);
    // The site keys of the dump store and the insights store together, sorted.
    QStringList knownSiteKeys();
    void registerServiceRoutes();
    void registerWorkspaceRoutes();
    void registerBadgeRoute();
    void registerAppServerRoutes();
    platform::http::Response cliMailList(platform::http::Request& request);
    platform::http::Response cliMailDetail(platform::http::Request& request);
    platform::http::Response cliMailboxes(platform::http::Request& request);
    platform::http::Response cliMailConfig(platform::http::Request& request);
    platform::http::Response cliMailDelete(platform::http::Request& request);
    platform::http::Response cliStatus(platform::http::Request& request);
    platform::http::Response cliSiteInfo(platform::http::Request& request);
    platform::http::Response cliSiteError(platform::http::Request& request);
    platform::http::Response cliProcesses(platform::http::Request& request);
    platform::http::Response cliProcessesAll(platform::http::Request& request);
    platform::http::Response cliProcessControl(platform::http::Request& request);
    platform::http::Response cliProcessOutput(platform::http::Request& request);
    platform::http::Response cliNode(platform::http::Request& request);
    // The served sites, the Insights tool's text of a site and a site's log entries, for coding agents.
    void registerCLIAgentRoutes();
    platform::http::Response cliSites(platform::http::Request& request);
    platform::http::Response cliInsightsTool(platform::http::Request& request);
    platform::http::Response cliSiteLogs(platform::http::Request& request);
    platform::http::Response cliSiteServices(platform::http::Request& request);
    platform::http::Response studioWidgetSocket(platform::http::Request& request);
    platform::http::Response cliPrompt(platform::http::Request& request);
    platform::http::Response cliExit(platform::http::Request& request);
    platform::http::Response badgeFailed(platform::http::Request& request);
    platform::http::Response studioToken(platform::http::Request& request);
    // The request carries, in "X-Plix-Token", a fresh token minted for the Studio's origin and this site: a page of
    // the site has none to give.
    bool carriesPageToken(const platform::http::Request& request, const QString& siteName) const;
    platform::http::Response workspaceServe(platform::http::Request& request);
    bool isStudioOn() const;
    platform::http::Response keptPayloads(platform::http::Request& request);
    platform::http::Response singlePayload(platform::http::Request& request);
    platform::http::Response payloadBatch(platform::http::Request& request);
    // Queues the ingestion of texts already read (one object or nothing per text) unless the backlog is full.
    bool queueIngestion(ReadPayloads payloads, QString requestID, std::optional<DumpRequestEnvelope> envelope,
                        bool fromBatch);
    // ingestPayload after its texts were read.
    void ingestParsed(ReadPayloads payloads, const QString& requestID,
                      const std::optional<DumpRequestEnvelope>& envelope, bool fromBatch, const QDateTime& receivedAt);
    void storePayloads(const QStringList& texts, const QList<DumpPayloadInfo>& infos, bool web,
                       const QString& requestID);
    // Each stored mail told, in their order, with its user information and its subject.
    void tellStoredMails(const std::vector<std::pair<QVariantMap, QString>>& stored);
    // Made on the first stored mail; main thread.
    std::unique_ptr<MailNotices> mailNotices_;
    // Mails decoded on connection threads wait here, in their order, to be stored on the mail store's queue in
    // one transaction for what waits: the main thread only reads and tells them, so a burst never holds it.
    void queueMailRecord(CDMailModel mail, QString folder, const MailTaken& taken, bool sentAgain);
    // Stores what was taken and lets the queue's context go; at the end.
    void finishStoringMails();
    static void storeQueuedMails(const std::shared_ptr<QueuedMails>& queued, const QPointer<InternalAPIServer>& server);
    std::shared_ptr<QueuedMails> queuedMails_ = makeQueuedMails();
    platform::dispatch::SerialQueue mailStore_{QStringLiteral("plix.mail-store")};
    // The command-line mail routes' context, on a connection of its own, made on its queue on the first read.
    std::shared_ptr<MailReader> mailReader_ = makeMailReader();
    platform::dispatch::SerialQueue mailReads_{QStringLiteral("plix.mail-reads")};
    // A mail stored or read, on any thread: the settle timer is armed once, and looks at the last use when it
    // fires, so a burst costs a clock read per batch rather than a timer per mail.
    void noteMailStoreUse();
    // Main thread, on the timer: later again while the store was used since, else the caches go.
    void settleMailStore();
    void releaseMailStoreMemory();
    std::atomic<std::chrono::steady_clock::rep> lastMailStoreUse_{0};
    std::atomic<bool> mailSettleArmed_{false};
    QTimer mailSettle_;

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
    // When each host's badge failure was last recorded: any account can report one through the web server.
    std::mutex badgeLock_;
    QHash<QString, std::chrono::steady_clock::time_point> badgeReports_;
    std::shared_ptr<StudioSocketAuth> studioAuth_;
    QString dumpsToken_;
    std::atomic<quint16> port_{0};
    ServiceStatus status_ = ServiceStatus::inactive;
    QString logs_;
    QTimer* watchdog_ = nullptr;
    QList<StoredPayload> storedPayloads_;
    std::atomic<bool> preservePayloads_{false};  // AppState's switch, readable on the intake queue
    std::atomic<std::size_t> intakeBacklog_{0};
    InsightsPipeline& insights_;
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
