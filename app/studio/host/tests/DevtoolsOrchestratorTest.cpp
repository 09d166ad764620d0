#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include "app/foundation/DefaultNotificationCenter.h"
#include "app/foundation/Paths.h"
#include "app/foundation/Shell.h"
#include "app/foundation/TessikConfig.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/WorkspaceTool.h"
#include "app/studio/host/tests/RecordingPlix.h"

namespace plix {
namespace {

using RecordingPlix = workspacetest::RecordingPlix;
using workspacetest::write;

class WorkspaceToolRun : public RecordingPlix {};

TEST_F(WorkspaceToolRun, CreationRunsTheToolInTheSiteFolderAndAnnouncesTheOutcome) {
    const QString site = parkSite();
    auto& host = DevtoolsOrchestrator::shared();

    mode("create");
    QSignalSpy spy(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
    host.queue().async([&] { host.requestWorkspaceCreate("shop", {}, false, QString("clone")); });
    ASSERT_TRUE(spy.wait(15000));
    EXPECT_EQ(spy[0][0].toString(), "PlixWorkspacesChanged");
    EXPECT_EQ(recorded(), (QStringList{"cwd=" + site, "source=inspector", "arg=workspace", "arg=--database=clone"}));
    EXPECT_EQ(WorkspaceRegistry::workspaces("shop").size(), 1);
    EXPECT_FALSE(QFile::exists(site + "/pwned")) << "the folder is never read as shell text";

    // A coloured ERROR line fails the creation with its text; an unknown mode passes no database option.
    QFile::remove(calls);
    mode("error");
    spy.clear();
    host.queue().async([&] { host.requestWorkspaceCreate("shop", {}, false, QString("bogus")); });
    ASSERT_TRUE(spy.wait(15000));
    EXPECT_EQ(spy[0][0].toString(), "PlixWorkspaceCreateFailed");
    EXPECT_EQ(spy[0][1].toMap(), (QVariantMap{{"site", "shop"}, {"message", "Branch feature exists"}}));
    EXPECT_EQ(recorded(), (QStringList{"cwd=" + site, "source=inspector", "arg=workspace"}));

    // A site that is not there fails without running the tool.
    QFile::remove(calls);
    spy.clear();
    host.queue().async([&] { host.requestWorkspaceCreate("missing", {}, false, std::nullopt); });
    ASSERT_TRUE(spy.wait(15000));
    EXPECT_EQ(spy[0][0].toString(), "PlixWorkspaceCreateFailed");
    EXPECT_EQ(spy[0][1].toMap().value("site"), "missing");
    EXPECT_FALSE(QFile::exists(calls));
}

TEST_F(WorkspaceToolRun, DeletionReportsWhatTheRegistryShowsAfterwards) {
    auto& host = DevtoolsOrchestrator::shared();
    const QByteArray record = R"({"workspaces": [{"name": "feature", "site": "shop-feature", "url": "http://w.test", "parent_path": "/p", "branch": "b", "secured": false, "full_clone": false, "created_by": "cli", "parent_site": "shop", "path": "/w"}]})";

    // No record: it only logs.
    ::testing::internal::CaptureStdout();
    host.queue().async([&] { host.deleteWorkspace("shop-other"); });
    host.queue().drain();
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[PlixDevtools] deleteWorkspace: no registry entry for shop-other"),
              std::string::npos);
    write(WorkspaceRegistry::filePath(), record);

    const struct {
        QByteArray mode;
        QString notification;
        QString message;
    } cases[] = {
        {"silent", "PlixWorkspaceDeleteFailed", "Plix couldn't remove the workspace. Check the Plix log for details."},
        {"error", "PlixWorkspaceDeleteFailed", "Branch feature exists"},
        {"remove", "PlixWorkspacesChanged", ""},
    };
    for (const auto& c : cases) {
        mode(c.mode);
        QFile::remove(calls);
        QSignalSpy spy(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted);
        host.queue().async([&] { host.deleteWorkspace("shop-feature"); });
        ASSERT_TRUE(spy.wait(15000)) << c.mode.constData();
        EXPECT_EQ(spy[0][0].toString(), c.notification);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(spy[0][1].toMap(), (QVariantMap{{"host", "shop-feature"}, {"message", c.message}}));
        }
        EXPECT_EQ(recorded().mid(1), (QStringList{"source=inspector", "arg=workspace:delete", "arg=shop-feature", "arg=--force"}));
    }
    EXPECT_TRUE(WorkspaceRegistry::workspaces("shop").isEmpty());
}

TEST_F(WorkspaceToolRun, WorkspaceInfoRunsOnlyForProjectsWithWorktreesOrAProjectFile) {
    const QString folder = home + "/a $HOME folder";
    ASSERT_TRUE(QDir().mkpath(folder + "/.git"));
    mode("info");
    EXPECT_EQ(readWorkspaceInfo(folder), WorkspaceInfo{});
    EXPECT_FALSE(QFile::exists(calls)) << "no worktrees and no project file: the tool is not asked";

    for (const QString& marker : {QString("/plix.yml"), QString("/plix.local.yml"), QString("/.git/worktrees")}) {
        QDir(folder).removeRecursively();
        if (marker.endsWith("worktrees")) {
            ASSERT_TRUE(QDir().mkpath(folder + marker));
        } else {
            write(folder + marker, "name: shop\n");
        }
        QFile::remove(calls);
        const WorkspaceInfo info = readWorkspaceInfo(folder);
        EXPECT_EQ(info.databaseDefault, "empty") << marker.toStdString();
        EXPECT_EQ(recorded(), (QStringList{"cwd=" + folder, "source=inspector", "arg=workspace:info", "arg=" + folder, "arg=--json"}));
    }

    mode("silent");
    EXPECT_EQ(readWorkspaceInfo(folder), WorkspaceInfo{});
}

TEST_F(WorkspaceToolRun, OutputIsReadToItsEndButKeptWithinTheLimit) {
    mode("flood");
    EXPECT_EQ(runWorkspaceTool({"workspace"}).size(), workspaceToolOutputLimit);
    EXPECT_EQ(workspaceCreateArguments(std::nullopt), QStringList{"workspace"});
    EXPECT_EQ(workspaceCreateArguments(QString("empty")), (QStringList{"workspace", "--database=empty"}));
    EXPECT_EQ(workspaceCreateArguments(QString("")), QStringList{"workspace"});
}

}  // namespace
}  // namespace plix
