#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "app/studio/handlers/CommandLineChecks.h"

namespace plix {
namespace {

TEST(ExtractCLIError, FirstErrorLineAfterColoursAreRemoved) {
    const struct {
        const char* output;
        std::optional<QString> error;
    } cases[] = {
        {"Creating workspace...\n\x1b[31;1mERROR\x1b[0m  Branch already exists.  \nERROR second\n", "Branch already exists."},
        {"  ERROR: no repository\r\n", ": no repository"},
        {"ERROR", ""},
        {"All done.\nAn ERROR in the middle\n", std::nullopt},
        {"", std::nullopt},
        {"\x1b[32mWorkspace ready\x1b[0m\n", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extractCLIError(QString::fromUtf8(c.output)), c.error) << c.output;
}

void git(const QString& folder, const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral("git"), QStringList{"-c", "user.name=t", "-c", "user.email=t@t", "-c",
                                                      "init.defaultBranch=main"} + arguments);
    ASSERT_TRUE(process.waitForFinished(30000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
}

TEST(GitChecks, RepositoriesWorktreesAndPackedRefs) {
    QTemporaryDir root;
    const QString repo = root.filePath("repo");
    const QString tree = root.filePath("tree");
    const QString plain = root.filePath("plain");
    ASSERT_TRUE(QDir().mkpath(repo) && QDir().mkpath(plain));

    EXPECT_FALSE(resolveGitDirectory(plain));
    EXPECT_FALSE(gitRepositoryHasCommits(plain));

    git(repo, {"init", "-q"});
    EXPECT_EQ(resolveGitDirectory(repo), repo + "/.git");
    EXPECT_FALSE(gitRepositoryHasCommits(repo)) << "a fresh repository's HEAD names no ref yet";

    git(repo, {"commit", "-q", "--allow-empty", "-m", "first"});
    EXPECT_TRUE(gitRepositoryHasCommits(repo));

    git(repo, {"worktree", "add", "-q", "-b", "topic", tree});
    EXPECT_EQ(resolveGitDirectory(tree), repo + "/.git/worktrees/tree");
    EXPECT_TRUE(gitRepositoryHasCommits(tree));

    // With every ref packed there are no loose refs left.
    git(repo, {"pack-refs", "--all"});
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

}  // namespace
}  // namespace plix
