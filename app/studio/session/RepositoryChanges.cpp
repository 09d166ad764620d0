// The changes view's git actions. A commit is the coding agent's work: the session books the run, sends the
// widget's instructions as a prompt and, when that run ends, looks at the repository to say whether everything was
// committed (and pushed). A discard is done here with git on the shared pool, every path kept inside the repository.
#include "app/studio/session/RepositoryChanges.h"
#include "app/studio/session/DevtoolsSession.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/base/ResourceFiles.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/BrowserDispatch.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using namespace std::chrono_literals;

const QString stillResolving = QStringLiteral("The project is still being resolved \u2014 try again in a moment.");
const QString notGit = QStringLiteral("This project is not a git repository.");

QString refusal(const QString& path) { return QStringLiteral("Refusing to touch ") + path + QLatin1Char('.'); }

enum class Walk { inside, missing, throughLink };

// Whether the components before the last stay real folders inside the root: a link there could lead anywhere.
Walk walkComponents(const QString& root, const QByteArray& relative) {
    const QList<QByteArray> parts = relative.split('/');
    QByteArray path = QFile::encodeName(root);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].isEmpty() || parts[i] == ".") continue;
        path += '/' + parts[i];
        struct stat info {};
        if (::lstat(path.constData(), &info) != 0) return Walk::missing;
        if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) return Walk::throughLink;
    }
    return Walk::inside;
}

// The name as given (a file's name may begin or end with a space or "~"), none when it is blank, absolute, has a
// ".." component or a NUL.
std::optional<QByteArray> safeRelativeName(const QByteArray& name) {
    // The name is always taken below the repository's root, so "~" names a file there ("~lock.txt"), no home.
    const QByteArray trimmed = name.trimmed();
    if (trimmed.isEmpty() || trimmed.startsWith('/') || name.contains('\0')) return std::nullopt;
    for (const QByteArray& part : name.split('/'))
        if (part == "..") return std::nullopt;
    return name;
}

QString realRoot(const QString& repository) { return resolvedRealPath(QDir::cleanPath(repository)); }

}  // namespace

QString gitHeadCommit(const QString& repository) {
    return gitOutput(repository, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                                  QStringLiteral("HEAD")})
        .value_or(QString())
        .trimmed();
}

std::optional<qint64> unpushedCommitCount(const QString& repository) {
    const auto output = gitOutput(
        repository, {QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("@{upstream}..HEAD")});
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+\\z"));
    if (!output || !decimal.match(*output).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 count = output->toLongLong(&ok);
    return ok ? std::optional(count) : std::nullopt;
}

std::optional<QString> safeRelativePath(const QString& path) {
    if (!safeRelativeName(path.toUtf8())) return std::nullopt;
    return path;
}

namespace {

std::optional<QString> deleteUntracked(const ChangedPath& path, const QString& repository) {
    const QString root = realRoot(repository);
    if (walkComponents(root, path.name) == Walk::throughLink) return refusal(path.shown);
    const QByteArray target = QFile::encodeName(root) + '/' + path.name;
    struct stat info {};
    if (::lstat(target.constData(), &info) != 0) return std::nullopt;
    // remove_all takes a link itself away and never descends through one.
    std::error_code error;
    std::filesystem::remove_all(std::filesystem::path(target.toStdString()), error);
    if (error)
        return QStringLiteral("Could not delete ") + path.shown + QStringLiteral(": ") +
               QString::fromStdString(error.message());
    return std::nullopt;
}

}  // namespace

std::optional<QString> deleteUntrackedFile(const QString& relativePath, const QString& repository) {
    return deleteUntracked({relativePath.toUtf8(), relativePath}, repository);
}

std::optional<QString> discardChangedPaths(const QList<ChangedPath>& paths, const QString& repository) {
    const QString root = realRoot(repository);
    // Names are names, never patterns: "*.php" is the file of that name only.
    const QByteArray literal = "--literal-pathspecs";
    for (const ChangedPath& given : paths) {
        const std::optional<QByteArray> path = safeRelativeName(given.name);
        if (!path || walkComponents(root, *path) == Walk::throughLink) return refusal(given.shown);
        const auto changed = [&] {
            return gitBytes(repository, {literal, "status", "--porcelain", "-z", "--untracked-files=all", "--", *path});
        };
        const std::optional<QByteArray> before = changed();
        if (!before) return QStringLiteral("git could not tell what changed in ") + given.shown + QLatin1Char('.');
        if (before->isEmpty())
            return QStringLiteral("Nothing named ") + given.shown + QStringLiteral(" has changes to discard.");
        QString error;
        const bool inHead = gitBytes(repository, {"cat-file", "-e", "HEAD:" + *path}).has_value();
        if (inHead) {
            if (!gitBytes(repository, {literal, "checkout", "-q", "HEAD", "--", *path}, &error)) return error;
        } else {
            if (!gitBytes(repository, {literal, "rm", "-q", "--cached", "--ignore-unmatch", "--", *path}, &error))
                return error;
            if (auto failed = deleteUntracked({*path, given.shown}, repository)) return failed;
        }
        // The steps' word is not taken for it: what git still lists was not discarded.
        const std::optional<QByteArray> after = changed();
        if (!after || !after->isEmpty())
            return given.shown + QStringLiteral(" still has changes: the discard did not take them away.");
    }
    return std::nullopt;
}

std::optional<QString> discardPaths(const QStringList& paths, const QString& repository) {
    QList<ChangedPath> named;
    for (const QString& path : paths) named.push_back({path.toUtf8(), path});
    return discardChangedPaths(named, repository);
}

std::optional<QString> discardAllChanges(const QString& repository) {
    if (auto error = WorkspaceMergeGit::run(repository, {QStringLiteral("reset"), QStringLiteral("-q"),
                                                         QStringLiteral("--hard"), QStringLiteral("HEAD")}))
        return error;
    const auto listed = gitBytes(repository, {"ls-files", "--others", "--exclude-standard", "-z"});
    if (!listed) return QStringLiteral("Could not list the new files.");
    for (const QByteArray& name : listed->split('\0'))
        if (!name.isEmpty())
            if (auto error = deleteUntracked({name, QString::fromUtf8(name)}, repository)) return error;
    return std::nullopt;
}

// ---- the session's side ----

void DevtoolsSession::offQueue(std::function<std::function<void(DevtoolsSession&)>()> work) {
    std::weak_ptr<DevtoolsOrchestrator> weakHost = orchestrator;
    std::weak_ptr<DevtoolsSession> weak = shared_from_this();
    platform::dispatch::globalAsync([work = std::move(work), weakHost, weak] {
        std::function<void(DevtoolsSession&)> then = work();
        if (auto host = weakHost.lock())
            host->queue().async([then = std::move(then), weak] {
                if (auto self = weak.lock()) then(*self);
            });
    });
}

void DevtoolsSession::commitChanges(const QString& action, const QString& prompt, const std::optional<QString>& model,
                                    const SessionId& given, const QString& commitMessage) {
    const SessionId sessionId = conversations_.commitConversation(given);
    if (conversations_.hasCommitRun(sessionId)) return;
    auto fail = [&](const QString& message) {
        conversations_.sendSessionScoped(Json{{"type", "repo.commit.error"}, {"message", message.toStdString()}},
                                         sessionId, true);
    };
    if (isNonGit) return fail(notGit);
    const std::optional<QString> root = projectRoot();
    if (!root || !worktreeId || prompt.isEmpty()) return fail(stillResolving);
    // Read here, before the agent can commit: a commit within the same second as the ask is the run's too.
    conversations_.bookCommitRun(sessionId, action, *root, gitHeadCommit(*root));
    conversations_.sendSessionScoped(Json{{"type", "repo.commit.started"}}, sessionId, true);
    Json request{{"type", "agent.prompt"},
                 {"worktreeId", worktreeId->toStdString()},
                 {"prompt", prompt.toStdString()},
                 {"systemPromptLabel",
                  action == QLatin1String("commit-push") ? "Committing and pushing changes" : "Committing changes"},
                 {"previewUrl", defaultPreviewUrl().toStdString()}};
    if (model) request["model"] = model->toStdString();
    if (sessionId) request["sessionId"] = sessionId->toStdString();
    if (workspace) request["workspace"] = true;
    if (!commitMessage.trimmed().isEmpty()) request["commitMessage"] = commitMessage.trimmed().toStdString();
    if (sendToSidecar(request)) return;
    conversations_.dropCommitRun(sessionId);
    fail(QStringLiteral("The agent service is offline \u2014 try again in a moment."));
}

void DevtoolsSession::discardChanges(const std::optional<QList<ChangedPath>>& paths) {
    auto fail = [&](const QString& message) {
        sendJSON(Json{{"type", "repo.discard.error"}, {"message", message.toStdString()}});
    };
    if (isNonGit) return fail(notGit);
    const std::optional<QString> root = projectRoot();
    if (!root) return fail(stillResolving);
    if (conversations_.commitInProgress())
        return fail(QStringLiteral("A commit is in progress \u2014 wait for it to finish."));
    offQueue([paths, root = *root]() -> std::function<void(DevtoolsSession&)> {
        const std::optional<QString> error = paths ? discardChangedPaths(*paths, root) : discardAllChanges(root);
        return [error](DevtoolsSession& session) { session.finishDiscard(error); };
    });
}

void DevtoolsSession::finishDiscard(const std::optional<QString>& error) {
    if (error)
        sendJSON(Json{{"type", "repo.discard.error"}, {"message", error->toStdString()}});
    else
        sendJSON(Json{{"type", "repo.discard.completed"}});
    scheduleWorkspaceRefresh(0ms);
}

}  // namespace plix
