/*
 * Builds the JSON messages for the devtools side and the argument lists for the workspace tool,
 * and reads the tool's delete output. These functions only put values together: sending a message
 * or running the tool is left to the caller. The JSON builders share message, which adds the type,
 * and the terminal ones share one terminal id.
 */
#include "app/studio/handlers/DevtoolsContracts.h"

#include <QRegularExpression>

namespace plix::devtools {

namespace {
// The type is inserted last, so it would replace a member of that name. The members are taken by
// value, which leaves the caller's object unchanged.
QJsonObject message(const char* type, QJsonObject members) {
    members.insert(QStringLiteral("type"), QString::fromLatin1(type));
    return members;
}
}  // namespace

// Uses the same terminal id as spawnTerminal and killTerminal, so the three address one terminal
// of the worktree.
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
    // An absent model or session id leaves its member out altogether; it is not sent as null or as
    // an empty text.
    if (model) members.insert(QStringLiteral("model"), *model);
    if (sessionId) members.insert(QStringLiteral("sessionId"), *sessionId);
    return message("worktree.pull_base", members);
}

QJsonObject listWorktrees(const QString& repoId) { return message("worktree.list", {{"repoId", repoId}}); }

QJsonObject stopAgent(const QString& worktreeId) { return message("agent.stop", {{"worktreeId", worktreeId}}); }

}  // namespace plix::devtools

namespace plix::workspacetool {

// The command comes first, then the two paths by position, worktree before parent folder; swapping
// them would change their meaning. The options follow by name. Values are joined to their option
// in one argument, so a space in a branch or path needs no quoting as long as the list is not
// joined into a shell command.
QStringList provisionArguments(const Provision& provision) {
    QStringList arguments{QStringLiteral("workspace:provision"),
                          provision.worktreePath,
                          provision.parentFolder,
                          QStringLiteral("--branch=") + provision.branch,
                          QStringLiteral("--worktree-id=") + provision.worktreeId,
                          QStringLiteral("--repo-id=") + provision.repoId};
    // Options without a value are left out, so the tool can tell "not given" from an empty text.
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

// The lines "Kept branch a.", "Kept database b." and "The workspace shop has been deleted." give
// "Kept branch a; Kept database b". With only the closing line left the result is none, not an
// empty note.
std::optional<QString> keptBranchNote(const QString& deleteOutput) {
    // The tool says nothing else on its output: each line but its closing one and an error is a sentence of
    // what it kept, in whole, so that none is left out however it is worded.
    static const QRegularExpression done(QStringLiteral("^The workspace \\S+ has been deleted\\.$"));
    // Takes sequences ending in any letter, so cursor and erase codes go as well as colours.
    static const QRegularExpression colour(QStringLiteral("\x1b\\[[0-9;]*[A-Za-z]"));
    QStringList notes;
    for (const QString& each : deleteOutput.split(QLatin1Char('\n'))) {
        // Cleaning comes before the tests below: the closing pattern is anchored at both ends, and
        // a leftover colour code or \r would keep it from matching.
        QString line = QString(each).remove(colour).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("ERROR ")) || done.match(line).hasMatch()) continue;
        // Drops one full stop, so that the notes read as one sentence when joined by semicolons.
        if (line.endsWith(QLatin1Char('.'))) line.chop(1);
        notes << line;
    }
    if (notes.isEmpty()) return std::nullopt;
    return notes.join(QStringLiteral("; "));
}

QStringList serveHostArguments(const QString& site) {
    return {QStringLiteral("workspace:serve-host"), site, QStringLiteral("--json")};
}

// Takes the project's folder, where the merge, delete and serve-host commands take the site.
QStringList infoArguments(const QString& projectFolder) {
    return {QStringLiteral("workspace:info"), projectFolder, QStringLiteral("--json")};
}

}  // namespace plix::workspacetool
