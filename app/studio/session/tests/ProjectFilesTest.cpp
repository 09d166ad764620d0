// The widget's file list and changes view through a real session: the "files" message of a fixture tree, one
// refresh for a burst of changes on the host's recorded clock, the owed diff request, the sidecar's diff relayed,
// and a non-git report checked against the folder with real git.
#include <gtest/gtest.h>

#include <QDir>

#include "app/studio/session/tests/GitFolders.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;
using namespace std::chrono_literals;

// Plays the parties around a session to test its file list and changes view. A test speaks as the
// page through dispatch, as the clock by running the work recorded in delayed, and as the sidecar
// by handing events to the session, whose own requests collect in toSidecar. File lists come back
// later from a walk of the folder, so fileLists waits for them before it copies them on the queue.
// The git test makes folders of its own and leaves the fixture tree alone.
class ProjectFiles : public RecordedSession {
protected:
    void SetUp() override {
        RecordedSession::SetUp();
        root = QString::fromStdString(plix::testing::makeTempDir("shop"));
        for (const char* path : {"app/User.php", ".env", "storage/logs/tolvane.log", "public/logo.png",
                                 "node_modules/x/index.js", ".DS_Store", ".git/HEAD", ".github/ci.yml"})
            put(root + "/" + path, "x\n");
        // Folders without files must leave no trace in the list.
        QDir().mkpath(root + "/empty/deeper");
        // The site path ends in a slash here, and the listed paths must still come out relative,
        // without a leading one.
        onQueue([&] { session->sitePath = root + "/"; });
    }
    // The "files" lists the socket received, once the pool's walks have come back.
    QList<QStringList> fileLists(const std::shared_ptr<RecordingSocket>& socket, int expected) {
        QList<QStringList> lists;
        // Waits for at least the expected number and returns everything received, so callers
        // compare the size to catch a surplus list.
        EXPECT_TRUE(waitFor([&] {
            int count = 0;
            onQueue([&] { count = int(socket->types().count("files")); });
            return count >= expected;
        }));
        onQueue([&] {
            for (const Json& message : socket->received)
                if (message.value("type", "") == "files") {
                    QStringList files;
                    for (const Json& file : message["files"])
                        files.append(QString::fromStdString(file.get<std::string>()));
                    // The order in which a folder is walked is not fixed, so the paths are sorted
                    // before they are compared.
                    files.sort();
                    lists.append(files);
                }
        });
        return lists;
    }
    QString root;
};

TEST_F(ProjectFiles, TheFilesMessageListsTheTreeButIgnoredFoldersAndNames) {
    auto socket = attach();
    dispatch(Json{{"type", "files.refresh"}}, socket);
    // Logs, images and dot files stay in the list, and .github stays although .git is left out, so
    // folder names are compared whole.
    const QList<QStringList> lists = fileLists(socket, 1);
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists[0],
              (QStringList{".env", ".github/ci.yml", "app/User.php", "public/logo.png", "storage/logs/tolvane.log"}));
}

TEST_F(ProjectFiles, ABurstOfChangesGivesOneFileListAndOneDiffRequestAfterTheLastOfThem) {
    auto socket = attach();
    // The diff request needs a worktree id. Without one it would stay owed, as the next test
    // shows.
    onQueue([&] { session->worktreeId = "wt1"; });
    onQueue([&] {
        session->scheduleWorkspaceRefresh(250ms);
        session->scheduleWorkspaceRefresh(250ms);
        session->scheduleWorkspaceRefresh(250ms);
    });
    // Each call schedules work of its own and none is withdrawn, so the work itself has to find
    // out, when it runs, whether it is still wanted. Just one of the three may lead to a refresh.
    ASSERT_EQ(delayed.size(), 3);
    // The list is emptied before any work runs, so work that schedules more adds to a fresh list
    // and not to the one being walked.
    for (auto& [delay, work] : std::exchange(delayed, {})) {
        EXPECT_EQ(delay, 250ms);
        onQueue(work);
    }
    EXPECT_EQ(sidecarTypes(), QStringList{"diff.get"});
    EXPECT_EQ(toSidecar.value(0), (Json{{"type", "diff.get"}, {"worktreeId", "wt1"}}));
    EXPECT_EQ(fileLists(socket, 1).size(), 1);
    // Lets work already on the queue finish, so a second list waiting there would be counted.
    onQueue([] {});
    EXPECT_EQ(socket->types().count("files"), 1);

    // The sidecar's diff comes back as the changes view.
    socket->received.clear();
    onQueue([&] {
        session->handleSidecarEvent(Json{{"type", "diff.result"},
                                         {"worktreeId", "wt1"},
                                         {"diff", "diff --git a/x b/x\n"},
                                         {"files", Json::array({"x"})},
                                         {"stats", {{"files", 1}}}});
    });
    ASSERT_TRUE(waitFor([&] {
        bool has = false;
        onQueue([&] { has = socket->types().contains("changes"); });
        return has;
    }));
    onQueue([&] {
        for (const Json& message : socket->received)
            if (message.value("type", "") == "changes") {
                EXPECT_EQ(message.value("diff", ""), "diff --git a/x b/x\n");
                EXPECT_EQ(message["files"], Json::array({"x"}));
            }
    });
}

TEST_F(ProjectFiles, ChangesAskedForBeforeTheWorktreeAreAskedOnceWhenItIsAdopted) {
    auto socket = attach();
    dispatch(Json{{"type", "changes.refresh"}}, socket);
    // With no worktree there is nothing to name in the request, so it is remembered and not sent.
    EXPECT_FALSE(sidecarTypes().contains("diff.get"));
    onQueue([&] { session->adoptWorktree(Json{{"id", "wt1"}, {"branch", "main"}, {"repo_id", "r1"}}); });
    EXPECT_EQ(sidecarTypes().count("diff.get"), 1);
    toSidecar.clear();
    // The owed request was settled by the first adoption, so adopting the same worktree again must
    // send nothing.
    onQueue([&] { session->adoptWorktree(Json{{"id", "wt1"}, {"branch", "main"}, {"repo_id", "r1"}}); });
    EXPECT_FALSE(sidecarTypes().contains("diff.get"));
}

TEST_F(ProjectFiles, ANonGitReportIsCheckedAgainstTheFolder) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> prepare;
        // A repository without a commit still counts as non-git, and hasGitDir tells it apart from
        // a plain folder. With a commit both are false although .git exists, so hasGitDir says
        // something only while isNonGit is true.
        bool isNonGit, hasGitDir;
    } cases[] = {
        {"plain folder", [](const QString&) {}, true, false},
        {"repository without a commit",
         [](const QString& folder) {
             git(folder, {"init", "-q"});
         },
         true, true},
        {"repository with a commit",
         [](const QString& folder) {
             git(folder, {"init", "-q"});
             git(folder, {"add", "-A"});
             git(folder, {"commit", "-q", "-m", "first"});
         },
         false, false},
    };
    for (const Case& c : cases) {
        const QString folder = QString::fromStdString(plix::testing::makeTempDir("site"));
        // Gives git add something to stage; a commit with nothing in it would fail.
        put(folder + "/index.php", "<?php\n");
        c.prepare(folder);
        onQueue([&] {
            session->sitePath = folder;
            // The report is set in every case, so the last one shows that the folder's real state
            // overrules it. The session is shared by the cases, hence the new path each time.
            session->reportedNonGit = true;
            session->refreshNonGitState();
            EXPECT_EQ(session->isNonGit, c.isNonGit) << c.name;
            EXPECT_EQ(session->hasGitDir, c.hasGitDir) << c.name;
        });
    }
}

}  // namespace
