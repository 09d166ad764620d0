#pragma once
// What the Studio host keeps of one site's Studio session and asks of it. The orchestrator creates every session
// through its factory and calls it only on its own queue; the session holds the orchestrator weakly.
#include <QList>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "app/studio/host/DevtoolsFileWatcher.h"
#include "app/studio/handlers/ViteSession.h"
#include "app/studio/host/TolvaneDevSession.h"
#include "app/workspaces/WorkspaceServeResult.h"
#include "platform/http/HttpServer.h"
#include "platform/json/JsonEncoder.h"

namespace plix {

class DevtoolsSessionOperations {
public:
    using Json = platform::json::Value;
    using Socket = platform::http::WebSocketPtr;

    struct Prompt {
        QString text;  // the whole prompt, page-context block included
        QString agent;  // empty: the sidecar's default agent
        std::optional<QString> model;
        std::optional<QString> effortLevel;
        bool planMode = false;
        QList<Json> images;
        std::optional<QString> sessionId;  // the conversation it is addressed to
        bool operator==(const Prompt&) const = default;
    };

    explicit DevtoolsSessionOperations(QString site_) : site(std::move(site_)) {}
    virtual ~DevtoolsSessionOperations();

    const QString site;
    QList<Socket> subscribers;
    // The browsers whose socket token was minted for a Studio window the user opened: only they may send what needs
    // a power (`StudioPower::window`). By the connection's address, never followed.
    QSet<const platform::http::WebSocketSession*> poweredBrowsers;
    std::optional<QString> sitePath, repoId, worktreeId, branch, currentSessionId, cloudPromptToken, pageAddress;
    bool isNonGit = false, hasGitDir = false, reportedNonGit = false;
    bool isBuild = false;
    QList<Prompt> pendingPrompts;
    bool pendingViteStart = false, pendingLogsStart = false, pendingQueueStart = false, pendingDevStart = false,
         pendingAutoStartStop = false;
    std::unique_ptr<DevtoolsFileWatcher> fileWatcher;
    // The framework's dev command of the site: its process table and output, for the one session's life.
    TolvaneDevSession devStack;

    // A workspace creation asked of the session: the first prompt for the new workspace's agent (an object, or
    // null), whether its Studio page opens once it answers, the site whose widget asked (it hears the progress
    // too), the database mode and the terminal agent to start in the new workspace.
    struct WorkspaceCreateRequest {
        Json prompt;
        bool openStudio = false;
        std::optional<QString> initiatorSite;
        std::optional<QString> database;
        std::optional<WorkspaceEnterAgent> enterAgent;
    };
    std::optional<QString> previewBaseUrl;
    bool pendingFreshConversation = false;
    // The page error a prompt carried last: the site's widgets do not offer it again.
    std::optional<Json> sentPageError;
    std::optional<std::chrono::steady_clock::time_point> lastSiteRequestAt;
    // An agent run is in progress; what the Studio itself started and still runs.
    bool agentRunning = false;
    bool tulnOwnsRunningInstance = false, queueOwnsRunningInstance = false;
    // The session's Vite dev server: its own run and what it judged of a foreign public/hot.
    ViteSession vite;
    // Set by the orchestrator: the session's agent became busy or idle.
    std::function<void(bool busy)> reportAgentActivity;
    // After agentRunning changed from wasRunning: reports the change to the host and sends "worktree.busy".
    // Nothing when unchanged.
    void publishAgentBusy(bool wasRunning);

    // Whether anything keeps the session busy: a browser, a queued prompt, a start or stop waiting.
    bool inUse() const;

    virtual void addBrowser(const Socket& socket);
    virtual void removeBrowser(const Socket& socket);
    // {"type": "session.focus"} to the studio browsers; whether one is there.
    virtual bool sendSessionFocus(const std::optional<QString>& sessionId);
    // To every browser, or to the one given; a browser whose write fails is logged and dropped.
    virtual void sendToBrowsers(const QString& text, const Socket& only = {});
    // Compact JSON through sendToBrowsers; a message that cannot be encoded is dropped.
    void sendJSON(const Json& message, const Socket& only = {});

    // Fills sitePath once: the workspace record's folder or a parked folder named after the site.
    virtual void resolveSitePath() {}
    virtual void greetBrowser(const Socket& socket) = 0;
    virtual void requestSessionList() = 0;
    virtual void requestHistory(const QString& conversationId, const Socket& socket) = 0;
    virtual void sendProjectFiles() = 0;
    virtual void sendAgentStatus(const Socket& socket) = 0;
    virtual void resolveRepository() = 0;
    virtual Json makeSiteInfoMessage() = 0;
    virtual void sendWorkspaceList() = 0;
    virtual void sendGondalStatus() = 0;
    virtual void resetForSidecarLoss() = 0;
    virtual void setSessionRuns(bool sessionRuns) = 0;
    virtual void handleBrowserMessage(const Json& message, const Socket& socket) = 0;
    virtual void handleSidecarMessage(const Json& message) = 0;
    virtual void stopLanguageServer() = 0;
    // SIGTERM to the interactive PHP shell's run when one runs; its end reports as usual.
    virtual void stopGondalRun() {}
    virtual void finishDeployShip(std::optional<qint64> exitCode, const std::optional<QString>& reason) = 0;
    // The cloud CLI's own report of its end; the session may wait for the rest of its output before it ends the ship.
    virtual void reportCloudShipEnd(std::optional<qint64> exitCode, const std::optional<QString>& reason) {
        finishDeployShip(exitCode, reason);
    }

    // The dev-server auto-start operations. Until the dev stack handlers run in the session, a stop or re-arm is
    // recorded in these counts and logged.
    int recordedAutoStartStops = 0, recordedAutoStartRearms = 0;
    // Stops the dev stack that auto-start started; without a worktree the stop waits and the session resolves.
    virtual void stopAutoStartedDevStack();
    // Clears a pending stop and the auto-start suppression, resends "dev.status" and "vite.status".
    virtual void rearmDevAutoStart();
    // The Studio is on and the site's choice, or the default it follows, starts its dev server.
    bool autoStartEnabled() const;
    // {"type": "autostart.status", "mode", "default", "enabled"}, enabled false while the Studio is off.
    virtual void sendAutoStartStatus(const Socket& only = {});
    // A request reached the site through the dev-server ensure path; hotFileAnswers: whether the server named in a
    // public/hot the session did not write accepted a connection (none without such a file). True when a dev
    // server of the site is starting or runs.
    virtual bool noteSiteRequest(std::optional<bool> hotFileAnswers) {
        (void)hotFileAnswers;
        return false;
    }
    // The URL in public/hot when the session did not write it itself.
    virtual std::optional<QString> foreignHotURL() { return std::nullopt; }
    // The workspace registry changed.
    virtual void workspacesDidChange() {}
    // The dump capture settings changed: the dumps stream's subscribers hear the new status.
    virtual void dumpsStatusChanged() {}
    // Newly captured dumps of the session's site, in capture order.
    virtual void broadcastDumps(const QList<Json>& dumps) { (void)dumps; }

    // The sidecar's answers about the session's worktree and repository (the orchestrator routes them here).
    // The repository whose new worktree the session waits for.
    std::optional<QString> expectingWorktreeForRepoId;
    // Takes the worktree's id and branch, ends the wait and brings the browsers up to date.
    virtual void adoptWorktree(const Json& worktree);
    // No worktree could be made for the site.
    virtual void reportWorktreeError(const QString& error);
    // isNonGit and hasGitDir again from the sidecar's last word and the folder; "session.non_git" when changed.
    virtual void refreshNonGitState();
    // Workspace creation (the session's own, the base class only answers): the request refused, deferred or handed
    // to the sidecar; the sidecar's new worktree provisioned; a refusal or failure reported to the widgets.
    virtual void createWorkspace(const WorkspaceCreateRequest& request);
    // The request of a workspace's widget, to the workspace's main site: created now when the repository is known,
    // else once it is (a newer request replaces the one that waits); the base class answers at once.
    virtual void createWorkspaceWhenResolved(const WorkspaceCreateRequest& request);
    virtual void continueWorkspaceCreate(const Json& worktree, const WorkspaceCreateRequest& request);
    virtual void sendWorkspaceCreateError(const QString& message, const std::optional<QString>& initiatorSite);

    // The Studio-run processes of the site ("dev", "vite", "tuln", "queue") as the command-line tool sees them.
    // The address of the site's Vite dev server; none while Vite is not in use.
    virtual std::optional<QString> viteAddress() { return std::nullopt; }
    // {"site", "path", and a section per process with "available", "running" and "pending"}; the host adds "app".
    virtual Json processStatus(std::optional<bool> viteAnswers);
    // Output label to its last lines.
    virtual Json processOutput(const QString& process, int lines);
};

}  // namespace plix
