#pragma once
// The Studio host's workspace side: one serial queue on which callers queue their workspace requests without
// waiting, creation and deletion through the product's command-line tool with their failures announced, and the
// project information that the tool's "workspace:info" reports.
#include <QJsonObject>
#include <QString>

#include <optional>

#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

class DevtoolsOrchestrator {
public:
    static DevtoolsOrchestrator& shared();

    platform::dispatch::SerialQueue& queue() { return queue_; }
    WorkspaceRegistry workspaceRegistry;

    // On queue(). Creates a workspace of the parent site in the site's folder; success shows as a new registry
    // record (and "PlixWorkspacesChanged"), failure as "PlixWorkspaceCreateFailed". The request's prompt and the
    // Studio flag wait for a Studio session, which this host does not open.
    void requestWorkspaceCreate(const QString& parentSite, const QJsonObject& request, bool openStudio,
                                const std::optional<QString>& databaseMode);
    // On queue(). Deletes the workspace served under the site name; a failure posts "PlixWorkspaceDeleteFailed".
    void deleteWorkspace(const QString& site);

private:
    DevtoolsOrchestrator();
    platform::dispatch::SerialQueue queue_;
};

// What the tool reports of a site folder's project; the empty value at once, without running the tool, when the
// folder has no worktrees and no project file. Blocking: run it off the main thread.
WorkspaceInfo fetchWorkspaceInfo(const QString& folder);

}  // namespace plix
