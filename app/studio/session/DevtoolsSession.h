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

#include "app/studio/session/CloudShipping.h"
#include "app/studio/session/DevStack.h"
#include "app/studio/session/GondalShell.h"
#include "app/studio/handlers/DevtoolsSessionRecords.h"
#include "app/studio/handlers/DevtoolsSitePanel.h"
#include "app/studio/session/ProjectSearch.h"
#include "app/studio/session/SessionPart.h"
#include "app/studio/session/StudioDumps.h"
#include "app/studio/session/StudioEditor.h"
#include "app/studio/session/StudioSharing.h"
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

// Where "Agent finished" goes; unset members: the application's centre and its delegate. Tests put their own.
struct AgentFinishedNotifier {
    platform::notify::UserNotificationCenter* center = nullptr;
    platform::notify::Delegate* delegate = nullptr;
    static AgentFinishedNotifier& shared();
};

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

class DevtoolsSession : public DevtoolsSessionOperations,
                        public DevtoolsSessionHost,
                        public std::enable_shared_from_this<DevtoolsSession> {
public:
    // A socket's identity: the connection's address, never followed, so the sets keep nothing alive.
    using Identity = const platform::http::WebSocketSession*;
    // A row whose feature is built elsewhere: it takes the whole message and the requesting socket (may be null).
    using Handler = std::function<void(DevtoolsSession&, const Json& message, const Socket& socket)>;
    using Runner = DevStack::Runner;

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
    StudioDumps& dumps() { return dumps_; }
    StudioSharing& sharing() { return sharing_; }
    StudioEditor& editor() { return editor_; }
    CloudShipping& cloud() { return cloud_; }
    DevStack& dev() { return dev_; }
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
    void sendProjectFiles() override { editor_.sendProjectFiles(); }
    AppServerManager& appServers() override;
    void stopLanguageServer() override { editor_.stopLanguageServer(); }
    void sendAgentStatus(const Socket& socket) override { sendRunSnapshot(socket); }
    void sendRunSnapshot(const Socket& socket);
    void resetForSidecarLoss() override;
    void setSessionRuns(bool enabled) override;
    void dumpsStatusChanged() override { dumps_.statusChanged(); }

    // Newly captured dumps of the site: to the dumps stream.
    void broadcastDumps(const QList<Json>& dumps) override { dumps_.broadcast(dumps); }

    // The project folder and the repository.
    void resolveSitePath() override;
    void resolveRepository() override;
    void finishWorktreeRegistration(const SiteWorkspace& record, const std::optional<QString>& repo, bool nonGit,
                                    const std::optional<QString>& error);
    void finishParentRepoRegistration(const SiteWorkspace& record, const std::optional<QString>& repo, bool nonGit,
                                      const std::optional<QString>& error);
    void finishParkedSiteRegistration(const QString& path, const std::optional<QString>& repo, bool nonGit,
                                      const std::optional<QString>& error);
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

    // The debounced refresh of the file list and the changes view; the last call wins.
    void scheduleWorkspaceRefresh(std::chrono::milliseconds delay);
    void refreshFilesAndDiff();
    std::optional<QString> projectRoot() const;
    // previewBaseUrl, else the site's own address.
    QString defaultPreviewUrl() const;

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

    // Workspace creation and the list: the workspaces part's.
    void createWorkspace(const WorkspaceCreateRequest& request) override { workspaces_.create(request); }
    void createWorkspaceWhenResolved(const WorkspaceCreateRequest& request) override {
        workspaces_.createWhenResolved(request);
    }
    void continueWorkspaceCreate(const Json& worktree, const WorkspaceCreateRequest& request) override {
        workspaces_.continueCreate(worktree, request);
    }
    void sendWorkspaceCreateError(const QString& message, const std::optional<QString>& initiatorSite) override {
        workspaces_.sendCreateError(message, initiatorSite);
    }

    Json makeSiteInfoMessage() override { return panel().makeSiteInfoMessage(site); }
    void sendWorkspaceList() override { workspaces_.sendList(); }
    void workspacesDidChange() override;
    void sendGondalStatus() override { phpShell_.sendStatus(); }
    void stopGondalRun() override { phpShell_.stop(); }

    // The dev panel's processes, as the host asks for them.
    void stopAutoStartedDevStack() override { dev_.stopAutoStartedDevStack(); }
    void rearmDevAutoStart() override { dev_.rearmDevAutoStart(); }
    bool noteSiteRequest(std::optional<bool> hotFileAnswers) override { return dev_.noteSiteRequest(hotFileAnswers); }
    std::optional<QString> foreignHotURL() override { return dev_.foreignHotURL(); }
    std::optional<QString> viteAddress() override { return dev_.viteAddress(); }
    Json processStatus(std::optional<bool> hotProbe) override { return dev_.processStatus(hotProbe); }
    Json processOutput(const QString& process, int lines) override { return dev_.processOutput(process, lines); }

    void finishDeployShip(std::optional<qint64> exitCode, const std::optional<QString>& reason) override {
        cloud_.finish(exitCode, reason);
    }
    void reportCloudShipEnd(std::optional<qint64> exitCode, const std::optional<QString>& reason) override {
        cloud_.reportEnd(exitCode, reason);
    }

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
    // The pending interaction of a conversation as it was recorded.
    std::optional<Json> pendingInteraction(const QString& sessionId) const;

    std::shared_ptr<StudioGitStatusReader> gitStatusReader = std::make_shared<StudioGitStatusReader>();

    DevtoolsSession(const QString& siteKey, std::weak_ptr<DevtoolsOrchestrator> orchestrator);
    bool sendToSidecar(const Json& message);
    void startFileWatcher();
    void stopFileWatcher();
    void restAfterLastBrowser();
    bool sendAnswer(const Json& message, const QString& offlineText);

    platform::dispatch::SerialQueue* queue_ = nullptr;
    std::shared_ptr<DevtoolsSitePanel> panel_;
    std::uint64_t refreshTicket_ = 0;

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
    // What the workspaces use of the conversations, until those are a part of their own.
    StudioWorkspaces::ConversationRuns workspaceRuns();
    StudioWorkspaces workspaces_{SessionLink(*this),
                                 {orchestrator, [this]() -> const std::optional<SiteWorkspace>& { return workspace; },
                                  [this](std::chrono::milliseconds delay) { scheduleWorkspaceRefresh(delay); },
                                  [this] { refreshNonGitState(); }, workspaceRuns()}};
    StudioDumps dumps_;
    StudioSharing sharing_{SessionLink(*this)};
    // A saved file changes the file list and the changes view.
    StudioEditor editor_{SessionLink(*this), [this] { scheduleWorkspaceRefresh(std::chrono::milliseconds(250)); }};
    // The host reads the processes' state in the session's own fields.
    DevStack dev_{SessionLink(*this),
                  {devStack, vite, tulnOwnsRunningInstance, queueOwnsRunningInstance, pendingViteStart,
                   pendingLogsStart, pendingQueueStart, pendingDevStart, pendingAutoStartStop, lastSiteRequestAt},
                  [this]() -> AppServerManager& { return appServers(); },
                  [this] { return autoStartEnabled(); }};
    // The ship's prompt token is the host's to read; the ship runs in the runners' site folder.
    CloudShipping cloud_{SessionLink(*this), cloudPromptToken, [this] { return dev_.runnerSiteFolder(); }};
};

std::shared_ptr<DevtoolsSessionOperations> makeDevtoolsSession(const QString& siteKey,
                                                               std::weak_ptr<DevtoolsOrchestrator> orchestrator);

}  // namespace plix
