#pragma once
// The Studio host's workspace side: one serial queue on which callers queue their workspace requests without
// waiting, creation and deletion through the product's command-line tool with their failures announced, and the
// project information that the tool's "workspace:info" reports.
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>

#include "app/studio/host/DevServerAutoStart.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

// What the Studio keeps of one site: its page and the prompts handed to its coding agent, in order, until the
// sidecar takes them.
struct StudioSession {
    struct Prompt {
        QString text;
        QString agent;  // empty: the sidecar's default agent
        std::optional<QString> model;
        bool operator==(const Prompt&) const = default;
    };
    QString siteKey;
    std::optional<QString> pageAddress;
    bool isBuild = false;
    QList<Prompt> pendingPrompts;
    // What runs for the site is to be stopped once the sidecar is connected.
    bool pendingDevStop = false;
};

// The site key of a host: lower case, without a final ".test".
QString studioSiteKey(const QString& host);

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

    // On queue(). Finds or opens the site's Studio session, records the page when it has none, marks it as a
    // build and queues the prompt for the agent (none: the default agent) with the model.
    void startPromptBuild(const QString& siteHost, const QString& prompt, const std::optional<QString>& agent,
                          const std::optional<QString>& model, const QString& pageAddress);
    // Returns at once; on queue() stores the site's dev-server choice, has the site's session stop what runs for
    // it when the choice turned auto-start off (Studio switch on), re-allows the site's dev stack when a changed
    // choice leaves it on, and posts "PlixDevServerAutoStartChanged" with the site key on the main queue.
    void setDevServerAutoStart(DevServerAutoStartMode mode, const QString& site);

    // On queue(). The session of a site key, when one is open.
    std::optional<StudioSession> session(const QString& siteKey) const;

private:
    DevtoolsOrchestrator();
    platform::dispatch::SerialQueue queue_;
    QMap<QString, StudioSession> sessions_;
};

// What the tool reports of a site folder's project; the empty value at once, without running the tool, when the
// folder has no worktrees and no project file. Blocking: run it off the main thread.
WorkspaceInfo fetchWorkspaceInfo(const QString& folder);

}  // namespace plix
