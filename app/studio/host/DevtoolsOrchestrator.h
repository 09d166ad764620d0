#pragma once
// The one Studio host of the application: the link to the devtools helper sidecar, the serial queue
// "plix.devtools.orchestrator" that owns all Studio state, the per-site sessions and the browser sockets bound to
// them, and what every session shares (models and OpenCode providers, repository registrations, page errors).
// Commands hop onto the queue asynchronously; queries hop synchronously and are never called from it.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/studio/ai/OpenCodeProviderRequestGate.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/host/DevtoolsClient.h"
#include "app/studio/host/DevtoolsDumpTool.h"
#include "app/studio/host/DevtoolsSessionOperations.h"
#include "app/studio/host/StudioPower.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/dispatch/Dispatch.h"
#include "app/base/RequiredFunction.h"

namespace plix {

class AppServerManager;
class BuildDashboardSession;
class DevtoolsDictationController;
class DictationServices;

// A snapshot of what the Studio keeps of one site: its page and the prompts for its coding agent, in order, until
// the sidecar takes them.
struct StudioSession {
    using Prompt = DevtoolsSessionOperations::Prompt;
    QString siteKey;
    std::optional<QString> pageAddress;
    bool isBuild = false;
    QList<Prompt> pendingPrompts;
    // What runs for the site is to be stopped once the sidecar is connected.
    bool pendingDevStop = false;
};

// The site key of a host: lower case, without one final ".test".
QString studioSiteKey(const QString& host);
// The command-line tool's names of the Studio's own processes (besides "app") to their labels in the dev stack.
const QMap<QString, QString>& cliProcessStackLabels();
// The address of a site of the site tool: https when it is secured, the configured top-level domain, a final "/".
QString studioSiteAddress(const QString& site);
inline const QString buildSiteKey = QStringLiteral("__plix-build__");

// The message builders of the relays; no state.
platform::json::Value makeDevtoolsStatusMessage(const DevtoolsClient::ConnectionStatus& status);
platform::json::Value makeContextErrorMessage(const std::optional<platform::json::Value>& storedError);
bool contextSupersedesError(const platform::json::Value& error, const platform::json::Value& context);

class DevtoolsOrchestrator : public std::enable_shared_from_this<DevtoolsOrchestrator> {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;
    using Time = std::chrono::steady_clock::time_point;
    using SessionFactory = std::function<std::shared_ptr<DevtoolsSessionOperations>(
        const QString& siteKey, std::weak_ptr<DevtoolsOrchestrator>)>;

    struct Options {
        QString host = QStringLiteral("127.0.0.1");
        int port = 4421;
        std::optional<QString> token;
        SessionFactory makeSession;
        // The clock of the caches and their delays; the delayed work is queued on queue() by the orchestrator.
        std::function<Time()> now = [] { return std::chrono::steady_clock::now(); };
        std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
        // Where the sidecar messages go; unset: the client.
        std::function<bool(const Json&)> sendToSidecar;
        // What the build dashboard's browsers receive; unset: its sockets.
        std::function<void(const Json&)> dashboardBroadcast;
        // What the Insights tool reads; without it the tool answers that Insights are not available. The capture
        // switches, unset: the application's.
        RequestInsightsStore* insights = nullptr;
        std::function<DevtoolsDumpTool::Capture()> captureSwitches;
        // The app servers of compiled apps; unset: the application's manager.
        AppServerManager* appServers = nullptr;
        // Whether a site key names a served site (parked folder, link, workspace, app server); unset: looked up.
        std::function<bool(const QString& siteKey)> isServedSite;
        // The tool updater's notice of a staged update for an attaching page; unset: none.
        std::function<std::optional<QJsonObject>()> pendingToolUpdateMessage;
        // Opens a page in the user's browser once its site answers (a workspace's new Studio), on the main thread;
        // unset: nothing is opened.
        std::function<void(const QString& address)> openStudioPage;
        // The speech services of the Studio widget's dictation; unset: a system without speech.
        std::shared_ptr<const DictationServices> dictation;
        // The installed browser widget's version when it is newer than a page's; unset: none is.
        std::function<std::optional<QString>(const QString& pageVersion)> newerWidgetVersion;
        // What the pages ask of the desktop, each run on the main thread; the defaults do nothing. The settings
        // pane ("ai" or "ravlin"), the Insights and Mail windows, the Insights pages' notice that the preserve
        // setting changed, and a site's preview snapshot taken again after an agent run.
        struct Desktop {
            std::function<void(const QString& pane)> showSettings = [](const QString&) {};
            std::function<void()> showDumpsWindow = [] {};
            std::function<void()> showMailWindow = [] {};
            std::function<void()> preserveLogs = [] {};
            std::function<void(const QString& site)> invalidatePreview = [](const QString&) {};
        } desktop;
        // A page's request to apply the staged tool updates, on queue(); the default does nothing.
        std::function<void()> applyToolUpdates = [] {};
    };

    // What the application's host is given: its sessions (a library above the host), the Insights it reads, the
    // tool updater's notice and its updates, the browser, the speech services (the application keeps them) and the
    // desktop the pages ask for (as Options::Desktop).
    struct ApplicationParts {
        plix::RequiredFunction<std::shared_ptr<DevtoolsSessionOperations>(const QString& siteKey,
                                                                          std::weak_ptr<DevtoolsOrchestrator>)>
            makeSession;
        RequestInsightsStore& insights;
        plix::RequiredFunction<std::optional<QJsonObject>()> pendingToolUpdateMessage;
        plix::RequiredFunction<void(const QString& address)> openStudioPage;
        plix::RequiredFunction<std::optional<QString>(const QString& pageVersion)> newerWidgetVersion;
        const DictationServices& dictation;
        plix::RequiredFunction<void(const QString& pane)> showSettings;
        plix::RequiredFunction<void()> showDumpsWindow;
        plix::RequiredFunction<void()> showMailWindow;
        plix::RequiredFunction<void()> preserveLogs;
        plix::RequiredFunction<void(const QString& site)> invalidatePreview;
        plix::RequiredFunction<void()> applyToolUpdates;
    };
    // The application's host: the sidecar's address from the settings and the token of the Plix Devtools service.
    static std::shared_ptr<DevtoolsOrchestrator> createForApplication(ApplicationParts parts);
    static std::shared_ptr<DevtoolsOrchestrator> create(Options options);
    ~DevtoolsOrchestrator();

    platform::dispatch::SerialQueue& queue() { return queue_; }
    DevtoolsClient& client() { return *client_; }
    // The installed browser widget's version when it is newer than the page's, or none.
    std::optional<QString> newerWidgetVersion(const QString& pageVersion) const {
        return options_.newerWidgetVersion ? options_.newerWidgetVersion(pageVersion) : std::nullopt;
    }
    WorkspaceRegistry workspaceRegistry;
    // The widget's dictation, one at a time whichever site it is for; made on first use, on the main thread.
    DevtoolsDictationController& dictation();
    // Whether the widget may offer dictation, as the speech services last said; any thread, without waiting.
    bool dictationLastKnownAvailable() const;
    // Any thread: what the desktop is asked, run on the main thread later.
    void showSettings(const QString& pane) const;
    void showDumpsWindow() const;
    void showMailWindow() const;
    void invalidatePreview(const QString& site) const;
    void openStudioPage(const QString& address) const;
    // On the main thread, at once.
    void preserveLogs() const { options_.desktop.preserveLogs(); }
    // On queue().
    void applyToolUpdates() const { options_.applyToolUpdates(); }

    // Entry points from other threads: hop onto queue() asynchronously.
    // power: what the socket's token was minted for (a Studio window the user opened, or nothing more).
    void attachBrowser(const Socket& socket, const QString& host, StudioPower power);
    void detachBrowser(const Socket& socket);
    void handleBrowserMessage(const Socket& socket, const std::string& text);
    void closeAllSessions();
    // Synchronously on queue(), from the main thread at termination.
    void shutDownSessions();

    // On queue(). Finds or creates the session of a site key; does not connect the client.
    std::shared_ptr<DevtoolsSessionOperations> sessionForSite(const QString& siteKey);
    std::shared_ptr<DevtoolsSessionOperations> existingSession(const QString& siteKey) const;
    void handleClientStatus(const DevtoolsClient::ConnectionStatus& status);
    void handleSidecarMessage(const Json& message);
    // The dispatcher's reading of a field: a string, a number or a boolean as text; anything else empty.
    static QString fieldText(const Json& object, const char* key);
    void broadcastToSessions(const Json& message);
    void broadcastError(const QString& message);
    bool sendToSidecar(const Json& message);
    void connectSidecar();
    // Runs the work on queue() after the delay, on the orchestrator's clock.
    void runAfter(std::chrono::milliseconds delay, std::function<void()> work) {
        options_.after(delay, std::move(work));
    }
    // The orchestrator's clock.
    Time now() const { return options_.now(); }
    // The app servers of compiled apps: the options' manager, else the application's.
    AppServerManager& appServers() const;

    // Models and OpenCode providers, on queue().
    void requestModels(bool refreshProviders);
    void requestOpenCodeProviders(const std::shared_ptr<DevtoolsSessionOperations>& session);
    void rebroadcastModels();
    std::optional<Json> cachedModels() const { return cachedModels_; }
    Json makeModelsMessage(const Json& result) const;
    Json makeProvidersMessage() const;

    // Repositories and worktrees. ensureRepo may be called from any thread; its completion runs on queue().
    using RepoCompletion =
        std::function<void(std::optional<QString> repoId, bool nonGit, std::optional<QString> error)>;
    void ensureRepo(const QString& path, bool nonGit, RepoCompletion completion);
    void applyRepoRecords(const Json& records);
    void listWorktrees(const QString& repoId, std::function<void(const Json&)> completion);

    // Site relays, on queue().
    void focusAgentSession(const QString& site, const std::optional<QString>& sessionId,
                           std::function<void(bool)> completion);
    // "studio.show" to the site's Studio windows with the window's powers; answers on the main thread whether one
    // took it.
    void showStudioWindows(const QString& site, const QString& conversation, std::function<void(bool)> completion);
    void sendToSite(const QString& site, const Json& message);
    void finishCloudShip(const QString& site, std::optional<qint64> exitCode, const std::optional<QString>& reason);
    // Page reports of a site's widget, on queue(). latestSiteError waits for queue() from another thread.
    void recordPageContext(const QString& site, const Json& context);
    // A page load that names its PHP run ("phpRun") has that run's fatal error for its error, as the dump loader
    // reported it, whichever of the two comes first; what the page itself reported stands until then.
    void recordPageError(const QString& site, const Json& error, const Json& context, const Json& request);
    void recordPhpFatal(const Json& entry);
    std::optional<Json> latestPageContext(const QString& siteKey) const;
    // "page.context" for the Studio windows, from a page's reported context; none for one that names no page.
    static std::optional<Json> pageContextMessage(const Json& context);
    // The error a page of the site last reported and that no later report cleared, on queue().
    std::optional<Json> latestPageError(const QString& siteKey) const;
    // "context.error" for a browser of the session: the stored error, unless a prompt of the session carried it.
    Json contextErrorFor(const QString& siteKey, const DevtoolsSessionOperations& session) const;
    std::pair<std::optional<Json>, std::optional<Json>> latestSiteError(const QString& site);
    // On queue(): a prompt into a fresh conversation of the site's agent (the log viewer's fix request).
    void startFreshPrompt(const QString& site, const QString& prompt, const std::optional<QString>& agent,
                          const std::optional<QString>& model, const std::optional<QString>& previewAddress);
    // Returns at once; every session's browsers hear of the new widget version.
    void broadcastBundleVersion(const QString& version);

    // The Insights tool's calls, on queue(): every call is answered once, with the text or the reason it failed.
    void handleInsightsToolCall(const Json& message);
    std::shared_ptr<DevtoolsSessionOperations> sessionForToolCall(const std::optional<QString>& worktreeId) const;
    void sendToolResponse(const QString& callId, const std::optional<std::string>& text,
                          const std::optional<std::string>& error);

    std::optional<QString> sidecarVersion() const { return sidecarVersion_; }
    std::optional<qint64> sidecarProtocolVersion() const { return sidecarProtocolVersion_; }
    bool sidecarSessionRuns() const { return sidecarSessionRuns_; }

    // Workspace requests through the product's command-line tool (on queue()).
    void requestWorkspaceCreate(const QString& parentSite, const QJsonObject& request, bool openStudio,
                                const std::optional<QString>& databaseMode);
    // The workspace's session stops its agent, language server and PHP shell, then the tool deletes it off the
    // queue; the registry afterwards decides: "workspace.deleted" with the parent's address to the widgets of the
    // workspace and its parent, whose list is sent again, or "error" to both and "PlixWorkspaceDeleteFailed".
    void deleteWorkspace(const QString& site);
    void finishWorkspaceDelete(const QString& site, const QString& output, const QString& parentSite,
                               const QString& parentUrl);
    // On queue(). The site's session, its page recorded when it has none, marked as a build, the prompt queued.
    void startPromptBuild(const QString& siteHost, const QString& prompt, const std::optional<QString>& agent,
                          const std::optional<QString>& model, const QString& pageAddress);
    // Dev-server auto-start. The two entry points return at once and do their work on queue(): the choice stored,
    // the dev stack stopped when it turned off, the site re-armed when it turned on, the change announced.
    void setDevServerAutoStart(DevServerAutoStartMode mode, const QString& site);
    void setDevServerAutoStartDefault(bool enabled);
    // On queue().
    void applyDevServerAutoStart(DevServerAutoStartMode mode, const QString& site);
    void rearmDefaultFollowers(bool enabled);
    void rearmSiteAutoStart(const QString& siteKey);
    // Any thread: "PlixDevServerAutoStartChanged" on the main thread ({"site": key} for one site), and
    // "autostart.status" to that site's browsers, or every session's, after the current work of queue().
    void announceDevServerAutoStartChange(const std::optional<QString>& site);
    // <base>/config/tessik/dev-ensure/<md5 of the key>.
    static QString devEnsureMarkerPath(const QString& siteKey);

    // Workspace lists, on queue(). The information of a site is read by the command-line tool in the background
    // and served from the cache, fresh for 5 s.
    WorkspaceInfo cachedWorkspaceInfo(const QString& site);
    void refreshWorkspaceInfo(const QString& site);
    bool isRefreshingWorkspaceInfo(const QString& site) const { return workspaceInfoRefreshes_.contains(site); }
    Json makeWorkspaceListMessage(const QString& site);
    void broadcastWorkspaceList(const QString& site);
    // Returns at once; every session resends its list.
    void broadcastWorkspaceLists();
    std::optional<QString> parentBranch(const QString& site);
    void updateKnownWorkspaceHosts();
    static bool isRepoWorkspace(const Json& worktree, const std::optional<QString>& sitePath);
    std::optional<QSet<QString>> knownWorkspaceHosts() const { return knownWorkspaceHosts_; }
    // The registry watch and the removal of workspaces whose folder is gone, on queue().
    void workspaceRegistryDidChange();
    void reconcileStaleWorkspaces();

    // A workspace creation waiting for the sidecar's new worktree of a repository.
    struct PendingWorkspaceCreate {
        QString parentSite;
        Json prompt;
        bool openStudio = false;
        std::optional<QString> initiatorSite;
        std::optional<QString> database;
        std::optional<WorkspaceEnterAgent> enterAgent;
        DevtoolsSessionOperations::WorkspaceCreateRequest request() const {
            return {prompt, openStudio, initiatorSite, database, enterAgent};
        }
    };
    // By the sidecar's repository id: at most one creation of a repository waits for its worktree.
    QMap<QString, PendingWorkspaceCreate> pendingWorkspaceCreates;
    // The terminal agents that new workspaces' Studio pages start when they greet their session.
    WorkspaceEnterAgentQueue workspaceEnterAgents;

    // Agent activity. publishProjectActivity on queue(); the three queries wait for queue() from another thread.
    void publishProjectActivity(const QString& site, bool busy);
    bool hasAgentWork();
    bool hasAttachedSessions();
    struct ActivitySummary {
        int busySessions = 0;
        QStringList devServerSites;
        int studioProcesses = 0;
        bool operator==(const ActivitySummary&) const = default;
    };
    ActivitySummary activitySummary();
    // The command-line tool's process routes. They wait for queue() with a time limit, so never call them on it.
    // A name that names no served site gets the report of a site with nothing running and makes no session.
    Json processReport(const QString& site);
    Json allProcessReports();
    // Nothing for a process name other than "app", "dev", "vite", "tuln" and "queue".
    std::optional<Json> controlProcess(const QString& site, const QString& process, bool start);
    Json processOutput(const QString& site, const QString& process, int lines);
    // The widget's dev-ensure: whether a dev stack is starting. Waits for queue().
    bool ensureDevServer(const QString& site);
    // Return at once.
    void broadcastToolUpdate(const QString& tool, const QString& version, const QString& state);
    void deliverPageContext(const QString& site, const Json& context);
    void deliverPageError(const QString& site, const Json& error, const Json& request, const Json& context);
    void relayToSite(const QString& site, const Json& message);
    void relayCloudShipEnd(const QString& site, std::optional<qint64> exitCode, const std::optional<QString>& reason);
    void broadcastSiteInfo();
    // Returns at once; every session's dump subscribers get a fresh "dumps.status".
    void broadcastDumpsStatus();
    // Returns at once. Dumps the store filed, in capture order, as (site key, stored dump): each session whose
    // folder is that site gets its own, in that order.
    void deliverCapturedDumps(std::vector<std::pair<std::string, Json>> dumps);
    // Returns at once. A PHP run's fatal error, its stored log entry: the error of the page that run answered.
    void deliverPhpFatal(const Json& entry);
    // Any thread: whether a page is attached anywhere, so that a capture without one copies nothing.
    bool hasAttachedBrowsers() const { return attachedBrowsers_.load(std::memory_order_relaxed) > 0; }
    // On queue(): the session's agent-running flag, false without a session.
    bool isAgentRunning(const QString& site) const;
    bool servesSite(const QString& siteKey) const;

    // On queue(). The dashboard of the internal build site, made on first use and kept.
    BuildDashboardSession& buildDashboard();

    // On queue(). A snapshot of the session of a site key, when one exists.
    std::optional<StudioSession> session(const QString& siteKey) const;

private:
    explicit DevtoolsOrchestrator(Options options);
    // Runs the work on queue() and waits at most 10 s for its answer; the fallback when it does not come in time.
    template <typename T>
    T waitOnQueue(std::function<T(DevtoolsOrchestrator&)> work, T fallback);
    Json appServerEntry(const QString& siteKey) const;
    // The session's report, the Vite probe run on the calling thread between the two hops.
    Json sessionReport(const QString& siteKey);
    // On queue().
    void queueAsync(std::function<void(DevtoolsOrchestrator&)> work);
    void start();
    void after(std::chrono::milliseconds delay, std::function<void(DevtoolsOrchestrator&)> work);
    void sendToDashboard(const Json& message);
    void fetchOpenCodeProviders();
    void handleModelsResult(const Json& message);
    void handleProvidersResult(const Json& message);
    void failProvidersRequest(const Json& message);
    void invalidateProvidersCache();
    void handleServerInfo(const Json& message);
    void handleWorktreeCreated(const Json& worktree);
    void handleWorktreeCreateError(const Json& message);
    std::shared_ptr<DevtoolsSessionOperations> sessionExpectingWorktree(const QString& repoId) const;
    void completeRepoLookups(const QString& path, std::optional<QString> repoId, bool nonGit,
                             std::optional<QString> error);
    void sendRepoResolve(const QString& path);

    Options options_;
    platform::dispatch::SerialQueue queue_;
    std::shared_ptr<DevtoolsClient> client_;
    std::shared_ptr<DevtoolsDictationController> dictation_;
    // Everything below lives on queue_.
    QMap<QString, QList<std::function<void(const Json&)>>> pendingWorktreeListLookups_;
    QMap<QString, QList<RepoCompletion>> pendingRepoLookups_;
    QMap<QString, bool> repoLookupNonGit_;
    // A deleted workspace's session goes; a later page of the site gets a fresh one.
    void removeSession(const QString& siteKey);
    QMap<QString, std::shared_ptr<DevtoolsSessionOperations>> sessions_;
    QList<QString> sessionOrder_;
    QMap<QString, Json> latestContextBySite_, latestErrorBySite_, latestErrorContextBySite_;
    // PHP fatal errors by run id that no page load named yet, and page loads whose run's error has not come: the
    // newest few of each, oldest first.
    struct PhpRunPage {
        QString site;
        Json context, request;
    };
    std::deque<std::pair<std::string, Json>> phpFatals_;
    std::deque<std::pair<std::string, PhpRunPage>> phpRunPages_;
    void storePageError(const QString& site, const Json& error, const Json& context, const Json& request);
    std::optional<Json> cachedModels_;
    int emptyModelsRetries_ = 0;
    // The list asked for after a provider was connected or removed: an empty one is the answer, not a sidecar
    // still starting.
    bool modelsAfterProviderChange_ = false;
    bool modelsRefreshAsked_ = false;  // the next models.result answers the user's Refresh
    std::optional<Json> cachedOpenCodeProviders_;
    QSet<QString> freeOpenCodeModelIds_;
    std::optional<Time> cachedOpenCodeProvidersAt_;
    ai::OpenCodeProviderRequestGate openCodeProvidersRequest_;
    QList<std::shared_ptr<DevtoolsSessionOperations>> openCodeProvidersWaiters_;
    bool dashboardWaitingForProviders_ = false;
    QMap<const platform::http::WebSocketSession*, QString> browserBindings_;
    std::atomic<qsizetype> attachedBrowsers_{0};  // browserBindings_.size(), for other threads
    std::shared_ptr<BuildDashboardSession> buildDashboard_;
    std::optional<QString> sidecarVersion_;
    std::optional<qint64> sidecarProtocolVersion_;
    bool sidecarSessionRuns_ = false;
    QMap<QString, bool> pendingDevStops_;
    struct WorkspaceInfoCache {
        WorkspaceInfo info;
        Time readAt;
        std::optional<QString> path;
    };
    QMap<QString, WorkspaceInfoCache> workspaceInfoCache_;
    QSet<QString> workspaceInfoRefreshes_;
    std::optional<QSet<QString>> knownWorkspaceHosts_;
};

// What the tool reports of a site folder's project; the empty value at once, without running the tool, when the
// folder has no worktrees and no project file. Blocking: run it off the main thread and off the host's queue.
WorkspaceInfo readWorkspaceInfo(const QString& folder);
// Workspace site key to parent site key, both as site keys; the first record of a key wins.
QMap<QString, QString> workspaceHostMap(const QList<SiteWorkspace>& records);
// The tool's unlink of the record's site, its output ignored. Blocking.
void runUnlink(const SiteWorkspace& record);

}  // namespace plix
