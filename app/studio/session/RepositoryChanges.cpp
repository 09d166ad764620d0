// The changes view's git actions. A commit is the coding agent's work: the workspaces book the run with the
// conversations, send the widget's instructions as a prompt and, when that run ends, look at the repository to say
// whether everything was committed (and pushed). A discard is done here with git on the shared pool, every path
// kept inside the repository. Also the view's refresh and the repository's first commit, both the sidecar's.
#include "app/studio/session/RepositoryChanges.h"
#include "app/studio/session/StudioWorkspaces.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <filesystem>

#include "app/base/ResourceFiles.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/BrowserDispatch.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Json = platform::json::Value;
using namespace std::chrono_literals;

// commit() and discard() both answer with this while the project root is unknown, and commit()
// also when no worktree is adopted yet.
const QString stillResolving = QStringLiteral("The project is still being resolved \u2014 try again in a moment.");
const QString notGit = QStringLiteral("This project is not a git repository.");

QString refusal(const QString& path) { return QStringLiteral("Refusing to touch ") + path + QLatin1Char('.'); }

// The two ways of not being inside are kept apart because both callers refuse only throughLink. A
// missing folder is an ordinary case: there is nothing to delete, or git puts the folder back with
// the file.
enum class Walk { inside, missing, throughLink };

// Whether the components before the last stay real folders inside the root: a link there could lead anywhere.
Walk walkComponents(const QString& root, const QByteArray& relative) {
    // For "a/b/c.txt" the loop looks at root/a and root/a/b and leaves c.txt to the caller, so a
    // name whose last component is a link still counts as inside.
    const QList<QByteArray> parts = relative.split('/');
    QByteArray path = QFile::encodeName(root);
    for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
        // Components such as those in "a//./b" lead nowhere new, so they are left out of the path.
        if (parts[i].isEmpty() || parts[i] == ".") continue;
        path += '/' + parts[i];
        struct stat info {};
        // lstat describes the link itself. With stat a link to a folder would look like a real
        // folder and pass the test below.
        if (::lstat(path.constData(), &info) != 0) return Walk::missing;
        // An ordinary file in the middle of the path ends here too, since nothing can lie below
        // it.
        if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) return Walk::throughLink;
    }
    return Walk::inside;
}

// The name as given (a file's name may begin or end with a space or "~"), none when it is blank, absolute, has a
// ".." component or a NUL.
std::optional<QByteArray> safeRelativeName(const QByteArray& name) {
    // The name is always taken below the repository's root, so "~" names a file there ("~lock.txt"), no home.
    const QByteArray trimmed = name.trimmed();
    // The trimmed copy serves only these tests: " /etc" is refused like "/etc", while " a.txt" is
    // returned further down with its space.
    if (trimmed.isEmpty() || trimmed.startsWith('/') || name.contains('\0')) return std::nullopt;
    // Whole components are compared, so "a/../b" is refused while "a..b" and "..x" remain ordinary
    // names.
    for (const QByteArray& part : name.split('/'))
        if (part == "..") return std::nullopt;
    return name;
}

// walkComponents tests only what lies below this root, so a link in the project's own path is no
// reason to refuse.
QString realRoot(const QString& repository) { return resolvedRealPath(QDir::cleanPath(repository)); }

// The commit HEAD names; empty before the first commit or when git cannot tell.
QString headCommit(const QString& repository) {
    // With --verify, rev-parse fails when HEAD names no commit instead of echoing the word HEAD,
    // which would pass for a commit in commitFailed's comparison.
    return gitOutput(repository, {QStringLiteral("rev-parse"), QStringLiteral("--verify"), QStringLiteral("--quiet"),
                                  QStringLiteral("HEAD")})
        .value_or(QString())
        .trimmed();
}

}  // namespace

std::optional<qint64> unpushedCommitCount(const QString& repository) {
    // The range holds what HEAD reaches and the upstream does not. The upstream is the local
    // remote-tracking branch, so the count is as fresh as the last fetch or push and needs no
    // network.
    const auto output = gitOutput(
        repository, {QStringLiteral("rev-list"), QStringLiteral("--count"), QStringLiteral("@{upstream}..HEAD")});
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+\\z"));
    // The whole text has to be a number: anything before or after the digits gives none rather
    // than a count read from part of it.
    if (!output || !decimal.match(*output).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 count = output->toLongLong(&ok);
    // ok is false when the digits do not fit into 64 bits, and that gives none as well.
    return ok ? std::optional(count) : std::nullopt;
}

std::optional<QString> safeRelativePath(const QString& path) {
    if (!safeRelativeName(path.toUtf8())) return std::nullopt;
    return path;
}

namespace {

// The one place that deletes from disk, shared by the single deletion and both discards. None
// stands for deleted and for nothing there alike; a text is the error to show.
std::optional<QString> deleteUntracked(const ChangedPath& path, const QString& repository) {
    const QString root = realRoot(repository);
    if (walkComponents(root, path.name) == Walk::throughLink) return refusal(path.shown);
    const QByteArray target = QFile::encodeName(root) + '/' + path.name;
    struct stat info {};
    // A failing lstat means there is nothing to delete. A path whose parent folder walkComponents
    // found missing ends here too.
    if (::lstat(target.constData(), &info) != 0) return std::nullopt;
    // remove_all takes a link itself away and never descends through one.
    std::error_code error;
    // The error_code overload reports a failure instead of throwing. A folder may already have
    // lost some of its contents by then.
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
        // Asked before and after the discard; empty output means git sees no change at this name.
        // -z keeps unusual names unquoted, and --untracked-files=all names the files of a new
        // folder one by one.
        const auto changed = [&] {
            return gitBytes(repository, {literal, "status", "--porcelain", "-z", "--untracked-files=all", "--", *path});
        };
        const std::optional<QByteArray> before = changed();
        if (!before) return QStringLiteral("git could not tell what changed in ") + given.shown + QLatin1Char('.');
        // An ignored file ends here too and stays on disk, because status does not list ignored
        // files unless asked to.
        if (before->isEmpty())
            return QStringLiteral("Nothing named ") + given.shown + QStringLiteral(" has changes to discard.");
        QString error;
        // cat-file -e only tests existence, and that picks the way back: a modified or deleted
        // file is in HEAD and can be restored, a new one, staged or not, has to go.
        const bool inHead = gitBytes(repository, {"cat-file", "-e", "HEAD:" + *path}).has_value();
        if (inHead) {
            // Checking out from HEAD rewrites the index entry and the working file, so staged and
            // unstaged changes go together. From the index alone, the staged ones would survive.
            if (!gitBytes(repository, {literal, "checkout", "-q", "HEAD", "--", *path}, &error)) return error;
        } else {
            // The index entry goes first, so a failing git leaves the file on disk.
            // --ignore-unmatch lets a file pass that was never staged and has no entry.
            if (!gitBytes(repository, {literal, "rm", "-q", "--cached", "--ignore-unmatch", "--", *path}, &error))
                return error;
            if (auto failed = deleteUntracked({*path, given.shown}, repository)) return failed;
        }
        // The steps' word is not taken for it: what git still lists was not discarded.
        const std::optional<QByteArray> after = changed();
        // When git cannot answer this second time, the path counts as not discarded.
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
    // The reset comes before the listing: it restores tracked files and removes those staged as
    // new, so what ls-files finds afterwards is the untracked rest. If it fails, nothing untracked
    // is deleted.
    if (auto error = WorkspaceMergeGit::run(repository, {QStringLiteral("reset"), QStringLiteral("-q"),
                                                         QStringLiteral("--hard"), QStringLiteral("HEAD")}))
        return error;
    // --exclude-standard leaves out what the ignore files cover, so ignored build output and local
    // settings survive.
    const auto listed = gitBytes(repository, {"ls-files", "--others", "--exclude-standard", "-z"});
    if (!listed) return QStringLiteral("Could not list the new files.");
    // Each name ends with a NUL, so "a\0b\0" splits into "a", "b" and an empty text. The empty one
    // must be skipped: as a name it would make the root itself the target of the deletion.
    for (const QByteArray& name : listed->split('\0'))
        if (!name.isEmpty())
            if (auto error = deleteUntracked({name, QString::fromUtf8(name)}, repository)) return error;
    return std::nullopt;
}

// ---- the workspaces' side ----

namespace {

// The widget's list of paths: each name's text, with its exact bytes when the page sent them; none: every change.
// A list that is not all texts must not turn into every change: an error then.
std::expected<std::optional<QList<ChangedPath>>, QString> discardedPaths(const Json& message) {
    const QString refused =
        QStringLiteral("The discard request named something other than file paths; nothing was discarded.");
    // True only when the key holds an array of nothing but strings; an empty array passes.
    const auto texts = [&](const char* key) {
        const auto found = message.is_object() ? message.find(key) : message.end();
        if (found == message.end() || !found->is_array()) return false;
        return std::all_of(found->begin(), found->end(), [](const Json& entry) { return entry.is_string(); });
    };
    const bool listed = message.is_object() && message.contains("paths") && message["paths"].is_array();
    // Exact bytes without a list of paths are refused as well, since falling through would return
    // none, which discard() takes as every change.
    if ((listed && !texts("paths")) || (!listed && message.is_object() && message.contains("pathBytes")))
        return std::unexpected(refused);
    // None and an empty list differ: none discards everything, while "paths": [] yields an empty
    // list, for which discardChangedPaths does nothing and reports no error.
    if (!listed) return std::nullopt;
    QList<ChangedPath> paths;
    for (const Json& path : message["paths"]) {
        const QString shown = QString::fromStdString(path.get<std::string>());
        paths.append({shown.toUtf8(), shown});
    }
    // Each name's exact bytes beside its text, base64, as the sidecar listed them: a name that is no UTF-8 reached
    // the page with its bad bytes replaced.
    if (message.contains("pathBytes")) {
        // Names and bytes are paired by position, so the counts must agree: two paths with one
        // entry of bytes are refused.
        if (!texts("pathBytes") || message["pathBytes"].size() != std::size_t(paths.size()))
            return std::unexpected(refused);
        for (qsizetype i = 0; i < paths.size(); ++i) {
            // Without the abort option the decoder skips invalid characters and would return some
            // other name, which might belong to a different file.
            const auto decoded =
                QByteArray::fromBase64Encoding(QByteArray::fromStdString(message["pathBytes"][i].get<std::string>()),
                                               QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded) return std::unexpected(refused);
            // Only the name given to git and the file system changes; shown keeps the page's text
            // for messages.
            paths[i].name = *decoded;
        }
    }
    return paths;
}

}  // namespace

void StudioWorkspaces::addChangesRows(PartRows& rows) {
    rows.browser("changes.refresh", [this](const Json&, const PartRows::Socket&) { refreshChanges(); });
    rows.browser("repo.git_init", [this](const Json&, const PartRows::Socket&) {
        if (const std::optional<QString>& repoId = link_.repoId())
            link_.sendToSidecar(Json{{"type", "repo.git_init"}, {"repoId", repoId->toStdString()}});
    });
    // Any action other than "commit-push" becomes "commit", so the code that handles the end of a
    // run has two values to tell apart.
    rows.browser("repo.commit", [this](const Json& message, const PartRows::Socket&) {
        commit(browserread::text(message, "action") == QLatin1String("commit-push") ? QStringLiteral("commit-push")
                                                                                    : QStringLiteral("commit"),
               browserread::text(message, "prompt"), browserread::string(message, "model"),
               browserread::nonEmptyString(message, "sessionId"), browserread::text(message, "message"));
    });
    rows.browser("repo.discard", [this](const Json& message, const PartRows::Socket&) {
        const auto paths = discardedPaths(message);
        if (!paths) return link_.send(Json{{"type", "error"}, {"message", paths.error().toStdString()}});
        discard(*paths);
    });
}

void StudioWorkspaces::refreshChanges() {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    if (!worktreeId) {
        // Set before the resolve starts, so that worktreeAdopted() finds it however soon the
        // worktree arrives. Several refreshes in the meantime share the flag and lead to one
        // diff.get.
        changesRefreshPending_ = true;
        link_.resolveWorktree();
        return;
    }
    link_.sendToSidecar(Json{{"type", "diff.get"}, {"worktreeId", worktreeId->toStdString()}});
}

void StudioWorkspaces::worktreeAdopted() {
    const std::optional<QString>& worktreeId = link_.worktreeId();
    // The exchange reads and clears the flag in one step, so a later adoption does not repeat the
    // request.
    if (std::exchange(changesRefreshPending_, false) && worktreeId)
        link_.sendToSidecar(Json{{"type", "diff.get"}, {"worktreeId", worktreeId->toStdString()}});
}

void StudioWorkspaces::commit(const QString& action, const QString& prompt, const std::optional<QString>& model,
                              const SessionId& given, const QString& commitMessage) {
    const SessionId sessionId = given ? given : handed_.runs.runConversation();
    // A second request for a conversation that is already committing is dropped without an answer;
    // the first run goes on reporting.
    if (handed_.runs.committing(sessionId)) return;
    auto fail = [&](const QString& message) {
        link_.sendForConversation(Json{{"type", "repo.commit.error"}, {"message", message.toStdString()}}, sessionId);
    };
    if (link_.isNonGit()) return fail(notGit);
    // Copies, since the link returns the worktree id as a reference into the session.
    const std::optional<QString> root = link_.projectRoot();
    const std::optional<QString> worktreeId = link_.worktreeId();
    if (!root || !worktreeId || prompt.isEmpty()) return fail(stillResolving);
    // Read here, before the agent can commit: a commit within the same second as the ask is the run's too.
    handed_.runs.bookCommit(sessionId, action, *root, headCommit(*root));
    // Sent before the prompt, so the page hears of the start before any result. If the sidecar
    // turns out to be unreachable, the error at the end follows it.
    link_.sendForConversation(Json{{"type", "repo.commit.started"}}, sessionId);
    Json request{{"type", "agent.prompt"},
                 {"worktreeId", worktreeId->toStdString()},
                 {"prompt", prompt.toStdString()},
                 {"systemPromptLabel",
                  action == QLatin1String("commit-push") ? "Committing and pushing changes" : "Committing changes"},
                 {"previewUrl", link_.previewUrl().toStdString()}};
    if (model) request["model"] = model->toStdString();
    if (sessionId) request["sessionId"] = sessionId->toStdString();
    if (workspace()) request["workspace"] = true;
    if (!commitMessage.trimmed().isEmpty()) request["commitMessage"] = commitMessage.trimmed().toStdString();
    if (link_.sendToSidecar(request)) return;
    // The booking has to be undone, or the committing() test above would turn down every later try
    // and discard() would keep refusing.
    handed_.runs.dropCommit(sessionId);
    fail(QStringLiteral("The agent service is offline \u2014 try again in a moment."));
}

// The agent's word is not the measure. A clean status gives repo.commit.completed; remaining
// changes, or a git that cannot answer, give the weaker repo.commit.finished. The git calls run
// off the queue, the returned function on it.
void StudioWorkspaces::commitFinished(const DevtoolsCommitRuns::Finished& finished) {
    link_.offQueue([this, finished]() -> std::function<void()> {
        const auto status = gitOutput(finished.run.repoPath, {QStringLiteral("status"), QStringLiteral("--porcelain")});
        Json message{{"type", "repo.commit.finished"}};
        if (status && status->isEmpty()) {
            message = Json{{"type", "repo.commit.completed"}};
            if (finished.run.action == QLatin1String("commit-push")) {
                const std::optional<qint64> unpushed = unpushedCommitCount(finished.run.repoPath);
                // An empty optional does not equal 0, so an unknown count falls through to the
                // last branch. A count of 3 gives "3 commits are not on the upstream yet."
                if (unpushed == 0)
                    message["pushed"] = true;
                else if (unpushed)
                    message["message"] =
                        (QStringLiteral("Committed, but not pushed: ") +
                         (*unpushed == 1 ? QStringLiteral("1 commit is")
                                         : QString::number(*unpushed) + QStringLiteral(" commits are")) +
                         QStringLiteral(" not on the upstream yet."))
                            .toStdString();
                else
                    message["message"] = "Committed, but not pushed: the branch has no upstream to push to.";
            }
        }
        return [this, message, sessionId = finished.sessionId] {
            link_.sendForConversation(message, sessionId);
            handed_.refresh(0ms);
        };
    });
}

void StudioWorkspaces::commitFailed(const DevtoolsCommitRuns::Finished& finished, const QString& error) {
    link_.offQueue([this, finished, error]() -> std::function<void()> {
        // Compared with the head booked before the prompt. After a first commit headBefore is
        // empty and the new head is not, which counts as committed; an unreadable head is empty
        // and leaves the plain error.
        const QString head = headCommit(finished.run.repoPath);
        Json message{{"type", "repo.commit.error"}, {"message", error.toStdString()}};
        // The commit is there: the step that failed came after it, and the user is told both.
        if (!head.isEmpty() && head != finished.run.headBefore) {
            message["committed"] = true;
            message["message"] = ((finished.run.action == QLatin1String("commit-push")
                                       ? QStringLiteral("The changes were committed, but the push failed: ")
                                       : QStringLiteral("The changes were committed, but the agent failed after: ")) +
                                  error)
                                     .toStdString();
        }
        return [this, message, sessionId = finished.sessionId] {
            link_.sendForConversation(message, sessionId);
            handed_.refresh(0ms);
        };
    });
}

void StudioWorkspaces::discard(const std::optional<QList<ChangedPath>>& paths) {
    auto fail = [&](const QString& message) {
        link_.send(Json{{"type", "repo.discard.error"}, {"message", message.toStdString()}});
    };
    if (link_.isNonGit()) return fail(notGit);
    const std::optional<QString> root = link_.projectRoot();
    if (!root) return fail(stillResolving);
    // Any conversation's commit blocks the discard, since it would take away files the agent is
    // about to commit.
    if (handed_.runs.anyCommitting())
        return fail(QStringLiteral("A commit is in progress \u2014 wait for it to finish."));
    // paths and root are captured by value because the work outlives this call. Without a list of
    // paths, every change goes.
    link_.offQueue([this, paths, root = *root]() -> std::function<void()> {
        const std::optional<QString> error = paths ? discardChangedPaths(*paths, root) : discardAllChanges(root);
        return [this, error] { finishDiscard(error); };
    });
}

void StudioWorkspaces::finishDiscard(const std::optional<QString>& error) {
    if (error)
        link_.send(Json{{"type", "repo.discard.error"}, {"message", error->toStdString()}});
    else
        link_.send(Json{{"type", "repo.discard.completed"}});
    // Refreshed after an error too: paths handled before the failing one are already discarded.
    handed_.refresh(0ms);
}

}  // namespace plix
