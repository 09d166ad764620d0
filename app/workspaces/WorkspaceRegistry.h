#pragma once
// The workspace registry file (<base>/config/tessik/workspaces.json), which the product's command-line tool
// writes when it serves a git worktree of a site as a site of its own. Read afresh on every query; the
// application's only write removes records of workspaces whose folder is gone.
#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace platform::fswatch {
class FolderWatch;
}

namespace plix {

// Posted without sender or user information whenever a workspace came or went; every site's list reloads.
inline constexpr char workspacesChangedNotification[] = "PlixWorkspacesChanged";
// "site" (the parent site) and "message".
inline constexpr char workspaceCreateFailedNotification[] = "PlixWorkspaceCreateFailed";
// "host" (the workspace's site) and "message".
inline constexpr char workspaceDeleteFailedNotification[] = "PlixWorkspaceDeleteFailed";

struct SiteWorkspace {
    QString name;
    QString site;  // the name the workspace is served under
    QString url;
    QString path;
    QString parentSite;  // the site it was made from
    QString parentPath;  // the main checkout a merge goes into
    QString branch;
    std::optional<QString> baseBranch;
    std::optional<QString> baseCommit;
    bool secured = false;
    std::optional<QString> phpVersion;
    bool fullClone = false;
    QString createdBy;
    std::optional<QString> devtoolsWorktreeId;
    std::optional<QString> devtoolsRepoId;
    std::optional<QString> createdAt;
    std::optional<QString> kind;  // "worktree" or "clone"; absent reads as "clone"
    std::optional<QString> databaseMode;
    std::optional<QString> databaseName;
    std::optional<QString> databaseDriver;
    std::optional<QString> status;  // "provisioning" while the setup process runs
    std::optional<qint32> provisioningPid;
    friend bool operator==(const SiteWorkspace&, const SiteWorkspace&) = default;

    // {"mode": the mode or "shared", "name": the name or null, "driver": the driver or null}.
    QJsonObject databaseDescription() const;
};

class WorkspaceRegistry {
public:
    WorkspaceRegistry();
    ~WorkspaceRegistry();
    WorkspaceRegistry(const WorkspaceRegistry&) = delete;
    WorkspaceRegistry& operator=(const WorkspaceRegistry&) = delete;

    static QString filePath();
    // The records in file order; empty when there is no file, none when it cannot be read or decoded.
    static std::optional<QList<SiteWorkspace>> load();
    // The file's bytes as records: the object's "workspaces", every record whole, snake_case keys.
    static std::optional<QList<SiteWorkspace>> decode(const QByteArray& bytes);
    // Pretty-printed, slashes unescaped; unknown keys are not written back.
    static QByteArray encode(const QList<SiteWorkspace>& records);
    // The first record served under exactly that site name.
    static std::optional<SiteWorkspace> workspace(const QString& site);
    // The site names of every record; empty when the file gives no list.
    static QSet<QString> allSites();
    // The records made from the parent site, in file order; none at all when the file gives no list.
    static QList<SiteWorkspace> workspaces(const QString& parentSite);
    // Replaces the file through "workspaces.json.<pid>.tmp"; a failure is logged and leaves the old file. Whether it
    // wrote.
    static bool save(const QList<SiteWorkspace>& records);
    // Removes every record of the site, under the lock the command-line tool takes for its own writes and from
    // the file as it is then, so that a record the tool wrote meanwhile stays. Writes nothing when the file gives
    // no list, when no record was removed, or when the lock cannot be had within a few seconds (logged). Whether it
    // wrote.
    static bool removeWorkspace(const QString& site);

    // Run on the main thread after the file's bytes changed. Set before watching.
    std::function<void()> onChange;
    // (Re)starts watching the registry's folder; false when it cannot be watched (queries still work).
    bool startWatching();
    bool isWatching() const;

private:
    void folderDidChange();

    std::unique_ptr<platform::fswatch::FolderWatch> directoryWatcher_;
    std::optional<QByteArray> lastKnownContents_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The mode a new workspace gets: the preferred one when not empty, else the fallback when given (even empty),
// else "shared"; anything but "shared", "empty" and "clone" becomes "shared".
QString resolveDatabaseMode(const std::optional<QString>& preferred, const std::optional<QString>& fallback);

// A git worktree of a site that no workspace serves, as the tool's "workspace:info" reports it.
struct WorktreeCandidate {
    QString path;
    std::optional<QString> branch;
    QString name;
    std::optional<QString> head;
    bool detached = false;
    QString host;
    QString url;
    QString serveUrl;
    // The branch, else the head (or the name) followed by " (detached)".
    QString title() const;
    friend bool operator==(const WorktreeCandidate&, const WorktreeCandidate&) = default;
};

struct WorkspaceInfo {
    std::optional<QString> databaseDefault;
    QList<WorktreeCandidate> unserved;
    // The output of "workspace:info --json": the JSON object from a line that begins with "{" to the end, the
    // first such line whose tail parses. Output without one gives the empty value; an undecodable "unserved"
    // list gives no worktrees.
    static WorkspaceInfo parse(const QString& output);
    // {"database": the default or null}.
    QJsonObject defaultsObject() const;
    friend bool operator==(const WorkspaceInfo&, const WorkspaceInfo&) = default;
};

// "shared", "empty" and "clone".
const QSet<QString>& workspaceDatabaseModes();

}  // namespace plix
