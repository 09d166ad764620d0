/*
 * Pins down how the command-line helpers read tool output and a repository's files. The two text
 * tests are tables of output and expected result. The git tests split the work: one drives real
 * git commands through a repository's early life, the other writes .git files by hand for layouts
 * that need exact content. Inside both, steps build on what earlier ones left on disk, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "app/studio/handlers/CommandLineChecks.h"
#include "app/studio/handlers/DevtoolsContracts.h"

namespace plix {
namespace {

TEST(ExtractCLIError, FirstErrorLineAfterColoursAreRemoved) {
    // An empty string and no value are different results here: a line of just "ERROR" gives "",
    // while output with no line starting with the word gives none. In ": no repository" the colon
    // stays because just the word itself is cut off.
    const struct {
        const char* output;
        std::optional<QString> error;
    } cases[] = {
        {"Creating workspace...\n\x1b[31;1mERROR\x1b[0m  Branch already exists.  \nERROR second\n",
         "Branch already exists."},
        {"  ERROR: no repository\r\n", ": no repository"},
        {"ERROR", ""},
        {"All done.\nAn ERROR in the middle\n", std::nullopt},
        {"", std::nullopt},
        {"\x1b[32mWorkspace ready\x1b[0m\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extractCLIError(QString::fromUtf8(c.output)), c.error) << c.output;
}

TEST(KeptBranchNote, EverySentenceOfWhatTheDeletionKeptInWhole) {
    // Sentences come out in their original order, joined by "; " and without the final full stop.
    // The line about the finished deletion and ERROR lines add nothing, so output made of those
    // alone gives none, not an empty note.
    const struct {
        const char* output;
        std::optional<QString> note;
    } cases[] = {
        {"ws-53ef keeps 2 commits that are on no other branch: the branch stays in the repository.\n"
         "The workspace shop-ws-53ef has been deleted.\n",
         "ws-53ef keeps 2 commits that are on no other branch: the branch stays in the repository"},
        {"The workspace shop-feat has been deleted.\n", std::nullopt},
        {"", std::nullopt},
        {"ERROR The workspace shop-feat has uncommitted changes.\n\x1b[31mERROR\x1b[0m  git said something\n",
         std::nullopt},
        {"The branch feat is kept: git could not tell which of its commits are on other branches.\nThe workspace "
         "shop-feat has been deleted.\n",
         "The branch feat is kept: git could not tell which of its commits are on other branches"},
        // Every kept branch, tag, stash and notes ref is named, whatever the sentence's shape, where it is kept
        // with it.
        {"main keeps 1 commit that is on no other branch: the branch stays in the repository.\n"
         "The tag v1 of shop-copy stays in the repository.\n"
         "The tag v2 of shop-copy stays in the repository as shop-copy-v2: it has a tag v2 of its own.\n"
         "The 2 stashed changes of shop-copy stay in the stash of /srv/shop.\r\n"
         "The notes refs/notes/commits of shop-copy are merged into the repository's own.\n"
         "The workspace shop-copy has been deleted.\n",
         "main keeps 1 commit that is on no other branch: the branch stays in the repository; The tag v1 of shop-copy "
         "stays in the repository; The tag v2 of shop-copy stays in the repository as shop-copy-v2: it has a tag v2 "
         "of its own; The 2 stashed changes of shop-copy stay in the stash of /srv/shop; The notes "
         "refs/notes/commits of shop-copy are merged into the repository's own"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(workspacetool::keptBranchNote(QString::fromUtf8(c.output)), c.note) << c.output;
}

void git(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    // Name, mail and default branch are given per call so that the machine's own git settings do
    // not decide the outcome; later checks rely on the branch being main.
    process.start(
        QStringLiteral("git"),
        QStringList{"-c", "user.name=t", "-c", "user.email=t@t", "-c", "init.defaultBranch=main"} + arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

TEST(GitChecks, RepositoriesWorktreesAndPackedRefs) {
    QTemporaryDir root;
    const QString repo = root.filePath("repo");
    const QString tree = root.filePath("tree");
    const QString plain = root.filePath("plain");
    // The tree folder is left out because "git worktree add" creates it.
    ASSERT_TRUE(QDir().mkpath(repo) && QDir().mkpath(plain));

    EXPECT_FALSE(resolveGitDirectory(plain));
    EXPECT_FALSE(gitRepositoryHasCommits(plain));

    git(repo, {"init", "-q"});
    EXPECT_EQ(resolveGitDirectory(repo), repo + "/.git");
    EXPECT_FALSE(gitRepositoryHasCommits(repo)) << "a fresh repository's HEAD names no ref yet";

    git(repo, {"commit", "-q", "--allow-empty", "-m", "first"});
    EXPECT_TRUE(gitRepositoryHasCommits(repo));

    // A new branch is needed, as git refuses to check out main in two worktrees at once.
    git(repo, {"worktree", "add", "-q", "-b", "topic", tree});
    EXPECT_EQ(resolveGitDirectory(tree), repo + "/.git/worktrees/tree");
    EXPECT_TRUE(gitRepositoryHasCommits(tree));

    // With every ref packed there are no loose refs left.
    git(repo, {"pack-refs", "--all"});
    // Guards the check on repo that follows: with main's loose ref still there, it could pass
    // without packed-refs being read.
    ASSERT_FALSE(QFile::exists(repo + "/.git/refs/heads/main"));
    EXPECT_TRUE(gitRepositoryHasCommits(repo));
    EXPECT_TRUE(gitRepositoryHasCommits(tree));

    // A ".git" file with a relative gitdir, and one without any.
    QFile link(plain + "/.git");
    ASSERT_TRUE(link.open(QIODevice::WriteOnly));
    link.write("gitdir: ../repo/.git\n");
    link.close();
    EXPECT_EQ(resolveGitDirectory(plain), repo + "/.git");
    ASSERT_TRUE(link.open(QIODevice::WriteOnly | QIODevice::Truncate));
    link.write("nothing here\n");
    link.close();
    EXPECT_FALSE(resolveGitDirectory(plain));
}

// The file is closed when it leaves scope, so its bytes are written out before the caller goes on.
void put(const QString& path, const QByteArray& bytes) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Hand-made layouts: a linked worktree's gitdir and commondir, packed refs, a detached HEAD and a reftable folder
// (which this git cannot write).
TEST(GitChecks, ProbesReadTheLayoutWithoutGit) {
    QTemporaryDir root;
    const QString s = root.path();
    const QString worktreeGitDir = s + "/main/.git/worktrees/feature";
    put(s + "/main/.git/HEAD", "ref: refs/heads/main\n");
    put(worktreeGitDir + "/HEAD", "ref: refs/heads/feature/x\n");
    // Relative to the worktree's own git directory: two levels up from .git/worktrees/feature is
    // .git.
    put(worktreeGitDir + "/commondir", "../..\n");
    // The space after the colon and the final newline are optional. A relative path is resolved
    // against the folder that holds .git, whereas the absolute one comes back as written, "/./"
    // and closing slash included. A missing prefix or a blank path gives none.
    struct Case {
        const char* dotGit;
        std::optional<QString> gitDir;
    } cases[] = {
        {"gitdir: ../main/.git/worktrees/feature\n", worktreeGitDir},
        {"gitdir:../main/.git/worktrees/feature", worktreeGitDir},
        {"  gitdir: /elsewhere/./x/  \n", "/elsewhere/./x/"},
        {"../main/.git", std::nullopt},
        {"gitdir:   \n", std::nullopt},
    };
    for (const Case& c : cases) {
        put(s + "/ws/.git", c.dotGit);
        EXPECT_EQ(resolveGitDirectory(s + "/ws"), c.gitDir) << c.dotGit;
    }
    // The loop's last case left a blank gitdir behind, so the working pointer is written again.
    put(s + "/ws/.git", "gitdir: ../main/.git/worktrees/feature\n");
    EXPECT_EQ(commonGitDirectory(worktreeGitDir), s + "/main/.git");
    EXPECT_EQ(currentGitBranch(s + "/ws"), "feature/x");
    EXPECT_EQ(currentGitBranch(s + "/main"), "main");
    EXPECT_FALSE(gitRepositoryHasCommits(s + "/main")) << "no loose ref, no packed-refs";
    // The name "refs/heads/mainline" begins with "refs/heads/main", so a plain substring search
    // would find main here.
    put(s + "/main/.git/packed-refs", "# pack-refs with: peeled\nabc123 refs/heads/mainline\n");
    EXPECT_FALSE(gitRepositoryHasCommits(s + "/main")) << "only a line ending in the ref itself counts";
    put(s + "/main/.git/packed-refs", "abc123 refs/heads/mainline\nabc123 refs/heads/main\n");
    EXPECT_TRUE(gitRepositoryHasCommits(s + "/main"));
    // packed-refs now lists main, but this worktree is on feature/x, which has no ref yet.
    EXPECT_FALSE(gitRepositoryHasCommits(s + "/ws"));
    put(s + "/main/.git/refs/heads/feature/x", "abc123\n");
    EXPECT_TRUE(gitRepositoryHasCommits(s + "/ws")) << "the worktree's ref lives in the common directory";

    // A blank commondir makes the git directory its own common directory.
    put(worktreeGitDir + "/commondir", "\n");
    EXPECT_EQ(commonGitDirectory(worktreeGitDir), worktreeGitDir);

    // A detached HEAD holds the commit itself, so no ref has to exist; the branch name shown is
    // its first seven characters.
    put(s + "/detached/.git/HEAD", "0123456789abcdef0123456789abcdef01234567\n");
    EXPECT_TRUE(gitRepositoryHasCommits(s + "/detached"));
    EXPECT_EQ(currentGitBranch(s + "/detached"), "0123456");
    // Just the refs/heads/ prefix is cut off; a ref elsewhere keeps its full path.
    put(s + "/remote/.git/HEAD", "ref: refs/remotes/origin/main\n");
    EXPECT_EQ(currentGitBranch(s + "/remote"), "refs/remotes/origin/main");
    put(s + "/empty/.git/HEAD", "\n");
    EXPECT_FALSE(gitRepositoryHasCommits(s + "/empty"));
    EXPECT_FALSE(currentGitBranch(s + "/empty"));

    // HEAD in a reftable repository is a stub like this one that names no real branch. The same
    // HEAD is checked before and after the folder appears, so the folder alone changes the answer.
    put(s + "/table/.git/HEAD", "ref: refs/heads/.invalid\n");
    EXPECT_FALSE(gitRepositoryHasCommits(s + "/table"));
    ASSERT_TRUE(QDir().mkpath(s + "/table/.git/reftable"));
    EXPECT_TRUE(gitRepositoryHasCommits(s + "/table")) << "a reftable counts whatever the refs";
}

}  // namespace
}  // namespace plix
