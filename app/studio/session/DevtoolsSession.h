#pragma once
// The Studio state of one site: its browser sockets and their fan-out, the project folder and the sidecar's
// repository and worktree, the agent run bookkeeping, the dispatch of the widget's messages, the attach snapshot,
// and the rest it falls into when the last page leaves. The orchestrator holds the only strong reference and calls
// every operation on its serial queue; timers, completions and watchers hold the session weakly.
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "app/studio/handlers/DevtoolsSessionRecords.h"
#include "app/studio/handlers/DevtoolsSitePanel.h"
#include "app/studio/host/DevtoolsSessionOperations.h"
#include "app/workspaces/WorkspaceRegistry.h"

namespace plix {

class DevtoolsOrchestrator;

// Desktop actions the widget may ask for; the shell sets them. Each runs on the main thread; unset: nothing.
struct StudioDesktopActions {
    std::function<void(const QString& pane)> showSettings;
    std::function<void()> showDumpsWindow;
    std::function<void()> showMailWindow;
    static StudioDesktopActions& shared();
};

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
    enum class Grace { vite, dev, logTail, queueWorker, languageServer };

    static std::shared_ptr<DevtoolsSession> create(const QString& siteKey, std::weak_ptr<DevtoolsOrchestrator> orchestrator);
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
    struct WorkspaceMerge {
        std::optional<QString> model, sessionId;
        bool awaitingCommit = false;
    };
    std::optional<WorkspaceMerge> workspaceMerge;
    std::optional<QString> cachedSystemPromptBase;
    bool pendingTerminalSpawn = false, pendingChangesRefresh = false;
    QList<Socket> dumpSubscribers;
    bool cloudShipRunning = false, pendingCloudShip = false;
    // Whether the language server the session started still runs; unset: none.
    std::function<bool()> languageServerRunning;
    // Ends the PHP shell when one runs; unset: none runs.
    std::function<void()> stopGondal;
    // The features of later parts: type → handler. A row of the table without one answers "not built yet".
    QHash<QString, Handler> handlers;

    // The fan-out. Every variant writes to a copy of the subscribers; a socket whose write fails gets no further
    // text of the pass, is logged, removed, forgotten and closed.
    void sendToBrowsers(const QString& text, const Socket& only = {}) override;
    bool browserUsesSessionRuns(const Socket& socket) const;
    void sendVariantToBrowsers(const Socket& target, const std::optional<QString>& perSession, const std::optional<QString>& legacy);
    void sendSessionScopedToBrowsers(const std::optional<QString>& sessionId, bool force, const QString& scoped, const QString& plain);
    void sendToLegacyBrowsers(const std::optional<QString>& text);
    void sendToSessionRunsBrowsers(const QString& text);
    void sendPerConversationToBrowsers(const QStringList& perConversation, const std::optional<QString>& single);
    void fanOut(const std::function<QStringList(const Socket&)>& chooser, const Socket& target = {});

    // Attach, detach and the snapshot.
    void addBrowser(const Socket& socket) override;
    void removeBrowser(const Socket& socket) override;
    void clearBrowserIdentity(const Socket& socket);
    void greetBrowser(const Socket& socket) override { sendSessionReady(socket); }
    void sendSessionReady(const Socket& socket);
    void requestSessionList() override;
    void requestHistory(const QString& conversationId, const Socket& socket) override;
    void sendProjectFiles() override;
    void sendAgentStatus(const Socket& socket) override { sendRunSnapshot(socket); }
    void sendRunSnapshot(const Socket& socket);
    void resetForSidecarLoss() override;
    void setSessionRuns(bool enabled) override;
    void sendDumpsStatus(const Socket& socket);
    void dumpsStatusChanged() override;

    // The grace timers, armed on the orchestrator's clock; arming one replaces the last of its kind.
    void armGraceTimer(Grace kind);
    void cancelGraceTimer(Grace kind);
    bool graceTimerArmed(Grace kind) const { return graceTickets_.value(int(kind)) != 0; }

    // The project folder and the repository.
    void resolveSitePath() override;
    void resolveRepository() override;
    void finishWorktreeRegistration(const SiteWorkspace& record, const std::optional<QString>& repo, bool nonGit, const std::optional<QString>& error);
    void finishParentRepoRegistration(const SiteWorkspace& record, const std::optional<QString>& repo, bool nonGit, const std::optional<QString>& error);
    void finishParkedSiteRegistration(const QString& path, const std::optional<QString>& repo, bool nonGit, const std::optional<QString>& error);
    void requestRepoPathWorktree();
    static void storeDefaultModel(const QString& model);

    // The widget's messages.
    void handleBrowserMessage(const Json& message, const Socket& socket) override;
    void replyUnsupported(const QString& type, const Socket& socket);
    // The row's feature is not part of this build: one "error" naming it, to the socket or, without one, to all.
    void replyNotBuilt(const QString& type, const Socket& socket);
    // The handler of the table for that type, or the not-built answer.
    void forwardToHandler(const QString& type, const Json& message, const Socket& socket);
    void broadcastAttentionCleared(const QStringList& conversations);
    // False when the orchestrator is gone or the sidecar socket is not open.
    bool sendToSidecarIfThere(const Json& message);
    // The sidecar's events go to the site's browsers; the four run events keep the agent-running flag on the way.
    void handleSidecarMessage(const Json& message) override;
    void bookAgentRun(const Json& event);

    Json makeSiteInfoMessage() override { return panel().makeSiteInfoMessage(site); }
    void sendWorkspaceList() override;
    void workspacesDidChange() override;
    void sendGondalStatus() override { sendJSON(Json{{"type", "gondal.status"}, {"running", false}}); }
    void stopLanguageServer() override {}
    void finishDeployShip(std::optional<qint64> exitCode, const std::optional<QString>& reason) override;

    // The site panel's handle.
    platform::dispatch::SerialQueue& queue() override { return *queue_; }
    void broadcastSiteInfo() override;
    DevtoolsSitePanel& panel();

    // The address of a site of the site tool: https when it is secured, the configured top-level domain.
    static QString siteAddress(const QString& site);

private:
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
};

std::shared_ptr<DevtoolsSessionOperations> makeDevtoolsSession(const QString& siteKey, std::weak_ptr<DevtoolsOrchestrator> orchestrator);

}  // namespace plix
