/*
 * Tests the workspace part of the site inspector from its bookkeeping up to its operations: the
 * creations under way, the test for a live provisioning process, the store's lists, and creating
 * and deleting. The fixture tests write a registry file, pick with mode() how the recorded tool
 * behaves and start an operation. The outcome comes back later, through notifications and new
 * lists from the store, so they wait for a condition and not for a fixed time. A registry write
 * must come before the post that announces it, because the announcement is what makes the store
 * read again.
 */
#include <gtest/gtest.h>

#include <QProcess>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <sys/wait.h>
#include <unistd.h>

#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/sites/inspector/workspaces/SiteWorkspacesStore.h"
#include "app/studio/handlers/DeveloperTools.h"
#include "app/studio/host/tests/RecordingPlix.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using workspacetest::write;

// Upper bound in milliseconds for one wait. The waits return as soon as their condition holds, so
// a large value costs time only when a test is failing.
constexpr int patience = 15000;

// The records go in verbatim, so the caller puts the commas between them. An empty argument gives
// {"workspaces": []}, a valid registry that lists nothing.
QByteArray registryWith(const QByteArray& records) { return R"({"workspaces": [)" + records + "]}"; }

// A site has one entry, holding the creation's id and the hosts known when it began. finish()
// needs the matching id, while completeIfNewHost() ignores the id and looks for a host that the
// entry did not know.
TEST(WorkspaceCreates, OnlyTheSameCreationIsFinishedAndANewHostCompletesIt) {
    WorkspaceCreates creates;
    const QUuid first = QUuid::createUuid();
    const QUuid retry = QUuid::createUuid();
    creates.start("shop", {first, {"shop-a"}});
    creates.start("shop", {retry, {"shop-a"}});  // "Try again" replaces the entry
    creates.finish("shop", first);  // the first attempt's time runs out
    ASSERT_TRUE(creates.running().contains("shop"));
    EXPECT_EQ(creates.running()["shop"].id, retry);

    creates.completeIfNewHost("shop", {"shop-a"});
    EXPECT_TRUE(creates.running().contains("shop")) << "only a name missing before counts";
    // No creation runs for blog, so a new name there has nothing to complete.
    creates.completeIfNewHost("blog", {"blog-x"});
    creates.completeIfNewHost("shop", {"shop-a", "shop-made-elsewhere"});
    EXPECT_FALSE(creates.running().contains("shop"));
    // The entry is already gone, so a finish with the right id that comes after completion must
    // change nothing.
    creates.finish("shop", retry);
    EXPECT_TRUE(creates.running().isEmpty());
}

// The notice carries a site and perhaps a message but no id, so it ends whichever creation the
// site has at that moment. Events are processed after each post, so that a delivery queued for the
// event loop has run before the checks.
TEST(WorkspaceCreates, FailureNoticesEndTheCreationWhateverItsId) {
    WorkspaceCreates creates;
    const auto post = [](const QVariantMap& info) {
        DefaultNotificationCenter::shared().post("PlixWorkspaceCreateFailed", info);
        QCoreApplication::processEvents();
    };
    creates.start("shop", {QUuid::createUuid(), {}});
    // A site that is a number, and then no site at all: neither notice names a creation, so the
    // running one stays and no error is stored.
    post({{"site", 7}, {"message", "ignored"}});
    post({{"message", "ignored"}});
    EXPECT_TRUE(creates.running().contains("shop"));
    EXPECT_TRUE(creates.errors().isEmpty());

    post({{"site", "shop"}, {"message", "Branch exists"}});
    EXPECT_FALSE(creates.running().contains("shop"));
    EXPECT_EQ(creates.errors().value("shop"), "Branch exists");

    // A notice without a message ends the creation and shows no error.
    creates.start("shop", {QUuid::createUuid(), {}});
    EXPECT_TRUE(creates.errors().isEmpty()) << "starting clears the last error";
    creates.start("blog", {QUuid::createUuid(), {}});
    post({{"site", "blog"}});
    EXPECT_FALSE(creates.running().contains("blog"));
    EXPECT_FALSE(creates.errors().contains("blog"));
    // The notice for blog must leave the other site's creation running.
    EXPECT_TRUE(creates.running().contains("shop"));
}

// Uses a real child process because the answer depends on whether the system still knows the pid,
// as well as on the status.
TEST(LiveProvisioning, ARealChildIsLiveAnEndedOneIsNot) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child sleeps until it is killed. Leaving with _exit would skip the exit handlers and the
    // buffered output that it inherited from the test process.
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    SiteWorkspace workspace;
    workspace.status = "provisioning";
    workspace.provisioningPid = child;
    EXPECT_TRUE(isLiveProvisioning(workspace));
    // The child is still alive here, so the status alone turns the answer to false.
    workspace.status = "ready";
    EXPECT_FALSE(isLiveProvisioning(workspace));
    // With the status back to provisioning, only the end of the process can change the answer. The
    // kill is followed by waitpid because an unreaped child keeps its pid, and a probe of that pid
    // would still find it.
    workspace.status = "provisioning";
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(isLiveProvisioning(workspace)) << "a workspace left provisioning by a dead process";
    // To POSIX kill, pid 0 means the caller's own process group, so a bare probe would succeed.
    // Zero and an absent pid must both count as not live.
    workspace.provisioningPid = 0;
    EXPECT_FALSE(isLiveProvisioning(workspace));
    workspace.provisioningPid.reset();
    EXPECT_FALSE(isLiveProvisioning(workspace));
}

// Developer tools are off before and after each test, since the setting decides whether a creation
// runs the command line directly or goes through the Studio host. A test that wants the host turns
// them on itself.
class WorkspacesSection : public workspacetest::RecordingPlix {
protected:
    void SetUp() override {
        RecordingPlix::SetUp();
        sitePath = parkSite();
        setDeveloperToolsEnabled(false);
    }
    void TearDown() override { setDeveloperToolsEnabled(false); }

    // A store that has published its first lists.
    std::unique_ptr<SiteWorkspacesStore> loadedStore() {
        // The spy is attached after construction, so this relies on the first lists being
        // published from the event loop and not from inside the constructor.
        auto store = std::make_unique<SiteWorkspacesStore>("shop", sitePath);
        QSignalSpy published(store.get(), &SiteWorkspacesStore::workspacesPublished);
        EXPECT_TRUE(published.wait(patience));
        return store;
    }

    QString sitePath;
    // A Studio host without sessions: the creations and deletions here make none.
    std::shared_ptr<DevtoolsOrchestrator> studio = DevtoolsOrchestrator::create({});
};

TEST_F(WorkspacesSection, TheStoreListsTheSitesWorkspacesAndReloadsOnChange) {
    // Two records with different parent sites: only the one whose parent_site is "shop" may reach
    // this store, so one of the two is listed.
    write(
        WorkspaceRegistry::filePath(),
        registryWith(
            R"({"name": "a", "site": "shop-a", "url": "http://w.test", "parent_path": "/p", "branch": "b", "secured": false, "full_clone": false, "created_by": "cli", "parent_site": "shop", "path": "/w/a"},
                          {"name": "b", "site": "blog-b", "url": "http://w.test", "parent_path": "/p", "branch": "b", "secured": false, "full_clone": false, "created_by": "cli", "parent_site": "blog", "path": "/w/b"})"));
    mode("info");
    auto store = loadedStore();
    ASSERT_EQ(store->workspaces().size(), 1);
    EXPECT_EQ(store->workspaces()[0].site, "shop-a");
    EXPECT_FALSE(store->databaseDefault()) << "no worktrees and no project file";
    EXPECT_FALSE(QFile::exists(calls)) << "workspace:info is not asked for such a folder";

    // The file names no database mode, so the "empty" expected below has to be the tool's answer.
    // The presence of the file is what makes the store ask for it.
    write(sitePath + "/plix.yml", "name: shop\n");
    write(WorkspaceRegistry::filePath(), registryWith(""));
    DefaultNotificationCenter::shared().post("PlixWorkspacesChanged");
    // A reload asked before the change may still publish the lists it read: wait for the lists the change gives.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return store->workspaces().isEmpty() && store->databaseDefault() == QStringLiteral("empty"); },
        patience));
    // The wait joins both conditions; checking them again one by one shows which of them failed.
    EXPECT_TRUE(store->workspaces().isEmpty());
    EXPECT_EQ(store->databaseDefault(), "empty");
}

TEST_F(WorkspacesSection, CommandLineCreationEndsOnEveryOutcome) {
    // One row is one run: how the tool behaves, the stored database mode, the arguments expected
    // after the folder and the source, then the resulting number of workspaces and the error. Of
    // the stored modes here, "clone" becomes --database=clone, while "bogus" and an empty value
    // add no argument.
    const struct {
        QByteArray mode;
        QString storedMode;
        QStringList arguments;
        qsizetype workspaces;
        QString error;
    } cases[] = {
        {"create", "clone", {"arg=workspace", "arg=--database=clone"}, 1, ""},
        {"error", "bogus", {"arg=workspace"}, 0, "Branch feature exists"},
        {"silent", "", {"arg=workspace"}, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.constData());
        // The registry and the call record are reset for each row, because recorded() is compared
        // as a whole and would otherwise still hold the previous row's call.
        write(WorkspaceRegistry::filePath(), registryWith(""));
        QFile::remove(calls);
        mode(c.mode);
        platform::UserDefaults::standard().set("workspaceDatabaseMode", c.storedMode);
        platform::UserDefaults::standard().set("inspectorWorkspacesCollapsed", true);
        // Creations and store are declared before the section that is given them, so the section
        // is destroyed first.
        WorkspaceCreates creates;
        auto store = loadedStore();
        SiteWorkspacesOperations section("shop", sitePath, store.get(), *studio, creates);
        section.showCreatePopover = true;
        section.startCreate();
        // These checks run before the event loop turns: startCreate() itself must mark the
        // creation and close the popover, without waiting for the tool.
        EXPECT_TRUE(section.isCreating());
        EXPECT_FALSE(section.showCreatePopover);
        EXPECT_FALSE(section.collapsedWithWorkspaces());
        EXPECT_FALSE(section.showsEmptyState());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !section.isCreating(); }, patience));
        EXPECT_EQ(recorded(), QStringList({"cwd=" + sitePath, "source=inspector"}) + c.arguments);
        EXPECT_EQ(creates.errors().value("shop"), c.error);
        // The end of the creation and the new list arrive separately, so the list needs a wait of
        // its own.
        ASSERT_TRUE(QTest::qWaitFor([&] { return store->workspaces().size() == c.workspaces; }, patience));
        // The empty state needs no workspaces and no error. "create" gives one workspace, so
        // false; "error" gives none but a message, so false; "silent" gives neither, so true.
        EXPECT_EQ(section.showsEmptyState(), c.workspaces == 0 && c.error.isEmpty());
        section.dismissCreateError();
        EXPECT_TRUE(creates.errors().isEmpty());
    }
}

// With the Studio host the end of the run does not end the creation. Only a new host in the
// store's list, or a failure notice, does.
TEST_F(WorkspacesSection, StudioCreationIsCompletedByAWorkspaceMadeElsewhere) {
    setDeveloperToolsEnabled(true);
    mode("silent");
    write(WorkspaceRegistry::filePath(), registryWith(""));
    WorkspaceCreates creates;
    auto store = loadedStore();
    SiteWorkspacesOperations section("shop", sitePath, store.get(), *studio, creates);
    section.startCreate();
    // The host runs the tool in the site folder and, finding no error, announces a change.
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(calls); }, patience));
    EXPECT_TRUE(section.isCreating()) << "a silent run makes no workspace: the creation waits";

    // The creation began with an empty list, so shop-x counts as new. The store's next lists then
    // complete the creation, although this run did not make the workspace.
    write(
        WorkspaceRegistry::filePath(),
        registryWith(
            R"({"name": "x", "site": "shop-x", "url": "http://w.test", "parent_path": "/p", "branch": "b", "secured": false, "full_clone": false, "created_by": "cli", "parent_site": "shop", "path": "/w/x"})"));
    DefaultNotificationCenter::shared().post("PlixWorkspacesChanged");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !section.isCreating(); }, patience));
    EXPECT_TRUE(creates.errors().isEmpty());
}

TEST_F(WorkspacesSection, DeletionShowsProgressThenTheFailureOrTheShorterList) {
    const QByteArray record = registryWith(
        R"({"name": "feature", "site": "shop-feature", "url": "http://w.test", "parent_path": "/p", "branch": "b", "secured": false, "full_clone": false, "created_by": "cli", "parent_site": "shop", "path": "/w"})");
    write(WorkspaceRegistry::filePath(), record);
    WorkspaceCreates creates;
    auto store = loadedStore();
    SiteWorkspacesOperations section("shop", sitePath, store.get(), *studio, creates);
    ASSERT_EQ(store->workspaces().size(), 1);

    mode("silent");
    // performDelete() acts on pendingDelete, so that has to be set first. Progress is kept under
    // the host, "shop-feature", while the failure reports the workspace's name, "feature".
    section.pendingDelete = store->workspaces()[0];
    section.performDelete();
    EXPECT_TRUE(section.deleting().contains("shop-feature"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return section.deleteFailure().has_value(); }, patience));
    EXPECT_EQ(section.deleteFailure()->name, "feature");
    // The silent run gives no reason and the workspace is still listed, so the failure carries the
    // fixed text.
    EXPECT_EQ(section.deleteFailure()->message, "Plix couldn't remove the workspace. Check the Plix log for details.");
    EXPECT_TRUE(section.deleting().isEmpty());

    // A failure for a host this site does not show changes nothing.
    section.clearDeleteFailure();
    DefaultNotificationCenter::shared().post("PlixWorkspaceDeleteFailed", {{"host", "blog-x"}, {"message", "m"}});
    QCoreApplication::processEvents();
    EXPECT_FALSE(section.deleteFailure());

    mode("remove");
    section.pendingDelete = store->workspaces()[0];
    section.performDelete();
    EXPECT_TRUE(section.deleting().contains("shop-feature"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return store->workspaces().isEmpty(); }, patience));
    // There is no further wait: by the time the shorter list can be seen, the host must have left
    // deleting() too.
    EXPECT_TRUE(section.deleting().isEmpty());
    EXPECT_FALSE(section.deleteFailure());
}

TEST_F(WorkspacesSection, PollsOnlyWhileAProvisioningProcessLives) {
    // A real process supplies a live pid. It sleeps for 60 seconds, longer than one full wait of
    // 15, so it does not end by itself while the first list is loading.
    QProcess setup;
    setup.start("sleep", {"60"});
    ASSERT_TRUE(setup.waitForStarted(patience));
    const QByteArray live = registryWith(
        R"({"name": "p", "site": "shop-p", "url": "http://w.test", "parent_path": "/p", "branch": "b", "secured": false, "full_clone": false, "created_by": "cli", "parent_site": "shop", "path": "/w/p",
        "status": "provisioning", "provisioning_pid": )" +
        QByteArray::number(setup.processId()) + "}");
    write(WorkspaceRegistry::filePath(), live);
    WorkspaceCreates creates;
    auto store = loadedStore();
    SiteWorkspacesOperations section("shop", sitePath, store.get(), *studio, creates);
    // The store was loaded before the section existed, so the section must judge the lists already
    // there and not wait for the next publication.
    EXPECT_TRUE(section.hasLiveProvisioning());
    EXPECT_TRUE(section.isPolling());

    // The poll picks up the finished setup without any announcement.
    write(
        WorkspaceRegistry::filePath(),
        registryWith(
            R"({"name": "p", "site": "shop-p", "url": "http://w.test", "parent_path": "/p", "branch": "b", "secured": false, "full_clone": false, "created_by": "cli", "parent_site": "shop", "path": "/w/p", "status": "ready"})"));
    // Attached after the write but before the event loop runs again, so the publication that
    // follows cannot be missed.
    QSignalSpy published(store.get(), &SiteWorkspacesStore::workspacesPublished);
    ASSERT_TRUE(published.wait(patience));
    EXPECT_FALSE(section.isPolling());

    // A record left provisioning by a process that has gone is not polled.
    setup.kill();
    // Waiting also reaps the process; until then its pid would still exist and could pass for
    // live.
    ASSERT_TRUE(setup.waitForFinished(patience));
    write(WorkspaceRegistry::filePath(), live);
    store->refresh();
    // The registry watch may still publish what it read of the earlier write: the refresh's own list comes after.
    const QDeadlineTimer deadline(patience);
    while (!(store->workspaces().size() == 1 && store->workspaces()[0].status == "provisioning") &&
           !deadline.hasExpired())
        published.wait(100);
    // The list and the status are checked first, so that the two answers below can be false only
    // because the process has gone.
    ASSERT_EQ(store->workspaces().size(), 1);
    EXPECT_EQ(store->workspaces()[0].status, "provisioning");
    EXPECT_FALSE(section.hasLiveProvisioning());
    EXPECT_FALSE(section.isPolling());
}

}  // namespace
}  // namespace plix
