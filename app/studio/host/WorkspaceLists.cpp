// The host's side of a site's workspaces: the "workspace.list" of a parent site for the sessions of the parent and
// of each workspace, the workspace information that the command-line tool reads (cached for 5 s, read in the
// background), the known workspace sites whose auto-start choices follow their parents, the registry watch and the
// removal of workspaces whose folder is gone.
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <csignal>
#include <cerrno>

#include "app/base/DefaultNotificationCenter.h"
#include "app/foundation/PlixConfig.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/handlers/DevtoolsContracts.h"
#include "app/studio/handlers/PlixToolRun.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/host/Logging.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using namespace std::chrono_literals;

// The tool answers from the registry and one git call; anything slower is stuck.
constexpr std::chrono::seconds workspaceInfoTimeLimit{30};
constexpr std::chrono::seconds unlinkTimeLimit{60};
// A reading younger than this is returned without starting another; from exactly 5 s on it counts
// as stale.
constexpr auto workspaceInfoFreshness = 5s;

Json orNull(const std::optional<QString>& value) { return value ? Json(value->toStdString()) : Json(nullptr); }

// Signal 0 delivers nothing and just tests whether the process can be signalled. EPERM means that
// it exists but belongs to another user, so it counts as alive. The check for a positive number
// comes first because kill() takes 0 and negative numbers as process groups.
bool processIsAlive(qint32 pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// The record's description in the widget's key order.
Json databaseEntry(const SiteWorkspace& record) {
    const QJsonObject description = record.databaseDescription();
    // A key that is missing or holds something other than text becomes null, so the entry has the
    // same three keys for each record.
    auto value = [&](const char* key) {
        const QJsonValue field = description.value(QLatin1String(key));
        return field.isString() ? Json(field.toString().toStdString()) : Json(nullptr);
    };
    return {{"mode", value("mode")}, {"name", value("name")}, {"driver", value("driver")}};
}

Json workspaceEntry(const SiteWorkspace& record, bool busy) {
    // The stored status is believed only while the process that wrote it lives. With status
    // "provisioning" and pid 4321, the entry says "provisioning" while 4321 runs and "ready" once
    // it has ended, so a tool that died halfway does not leave the workspace waiting in the list.
    // A record without a pid is "ready" too.
    const bool provisioning = record.status == QLatin1String("provisioning") && record.provisioningPid &&
                              processIsAlive(*record.provisioningPid);
    return {{"host", record.site.toStdString()},
            {"url", record.url.toStdString()},
            {"branch", record.branch.toStdString()},
            {"parentSite", record.parentSite.toStdString()},
            {"createdAt", record.createdAt.value_or(QString()).toStdString()},
            {"createdBy", record.createdBy.toStdString()},
            {"busy", busy},
            {"database", databaseEntry(record)},
            {"kind", record.kind.value_or(QStringLiteral("clone")).toStdString()},
            {"status", provisioning ? "provisioning" : "ready"}};
}

Json worktreeEntry(const WorktreeCandidate& candidate) {
    return {{"branch", candidate.title().toStdString()},
            {"host", candidate.host.toStdString()},
            {"url", candidate.url.toStdString()},
            {"serveUrl", candidate.serveUrl.toStdString()},
            {"path", candidate.path.toStdString()}};
}

QString resolvedPath(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    // canonicalFilePath() resolves symbolic links but gives an empty text for a path that does not
    // exist. The cleaned path then stands in, so that two missing paths do not compare equal
    // merely because both came out empty.
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    return canonical.isEmpty() ? clean : canonical;
}

void postWorkspacesChanged() {
    DefaultNotificationCenter::shared().post(QString::fromLatin1(workspacesChangedNotification));
}

}  // namespace

WorkspaceInfo readWorkspaceInfo(const QString& folder) {
    // One of these marks must be present before the tool is started, so a plain folder costs three
    // file checks and gives an empty result instead of a process. The run itself blocks for up to
    // 30 s, which is why refreshWorkspaceInfo calls this on a background queue.
    const bool project = QFileInfo::exists(folder + QStringLiteral("/.git/worktrees")) ||
                         QFileInfo::exists(folder + QStringLiteral("/plix.yml")) ||
                         QFileInfo::exists(folder + QStringLiteral("/plix.local.yml"));
    if (!project) return {};
    const PlixToolRun run = runPlixTool(workspacetool::infoArguments(folder), folder,
                                        {{QStringLiteral("PLIX_WORKSPACE_SOURCE"), QStringLiteral("inspector")}}, false,
                                        workspaceInfoTimeLimit);
    return WorkspaceInfo::parse(run.output);
}

QMap<QString, QString> workspaceHostMap(const QList<SiteWorkspace>& records) {
    QMap<QString, QString> map;
    for (const SiteWorkspace& record : records) {
        const QString key = studioSiteKey(record.site);
        // The first record of a site wins; a plain insert would let a later duplicate replace its
        // parent.
        if (!map.contains(key)) map.insert(key, studioSiteKey(record.parentSite));
    }
    return map;
}

void runUnlink(const SiteWorkspace& record) {
    // "--": a site name from the registry file is never read as an option.
    runPlixTool({QStringLiteral("unlink"), QStringLiteral("--"), record.site}, std::nullopt, {}, false,
                unlinkTimeLimit);
}

// Answers at once and does not wait for the tool. With a reading taken at 0 s, a call at 4 s
// returns it, and a call at 6 s returns it too but starts a refresh. With no reading yet, the
// caller gets an empty one and the refresh supplies the first.
WorkspaceInfo DevtoolsOrchestrator::cachedWorkspaceInfo(const QString& site) {
    const auto found = workspaceInfoCache_.constFind(site);
    if (found != workspaceInfoCache_.cend() && options_.now() - found->readAt < workspaceInfoFreshness)
        return found->info;
    // This changes the cache only in a later block on the queue, so the iterator found above is
    // still valid in the return below.
    refreshWorkspaceInfo(site);
    // A stale reading is still served; the refresh sends a corrected list when it differs.
    return found != workspaceInfoCache_.cend() ? found->info : WorkspaceInfo{};
}

void DevtoolsOrchestrator::refreshWorkspaceInfo(const QString& site) {
    // At most one read per site is under way: the name goes in here and comes out when the result
    // is stored. Without this, each list built during a slow read would start another tool
    // process.
    if (workspaceInfoRefreshes_.contains(site)) return;
    workspaceInfoRefreshes_.insert(site);
    // The read can last as long as the tool's time limit, so the block holds a weak pointer and
    // does not keep the orchestrator alive. The pointer is locked after the read and again on the
    // queue, and the result is dropped if the orchestrator has gone.
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    platform::dispatch::globalAsync([weak, site] {
        std::optional<QString> folder;
        WorkspaceInfo info;
        // A site that is not found still yields a result, with empty information and no folder. It
        // is cached like any other, so the search is not repeated for each list.
        if (const std::shared_ptr<TessikSite> found = TessikSiteLoader().findSiteNamed(site)) {
            folder = found->path();
            info = readWorkspaceInfo(*folder);
        }
        auto self = weak.lock();
        if (!self) return;
        // The cache and the set of running refreshes are changed on the orchestrator's queue, so
        // the result goes back there before it is stored.
        self->queue_.async([weak, site, folder, info] {
            auto self = weak.lock();
            if (!self) return;
            self->workspaceInfoRefreshes_.remove(site);
            const auto old = self->workspaceInfoCache_.constFind(site);
            // The comparison must come before the insert, which replaces the old entry. A first
            // reading counts as a change even when it is empty, so one list follows it.
            const bool unchanged = old != self->workspaceInfoCache_.cend() && old->info == info;
            // Storing comes before broadcasting: the broadcast builds its message through
            // cachedWorkspaceInfo, which then finds this fresh entry. In the other order it would
            // send the old data and start another refresh.
            self->workspaceInfoCache_.insert(site, {info, self->options_.now(), folder});
            if (!unchanged) self->broadcastWorkspaceList(site);
        });
    });
}

// Builds the part that is the same for all receivers; broadcastWorkspaceList adds "currentHost".
// The workspaces are read from the registry on each call, while the worktrees and the database
// default come from the cache and may be corrected by a second list.
Json DevtoolsOrchestrator::makeWorkspaceListMessage(const QString& site) {
    Json workspaces = Json::array();
    for (const SiteWorkspace& record : WorkspaceRegistry::workspaces(site)) {
        const auto session = existingSession(studioSiteKey(record.site));
        // A workspace without an open session is reported as not busy.
        workspaces.push_back(workspaceEntry(record, session && session->agentRunning));
    }
    const WorkspaceInfo info = cachedWorkspaceInfo(site);
    Json worktrees = Json::array();
    for (const WorktreeCandidate& candidate : info.unserved) worktrees.push_back(worktreeEntry(candidate));
    return {{"type", "workspace.list"},
            {"workspaces", workspaces},
            {"worktrees", worktrees},
            {"defaults", {{"database", orNull(info.databaseDefault)}}},
            {"parentBranch", orNull(parentBranch(site))},
            {"baseFromOrigin", PlixConfig::load().aiAssistant.workspaceBaseFromOrigin},
            {"parentSite", site.toStdString()},
            {"parentUrl", studioSiteAddress(site).toStdString()}};
}

void DevtoolsOrchestrator::broadcastWorkspaceList(const QString& site) {
    Json message = makeWorkspaceListMessage(site);
    // The message is built once and only this field changes between receivers: null for the
    // parent's session, its own site for each workspace's session.
    message["currentHost"] = nullptr;
    if (auto session = existingSession(site)) session->sendJSON(message);
    for (const SiteWorkspace& record : WorkspaceRegistry::workspaces(site)) {
        auto session = existingSession(studioSiteKey(record.site));
        if (!session) continue;
        message["currentHost"] = record.site.toStdString();
        session->sendJSON(message);
    }
    postWorkspacesChanged();
}

void DevtoolsOrchestrator::broadcastWorkspaceLists() {
    std::weak_ptr<DevtoolsOrchestrator> weak = weak_from_this();
    // The session table is read on the queue, so the sending is put there instead of being done in
    // the caller.
    queue_.async([weak] {
        auto self = weak.lock();
        if (!self) return;
        for (const QString& key : self->sessionOrder_) self->sessions_.value(key)->sendWorkspaceList();
    });
}

// Tries the sources from the most current to the least: git in the session's folder, the branch
// the session remembers, then git in the folder of the last cached reading, whatever its age.
// Without a session or a reading the result is empty; the list sent after the first reading can
// then fill it in.
std::optional<QString> DevtoolsOrchestrator::parentBranch(const QString& site) {
    if (auto session = existingSession(site)) {
        if (session->sitePath)
            if (auto branch = currentGitBranch(*session->sitePath)) return branch;
        if (session->branch) return session->branch;
    }
    const auto cached = workspaceInfoCache_.constFind(site);
    if (cached != workspaceInfoCache_.cend() && cached->path) return currentGitBranch(*cached->path);
    return std::nullopt;
}

void DevtoolsOrchestrator::updateKnownWorkspaceHosts() {
    const auto records = WorkspaceRegistry::load();
    // A registry that cannot be loaded leaves the known set as it was, so that its workspaces are
    // not taken for removed ones.
    if (!records) return;
    const QMap<QString, QString> hosts = workspaceHostMap(*records);
    // The new set is stored and the old one handed back in one step. The first successful load has
    // nothing to compare with: it sets the baseline and changes no auto-start choice.
    const std::optional<QSet<QString>> previous =
        std::exchange(knownWorkspaceHosts_, QSet<QString>(hosts.keyBegin(), hosts.keyEnd()));
    if (!previous) return;
    for (const QString& site : reconcileWorkspaceAutoStart(*previous, hosts, platform::UserDefaults::standard()))
        announceDevServerAutoStartChange(site);
}

// Either flag set to true is enough, and otherwise the paths decide. A boolean "is_repo_workspace"
// hides "isRepoWorkspace": with false and true, the second is not read, and the result is true
// only if "path" and the site's folder resolve to the same place.
bool DevtoolsOrchestrator::isRepoWorkspace(const Json& worktree, const std::optional<QString>& sitePath) {
    if (!worktree.is_object()) return false;
    const Json snake = worktree.value("is_repo_workspace", Json(nullptr));
    if (snake.is_boolean()) {
        if (snake.get<bool>()) return true;
    } else if (const Json camel = worktree.value("isRepoWorkspace", Json(nullptr));
               camel.is_boolean() && camel.get<bool>()) {
        return true;
    }
    if (!sitePath || sitePath->isEmpty()) return false;
    const Json path = worktree.value("path", Json(nullptr));
    if (!path.is_string()) return false;
    return resolvedPath(QString::fromStdString(path.get<std::string>())) == resolvedPath(*sitePath);
}

void DevtoolsOrchestrator::workspaceRegistryDidChange() {
    updateKnownWorkspaceHosts();
    for (const QString& key : sessionOrder_) sessions_.value(key)->workspacesDidChange();
    // Parents from the registry are joined with the sites of open sessions, so a parent that has
    // just lost its last workspace still gets its now empty list. The set keeps a parent with
    // several workspaces to one broadcast.
    QSet<QString> sites;
    if (const auto records = WorkspaceRegistry::load())
        for (const SiteWorkspace& record : *records) sites.insert(record.parentSite);
    for (const QString& key : sessionOrder_) sites.insert(key);
    for (const QString& site : sites) broadcastWorkspaceList(site);
    // Each broadcast posts this as well, but with no record and no session the loop above runs
    // zero times and this is the only post.
    postWorkspacesChanged();
}

void DevtoolsOrchestrator::reconcileStaleWorkspaces() {
    const auto records = WorkspaceRegistry::load();
    if (!records) return;
    for (const SiteWorkspace& record : *records) {
        // For a missing /work/shop-a, the record goes if /work is still a folder and stays if
        // /work is missing too.
        const QFileInfo folder(record.path);
        if (folder.exists()) continue;
        // A folder on a disk that is not mounted now: its parent is gone too, and the workspace may come back.
        if (record.path.isEmpty() || !QFileInfo(folder.absolutePath()).isDir()) continue;
        qCInfo(lcStudioHost).noquote() << QStringLiteral("[PlixDevtools] reconciling stale workspace ") + record.site +
                                              QStringLiteral(" (clone gone)");
        // Must come before the broadcast, which reads the registry again and would otherwise list
        // the removed workspace. The loop runs over the records loaded at the start, so the
        // removal does not disturb it.
        WorkspaceRegistry::removeWorkspace(record.site);
        // The record is copied into the block because the unlink may run after this loop has
        // ended. It can take up to 60 s, so it is kept off the calling thread.
        platform::dispatch::globalAsync([record] { runUnlink(record); });
        broadcastWorkspaceList(record.parentSite);
    }
}

}  // namespace plix
