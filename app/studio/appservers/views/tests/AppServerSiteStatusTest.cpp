/*
 * Drives real app server processes through a manager and checks what an inspector row, a site
 * status and the preview sessions report about them. A RowRun comes first in each test and parks a
 * fresh temporary folder; sites are then made by writing project files below it. State arrives
 * asynchronously, so the checks poll with eventually until it shows, and session objects are
 * fetched on the manager's queue. The row test also saves pictures under the test output
 * directory.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>

#include <csignal>

#include "app/base/DefaultNotificationCenter.h"
#include "app/base/TessikConfig.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/views/AppServerPreviewSessions.h"
#include "app/studio/appservers/views/AppServerSiteStatus.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/appservers/tests/AppServerTestSupport.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using namespace std::chrono_literals;
using apptest::eventually;
using apptest::write;
using State = DevProcessSession::State;

// Declare it before the window, row or status of a test: locals declared later are destroyed
// first, so they are gone when the destructor stops the processes and releases the manager. Both
// members are initialised before the constructor body runs, so the manager already exists when
// config.json is written.
struct RowRun {
    QString parked = QString::fromStdString(testing::makeTempDir("parked"));
    std::shared_ptr<AppServerManager> manager = AppServerManager::create();

    RowRun() {
        TessikConfig config = TessikConfig::defaults();
        config.paths = {parked};
        write(TessikConfig::folder() + "config.json", config.encode());
        manager->baseEnvironment = apptest::plainEnvironment;
    }
    ~RowRun() { apptest::stopEverything(*manager); }
};

// The result of save is not checked, so a picture that cannot be written fails no test.
void shoot(QWidget& widget, const QString& name) {
    widget.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/AppServerRow-") + name + ".png");
}

// One row lives through the whole sequence, so the steps build on each other: files written and
// processes started earlier decide what later checks see.
TEST(AppServerInspectorRow, FollowsTheAppFromStoppedThroughCompilingAndRunningToFailed) {
    RowRun run;
    const QString folder = run.parked + "/shop";
    // A Rust app whose build the test lets finish.
    write(folder + "/Cargo.toml", "[package]\nname = \"shop\"\n");
    // The echoed line stands in for compiler output, and the loop holds the app in that phase
    // until a file named built appears in the project folder. The exec makes PHP replace the
    // shell, so it keeps the shell's process id instead of running as its child.
    write(folder + "/plix.yml",
          "app_server:\n  command: echo '   Compiling shop v0.1.0 (/src)'; while [ ! -e built ]; do sleep 0.05; done; "
          "exec php8.2 -S 127.0.0.1:{{port}}\n");

    QWidget window;
    window.resize(420, 150);
    auto* layout = new QVBoxLayout(&window);
    // The window is the parent and deletes the row, so the plain new needs no matching delete.
    auto* row = new AppServerInspectorRow("shop", run.manager.get(), &window);
    layout->addWidget(row);
    layout->addStretch();
    window.show();

    // No session yet.
    EXPECT_EQ(row->stateText(), "Stopped");
    EXPECT_EQ(row->buttonNames(), (QStringList{"Start", "Show Output"}));
    // Without a session there is no output to show, yet the button stays in the row, only
    // disabled.
    EXPECT_FALSE(row->button("Show Output")->isEnabled());
    EXPECT_EQ(row->button("Start")->toolTip(), "Start");
    EXPECT_EQ(row->button("Start")->accessibleName(), "Start");
    EXPECT_TRUE(row->failureLabel()->isHidden());
    // The command as the project file writes it, placeholder and all.
    ASSERT_TRUE(eventually([&] { return row->commandLabel()->isVisibleTo(&window); }));
    // Only the end is compared, because the command starts with the echo and the wait loop.
    EXPECT_TRUE(row->status().command()->endsWith("exec php8.2 -S 127.0.0.1:{{port}}"));
    EXPECT_EQ(row->commandLabel()->toolTip(), "Plix runs this in " + folder);
    // U+2026 is the ellipsis. The command is much longer than a window 420 wide can show, so an
    // uncut label would fail here.
    EXPECT_TRUE(row->commandLabel()->text().contains(QChar(0x2026))) << "cut in the middle to the row's width";
    shoot(window, "stopped");

    row->button("Start")->click();
    // The state text takes the crate name from the echoed "   Compiling shop v0.1.0 (/src)" and
    // leaves out version and path.
    ASSERT_TRUE(eventually([&] { return row->stateText() == "Compiling shop"; })) << row->stateText().toStdString();
    EXPECT_EQ(row->buttonNames(), (QStringList{"Stop", "Restart", "Show Output"}));
    EXPECT_TRUE(row->button("Show Output")->isEnabled());
    shoot(window, "compiling");

    // Ends the wait loop, so the command goes on to start PHP. The file stays there, which lets
    // the second Start further down reach "Running" without another write.
    write(folder + "/built", "");
    ASSERT_TRUE(eventually([&] { return row->stateText() == "Running"; })) << row->stateText().toStdString();
    EXPECT_EQ(row->buttonNames(), (QStringList{"Stop", "Restart", "Show Output"}));
    shoot(window, "running");

    // The output popover, 520 × 320, at the bottom of the output.
    row->button("Show Output")->click();
    ASSERT_TRUE(row->showsOutput());
    AppServerOutputView* pane = row->popover();
    EXPECT_EQ(pane->size(), QSize(520, 320));
    EXPECT_TRUE(pane->text()->toPlainText().startsWith("$ echo '   Compiling shop"));
    EXPECT_TRUE(pane->text()->toPlainText().contains("\n   Compiling shop v0.1.0 (/src)"));
    shoot(*pane, "output");
    row->setShowsOutput(false);
    // Closing is polled rather than checked at once, since the popover may still count as shown
    // when the call returns.
    ASSERT_TRUE(eventually([&] { return !row->showsOutput(); }));

    // The app dies under it: the start failed, and Start restarts it.
    std::shared_ptr<DevProcessSession> session;
    // The lookup runs on the manager's queue while this thread waits for at most 30 s. If it does
    // not finish, session stays null and the next line cannot use it.
    run.manager->queue().syncFor([&] { session = run.manager->existingSession("shop"); }, 30s);
    // A negative id makes kill signal the whole process group, so children of the command die too.
    // SIGKILL cannot be caught and is signal 9, which gives the exit code 128 + 9 = 137 expected
    // below.
    ASSERT_EQ(::kill(-*session->snapshot().pid, SIGKILL), 0);
    ASSERT_TRUE(eventually([&] { return row->stateText() == "Failed"; })) << row->stateText().toStdString();
    EXPECT_EQ(row->buttonNames(), (QStringList{"Start", "Show Output"}));
    EXPECT_TRUE(row->failureLabel()->isVisibleTo(&window));
    EXPECT_EQ(row->failureLabel()->text(), "The process exited with code 137.");
    EXPECT_EQ(row->status().failureLine(), "The process exited with code 137.");
    shoot(window, "failed");

    row->button("Start")->click();
    ASSERT_TRUE(eventually([&] { return row->stateText() == "Running"; })) << row->stateText().toStdString();
    EXPECT_TRUE(row->failureLabel()->isHidden());
    row->button("Stop")->click();
    // The label alone is not enough: waiting until the snapshot has no pid as well makes sure the
    // process has ended before the test does.
    ASSERT_TRUE(eventually([&] { return row->stateText() == "Stopped" && !row->status().snapshot()->pid; }));
}

// Two statuses watch the same manager under different sites, so the test covers both the
// throttling and the filtering by site.
TEST(AppServerSiteStatus, ABurstOfChangesGivesAFewRefreshesTheLastOneCurrent) {
    RowRun run;
    write(run.parked + "/shop/plix.yml", "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}}\n");
    write(run.parked + "/goapp/go.mod", "module example.com/goapp\n\nrequire quandor.dev/framework v0.1.0\n");
    AppServerSiteStatus status("shop", run.manager.get());
    AppServerSiteStatus other("goapp", run.manager.get());
    EXPECT_EQ(status.snapshot(), std::nullopt);
    // A Go site without project file or dev script runs "go run .".
    ASSERT_TRUE(eventually([&] { return other.command().has_value(); }));
    EXPECT_EQ(other.command(), "go run .");

    // Creating the status may already have caused refreshes, so the later checks count from here.
    const int before = status.refreshCount();
    QElapsedTimer spell;
    spell.start();
    auto& center = DefaultNotificationCenter::shared();
    // The posts run back to back on this thread, with no event loop turn before processEvents. A
    // hundred of them name shop and must fold into one or two refreshes. The fifty for "other"
    // name neither watched site; the variable called other watches goapp.
    for (int i = 0; i < 50; ++i) center.post(AppServerManager::sessionDidChange, {}, QStringLiteral("shop"));
    // Starting the session in the middle of the burst gives the status something new to show, so a
    // throttle that dropped the last change would leave it with an old snapshot.
    ASSERT_TRUE(run.manager->performOnSession("shop"));
    for (int i = 0; i < 50; ++i) center.post(AppServerManager::sessionDidChange, {}, QStringLiteral("shop"));
    for (int i = 0; i < 50; ++i) center.post(AppServerManager::sessionDidChange, {}, QStringLiteral("other"));
    QCoreApplication::processEvents();
    const int burst = status.refreshCount() - before;
    EXPECT_GE(burst, 1);
    EXPECT_LE(burst, 2);
    // Once the spell is over the status shows the session as it is.
    std::shared_ptr<DevProcessSession> session;
    run.manager->queue().syncFor([&] { session = run.manager->existingSession("shop"); }, 30s);
    // Comparing whole snapshots catches a status that stopped at an intermediate one; the state
    // check keeps two equal early snapshots from passing.
    ASSERT_TRUE(eventually(
        [&] { return status.snapshot() == session->snapshot() && session->snapshot().state == State::running; }));
    // The session's own notifications are throttled too: one refresh at the start of each 250 ms at most, however
    // long the app took to come up.
    const qint64 spells = spell.elapsed() / AppServerSiteStatus::throttle.count() + 1;
    EXPECT_LE(status.refreshCount() - before, 2 * spells) << spell.elapsed() << " ms";
    // The one refresh is the one that found the goapp command; the changes to shop added none.
    EXPECT_EQ(other.refreshCount(), 1);
}

TEST(AppServerPreviewSessions, APictureSeesTheAppServerOnlyWhileItRuns) {
    RowRun run;
    write(run.parked + "/shop/plix.yml", "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}}\n");
    AppServerPreviewSessions sessions(run.manager);
    EXPECT_EQ(sessions.session("shop"), std::nullopt) << "no session before the first request";

    ASSERT_TRUE(run.manager->performOnSession("shop"));
    ASSERT_TRUE(eventually([&] {
        const auto seen = sessions.session("shop");
        return seen && seen->state == AppServerSessions::State::running;
    }));
    const auto running = sessions.session("shop");
    // Asserted because the next line dereferences readyAt. The 60 s allowed there only shows that
    // it is a current time, so a slow machine does not fail it.
    ASSERT_TRUE(running->readyAt);
    EXPECT_LE(std::abs(running->readyAt->secsTo(QDateTime::currentDateTime())), 60);

    // After the stop the session is still reported, now as stopped, unlike the empty answer before
    // the first request.
    run.manager->queue().syncFor([&] { run.manager->stopAll(true); }, 30s);
    ASSERT_TRUE(eventually([&] {
        const auto seen = sessions.session("shop");
        return seen && seen->state == AppServerSessions::State::stopped;
    }));
    // A manager that is gone answers nothing.
    AppServerPreviewSessions orphan{std::weak_ptr<AppServerManager>()};
    EXPECT_EQ(orphan.session("shop"), std::nullopt);
}

}  // namespace
}  // namespace plix
