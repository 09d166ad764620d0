/*
 * Runs git as a child process to read the state of repositories and to merge a workspace's HEAD
 * into the main site checkout. The text helpers go through runGit(), which blocks its thread until
 * git ends; gitBytes() carries raw bytes instead. merge() ties the steps together: it checks the
 * main checkout, fetches into FETCH_HEAD, tries the result with dryRun() and only then merges.
 * StudioGitStatusReader does its reading on a worker and drops readings that a newer request or
 * cancel() has overtaken. A nullopt from a reading helper means no usable answer, but from run()
 * and mainCheckoutRefusal() it means success.
 */
#include "app/workspaces/WorkspaceMergeGit.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <limits>
#include <thread>

#include "app/process/StreamReader.h"
#include "app/workspaces/Logging.h"
#include "platform/process/StandardStreamsOnly.h"
#include "platform/process/Task.h"

namespace plix {

namespace {

// An absolute path, so no PATH lookup decides which git runs, even when the caller replaces the
// environment.
const QString git = QStringLiteral("/usr/bin/git");

// Which of git's two streams runGit() captures; the others go to the null device.
enum class Stream { output, errors, none };

// status counts as git's own answer only when started and exitedNormally are both true.
struct GitRun {
    bool started = false;
    QString startError;
    bool exitedNormally = false;
    int status = -1;
    QByteArray captured;
};

// Waits without a time limit, for the start as well as the end, so the calling thread is held for
// as long as git works.
GitRun runGit(const QString& repository, const QStringList& arguments, Stream capture,
              const WorkspaceMergeGit::Environment& environment = std::nullopt) {
    QProcess process;
    platform::process::passOnlyStandardStreams(process);
    // With the null device as input, git reads end of file instead of waiting for input from
    // Plix's own standard input.
    process.setStandardInputFile(QProcess::nullDevice());
    if (capture != Stream::output) process.setStandardOutputFile(QProcess::nullDevice());
    if (capture != Stream::errors) process.setStandardErrorFile(QProcess::nullDevice());
    // The map takes the place of this process's environment rather than being laid over it;
    // without a map git inherits.
    if (environment) {
        QProcessEnvironment replaced;
        for (auto it = environment->begin(); it != environment->end(); ++it) replaced.insert(it.key(), it.value());
        process.setProcessEnvironment(replaced);
    }
    // The arguments go to git as a list and through no shell, so spaces and quotes in paths or
    // branch names need no escaping.
    process.start(git, QStringList{QStringLiteral("-C"), repository} + arguments);
    GitRun run;
    if (!process.waitForStarted(-1)) {
        run.startError = process.errorString();
        return run;
    }
    run.started = true;
    process.waitForFinished(-1);
    if (capture == Stream::output)
        run.captured = process.readAllStandardOutput();
    else if (capture == Stream::errors)
        run.captured = process.readAllStandardError();
    run.exitedNormally = process.exitStatus() == QProcess::NormalExit;
    run.status = process.exitCode();
    return run;
}

// Strips spaces and tabs only. "  a b " has from 2 and to 5, which gives "a b"; a text of blanks
// alone ends with from equal to to and gives an empty string.
QString spaceTrimmed(const QString& text) {
    qsizetype from = 0, to = text.size();
    while (from < to && (text[from] == u' ' || text[from] == u'\t')) ++from;
    while (to > from && (text[to - 1] == u' ' || text[to - 1] == u'\t')) --to;
    return text.mid(from, to - from);
}

// Only digits after an optional sign, within 64 bits.
std::optional<qint64> decimal(const QString& text) {
    // The pattern refuses surrounding whitespace, which toLongLong() would accept, and \z also
    // refuses a final newline. A number such as 9223372036854775808 passes the pattern but
    // overflows, which ok reports below.
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+\\z"));
    if (!pattern.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

// An empty string is a valid answer, such as the status of an unchanged checkout, and must be kept
// apart from nullopt. Trimming also takes the blank that can begin the first line of a porcelain
// status, so that output is only tested for emptiness here.
std::optional<QString> gitOutput(const QString& repository, const QStringList& arguments) {
    const GitRun run = runGit(repository, arguments, Stream::output);
    if (!run.started || !run.exitedNormally || run.status != 0) return std::nullopt;
    const std::optional<QString> text = decodeUtf8Strictly(run.captured);
    if (!text) return std::nullopt;
    return text->trimmed();
}

// Splits at NUL characters, so the arguments must ask git for them, usually with -z: "a\0b\0"
// gives a and b, while newline-separated output would come back as one entry. A single name that
// is not UTF-8 turns the whole answer into nullopt.
std::optional<QStringList> gitPaths(const QString& repository, const QStringList& arguments) {
    const GitRun run = runGit(repository, arguments, Stream::output);
    if (!run.started || !run.exitedNormally || run.status != 0) return std::nullopt;
    const std::optional<QString> text = decodeUtf8Strictly(run.captured);
    if (!text) return std::nullopt;
    return text->split(QChar(0), Qt::SkipEmptyParts);
}

// Arguments and output stay bytes, so names that are not UTF-8 survive, and the output is not
// trimmed. error may be null and is written only on failure.
std::optional<QByteArray> gitBytes(const QString& repository, const QList<QByteArray>& arguments, QString* error) {
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        return std::nullopt;
    };
    auto task = platform::Task::create();
    task->launchPath = git;
    task->argumentBytes = QList<QByteArray>{"-C", QFile::encodeName(repository)} + arguments;
    task->standardInput = platform::NullDevice{};
    const std::shared_ptr<platform::Pipe> output = platform::Pipe::create(), errors = platform::Pipe::create();
    if (!output || !errors) return fail(QStringLiteral("Could not run git: no pipe."));
    task->standardOutput = output;
    task->standardError = errors;
    if (auto launched = task->launch(); !launched)
        return fail(QStringLiteral("Could not run git: ") + launched.error().message);
    // Both pipes are read as they fill: git blocks on a full one while the other is waited on.
    QByteArray errorBytes;
    std::thread drain([&] { errorBytes = errors->readToEnd(); });
    const QByteArray outputBytes = output->readToEnd();
    // errorBytes belongs to the other thread until this join; it must not be read earlier.
    drain.join();
    task->waitUntilExit();
    if (task->terminationReason() == platform::TerminationReason::exit && task->terminationStatus() == 0)
        return outputBytes;
    // A name in git's words may be no UTF-8: shown with its bad bytes replaced.
    for (const QString& line :
         QString::fromUtf8(errorBytes).split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
        const QString first = spaceTrimmed(line);
        if (!first.isEmpty()) return fail(first);
        break;
    }
    return fail(QStringLiteral("git ") + QString::fromUtf8(arguments.value(0)) + QStringLiteral(" failed."));
}

StudioGitStatus StudioGitStatus::read(const QString& repository) {
    StudioGitStatus status;
    // Without an upstream branch git fails and commitsAhead stays unset, which differs from an
    // upstream with nothing ahead, where git prints 0.
    if (const auto ahead = gitOutput(repository, {"rev-list", "--count", "@{upstream}..HEAD"}))
        if (const auto count = decimal(*ahead); count && *count >= 0) status.commitsAhead = count;
    const std::optional<QString> remotes = gitOutput(repository, {"remote"});
    status.hasRemote = remotes && !remotes->isEmpty();
    return status;
}

StudioGitStatusReader::StudioGitStatusReader(Inspect inspect)
    : worker_(QStringLiteral("de.tarvimox.plix.studio-git-status")), inspect_(std::move(inspect)) {}

// The reader must be owned by a shared_ptr: otherwise weak_from_this() is empty and the task
// returns without reading. If a second request raises generation_ from 1 to 2 while the first is
// being read, the first finds 1 against 2 and its completion is not called.
void StudioGitStatusReader::request(const QString& repository, std::weak_ptr<platform::dispatch::SerialQueue> delivery,
                                    std::function<void(const StudioGitStatus&)> completion) {
    quint64 generation = 0;
    {
        std::lock_guard guard(lock_);
        generation = ++generation_;
    }
    std::weak_ptr<StudioGitStatusReader> weak = weak_from_this();
    worker_.async([weak, repository, delivery = std::move(delivery), generation, completion = std::move(completion)] {
        auto reader = weak.lock();
        if (!reader) return;
        {
            // A reading overtaken before it began is not run at all.
            std::lock_guard guard(reader->lock_);
            if (generation != reader->generation_) return;
        }
        // Runs without the lock, so request() and cancel() do not wait for git.
        const StudioGitStatus status = reader->inspect_(repository);
        const std::shared_ptr<platform::dispatch::SerialQueue> queue = delivery.lock();
        if (!queue) return;
        queue->async([weak, generation, status, completion] {
            auto reader = weak.lock();
            if (!reader) return;
            {
                // Checked again on the delivery queue, since a newer request or a cancel may have
                // come during the reading or while this task waited.
                std::lock_guard guard(reader->lock_);
                if (generation != reader->generation_) return;
            }
            // Called with the lock released, so the completion may itself call request() or
            // cancel().
            completion(status);
        });
    });
}

// Does not interrupt a running git; raising the number makes the pending readings fail their next
// check.
void StudioGitStatusReader::cancel() {
    std::lock_guard guard(lock_);
    ++generation_;
}

namespace WorkspaceMergeGit {

QString dryRunName(DryRun dryRun) {
    switch (dryRun) {
    case DryRun::clean: return QStringLiteral("clean");
    case DryRun::conflict: return QStringLiteral("conflict");
    case DryRun::unknown: break;
    }
    return QStringLiteral("unknown");
}

// Returns one line fit to show: the first nonempty line of git's errors. If that line is blank, or
// the errors are not UTF-8, the text names the subcommand, as in "git fetch failed."
std::optional<QString> run(const QString& repository, const QStringList& arguments, const Environment& environment) {
    const GitRun ran = runGit(repository, arguments, Stream::errors, environment);
    if (!ran.started) return QStringLiteral("Could not run git: ") + ran.startError;
    if (ran.exitedNormally && ran.status == 0) return std::nullopt;
    const QString errors = decodeUtf8Strictly(ran.captured).value_or(QString());
    for (const QString& line : errors.split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts)) {
        const QString first = spaceTrimmed(line);
        if (!first.isEmpty()) return first;
        break;
    }
    return QStringLiteral("git ") + arguments.value(0) + QStringLiteral(" failed.");
}

std::optional<int> exitStatus(const QString& repository, const QStringList& arguments) {
    const GitRun ran = runGit(repository, arguments, Stream::none);
    if (!ran.started) return std::nullopt;
    // A git ended by a signal has no status git chose; 128 and above say so.
    return ran.exitedNormally ? ran.status : 128 + ran.status;
}

// The suffix ^{commit} follows an annotated tag to its commit and refuses trees and blobs.
// --end-of-options keeps a revision that begins with a dash from being read as an option.
std::optional<QString> resolveCommit(const QString& repository, const QString& revision) {
    const std::optional<QString> hash =
        gitOutput(repository, {"rev-parse", "--verify", "--quiet", "--end-of-options", revision + "^{commit}"});
    if (!hash || hash->isEmpty()) return std::nullopt;
    return hash;
}

std::optional<bool> isAncestor(const QString& repository, const QString& ancestor, const QString& descendant) {
    // A commit this repository does not have cannot be in descendant's history, so the answer is
    // no; merge-base would report an error for it. This matters for isMergedInto(), whose
    // workspace HEAD may not have been fetched yet.
    if (exitStatus(repository, {"cat-file", "-e", "--end-of-options", ancestor + "^{commit}"}) != 0) return false;
    const std::optional<int> status =
        exitStatus(repository, {"merge-base", "--is-ancestor", "--end-of-options", ancestor, descendant});
    if (status == 0) return true;
    if (status == 1) return false;
    // merge-base answers with 0 or 1; other statuses are errors and say nothing about ancestry.
    return std::nullopt;
}

std::optional<QString> mainCheckoutRefusal(const QString& mainCheckout, const QString& branch) {
    const std::optional<QString> status = gitOutput(mainCheckout, {"status", "--porcelain"});
    if (!status) return QStringLiteral("Could not read the state of the main site’s repository.");
    // On a detached HEAD symbolic-ref fails, and the substitute text goes into the message below
    // in place of a branch name.
    const QString current = gitOutput(mainCheckout, {"symbolic-ref", "--quiet", "--short", "HEAD"})
                                .value_or(QStringLiteral("a detached HEAD"));
    if (current == branch) {
        if (status->isEmpty()) return std::nullopt;
        return QStringLiteral(
                   "Your main site checkout at %1 has uncommitted changes on %2, so the workspace cannot be merged "
                   "into it. Commit or stash them there, then merge again.")
            .arg(mainCheckout, branch);
    }
    // One arg() call with all three values replaces them in a single pass, so a %2 inside the path
    // is not taken for a placeholder.
    return QStringLiteral("Your main site checkout at %1 is on %2, not %3. Check out %3 there, then merge again.")
        .arg(mainCheckout, current, branch);
}

CommitCheck commitCheck(const QString& workspace, const QString& mainCheckout,
                        const std::optional<QString>& baseBranch) {
    // The main checkout is judged first, so nobody is asked to commit for a merge that would then
    // be refused. A missing or empty base branch skips this check.
    if (baseBranch && !baseBranch->isEmpty())
        if (auto refusal = mainCheckoutRefusal(mainCheckout, *baseBranch)) return Refused{*refusal};
    const std::optional<QString> status = gitOutput(workspace, {"status", "--porcelain"});
    if (status && !status->isEmpty()) return NeedsCommit{};
    return NothingToCommit{};
}

// merge-tree computes the merge without touching the index or the working tree. It needs the
// FETCH_HEAD that the fetch in merge() leaves in this checkout. Statuses other than 0 and 1, as
// from a git that does not know --write-tree, give unknown.
DryRun dryRun(const QString& mainCheckout, const QString& branch) {
    const std::optional<int> status =
        exitStatus(mainCheckout, {"merge-tree", "--write-tree", "--end-of-options", branch, "FETCH_HEAD"});
    if (status == 0) return DryRun::clean;
    if (status == 1) return DryRun::conflict;
    return DryRun::unknown;
}

MergeOutcome merge(const QString& name, const QString& workspace, const QString& mainCheckout, const QString& branch,
                   const Environment& environment) {
    if (auto refusal = mainCheckoutRefusal(mainCheckout, branch)) return Failed{*refusal};
    // The workspace's folder serves as the remote, so its HEAD arrives as FETCH_HEAD and no remote
    // has to be configured.
    if (auto error = run(mainCheckout, {"fetch", "--quiet", "--end-of-options", workspace, "HEAD"}, environment))
        return Failed{QStringLiteral("Could not read the workspace’s commits into the main site: ") + *error};
    // Only a predicted conflict stops here; unknown goes on to the real merge, whose failure is
    // sorted out below.
    const DryRun predicted = dryRun(mainCheckout, branch);
    // Predicted: nothing is touched, the agent takes the merge over.
    if (predicted == DryRun::conflict) return Conflict{};
    QString message = QStringLiteral("Merge workspace ") + name;
    // Workspace demo on branch feature/x gives "Merge workspace demo (feature/x)"; on a detached
    // HEAD the part in parentheses is left out.
    if (const auto workspaceBranch = gitOutput(workspace, {"symbolic-ref", "--quiet", "--short", "HEAD"});
        workspaceBranch && !workspaceBranch->isEmpty())
        message += QStringLiteral(" (") + *workspaceBranch + u')';
    const std::optional<QString> error =
        run(mainCheckout, {"merge", "--no-edit", "-m", message, "FETCH_HEAD"}, environment);
    if (!error) return Merged{};
    qCInfo(lcWorkspaces).noquote() << QStringLiteral(
                                          "[PlixDevtools] workspace merge: git merge failed after a %1 dry run: %2")
                                          .arg(dryRunName(predicted), *error);
    // Must be read before the abort, which clears the unmerged entries from the index. They tell a
    // conflict the dry run did not predict from another failure, such as a hook that refused the
    // commit.
    const std::optional<QString> unmerged = gitOutput(mainCheckout, {"diff", "--name-only", "--diff-filter=U"});
    // The main checkout is never left in the middle of a merge.
    run(mainCheckout, {"merge", "--abort"}, environment);
    if (unmerged && !unmerged->isEmpty()) return Conflict{};
    return Failed{QStringLiteral("Could not merge the workspace into %1: %2").arg(branch, *error)};
}

// Counts what would be reachable from no other local or remote-tracking branch. With three commits
// of which two are also on main the count is 1; once the branch is pushed and its remote-tracking
// ref is up to date, it is 0. --exclude applies only to the --branches after it, so --remotes
// still covers the branch's own remote copy.
std::optional<int> commitsOnNoOtherBranch(const QString& repository, const QString& branch) {
    // The branch goes in as its full ref name, which no option begins with; --exclude takes it without refs/heads/.
    const std::optional<QString> counted = gitOutput(
        repository,
        {"rev-list", "--count", "refs/heads/" + branch, "--not", "--exclude=" + branch, "--branches", "--remotes"});
    const std::optional<qint64> count = counted ? decimal(*counted) : std::nullopt;
    // The count is parsed as 64 bits, so it is checked against int before the cast.
    if (!count || *count < 0 || *count > std::numeric_limits<int>::max()) return std::nullopt;
    return static_cast<int>(*count);
}

QString keptBranchNote(const QString& branch, int commits) {
    return commits == 1 ? QStringLiteral("%1 keeps 1 commit that is on no other branch").arg(branch)
                        : QStringLiteral("%1 keeps %2 commits that are on no other branch").arg(branch).arg(commits);
}

// Each HEAD or branch is resolved in its own checkout, then the ancestry is asked in the main one.
std::optional<bool> isMergedInto(const QString& workspace, const QString& mainCheckout, const QString& baseBranch) {
    const std::optional<QString> head = resolveCommit(workspace, QStringLiteral("HEAD"));
    if (!head) return std::nullopt;
    const std::optional<QString> base = resolveCommit(mainCheckout, baseBranch);
    if (!base) return std::nullopt;
    const std::optional<QString> status = gitOutput(workspace, {"status", "--porcelain"});
    if (!status) return std::nullopt;
    // Uncommitted changes are in no commit, so they cannot have been merged, whatever HEAD says.
    if (!status->isEmpty()) return false;
    return isAncestor(mainCheckout, *head, *base);
}

// Compares with what is already known locally and fetches nothing. If origin exists, the base is
// the workspace's own origin/ ref, as of its last fetch; otherwise it is the main checkout's local
// branch.
std::optional<bool> hasLatestBase(const QString& workspace, const QString& mainCheckout, const QString& baseBranch) {
    const std::optional<QString> upstream = gitOutput(mainCheckout, {"remote", "get-url", "origin"})
                                                ? resolveCommit(workspace, QStringLiteral("origin/") + baseBranch)
                                                : resolveCommit(mainCheckout, baseBranch);
    if (!upstream) return std::nullopt;
    const std::optional<QString> head = resolveCommit(workspace, QStringLiteral("HEAD"));
    if (!head) return std::nullopt;
    // Asked in the workspace: a base commit that has not arrived there makes isAncestor() answer
    // false, so the workspace counts as behind.
    return isAncestor(workspace, *upstream, *head);
}

}  // namespace WorkspaceMergeGit

}  // namespace plix
