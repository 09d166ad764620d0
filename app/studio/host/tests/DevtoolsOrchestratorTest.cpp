/*
 * Runs the orchestrator's workspace actions against a recorded command-line tool and checks three
 * things: the arguments the tool got, the notification that announces the outcome, and the
 * registry afterwards. Actions are started on the host's own queue and end in a posted
 * notification, so the tests wait with a signal spy. The mode set before a call decides how the
 * tool behaves, and the file of recorded calls shows whether it ran at all.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QTest>

#include <optional>

#include "tests/support/StudioHostForTests.h"
#include "app/base/DefaultNotificationCenter.h"
#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/base/TessikConfig.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/WorkspaceTool.h"
#include "app/studio/host/tests/RecordingPlix.h"

namespace plix {
namespace {

using RecordingPlix = workspacetest::RecordingPlix;
using workspacetest::write;

class WorkspaceToolRun : public RecordingPlix {};

// The first posting of `name` the spy has seen or sees within 15 s: the registry watch's and the auto-start's own
// notifications may come before it.
std::optional<QList<QVariant>> postingOf(QSignalSpy& spy, const QString& name) {
    // The recorded postings are searched before the deadline is checked, so one that arrives
    // during the last wait still counts. Waiting runs the event loop for up to 100 ms at a time,
    // which lets queued signals reach the spy.
    const QDeadlineTimer deadline(15000);
    for (;;) {
        for (const QList<QVariant>& entry : std::as_const(spy))
            if (entry.value(0).toString() == name) return entry;
        if (deadline.hasExpired()) return std::nullopt;
        spy.wait(100);
    }
}

TEST_F(WorkspaceToolRun, CreationRunsTheToolInTheSiteFolderAndAnnouncesTheOutcome) {
    const QString site = parkSite();
    const auto studio = plix::testing::makeStudioHost();
    DevtoolsOrchestrator& host = *studio;

    mode("create");
    QSignalSpy spy(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
    // The chosen database mode has to come out as --database=clone in the recorded arguments.
    host.queue().async([&] { host.requestWorkspaceCreate("shop", {}, false, QString("clone")); });
    ASSERT_TRUE(postingOf(spy, "PlixWorkspacesChanged"));
    // The notification can come before the registry shows the new record, so the count is waited
    // for separately.
    ASSERT_TRUE(QTest::qWaitFor([] { return WorkspaceRegistry::workspaces("shop").size() == 1; }, 15000));
    EXPECT_EQ(recorded(), (QStringList{"cwd=" + site, "source=inspector", "arg=workspace", "arg=--database=clone"}));
    EXPECT_EQ(WorkspaceRegistry::workspaces("shop").size(), 1);
    EXPECT_FALSE(QFile::exists(site + "/pwned")) << "the folder is never read as shell text";

    // A coloured ERROR line fails the creation with its text; an unknown mode passes no database option.
    QFile::remove(calls);
    mode("error");
    // Without this, a posting from the creation above could be taken for the answer to this one.
    spy.clear();
    host.queue().async([&] { host.requestWorkspaceCreate("shop", {}, false, QString("bogus")); });
    const auto failed = postingOf(spy, "PlixWorkspaceCreateFailed");
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value(1).toMap(), (QVariantMap{{"site", "shop"}, {"message", "Branch feature exists"}}));
    EXPECT_EQ(recorded(), (QStringList{"cwd=" + site, "source=inspector", "arg=workspace"}));

    // A site that is not there fails without running the tool.
    QFile::remove(calls);
    spy.clear();
    host.queue().async([&] { host.requestWorkspaceCreate("missing", {}, false, std::nullopt); });
    const auto missing = postingOf(spy, "PlixWorkspaceCreateFailed");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->value(1).toMap().value("site"), "missing");
    // The calls file was removed before the request, so its absence proves that the tool was not
    // started.
    EXPECT_FALSE(QFile::exists(calls));
}

TEST_F(WorkspaceToolRun, DeletionReportsWhatTheRegistryShowsAfterwards) {
    const auto studio = plix::testing::makeStudioHost();
    DevtoolsOrchestrator& host = *studio;
    // One workspace, shop-feature, belonging to the site shop. Deletion is asked for by the
    // workspace's own site name, while the registry is listed by the parent's.
    const QByteArray record =
        R"({"workspaces": [{"name": "feature", "site": "shop-feature", "url": "http://w.test", "parent_path": "/p", "branch": "b", "secured": false, "full_clone": false, "created_by": "cli", "parent_site": "shop", "path": "/w"}]})";

    // No record: it only logs.
    ::testing::internal::CaptureStdout();
    host.queue().async([&] { host.deleteWorkspace("shop-other"); });
    // The log line is written on the queue, so the queue must be empty before the captured output
    // is read.
    host.queue().drain();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(
                  "[PlixDevtools] deleteWorkspace: no registry entry for shop-other"),
              std::string::npos);
    write(WorkspaceRegistry::filePath(), record);

    // The outcome is judged by the registry, not by the tool's silence: while the record is still
    // there, the deletion has failed. An error line from the tool gives the message; otherwise a
    // general text is used.
    const struct {
        QByteArray mode;
        QString notification;
        QString message;
    } cases[] = {
        {"silent", "PlixWorkspaceDeleteFailed", "Plix couldn't remove the workspace. Check the Plix log for details."},
        {"error", "PlixWorkspaceDeleteFailed", "Branch feature exists"},
        // A registry that cannot be read shows no record gone.
        {"garble", "PlixWorkspaceDeleteFailed", "Plix couldn't remove the workspace. Check the Plix log for details."},
        {"remove", "PlixWorkspacesChanged", ""},
    };
    for (const auto& c : cases) {
        // The record is written anew for each case, because the tool may have spoilt or removed it
        // in the one before.
        write(WorkspaceRegistry::filePath(), record);
        mode(c.mode);
        QFile::remove(calls);
        QSignalSpy spy(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
        host.queue().async([&] { host.deleteWorkspace("shop-feature"); });
        const auto posted = postingOf(spy, c.notification);
        ASSERT_TRUE(posted) << c.mode.constData();
        if (!c.message.isEmpty()) {
            EXPECT_EQ(posted->value(1).toMap(), (QVariantMap{{"host", "shop-feature"}, {"message", c.message}}));
        } else {
            ASSERT_TRUE(QTest::qWaitFor([] { return WorkspaceRegistry::workspaces("shop").isEmpty(); }, 15000));
        }
        // The first recorded line is the working folder, which is skipped here.
        EXPECT_EQ(recorded().mid(1),
                  (QStringList{"source=inspector", "arg=workspace:delete", "arg=shop-feature", "arg=--force"}));
    }
    EXPECT_TRUE(WorkspaceRegistry::workspaces("shop").isEmpty());
}

TEST_F(WorkspaceToolRun, WorkspaceInfoRunsOnlyForProjectsWithWorktreesOrAProjectFile) {
    // The space and the $HOME in the name would be split or expanded if the path went through a
    // shell unquoted. The recorded arguments must show it unchanged.
    const QString folder = home + "/a $HOME folder";
    ASSERT_TRUE(QDir().mkpath(folder + "/.git"));
    mode("info");
    EXPECT_EQ(readWorkspaceInfo(folder), WorkspaceInfo{});
    EXPECT_FALSE(QFile::exists(calls)) << "no worktrees and no project file: the tool is not asked";

    for (const QString& marker : {QString("/plix.yml"), QString("/plix.local.yml"), QString("/.git/worktrees")}) {
        // The folder is emptied each time, so each marker has to be enough by itself.
        QDir(folder).removeRecursively();
        if (marker.endsWith("worktrees")) {
            ASSERT_TRUE(QDir().mkpath(folder + marker));
        } else {
            write(folder + marker, "name: shop\n");
        }
        QFile::remove(calls);
        const WorkspaceInfo info = readWorkspaceInfo(folder);
        EXPECT_EQ(info.databaseDefault, "empty") << marker.toStdString();
        EXPECT_EQ(recorded(), (QStringList{"cwd=" + folder, "source=inspector", "arg=workspace:info", "arg=" + folder,
                                           "arg=--json"}));
    }

    // The worktrees folder from the last round is still there, so the tool is asked; its silence
    // gives an empty result.
    mode("silent");
    EXPECT_EQ(readWorkspaceInfo(folder), WorkspaceInfo{});
}

TEST_F(WorkspaceToolRun, OutputIsReadToItsEndButKeptWithinTheLimit) {
    mode("flood");
    // The output is cut to exactly the limit, while the rest is still read so that the tool does
    // not block on a full pipe.
    EXPECT_EQ(runWorkspaceTool({"workspace"}).size(), workspaceToolOutputLimit);
    // No mode and an empty mode both leave the database option out, so the tool uses its own
    // default.
    EXPECT_EQ(workspaceCreateArguments(std::nullopt), QStringList{"workspace"});
    EXPECT_EQ(workspaceCreateArguments(QString("empty")), (QStringList{"workspace", "--database=empty"}));
    EXPECT_EQ(workspaceCreateArguments(QString("")), QStringList{"workspace"});
}

}  // namespace
}  // namespace plix
