#include "app/studio/handlers/DevtoolsContracts.h"

#include <QRegularExpression>

namespace plix::devtools {

namespace {
QJsonObject message(const char* type, QJsonObject members) {
    members.insert(QStringLiteral("type"), QString::fromLatin1(type));
    return members;
}
}  // namespace

QJsonObject runScript(const QString& worktreeId, const QString& command) {
    return message("run_script.run", {{"worktreeId", worktreeId}, {"terminalId", viteTerminal}, {"command", command}});
}

QJsonObject spawnTerminal(const QString& worktreeId) {
    return message("terminal.spawn", {{"worktreeId", worktreeId}, {"terminalId", viteTerminal}, {"forceReplay", true}});
}

QJsonObject killTerminal(const QString& worktreeId) {
    return message("terminal.kill", {{"worktreeId", worktreeId}, {"terminalId", viteTerminal}});
}

QJsonObject createWorktree(const QString& repoId, const QString& branch, bool baseFromOrigin, bool skipSetup) {
    return message(
        "worktree.create",
        {{"repoId", repoId}, {"branch", branch}, {"baseFromOrigin", baseFromOrigin}, {"skipSetup", skipSetup}});
}

QJsonObject deleteWorktree(const QString& id) { return message("worktree.delete", {{"id", id}}); }

QJsonObject pullBase(const QString& worktreeId, bool baseFromOrigin, const std::optional<QString>& model,
                     const std::optional<QString>& sessionId) {
    QJsonObject members{{"worktreeId", worktreeId}, {"baseFromOrigin", baseFromOrigin}};
    if (model) members.insert(QStringLiteral("model"), *model);
    if (sessionId) members.insert(QStringLiteral("sessionId"), *sessionId);
    return message("worktree.pull_base", members);
}

QJsonObject listWorktrees(const QString& repoId) { return message("worktree.list", {{"repoId", repoId}}); }

QJsonObject stopAgent(const QString& worktreeId) { return message("agent.stop", {{"worktreeId", worktreeId}}); }

}  // namespace plix::devtools

namespace plix::workspacetool {

QStringList provisionArguments(const Provision& provision) {
    QStringList arguments{QStringLiteral("workspace:provision"),
                          provision.worktreePath,
                          provision.parentFolder,
                          QStringLiteral("--branch=") + provision.branch,
                          QStringLiteral("--worktree-id=") + provision.worktreeId,
                          QStringLiteral("--repo-id=") + provision.repoId};
    if (provision.baseBranch) arguments << QStringLiteral("--base-branch=") + *provision.baseBranch;
    if (provision.baseCommit) arguments << QStringLiteral("--base-commit=") + *provision.baseCommit;
    if (provision.fullClone) arguments << QStringLiteral("--full-clone");
    if (provision.database) arguments << QStringLiteral("--database=") + *provision.database;
    if (provision.branchCreated) arguments << QStringLiteral("--branch-created");
    return arguments;
}

QStringList mergeArguments(const QString& site) { return {QStringLiteral("workspace:merge"), site}; }

QStringList deleteArguments(const QString& site) {
    return {QStringLiteral("workspace:delete"), site, QStringLiteral("--force")};
}

std::optional<QString> keptBranchNote(const QString& deleteOutput) {
    static const QRegularExpression note(
        QStringLiteral("^(\\S+ keeps [0-9]+ commits? that (is|are) on no other branch(?: of the submodule [^\\s:]+)?|"
                       "The branch \\S+ is kept: .+|The tag \\S+ of \\S+ stays in the repository(?: as \\S+(?=:))?|"
                       "The notes \\S+ of \\S+ (?:stay in the repository|are merged into the repository's own))"),
        QRegularExpression::MultilineOption);
    QStringList notes;
    for (auto matches = note.globalMatch(deleteOutput); matches.hasNext();) notes << matches.next().captured(1);
    if (notes.isEmpty()) return std::nullopt;
    return notes.join(QStringLiteral("; "));
}

QStringList serveHostArguments(const QString& site) {
    return {QStringLiteral("workspace:serve-host"), site, QStringLiteral("--json")};
}

QStringList infoArguments(const QString& projectFolder) {
    return {QStringLiteral("workspace:info"), projectFolder, QStringLiteral("--json")};
}

}  // namespace plix::workspacetool
