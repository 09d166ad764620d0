#pragma once
// What the Studio handlers send the devtools sidecar and run with the product's command-line tool, in one place:
// the sidecar's message objects (each handed to an open socket or not sent at all) and the tool's argument
// vectors (no shell in between, so every value reaches the tool as one argument).
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace plix::devtools {

inline const QString viteTerminal = QStringLiteral("vite");

// The script runs in the sidecar's terminal "vite"; its end comes back as a terminal-ended event.
QJsonObject runScript(const QString& worktreeId, const QString& command);
QJsonObject spawnTerminal(const QString& worktreeId);
QJsonObject killTerminal(const QString& worktreeId);
// Answered by "worktree.created" with a worktree record, or "worktree.create_error".
QJsonObject createWorktree(const QString& repoId, const QString& branch, bool baseFromOrigin, bool skipSetup);
QJsonObject deleteWorktree(const QString& id);
QJsonObject pullBase(const QString& worktreeId, bool baseFromOrigin, const std::optional<QString>& model,
                     const std::optional<QString>& sessionId);
// Answered by an array of worktree records.
QJsonObject listWorktrees(const QString& repoId);
QJsonObject stopAgent(const QString& worktreeId);

}  // namespace plix::devtools

namespace plix::workspacetool {

struct Provision {
    QString worktreePath;
    QString parentFolder;
    QString branch;
    QString worktreeId;
    QString repoId;
    std::optional<QString> baseBranch;
    std::optional<QString> baseCommit;
    bool fullClone = false;
    std::optional<QString> database;
    bool branchCreated = false;  // the branch was made for the workspace: its deletion may take it away
};

// Output: the last JSON object line ("site", "url", "database_mode", "database_name", "database_driver").
QStringList provisionArguments(const Provision& provision);
// Output: an "ERROR" line on failure.
QStringList mergeArguments(const QString& site);
// Run with PLIX_WORKSPACE_SOURCE=inspector; success shows in the registry afterwards.
QStringList deleteArguments(const QString& site);
// The deletion's sentences of what it kept ("ws-53ef keeps 2 commits that are on no other branch: the branch stays in
// the repository", "The 2 stashed changes of shop-copy stay in the stash of /srv/shop"), every line it says but its
// last ("The workspace … has been deleted.") and an error, each without its full stop, joined by "; ", if there are
// any.
std::optional<QString> keptBranchNote(const QString& deleteOutput);
// Output: the last deciding line (WorkspaceServeResult::parse).
QStringList serveHostArguments(const QString& site);
// Output: WorkspaceInfo::parse.
QStringList infoArguments(const QString& projectFolder);

}  // namespace plix::workspacetool
