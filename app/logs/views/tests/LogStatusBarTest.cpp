/*
 * Checks the status line's wording against log files of known length, the live mark and spinner
 * while pages load, and the toolbar's buttons. The tests rewrite log files on disk, ask the model
 * to reload and wait for the text its new state should give. Counts follow from pages of 100
 * entries, so the file lengths are chosen to lie on either side of that. The toolbar acts on the
 * active window, which the tests set by hand.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QToolButton>

#include "app/logs/views/LogSidebarView.h"
#include "app/foundation/AppState.h"
#include "app/logs/views/LogStatusBar.h"
#include "app/logs/views/LogViewerView.h"
#include "app/logs/views/tests/ViewFixtures.h"

using namespace plix;
using namespace plix::testing;

namespace {

QByteArray lines(int count, const QByteArray& level = "INFO", int repeatEvery = 0) {
    QByteArray log;
    for (int i = 0; i < count; ++i)
        log += logLine(i, level, "line " + QByteArray::number(repeatEvery ? i % repeatEvery : i));
    return log;
}

class LogStatusTest : public OpenLogTest {
protected:
    // Waits for the text the model's state should give, and reports the text it gives when it never does.
    void expectSummary(const QString& expected) {
        // A text counts only once loading has ended. The result of the wait is dropped on purpose,
        // since the comparison after it fails with both texts in the message.
        f.waitUntil([&] { return !f.model.isLoadingEntries() && statusSummary(f.model) == expected; });
        EXPECT_EQ(statusSummary(f.model).toStdString(), expected.toStdString());
    }
};

TEST_F(LogStatusTest, TheSummaryCountsEntriesResultsUniqueAndHiddenOnes) {
    open(lines(100));
    expectSummary("100 entries");
    // The first page holds 100 entries, so a file of 350 gives "100 of 350", while the file of
    // exactly 100 needs no "of".
    writeBytes(site + "/storage/logs/app.log", lines(350));
    f.model.reloadEntries(false, false);
    expectSummary("100 of 350 entries");

    f.model.setSearchText("line 3");
    expectSummary("61 results across 1 file");  // line 3, line 30…39, line 300…349
    writeBytes(site + "/storage/logs/worker.log", logLine(1, "INFO", "line 3 from the worker"));
    // The new file has one matching line. Outside timeline mode the result count stays at 61
    // though two files are named; timeline mode adds the line and makes it 62.
    f.model.fetchLogFiles(site);
    f.model.setSearchText("line 3");
    expectSummary("61 results across 2 files");
    f.model.setTimelineMode(true);
    expectSummary("62 results across 2 files");  // the search wording wins over the timeline's
    // Page 1 is 100 entries of the first file and the single one of the second, 101 in all, out of
    // 350 + 1 = 351.
    f.model.setSearchText("");
    expectSummary("newest 101 of 351 entries across 2 files");  // page 1 of each file
    f.model.setTimelineMode(false);

    // Grouping folds repeats; without repeats, or with grouping off, there is no unique part.
    writeBytes(site + "/storage/logs/app.log", lines(40, "INFO", 10));
    f.model.reloadEntries(false, false);
    expectSummary("40 entries · 10 unique");
    f.model.setGroupDuplicates(false);
    expectSummary("40 entries");
    f.model.setGroupDuplicates(true);
    f.model.addExcludePattern("line 7");
    expectSummary("40 entries · 9 unique · 4 hidden");

    writeBytes(site + "/storage/logs/app.log", "");
    f.model.removeExcludePattern("line 7");
    f.model.reloadEntries(false, true);
    expectSummary("0 entries");
}

TEST_F(LogStatusTest, TheLiveMarkFollowsTheFileAndTheSpinnerAFurtherPage) {
    // 150 lines leave 50 for a second page, so there is something further to load.
    open(lines(150));
    auto* bar = new LogStatusBar(f.model);
    LogWindow window(bar, {600, 60});
    EXPECT_TRUE(f.model.isFollowing());
    EXPECT_TRUE(bar->liveMark()->isVisibleTo(bar));
    EXPECT_EQ(bar->liveMark()->toolTip(), "Updates automatically when the log file changes");
    EXPECT_FALSE(bar->spinner()->isVisibleTo(bar));
    EXPECT_EQ(bar->summary()->text(), "100 of 150 entries");

    // Naming the last loaded row asks for the next page. The spinner is checked without waiting,
    // so the loading state has to be raised within this call.
    f.model.loadMoreIfNeeded(f.model.rows().last().entry.id);
    EXPECT_TRUE(bar->spinner()->isVisibleTo(bar));
    EXPECT_FALSE(bar->liveMark()->isVisibleTo(bar)) << "further pages are not followed";
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.isLoadingMore(); }));
    EXPECT_FALSE(bar->spinner()->isVisibleTo(bar));
    // The mark stays off after loading too, because two pages are now shown and only a lone first
    // page is followed.
    EXPECT_FALSE(bar->liveMark()->isVisibleTo(bar));
    EXPECT_EQ(bar->summary()->text(), "150 entries");
}

TEST_F(LogStatusTest, TheToolbarListsSitesWhenShownTogglesTheActiveLogsSidebarAndRefreshes) {
    auto* view = new LogViewerView(f.model, nullptr);
    LogViewerToolbarView toolbar(f.model);
    EXPECT_EQ(toolbar.sidebarButton()->toolTip(), "Toggle Sidebar");
    EXPECT_EQ(toolbar.refreshButton()->toolTip(), "Refresh");

    // No active window: the button does nothing.
    QApplication::setActiveWindow(nullptr);
    toolbar.sidebarButton()->click();
    EXPECT_FALSE(view->sidebar()->isHidden());

    // Another window active: not the Logs window's business either.
    QWidget other;
    other.show();
    QApplication::setActiveWindow(&other);
    toolbar.sidebarButton()->click();
    EXPECT_FALSE(view->sidebar()->isHidden());

    // From here on the view sits in a LogWindow, and the same button reaches its sidebar.
    LogWindow window(view);
    toolbar.sidebarButton()->click();
    EXPECT_TRUE(view->sidebar()->isHidden());
    toolbar.sidebarButton()->click();
    EXPECT_FALSE(view->sidebar()->isHidden());

    // A site parked later is listed by Refresh, and by the toolbar coming on screen again.
    QDir().mkpath(parked + "blog");
    writeBytes(parked + "blog/storage/logs/app.log", logLine(1, "INFO", "x"));
    toolbar.refreshButton()->click();
    ASSERT_TRUE(f.waitUntil([&] { return f.model.sites().size() == 2; }));
    QDir(parked + "blog").removeRecursively();
    // The folder is already gone, so the count can fall back to one only if showing the toolbar
    // lists the sites again.
    toolbar.show();
    ASSERT_TRUE(f.waitUntil([&] { return f.model.sites().size() == 1; }));

    // A site whose first log came while the window was open is listed once the window is active again.
    QApplication::setActiveWindow(&other);
    QDir().mkpath(parked + "news");
    writeBytes(parked + "news/storage/logs/app.log", logLine(1, "INFO", "x"));
    // The other window was made active first; otherwise this would be no change of active window
    // and nothing would trigger a new listing.
    QApplication::setActiveWindow(&toolbar);
    EXPECT_TRUE(f.waitUntil([&] { return f.model.sites().size() == 2; }));
    QDir(parked + "news").removeRecursively();
}

TEST_F(LogStatusTest, TheToolbarsFontSizeButtonsChangeTheLogTextDownToTenPoints) {
    LogViewerToolbarView toolbar(f.model);
    AppState& state = AppState::shared();
    // The font size is shared by the whole application, so it is kept here and put back at the
    // end.
    const int before = state.logFontSize();
    state.setLogFontSize(12);
    toolbar.largerFontButton()->click();
    EXPECT_EQ(state.logFontSize(), 13);
    // Starting from 13, the five clicks give 12, 11, 10, 10 and 10.
    for (int i = 0; i < 5; ++i) toolbar.smallerFontButton()->click();
    EXPECT_EQ(state.logFontSize(), 10) << "never below 10 points";
    // A size already below the limit is raised to it, so 4 becomes 10 and not 3.
    for (const auto& [size, smaller] : {std::pair{30, 29}, {11, 10}, {10, 10}, {4, 10}})
        EXPECT_EQ(smallerLogFontSize(size), smaller) << size;
    state.setLogFontSize(before);
}

}  // namespace
