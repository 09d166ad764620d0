// The workspace commands on real git repositories: a workspace is a worktree on its own branch, linked as a site
// and recorded in the registry; workspace:info finds worktrees made by hand; deleting leaves nothing behind; the
// SQLite and MariaDB copies; refused names and folders say "ERROR" and change nothing.
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>

#include <nlohmann/json.hpp>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/studio/handlers/DevtoolsContracts.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "companions/plix/tests/DatabaseTestServer.h"
#include "tests/support/DistributionServers.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/ToolRun.h"

using namespace plix;
using Json = nlohmann::ordered_json;

namespace {

using plix::testing::ToolRun;

ToolRun runIn(const QString& folder, const QString& program, const QStringList& arguments,
              const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    return plix::testing::runTool(
        program, arguments, {.folder = folder, .environment = environment, .mergeChannels = true, .timeoutMs = 120000});
}

ToolRun plix(const QString& folder, const QStringList& arguments) {
    return runIn(folder, QStringLiteral(PLIX_TOOL), arguments);
}
ToolRun git(const QString& folder, const QStringList& arguments) {
    return runIn(folder, "git",
                 QStringList{"-c", "user.name=Plix Test", "-c", "user.email=test@plix.invalid"} + arguments);
}

QString text(const QString& path) { return QString::fromStdString(plix::testing::readFile(path.toStdString())); }

// A site "shop" in a site path of its own, a git repository with one commit.
QString makeSite(const QByteArray& env, bool commit = true) {
    const QString root = QString::fromStdString(plix::testing::makeTempDir("sites"));
    const QString site = root + "/shop";
    QDir().mkpath(site + "/public");
    plix::testing::writeFile((site + "/public/index.php").toStdString(), "<?php echo 'shop';");
    plix::testing::writeFile((site + "/.gitignore").toStdString(), ".env\ndatabase/*.sqlite\n");
    if (!env.isEmpty()) plix::testing::writeFile((site + "/.env").toStdString(), env.toStdString());
    EXPECT_EQ(git(site, {"init", "-q", "-b", "main"}).status, 0);
    if (commit) {
        EXPECT_EQ(git(site, {"add", "."}).status, 0);
        EXPECT_EQ(git(site, {"commit", "-qm", "First"}).status, 0);
    }
    return site;
}

// Everything the commands could leave: the registry, the links, the worktree folders and the branches.
QStringList leftovers(const QString& site) {
    QStringList all;
    for (const QString& folder : {TessikConfig::folder() + "Sites", Paths::shared().baseDir + "/workspaces"}) {
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) all << it.next();
    }
    if (QFile::exists(WorkspaceRegistry::filePath()))
        all << "registry:" + text(WorkspaceRegistry::filePath()).simplified();
    all << "branches:" + git(site, {"branch", "--format=%(refname:short)"}).out.simplified();
    all.sort();
    return all;
}

// The workspace "feat" of the site: a worktree shop-feat, or a full clone beside the site served as shop-copy on
// its branch feat. Its folder; empty when it could not be made.
QString makeWorkspace(const QString& site, bool clone) {
    if (!clone) {
        const ToolRun made = plix(site, {"workspace", "--", "feat"});
        EXPECT_EQ(made.status, 0) << made.out.toStdString();
        return made.status == 0 ? Paths::shared().baseDir + "/workspaces/shop/feat" : QString();
    }
    const QString folder = QFileInfo(site).absolutePath() + "/copy";
    EXPECT_EQ(git(QFileInfo(site).absolutePath(), {"clone", "-q", "--", site, folder}).status, 0);
    EXPECT_EQ(git(folder, {"checkout", "-q", "-b", "feat"}).status, 0);
    const ToolRun provisioned = plix(site, {"workspace:provision", folder, site, "--branch=feat", "--full-clone"});
    EXPECT_EQ(provisioned.status, 0) << provisioned.out.toStdString();
    return provisioned.status == 0 ? folder : QString();
}

QString errorLine(const QString& output) {
    for (const QString& line : output.split('\n'))
        if (line.startsWith("ERROR ")) return line;
    return {};
}

TEST(WorkspaceCommands, AWorkspaceIsAServedWorktreeOnItsBranchThatInfoLeavesOutAndDeleteTakesAway) {
    const QString site = makeSite("DB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\n");
    plix::testing::writeFile((site + "/database/database.sqlite").toStdString(), "the site's rows");
    plix::testing::writeFile((site + "/plix.yml").toStdString(), "workspace:\n  database: clone\n");

    // Without --database the project's default applies.
    const ToolRun made = plix(site, {"workspace", "--", "feature"});
    ASSERT_EQ(made.status, 0) << made.out.toStdString();
    EXPECT_TRUE(errorLine(made.out).isEmpty()) << made.out.toStdString();
    const auto records = WorkspaceRegistry::load();
    ASSERT_TRUE(records && records->size() == 1) << text(WorkspaceRegistry::filePath()).toStdString();
    const SiteWorkspace& workspace = records->first();
    EXPECT_EQ(workspace.site, "shop-feature");
    EXPECT_EQ(workspace.parentSite, "shop");
    EXPECT_EQ(workspace.branch, "feature");
    EXPECT_EQ(workspace.url, "http://shop-feature.test");
    EXPECT_EQ(workspace.kind, "worktree");
    EXPECT_EQ(workspace.databaseMode, "clone");
    EXPECT_EQ(workspace.databaseDriver, "sqlite");
    EXPECT_EQ(workspace.databaseName, "database/feature.sqlite");
    EXPECT_EQ(QFileInfo(TessikConfig::folder() + "Sites/shop-feature").symLinkTarget(), workspace.path);
    EXPECT_EQ(git(workspace.path, {"rev-parse", "--abbrev-ref", "HEAD"}).out.trimmed(), "feature");
    EXPECT_EQ(text(workspace.path + "/database/feature.sqlite"), "the site's rows");
    EXPECT_TRUE(text(workspace.path + "/.env").contains("DB_DATABASE=database/feature.sqlite"));
    EXPECT_EQ(QFileInfo(workspace.path + "/.env").permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

    // A worktree made by hand is offered; the workspace's own is not.
    const QString byHand = QFileInfo(site).absolutePath() + "/shop-hotfix";
    ASSERT_EQ(git(site, {"worktree", "add", "-q", "-b", "hotfix", byHand}).status, 0);
    const ToolRun info = plix(site, {"workspace:info", site, "--json"});
    ASSERT_EQ(info.status, 0) << info.out.toStdString();
    const WorkspaceInfo parsed = WorkspaceInfo::parse(info.out);
    EXPECT_EQ(parsed.databaseDefault, "clone");
    ASSERT_EQ(parsed.unserved.size(), 1) << info.out.toStdString();
    EXPECT_EQ(parsed.unserved[0].path, byHand);
    EXPECT_EQ(parsed.unserved[0].branch, "hotfix");
    EXPECT_EQ(parsed.unserved[0].host, "shop-hotfix");
    EXPECT_EQ(parsed.unserved[0].serveUrl, "http://shop-hotfix.test");
    ASSERT_EQ(git(site, {"worktree", "remove", byHand}).status, 0);
    ASSERT_EQ(git(site, {"branch", "-D", "hotfix"}).status, 0);
    // Its folder's name is taken as it is, a line break in it too.
    const QString odd = QFileInfo(site).absolutePath() + "/two\nlines/shop-fix";
    ASSERT_EQ(git(site, {"worktree", "add", "-q", "-b", "fix", odd}).status, 0);
    const WorkspaceInfo oddInfo = WorkspaceInfo::parse(plix(site, {"workspace:info", site, "--json"}).out);
    ASSERT_EQ(oddInfo.unserved.size(), 1);
    EXPECT_EQ(oddInfo.unserved[0].path, odd);
    EXPECT_EQ(oddInfo.unserved[0].branch, "fix");
    ASSERT_EQ(git(site, {"worktree", "remove", odd}).status, 0);
    ASSERT_EQ(git(site, {"branch", "-D", "fix"}).status, 0);

    // Uncommitted work is kept unless the deletion is forced.
    plix::testing::writeFile((workspace.path + "/public/new.php").toStdString(), "<?php");
    const ToolRun kept = plix(site, {"workspace:delete", "shop-feature"});
    EXPECT_NE(errorLine(kept.out), "") << kept.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(workspace.path));
    const ToolRun deleted = plix(site, {"workspace:delete", "shop-feature", "--force"});
    ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(workspace.path));
    EXPECT_FALSE(QFileInfo(TessikConfig::folder() + "Sites/shop-feature").isSymLink());
    EXPECT_EQ(WorkspaceRegistry::load(), QList<SiteWorkspace>{});
    EXPECT_FALSE(git(site, {"worktree", "list"}).out.contains("feature")) << "git no longer knows the worktree";
    EXPECT_EQ(text(site + "/database/database.sqlite"), "the site's rows") << "the site's own database is untouched";
}

// Deleting a workspace takes away the branch it made, so that the same name can be made again, but only when its
// commits are all on other branches too, forced or not; a branch it was given (a worktree provisioned from outside)
// stays.
TEST(WorkspaceCommands, DeleteTakesAwayOnlyTheBranchTheWorkspaceMadeAndNoCommitWithIt) {
    const QString site = makeSite({});
    auto branches = [&] {
        return git(site, {"branch", "--format=%(refname:short)"}).out.split('\n', Qt::SkipEmptyParts);
    };
    auto path = [](const QString& name) { return Paths::shared().baseDir + "/workspaces/shop/" + name; };
    auto commit = [&](const QString& workspace, const QString& file) {
        plix::testing::writeFile((path(workspace) + "/public/" + file).toStdString(), "<?php");
        ASSERT_EQ(git(path(workspace), {"add", "."}).status, 0);
        ASSERT_EQ(git(path(workspace), {"commit", "-qm", "Add " + file}).status, 0);
    };

    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "forced" : "unforced");
        ASSERT_EQ(plix(site, {"workspace", "--", "feat"}).status, 0);
        commit("feat", "new.php");
        commit("feat", "other.php");
        QStringList arguments{"workspace:delete", "shop-feat"};
        if (force) arguments << "--force";
        const ToolRun deleted = plix(site, arguments);
        ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
        EXPECT_TRUE(deleted.out.contains(
            "feat keeps 2 commits that are on no other branch: the branch stays in the repository."))
            << deleted.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("feat")));
        EXPECT_EQ(branches(), (QStringList{"feat", "main"}));
        EXPECT_EQ(git(site, {"log", "--format=%s", "feat"}).out, "Add other.php\nAdd new.php\nFirst\n");
        ASSERT_EQ(git(site, {"branch", "-D", "feat"}).status, 0);
    }

    // Merged into main, or on another branch: the branch goes, and the name can be used again.
    ASSERT_EQ(plix(site, {"workspace", "--", "merged"}).status, 0);
    commit("merged", "merged.php");
    ASSERT_EQ(git(site, {"merge", "-q", "--ff-only", "merged"}).status, 0);
    ASSERT_EQ(plix(site, {"workspace:delete", "shop-merged", "--force"}).status, 0);
    EXPECT_EQ(branches(), QStringList{"main"});
    ASSERT_EQ(plix(site, {"workspace", "--", "merged"}).status, 0);
    commit("merged", "again.php");
    ASSERT_EQ(git(site, {"branch", "keep", "merged"}).status, 0);
    const ToolRun elsewhere = plix(site, {"workspace:delete", "shop-merged"});
    ASSERT_EQ(elsewhere.status, 0) << elsewhere.out.toStdString();
    EXPECT_FALSE(elsewhere.out.contains("keeps")) << elsewhere.out.toStdString();
    EXPECT_EQ(branches(), (QStringList{"keep", "main"}));
    ASSERT_EQ(git(site, {"branch", "-D", "keep"}).status, 0);

    // A worktree on a branch of its own, provisioned from outside, keeps its branch.
    const QString given = QFileInfo(site).absolutePath() + "/given";
    ASSERT_EQ(git(site, {"worktree", "add", "-q", "-b", "given", given}).status, 0);
    const ToolRun provisioned =
        plix(site, {"workspace:provision", given, site, "--branch=given", "--worktree-id=w1", "--repo-id=r1"});
    ASSERT_EQ(provisioned.status, 0) << provisioned.out.toStdString();
    const ToolRun removed = plix(site, {"workspace:delete", "shop-given", "--force"});
    ASSERT_EQ(removed.status, 0) << removed.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(given));
    EXPECT_EQ(branches(), (QStringList{"given", "main"}));
    ASSERT_EQ(git(site, {"branch", "-D", "given"}).status, 0);

    // One whose branch was made for it (as the Studio's worktrees are): the branch goes when it holds nothing
    // of its own, and stays, named, when it does.
    for (const bool merged : {true, false}) {
        SCOPED_TRACE(merged ? "merged" : "unmerged");
        const QString made = QFileInfo(site).absolutePath() + "/made";
        ASSERT_EQ(git(site, {"worktree", "add", "-q", "-b", "ws-made", made}).status, 0);
        const ToolRun served = plix(site, {"workspace:provision", made, site, "--branch=ws-made", "--worktree-id=w2",
                                           "--repo-id=r1", "--branch-created"});
        ASSERT_EQ(served.status, 0) << served.out.toStdString();
        const QString file = merged ? "made-merged.php" : "made-own.php";
        plix::testing::writeFile((made + "/public/" + file).toStdString(), "<?php");
        ASSERT_EQ(git(made, {"add", "."}).status, 0);
        const ToolRun committed = git(made, {"commit", "-qm", "Add " + file});
        ASSERT_EQ(committed.status, 0) << committed.out.toStdString();
        if (merged) {
            ASSERT_EQ(git(site, {"merge", "-q", "--ff-only", "ws-made"}).status, 0);
        }
        const ToolRun gone = plix(site, {"workspace:delete", "shop-made", "--force"});
        ASSERT_EQ(gone.status, 0) << gone.out.toStdString();
        if (merged) {
            EXPECT_EQ(branches(), QStringList{"main"});
            EXPECT_FALSE(gone.out.contains("keeps")) << gone.out.toStdString();
        } else {
            EXPECT_EQ(branches(), (QStringList{"main", "ws-made"}));
            EXPECT_TRUE(gone.out.contains(
                "ws-made keeps 1 commit that is on no other branch: the branch stays in the repository."))
                << gone.out.toStdString();
            ASSERT_EQ(git(site, {"branch", "-D", "ws-made"}).status, 0);
        }
    }
}

// A clone workspace is a repository of its own, and its folder goes: its commits that no branch of the parent holds
// are kept in the parent first, forced or not, on its branch's name (or "<site>-<name>" where the parent has that
// name), a detached HEAD's too; a clone whose commits the parent already holds leaves no branch behind.
TEST(WorkspaceCommands, DeletingACloneKeepsItsUnpushedCommitsInTheParentRepository) {
    const QString site = makeSite({});
    const QString root = QFileInfo(site).absolutePath();
    auto branches = [&] {
        return git(site, {"branch", "--format=%(refname:short)"}).out.split('\n', Qt::SkipEmptyParts);
    };
    auto commit = [&](const QString& folder, const QString& file) {
        plix::testing::writeFile((folder + "/public/" + file).toStdString(), "<?php");
        ASSERT_EQ(git(folder, {"add", "."}).status, 0);
        ASSERT_EQ(git(folder, {"commit", "-qm", "Add " + file}).status, 0);
    };
    // A full clone of the site on a branch of its own, served as the workspace shop-<name>.
    auto clone = [&](const QString& name, const QString& branch) {
        QString folder = root + "/" + name;
        EXPECT_EQ(git(root, {"clone", "-q", "--", site, folder}).status, 0);
        if (branch != "main") {
            EXPECT_EQ(git(folder, {"checkout", "-q", "-b", branch}).status, 0);
        }
        const ToolRun provisioned =
            plix(site, {"workspace:provision", folder, site, "--branch=" + branch, "--full-clone"});
        EXPECT_EQ(provisioned.status, 0) << provisioned.out.toStdString();
        return folder;
    };
    const QString main = git(site, {"rev-parse", "main"}).out.trimmed();

    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "forced" : "unforced");
        const QString folder = clone("copy", "ws-1");
        commit(folder, "new.php");
        QStringList arguments{"workspace:delete", "shop-copy"};
        if (force) arguments << "--force";
        const ToolRun deleted = plix(site, arguments);
        ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
        EXPECT_TRUE(
            deleted.out.contains("ws-1 keeps 1 commit that is on no other branch: the branch stays in the repository."))
            << deleted.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_EQ(branches(), (QStringList{"main", "ws-1"}));
        EXPECT_EQ(git(site, {"log", "--format=%s", "ws-1"}).out, "Add new.php\nFirst\n");
        ASSERT_EQ(git(site, {"branch", "-D", "ws-1"}).status, 0);
    }

    // Commits on a name the parent has, on a second branch and on a detached HEAD: each kept, main unmoved.
    const QString busy = clone("busy", "main");
    commit(busy, "on-main.php");
    ASSERT_EQ(git(busy, {"checkout", "-q", "-b", "extra"}).status, 0);
    commit(busy, "extra.php");
    ASSERT_EQ(git(busy, {"checkout", "-q", "--detach", "main"}).status, 0);
    commit(busy, "detached.php");
    const ToolRun deleted = plix(site, {"workspace:delete", "shop-busy", "--force"});
    ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
    EXPECT_EQ(git(site, {"rev-parse", "main"}).out.trimmed(), main);
    // The workspace's branch first; the detached HEAD, on the workspace's branch name too, gets the next free one.
    const QStringList kept{"shop-busy-main", "shop-busy-main-2", "extra"};
    const QStringList logs{"Add on-main.php\nFirst\n", "Add detached.php\nAdd on-main.php\nFirst\n",
                           "Add extra.php\nAdd on-main.php\nFirst\n"};
    for (qsizetype i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(git(site, {"log", "--format=%s", kept[i]}).out, logs[i]) << deleted.out.toStdString();
        EXPECT_TRUE(deleted.out.contains(kept[i] + " keeps 1 commit that is on no other branch"))
            << deleted.out.toStdString();
    }
    EXPECT_EQ(git(site, {"for-each-ref", "refs/plix-kept/"}).out, "") << "no fetched name space is left";
    for (const QString& branch : kept) ASSERT_EQ(git(site, {"branch", "-D", branch}).status, 0);

    // Merged into the parent: nothing to keep, no branch left.
    const QString merged = clone("merged", "ws-2");
    commit(merged, "merged.php");
    ASSERT_EQ(git(site, {"pull", "-q", "--ff-only", merged, "ws-2"}).status, 0);
    const ToolRun clean = plix(site, {"workspace:delete", "shop-merged", "--force"});
    ASSERT_EQ(clean.status, 0) << clean.out.toStdString();
    EXPECT_FALSE(clean.out.contains("keeps")) << clean.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(merged));
    EXPECT_EQ(branches(), QStringList{"main"});
    EXPECT_EQ(WorkspaceRegistry::load(), QList<SiteWorkspace>{});
}

// What a workspace made that no branch holds outlives its deletion, for both kinds: a detached HEAD's commits and a
// stopped rebase's new ones on a branch (a worktree's named after the workspace), a stash in the parent's stash, a
// new branch in the parent.
TEST(WorkspaceCommands, DeleteKeepsCommitsOnNoBranchAStashAndANewBranchOfBothKinds) {
    const QString site = makeSite({});
    auto commit = [&](const QString& folder, const QString& file) {
        plix::testing::writeFile((folder + "/public/" + file).toStdString(), "<?php");
        ASSERT_EQ(git(folder, {"add", "."}).status, 0);
        ASSERT_EQ(git(folder, {"commit", "-qm", "Add " + file}).status, 0);
    };
    struct Case {
        const char* name;
        // Leaves the workspace holding something of its own; the commit (or stash entry) that must stay.
        std::function<QString(const QString& folder)> make;
        bool stash = false;
    };
    const Case cases[] = {
        {"detached HEAD",
         [&](const QString& folder) {
             EXPECT_EQ(git(folder, {"checkout", "-q", "--detach"}).status, 0);
             commit(folder, "detached.php");
             commit(folder, "detached-too.php");
             return git(folder, {"rev-parse", "HEAD"}).out.trimmed();
         }},
        {"stopped rebase",
         [&](const QString& folder) {
             commit(folder, "one.php");
             commit(folder, "two.php");
             // Rewritten by another committer, so that the commit is a new one; the failing step stops the rebase.
             EXPECT_NE(
                 git(folder, {"-c", "user.name=Rebaser", "rebase", "-q", "--force-rebase", "--exec", "false", "HEAD~2"})
                     .status,
                 0);
             EXPECT_TRUE(git(folder, {"status"}).out.contains("rebase")) << "the rebase stopped";
             return git(folder, {"rev-parse", "HEAD"}).out.trimmed();
         }},
        {"stash",
         [&](const QString& folder) {
             plix::testing::writeFile((folder + "/public/index.php").toStdString(), "<?php echo 'changed';");
             EXPECT_EQ(git(folder, {"stash", "-q"}).status, 0);
             return git(folder, {"rev-parse", "refs/stash"}).out.trimmed();
         },
         true},
        {"new branch",
         [&](const QString& folder) {
             EXPECT_EQ(git(folder, {"checkout", "-q", "-b", "extra"}).status, 0);
             commit(folder, "extra.php");
             return git(folder, {"rev-parse", "HEAD"}).out.trimmed();
         }},
    };
    for (const bool clone : {false, true}) {
        for (const Case& each : cases) {
            SCOPED_TRACE(std::string(clone ? "clone: " : "worktree: ") + each.name);
            const QString folder = makeWorkspace(site, clone);
            ASSERT_FALSE(folder.isEmpty());
            const QString workspace = clone ? "shop-copy" : "shop-feat";
            const QString kept = each.make(folder);
            ASSERT_FALSE(kept.isEmpty());
            const ToolRun deleted = plix(site, {"workspace:delete", workspace, "--force"});
            ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
            EXPECT_TRUE(errorLine(deleted.out).isEmpty()) << deleted.out.toStdString();
            EXPECT_FALSE(QFileInfo::exists(folder));
            if (each.stash) {
                EXPECT_EQ(git(site, {"rev-parse", "stash@{0}"}).out.trimmed(), kept) << deleted.out.toStdString();
                EXPECT_EQ(git(site, {"stash", "list"}).out.count('\n'), 1);
                // A clone's stash goes to the site's, and the Studio says so as the tool does.
                if (clone) {
                    EXPECT_EQ(workspacetool::keptBranchNote(deleted.out),
                              "The stashed change of shop-copy stays in the stash of " + site)
                        << deleted.out.toStdString();
                }
            } else {
                const QString holding = git(site, {"branch", "--format=%(refname:short)", "--contains", kept}).out;
                EXPECT_FALSE(holding.trimmed().isEmpty()) << "a branch holds " << kept.toStdString() << "\n"
                                                          << deleted.out.toStdString();
                // A worktree's new branch is the repository's already; what had to be kept is named.
                const bool shared = !clone && QString(each.name) == "new branch";
                for (const QString& branch : holding.split('\n', Qt::SkipEmptyParts)) {
                    if (branch != "main" && !shared) {
                        EXPECT_TRUE(deleted.out.contains(branch + " keeps")) << deleted.out.toStdString();
                    }
                }
                // A worktree's HEAD on no branch is kept on the workspace's name.
                if (!clone && !shared) {
                    EXPECT_TRUE(holding.split('\n').contains("shop-feat")) << holding.toStdString();
                }
            }
            EXPECT_EQ(git(site, {"for-each-ref", "refs/plix-kept/"}).out, "");
            ASSERT_EQ(git(site, {"stash", "clear"}).status, 0);
            for (const QString& branch :
                 git(site, {"branch", "--format=%(refname:short)"}).out.split('\n', Qt::SkipEmptyParts))
                if (branch != "main") {
                    ASSERT_EQ(git(site, {"branch", "-D", branch}).status, 0);
                }
            ASSERT_EQ(WorkspaceRegistry::load(), QList<SiteWorkspace>{});
        }
    }
}

// What a deletion used to lose, and where it is now: a clone's tags the parent lacks (a commit only a tag holds, an
// annotated tag on a kept commit, a tag whose name the parent uses), the HEAD of a worktree whose folder was removed
// by hand, and the user's own worktree whose folder is away meanwhile. Each row names the ref that holds the commit
// and the sentence the tool and the Studio say.
TEST(WorkspaceCommands, DeleteKeepsAClonesTagsAHeadWhoseFolderIsGoneAndTheUsersWorktreesAway) {
    const QString site = makeSite({});
    const QString root = QFileInfo(site).absolutePath();
    auto commit = [&](const QString& folder, const QString& file) {
        plix::testing::writeFile((folder + "/public/" + file).toStdString(), "<?php");
        EXPECT_EQ(git(folder, {"add", "."}).status, 0);
        EXPECT_EQ(git(folder, {"commit", "-qm", "Add " + file}).status, 0);
        return git(folder, {"rev-parse", "HEAD"}).out.trimmed();
    };
    struct Case {
        const char* name;
        bool clone;
        // Leaves the workspace holding something of its own; the commit that must stay.
        std::function<QString(const QString& folder)> make;
        // The ref of the parent that holds it afterwards, and the object it points at ("" for the commit).
        QString ref;
        QString tool, studio;
        bool annotated = false;
    };
    const Case cases[] = {
        {"commit only a tag holds", true,
         [&](const QString& folder) {
             EXPECT_EQ(git(folder, {"checkout", "-q", "--detach"}).status, 0);
             QString tagged = commit(folder, "tagged.php");
             EXPECT_EQ(git(folder, {"tag", "v0.1"}).status, 0);
             EXPECT_EQ(git(folder, {"checkout", "-q", "feat"}).status, 0);
             return tagged;
         },
         "refs/tags/v0.1", "The tag v0.1 of shop-copy stays in the repository.",
         "The tag v0.1 of shop-copy stays in the repository"},
        {"annotated tag on a kept commit", true,
         [&](const QString& folder) {
             QString released = commit(folder, "release.php");
             EXPECT_EQ(git(folder, {"tag", "-a", "v1", "-m", "v1"}).status, 0);
             return released;
         },
         "refs/tags/v1", "The tag v1 of shop-copy stays in the repository.",
         "feat keeps 1 commit that is on no other branch: the branch stays in the repository; The tag v1 of shop-copy "
         "stays in the repository",
         true},
        {"tag whose name the parent uses", true,
         [&](const QString& folder) {
             EXPECT_EQ(git(site, {"tag", "v2"}).status, 0);
             EXPECT_EQ(git(folder, {"checkout", "-q", "--detach"}).status, 0);
             QString tagged = commit(folder, "other.php");
             EXPECT_EQ(git(folder, {"tag", "-f", "v2"}).status, 0);
             EXPECT_EQ(git(folder, {"checkout", "-q", "feat"}).status, 0);
             return tagged;
         },
         "refs/tags/shop-copy-v2",
         "The tag v2 of shop-copy stays in the repository as shop-copy-v2: it has a tag v2 of its own.",
         "The tag v2 of shop-copy stays in the repository as shop-copy-v2: it has a tag v2 of its own"},
        {"detached HEAD of a folder removed by hand", false,
         [&](const QString& folder) {
             EXPECT_EQ(git(folder, {"checkout", "-q", "--detach"}).status, 0);
             QString detached = commit(folder, "detached.php");
             EXPECT_TRUE(QDir(folder).removeRecursively());
             return detached;
         },
         "refs/heads/shop-feat",
         "shop-feat keeps 1 commit that is on no other branch: the workspace's detached HEAD stays in the repository "
         "on this branch.",
         "shop-feat keeps 1 commit that is on no other branch: the workspace's detached HEAD stays in the repository "
         "on this branch"},
        {"nothing of its own", false,
         [&](const QString&) {
             return git(site, {"rev-parse", "main"}).out.trimmed();
         },
         "refs/heads/main", "The workspace shop-feat has been deleted.", ""},
    };
    // The user's own worktree, its folder away (a disk not mounted) while the workspaces go, its HEAD detached.
    const QString mine = root + "/mine";
    ASSERT_EQ(git(site, {"worktree", "add", "-q", "--detach", mine}).status, 0);
    const QString mineHead = commit(mine, "mine.php");
    ASSERT_TRUE(QDir().rename(mine, root + "/away"));
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const QString folder = makeWorkspace(site, each.clone);
        ASSERT_FALSE(folder.isEmpty());
        const QString kept = each.make(folder);
        const QString object = each.annotated ? git(folder, {"rev-parse", each.ref}).out : kept + "\n";
        const ToolRun deleted = plix(site, {"workspace:delete", each.clone ? "shop-copy" : "shop-feat", "--force"});
        ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
        EXPECT_TRUE(deleted.out.contains(each.tool)) << deleted.out.toStdString();
        EXPECT_TRUE(deleted.out.contains("has been deleted.")) << deleted.out.toStdString();
        EXPECT_EQ(workspacetool::keptBranchNote(deleted.out).value_or("").toStdString(), each.studio.toStdString())
            << deleted.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_EQ(git(site, {"rev-parse", "--verify", "--quiet", each.ref}).out.toStdString(), object.toStdString())
            << deleted.out.toStdString();
        EXPECT_EQ(git(site, {"rev-parse", "--verify", "--quiet", each.ref + "^{commit}"}).out.trimmed().toStdString(),
                  kept.toStdString());
        EXPECT_FALSE(git(site, {"worktree", "list"}).out.contains("shop/feat")) << "the workspace's entry is gone";
        EXPECT_TRUE(git(site, {"worktree", "list"}).out.contains(mine)) << "the user's worktree is not pruned";
        for (const QString& tag : git(site, {"tag"}).out.split('\n', Qt::SkipEmptyParts))
            ASSERT_EQ(git(site, {"tag", "-d", tag}).status, 0);
        for (const QString& branch :
             git(site, {"branch", "--format=%(refname:short)"}).out.split('\n', Qt::SkipEmptyParts))
            if (branch != "main") {
                ASSERT_EQ(git(site, {"branch", "-D", branch}).status, 0);
            }
        ASSERT_EQ(WorkspaceRegistry::load(), QList<SiteWorkspace>{});
    }
    ASSERT_TRUE(QDir().rename(root + "/away", mine));
    EXPECT_EQ(git(mine, {"rev-parse", "HEAD"}).out.trimmed(), mineHead) << "it is still a worktree, its HEAD kept";
}

// A worktree's commits on no branch stay when no branch can take them: nothing is deleted, and the error says why.
TEST(WorkspaceCommands, DeleteRefusesWhenCommitsOnNoBranchCannotBeKept) {
    const QString site = makeSite({});
    ASSERT_EQ(plix(site, {"workspace", "--", "feat"}).status, 0);
    const QString folder = Paths::shared().baseDir + "/workspaces/shop/feat";
    ASSERT_EQ(git(folder, {"checkout", "-q", "--detach"}).status, 0);
    plix::testing::writeFile((folder + "/public/detached.php").toStdString(), "<?php");
    ASSERT_EQ(git(folder, {"add", "."}).status, 0);
    ASSERT_EQ(git(folder, {"commit", "-qm", "Detached"}).status, 0);
    // Every name the workspace's commits could take is a folder of refs already.
    QStringList taken{"shop-feat/x"};
    for (int n = 2; n <= 20; ++n) taken << QStringLiteral("shop-feat-%1/x").arg(n);
    for (const QString& name : taken) ASSERT_EQ(git(site, {"branch", name}).status, 0);
    const ToolRun refused = plix(site, {"workspace:delete", "shop-feat", "--force"});
    EXPECT_TRUE(errorLine(refused.out).contains("nothing was deleted")) << refused.out.toStdString();
    EXPECT_TRUE(QFileInfo::exists(folder + "/public/detached.php"));
    EXPECT_EQ(WorkspaceRegistry::load()->size(), 1);
    for (const QString& name : taken) ASSERT_EQ(git(site, {"branch", "-D", name}).status, 0);
    const ToolRun deleted = plix(site, {"workspace:delete", "shop-feat", "--force"});
    ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
    EXPECT_EQ(git(site, {"log", "-1", "--format=%s", "shop-feat"}).out, "Detached\n");
}

// Submodules from a repository on disk: git allows the file transport for them only when told.
ToolRun submoduleGit(const QString& folder, const QStringList& arguments) {
    return git(folder, QStringList{"-c", "protocol.file.allow=always"} + arguments);
}

QString commitFile(const QString& folder, const QString& file) {
    plix::testing::writeFile((folder + "/" + file).toStdString(), file.toStdString());
    EXPECT_EQ(git(folder, {"add", "."}).status, 0);
    const ToolRun committed = git(folder, {"commit", "-qm", "Add " + file});
    EXPECT_EQ(committed.status, 0) << committed.out.toStdString();
    return git(folder, {"rev-parse", "HEAD"}).out.trimmed();
}

// A workspace's submodule commits, recorded on its branch, outlive the delete in the site's repository for that
// submodule (made for it where the site never checked the submodule out), on a branch named after the workspace;
// forced or not, for both kinds. Judged by git: the commit the kept branch records is there, and the site's own
// submodule update finds it.
TEST(WorkspaceCommands, DeleteKeepsASubmodulesCommitsInTheSitesRepositoryForIt) {
    const QString site = makeSite({});
    const QString origin = QFileInfo(site).absolutePath() + "/lib-origin";
    ASSERT_EQ(git(QFileInfo(site).absolutePath(), {"init", "-q", "-b", "main", origin}).status, 0);
    commitFile(origin, "lib.php");
    ASSERT_EQ(submoduleGit(site, {"submodule", "add", "-q", "--", origin, "lib"}).status, 0);
    ASSERT_EQ(git(site, {"commit", "-qm", "Add lib"}).status, 0);
    const QString siteModule = site + "/.git/modules/lib";
    struct Case {
        const char* name;
        bool clone, force, siteHasModule;
    };
    const Case cases[] = {
        {"worktree", false, false, true},
        {"worktree, forced, the site without the submodule", false, true, false},
        {"clone, forced", true, true, true},
        {"clone, the site without the submodule", true, false, false},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        if (!each.siteHasModule) {
            ASSERT_EQ(git(site, {"submodule", "deinit", "-q", "-f", "--", "lib"}).status, 0);
            ASSERT_TRUE(QDir(siteModule).removeRecursively());
        }
        const QString folder = makeWorkspace(site, each.clone);
        ASSERT_FALSE(folder.isEmpty());
        ASSERT_EQ(submoduleGit(folder, {"submodule", "update", "-q", "--init"}).status, 0);
        const QString made = commitFile(folder + "/lib", "feature.php");
        ASSERT_EQ(git(folder, {"add", "lib"}).status, 0);
        ASSERT_EQ(git(folder, {"commit", "-qm", "Use the new lib"}).status, 0);
        const QString workspace = each.clone ? "shop-copy" : "shop-feat";
        QStringList arguments{"workspace:delete", workspace};
        if (each.force) arguments << "--force";
        const ToolRun deleted = plix(site, arguments);
        ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder));
        EXPECT_TRUE(deleted.out.contains(workspace +
                                         " keeps 1 commit that is on no other branch of the submodule lib: the branch "
                                         "stays in " +
                                         QFileInfo(siteModule).canonicalFilePath() + "."))
            << deleted.out.toStdString();
        EXPECT_EQ(workspacetool::keptBranchNote(deleted.out).value_or("").split("; ").first(),
                  workspace + " keeps 1 commit that is on no other branch of the submodule lib: the branch stays in " +
                      QFileInfo(siteModule).canonicalFilePath())
            << deleted.out.toStdString();
        // The workspace's branch stays in the site, and the submodule commit it records with it.
        const QString recorded = git(site, {"rev-parse", "feat:lib"}).out.trimmed();
        EXPECT_EQ(recorded, made);
        EXPECT_EQ(git(site, {"--git-dir=" + siteModule, "rev-parse", "refs/heads/" + workspace}).out.trimmed(), made);
        ASSERT_EQ(submoduleGit(site, {"submodule", "update", "-q", "--init"}).status, 0);
        EXPECT_EQ(git(site + "/lib", {"cat-file", "-t", recorded}).out, "commit\n");
        EXPECT_EQ(git(site, {"--git-dir=" + siteModule, "for-each-ref", "refs/plix-kept/"}).out, "");
        ASSERT_EQ(git(site + "/lib", {"branch", "-q", "-D", workspace}).status, 0);
        ASSERT_EQ(git(site, {"branch", "-q", "-D", "feat"}).status, 0);
        ASSERT_EQ(WorkspaceRegistry::load(), QList<SiteWorkspace>{});
    }

    // A submodule of the submodule, which the site never checked out: kept in a repository made for it inside the
    // site's one for lib, the lib commit that records it beside it.
    const QString deepOrigin = QFileInfo(site).absolutePath() + "/deep-origin";
    ASSERT_EQ(git(QFileInfo(site).absolutePath(), {"init", "-q", "-b", "main", deepOrigin}).status, 0);
    commitFile(deepOrigin, "deep.php");
    ASSERT_EQ(submoduleGit(origin, {"submodule", "add", "-q", "--", deepOrigin, "deep"}).status, 0);
    ASSERT_EQ(git(origin, {"commit", "-qm", "Add deep"}).status, 0);
    ASSERT_EQ(git(site + "/lib", {"pull", "-q", "--ff-only", "origin", "main"}).status, 0);
    ASSERT_EQ(git(site, {"commit", "-qam", "Use the lib with deep"}).status, 0);
    const QString folder = makeWorkspace(site, false);
    ASSERT_FALSE(folder.isEmpty());
    ASSERT_EQ(submoduleGit(folder, {"submodule", "update", "-q", "--init", "--recursive"}).status, 0);
    const QString deepMade = commitFile(folder + "/lib/deep", "deeper.php");
    ASSERT_EQ(git(folder + "/lib", {"commit", "-qam", "Use the new deep"}).status, 0);
    ASSERT_EQ(git(folder, {"commit", "-qam", "Use the new lib"}).status, 0);
    const ToolRun deleted = plix(site, {"workspace:delete", "shop-feat", "--force"});
    ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
    const QString deepModule = siteModule + "/modules/deep";
    EXPECT_FALSE(QFileInfo::exists(site + "/lib/deep/deep.php")) << "the site never checked deep out";
    EXPECT_TRUE(
        deleted.out.contains("shop-feat keeps 1 commit that is on no other branch of the submodule lib/deep: "
                             "the branch stays in " +
                             QFileInfo(deepModule).canonicalFilePath() + "."))
        << deleted.out.toStdString();
    EXPECT_EQ(git(site, {"--git-dir=" + deepModule, "rev-parse", "shop-feat"}).out.trimmed(), deepMade);
    EXPECT_EQ(git(site, {"--git-dir=" + siteModule, "rev-parse", "shop-feat:deep"}).out.trimmed(), deepMade);
    ASSERT_EQ(git(site, {"checkout", "-q", "feat"}).status, 0);
    ASSERT_EQ(submoduleGit(site, {"submodule", "update", "-q", "--init", "--recursive"}).status, 0);
    EXPECT_EQ(git(site + "/lib/deep", {"rev-parse", "HEAD"}).out.trimmed(), deepMade);
    ASSERT_EQ(git(site, {"checkout", "-q", "main"}).status, 0);
}

// The git folders of the repositories under a folder of submodule repositories, nested ones too.
QStringList gitFolders(const QString& modules) {
    QStringList found;
    for (const QFileInfo& entry : QDir(modules).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString path = entry.absoluteFilePath();
        if (QFileInfo(path + "/HEAD").isFile() && QFileInfo(path + "/objects").isDir()) {
            found << path << gitFolders(path + "/modules");
        } else {
            found << gitFolders(path);
        }
    }
    return found;
}

// Every commit that the refs and the stash of each repository reach.
QSet<QString> reachableCommits(const QStringList& gitDirs) {
    QSet<QString> commits;
    for (const QString& gitDir : gitDirs) {
        QStringList tips{"--all"};
        if (const ToolRun stash = git(gitDir, {"--git-dir=" + gitDir, "log", "-g", "--format=%H", "refs/stash", "--"});
            stash.status == 0)
            tips << stash.out.split('\n', Qt::SkipEmptyParts);
        const ToolRun listed = git(gitDir, QStringList{"--git-dir=" + gitDir, "rev-list"} + tips);
        EXPECT_EQ(listed.status, 0) << gitDir.toStdString() << ": " << listed.out.toStdString();
        for (const QString& commit : listed.out.split('\n', Qt::SkipEmptyParts)) commits.insert(commit);
    }
    return commits;
}

// Those commits, and every commit they record of a submodule (a gitlink) that one of the repositories holds.
QSet<QString> reachableAndRecordedCommits(const QStringList& gitDirs) {
    QSet<QString> commits = reachableCommits(gitDirs);
    QSet<QString> recorded;
    for (const QString& gitDir : gitDirs)
        for (const QString& line :
             git(gitDir, {"--git-dir=" + gitDir, "log", "--all", "--format=", "--raw", "--no-abbrev", "-m", "--root"})
                 .out.split('\n', Qt::SkipEmptyParts)) {
            const QStringList fields = line.section('\t', 0, 0).mid(1).split(' ');
            if (fields.size() >= 4 && fields[1] == "160000") recorded.insert(fields[3]);
        }
    for (const QString& commit : recorded)
        for (const QString& gitDir : gitDirs)
            if (git(gitDir, {"--git-dir=" + gitDir, "cat-file", "-e", commit + "^{commit}"}).status == 0) {
                commits.insert(commit);
                break;
            }
    return commits;
}

// What a kept branch records of a submodule outlives the delete where the workspace's repository for it holds it
// and the origin lacks it, though the workspace's checkout of it moved on (a switch of branch and git's own
// submodule update, or by hand), two deep too; so do a submodule's stash and a commit only its tag holds, each said.
// Judged by git: every commit the refs reach before the delete, and every commit those record, is reached after it
// from the refs of the site's repositories or the origins, and the site's own submodule update checks the kept
// branch's submodules out.
TEST(WorkspaceCommands, DeleteKeepsWhatKeptBranchesRecordOfSubmodulesAndTheirStashAndTags) {
    enum class Kind { switched, movedBack, stash, tag };
    struct Case {
        const char* name;
        bool clone, nested;
        Kind kind;
        QString says;  // after the site's folder for lib's repository
        bool tagged = false;  // the commit made in lib gets a tag of its own too
        bool detached = false;  // the workspace records it on no branch
    };
    const Case cases[] = {
        {"worktree, another branch and submodule update", false, false, Kind::switched, ", for what feat records."},
        {"clone, another branch and submodule update, the commit tagged", true, false, Kind::switched,
         ", for what feat records.", true},
        {"worktree, moved back by hand, forced", false, false, Kind::movedBack, ", for what feat records."},
        // Recorded on a detached HEAD, which the delete keeps on a branch named after the workspace.
        {"worktree, detached, moved back by hand, forced", false, false, Kind::movedBack,
         ", for what the HEAD of shop-feat records.", false, true},
        {"worktree, two deep", false, true, Kind::switched, ", for what feat records."},
        {"clone, two deep", true, true, Kind::switched, ", for what feat records."},
        {"worktree, a stash", false, false, Kind::stash, "."},
        {"clone, a stash", true, false, Kind::stash, "."},
        {"worktree, a commit only a tag holds", false, false, Kind::tag, "."},
        {"clone, a commit only a tag holds", true, false, Kind::tag, "."},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        // The site records lib, whose origin records deep.
        const QString site = makeSite({});
        const QString root = QFileInfo(site).absolutePath();
        const QString libOrigin = root + "/lib-origin", deepOrigin = root + "/deep-origin";
        ASSERT_EQ(git(root, {"init", "-q", "-b", "main", deepOrigin}).status, 0);
        commitFile(deepOrigin, "deep.php");
        ASSERT_EQ(git(root, {"init", "-q", "-b", "main", libOrigin}).status, 0);
        commitFile(libOrigin, "lib.php");
        ASSERT_EQ(submoduleGit(libOrigin, {"submodule", "add", "-q", "--", deepOrigin, "deep"}).status, 0);
        ASSERT_EQ(git(libOrigin, {"commit", "-qm", "Add deep"}).status, 0);
        ASSERT_EQ(submoduleGit(site, {"submodule", "add", "-q", "--", libOrigin, "lib"}).status, 0);
        ASSERT_EQ(git(site, {"commit", "-qm", "Add lib"}).status, 0);
        ASSERT_EQ(submoduleGit(site, {"submodule", "update", "-q", "--init", "--recursive"}).status, 0);
        const QString folder = makeWorkspace(site, each.clone);
        ASSERT_FALSE(folder.isEmpty());
        const QString workspace = each.clone ? "shop-copy" : "shop-feat";
        ASSERT_EQ(submoduleGit(folder, {"submodule", "update", "-q", "--init", "--recursive"}).status, 0);
        const QString lib = folder + "/lib";
        const QString before = git(lib, {"rev-parse", "HEAD"}).out.trimmed();
        QString made, deepMade;
        if (each.detached) {
            ASSERT_EQ(git(folder, {"checkout", "-q", "--detach"}).status, 0);
        }
        switch (each.kind) {
        case Kind::switched:
        case Kind::movedBack:
            if (each.nested) {
                deepMade = commitFile(lib + "/deep", "deeper.php");
                ASSERT_EQ(git(lib, {"commit", "-qam", "Use the new deep"}).status, 0);
                made = git(lib, {"rev-parse", "HEAD"}).out.trimmed();
            } else {
                made = commitFile(lib, "feature.php");
            }
            ASSERT_EQ(git(folder, {"commit", "-qam", "Use the new lib"}).status, 0);
            if (each.tagged) {
                ASSERT_EQ(git(lib, {"tag", "t2"}).status, 0);
            }
            if (each.kind == Kind::switched) {
                ASSERT_EQ(git(folder, {"checkout", "-q", "-b", "other", "main"}).status, 0);
                ASSERT_EQ(submoduleGit(folder, {"submodule", "update", "-q", "--recursive"}).status, 0);
            } else {
                ASSERT_EQ(git(lib, {"checkout", "-q", before}).status, 0);
            }
            ASSERT_EQ(git(lib, {"rev-parse", "HEAD"}).out.trimmed(), before) << "only the reflog holds it now";
            break;
        case Kind::stash:
            plix::testing::writeFile((lib + "/lib.php").toStdString(), "stashed");
            ASSERT_EQ(git(lib, {"stash", "-q"}).status, 0);
            made = git(lib, {"rev-parse", "refs/stash"}).out.trimmed();
            break;
        case Kind::tag:
            ASSERT_EQ(git(lib, {"checkout", "-q", "--detach"}).status, 0);
            made = commitFile(lib, "tagged.php");
            ASSERT_EQ(git(lib, {"tag", "t1"}).status, 0);
            ASSERT_EQ(git(lib, {"checkout", "-q", before}).status, 0);
            break;
        }
        const QString siteGit = site + "/.git";
        const QString workspaceGit = each.clone ? folder + "/.git" : siteGit + "/worktrees/feat";
        ASSERT_TRUE(QFileInfo(workspaceGit + "/modules/lib/HEAD").isFile());
        const QSet<QString> reached =
            reachableAndRecordedCommits(QStringList{siteGit, workspaceGit} + gitFolders(siteGit + "/modules") +
                                        gitFolders(workspaceGit + "/modules"));
        ASSERT_TRUE(reached.contains(made));

        QStringList arguments{"workspace:delete", workspace};
        if (each.kind == Kind::movedBack) arguments << "--force";
        const ToolRun deleted = plix(site, arguments);
        ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder));
        const QSet<QString> after =
            reachableCommits(QStringList{siteGit, libOrigin + "/.git", deepOrigin + "/.git"} +
                             gitFolders(siteGit + "/modules") + gitFolders(libOrigin + "/.git/modules"));
        for (const QString& commit : reached)
            EXPECT_TRUE(after.contains(commit)) << commit.toStdString() << " is lost\n" << deleted.out.toStdString();
        EXPECT_EQ(git(site, {"--git-dir=" + siteGit + "/modules/lib", "for-each-ref", "refs/plix-kept/"}).out, "");

        const QString siteLib = QFileInfo(siteGit + "/modules/lib").canonicalFilePath();
        const QString studio = workspacetool::keptBranchNote(deleted.out).value_or("");
        switch (each.kind) {
        case Kind::switched:
        case Kind::movedBack: {
            const QString sentence = workspace + " keeps 1 commit that is on no other branch of the submodule lib: " +
                                     "the branch stays in " + siteLib + each.says;
            EXPECT_TRUE(deleted.out.contains(sentence)) << deleted.out.toStdString();
            EXPECT_TRUE(studio.contains(sentence.chopped(1))) << studio.toStdString();
            if (each.nested) {
                EXPECT_TRUE(deleted.out.contains(workspace + " keeps 1 commit that is on no other branch of the " +
                                                 "submodule lib/deep: the branch stays in " + siteLib +
                                                 "/modules/deep, for what the commit " + made.left(7) +
                                                 " of the submodule lib records."))
                    << deleted.out.toStdString();
            }
            // The branch the workspace recorded it on checks it out in the site, its submodules too.
            ASSERT_EQ(git(site, {"checkout", "-q", each.detached ? "shop-feat" : "feat"}).status, 0);
            const ToolRun updated = submoduleGit(site, {"submodule", "update", "-q", "--init", "--recursive"});
            EXPECT_EQ(updated.status, 0) << updated.out.toStdString();
            EXPECT_EQ(git(site + "/lib", {"rev-parse", "HEAD"}).out.trimmed(), made);
            // A tag of the user's on it stays with it.
            if (each.tagged) {
                EXPECT_TRUE(deleted.out.contains("The tag t2 of the submodule lib of " + workspace + " stays in " +
                                                 siteLib + "."))
                    << deleted.out.toStdString();
                EXPECT_EQ(git(site + "/lib", {"rev-parse", "t2"}).out.trimmed(), made);
            }
            if (each.nested) {
                EXPECT_EQ(git(site + "/lib/deep", {"rev-parse", "HEAD"}).out.trimmed(), deepMade);
            }
            break;
        }
        case Kind::stash: {
            const QString sentence = "The stashed change of the submodule lib of " + workspace +
                                     " stays in the stash of " + siteLib + each.says;
            EXPECT_TRUE(deleted.out.contains(sentence)) << deleted.out.toStdString();
            EXPECT_TRUE(studio.contains(sentence.chopped(1))) << studio.toStdString();
            EXPECT_EQ(git(site + "/lib", {"rev-parse", "stash@{0}"}).out.trimmed(), made);
            EXPECT_EQ(git(site + "/lib", {"stash", "list"}).out.count('\n'), 1);
            break;
        }
        case Kind::tag: {
            const QString sentence =
                "The tag t1 of the submodule lib of " + workspace + " stays in " + siteLib + each.says;
            EXPECT_TRUE(deleted.out.contains(sentence)) << deleted.out.toStdString();
            EXPECT_TRUE(studio.contains(sentence.chopped(1))) << studio.toStdString();
            EXPECT_EQ(git(site + "/lib", {"rev-parse", "t1"}).out.trimmed(), made);
            break;
        }
        }
        ASSERT_EQ(WorkspaceRegistry::load(), QList<SiteWorkspace>{});
    }
}

// A repository of the user's own inside a workspace, holding commits of its own, stops the delete, forced or not,
// naming it; one whose commits its origin holds, and a submodule's checkout, do not.
TEST(WorkspaceCommands, DeleteStopsAtARepositoryOfTheUsersOwnInsideTheWorkspace) {
    const QString site = makeSite({});
    const QString origin = QFileInfo(site).absolutePath() + "/tool-origin";
    ASSERT_EQ(git(QFileInfo(site).absolutePath(), {"init", "-q", "-b", "main", origin}).status, 0);
    commitFile(origin, "tool.php");
    for (const bool clone : {false, true}) {
        SCOPED_TRACE(clone ? "clone" : "worktree");
        const QString folder = makeWorkspace(site, clone);
        ASSERT_FALSE(folder.isEmpty());
        const QString workspace = clone ? "shop-copy" : "shop-feat";
        const QString inner = folder + "/packages/tool";
        QDir().mkpath(inner);
        ASSERT_EQ(git(inner, {"init", "-q", "-b", "main"}).status, 0);
        const QString own = commitFile(inner, "tool.php");
        ASSERT_EQ(git(folder, {"clone", "-q", "--", origin, "vendor/tool"}).status, 0);
        for (const bool force : {false, true}) {
            QStringList arguments{"workspace:delete", workspace};
            if (force) arguments << "--force";
            const ToolRun refused = plix(site, arguments);
            EXPECT_NE(refused.status, 0);
            EXPECT_EQ(errorLine(refused.out),
                      "ERROR The repository " + inner + " inside " + workspace +
                          " has commits of its own; move it out of the workspace, then delete again. Nothing was "
                          "deleted.")
                << refused.out.toStdString();
            EXPECT_EQ(git(inner, {"rev-parse", "HEAD"}).out.trimmed(), own);
            EXPECT_EQ(WorkspaceRegistry::load()->size(), 1);
        }
        ASSERT_TRUE(QDir(inner).removeRecursively());
        const ToolRun deleted = plix(site, {"workspace:delete", workspace, "--force"});
        ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
        EXPECT_FALSE(QFileInfo::exists(folder));
        for (const QString& branch :
             git(site, {"branch", "--format=%(refname:short)"}).out.split('\n', Qt::SkipEmptyParts))
            if (branch != "main") {
                ASSERT_EQ(git(site, {"branch", "-D", branch}).status, 0);
            }
    }
}

// A clone's own worktree outside its folder stops the delete, naming the folder; once that folder is gone, its
// detached HEAD is kept as the clone's own is, as is that of a worktree inside the clone. The clone's git notes go to
// the parent: a notes ref it lacks as it is, one it has merged by git, both notes of one commit kept.
TEST(WorkspaceCommands, DeleteStopsAtAClonesWorktreeElsewhereAndKeepsItsWorktreeHeadsAndNotes) {
    const QString site = makeSite({});
    const QString root = QFileInfo(site).absolutePath();
    const QString first = git(site, {"rev-parse", "HEAD"}).out.trimmed();
    const QString folder = makeWorkspace(site, true);
    ASSERT_FALSE(folder.isEmpty());
    const QString mine = root + "/mine", inside = folder + "/inner";
    ASSERT_EQ(git(folder, {"worktree", "add", "-q", "--detach", mine}).status, 0);
    const QString mineHead = commitFile(mine, "mine.php");
    ASSERT_EQ(git(folder, {"worktree", "add", "-q", "--detach", inside}).status, 0);
    const QString insideHead = commitFile(inside, "inside.php");
    const QString second = commitFile(site, "second.php");
    ASSERT_EQ(git(site, {"notes", "add", "-m", "The site's note", first}).status, 0);
    ASSERT_EQ(git(site, {"notes", "add", "-m", "The site's other note", second}).status, 0);
    ASSERT_EQ(git(folder, {"notes", "add", "-m", "The clone's note", first}).status, 0);
    ASSERT_EQ(git(folder, {"notes", "--ref=review", "add", "-m", "Looks good", first}).status, 0);

    const ToolRun refused = plix(site, {"workspace:delete", "shop-copy", "--force"});
    EXPECT_NE(refused.status, 0);
    EXPECT_EQ(errorLine(refused.out),
              "ERROR shop-copy has a worktree of its own at " + mine +
                  ", which would stop being a repository; remove it there with git worktree remove, then delete "
                  "again. Nothing was deleted.")
        << refused.out.toStdString();
    EXPECT_EQ(git(mine, {"rev-parse", "HEAD"}).out.trimmed(), mineHead) << "it is still a worktree";
    EXPECT_EQ(git(site, {"branch", "--format=%(refname:short)"}).out, "main\n");

    // Its folder removed by hand: the clone's entry for it holds its HEAD still.
    ASSERT_TRUE(QDir(mine).removeRecursively());
    const ToolRun deleted = plix(site, {"workspace:delete", "shop-copy", "--force"});
    ASSERT_EQ(deleted.status, 0) << deleted.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder));
    for (const auto& [branch, head, at] : {std::tuple{QString("shop-copy-mine"), mineHead, mine},
                                           std::tuple{QString("shop-copy-inner"), insideHead, inside}}) {
        EXPECT_EQ(git(site, {"rev-parse", "--verify", "--quiet", "refs/heads/" + branch}).out.trimmed(), head);
        EXPECT_TRUE(deleted.out.contains(branch +
                                         " keeps 1 commit that is on no other branch: the detached HEAD of "
                                         "its worktree " +
                                         at + " stays in the repository on this branch."))
            << deleted.out.toStdString();
    }
    EXPECT_EQ(git(site, {"notes", "show", first}).out, "The site's note\n\nThe clone's note\n");
    EXPECT_EQ(git(site, {"notes", "show", second}).out, "The site's other note\n");
    EXPECT_EQ(git(site, {"notes", "--ref=review", "show", first}).out, "Looks good\n");
    EXPECT_TRUE(deleted.out.contains("The notes refs/notes/commits of shop-copy are merged into the repository's own."))
        << deleted.out.toStdString();
    EXPECT_TRUE(deleted.out.contains("The notes refs/notes/review of shop-copy stay in the repository."))
        << deleted.out.toStdString();
    EXPECT_EQ(git(site, {"for-each-ref", "refs/plix-kept/"}).out, "");
}

TEST(WorkspaceCommands, RefusedNamesModesAndFoldersSayErrorAndLeaveNothing) {
    const QString site = makeSite("DB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\n");
    ASSERT_EQ(git(site, {"branch", "taken"}).status, 0);
    const QStringList before = leftovers(site);
    struct Case {
        QStringList arguments;
        const char* says;
    };
    const QList<Case> cases{
        {{"workspace", "--", "-rf"}, "cannot name a workspace"},
        {{"workspace", "--", "a..b"}, "cannot name a workspace"},
        {{"workspace", "--", "../up"}, "cannot name a workspace"},
        {{"workspace", "--", "Upper"}, "cannot name a workspace"},
        {{"workspace", "--branch=-x", "--", "ok"}, "not a branch name"},
        {{"workspace", "--branch=a..b", "--", "ok"}, "not a branch name"},
        {{"workspace", "--database=mirror", "--", "ok"}, "not a database mode"},
        {{"workspace", "--", "taken"}, "A branch named taken exists already"},
        // The SQLite file the copy starts from is not there: the worktree made so far goes again.
        {{"workspace", "--database=clone", "--", "ok"}, "is not there"},
    };
    for (const Case& c : cases) {
        const ToolRun run = plix(site, c.arguments);
        EXPECT_NE(run.status, 0) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(errorLine(run.out).contains(c.says))
            << c.arguments.join(' ').toStdString() << ": " << run.out.toStdString();
        EXPECT_EQ(leftovers(site), before) << c.arguments.join(' ').toStdString();
    }
    const QString plain = QString::fromStdString(plix::testing::makeTempDir("plain")) + "/notes";
    QDir().mkpath(plain);
    EXPECT_TRUE(errorLine(plix(plain, {"workspace"}).out).contains("not a git repository"));
    const QString fresh = makeSite({}, false);
    EXPECT_TRUE(errorLine(plix(fresh, {"workspace"}).out).contains("no commits yet"));
    EXPECT_TRUE(errorLine(plix(site, {"workspace:delete", "shop-nothing", "--force"}).out)
                    .contains("There is no workspace named shop-nothing"));
    EXPECT_EQ(leftovers(site), before);
}

TEST(WorkspaceCommands, CloneCopiesARealMariaDbDatabaseAndDeleteDropsIt) {
    if (!plix::testing::hasDistributionBuild("mariadb"))
        PLIX_SKIP_MISSING_PROGRAM() << "mariadb-server is needed (scripts/install-deps.sh)";
    plix::testing::DatabaseTestServer server;
    ASSERT_TRUE(server.start(false)) << server.log().toStdString();
    // The dump and client tools get it from an option file only we can read, quotes and all.
    const QString password = QStringLiteral("s3cr\"t 'x' \\ #;=");
    ASSERT_TRUE(server.addPasswordUser("shopper", password)) << server.log().toStdString();
    QProcessEnvironment withPassword = QProcessEnvironment::systemEnvironment();
    withPassword.insert("MYSQL_PWD", password);
    const QStringList connect{"--protocol=TCP", "--host=127.0.0.1", "--port=" + QString::number(server.port()),
                              "--user=shopper"};
    const QString scratch = QString::fromStdString(plix::testing::makeTempDir("sql"));
    auto sql = [&](const QString& database, const QString& statement) {
        return runIn(scratch, "mariadb", connect + QStringList{"-N", "-e", statement, database}, withPassword);
    };
    ASSERT_EQ(runIn(scratch, "mariadb", connect + QStringList{"-e", "CREATE DATABASE shop"}, withPassword).status, 0);
    ASSERT_EQ(sql("shop", "CREATE TABLE orders (id INT PRIMARY KEY, item TEXT); INSERT INTO orders VALUES (1, 'lamp')")
                  .status,
              0);
    QString quoted = password;
    quoted.replace('\\', "\\\\").replace('"', "\\\"");
    const QString site =
        makeSite(QStringLiteral("DB_CONNECTION=mariadb\nDB_HOST=127.0.0.1\nDB_PORT=%1\nDB_USERNAME=shopper\n"
                                "DB_PASSWORD=\"%2\"\nDB_DATABASE=shop\n")
                     .arg(server.port())
                     .arg(quoted)
                     .toUtf8());

    const ToolRun made = plix(site, {"workspace", "--database=clone", "--", "copy"});
    ASSERT_EQ(made.status, 0) << made.out.toStdString();
    const auto records = WorkspaceRegistry::load();
    ASSERT_TRUE(records && records->size() == 1);
    EXPECT_EQ(records->first().databaseName, "shop_copy");
    EXPECT_EQ(records->first().databaseDriver, "mariadb");
    EXPECT_TRUE(text(records->first().path + "/.env").contains("DB_DATABASE=shop_copy"));
    EXPECT_EQ(sql("shop_copy", "SELECT item FROM orders WHERE id = 1").out.trimmed(), "lamp");
    ASSERT_EQ(sql("shop_copy", "INSERT INTO orders VALUES (2, 'desk')").status, 0);
    EXPECT_EQ(sql("shop", "SELECT COUNT(*) FROM orders").out.trimmed(), "1") << "the copy is a database of its own";

    const ToolRun empty = plix(site, {"workspace", "--database=empty", "--", "blank"});
    ASSERT_EQ(empty.status, 0) << empty.out.toStdString();
    EXPECT_EQ(sql("shop_blank", "SHOW TABLES").out.trimmed(), "");

    ASSERT_EQ(plix(site, {"workspace:delete", "shop-copy", "--force"}).status, 0);
    ASSERT_EQ(plix(site, {"workspace:delete", "shop-blank", "--force"}).status, 0);
    const QString databases =
        runIn(scratch, "mariadb", connect + QStringList{"-N", "-e", "SHOW DATABASES"}, withPassword).out;
    EXPECT_FALSE(databases.contains("shop_copy")) << databases.toStdString();
    EXPECT_FALSE(databases.contains("shop_blank")) << databases.toStdString();
    EXPECT_TRUE(databases.contains("shop")) << databases.toStdString();
}

}  // namespace
