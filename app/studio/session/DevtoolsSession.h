#pragma once
// The Studio state of one site: its browser sockets and their fan-out, the project folder and the sidecar's
// repository and worktree, the dispatch of the widget's messages and the sidecar's events to the parts, the attach
// snapshot, and the rest it falls into when the last page leaves. The orchestrator holds the only strong reference and calls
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
#include "app/studio/session/StudioConversations.h"
#include "app/studio/session/StudioDumps.h"
#include "app/studio/session/StudioEditor.h"
#include "app/studio/session/StudioSharing.h"
#include "app/studio/session/StudioTerminals.h"
#include "app/studio/session/StudioWorkspaces.h"
#include "app/studio/host/DevtoolsSessionOperations.h"
#include "app/workspaces/WorkspaceMergeGit.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/process/Task.h"

namespace plix {

class DevtoolsOrchestrator;
class SessionPartRows;
struct PlixToolRun;

// A message as the text of one socket frame; none when it does not encode.
std::optional<QString> encoded(const platform::json::Value& message);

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

    // The pages that said they keep one run per conversation, and the Studio pages.
    QSet<Identity> helloSessionRuns, studioBrowsers;
    bool sitePathLookupAttempted = false;
    bool resolutionInFlight = false;
    std::optional<SiteWorkspace> workspace;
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
    StudioConversations& conversations() { return conversations_; }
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
    void requestSessionList() override { conversations_.requestSessionList(); }
    void requestHistory(const QString& conversationId, const Socket& socket) override {
        conversations_.requestHistory(conversationId, socket);
    }
    void sendProjectFiles() override { editor_.sendProjectFiles(); }
    AppServerManager& appServers() override;
    void stopLanguageServer() override { editor_.stopLanguageServer(); }
    void sendAgentStatus(const Socket& socket) override { conversations_.sendRunSnapshot(socket); }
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
    // False when the orchestrator is gone or the sidecar socket is not open.
    bool sendToSidecarIfThere(const Json& message);
    // The sidecar's events of the session's worktree: each type to the part that registered it.
    void handleSidecarMessage(const Json& message) override { handleSidecarEvent(message); }
    void handleSidecarEvent(const Json& event);
    // The changes message, with the branch's ahead count and remote once read.
    void sendChangesWithGitStatus(const Json& changes);
    // A click on "Agent finished": the studio browsers show that conversation; whether there is one.
    bool focusConversation(const SessionId& sessionId);
    bool sendSessionFocus(const SessionId& sessionId) override;

    // The debounced refresh of the file list and the changes view; the last call wins.
    void scheduleWorkspaceRefresh(std::chrono::milliseconds delay);
    void refreshFilesAndDiff();
    std::optional<QString> projectRoot() const;
    // previewBaseUrl, else the site's own address.
    QString defaultPreviewUrl() const;

    // The worktree and what waited for it.
    void adoptWorktree(const Json& worktree) override;
    void reportWorktreeError(const QString& reason) override;
    void runDeferredStarts();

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
    // What the workspaces use of the conversations.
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
    // The host reads the current conversation, the queued prompts and the agent's activity in the session's own
    // fields; the merge hears of the agent's runs ending.
    StudioConversations conversations_{
        SessionLink(*this),
        {currentSessionId, pendingPrompts, agentRunning, previewBaseUrl, pendingFreshConversation, sentPageError,
         [this](bool wasRunning) { publishAgentBusy(wasRunning); }},
        {orchestrator, [this]() -> const std::optional<SiteWorkspace>& { return workspace; },
         [this](std::chrono::milliseconds delay) { scheduleWorkspaceRefresh(delay); },
         [this](const Socket& socket) { sendSessionReady(socket); }, [this] { return dev_.appServerGuidance(); },
         [this](const SessionId& sessionId, bool stopped) { workspaces_.commitRunEnded(sessionId, stopped); },
         [this](const SessionId& sessionId) { workspaces_.commitRunFailed(sessionId); },
         [this](const DevtoolsCommitRuns::Finished& finished) { workspaces_.commitFinished(finished); },
         [this](const DevtoolsCommitRuns::Finished& finished, const QString& error) {
             workspaces_.commitFailed(finished, error);
         }}};
};

std::shared_ptr<DevtoolsSessionOperations> makeDevtoolsSession(const QString& siteKey,
                                                               std::weak_ptr<DevtoolsOrchestrator> orchestrator);

}  // namespace plix
