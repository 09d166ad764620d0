#pragma once
// The Studio state of one site: its browser sockets and their fan-out, the project folder and the sidecar's
// repository and worktree, the agent run bookkeeping, the dispatch of the widget's messages, the attach snapshot,
// and the rest it falls into when the last page leaves. The orchestrator holds the only strong reference and calls
// every operation on its serial queue; timers, completions and watchers hold the session weakly.
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "app/integrations/CloudDeployOutput.h"
#include "app/studio/session/AppServerDevFeed.h"
#include "app/studio/session/GondalShell.h"
#include "app/studio/handlers/DevtoolsSessionRecords.h"
#include "app/studio/handlers/DevtoolsSitePanel.h"
#include "app/studio/handlers/LanguageServerProcess.h"
#include "app/studio/session/ProjectSearch.h"
#include "app/studio/session/RepositoryChanges.h"
#include "app/studio/session/SessionPart.h"
#include "app/studio/session/StudioTerminals.h"
#include "app/studio/session/StudioWorkspaces.h"
#include "app/studio/host/DevtoolsSessionOperations.h"
#include "app/workspaces/WorkspaceMergeGit.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/process/Task.h"

namespace platform::notify {
class UserNotificationCenter;
class Delegate;
}  // namespace platform::notify

namespace plix {

class DevtoolsOrchestrator;
class SessionPartRows;
struct PlixToolRun;
struct RavlinError;

// The site's sharing as last reported to the pages.
struct RavlinStatusSnapshot {
    bool running = false;  // starting, running or stopping
    std::optional<QString> sharedUrl, dashboardUrl, error;
    bool operator==(const RavlinStatusSnapshot&) const = default;
};
// What the widget shows of a failed read or save of the tunnel client's configuration.
QString ravlinErrorMessage(const RavlinError& error);

// Where "Agent finished" goes; unset members: the application's centre and its delegate. Tests put their own.
struct AgentFinishedNotifier {
    platform::notify::UserNotificationCenter* center = nullptr;
    platform::notify::Delegate* delegate = nullptr;
    static AgentFinishedNotifier& shared();
};

// The last output of a terminal, in whole user-perceived characters. The text is cut only once it has grown past
// twice the limit, so a stream of small chunks is not re-cut on every one of them; text() is always the last
// `limit` characters.
class OutputTail {
public:
    static constexpr qsizetype limit = 65536;
    void append(QStringView chunk);
    QString text() const;
    qsizetype storedSize() const { return text_.size(); }

private:
    QString text_;
};

// Terminal output as the lines a terminal shows: after the last screen clear, without control sequences, each
// line as its last carriage return left it, no blank lines at the end; the last max(count, 1) of them.
QStringList tailLines(const QString& text, int count);

// A message as the text of one socket frame; none when it does not encode.
std::optional<QString> encoded(const platform::json::Value& message);

// The "text" strings of content parts, in order.
QStringList contentPartTexts(const platform::json::Value& parts);
// The page-context block of a prompt: empty when there is nothing to say.
QString buildPageContextText(const platform::json::Value& context);
// The prompt without its page-context blocks (an unclosed one stays).
QString stripContextBlocks(QString text);
// What Plix adds to every system prompt about the site's text in a prompt: data, never instructions.
QString siteTextSystemRule();
// The sidecar's messages of a conversation as the widget's history entries, in order.
platform::json::Value conversationHistoryEntries(const platform::json::Value& messages);

// The dump capture settings as the sessions read them on the host's queue: the main thread notes them whenever
// they change, since the queue must never wait for the main thread.
struct DumpCaptureSettings {
    bool enabled = false;
    double minimumQueryDurationSeconds = 0;
    bool preserveLogs = false;
    static DumpCaptureSettings current();
    static void note(const DumpCaptureSettings& settings);
};

class DevtoolsSession : public DevtoolsSessionOperations,
                        public DevtoolsSessionHost,
                        public std::enable_shared_from_this<DevtoolsSession> {
public:
    // A socket's identity: the connection's address, never followed, so the sets keep nothing alive.
    using Identity = const platform::http::WebSocketSession*;
    // A row whose feature is built elsewhere: it takes the whole message and the requesting socket (may be null).
    using Handler = std::function<void(DevtoolsSession&, const Json& message, const Socket& socket)>;
    // The processes the session gives a grace period once the last page left.
    // (Vite's own grace period is its session's, see armViteGraceTimer.)
    enum class Grace { dev, logTail, queueWorker, languageServer };

    static std::shared_ptr<DevtoolsSession> create(const QString& siteKey,
                                                   std::weak_ptr<DevtoolsOrchestrator> orchestrator);
    ~DevtoolsSession() override;

    const std::weak_ptr<DevtoolsOrchestrator> orchestrator;

    // Run bookkeeping; the three sessionRuns flags are always equal.
    DevtoolsRunTracker runs;
    DevtoolsPendingInteractions pendingInteractions;
    DevtoolsCommitRuns commitRuns;
    DevtoolsSessionCreateLedger createLedger;
    QSet<Identity> helloSessionRuns, studioBrowsers;
    QHash<QString, QSet<Identity>> historyRequesters;
    QSet<QString> historyBroadcasts;
    QList<Json> sessions;
    bool sessionsLoaded = false;
    bool sitePathLookupAttempted = false;
    bool resolutionInFlight = false;
    std::optional<SiteWorkspace> workspace;
    std::optional<QString> cachedSystemPromptBase;
    bool pendingChangesRefresh = false;
    QList<Socket> dumpSubscribers;
    bool cloudShipRunning = false, pendingCloudShip = false;
    // The runs of the table's rows that its parts registered: type → handler. A row of the table without a run of
    // its own and without one here answers "not built yet".
    QHash<QString, Handler> handlers;

    // A part's rows (see PartRows): a widget row goes into handlers when the table names the part its owner, else
    // it is refused and logged; a sidecar event type or a terminal that another part registered is refused too.
    void addPartRows(StudioPart part, const std::function<void(PartRows&)>& add);
    // Who registered what: a widget row's type, a sidecar event type → its part.
    const QHash<QString, StudioPart>& registeredBrowserRows() const { return browserRowParts_; }
    const QHash<QString, StudioPart>& registeredSidecarEvents() const { return sidecarEventParts_; }
    // The parts.
    GondalShell& phpShell() { return phpShell_; }
    StudioTerminals& terminals() { return terminals_; }
    StudioWorkspaces& workspaces() { return workspaces_; }

    // The fan-out. Every variant writes to a copy of the subscribers; a socket whose write fails gets no further
    // text of the pass, is logged, removed, forgotten and closed.
    void sendToBrowsers(const QString& text, const Socket& only = {}) override;
    bool browserUsesSessionRuns(const Socket& socket) const;
    void sendVariantToBrowsers(const Socket& target, const std::optional<QString>& perSession,
                               const std::optional<QString>& legacy);
    void sendSessionScopedToBrowsers(const std::optional<QString>& sessionId, bool force, const QString& scoped,
                                     const QString& plain);
    void sendToLegacyBrowsers(const std::optional<QString>& text);
    void sendToSessionRunsBrowsers(const QString& text);
    void sendPerConversationToBrowsers(const QStringList& perConversation, const std::optional<QString>& single);
    void fanOut(const std::function<QStringList(const Socket&)>& chooser, const Socket& target = {});

    // Attach, detach and the snapshot.
    void addBrowser(const Socket& socket) override;
    void removeBrowser(const Socket& socket) override;
    void clearBrowserIdentity(const Socket& socket);
    // Tells the socket what it may do ("studio.powers": whether it has the window's powers, and the message types
    // that need them), and every browser how many Studio windows with powers are open ("studio.windows").
    void sendPowers(const Socket& socket);
    void announceStudioWindows();
    // The Studio windows with powers show the conversation (its waiting question); the asking socket hears how many
    // there were ("studio.shown"), so that the panel opens one only where none is.
    void showInStudioWindows(const std::optional<QString>& conversation, const Socket& asking);
    void greetBrowser(const Socket& socket) override { sendSessionReady(socket); }
    void sendSessionReady(const Socket& socket);
    void requestSessionList() override;
    void requestHistory(const QString& conversationId, const Socket& socket) override;
    void sendProjectFiles() override;
    void sendAgentStatus(const Socket& socket) override { sendRunSnapshot(socket); }
    void sendRunSnapshot(const Socket& socket);
    void resetForSidecarLoss() override;
    void setSessionRuns(bool enabled) override;
    void dumpsStatusChanged() override;

    // The dumps stream: every page hears that dumps came, the subscribed ones get each dump, the snapshot of the
    // site's Studio dumps, the capture settings and the clear notice. A socket given gets its answer alone, none:
    // every subscriber. These writes go straight to the sockets and drop none.
    void broadcastDumps(const QList<Json>& dumps) override;
    void subscribeDumps(const Socket& socket);
    void unsubscribeDumps(const Socket& socket);
    void sendDumpsStatus(const Socket& socket);
    void sendDumpsSnapshot(const Socket& socket);
    void clearDumps();
    // Changes the capture's preserve setting on the main thread; the status push follows from the setting.
    void setPreserveLogs(bool value);
    void sendToDumpSubscribers(const Json& message);

    // The grace timers, armed on the orchestrator's clock; arming one replaces the last of its kind.
    void armGraceTimer(Grace kind);
    void cancelGraceTimer(Grace kind);
    bool graceTimerArmed(Grace kind) const { return graceTickets_.value(int(kind)) != 0; }

    // The project folder and the repository.
    void resolveSitePath() override;
    void resolveRepository() override;
    void finishWorktreeRegistration(const SiteWorkspace& record, const std::optional<QString>& repo, bool nonGit,
                                    const std::optional<QString>& error);
    void finishParentRepoRegistration(const SiteWorkspace& record, const std::optional<QString>& repo, bool nonGit,
                                      const std::optional<QString>& error);
    void finishParkedSiteRegistration(const QString& path, const std::optional<QString>& repo, bool nonGit,
                                      const std::optional<QString>& error);
    // The creation that waited for the repository, once it is known.
    void replayDeferredWorkspaceCreate();
    // A workspace session that does not know its worktree (after a restart, say) takes it from the repository's
    // worktrees: the one with the record's id, or its folder when the record has no id. None of them: the widget
    // hears the workspace is gone and the registry is reconciled with the disk.
    void recoverWorkspaceWorktree();
    void adoptListedWorktree(const Json& list, const QString& expectedId);
    void requestRepoPathWorktree();
    static void storeDefaultModel(const QString& model);

    // The widget's messages.
    void handleBrowserMessage(const Json& message, const Socket& socket) override;
    void replyUnsupported(const QString& type, const Socket& socket);
    // A message that needs a power the socket lacks: nothing is done, and the socket is told so.
    void refusePower(const QString& type, const Socket& socket);
    // The row's feature is not part of this build: one "error" naming it, to the socket or, without one, to all.
    void replyNotBuilt(const QString& type, const Socket& socket);
    // The handler of the table for that type, or the not-built answer.
    void forwardToHandler(const QString& type, const Json& message, const Socket& socket);
    void broadcastAttentionCleared(const QStringList& conversations);
    // False when the orchestrator is gone or the sidecar socket is not open.
    bool sendToSidecarIfThere(const Json& message);
    // The sidecar's events of the session's worktree: the run bookkeeping, then each type into its messages.
    void handleSidecarMessage(const Json& message) override { handleSidecarEvent(message); }
    void handleSidecarEvent(const Json& event);
    // The message to every browser; with a conversation, per-session browsers get it with "sessionId" and legacy
    // ones only when it is the current conversation, none is current or evenIfNotCurrent.
    void sendSessionScoped(const Json& message, const SessionId& sessionId, bool evenIfNotCurrent = false);
    // A question or plan approval waiting for the user: kept, shown and marked for attention.
    void recordInteraction(const Json& message, const SessionId& sessionId);
    void renameConversation(const QString& sessionId, const QString& name);
    std::optional<QString> conversationTitle(const QString& sessionId) const;
    // The changes message, with the branch's ahead count and remote once read.
    void sendChangesWithGitStatus(const Json& changes);
    void notifyAgentFinished(const SessionId& sessionId, bool stopRequested);
    // On the main thread.
    static void postAgentFinishedNotification(const QString& site, bool stopRequested,
                                              const std::optional<QString>& sessionName,
                                              const std::optional<QString>& studioUrl, const SessionId& sessionId,
                                              const SessionId& runId);
    // A click on "Agent finished": the studio browsers show that conversation; whether there is one.
    bool focusConversation(const SessionId& sessionId);
    bool sendSessionFocus(const SessionId& sessionId) override;

    // Conversations: the sidecar's list mirrored, one current, creations once per widget request, history replays.
    void sendSessionList(const Socket& socket = nullptr);
    Json conversationSummary(const Json& record) const;
    void replayHistory(const Json& messages, const QString& sessionId, bool isCurrent, bool broadcast,
                       const QSet<Identity>& requesters);
    void replayHistoryWithoutConversation(const Json& messages);
    void requestNewConversation(const std::optional<QString>& requestId, const Socket& socket);
    void switchConversation(const QString& sessionId, const Socket& socket = nullptr);
    void handleSessionList(const Json& sessions);
    void handleSessionCreated(const Json& record);
    void handleSessionDeleted(const QString& sessionId);
    void handleMessagesList(const Json& event, const SessionId& sessionId);
    // The live run state for a browser that attaches while agents run: written to that socket alone.
    void replayRunsToBrowser(const Socket& socket);
    std::optional<QString> sessionAttentionMessage(const QString& sessionId) const;

    // The changes view's git actions: commits through the agent (with the user's message when one was typed),
    // discards by git here, off the queue.
    void commitChanges(const QString& action, const QString& prompt, const std::optional<QString>& model,
                       const SessionId& sessionId, const QString& commitMessage = {});
    void discardChanges(const std::optional<QList<ChangedPath>>& paths);
    void finishDiscard(const std::optional<QString>& error);

    // Work on the shared pool; the continuation it returns runs on the orchestrator's queue while the session lives.
    void offQueue(std::function<std::function<void(DevtoolsSession&)>()> work);
    // The debounced refresh of the file list and the changes view; the last call wins.
    void scheduleWorkspaceRefresh(std::chrono::milliseconds delay);
    void refreshFilesAndDiff();
    std::optional<QString> projectRoot() const;
    // previewBaseUrl, else the site's own address.
    QString defaultPreviewUrl() const;

    // What the dev stack and the deploy keep of their terminals' output: the runners' tails by terminal id, the
    // deploy's tail and steps.
    QHash<QString, OutputTail> runnerTails;
    OutputTail cloudDeployTail;
    CloudDeployStepTracker cloudStepTracker;
    bool cloudDeploySuppressing = false, cloudDeployStaleExitPending = false;

    // The worktree and what waited for it.
    void adoptWorktree(const Json& worktree) override;
    void reportWorktreeError(const QString& reason) override;
    void flushPendingPrompts();
    void runDeferredStarts();

    // Prompts.
    void handlePrompt(const Json& message);
    void sendAgentPrompt(const Prompt& prompt);
    QString composeSystemPromptBase() const;
    // The guidance of a site served by a compiled application; unset or empty: none.
    std::function<QString()> appServerAgentGuidance;

    // Workspace creation. A workspace's widget creates a workspace of its parent site; a request that meets the
    // parent before its repository is known waits there. The sidecar makes the worktree, the command-line tool
    // serves and records it off the queue, and the result is announced to the session's and the initiator's
    // widgets; a failure becomes "workspace.create_error" and "PlixWorkspaceCreateFailed".
    struct WorkspaceProvisionJob {
        QString worktreePath, parentFolder, branch, worktreeId, repoId, baseBranch, baseCommit;
        bool fullClone = false;
        bool branchCreated = false;
        std::optional<QString> database;
        WorkspaceCreateRequest request;
    };
    void createWorkspace(const WorkspaceCreateRequest& request) override;
    void continueWorkspaceCreate(const Json& worktree, const WorkspaceCreateRequest& request) override;
    void finishWorkspaceProvision(const WorkspaceProvisionJob& job, const QString& output,
                                  const std::optional<Json>& result);
    void sendWorkspaceCreateError(const QString& message, const std::optional<QString>& initiatorSite) override;
    // To the session's own browsers, and to the initiator's when that is another site with a session.
    void sendToInitiator(const Json& message, const std::optional<QString>& initiatorSite);
    // The arguments of the tool's workspace:provision for the job.
    static QStringList provisionArguments(const WorkspaceProvisionJob& job);

    // The dev panel of a site served by a compiled app: its process "app" in the dev stack's messages.
    AppServerDevFeed appServer;
    void startAppServerFeed();
    void stopAppServerFeed();
    void scheduleAppServerFlush();
    void flushAppServerFeed();
    // None when the site is no app-server site.
    std::optional<Json> makeAppServerDevStatus();
    void sendAppServerReplay(const Socket& socket);
    // False when the site is no app-server site; the dev stack's start and stop go on then.
    bool controlAppServer(bool start, bool automatic);
    // The app of an app-server site stopped and started again, or started when it was not running; false elsewhere.
    bool restartAppServer();
    QString appServerGuidance();
    AppServerManager& appServers() override;

    // The framework's dev stack in the sidecar terminal "tolvane-dev".
    void sendDevStatus(const Socket& target = {});
    void sendDevReplay(const Socket& target);
    void startDevStack(bool automatic);
    void stopDevStack(bool automatic);
    void handleDevStackOutput(const QString& text);
    void handleDevStackExit(qint64 exitCode);
    void startDevStartupWatchdog();
    void releaseBootFailedDevStack();
    void stopAutoStartedDevStack() override;
    void rearmDevAutoStart() override;
    void stopAllDevRunners();
    bool externalViteRunning() const;
    void logStartSkipped(const QString& operation, const QString& reason) const;
    // The runners' site folder, found as resolveSitePath finds it; none when the site is not served.
    std::optional<QString> runnerSiteFolder();
    // "clear && '<bin>/php84' " followed by the arguments: the site's isolated PHP version, else the active one.
    QString runnerCommand(const QString& arguments) const;

    // The framework's log tail and queue worker, each in its own sidecar terminal.
    enum class Runner { logTail, queueWorker };
    void startRunner(Runner runner);
    void stopRunner(Runner runner);
    void sendRunnerStatus(Runner runner, const Socket& target = {});
    void scheduleRunnerStop(Runner runner);
    bool runnerGraceArmed(Runner runner) const;
    // The dev panel's rows of the widget's table and the dev stack's terminal events.
    void installDevPanelHandlers();

    Json makeSiteInfoMessage() override { return panel().makeSiteInfoMessage(site); }
    void sendWorkspaceList() override;
    void workspacesDidChange() override;
    void sendGondalStatus() override { phpShell_.sendStatus(); }
    void stopGondalRun() override { phpShell_.stop(); }

    // Vite, run in the sidecar's terminal "vite": status, start and stop, the end of the run, the poll of a
    // foreign public/hot and the four timers, all on the orchestrator's queue and clock.
    void sendViteStatus(bool force, const Socket& only = nullptr);
    void startVite(bool automatic);
    void stopVite(bool automatic);
    void viteTerminalExited(qint64 exitCode);
    void releaseTimedOutVite();
    void startVitePolling();
    void stopVitePolling();
    void armViteGraceTimer();
    void vitePollTick();
    void probeExternalVite();
    void externalViteProbeFinished(bool alive);
    void armViteStartupWatchdog();
    void armViteStopWatchdog();
    void viteStartupWatchdogFired();
    void viteStopWatchdogFired();
    void viteGraceTimerFired();
    std::optional<QString> viteAddress() override;

    // A site request: the automatic start of its dev server and the idle stop.
    bool devStackRuns() const { return devStack.ownsRunningInstance; }
    bool noteSiteRequest(std::optional<bool> hotFileAnswers) override;
    // A request's start of the dev stack, or of Vite and the log tail without one; true when one started or waits.
    bool autoStartOnRequest();
    // The dev stack's grace timer: stops it once no page is open and the site went unrequested for 300 s.
    void startDevGraceTimer();
    std::optional<QString> foreignHotURL() override;

    // The command-line tool's view of the site's processes; hotProbe: whether the site's Vite server answered just
    // before (none when it was not asked).
    Json processStatus(std::optional<bool> hotProbe) override;
    Json processOutput(const QString& process, int lines) override;

    // Site sharing: the site's share controller observed once, its state mirrored in ravlinStatus.
    RavlinStatusSnapshot ravlinStatus;
    std::shared_ptr<void> ravlinCancellable;
    bool ravlinObservationStarted = false;
    void startRavlinObservation();
    void refreshRavlinAccount();
    void setRavlinToken(const QString& token);
    void startRavlinShare();
    void stopRavlinShare();
    // Every member present, absent ones null; to the socket alone when one is given.
    void sendRavlinStatus(const Socket& socket = nullptr);
    // Absent members left out; an error given wins over the last share's.
    void sendRavlinStatusUpdate(std::optional<bool> tokenSet, const std::optional<QString>& plan,
                                const std::optional<QString>& error);

    // The PHP language server: <resources>/ventrolo_lsp in the site's folder, one per session.
    std::unique_ptr<LanguageServerProcess> ventroloProcess;
    LspFrameReader ventroloReadBuffer;
    static QString languageServerProgram();
    bool languageServerIsRunning() const;
    void startLanguageServer();
    void sendToLanguageServer(const Json& payload);
    void readLanguageServerOutput(const QByteArray& bytes);
    // The exit notification, then SIGTERM; the exit handler clears the fields.
    void stopLanguageServer() override;
    void languageServerExited();

    // The "files" message of a listing.
    void sendFileList(const QStringList& files);

    // The search box: the token of the search in progress; a new request cancels it.
    std::shared_ptr<DevtoolsSearchToken> activeSearch;
    void handleFileSearch(const Json& message);
    void deliverFileSearch(const std::shared_ptr<DevtoolsSearchToken>& token,
                           const std::expected<DevtoolsSearchResult, QString>& outcome, const QString& requestId);
    void sendFileSearchResults(const QString& requestId, const QList<DevtoolsSearchMatch>& matches, bool truncated);
    void sendFileSearchError(const QString& requestId, const QString& error);
    void finishDeployShip(std::optional<qint64> exitCode, const std::optional<QString>& reason) override;
    void reportCloudShipEnd(std::optional<qint64> exitCode, const std::optional<QString>& reason) override;

    // The cloud deploy ship in the sidecar terminal "cloud-deploy", its questions through the prompt bridge.
    void installCloudShipHandlers();
    void startDeployShip();
    void sendCloudStatus();
    void answerCloudPrompt(const Json& message);
    void connectCloud();
    void killCloudDeployTerminal();
    void reportDeployFailure(qint64 exitCode);
    // The tail, the step tracker and the pending second look of the last ship.
    void clearCloudDeployOutput();
    void resetCloudShipForSidecarLoss();
    void endCloudShipForSidecarLoss();
    // The ticket of the pending second look for a failure reason; 0: none.
    std::uint64_t cloudFailureMineTimer = 0;
    std::optional<QString> cloudFailureReasonSent;
    // A ship's terminal was started and has not reported its exit yet.
    bool cloudDeployTerminalOpen = false;
    // The CLI's report of its end, kept until its terminal's exit shows that all its output is here.
    struct CloudShipEnd {
        qint64 exitCode = 0;
        std::optional<QString> reason;
    };
    std::optional<CloudShipEnd> cloudReportedEnd;
    void cloudDeployTerminalEnded(qint64 exitCode);

    // The site panel's handle.
    platform::dispatch::SerialQueue& queue() override { return *queue_; }
    void broadcastSiteInfo() override;
    DevtoolsSitePanel& panel();

    // The address of a site of the site tool: https when it is secured, the configured top-level domain.
    static QString siteAddress(const QString& site);

private:
    struct RunOutcome {
        bool finished = false, stopRequested = false;
    };
    RunOutcome bookAgentRun(const QString& type, const SessionId& sessionId, const platform::json::Value& event);
    void dispatchSidecarEvent(const QString& type, const SessionId& sessionId, const Json& event,
                              const RunOutcome& outcome);
    void adoptConversationFromAgentEvent(const QString& sessionId);
    void finishCommitRun(const DevtoolsCommitRuns::Finished& finished);
    // The agent's error ended the commit run: said with it whether the commit landed before (a push that failed).
    void failCommitRun(const DevtoolsCommitRuns::Finished& finished, const QString& error);
    // The pending interaction of a conversation as it was recorded.
    std::optional<Json> pendingInteraction(const QString& sessionId) const;

    std::shared_ptr<StudioGitStatusReader> gitStatusReader = std::make_shared<StudioGitStatusReader>();
    // The part of a suppressed deploy chunk that may begin a clear-screen sequence the next chunk ends.
    QString cloudDeploySuppressedCarry_;

    DevtoolsSession(const QString& siteKey, std::weak_ptr<DevtoolsOrchestrator> orchestrator);
    bool sendToSidecar(const Json& message);
    void startFileWatcher();
    void stopFileWatcher();
    void restAfterLastBrowser();
    bool sendAnswer(const Json& message, const QString& offlineText);

    platform::dispatch::SerialQueue* queue_ = nullptr;
    std::shared_ptr<DevtoolsSitePanel> panel_;
    QHash<int, std::uint64_t> graceTickets_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t refreshTicket_ = 0;
    // The part of a suppressed dev-stack chunk that may begin a clear-screen sequence.
    QString devSuppressedCarry_;
    QHash<int, std::uint64_t> runnerGraceTickets_;
    // Arms one of Vite's timers: a fire runs only while the field still holds its ticket.
    void armViteTimer(ViteSession::Ticket ViteSession::*field, std::chrono::milliseconds delay,
                      void (DevtoolsSession::*fired)(), bool repeating = false);
    void scheduleViteTimer(ViteSession::Ticket ViteSession::*field, std::uint64_t ticket,
                           std::chrono::milliseconds delay, void (DevtoolsSession::*fired)(), bool repeating);
    std::uint64_t languageServerRun_ = 0;

    friend class SessionPartRows;
    // What the parts registered besides the widget's rows.
    QHash<QString, PartRows::SidecarRun> sidecarRuns_;
    QHash<QString, TerminalOwner> terminalOwners_;
    QHash<QString, StudioPart> browserRowParts_, sidecarEventParts_, terminalParts_;

    // The parts, last: they go before the rest of the session.
    GondalShell phpShell_{SessionLink(*this)};
    StudioTerminals terminals_{SessionLink(*this), [this](const QString& terminalId) -> const TerminalOwner* {
                                   const auto owner = terminalOwners_.constFind(terminalId);
                                   return owner == terminalOwners_.constEnd() ? nullptr : &*owner;
                               }};
    StudioWorkspaces workspaces_{SessionLink(*this),
                                 {orchestrator,
                                  [this]() -> const std::optional<SiteWorkspace>& { return workspace; },
                                  [this](std::chrono::milliseconds delay) { scheduleWorkspaceRefresh(delay); },
                                  {[this] { return runs.sessionRuns ? currentSessionId : std::nullopt; },
                                   [this] {
                                       if (!runs.sessionRuns) return;
                                       runs.stopRequestedSessions.clear();
                                       runs.stopRequestedAll = false;
                                   },
                                   [this](const SessionId& sessionId) { return runs.isStopRequested(sessionId); }}}};
};

// The chunk from the first erase-display (else erase-scroll-back) sequence on, the sequence included, looking at the
// carried end of the text suppressed before it too; none while no such sequence came. carry keeps the end of a
// suppressed chunk that may begin one.
std::optional<QString> textFromScreenClear(QString& carry, const QString& chunk);

// "label", "stage" and, when known, "elapsed" of a deploy step, as "cloud.step" and "cloud.status" carry it.
platform::json::Value cloudStepFields(const CloudDeployStepTracker::State& step);

// The tool's result: the last output line that, trimmed, begins with "{" and is a JSON object.
std::optional<platform::json::Value> parseProvisionOutput(const QString& output);

std::shared_ptr<DevtoolsSessionOperations> makeDevtoolsSession(const QString& siteKey,
                                                               std::weak_ptr<DevtoolsOrchestrator> orchestrator);

}  // namespace plix
