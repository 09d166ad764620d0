/*
 * Runs one site's Studio session between its browsers, the sidecar and the host. Browser messages
 * go to dictation, the auto-start settings or the site panel; sidecar messages update the
 * agent-running flag and then go on to the browsers. Resolving the repository finds the site's
 * folder, starts watching it and registers it, and the id that comes back is sent to the browsers
 * in a new greeting. The members have no lock, and the delayed refresh runs on the host's queue,
 * so calls into a session belong on that queue.
 */
#include "app/studio/host/HostedDevtoolsSession.h"
#include "app/studio/host/JsonFields.h"

#include <QDir>
#include <QFileInfo>

#include "app/foundation/Analytics.h"
#include "app/foundation/TessikConfig.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/handlers/DevtoolsSession.h"
#include "app/studio/handlers/DevtoolsSessionRecords.h"
#include "app/studio/host/DevtoolsDictation.h"
#include "app/studio/host/DevtoolsFileWatcher.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {

using Json = platform::json::Value;

std::string toStd(const std::optional<QString>& value) { return value ? value->toStdString() : std::string(); }
// Keeps the field in the message with null for a missing value, where toStd would give an empty
// string.
Json orNull(const std::optional<QString>& value) { return value ? Json(value->toStdString()) : Json(nullptr); }

// What the site panel's handlers ask of the host.
class PanelHost : public DevtoolsSessionHost {
public:
    explicit PanelHost(std::weak_ptr<DevtoolsOrchestrator> orchestrator) : orchestrator_(std::move(orchestrator)) {}
    platform::dispatch::SerialQueue& queue() override { return orchestrator_.lock()->queue(); }
    void broadcastSiteInfo() override {}

private:
    std::weak_ptr<DevtoolsOrchestrator> orchestrator_;
};

// Must be owned by a shared_ptr before use: the panel, the repository registration and the file
// watcher all take weak pointers from shared_from_this().
class HostedDevtoolsSession : public DevtoolsSessionOperations, public std::enable_shared_from_this<HostedDevtoolsSession> {
public:
    HostedDevtoolsSession(const QString& siteKey, std::weak_ptr<DevtoolsOrchestrator> orchestrator)
        : DevtoolsSessionOperations(siteKey), orchestrator_(std::move(orchestrator)), panelHost_(std::make_shared<PanelHost>(orchestrator_)) {}

    // A browser can receive this more than once: first perhaps with a null repoId, then again when
    // resolveRepository has its answer.
    void greetBrowser(const Socket& socket) override {
        sendJSON(Json{{"type", "session.ready"},
                      {"site", site.toStdString()},
                      {"repoId", orNull(repoId)},
                      {"worktreeId", orNull(worktreeId)},
                      {"branch", orNull(branch)},
                      {"isNonGit", isNonGit},
                      {"sessionRuns", sessionRuns_}},
                 socket);
    }
    // Without a worktree there is nothing to list, so no request is sent and the browser gets no
    // reply from here.
    void requestSessionList() override {
        if (auto host = orchestrator_.lock(); host && worktreeId)
            host->sendToSidecar(Json{{"type", "session.list"}, {"worktreeId", toStd(worktreeId)}});
    }
    // The asking socket is not kept, so nothing here ties the sidecar's answer to the browser that
    // asked.
    void requestHistory(const QString& conversationId, const Socket&) override {
        if (auto host = orchestrator_.lock(); host && worktreeId)
            host->sendToSidecar(Json{{"type", "session.history"}, {"worktreeId", toStd(worktreeId)}, {"sessionId", conversationId.toStdString()}});
    }
    void sendProjectFiles() override {}
    void sendAgentStatus(const Socket& socket) override {
        sendJSON(Json{{"type", "agent.status"}, {"busy", agentRunning}, {"lastUserMessage", nullptr}}, socket);
    }
    void resolveRepository() override {
        resolveSitePath();
        auto host = orchestrator_.lock();
        if (!host || !sitePath) return;
        startFileWatcher();
        // The answer may come after the session is gone, so the callback holds it weakly instead
        // of keeping it alive.
        std::weak_ptr<HostedDevtoolsSession> weak = shared_from_this();
        host->ensureRepo(*sitePath, !gitRepositoryHasCommits(*sitePath), [weak](std::optional<QString> id, bool, std::optional<QString>) {
            auto self = weak.lock();
            // Without an id the old repoId stays and no browser is greeted again.
            if (!self || !id) return;
            self->repoId = id;
            for (const Socket& socket : self->subscribers) self->greetBrowser(socket);
        });
    }
    Json makeSiteInfoMessage() override { return panel()->makeSiteInfoMessage(site); }
    // A workspace's own session shows its parent's list, with itself as the current host.
    void sendWorkspaceList() override {
        auto host = orchestrator_.lock();
        if (!host) return;
        const std::optional<SiteWorkspace> own = WorkspaceRegistry::workspace(site);
        // For a workspace "feature" of parent "shop", the list is that of shop's key and
        // currentHost is "feature"; on shop itself currentHost is null.
        Json message = host->makeWorkspaceListMessage(own ? studioSiteKey(own->parentSite) : site);
        message["currentHost"] = own ? Json(own->site.toStdString()) : Json(nullptr);
        sendJSON(message);
    }
    void workspacesDidChange() override {
        // A workspace served only now: its folder is found at the next resolution.
        if (sitePath || !pathLookedUp_) return;
        pathLookedUp_ = false;
        // Looks again at once only if a browser is open and no worktree is set; otherwise the
        // cleared flag lets the next resolveSitePath call search.
        if (!subscribers.isEmpty() && !worktreeId) resolveRepository();
    }
    void sendGondalStatus() override { sendJSON(Json{{"type", "gondal.status"}, {"running", false}}); }
    // Drops the ids that belong to the lost sidecar but keeps the folder and its watcher, so
    // resolveRepository can register the same path again.
    void resetForSidecarLoss() override {
        repoId.reset();
        worktreeId.reset();
        branch.reset();
    }
    void setSessionRuns(bool sessionRuns) override {
        // Stored even when the tracker already has this mode, because greetBrowser reports this
        // field.
        sessionRuns_ = sessionRuns;
        // A change of mode drops the runs of the old one.
        if (runs_.sessionRuns == sessionRuns) return;
        runs_ = DevtoolsRunTracker(sessionRuns);
        updateAgentRunning();
    }
    void handleBrowserMessage(const Json& message, const Socket&) override {
        if (studiohost::text(message, "type").toStdString().starts_with("dictation."))
            return handleDictationMessage(message, weak_from_this());
        // Also returns false when the host is gone, in which case an auto-start message falls
        // through to the panel.
        if (handleAutoStartMessage(message)) return;
        panel()->handleBrowserMessage(message);
    }
    void handleSidecarMessage(const Json& message) override {
        // Booked before forwarding, so the running flag is already up to date when browsers
        // receive the event.
        bookAgentRun(message);
        sendJSON(message);
    }
    void stopLanguageServer() override {}
    void finishDeployShip(std::optional<qint64> exitCode, const std::optional<QString>& reason) override {
        // The exit always goes first, with null for an unknown code; a reason adds a second
        // message, so no code with reason "timeout" sends both.
        sendJSON(Json{{"type", "cloud.exited"}, {"exitCode", exitCode ? Json(*exitCode) : Json(nullptr)}});
        if (reason) sendJSON(Json{{"type", "cloud.error"}, {"message", reason->toStdString()}});
    }

private:
    // The four run events keep the agent-running flag; every change is reported and announced once.
    void bookAgentRun(const Json& event) {
        const std::string type = studiohost::text(event, "type").toStdString();
        const std::optional<QString> id = studiohost::optionalText(event, "sessionId");
        // An empty id is booked like a missing one, so a start with "" and a completion without an
        // id concern the same run.
        const SessionId sessionId = id && !id->isEmpty() ? id : std::nullopt;
        if (type == "agent.started") runs_.markStarted(sessionId);
        else if (type == "agent.completed") runs_.markCompleted(sessionId);
        else if (type == "agent.error") runs_.markFailed(sessionId);
        else if (type == "agent.cleared") runs_.markCleared(sessionId);
        else return;
        updateAgentRunning();
    }
    void updateAgentRunning() {
        // Read before the flag is overwritten, since publishAgentBusy needs the old value to tell
        // whether anything changed.
        const bool wasRunning = agentRunning;
        agentRunning = runs_.isBusy();
        publishAgentBusy(wasRunning);
    }

    // "autostart.set" {"mode", "migrated"}, and the older "dev.autostart.set" / "vite.autostart.set" {"enabled"}.
    bool handleAutoStartMessage(const Json& message) {
        // The result says whether the message was an auto-start one, not whether it took effect:
        // an unknown mode or a non-Boolean "enabled" changes nothing but still returns true, which
        // keeps it from the panel.
        const std::string type = studiohost::text(message, "type").toStdString();
        auto host = orchestrator_.lock();
        if (!host) return false;
        if (type == "autostart.set") {
            const Json raw = message.value("mode", Json(nullptr));
            const auto mode = raw.is_string() ? devServerAutoStartModeFromRaw(QString::fromStdString(raw.get<std::string>())) : std::nullopt;
            if (!mode) return true;
            // Compared before the host gets the new mode; afterwards the stored mode could already
            // equal it and the change would go uncounted.
            const bool changed = storedDevServerAutoStartMode(site, platform::UserDefaults::standard()) != *mode;
            host->setDevServerAutoStart(*mode, site);
            // A choice the widget only carried over from its older form is not the user's.
            const Json migrated = message.value("migrated", Json(nullptr));
            if (changed && !(migrated.is_boolean() && migrated.get<bool>()))
                AnalyticsClient::shared().capture(QStringLiteral("dev_autostart_site_set"),
                                                  {{QStringLiteral("mode"), devServerAutoStartRawValue(*mode)}});
            return true;
        }
        if (type == "dev.autostart.set" || type == "vite.autostart.set") {
            const Json enabled = message.value("enabled", Json(nullptr));
            if (!enabled.is_boolean()) return true;
            const QString kind = type == "dev.autostart.set" ? QStringLiteral("dev") : QStringLiteral("vite");
            // Announced only when the setter returns true.
            if (setLegacyAutoStartKind(kind, enabled.get<bool>(), site, platform::UserDefaults::standard()))
                host->announceDevServerAutoStartChange(site);
            return true;
        }
        return false;
    }

    // Created on first use, because shared_from_this() does not work in the constructor. The
    // session owns the panel, so the panel's callback holds the session weakly; a strong pointer
    // would keep both alive for good.
    std::shared_ptr<DevtoolsSession> panel() {
        if (!panel_) {
            std::weak_ptr<HostedDevtoolsSession> weak = shared_from_this();
            panel_ = DevtoolsSession::create(site, panelHost_, [weak](const QString& text) {
                if (auto self = weak.lock()) self->sendToBrowsers(text);
            });
        }
        return panel_;
    }

    // The workspace record's folder, else the first parked folder that holds one named after the site.
    void resolveSitePath() override {
        if (sitePath || pathLookedUp_) return;
        // Set before any check, so a failed search is not repeated on each call;
        // workspacesDidChange clears it when the workspaces have changed.
        pathLookedUp_ = true;
        // The site is used as one folder name below a parked folder: with "/srv/sites", a site
        // ".." would name "/srv" and "a/b" a folder two levels down.
        if (site.isEmpty() || site == QLatin1String(".") || site == QLatin1String("..") || site.contains(QLatin1Char('/')) ||
            site.contains(QLatin1Char('\\')) || site.contains(QChar(0)))
            return;
        if (auto record = WorkspaceRegistry::workspace(site)) {
            sitePath = record->path;
            return;
        }
        // The order of the configured paths decides when several hold the name. "/srv/sites" and
        // site "shop" give "/srv/sites/shop/", with the closing slash added here.
        for (const QString& parked : TessikConfig::load().paths) {
            const QString folder = QDir(parked).filePath(site);
            if (QFileInfo(folder).isDir()) {
                sitePath = folder + QLatin1Char('/');
                return;
            }
        }
    }

    void startFileWatcher() {
        auto host = orchestrator_.lock();
        if (!host || !sitePath) return;
        const QString root = resolvedRealPath(QDir::cleanPath(*sitePath));
        // Resolving again after a sidecar loss comes through here too; the same real folder keeps
        // its running watcher, while another root replaces it.
        if (fileWatcher && fileWatcher->root == root) return;
        std::weak_ptr<HostedDevtoolsSession> weak = shared_from_this();
        fileWatcher = std::make_unique<DevtoolsFileWatcher>(root, host->queue(), studioIgnoredFolderNames(), [weak] {
            auto self = weak.lock();
            if (!self) return;
            auto host = self->orchestrator_.lock();
            if (!host) return;
            // Gathers a burst of changes into one message. Changes at 0, 100 and 200 ms take
            // tickets 1, 2 and 3; the timers at 250 and 350 ms find a newer ticket and do nothing,
            // and the one at 450 ms sends.
            const std::uint64_t ticket = ++self->refreshTicket_;
            host->queue().asyncAfter(std::chrono::milliseconds(250), [weak, ticket] {
                auto self = weak.lock();
                if (self && ticket == self->refreshTicket_) self->sendJSON(Json{{"type", "project.changed"}});
            });
        });
        fileWatcher->start();
    }

    // Weak because the orchestrator holds its sessions, and a strong pointer back would form a
    // cycle. It must stay declared before panelHost_, whose initialiser copies it after the
    // constructor's parameter has been moved from.
    std::weak_ptr<DevtoolsOrchestrator> orchestrator_;
    std::shared_ptr<PanelHost> panelHost_;
    std::shared_ptr<DevtoolsSession> panel_;
    bool sessionRuns_ = false;
    DevtoolsRunTracker runs_;
    bool pathLookedUp_ = false;
    std::uint64_t refreshTicket_ = 0;
};

}  // namespace

std::shared_ptr<DevtoolsSessionOperations> makeHostedDevtoolsSession(const QString& siteKey, std::weak_ptr<DevtoolsOrchestrator> orchestrator) {
    return std::make_shared<HostedDevtoolsSession>(siteKey, std::move(orchestrator));
}

}  // namespace plix
