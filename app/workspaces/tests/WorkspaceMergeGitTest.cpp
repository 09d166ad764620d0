// Real git in temporary folders: a main checkout, a workspace worktree of it and a local bare origin.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>
#include <mutex>

#include "app/process/tests/ShellTestSupport.h"
#include "app/workspaces/WorkspaceMergeGit.h"

namespace plix {
namespace {

namespace M = WorkspaceMergeGit;

// Runs git for the set-up and for reading results apart from the code under test. The default
// branch is fixed to main, whatever the machine's own git settings say. A failing command marks
// the test failed but does not stop it, and the output comes back trimmed.
QString git(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start("/usr/bin/git", QStringList{"-c", "init.defaultBranch=main"} + arguments);
    process.waitForFinished(60000);
    EXPECT_EQ(process.exitCode(), 0) << arguments.join(' ').toStdString() << ": "
                                     << process.readAllStandardError().toStdString();
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// The file is closed, and so written out, when the function returns, which lets git see it at
// once. The assertion leaves only this helper, not the calling test.
void put(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Each test starts from one commit on main in "shop" and a worktree "shop-fix" on the branch
// fix-login at that same commit. The two folders share one repository, so commits, branches and
// settings made in one are known in the other.
class MergeRepositories : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        main = root.filePath("shop");
        workspace = root.filePath("shop-fix");
        QDir().mkpath(main);
        git(main, {"init", "-q"});
        // Commits need an identity; set in the repository, it spares the tests from relying on the
        // user's own settings and serves the worktree too.
        git(main, {"config", "user.name", "Test"});
        git(main, {"config", "user.email", "test@example.test"});
        put(main + "/app.txt", "one\ntwo\nthree\n");
        commit(main, "first");
        git(main, {"worktree", "add", "-q", "-b", "fix-login", workspace});
    }
    void commit(const QString& folder, const QString& message) {
        // Adding everything first means new files go into the commit as well, not only changed
        // ones.
        git(folder, {"add", "-A"});
        git(folder, {"commit", "-q", "-m", message});
    }

    QTemporaryDir root;
    QString main, workspace;
};

TEST_F(MergeRepositories, RunnersGiveValuesNeverThrow) {
    EXPECT_EQ(gitOutput(main, {"rev-parse", "--abbrev-ref", "HEAD"}), "main");
    EXPECT_EQ(gitOutput(main, {"status", "--porcelain"}), QString()) << "empty is not none";
    EXPECT_FALSE(gitOutput(main, {"rev-parse", "--verify", "nothing"}));
    EXPECT_FALSE(gitOutput(root.filePath("missing"), {"status"}));
    // Here none means success and a value is the message of the failure, the reverse of gitOutput
    // above.
    EXPECT_FALSE(M::run(main, {"status"}));
    EXPECT_EQ(M::run(main, {"checkout", "no-such-branch"}),
              "error: pathspec 'no-such-branch' did not match any file(s) known to git");
    // Merging without a named branch fails, as main has no upstream. The value_or("") makes an
    // unexpected success fail the check as well, so what is asked for is a message that is not
    // empty.
    EXPECT_EQ(M::run(main, {"merge"}, QMap<QString, QString>{{"PATH", "/usr/bin:/bin"}, {"HOME", root.path()}})
                  .value_or("")
                  .isEmpty(),
              false);
    EXPECT_EQ(M::exitStatus(main, {"diff", "--quiet"}), 0);
    EXPECT_EQ(M::exitStatus(main, {"rev-parse", "--verify", "--quiet", "nothing"}), 1);
    EXPECT_TRUE(M::resolveCommit(main, "HEAD"));
    EXPECT_FALSE(M::resolveCommit(main, "nothing"));
    // A well-formed hash that names no object is an error for git, yet the answer is a plain false
    // and not none.
    EXPECT_EQ(M::isAncestor(main, "0123456789012345678901234567890123456789", "HEAD"), false)
        << "unknown commit: false";
    EXPECT_EQ(M::isAncestor(main, "HEAD", "HEAD"), true);
    // A branch name that looks like an option stays a name.
    EXPECT_FALSE(M::resolveCommit(main, "--output=" + root.filePath("written")));
    // Had git read the name as an option, it could have written this file; the check below looks
    // for it.
    EXPECT_NE(M::dryRun(main, "--output=" + root.filePath("written")), M::DryRun::clean);
    EXPECT_FALSE(QFile::exists(root.filePath("written")));

    // A stand-in git whose error output starts with empty lines, or holds only spaces.
    const QString fake = root.filePath("fake");
    QDir().mkpath(fake);
    put(fake + "/stderr", "\n\n   \t\n");
    // A git alias that begins with "!" runs as a shell command, so this one prints the prepared
    // text and fails. With only blank lines to show, the message falls back on the first argument,
    // here "-c".
    EXPECT_EQ(M::run(main, {"-c", "alias.fail=!cat " + fake + "/stderr >&2; exit 1", "fail"}), "git -c failed.");
    put(fake + "/stderr", "\n\n  fatal: first  \nsecond\n");
    // The first line that is not blank is taken, trimmed; "second" is left out.
    EXPECT_EQ(M::run(main, {"-c", "alias.fail=!cat " + fake + "/stderr >&2; exit 1", "fail"}), "fatal: first");
}

TEST_F(MergeRepositories, ACleanMergeCommitsWithTheWorkspacesName) {
    put(workspace + "/login.txt", "fixed\n");
    // The new file is not tracked yet, and that alone is enough to ask for a commit.
    EXPECT_EQ(M::commitCheck(workspace, main, "main"), M::CommitCheck(M::NeedsCommit{}));
    commit(workspace, "fix login");
    put(main + "/other.txt", "x");
    commit(main, "diverge");  // no fast-forward: a merge commit
    EXPECT_EQ(M::commitCheck(workspace, main, "main"), M::CommitCheck(M::NothingToCommit{}));
    EXPECT_EQ(M::isMergedInto(workspace, main, "main"), false);
    const std::string out = plix::testing::printed(
        [&] { EXPECT_EQ(M::merge("fix-login", workspace, main, "main"), M::MergeOutcome(M::Merged{})); });
    // The workspace's name comes first and its branch in brackets; here both are "fix-login".
    EXPECT_EQ(git(main, {"log", "-1", "--format=%s"}), "Merge workspace fix-login (fix-login)");
    EXPECT_TRUE(QFile::exists(main + "/login.txt"));
    EXPECT_EQ(M::isMergedInto(workspace, main, "main"), true);
    // The merge is done, but a file that is not committed would be lost with the workspace, so it
    // no longer counts as merged.
    put(workspace + "/dirty.txt", "x");
    EXPECT_EQ(M::isMergedInto(workspace, main, "main"), false) << "uncommitted changes in the workspace";
}

TEST_F(MergeRepositories, APredictedConflictLeavesTheMainCheckoutUntouched) {
    // Both sides rewrite the second line of the same first commit, which git cannot merge by
    // itself.
    put(workspace + "/app.txt", "one\nTWO in the workspace\nthree\n");
    commit(workspace, "workspace change");
    put(main + "/app.txt", "one\nTWO in main\nthree\n");
    commit(main, "main change");
    const QString before = git(main, {"rev-parse", "HEAD"});
    EXPECT_EQ(M::merge("fix-login", workspace, main, "main"), M::MergeOutcome(M::Conflict{}));
    EXPECT_EQ(git(main, {"rev-parse", "HEAD"}), before);
    EXPECT_EQ(git(main, {"status", "--porcelain"}), QString());
    // Git keeps MERGE_HEAD while a merge is under way, so its absence shows that none was left
    // open.
    EXPECT_FALSE(QFile::exists(main + "/.git/MERGE_HEAD"));
    EXPECT_EQ(M::dryRun(main, "main"), M::DryRun::conflict) << "FETCH_HEAD holds the workspace";
    EXPECT_EQ(M::dryRun(root.filePath("missing"), "main"), M::DryRun::unknown) << "git's status 128";
}

TEST_F(MergeRepositories, AMainCheckoutElsewhereOrWithChangesIsRefused) {
    git(main, {"checkout", "-q", "-b", "develop"});
    const QString other =
        QStringLiteral("Your main site checkout at %1 is on develop, not main. Check out main there, then merge again.")
            .arg(main);
    EXPECT_EQ(M::mainCheckoutRefusal(main, "main"), other);
    // The same refusal must come from the merge itself and from the check before a commit, so that
    // the user is not asked to commit for a merge that cannot follow.
    EXPECT_EQ(M::merge("fix-login", workspace, main, "main"), M::MergeOutcome(M::Failed{other}));
    EXPECT_EQ(M::commitCheck(workspace, main, "main"), M::CommitCheck(M::Refused{other}));
    EXPECT_EQ(M::commitCheck(workspace, main, ""), M::CommitCheck(M::NothingToCommit{})) << "no base branch, no guard";
    // A detached HEAD has no branch name to put in the message, so it gets wording of its own.
    git(main, {"checkout", "-q", "--detach"});
    EXPECT_EQ(
        M::mainCheckoutRefusal(main, "main"),
        QStringLiteral(
            "Your main site checkout at %1 is on a detached HEAD, not main. Check out main there, then merge again.")
            .arg(main));
    git(main, {"checkout", "-q", "main"});
    EXPECT_FALSE(M::mainCheckoutRefusal(main, "main"));
    // One untracked file is enough for the refusal; no tracked file has changed.
    put(main + "/untracked.txt", "new");
    EXPECT_EQ(
        M::mainCheckoutRefusal(main, "main"),
        QStringLiteral(
            "Your main site checkout at %1 has uncommitted changes on main, so the workspace cannot be merged into it. "
            "Commit or stash them there, then merge again.")
            .arg(main));
    EXPECT_EQ(M::mainCheckoutRefusal(root.filePath("missing"), "main"),
              "Could not read the state of the main site’s repository.");
}

TEST_F(MergeRepositories, AFailedMergeIsAbortedAndADetachedWorkspaceMergesByName) {
    // The merge itself fails (a file in its way), not predicted by the dry run.
    put(workspace + "/new.txt", "from the workspace\n");
    commit(workspace, "adds new.txt");
    // The hooks folder lies outside the checkout, so it does not show up as an uncommitted change
    // and trigger the refusal instead. The merge must get past that guard to reach the hook.
    git(main, {"config", "core.hooksPath", root.filePath("hooks")});
    QDir().mkpath(root.filePath("hooks"));
    put(root.filePath("hooks/pre-merge-commit"), "#!/bin/sh\necho 'refused by hook' >&2\nexit 1\n");
    // Git skips a hook that is not executable, and the merge would then succeed.
    QFile::setPermissions(root.filePath("hooks/pre-merge-commit"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    put(main + "/other.txt", "x");
    commit(main, "diverge");  // no fast-forward: a merge commit, and so the hook
    std::string out;
    M::MergeOutcome outcome;
    // Catches what is printed while the merge runs, as the log line is checked as well as the
    // outcome.
    out = plix::testing::printed([&] { outcome = M::merge("fix-login", workspace, main, "main"); });
    // The hook's error output ends up as the last part of the message shown to the user.
    EXPECT_EQ(outcome, M::MergeOutcome(M::Failed{"Could not merge the workspace into main: refused by hook"}));
    EXPECT_NE(out.find("[PlixDevtools] workspace merge: git merge failed after a clean dry run: refused by hook"),
              std::string::npos)
        << out;
    EXPECT_FALSE(QFile::exists(main + "/.git/MERGE_HEAD")) << "aborted";
    EXPECT_EQ(git(main, {"status", "--porcelain"}), QString());

    // With the hook gone the same commits are merged again, which also shows that the aborted
    // attempt left nothing in the way.
    QFile::remove(root.filePath("hooks/pre-merge-commit"));
    // Without a branch the workspace's commit is still merged, but the subject has only the
    // workspace's name and no brackets.
    git(workspace, {"checkout", "-q", "--detach"});
    EXPECT_EQ(M::merge("fix-login", workspace, main, "main"), M::MergeOutcome(M::Merged{}));
    EXPECT_EQ(git(main, {"log", "-1", "--format=%s"}), "Merge workspace fix-login");
}

TEST_F(MergeRepositories, TheBasePullIsJudgedAgainstOriginWhenThereIsOne) {
    EXPECT_EQ(M::hasLatestBase(workspace, main, "main"), true) << "no origin: the local base branch";
    put(main + "/more.txt", "more");
    commit(main, "more");
    // Main has moved on by one commit that the workspace does not contain.
    EXPECT_EQ(M::hasLatestBase(workspace, main, "main"), false);
    git(workspace, {"merge", "-q", "main"});
    EXPECT_EQ(M::hasLatestBase(workspace, main, "main"), true);

    const QString origin = root.filePath("origin.git");
    git(root.path(), {"init", "-q", "--bare", origin});
    git(main, {"remote", "add", "origin", origin});
    // Once an origin exists, the local main no longer stands in for it, even though the workspace
    // contains that commit.
    EXPECT_FALSE(M::hasLatestBase(workspace, main, "main")) << "origin/main is not known yet";
    git(main, {"push", "-q", "origin", "main"});
    git(workspace, {"fetch", "-q", "origin"});
    // Puts the local main one commit ahead of origin. Judged by the local branch the answer would
    // now be false, so true proves which one is used.
    put(main + "/local.txt", "newer than origin");
    commit(main, "local only");
    EXPECT_EQ(M::hasLatestBase(workspace, main, "main"), true) << "origin's main, not the newer local one";
}

TEST_F(MergeRepositories, StatusCountsCommitsAheadAndOnlyTheLatestRequestAnswers) {
    EXPECT_EQ(StudioGitStatus::read(main), (StudioGitStatus{std::nullopt, false})) << "no upstream, no remote";
    const QString origin = root.filePath("origin.git");
    git(root.path(), {"init", "-q", "--bare", origin});
    git(main, {"remote", "add", "origin", origin});
    // The -u option sets the upstream, without which there is nothing to count the commits
    // against.
    git(main, {"push", "-q", "-u", "origin", "main"});
    put(main + "/a.txt", "a");
    commit(main, "a");
    put(main + "/b.txt", "b");
    commit(main, "b");
    // Two commits were made since the push, hence 2.
    EXPECT_EQ(StudioGitStatus::read(main), (StudioGitStatus{2, true}));

    const auto queue = std::make_shared<platform::dispatch::SerialQueue>("delivery");
    platform::dispatch::SerialQueue& delivery = *queue;
    // Readings of "first" and "again" wait until let go, so that they are in flight when the next call comes.
    std::promise<void> letFirstGo, letAgainGo;
    // A shared future can be copied, as the reader's function needs; a plain one can only be
    // moved.
    std::shared_future<void> first = letFirstGo.get_future().share(), again = letAgainGo.get_future().share();
    auto reader = std::make_shared<StudioGitStatusReader>([first, again](const QString& path) {
        if (path == "first") first.wait();
        if (path == "again") again.wait();
        // The number tells the answers apart: 2 comes only from "second", and the other paths give
        // 1.
        return StudioGitStatus{path == "second" ? 2 : 1, true};
    });
    // Deliveries come from the queue while the test's own thread reads the list, so both sides
    // take the lock.
    std::mutex lock;
    QList<StudioGitStatus> delivered;
    auto record = [&](const StudioGitStatus& status) {
        std::lock_guard guard(lock);
        delivered << status;
    };
    auto deliveredCount = [&] {
        std::lock_guard guard(lock);
        return delivered.size();
    };
    reader->request("first", queue, record);
    // Made while "first" is still held back, so that one is out of date before it can answer.
    reader->request("second", queue, record);
    letFirstGo.set_value();
    ASSERT_TRUE(QTest::qWaitFor([&] { return deliveredCount() > 0; }, 20000));
    // Lets deliveries already queued finish before the list is compared.
    delivery.drain();
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(delivered, QList<StudioGitStatus>{(StudioGitStatus{2, true})});
    }
    reader->request("again", queue, record);
    // Cancelled before its reading is let go, so the reading ends with nobody waiting for it.
    reader->cancel();
    letAgainGo.set_value();
    std::atomic<bool> after{false};
    // This request has its own callback and adds nothing to the list. It shows that the reader
    // still works after a cancel, and the count must stay at the 1 from "second".
    reader->request("third", queue, [&](const StudioGitStatus&) { after = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return after.load(); }, 20000));
    delivery.drain();
    EXPECT_EQ(deliveredCount(), 1) << "the cancelled request delivered nothing";

    // A reading whose queue's owner went while it ran delivers nothing, and touches no queue.
    std::promise<void> letLateGo;
    std::shared_future<void> late = letLateGo.get_future().share();
    std::atomic<bool> reading{false};
    auto slow = std::make_shared<StudioGitStatusReader>([late, &reading](const QString&) {
        reading = true;
        late.wait();
        return StudioGitStatus{};
    });
    std::atomic<bool> lateDelivered{false};
    auto gone = std::make_shared<platform::dispatch::SerialQueue>("gone");
    slow->request("late", gone, [&](const StudioGitStatus&) { lateDelivered = true; });
    // The queue may be dropped only once the reading has begun; otherwise the test would not cover
    // an owner that goes midway.
    ASSERT_TRUE(QTest::qWaitFor([&] { return reading.load(); }, 20000));
    // This was the test's only hold on the queue, so the reader must not keep it alive by itself.
    gone.reset();
    // The reading holds its reader until it has handed its answer on (or found no queue to hand it to).
    const std::weak_ptr<StudioGitStatusReader> watched = slow;
    slow.reset();
    letLateGo.set_value();
    // An expired pointer means that the reading is over and has dropped its reader. Only then does
    // an unset flag prove that nothing was delivered, rather than not yet.
    ASSERT_TRUE(QTest::qWaitFor([&] { return watched.expired(); }, 20000));
    EXPECT_FALSE(lateDelivered.load()) << "a reading delivered to a queue whose owner had gone";
}

}  // namespace
}  // namespace plix
