#pragma once
// The workspaces of one shown site with its unserved worktrees, the application-wide record of workspace
// creations in flight, and the Workspaces section's operations on them: creation (through the Studio host while
// the developer-tools switch is on, else through the plix tool), deletion, the poll while a workspace is set up.
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QUuid>

#include <optional>

#include "app/workspaces/WorkspaceRegistry.h"

namespace plix {

class DevtoolsOrchestrator;

class SiteWorkspacesStore : public QObject {
    Q_OBJECT
public:
    // Refreshes at once and again on every "PlixWorkspacesChanged".
    SiteWorkspacesStore(QString parentSite, QString parentPath, QObject* parent = nullptr);

    const QList<SiteWorkspace>& workspaces() const { return workspaces_; }
    const QList<WorktreeCandidate>& unservedWorktrees() const { return unservedWorktrees_; }
    const std::optional<QString>& databaseDefault() const { return databaseDefault_; }
    QString parentSite() const { return parentSite_; }
    QString parentPath() const { return parentPath_; }

    // All three lists, read off the main thread and published on it; overlapping refreshes each publish.
    void refresh();
    // Only the workspaces, from the registry, without asking the tool.
    void reloadWorkspaces();

signals:
    // Every list the store publishes, the same one included.
    void workspacesPublished(const QList<SiteWorkspace>& workspaces);
    void changed();

private:
    void publishWorkspaces(const QList<SiteWorkspace>& list);
    const QString parentSite_;
    const QString parentPath_;
    QList<SiteWorkspace> workspaces_;
    QList<WorktreeCandidate> unservedWorktrees_;
    std::optional<QString> databaseDefault_;
};

class WorkspaceCreates : public QObject {
    Q_OBJECT
public:
    struct Running {
        QUuid id;
        QSet<QString> hostsBefore;
    };

    static WorkspaceCreates& shared();
    WorkspaceCreates();

    const QHash<QString, Running>& running() const { return running_; }
    const QHash<QString, QString>& errors() const { return errors_; }

    void start(const QString& parentSite, Running running);
    void dismissError(const QString& parentSite);
    // Ends the creation only when it is still the one with that id.
    void finish(const QString& parentSite, const QUuid& id);
    // Ends the creation once a workspace shows up that was not there when it started.
    void completeIfNewHost(const QString& parentSite, const QStringList& sites);

signals:
    void changed();

private:
    void createDidFail(const QVariantMap& userInfo);
    QHash<QString, Running> running_;
    QHash<QString, QString> errors_;
};

// Whether the workspace is being set up by a process that is still there (signal 0 reaches it, or it exists but
// belongs to someone else).
bool isLiveProvisioning(const SiteWorkspace& workspace);

// The operations of one shown site's Workspaces section and the section state they keep.
class SiteWorkspacesOperations : public QObject {
    Q_OBJECT
public:
    struct DeleteFailure {
        QString name;
        QString message;
    };

    // Watches the store's lists and the deletion failures.
    SiteWorkspacesOperations(QString siteName, QString sitePath, SiteWorkspacesStore* store,
                             DevtoolsOrchestrator& studio, WorkspaceCreates& creates = WorkspaceCreates::shared(),
                             QObject* parent = nullptr);

    bool isCreating() const;
    bool hasLiveProvisioning() const;
    bool showsEmptyState() const;
    bool isPolling() const { return poll_.isActive(); }

    void startCreate();
    void createFromPopover();
    void dismissCreateError();
    // The confirmed deletion of pendingDelete.
    void performDelete();

    // The chosen database mode for new workspaces ("workspaceDatabaseMode", empty for the project default).
    QString databaseMode() const;
    bool collapsedWithWorkspaces() const;
    void setCollapsedWithWorkspaces(bool collapsed);

    std::optional<SiteWorkspace> pendingDelete;
    bool showCreatePopover = false;
    const QSet<QString>& deleting() const { return deleting_; }
    const std::optional<DeleteFailure>& deleteFailure() const { return deleteFailure_; }
    void clearDeleteFailure() { deleteFailure_.reset(); }

    // A creation given up after this long on the Studio host's road when neither a workspace nor a failure came.
    static constexpr int studioCreateTimeoutMs = 120000;
    static constexpr int provisioningPollMs = 3000;

signals:
    void changed();

private:
    void workspacesDidChange(const QList<SiteWorkspace>& list);
    void deleteDidFail(const QVariantMap& userInfo);
    void runCreateCommand(const QString& parent, const QString& path, const std::optional<QString>& database,
                          const QUuid& id);
    void updatePoll();

    const QString siteName_;
    const QString sitePath_;
    SiteWorkspacesStore* store_;
    DevtoolsOrchestrator& studio_;
    WorkspaceCreates& creates_;
    QSet<QString> deleting_;
    std::optional<DeleteFailure> deleteFailure_;
    QTimer poll_;
};

}  // namespace plix
