#pragma once
// The workspace registry file (<base>/config/tessik/workspaces.json), which the product's command-line tool
// writes when it serves a git worktree of a site as a site of its own. Read afresh on every query.
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace plix {

// Posted without sender or user information whenever a workspace came or went; every site's list reloads.
inline constexpr char workspacesChangedNotification[] = "PlixWorkspacesChanged";
// "site" (the parent site) and "message".
inline constexpr char workspaceCreateFailedNotification[] = "PlixWorkspaceCreateFailed";
// "host" (the workspace's site) and "message".
inline constexpr char workspaceDeleteFailedNotification[] = "PlixWorkspaceDeleteFailed";

struct SiteWorkspace {
    QString name;
    QString site;        // the name the workspace is served under; its host is the site followed by ".test"
    QString parentSite;  // the site it was made from
    QString path;
    QString url;
    QString branch;
    std::optional<QString> kind;  // "worktree" for an adopted git worktree
    std::optional<QString> databaseMode;
    std::optional<QString> databaseName;
    std::optional<QString> databaseDriver;
    std::optional<QString> status;  // "provisioning" while the setup process runs
    std::optional<qint32> provisioningPid;
    friend bool operator==(const SiteWorkspace&, const SiteWorkspace&) = default;
};

class WorkspaceRegistry {
public:
    static QString filePath();
    // The records in file order; empty when there is no file, none when it cannot be read or decoded (an object
    // without "workspaces", a record without its site name, or an optional field of the wrong type).
    static std::optional<QList<SiteWorkspace>> load();
    // The site names of every record; empty when the file gives no list.
    static QSet<QString> allSites();
    // The records made from the parent site, in file order; none at all when the file gives no list.
    static QList<SiteWorkspace> workspaces(const QString& parentSite);
};

// A git worktree of a site that no workspace serves, as the tool's "workspace:info" reports it.
struct WorktreeCandidate {
    QString path;
    std::optional<QString> branch;
    QString name;
    std::optional<QString> head;
    QString host;
    QString serveUrl;
    // The branch, else the head (or the name) followed by " (detached)".
    QString title() const;
    friend bool operator==(const WorktreeCandidate&, const WorktreeCandidate&) = default;
};

struct WorkspaceInfo {
    std::optional<QString> databaseDefault;
    QList<WorktreeCandidate> unserved;
    // The output of "workspace:info --json": the JSON object from the first line that begins with "{" to the end.
    // Output without one gives the empty value; an undecodable "unserved" list gives no worktrees.
    static WorkspaceInfo parse(const QString& output);
    friend bool operator==(const WorkspaceInfo&, const WorkspaceInfo&) = default;
};

// "shared", "empty" and "clone".
const QSet<QString>& workspaceDatabaseModes();
// The chosen mode when not empty, else the project's default, else "shared"; anything else becomes "shared".
QString effectiveWorkspaceDatabaseMode(const QString& chosen, const std::optional<QString>& projectDefault);

}  // namespace plix
