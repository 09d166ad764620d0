// The Logs window as a user opens it: the command-line tool's LogsCommand for a site over the real scripting socket,
// the site's log through the real reader, the folder watcher, the window's keys and its close.
#include "app/logs/views/LogViewController.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include "app/logs/LogViewerViewModel.h"
#include "app/logs/tests/LogFixtures.h"
#include "app/logs/views/LogTableView.h"
#include "app/logs/views/LogViewerView.h"
#include "app/logs/views/tests/ViewFixtures.h"
#include "app/scripting/WindowCommands.h"
#include "app/scripting/tests/ScriptTestSupport.h"
#include "app/shell/AppDelegate.h"
#include "app/shell/tests/StandInWindowContents.h"
#include "tests/support/XvfbChild.h"

using namespace plix;
using namespace plix::testing;

namespace {

// Sets up a site with a four-entry log, an AppDelegate and a scripting server whose window
// commands act on that delegate. The view model is the shared one, so its state outlives the
// window under test.
class LogViewControllerOnDisplay : public scripttest::ScriptServerTest {
protected:
    void SetUp() override {
        linkDistributionPhp();
        QByteArray log = logLine(1, "INFO", "Booted") + logLine(2, "ERROR", "Payment declined") +
                         logLine(3, "INFO", "Order placed") + logLine(4, "DEBUG", "Cache warmed");
        parked = parkSites({"shop"}, {{"shop", log}});
        // parked already ends in a slash, so the name is appended directly.
        site = parked + "shop";
        delegate = std::make_unique<AppDelegate>(platform::UserDefaults::standard(), QStringList{},
                                                 plix::testing::standInWindowContents(), collaborators.collaborators());
        delegate->contents.logs = [](ShellWindow& window) { return makeLogWindowContent(window, nullptr); };
        startServer([this](platform::scripting::ScriptingServer& s) {
            registerWindowCommands(s, delegate.get(), plix::testing::standInInternalApi());
        });
    }
    void TearDown() override {
        // The base class goes first, while the delegate still exists, because the commands
        // registered in SetUp hold its raw pointer.
        ScriptServerTest::TearDown();
        delegate.reset();
    }
    LogViewerViewModel& model() { return LogViewerViewModel::shared(); }
    // Waiting runs the event loop, which the socket, the reader and the watcher need to make
    // progress. A blocking sleep would stall them.
    bool waitFor(const std::function<bool()>& done, int ms = 30000) { return QTest::qWaitFor(done, ms); }
    // An empty text stands for no selection, so callers can compare without checking first.
    QString selectedMessage() { return model().selectedLogEntry() ? model().selectedLogEntry()->message : QString(); }
    // A key typed where the keyboard focus is.
    void type(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // Uses the window's own focus child, and the window itself when no child has had the
        // focus.
        QWidget* target = window->focusWidget() ? window->focusWidget() : window;
        QTest::keyClick(target, key, modifiers);
        QCoreApplication::processEvents();
    }

    QString parked, site;
    // Declared before delegate, so it is destroyed after it in case the delegate is still alive
    // when the fixture ends.
    plix::testing::StandInCollaborators collaborators;
    std::unique_ptr<AppDelegate> delegate;
};

TEST_F(LogViewControllerOnDisplay, TheClientOpensTheSitesLogTheKeysMoveAndFocusAndClosingStopsTheWatcher) {
    // The reply is null and says nothing about the window, so its appearance is waited for
    // separately.
    EXPECT_TRUE(expectValue("LogsCommand", {{"", site.toStdString()}}).is_null());
    ASSERT_TRUE(waitFor([&] { return delegate->logWindow() && delegate->logWindow()->isVisible(); }));
    ShellWindow* window = delegate->logWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // Both conditions are needed: the entries may be there while loading is still marked as
    // running.
    ASSERT_TRUE(waitFor([&] { return model().fetchedLogs().size() == 4 && !model().isLoadingEntries(); }))
        << model().errorMessage().toStdString();
    ASSERT_TRUE(model().selectedLogFile());
    EXPECT_EQ(model().selectedLogFile()->path, site + "/storage/logs/app.log");
    EXPECT_EQ(model().selectedSite(), site);
    EXPECT_TRUE(model().isWatching()) << "the folder watcher started, so nothing polls";
    EXPECT_FALSE(model().isPolling());
    auto* view = qobject_cast<LogViewerView*>(window->centralWidget());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(window->minimumSize(), QSize(1000, 800));
    // The field is found by its object name, so renaming it breaks this lookup and not the build.
    auto* search = window->findChild<QLineEdit*>("Search");
    ASSERT_NE(search, nullptr);
    auto* controller = window->findChild<LogViewController*>();
    ASSERT_NE(controller, nullptr);
    EXPECT_TRUE(controller->hasKeyMonitor());

    // The keys act where the table has the focus.
    window->activateWindow();
    view->table()->setFocus();
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == view->table(); }, 5000));
    // A copy taken before the keys are sent. Newest first, it holds "Cache warmed", "Order
    // placed", "Payment declined" and "Booted".
    const QList<LogRow> rows = model().rows();
    ASSERT_EQ(rows.size(), 4);
    model().setSelectedLogEntryId(rows[0].entry.id);
    // Connected before the first key, so no scroll signal is missed.
    QSignalSpy scrolled(controller, &LogViewController::selectionScrolled);
    // Starting at row 0, J goes to row 1. Then J and K go to row 2 and back to row 1, and E moves
    // on to the error in row 2.
    type(window, Qt::Key_J);
    EXPECT_EQ(selectedMessage(), rows[1].entry.message);
    type(window, Qt::Key_J);
    type(window, Qt::Key_K);
    EXPECT_EQ(selectedMessage(), rows[1].entry.message);
    type(window, Qt::Key_E);
    EXPECT_EQ(selectedMessage(), "Payment declined");
    // The signal may have come while type() processed events, and wait() sees only new ones, so
    // the count is checked as well.
    ASSERT_TRUE(scrolled.wait(5000) || scrolled.count() > 0);
    const QString before = selectedMessage();
    // Ctrl-k and Alt-k pass; Shift-k passes because its character is "K".
    const std::pair<char, Qt::KeyboardModifiers> held[] = {
        {'k', Qt::ControlModifier}, {'k', Qt::AltModifier}, {'K', Qt::ShiftModifier}};
    for (const auto& [character, modifiers] : held) {
        QTest::keyClick(window->focusWidget(), character, modifiers);
        QCoreApplication::processEvents();
        EXPECT_EQ(selectedMessage(), before) << character << " with modifiers " << int(modifiers) << " passes";
    }
    // "/" puts the focus in the search field; there the keys are typed, not taken.
    type(window, Qt::Key_Slash);
    ASSERT_TRUE(waitFor([&] { return QApplication::focusWidget() == search; }, 5000));
    // Starts from an empty field, so the text compared below is exactly what the four keys typed.
    search->clear();
    for (Qt::Key key : {Qt::Key_J, Qt::Key_K, Qt::Key_E, Qt::Key_Slash}) QTest::keyClick(search, key);
    EXPECT_EQ(search->text(), "jke/");
    EXPECT_EQ(selectedMessage(), before);
    // The text reaches the model with a delay, hence a wait instead of a direct comparison.
    ASSERT_TRUE(waitFor([&] { return model().searchText() == "jke/"; }, 5000)) << "the field feeds the model's search";
    search->clear();
    // Tells the controller directly that the field is empty again. Four entries afterwards show
    // that the search for "jke/", which matches none of them, is lifted.
    controller->controlTextDidChange(search);
    ASSERT_TRUE(waitFor([&] { return model().fetchedLogs().size() == 4 && !model().isLoadingEntries(); }));

    // A line written to the shown file reaches the window through the watcher.
    writeBytes(site + "/storage/logs/app.log", logLine(5, "WARNING", "Stock low"), true);
    // Five entries, not one: the line was added to the file and the earlier four are still shown.
    ASSERT_TRUE(waitFor([&] { return model().fetchedLogs().size() == 5; })) << "the watcher reported the append";
    view->table()->setFocus();
    QTest::qWait(300);
    window->grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/LogViewerWindow.png"));

    // Closing ends the watching and the key monitor, and the shell lets the window go.
    QPointer<LogViewController> gone(controller);
    window->close();
    // Checked without waiting: the watcher has to be stopped by the time close() returns.
    EXPECT_FALSE(model().isWatching());
    EXPECT_FALSE(model().isPolling());
    EXPECT_EQ(delegate->logWindow(), nullptr);
    ASSERT_TRUE(waitFor([&] { return gone.isNull(); }, 5000));
    QWidget other;
    auto* field = new QPlainTextEdit(&other);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // The shared model is still there after the window has gone, so a key monitor left behind
    // could still move its selection.
    const QString kept = selectedMessage();
    QTest::keyClick(&other, Qt::Key_J);
    EXPECT_EQ(selectedMessage(), kept) << "j in another window is not taken";
    (void)field;

    // Opened again, it watches again.
    expectValue("LogsCommand", {{"", site.toStdString()}});
    // The delegate is asked again on each pass because window still points to the closed one.
    ASSERT_TRUE(waitFor([&] { return delegate->logWindow() && delegate->logWindow()->isVisible(); }));
    EXPECT_TRUE(waitFor([&] { return model().isWatching(); }, 10000));
    // Closed again so that the watcher does not keep running on the shared model after the test.
    delegate->logWindow()->close();
}

// The tests above need a display with real keyboard focus, so this one runs them by filter on a
// virtual X server.
TEST(LogViewController, UnderXvfb) { runOnXvfb("LogViewControllerOnDisplay.*"); }

}  // namespace
