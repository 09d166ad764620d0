/*
 * Runs one site's Studio session between its attached pages, the host and the sidecar. Parts
 * register their message types, sidecar events and terminals while the session is created. The
 * first need for a worktree starts a chain: a workspace record or a parked folder gives the path,
 * the host registers the repository, and a worktree is then requested or picked from a list.
 * Adopting it announces session.ready and releases the prompts, terminals and starts that waited.
 * Text for pages passes through fanOut, which drops a socket whose write fails. The host is held
 * weakly, and the asynchronous callbacks hold the session weakly, so either may be gone when one
 * runs.
 */
#include "app/studio/session/DevtoolsSession.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>

#include <algorithm>

#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevtoolsFileWatcher.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/JsonFields.h"
#include "app/studio/host/StudioPowerRefusal.h"
#include "app/studio/session/BrowserDispatch.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/session/Logging.h"

namespace plix {

// None when the message cannot be encoded; sendVariantToBrowsers then sends nothing to the sockets
// that would have got this form.
std::optional<QString> encoded(const platform::json::Value& message) {
    auto text = platform::json::encode(message);
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

namespace {

using Json = platform::json::Value;

// An absent value becomes an empty string, so a field such as repoId in session.ready stays a
// string and is never null.
std::string toStd(const std::optional<QString>& value) { return value ? value->toStdString() : std::string(); }

// The key is joined to a parked folder's path, so it must be one single path component: "shop"
// passes, while an empty key, "..", "a/b" and a key holding a null character do not.
bool isValidFolderName(const QString& key) {
    return !key.isEmpty() && key != QLatin1String(".") && key != QLatin1String("..") &&
           !key.contains(QLatin1Char('/')) && !key.contains(QLatin1Char('\\')) && !key.contains(QChar(0));
}

// The first parked folder holding a directory named like the site, with its trailing "/".
std::optional<QString> parkedSiteFolder(const QString& site) {
    if (!isValidFolderName(site)) return std::nullopt;
    for (const QString& parked : TessikConfig::load().paths) {
        const QFileInfo info(QDir(parked).filePath(site));
        // QFileInfo follows symbolic links, so a link to a directory counts. A plain file of that
        // name is passed over and the search goes on with the next parked folder.
        if (info.exists() && info.isDir()) return info.filePath() + QLatin1Char('/');
    }
    return std::nullopt;
}

}  // namespace

// Builds the session in two steps: shared_from_this works only once a shared_ptr owns the object,
// so whatever may need it has to wait until the constructor is done.
std::shared_ptr<DevtoolsSession> DevtoolsSession::create(const QString& siteKey,
                                                         std::weak_ptr<DevtoolsOrchestrator> orchestrator) {
    std::shared_ptr<DevtoolsSession> session(new DevtoolsSession(siteKey, orchestrator));
    // No worktree is known and no page attached yet, so this only stores the setting and sends
    // nothing.
    if (auto host = orchestrator.lock()) session->setSessionRuns(host->sidecarSessionRuns());
    // The order of these calls decides conflicts over sidecar events and terminals: the part that
    // registers first keeps the row, and a later one is refused with a warning.
    session->addPartRows(StudioPart::phpShell, [&](PartRows& rows) { session->phpShell_.addRows(rows); });
    session->addPartRows(StudioPart::terminals, [&](PartRows& rows) { session->terminals_.addRows(rows); });
    session->addPartRows(StudioPart::workspaces, [&](PartRows& rows) { session->workspaces_.addRows(rows); });
    session->addPartRows(StudioPart::dumps, [&](PartRows& rows) { session->dumps_.addRows(rows); });
    session->addPartRows(StudioPart::sharing, [&](PartRows& rows) { session->sharing_.addRows(rows); });
    session->addPartRows(StudioPart::editor, [&](PartRows& rows) { session->editor_.addRows(rows); });
    session->addPartRows(StudioPart::devStack, [&](PartRows& rows) { session->dev_.addRows(rows); });
    session->addPartRows(StudioPart::cloudShip, [&](PartRows& rows) { session->cloud_.addRows(rows); });
    session->addPartRows(StudioPart::conversations, [&](PartRows& rows) { session->conversations_.addRows(rows); });
    return session;
}

// The callback of dumps_ copies the orchestrator member, so that member must be declared before
// dumps_: members are initialised in the order of their declaration. The copy is weak and does not
// keep the host alive.
DevtoolsSession::DevtoolsSession(const QString& siteKey, std::weak_ptr<DevtoolsOrchestrator> orchestrator_)
    : DevtoolsSessionOperations(siteKey),
      orchestrator(std::move(orchestrator_)),
      // A page's change of the preserve setting reaches the Insights pages too.
      dumps_(SessionLink(*this), [host = orchestrator] {
          if (auto studio = host.lock()) studio->preserveLogs();
      }) {
    // Borrowed from the host, not owned; the member keeps its declared value when the host is
    // already gone.
    if (auto host = orchestrator.lock()) queue_ = &host->queue();
}

DevtoolsSession::~DevtoolsSession() = default;

std::shared_ptr<DevtoolsSessionOperations> makeDevtoolsSession(const QString& siteKey,
                                                               std::weak_ptr<DevtoolsOrchestrator> orchestrator) {
    return DevtoolsSession::create(siteKey, std::move(orchestrator));
}

// A part's registration into the session's tables.
class SessionPartRows : public PartRows {
public:
    // Lives for a single addPartRows call and books each row it accepts to the part given here.
    SessionPartRows(DevtoolsSession& session, StudioPart part) : session_(session), part_(part) {}

    void browser(const char* type, BrowserRun run) override {
        const QString name = QString::fromLatin1(type);
        // A part may add only the browser types the shared table assigns to it, and none the table
        // marks as run by the session itself. The table thus settles ownership, whatever the order
        // of registration.
        if (browserRowOwner(name) != part_ || browserRowRunsHere(name))
            return refuse(QStringLiteral("widget row"), name);
        session_.browserRowParts_.insert(name, part_);
        // The session argument goes unused, since the part's function already carries what it
        // works on.
        session_.handlers.insert(name, [run = std::move(run)](DevtoolsSession&, const Json& message,
                                                              const Socket& socket) { run(message, socket); });
    }
    void sidecar(const char* type, SidecarRun run) override {
        const QString name = QString::fromLatin1(type);
        // A type ending in "." takes every type it begins: no part may register a type another's takes.
        const bool taken = std::any_of(
            session_.sidecarEventParts_.keyBegin(), session_.sidecarEventParts_.keyEnd(), [&](const QString& other) {
                // Asked both ways because either type may be the wider one: with "git." registered
                // a later "git.status" is refused, and with "git.status" registered a later "git."
                // is.
                return studioTypeTakes(QStringView(other), name) || studioTypeTakes(QStringView(name), other);
            });
        if (taken) return refuse(QStringLiteral("sidecar event"), name);
        session_.sidecarEventParts_.insert(name, part_);
        session_.sidecarRuns_.insert(name, run);
    }
    void terminal(const QString& terminalId, TerminalOwner owner) override {
        // Terminals are compared by their exact id; the prefix rule of the sidecar events does not
        // apply here.
        if (session_.terminalParts_.contains(terminalId)) return refuse(QStringLiteral("terminal"), terminalId);
        session_.terminalParts_.insert(terminalId, part_);
        session_.terminalOwners_.insert(terminalId, owner);
    }

private:
    // A refusal is logged and nothing more: the earlier row stays in force and the part goes on
    // registering its other rows.
    void refuse(const QString& what, const QString& name) const {
        qCWarning(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] the ") + studioPartName(part_) +
                                                    QStringLiteral(" may not register the ") + what +
                                                    QStringLiteral(" '") + name + QStringLiteral("' (site: ") +
                                                    session_.site + QLatin1Char(')');
    }

    DevtoolsSession& session_;
    const StudioPart part_;
};

void DevtoolsSession::addPartRows(StudioPart part, const std::function<void(PartRows&)>& add) {
    // The registrar sits on the stack, so a part must not keep the reference it is handed beyond
    // the call.
    SessionPartRows rows(*this, part);
    add(rows);
}

// False when the host is gone as well as when the host could not pass the message on, so a caller
// cannot tell the two apart.
bool DevtoolsSession::sendToSidecar(const Json& message) {
    auto host = orchestrator.lock();
    return host && host->sendToSidecar(message);
}

DevtoolsSitePanel& DevtoolsSession::panel() {
    // Built at first use, as shared_from_this is not available in the constructor. The text
    // callback holds the session weakly, because the session owns the panel and a strong pointer
    // would close a ring that keeps both alive.
    if (!panel_) {
        std::weak_ptr<DevtoolsSession> weak = shared_from_this();
        panel_ = DevtoolsSitePanel::create(site, std::static_pointer_cast<DevtoolsSessionHost>(shared_from_this()),
                                           [weak](const QString& text) {
                                               if (auto self = weak.lock()) self->sendToBrowsers(text);
                                           });
    }
    return *panel_;
}

AppServerManager& DevtoolsSession::appServers() {
    auto host = orchestrator.lock();
    // The shared manager stands in when the host is gone, so that there is a reference to return
    // in either case.
    return host ? host->appServers() : AppServerManager::shared();
}

void DevtoolsSession::broadcastSiteInfo() {
    if (auto host = orchestrator.lock()) host->broadcastSiteInfo();
}

QString DevtoolsSession::siteAddress(const QString& site) { return studioSiteAddress(site); }

// ---- fan-out ----

bool DevtoolsSession::browserUsesSessionRuns(const Socket& socket) const {
    // Both sides have to agree: the session's setting must be on and this very socket must be
    // listed in helloSessionRuns. A null socket counts as not using session runs.
    return conversations_.sessionRuns() && socket && helloSessionRuns.contains(socket.get());
}

void DevtoolsSession::fanOut(const std::function<QStringList(const Socket&)>& chooser, const Socket& target) {
    // Works on a copy, so that a change of the subscriber list during the loop does not disturb
    // it.
    const QList<Socket> attached = subscribers;
    QList<Socket> failed;
    for (const Socket& socket : attached) {
        // A target that is not attached matches no socket here, so nothing is written to it.
        if (target && socket != target) continue;
        for (const QString& text : chooser(socket)) {
            // After the first failed write the remaining texts for this socket are skipped, while
            // the other sockets still get theirs.
            if (!writeWebSocketTextFrame(text, *socket)) {
                if (!failed.contains(socket)) failed.append(socket);
                break;
            }
        }
    }
    // The failed sockets are removed once the round is over, and forgotten before they are closed,
    // so that a send set off by the close no longer finds them.
    for (const Socket& socket : failed) {
        qCInfo(lcStudioSession).noquote()
            << QStringLiteral("[PlixDevtools] dropping unresponsive browser socket (site: ") + site + QLatin1Char(')');
        subscribers.removeAll(socket);
        clearBrowserIdentity(socket);
        socket->close();
    }
}

void DevtoolsSession::sendToBrowsers(const QString& text, const Socket& only) {
    fanOut([&](const Socket&) { return QStringList{text}; }, only);
}

void DevtoolsSession::sendVariantToBrowsers(const Socket& target, const std::optional<QString>& perSession,
                                            const std::optional<QString>& legacy) {
    if (target && !subscribers.contains(target)) return;
    fanOut(
        [&](const Socket& socket) {
            // Each socket gets the form it understands. Where that form is none the socket gets
            // nothing, so a caller can address one group of pages by leaving out the other's text.
            const auto& chosen = browserUsesSessionRuns(socket) ? perSession : legacy;
            return chosen ? QStringList{*chosen} : QStringList{};
        },
        target);
}

// ---- attach and detach ----

void DevtoolsSession::addBrowser(const Socket& socket) {
    // Read before the socket is added, since the steps below that belong to the first page depend
    // on it.
    const bool wasEmpty = subscribers.isEmpty();
    // A socket that attaches twice is listed once, otherwise it would get each message twice.
    if (!subscribers.contains(socket)) subscribers.append(socket);
    dev_.wake();
    editor_.wake();
    if (wasEmpty) {
        // Does nothing while the site's folder is unknown; resolveRepository starts the watcher
        // once it has found the folder.
        startFileWatcher();
        dev_.startAppServerFeed();
    }
    resolveSitePath();
    // Comes after resolveSitePath, so that the folder, if there is one, is known when polling
    // begins.
    if (wasEmpty) dev_.startVitePolling();
    sendAutoStartStatus(socket);
    dev_.greet(socket);
    dumps_.sendStatus(socket);
    sharing_.startObservation();
    sharing_.sendStatus(socket);
    sendPowers(socket);
}

void DevtoolsSession::removeBrowser(const Socket& socket) {
    // Must be read before clearBrowserIdentity, which removes the entry. The announcement follows
    // the removal, so the count the other pages get no longer includes this window.
    const bool powered = poweredBrowsers.contains(socket.get());
    subscribers.removeAll(socket);
    dumps_.forget(socket);
    clearBrowserIdentity(socket);
    if (powered) announceStudioWindows();
    if (subscribers.isEmpty()) restAfterLastBrowser();
}

void DevtoolsSession::sendPowers(const Socket& socket) {
    Json needed = Json::array();
    for (const QString& type : browserMessageTypes(StudioPower::window)) needed.push_back(type.toStdString());
    sendJSON(Json{{"type", "studio.powers"}, {"powers", poweredBrowsers.contains(socket.get())}, {"needed", needed}},
             socket);
    // The state above goes to the one socket, the count of open windows to the pages at large,
    // since this socket may have changed it.
    announceStudioWindows();
}

void DevtoolsSession::announceStudioWindows() {
    // Counts attached sockets rather than the entries of poweredBrowsers, so an entry without an
    // attached page does not raise the number.
    const auto open = std::count_if(subscribers.begin(), subscribers.end(),
                                    [&](const Socket& socket) { return poweredBrowsers.contains(socket.get()); });
    sendJSON(Json{{"type", "studio.windows"}, {"open", open}});
}

void DevtoolsSession::showInStudioWindows(const std::optional<QString>& conversation, const Socket& asking) {
    Json show{{"type", "studio.show"}};
    if (conversation) show["sessionId"] = conversation->toStdString();
    qsizetype shown = 0;
    // Walks a copy, as fanOut takes a socket out of the list when a write fails. The asking page
    // is left out: with three powered windows of which one asks, two are shown and the answer is
    // 2.
    for (const Socket& socket : QList<Socket>(subscribers))
        if (socket != asking && poweredBrowsers.contains(socket.get())) {
            sendJSON(show, socket);
            ++shown;
        }
    sendJSON(Json{{"type", "studio.shown"}, {"windows", shown}}, asking);
}

void DevtoolsSession::clearBrowserIdentity(const Socket& socket) {
    // The identity is the socket's address, which a later socket may be given again. An entry left
    // behind here would hand the old page's powers to the new one.
    const Identity identity = socket.get();
    helloSessionRuns.remove(identity);
    studioBrowsers.remove(identity);
    poweredBrowsers.remove(identity);
    conversations_.forget(identity);
}

// Called once the last page has left. The file watcher ends at once, while the dev processes get a
// grace period from dev_.rest().
void DevtoolsSession::restAfterLastBrowser() {
    stopFileWatcher();
    dev_.rest();
    editor_.rest();
}

void DevtoolsSession::startFileWatcher() {
    auto host = orchestrator.lock();
    if (!host || !sitePath) return;
    // Cleaned and resolved so that two spellings of one folder compare equal: a parked folder's
    // path ends in "/", and "/sites/shop/" and "/sites/shop" give the same root.
    const QString root = resolvedRealPath(QDir::cleanPath(*sitePath));
    // A watcher on the same root is kept, which makes repeated calls harmless; another root
    // replaces the watcher.
    if (fileWatcher && fileWatcher->root == root) return;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    fileWatcher = std::make_unique<DevtoolsFileWatcher>(root, host->queue(), studioIgnoredFolderNames(), [weak] {
        if (auto self = weak.lock()) self->scheduleWorkspaceRefresh(std::chrono::milliseconds(250));
    });
    fileWatcher->start();
}

void DevtoolsSession::stopFileWatcher() { fileWatcher.reset(); }

// ---- the snapshot ----

void DevtoolsSession::sendSessionReady(const Socket& socket) {
    // Without a worktree there is nothing to announce yet, so the resolution starts instead.
    // adoptWorktree calls back here once a worktree is known, then for the attached pages
    // together.
    if (!worktreeId || !branch) return resolveRepository();
    const auto host = orchestrator.lock();
    const bool dictationSupported = host && host->dictationLastKnownAvailable();
    // The branch may have been switched in the folder since the worktree was adopted, so the
    // current one is shown when it can be read. The stored branch stays as it was.
    std::optional<QString> shownBranch = branch;
    if (sitePath)
        if (auto current = currentGitBranch(*sitePath)) shownBranch = current;
    Json ready{{"type", "session.ready"},
               {"repoId", toStd(repoId)},
               {"worktreeId", toStd(worktreeId)},
               {"branch", toStd(shownBranch)},
               {"isInPreview", false},
               {"isNonGit", isNonGit},
               {"hasGitDir", hasGitDir},
               {"dictation", Json{{"supported", dictationSupported}}}};
    if (workspace) {
        ready["workspace"] =
            Json{{"host", workspace->site.toStdString()},
                 {"url", workspace->url.toStdString()},
                 {"branch", workspace->branch.toStdString()},
                 {"parentSite", workspace->parentSite.toStdString()},
                 {"parentUrl", siteAddress(workspace->parentSite).toStdString()},
                 {"database", Json::parse(QJsonDocument(workspace->databaseDescription()).toJson().toStdString())},
                 {"kind", workspace->kind.value_or(QStringLiteral("clone")).toStdString()},
                 {"baseBranch", workspace->baseBranch ? Json(workspace->baseBranch->toStdString()) : Json(nullptr)}};
    }
    // The message is encoded twice, differing only in this flag; browserUsesSessionRuns then picks
    // the form for each page.
    ready["sessionRuns"] = false;
    const auto legacy = encoded(ready);
    ready["sessionRuns"] = true;
    const auto perSession = encoded(ready);
    if (socket) return sendVariantToBrowsers(socket, perSession, legacy);
    sendVariantToBrowsers(nullptr, perSession, legacy);
}

void DevtoolsSession::setSessionRuns(bool enabled) {
    if (!conversations_.setSessionRuns(enabled) || !worktreeId) return;
    for (const Socket& socket : QList<Socket>(subscribers)) {
        // A page missing from helloSessionRuns gets the older form whatever the setting, so the
        // change does not concern it.
        if (!helloSessionRuns.contains(socket.get())) continue;
        if (enabled) {
            // Turning the setting on replays the runs to the page; turning it off sends a new
            // session.ready, which then carries sessionRuns false.
            conversations_.replayRunsToBrowser(socket);
        } else {
            sendSessionReady(socket);
        }
    }
}

void DevtoolsSession::resetForSidecarLoss() {
    // The ids came from the lost sidecar and mean nothing to the next one. sitePath is kept, yet
    // resolveRepository will run again, since it stops only when the folder and the repository are
    // both known.
    worktreeId.reset();
    branch.reset();
    repoId.reset();
    expectingWorktreeForRepoId.reset();
    // The answer awaited from the lost sidecar may never come; left set, this flag would make
    // resolveRepository return at once from now on.
    resolutionInFlight = false;
    terminals_.sidecarLost();
    // The dev stack holds references to these same fields, so clearing them here also cancels the
    // starts and the stop it had waiting.
    pendingViteStart = pendingLogsStart = pendingQueueStart = pendingDevStart = pendingAutoStartStop = false;
    cloud_.resetForSidecarLoss();
    workspaces_.sidecarLost();
    dev_.resetForSidecarLoss();
    cloud_.endForSidecarLoss();
    conversations_.sidecarLost();
}

// ---- the worktree and what waited for it ----

void DevtoolsSession::adoptWorktree(const Json& worktree) {
    // The id and the branch must be set before sendSessionReady, which would otherwise go back to
    // resolving the repository. What waited for the worktree follows after the pages have been
    // told.
    worktreeId = browserread::text(worktree, "id");
    branch = browserread::text(worktree, "branch");
    // A worktree without a repo_id leaves the repository already known in place.
    if (auto repo = studiohost::optionalText(worktree, "repo_id")) repoId = repo;
    expectingWorktreeForRepoId.reset();
    sendSessionReady(nullptr);
    conversations_.requestSessionList();
    sendProjectFiles();
    conversations_.flushPendingPrompts();
    terminals_.replayPending();
    workspaces_.worktreeAdopted();
    runDeferredStarts();
}

void DevtoolsSession::runDeferredStarts() {
    dev_.runDeferred();
    cloud_.runDeferred();
}

void DevtoolsSession::reportWorktreeError(const QString& reason) {
    expectingWorktreeForRepoId.reset();
    // The prompts were waiting for a worktree that will not come now, so they are dropped and not
    // held for a later one.
    conversations_.dropPendingPrompts();
    sendJSON(
        Json{{"type", "error"},
             {"message",
              (QStringLiteral("Plix Devtools couldn't create a worktree for this site: ") + reason).toStdString()}});
}

// ---- folder and repository ----

void DevtoolsSession::resolveSitePath() {
    if (sitePath || sitePathLookupAttempted) return;
    // Set before the search so that a miss is remembered too: later pages do not search the parked
    // folders again until workspacesDidChange clears the flag.
    sitePathLookupAttempted = true;
    if (!orchestrator.expired())
        if (auto record = WorkspaceRegistry::workspace(site)) {
            sitePath = record->path;
            return;
        }
    sitePath = parkedSiteFolder(site);
}

void DevtoolsSession::resolveRepository() {
    // A known folder alone is not enough to stop here: resolveSitePath may have found it without
    // any repository having been registered.
    if (resolutionInFlight || (sitePath && repoId)) return;
    auto host = orchestrator.lock();
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    if (host)
        if (auto record = WorkspaceRegistry::workspace(site)) {
            workspace = record;
            sitePath = record->path;
            startFileWatcher();
            // Set before the host is asked, because the completion clears it: were the completion
            // to run at once, setting it afterwards would leave it standing.
            resolutionInFlight = true;
            // A workspace of the kind "worktree" has its own folder registered. For other kinds,
            // such as "clone", the parent's folder is registered and the workspace's worktree is
            // then looked up in that repository's list.
            const bool ownWorktree = record->kind == QLatin1String("worktree");
            host->ensureRepo(ownWorktree ? record->path : record->parentPath, false,
                             [weak, ownWorktree, record = *record](std::optional<QString> id, bool nonGit,
                                                                   std::optional<QString> error) {
                                 auto self = weak.lock();
                                 if (!self) return;
                                 if (ownWorktree)
                                     self->finishWorktreeRegistration(record, id, nonGit, error);
                                 else
                                     self->finishParentRepoRegistration(record, id, nonGit, error);
                             });
            return;
        }
    if (auto folder = parkedSiteFolder(site)) {
        sitePath = folder;
        startFileWatcher();
        resolutionInFlight = true;
        // A folder whose repository has no commit yet is treated like one without git.
        const bool nonGit = !gitRepositoryHasCommits(*folder);
        if (host)
            host->ensureRepo(
                *folder, nonGit,
                [weak, path = *folder](std::optional<QString> id, bool nonGit, std::optional<QString> error) {
                    if (auto self = weak.lock()) self->finishParkedSiteRegistration(path, id, nonGit, error);
                });
        return;
    }
    sendJSON(Json{
        {"type", "error"},
        {"message", "No parked site found for \"" + site.toStdString() + ".test\". Park the project in Plix first."}});
}

namespace {

// The common start of the three completions: false when the registration failed and the browsers were told.
bool registrationSucceeded(DevtoolsSession& session, const std::optional<QString>& repo, bool nonGit,
                           const std::optional<QString>& error, const QString& fallback) {
    // Cleared on success and on failure alike, so that a failed registration can be tried again.
    session.resolutionInFlight = false;
    if (!repo) {
        session.conversations().dropPendingPrompts();
        session.sendJSON(platform::json::Value{{"type", "error"}, {"message", error.value_or(fallback).toStdString()}});
        return false;
    }
    // The repository is stored before the git state is refreshed and before the caller goes on,
    // since requestRepoPathWorktree and recoverWorkspaceWorktree return at once without it.
    session.repoId = repo;
    session.reportedNonGit = nonGit;
    session.refreshNonGitState();
    return true;
}

}  // namespace

void DevtoolsSession::finishWorktreeRegistration(const SiteWorkspace& record, const std::optional<QString>& repo,
                                                 bool nonGit, const std::optional<QString>& error) {
    if (!registrationSucceeded(
            *this, repo, nonGit, error,
            QStringLiteral("Plix Devtools could not register the worktree at ") + record.path + QLatin1Char('.')))
        return;
    requestRepoPathWorktree();
    workspaces_.replayDeferredCreate();
}

void DevtoolsSession::finishParentRepoRegistration(const SiteWorkspace& record, const std::optional<QString>& repo,
                                                   bool nonGit, const std::optional<QString>& error) {
    if (!registrationSucceeded(
            *this, repo, nonGit, error,
            QStringLiteral("Plix Devtools could not register the repo at ") + record.parentPath + QLatin1Char('.')))
        return;
    workspaces_.replayDeferredCreate();
    // The workspace's worktree already belongs to the parent's repository, so it is looked up and
    // not created anew.
    recoverWorkspaceWorktree();
}

void DevtoolsSession::recoverWorkspaceWorktree() {
    auto host = orchestrator.lock();
    // With a worktree already adopted there is nothing to recover; without a repository or a host
    // there is no list to ask for.
    if (!repoId || !workspace || worktreeId || !host) return;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    host->listWorktrees(*repoId,
                        [weak, expected = workspace->devtoolsWorktreeId.value_or(QString())](const Json& list) {
                            if (auto self = weak.lock()) self->adoptListedWorktree(list, expected);
                        });
}

void DevtoolsSession::adoptListedWorktree(const Json& list, const QString& expectedId) {
    // Checked again because the list arrives later: another path may have adopted a worktree
    // meanwhile, and that one must not be replaced.
    if (worktreeId || !workspace) return;
    // The record's folder stands in for an id the record lacks: a workspace the tool made on its own has none.
    const QString wantedPath =
        workspace->devtoolsWorktreeId ? QString() : resolvedRealPath(QDir::cleanPath(workspace->path));
    if (list.is_array())
        for (const Json& worktree : list) {
            if (!worktree.is_object()) continue;
            const QString id = browserread::text(worktree, "id"), path = studiohost::text(worktree, "path");
            // With a recorded id such as "w7" wantedPath is empty and just the id decides. Without
            // one the entry's folder is compared, both sides cleaned and resolved, so a trailing
            // "/" or a symbolic link makes no difference.
            if (id != expectedId && (wantedPath.isEmpty() || resolvedRealPath(QDir::cleanPath(path)) != wantedPath))
                continue;
            Json adopted = worktree;
            // adoptWorktree takes over the repo_id it finds, so the entry is stamped with the
            // repository whose list was asked for.
            adopted["repo_id"] = toStd(repoId);
            return adoptWorktree(adopted);
        }
    // Reached when no entry matched and also when the answer was not an array at all.
    sendJSON(
        Json{{"type", "error"},
             {"message", "This workspace no longer exists in Plix. It may have been deleted from another window."}});
    if (auto host = orchestrator.lock()) host->reconcileStaleWorkspaces();
}

void DevtoolsSession::finishParkedSiteRegistration(const QString& path, const std::optional<QString>& repo, bool nonGit,
                                                   const std::optional<QString>& error) {
    if (!registrationSucceeded(
            *this, repo, nonGit, error,
            QStringLiteral("Plix Devtools could not register the repo at ") + path + QLatin1Char('.')))
        return;
    requestRepoPathWorktree();
    workspaces_.replayDeferredCreate();
}

void DevtoolsSession::requestRepoPathWorktree() {
    // Asks for nothing while the repository is unknown, and not again once a worktree has been
    // adopted.
    if (!repoId || worktreeId) return;
    // Noted before the request leaves, so that it is in place when the answer arrives;
    // adoptWorktree and reportWorktreeError clear it.
    expectingWorktreeForRepoId = repoId;
    qCInfo(lcStudioSession).noquote() << QStringLiteral("[PlixDevtools] worktree.create useRepoPath=true repoId=") +
                                             *repoId;
    sendToSidecar(Json{{"type", "worktree.create"}, {"repoId", toStd(repoId)}, {"branch", ""}, {"useRepoPath", true}});
}

void DevtoolsSession::storeDefaultModel(const QString& model) {
    // An unchanged model is not written, which spares an update of the configuration.
    if (PlixConfig::load().aiAssistant.defaultModel == model) return;
    PlixConfig::update([&](PlixConfig& config) { config.aiAssistant.defaultModel = model; });
}

// ---- what the host asks of the session besides ----

void DevtoolsSession::workspacesDidChange() {
    // A workspace served only now: its folder is found at the next resolution.
    if (sitePath || !sitePathLookupAttempted) return;
    // Clears the remembered miss. With a page open and no worktree the search runs at once;
    // otherwise resolveSitePath looks again when the next page attaches.
    sitePathLookupAttempted = false;
    if (!subscribers.isEmpty() && !worktreeId) resolveRepository();
}

// ---- what the workspaces use of the conversations ----

StudioWorkspaces::ConversationRuns DevtoolsSession::workspaceRuns() {
    // These functions capture this, so whoever keeps them must not call them once the session is
    // gone.
    StudioWorkspaces::ConversationRuns handed;
    handed.runConversation = [this] { return conversations_.runConversation(); };
    handed.clearStopRequests = [this] { conversations_.clearStopRequests(); };
    handed.stopRequested = [this](const SessionId& sessionId) { return conversations_.stopRequested(sessionId); };
    handed.committing = [this](const SessionId& sessionId) { return conversations_.hasCommitRun(sessionId); };
    handed.anyCommitting = [this] { return conversations_.commitInProgress(); };
    handed.bookCommit = [this](const SessionId& sessionId, const QString& action, const QString& repository,
                               const QString& headBefore) {
        conversations_.bookCommitRun(sessionId, action, repository, headBefore);
    };
    handed.dropCommit = [this](const SessionId& sessionId) { conversations_.dropCommitRun(sessionId); };
    // Sends a first prompt to the session of another site. It does nothing when the host is gone
    // or holds no fitting session for that site, and the caller is not told.
    handed.promptWorkspace = [this](const QString& workspaceSite, const Json& prompt, const QString& url) {
        auto host = orchestrator.lock();
        if (!host) return;
        auto target = std::dynamic_pointer_cast<DevtoolsSession>(host->sessionForSite(studioSiteKey(workspaceSite)));
        if (!target) return;
        const std::optional<QString> ownBase = browserread::string(prompt, "systemPromptBase");
        // A base given in the prompt wins; without one the other session takes over the base of
        // this session's conversations.
        target->conversations().setSystemPromptBase(ownBase ? ownBase : conversations_.systemPromptBase());
        // The preview address is set just once: one the target already has is kept.
        if (!url.isEmpty() && !target->previewBaseUrl) target->previewBaseUrl = url;
        // Set before the prompt is sent, so that the target finds the mark when it handles the
        // prompt.
        target->pendingFreshConversation = true;
        Prompt first;
        first.text = browserread::text(prompt, "text");
        // A missing agent becomes an empty name, whereas a missing model or effort level stays
        // absent.
        first.agent = browserread::string(prompt, "agent").value_or(QString());
        first.model = browserread::string(prompt, "model");
        first.effortLevel = browserread::string(prompt, "effortLevel");
        target->conversations().sendAgentPrompt(first);
    };
    return handed;
}

}  // namespace plix
