#pragma once
// The inspector's Workspaces section for one site: its workspaces and unserved git worktrees, a creation in
// progress or its error, the create popover with the database-mode picker, per-row open, database and delete
// buttons and menus, and the deletion's confirmation and failure alerts.
#include <QFrame>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>

#include "app/sites/inspector/workspaces/SiteWorkspacesStore.h"

class QPushButton;
class QVBoxLayout;

namespace plix {

class AgentActivityStore;
class AppState;
class DevtoolsOrchestrator;
class InspectorDisclosureHeading;
class TessikSite;

// "“name” — …": what a deletion removes, the workspace's own database when it has one on a server, and what
// becomes of its changes and branch: a branch with commits on no other branch (ownCommits, none when git could not
// tell) stays and is named.
QString deleteConfirmationMessage(const SiteWorkspace& workspace, std::optional<int> ownCommits);

class SiteWorkspacesInspectorSection : public QWidget {
    Q_OBJECT
public:
    SiteWorkspacesInspectorSection(std::shared_ptr<TessikSite> site, SiteWorkspacesStore& store,
                                   DevtoolsOrchestrator& studio, QWidget* parent = nullptr);

    SiteWorkspacesOperations& operations() { return *operations_; }
    bool isExpanded() const;
    void setExpanded(bool expanded);
    void openCreatePopover();
    void requestDelete(const SiteWorkspace& workspace);

    InspectorDisclosureHeading* heading() const { return heading_; }
    QPushButton* newWorkspaceButton() const { return plus_; }
    QWidget* list() const { return list_; }
    QFrame* createPopover() const { return popover_; }
    QMessageBox* deleteConfirmation() const { return confirmation_; }
    QMessageBox* deleteFailureAlert() const { return failure_; }
    // A row's context-menu item titles, by the workspace's site or the worktree's path.
    QStringList menuTitles(const QString& rowKey) const;

    // Where the rows' open actions go; tests catch them here.
    static std::function<void(const QUrl&)>& openUrl();

private:
    void rebuild();
    void syncAlerts();
    QWidget* makeWorkspaceRow(const SiteWorkspace& workspace);
    QWidget* makeWorktreeRow(const WorktreeCandidate& worktree);
    QWidget* makeErrorBanner(const QString& message);
    QWidget* makePopoverContent();
    void openWorkspaceDatabase(const SiteWorkspace& workspace);

    std::shared_ptr<TessikSite> site_;
    SiteWorkspacesStore& store_;
    AgentActivityStore& agentActivity_;
    AppState& appState_;
    std::unique_ptr<SiteWorkspacesOperations> operations_;
    bool expandedWhileEmpty_ = false;
    InspectorDisclosureHeading* heading_ = nullptr;
    QPushButton* plus_ = nullptr;
    QVBoxLayout* column_;
    QWidget* list_ = nullptr;
    QPointer<QFrame> popover_;
    QPointer<QMessageBox> confirmation_;
    std::optional<int> pendingOwnCommits_;
    QPointer<QMessageBox> failure_;
};

}  // namespace plix
