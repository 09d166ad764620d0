// The workspace lists of a site, built from real git worktrees served by the real command-line tool, the 5-second
// workspace information, and the registry watch with the removal of workspaces whose folder is gone.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/base/TessikConfig.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "tests/support/ToolRun.h"

namespace plix {
namespace {

using hosttest::Host;
using hosttest::RecordingSocket;
using Json = platform::json::Value;
using sidecartest::waitFor;
using namespace std::chrono_literals;

using plix::testing::ToolRun;

// Standard error is merged into the output, so a failed tool's message shows up in the assertion
// text. The limit is two minutes.
ToolRun run(const QString& folder, const QString& program, const QStringList& arguments) {
    return plix::testing::runTool(program, arguments, {.folder = folder, .mergeChannels = true, .timeoutMs = 120000});
}

// The identity travels with the command, so commits work without any git configuration in the
// test's home. Git takes -c options only before the subcommand, which is why they are put in front
// of the arguments.
ToolRun git(const QString& folder, const QStringList& arguments) {
    return run(folder, "git",
               QStringList{"-c", "user.name=Plix Test", "-c", "user.email=test@plix.invalid"} + arguments);
}

// A parked site "shop" with one commit, the real tool behind a bin/plix that counts its runs and prints a line of
// its own before the tool's answer, and worktrees beside the site.
class Workspaces : public Host {
protected:
    // The repository, the configuration and the wrapper script are all on disk before Host::SetUp
    // runs.
    void SetUp() override {
        const QString parked = sitetest::tempDir("parked");
        site = parked + "/shop";
        sitetest::write(site + "/public/index.php", "<?php echo 'shop';");
        sitetest::writeConfig({parked});
        // The branch is named here because the expected list below has "main" as its parentBranch,
        // whatever default git is set to.
        ASSERT_EQ(git(site, {"init", "-q", "-b", "main"}).status, 0);
        ASSERT_EQ(git(site, {"add", "."}).status, 0);
        ASSERT_EQ(git(site, {"commit", "-qm", "First"}).status, 0);
        trees = sitetest::tempDir("trees");
        runs = QDir::homePath() + "/plix-runs";
        const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
        // Each run appends its arguments as one line to the log that toolRuns reads. exec then
        // hands over to the real tool, with "$@" keeping every argument whole even if it contains
        // spaces.
        sitetest::write(bin + "plix", "#!/bin/sh\necho \"$*\" >> " + shellQuoted(runs).toUtf8() +
                                          "\necho 'Looking at the worktrees...'\nexec " +
                                          shellQuoted(PLIX_TOOL).toUtf8() + " \"$@\"\n");
        // A freshly written file is not executable, and the wrapper could not be started without
        // this.
        QFile::setPermissions(bin + "plix", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        Host::SetUp();
    }
    // Empties the registry, so the records of one test are not found by the next.
    void TearDown() override { WorkspaceRegistry::save({}); }

    // Makes a branch and a worktree of the same name. Git needs a commit to branch from, which
    // SetUp has made. The result is a plain worktree, not yet a workspace.
    QString addWorktree(const QString& name) {
        const QString path = trees + "/" + name;
        EXPECT_EQ(git(site, {"worktree", "add", "-q", "-b", name, path}).status, 0);
        return path;
    }
    // Turns a worktree into a registered workspace. It calls the tool directly and not through
    // bin/plix, so these runs do not appear in toolRuns. The worktree must already exist under
    // trees.
    void provision(const QString& name) {
        const ToolRun made = run(site, PLIX_TOOL,
                                 {"workspace:provision", trees + "/" + name, site, "--branch=" + name,
                                  "--worktree-id=w-" + name, "--repo-id=r1"});
        ASSERT_EQ(made.status, 0) << made.out.toStdString();
    }
    // The orchestrator has seen the registry's latest change, so no late report of it comes in between.
    void awaitKnown(const QSet<QString>& sites) {
        ASSERT_TRUE(waitFor([&] {
            std::optional<QSet<QString>> known;
            onQueue([&] { known = host->knownWorkspaceHosts(); });
            return known == sites;
        }));
        // The condition is never true, so this is a plain pause of 300 ms for a late report; drain
        // then works off whatever it put on the queue.
        waitFor([] { return false; }, 300);
        drain();
    }
    // Picks the logged runs of one command. The space after the name keeps a longer command with
    // the same beginning from matching.
    QStringList toolRuns(const QString& command) {
        QStringList found;
        for (const QString& line : QString::fromUtf8(sitetest::read(runs)).split('\n', Qt::SkipEmptyParts))
            if (line.startsWith(command + " ")) found << line;
        return found;
    }
    // Read on the queue, which writes to the sockets.
    QList<Json> lists(const RecordingSocket& socket) {
        QList<Json> out;
        onQueue([&] { out = collect(socket); });
        return out;
    }
    // For callers already on the queue, such as a block that wants to see what was sent within its
    // own step; lists is the way in from the test's thread.
    static QList<Json> collect(const RecordingSocket& socket) {
        QList<Json> out;
        for (const std::string& text : socket.texts)
            if (Json m = Json::parse(text); m.value("type", "") == "workspace.list") out.append(m);
        return out;
    }
    void clear(const QList<RecordingSocket*>& sockets) {
        onQueue([&] {
            for (RecordingSocket* socket : sockets) socket->texts.clear();
        });
    }
    // The site's reading finished and its outcome is on the queue.
    void settleRefresh(const QString& key) {
        // Polls on the queue, where the host's state is kept. The final drain lets the outcome of
        // the reading, including any list it sends, arrive before the test counts messages.
        ASSERT_TRUE(waitFor([&] {
            bool busy = true;
            onQueue([&] { busy = host->isRefreshingWorkspaceInfo(key); });
            return !busy;
        }));
        drain();
    }

    // trees is the folder holding the worktrees, runs the path of the wrapper's log.
    QString site, trees, runs;
};

TEST_F(Workspaces, TheListOfAParentWithTwoWorkspacesReachesEverySessionAndTheToolRunsOncePerFiveSeconds) {
    addWorktree("feat-a");
    addWorktree("feat-b");
    // Never provisioned, so it must show up under "worktrees" and not under "workspaces".
    const QString spare = addWorktree("spare");
    provision("feat-a");
    provision("feat-b");
    awaitKnown({"shop-feat-a", "shop-feat-b"});
    const auto records = WorkspaceRegistry::load();
    ASSERT_TRUE(records && records->size() == 2);

    // The registry's change had the parent's information read once already.
    settleRefresh("shop");
    EXPECT_EQ(toolRuns("workspace:info").size(), 1);

    auto parent = browser("shop.test");
    auto a = browser("shop-feat-a.test");
    auto b = browser("shop-feat-b.test");
    auto other = browser("blog.test");
    // Drops whatever the sockets received on opening, so the counts below start from zero.
    clear({parent.get(), a.get(), b.get(), other.get()});

    // A site never read before: no worktrees and no default, then the reading's list, whatever it found.
    QList<Json> first;
    // Broadcast and collection share one queue step, so first holds only the immediate answer and
    // not yet the one that follows the reading.
    onQueue([&] {
        host->broadcastWorkspaceList("blog");
        first = collect(*other);
    });
    ASSERT_EQ(first.size(), 1);
    EXPECT_EQ(first[0]["worktrees"], Json::array());
    EXPECT_EQ(first[0]["defaults"], (Json{{"database", nullptr}}));
    EXPECT_EQ(first[0]["parentBranch"], nullptr);
    settleRefresh("blog");
    EXPECT_EQ(lists(*other).size(), 2) << "the first reading is always sent";
    EXPECT_TRUE(lists(*parent).isEmpty());

    onQueue([&] { host->broadcastWorkspaceList("shop"); });

    auto entry = [](const SiteWorkspace& record) {
        return Json{{"host", record.site.toStdString()},
                    {"url", record.url.toStdString()},
                    {"branch", record.branch.toStdString()},
                    {"parentSite", "shop"},
                    {"createdAt", record.createdAt.value_or("").toStdString()},
                    {"createdBy", record.createdBy.toStdString()},
                    {"busy", false},
                    {"database",
                     {{"mode", record.databaseMode.value_or("shared").toStdString()},
                      {"name", record.databaseName ? Json(record.databaseName->toStdString()) : Json(nullptr)},
                      {"driver", record.databaseDriver ? Json(record.databaseDriver->toStdString()) : Json(nullptr)}}},
                    {"kind", "worktree"},
                    {"status", "ready"}};
    };
    // The list as the parent's own browser sees it. The two provisioned worktrees are left out of
    // "worktrees", where only spare remains, and parentUrl ends in a slash while the workspaces'
    // addresses do not.
    Json expected{{"type", "workspace.list"},
                  {"workspaces", {entry(records->at(0)), entry(records->at(1))}},
                  {"worktrees",
                   {{{"branch", "spare"},
                     {"host", "spare"},
                     {"url", "http://spare.test"},
                     {"serveUrl", "http://spare.test"},
                     {"path", spare.toStdString()}}}},
                  {"defaults", {{"database", nullptr}}},
                  {"parentBranch", "main"},
                  {"baseFromOrigin", true},
                  {"parentSite", "shop"},
                  {"parentUrl", "http://shop.test/"},
                  {"currentHost", nullptr}};
    ASSERT_EQ(lists(*parent).size(), 1);
    EXPECT_EQ(lists(*parent)[0], expected);
    EXPECT_EQ(records->at(0).url, "http://shop-feat-a.test");
    // Sessions of the same family get the same list except for currentHost, which is null for the
    // parent and the workspace's own site otherwise.
    expected["currentHost"] = "shop-feat-a";
    ASSERT_EQ(lists(*a).size(), 1);
    EXPECT_EQ(lists(*a)[0], expected);
    expected["currentHost"] = "shop-feat-b";
    ASSERT_EQ(lists(*b).size(), 1);
    EXPECT_EQ(lists(*b)[0], expected);
    EXPECT_EQ(lists(*other).size(), 2) << "another site's list stays there";
    EXPECT_EQ(toolRuns("workspace:info").size(), 1) << "blog names no site: no tool run";

    // Within five seconds the cache answers; after them one more reading, which changes nothing and sends nothing.
    clock += 4900ms;
    onQueue([&] {
        host->broadcastWorkspaceList("shop");
        host->broadcastWorkspaceList("shop");
    });
    EXPECT_EQ(toolRuns("workspace:info").size(), 1);
    // One list from before plus one for each of the two broadcasts: the cache saves the tool run,
    // not the message.
    EXPECT_EQ(lists(*parent).size(), 3);
    EXPECT_EQ(lists(*parent)[2]["worktrees"].size(), 1u);
    // 4900 ms and 100 ms make exactly five seconds, at which the cached information already counts
    // as old.
    clock += 100ms;
    onQueue([&] {
        host->broadcastWorkspaceList("shop");
        host->broadcastWorkspaceList("shop");
    });
    settleRefresh("shop");
    EXPECT_EQ(toolRuns("workspace:info").size(), 2) << "a reading under way is not started twice";
    // Three lists plus two sent at once from the old information. A sixth would mean that the
    // unchanged reading was sent as well.
    EXPECT_EQ(lists(*parent).size(), 5);
}

TEST_F(Workspaces, AProvisionElsewhereReachesEachSessionOnceAndAGoneFolderIsUnlinkedAtTheNextOpen) {
    // feat-c gets its worktree now and its registration only later, so that later step changes the
    // registry and nothing in git.
    addWorktree("feat-a");
    addWorktree("feat-c");
    provision("feat-a");
    awaitKnown({"shop-feat-a"});
    auto parent = browser("shop.test");
    auto other = browser("blog.test");
    // Reads both sites once before the sockets are cleared. A first reading is always sent and
    // would otherwise be mistaken for a report of the provision.
    onQueue([&] {
        host->broadcastWorkspaceList("shop");
        host->broadcastWorkspaceList("blog");
    });
    settleRefresh("shop");
    settleRefresh("blog");
    clear({parent.get(), other.get()});

    // The tool runs as a process of its own, so the host learns of the new record only by watching
    // the registry.
    provision("feat-c");
    ASSERT_TRUE(waitFor([&] {
        drain();
        return !lists(*parent).isEmpty() && !lists(*other).isEmpty();
    }));
    // Any second change the watcher might report would arrive within its batch time.
    waitFor([] { return false; }, 500);
    drain();
    EXPECT_EQ(lists(*parent).size(), 1);
    EXPECT_EQ(lists(*other).size(), 1);
    EXPECT_EQ(lists(*parent)[0]["workspaces"].size(), 2u);
    onQueue([&] { EXPECT_TRUE(sessions["shop"]->calls.contains("workspacesDidChange")); });

    // The folder of one workspace is deleted; another record's folder sits on a disk that is not there.
    ASSERT_TRUE(QDir(trees + "/feat-a").removeRecursively());
    auto records = *WorkspaceRegistry::load();
    // A copy of an existing record with a new name and path, so its other members look like those
    // of a real workspace.
    SiteWorkspace unmounted = records[1];
    unmounted.site = unmounted.name = "shop-away";
    unmounted.path = sitetest::tempDir("gone") + "/volume/away";
    records.append(unmounted);
    WorkspaceRegistry::save(records);
    // Going up twice from gone/volume/away reaches the temporary folder itself. With that removed,
    // the record's parent folder is absent too, as when a disk is not mounted.
    ASSERT_TRUE(QDir(QFileInfo(QFileInfo(unmounted.path).absolutePath()).absolutePath()).removeRecursively());
    const QString link = TessikConfig::folder() + "Sites/shop-feat-a";
    // Confirms the link is there beforehand, so that its disappearance below proves the unlinking.
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    // The saves above are reported by the watcher; a session list sent for them is not the one looked at below.
    awaitKnown({"shop-feat-a", "shop-feat-c", "shop-away"});
    clear({parent.get()});

    const DevtoolsClient::ConnectionStatus open{DevtoolsClient::ConnectionStatus::Kind::open, {}};
    ::testing::internal::CaptureStdout();
    onQueue([&] { host->handleClientStatus(open); });
    // The second open must find nothing left to do; the counts of one below cover both calls.
    onQueue([&] { host->handleClientStatus(open); });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(
        QString::fromStdString(printed).count("[PlixDevtools] reconciling stale workspace shop-feat-a (clone gone)"),
        1);
    EXPECT_EQ(QString::fromStdString(printed).count("reconciling"), 1) << "the record on the missing disk is kept";
    QStringList left;
    const auto after = WorkspaceRegistry::load();
    ASSERT_TRUE(after);
    for (const SiteWorkspace& record : *after) left << record.site;
    EXPECT_EQ(left, (QStringList{"shop-feat-c", "shop-away"}));
    // The record is gone at once, but the link is removed by a separate tool run, so this has to
    // be waited for.
    ASSERT_TRUE(waitFor([&] { return !QFileInfo(link).isSymLink(); }));
    // One run in spite of two opens. The "--" ends the options, so a site name can never be read
    // as one.
    EXPECT_EQ(toolRuns("unlink"), QStringList{"unlink -- shop-feat-a"});
    EXPECT_FALSE(lists(*parent).isEmpty());
    EXPECT_EQ(lists(*parent).last()["workspaces"].size(), 2u) << "the gone workspace is not listed";
}

TEST(RepoWorkspace, TheFlagsDecideFirstThenTheFoldersAreComparedWithLinksResolved) {
    const QString root = sitetest::tempDir("repo");
    ASSERT_TRUE(QDir().mkpath(root + "/shop"));
    sitetest::symlink(root + "/shop", root + "/alias");
    // The trailing slash is deliberate: it must not make the same folder look different.
    const std::optional<QString> folder = root + "/shop/";
    // A flag counts only as a boolean: "yes" is passed over and isRepoWorkspace is asked instead,
    // whereas a real false in is_repo_workspace wins over a true in the other. False does not
    // settle the matter, since the path is still compared, so the alias of shop answers true. An
    // empty site path or a path that is not a string matches nothing.
    const struct {
        Json worktree;
        std::optional<QString> sitePath;
        bool answer;
    } cases[] = {
        {{{"is_repo_workspace", true}, {"path", "/elsewhere"}}, std::nullopt, true},
        {{{"is_repo_workspace", "yes"}, {"isRepoWorkspace", true}}, std::nullopt, true},
        {{{"is_repo_workspace", false}, {"isRepoWorkspace", true}, {"path", "/elsewhere"}}, folder, false},
        {{{"is_repo_workspace", false}, {"path", (root + "/alias").toStdString()}}, folder, true},
        {{{"path", (root + "/./shop").toStdString()}}, folder, true},
        {{{"path", (root + "/shop").toStdString()}}, QString(), false},
        {{{"path", 7}}, folder, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DevtoolsOrchestrator::isRepoWorkspace(c.worktree, c.sitePath), c.answer) << c.worktree.dump();
}

}  // namespace
}  // namespace plix
