/*
 * Loads a site's workspaces off the main thread, publishes them on it, and carries out creating
 * and deleting. The store holds the lists; a process-wide object holds running creations and their
 * errors by parent site; the operations class joins both for one section. A creation or deletion
 * isn't finished by the call that starts it: the request goes to the studio or a command-line
 * tool, and the end shows in a later published list or in a failure notification. While a setup
 * process is alive, a timer reloads the list.
 */
#include "app/sites/inspector/workspaces/SiteWorkspacesStore.h"

#include <QPointer>

#include <cerrno>
#include <csignal>

#include "app/foundation/Analytics.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/WorkspaceTool.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"
#include "app/sites/inspector/workspaces/Logging.h"

namespace plix {

namespace {

// The popover's picker writes under this same key in the inspector section, so the two strings
// must match.
const QString databaseModeKey = QStringLiteral("workspaceDatabaseMode");
const QString collapsedKey = QStringLiteral("inspectorWorkspacesCollapsed");

QStringList sitesOf(const QList<SiteWorkspace>& list) {
    QStringList sites;
    for (const SiteWorkspace& workspace : list) sites << workspace.site;
    return sites;
}

// A user-information value that is really a text.
std::optional<QString> textOf(const QVariantMap& userInfo, const QString& key) {
    const QVariant value = userInfo.value(key);
    // Checks the stored type rather than converting, as toString would turn a number into text. A
    // missing key yields an invalid variant and fails the same test.
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

}  // namespace

// refresh returns before anything is loaded, so the lists start empty and fill when the first
// result is published. Later change notifications load them again.
SiteWorkspacesStore::SiteWorkspacesStore(QString parentSite, QString parentPath, QObject* parent)
    : QObject(parent), parentSite_(std::move(parentSite)), parentPath_(std::move(parentPath)) {
    refresh();
    connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, this,
            [this](const QString& name) {
                if (name == QLatin1String(workspacesChangedNotification)) refresh();
            });
}

// The order matters: the list is stored first, then workspacesPublished lets the operations settle
// deletions and creations, and changed comes last for the views.
void SiteWorkspacesStore::publishWorkspaces(const QList<SiteWorkspace>& list) {
    workspaces_ = list;
    emit workspacesPublished(workspaces_);
    emit changed();
}

void SiteWorkspacesStore::refresh() {
    // The store may be destroyed while the worker reads, so the worker uses copies of the site and
    // path, and the guarded pointer is tested back on the main thread.
    QPointer<SiteWorkspacesStore> self(this);
    platform::dispatch::globalAsync([self, site = parentSite_, path = parentPath_] {
        const QList<SiteWorkspace> list = WorkspaceRegistry::workspaces(site);
        const WorkspaceInfo info = readWorkspaceInfo(path);
        platform::dispatch::mainAsync([self, list, info] {
            if (!self) return;
            // Set before publishing, so listeners find worktrees and database default from the
            // same load as the list.
            self->unservedWorktrees_ = info.unserved;
            self->databaseDefault_ = info.databaseDefault;
            self->publishWorkspaces(list);
        });
    });
}

// The lighter reload for the poll timer: it reads just the registry and leaves the worktrees and
// the database default as they were.
void SiteWorkspacesStore::reloadWorkspaces() {
    QPointer<SiteWorkspacesStore> self(this);
    platform::dispatch::globalAsync([self, site = parentSite_] {
        const QList<SiteWorkspace> list = WorkspaceRegistry::workspaces(site);
        platform::dispatch::mainAsync([self, list] {
            if (self) self->publishWorkspaces(list);
        });
    });
}

WorkspaceCreates& WorkspaceCreates::shared() {
    // Allocated once and not deleted, so workers and timers can hold a plain pointer to it, and a
    // creation outlives the section that started it.
    static WorkspaceCreates* creates = new WorkspaceCreates();
    return *creates;
}

WorkspaceCreates::WorkspaceCreates() {
    connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, this,
            [this](const QString& name, const QVariantMap& userInfo) {
                if (name == QLatin1String(workspaceCreateFailedNotification)) createDidFail(userInfo);
            });
}

void WorkspaceCreates::start(const QString& parentSite, Running running) {
    // An entry already there for the site is replaced, and its error is cleared, so a retry starts
    // clean.
    running_.insert(parentSite, std::move(running));
    errors_.remove(parentSite);
    emit changed();
}

void WorkspaceCreates::dismissError(const QString& parentSite) {
    if (errors_.remove(parentSite)) emit changed();
}

void WorkspaceCreates::finish(const QString& parentSite, const QUuid& id) {
    const auto found = running_.constFind(parentSite);
    // The id ties the call to one attempt. If attempt A failed and retry B is running, A's late
    // timeout finds B's id and leaves it alone.
    if (found == running_.cend() || found->id != id) return;
    running_.remove(parentSite);
    emit changed();
}

// Success is recognised by a host that wasn't there at the start: with "a" before and "a", "b"
// now, "b" ends the creation. A list without a new host changes nothing.
void WorkspaceCreates::completeIfNewHost(const QString& parentSite, const QStringList& sites) {
    const auto found = running_.constFind(parentSite);
    if (found == running_.cend()) return;
    for (const QString& site : sites)
        if (!found->hostsBefore.contains(site)) {
            running_.remove(parentSite);
            emit changed();
            // Leaves at once, since removing the entry has invalidated the iterator the loop
            // reads.
            return;
        }
}

void WorkspaceCreates::createDidFail(const QVariantMap& userInfo) {
    const std::optional<QString> site = textOf(userInfo, QStringLiteral("site"));
    if (!site) return;
    // The creation ends whether or not a message came. Without one, an older error is removed too,
    // so no banner shows.
    running_.remove(*site);
    if (const std::optional<QString> message = textOf(userInfo, QStringLiteral("message")))
        errors_.insert(*site, *message);
    else
        errors_.remove(*site);
    emit changed();
}

bool isLiveProvisioning(const SiteWorkspace& workspace) {
    if (workspace.status != QStringLiteral("provisioning") || !workspace.provisioningPid) return false;
    // 0 and negative numbers name process groups, never the one setup process.
    if (*workspace.provisioningPid <= 0) return false;
    // Signal 0 delivers nothing and just tests whether the process exists. EPERM means that it
    // exists but belongs to another user, so it counts as alive.
    return ::kill(*workspace.provisioningPid, 0) == 0 || errno == EPERM;
}

// Store and studio are held without ownership and must outlive this object.
SiteWorkspacesOperations::SiteWorkspacesOperations(QString siteName, QString sitePath, SiteWorkspacesStore* store,
                                                   DevtoolsOrchestrator& studio, WorkspaceCreates& creates,
                                                   QObject* parent)
    : QObject(parent),
      siteName_(std::move(siteName)),
      sitePath_(std::move(sitePath)),
      store_(store),
      studio_(studio),
      creates_(creates) {
    poll_.setInterval(provisioningPollMs);
    connect(&poll_, &QTimer::timeout, this, [this] { store_->reloadWorkspaces(); });
    connect(store_, &SiteWorkspacesStore::workspacesPublished, this, &SiteWorkspacesOperations::workspacesDidChange);
    connect(&creates_, &WorkspaceCreates::changed, this, &SiteWorkspacesOperations::changed);
    connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, this,
            [this](const QString& name, const QVariantMap& userInfo) {
                if (name == QLatin1String(workspaceDeleteFailedNotification)) deleteDidFail(userInfo);
            });
    // The store may have published before the connection above was made, so its present list is
    // applied by hand. This also starts the poll if a setup is already running.
    workspacesDidChange(store_->workspaces());
}

bool SiteWorkspacesOperations::isCreating() const { return creates_.running().contains(siteName_); }

bool SiteWorkspacesOperations::hasLiveProvisioning() const {
    for (const SiteWorkspace& workspace : store_->workspaces())
        if (isLiveProvisioning(workspace)) return true;
    return false;
}

bool SiteWorkspacesOperations::showsEmptyState() const {
    // A running creation or a noted error counts as content, so the section then follows the
    // stored collapse setting.
    return store_->workspaces().isEmpty() && store_->unservedWorktrees().isEmpty() && !isCreating() &&
           !creates_.errors().contains(siteName_);
}

QString SiteWorkspacesOperations::databaseMode() const {
    return platform::UserDefaults::standard().string(databaseModeKey).value_or(QString());
}

bool SiteWorkspacesOperations::collapsedWithWorkspaces() const {
    // The key carries no site name, so one setting serves the sections of all sites.
    return platform::UserDefaults::standard().boolean(collapsedKey);
}

void SiteWorkspacesOperations::setCollapsedWithWorkspaces(bool collapsed) {
    platform::UserDefaults::standard().set(collapsedKey, collapsed);
    emit changed();
}

void SiteWorkspacesOperations::startCreate() {
    showCreatePopover = false;
    const QString parent = siteName_;
    const QUuid id = QUuid::createUuid();
    // The hosts are recorded before the request goes out; taken later, they could include the new
    // one, which would then not be recognised.
    const QStringList before = sitesOf(store_->workspaces());
    creates_.start(parent, {id, QSet<QString>(before.cbegin(), before.cend())});
    // Opens the section so that the progress row can be seen.
    setCollapsedWithWorkspaces(false);
    const QString mode = databaseMode();
    // An empty stored mode means that nothing was chosen, and is passed on as no value rather than
    // as an empty text.
    const std::optional<QString> database = mode.isEmpty() ? std::nullopt : std::optional<QString>(mode);
    if (developerToolsSwitchIsOn()) {
        // The queued closure captures the orchestrator and copies, not this object, which may be
        // gone when the queue gets to it.
        DevtoolsOrchestrator& host = studio_;
        host.queue().async([&host, parent, database] { host.requestWorkspaceCreate(parent, {}, false, database); });
        // Clears only a creation for which neither a workspace nor a failure came; a retry has another id.
        QTimer::singleShot(studioCreateTimeoutMs, &creates_,
                           [creates = &creates_, parent, id] { creates->finish(parent, id); });
    } else {
        runCreateCommand(parent, sitePath_, database, id);
    }
}

void SiteWorkspacesOperations::createFromPopover() {
    // Analytics are sent from here and not from startCreate, so a retry from the error banner
    // isn't counted.
    startCreate();
    AnalyticsClient::shared().capture(
        QStringLiteral("workspace_create"),
        {{QStringLiteral("source"), QStringLiteral("inspector_plus")},
         {QStringLiteral("studio"), developerToolsSwitchIsOn() ? QStringLiteral("1") : QStringLiteral("0")},
         {QStringLiteral("database"), resolveDatabaseMode(databaseMode(), store_->databaseDefault())}});
}

void SiteWorkspacesOperations::dismissCreateError() { creates_.dismissError(siteName_); }

void SiteWorkspacesOperations::runCreateCommand(const QString& parent, const QString& path,
                                                const std::optional<QString>& database, const QUuid& id) {
    const QStringList arguments = workspaceCreateArguments(database);
    // Runs the tool on a worker with the site's folder as its path. The closure avoids this object
    // and uses the long-lived creations object, so closing the section doesn't disturb it.
    platform::dispatch::globalAsync([creates = &creates_, parent, path, arguments, id] {
        const QString output = runWorkspaceTool(arguments, path);
        const std::optional<QString> error = extractCLIError(output);
        if (error)
            qCInfo(lcSitesInspectorWorkspaces).noquote()
                << QStringLiteral("[PlixDevtools] inspector: workspace create for ") + parent +
                       QStringLiteral(" failed: ") + output;
        platform::dispatch::mainAsync([creates, parent, error, id] {
            if (error)
                DefaultNotificationCenter::shared().post(
                    QString::fromLatin1(workspaceCreateFailedNotification),
                    {{QStringLiteral("site"), parent}, {QStringLiteral("message"), *error}});
            else
                DefaultNotificationCenter::shared().post(QString::fromLatin1(workspacesChangedNotification));
            // Ends the attempt one main-queue turn after the notification. If the failure handler
            // has already removed the entry, or a retry has put in another id, this does nothing.
            platform::dispatch::mainAsync([creates, parent, id] { creates->finish(parent, id); });
        });
    });
}

void SiteWorkspacesOperations::performDelete() {
    if (!pendingDelete) return;
    const SiteWorkspace workspace = *pendingDelete;
    // Cleared before changed is emitted, as the section would otherwise find the request again and
    // ask a second time.
    pendingDelete.reset();
    qCInfo(lcSitesInspectorWorkspaces).noquote()
        << QStringLiteral("[PlixDevtools] inspector: delete workspace ") + workspace.site;
    // The row shows as being deleted from here until a published list lacks the site or a failure
    // arrives.
    deleting_.insert(workspace.site);
    AnalyticsClient::shared().capture(
        QStringLiteral("workspace_delete"),
        {{QStringLiteral("source"), QStringLiteral("inspector")},
         {QStringLiteral("studio"), developerToolsSwitchIsOn() ? QStringLiteral("1") : QStringLiteral("0")}});
    DevtoolsOrchestrator& host = studio_;
    host.queue().async([&host, site = workspace.site] { host.deleteWorkspace(site); });
    emit changed();
}

void SiteWorkspacesOperations::workspacesDidChange(const QList<SiteWorkspace>& list) {
    const QStringList sites = sitesOf(list);
    // Forgets deletions that are done: with "a" and "b" marked and a list of "a" and "c", "b" is
    // dropped and "a" stays. erase returns the next position, so the loop advances in either case.
    for (auto it = deleting_.begin(); it != deleting_.end();)
        it = sites.contains(*it) ? std::next(it) : deleting_.erase(it);
    creates_.completeIfNewHost(siteName_, sites);
    updatePoll();
    emit changed();
}

void SiteWorkspacesOperations::deleteDidFail(const QVariantMap& userInfo) {
    const std::optional<QString> host = textOf(userInfo, QStringLiteral("host"));
    if (!host) return;
    // The notification reaches the operations of other sites too, so a host that isn't in this
    // store's list is ignored.
    for (const SiteWorkspace& workspace : store_->workspaces()) {
        if (workspace.site != *host) continue;
        deleting_.remove(*host);
        deleteFailure_ = DeleteFailure{workspace.name, textOf(userInfo, QStringLiteral("message")).value_or(QString())};
        emit changed();
        return;
    }
}

void SiteWorkspacesOperations::updatePoll() {
    const bool live = hasLiveProvisioning();
    // Starting a running timer would begin its interval anew, so an active one is left alone. Once
    // no setup process is alive, the next published list stops the polling.
    if (live && !poll_.isActive()) poll_.start();
    if (!live) poll_.stop();
}

}  // namespace plix
