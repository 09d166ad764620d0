/*
 * Drives the content pane through the model and checks whether it shows the entries, the spinner
 * or an empty state with the right texts. The tests share one pattern: change the model, wait
 * until it has finished loading, then read the pane. The last two cases cover a reader that fails
 * and the font size held in AppState.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QSplitter>

#include "app/foundation/AppState.h"
#include "app/logs/views/LevelFilterBar.h"
#include "app/logs/views/LogContentView.h"
#include "app/logs/views/LogEntryDetailView.h"
#include "app/logs/views/LogTableView.h"
#include "app/logs/views/tests/ViewFixtures.h"

using namespace plix;
using namespace plix::testing;

namespace {

using Shown = LogContentView::Shown;

struct EmptyState {
    QString symbol, title, description;
};

void expectEmptyState(const LogContentView& pane, const EmptyState& expected) {
    // In a helper ASSERT leaves only the helper: the texts are not read in the wrong state, but
    // the calling test runs on.
    ASSERT_EQ(pane.shown(), Shown::emptyState);
    EXPECT_EQ(pane.emptyState()->systemImage(), expected.symbol);
    // Compared as std::string, which gtest prints as readable text on a mismatch.
    EXPECT_EQ(pane.emptyState()->title().toStdString(), expected.title.toStdString());
    EXPECT_EQ(pane.emptyState()->description().toStdString(), expected.description.toStdString());
}

const EmptyState noEntries{"doc.text", "No Log Entries",
                           "Entries will appear here as soon as they are written to this log file."};

TEST(LogContentWithoutSites, NoSitesSayNoneHaveLogs) {
    linkDistributionPhp();
    // With no parked sites the model loads an empty list, and the description then speaks of no
    // site having logs rather than of choosing one.
    parkSites({});
    ModelFixture f;
    f.model.loadSites();
    f.settle();
    LogContentView pane(f.model, AppState::shared(), nullptr);
    expectEmptyState(pane,
                     {"doc.text.magnifyingglass", "No Log File Selected", "None of your sites have log files yet."});
    EXPECT_FALSE(pane.showsLevelBar());
}

class LogContentTest : public OpenLogTest {
protected:
    // Makes the change and waits for the reload it starts (after the search's debounce) to have been applied.
    void reloadAfter(const std::function<void()>& change) {
        // Read before the change, because the wait below looks for a different number and would
        // run out if the change had already raised it.
        const int generation = f.model.fetchGeneration();
        change();
        ASSERT_TRUE(f.waitUntil([&] { return f.model.fetchGeneration() != generation; }));
        // A reload that keeps the list raises no loading flag: its reply is in once the reader's queue is done.
        f.settle();
        // For reloads that do raise the flag, the new page has to be in as well.
        ASSERT_TRUE(f.waitUntil([&] { return !f.model.isLoadingEntries(); }));
    }
};

TEST_F(LogContentTest, EachStateOfTheModelHasItsPlaceholderSpinnerOrEntries) {
    LogContentView* pane = new LogContentView(f.model, AppState::shared(), nullptr);
    LogWindow window(pane, {900, 700});
    expectEmptyState(*pane, {"doc.text.magnifyingglass", "No Log File Selected",
                             "Choose a site from the sidebar to browse its log files."});

    open(logLine(1, "INFO", "paid") + logLine(2, "ERROR", "failed"));
    EXPECT_EQ(pane->shown(), Shown::entries);
    EXPECT_TRUE(pane->showsLevelBar());
    EXPECT_TRUE(pane->detail()->isVisibleTo(pane));
    EXPECT_EQ(pane->split()->widget(0), pane->table());
    EXPECT_EQ(pane->split()->widget(1), pane->detail());
    EXPECT_EQ(pane->detail()->title()->text(), "failed") << "the newest entry is selected and shown";

    reloadAfter([&] { f.model.setSearchText("foo"); });
    expectEmptyState(*pane,
                     {"magnifyingglass", "No Results for “foo”", "Check the spelling or try a different search."});
    EXPECT_EQ(pane->showsLevelBar(), !f.model.levelCounts().isEmpty());
    // The file has no debug entry, so the level filter alone would empty the list too. The next
    // step drops the search, and then the message about levels appears.
    reloadAfter([&] { f.model.setSelectedLevels({"debug"}); });
    EXPECT_EQ(pane->emptyState()->title(), "No Results for “foo”") << "the search wins over the levels";
    reloadAfter([&] { f.model.setSearchText(""); });
    expectEmptyState(*pane, {"line.3.horizontal.decrease.circle", "No Matching Entries",
                             "No log entries match the selected levels."});
    reloadAfter([&] { f.model.setSelectedLevels({}); });
    EXPECT_EQ(pane->shown(), Shown::entries);

    // Every loaded entry hidden by a pattern: still the table, with no rows.
    f.model.addExcludePattern("paid");
    // Unlike the search and the levels, a pattern takes effect at once, so nothing is waited for
    // here.
    f.model.addExcludePattern("failed");
    EXPECT_EQ(pane->shown(), Shown::entries);
    EXPECT_EQ(pane->table()->model()->rowCount(), 0);
    f.model.setExcludePatterns({});

    // A reload that clears the list shows the spinner until its page is there.
    f.model.reloadEntries(false, true);
    // Checked right after the call, with no wait between, so the reload has to raise the flag and
    // switch the pane at once.
    ASSERT_TRUE(f.model.isLoadingEntries());
    EXPECT_EQ(pane->shown(), Shown::progress);
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.isLoadingEntries(); }));
    EXPECT_EQ(pane->shown(), Shown::entries);

    writeBytes(site + "/storage/logs/app.log", "");
    f.model.reloadEntries(false, true);
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.isLoadingEntries(); }));
    expectEmptyState(*pane, noEntries);
    EXPECT_TRUE(f.model.levelCounts().isEmpty());
    EXPECT_FALSE(pane->showsLevelBar()) << "no level bar without level counts";
}

TEST_F(LogContentTest, AFailedReaderNamesItsCauseInsteadOfAnEmptyList) {
    open(logLine(1, "INFO", "paid"));
    LogContentView pane(f.model, AppState::shared(), nullptr);
    const QString folder = QString::fromStdString(makeTempDir("resources"));
    // Puts one line of plain text where the reader is looked up; the test expects that line in the
    // stated cause.
    writeBytes(folder + "/logs.phar", "PHP Warning: no memory\n");
    qputenv("PLIX_RESOURCES_DIR", folder.toUtf8());
    f.model.reloadEntries(false, true);
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.isLoadingEntries(); }));
    // Reset once the failed load has ended and ahead of the check below, which on failure would
    // otherwise leave the test with the variable still set.
    qunsetenv("PLIX_RESOURCES_DIR");
    ASSERT_EQ(pane.shown(), Shown::emptyState);
    EXPECT_EQ(pane.emptyState()->systemImage(), "exclamationmark.triangle");
    EXPECT_EQ(pane.emptyState()->title(), "Could Not Read the Log");
    EXPECT_TRUE(pane.emptyState()->description().contains("PHP Warning: no memory"))
        << pane.emptyState()->description().toStdString();

    f.model.reloadEntries(false, true);
    ASSERT_TRUE(f.waitUntil([&] { return !f.model.isLoadingEntries(); }));
    EXPECT_EQ(pane.shown(), Shown::entries) << "a reader that works again lists the entries";
}

TEST_F(LogContentTest, TheDetailFollowsTheLogFontSize) {
    open(logLine(1, "INFO", "paid"));
    LogContentView pane(f.model, AppState::shared(), nullptr);
    const int before = AppState::shared().logFontSize();
    // The title is one point larger than the log font, so the 16 set below gives 17.
    EXPECT_EQ(pane.detail()->title()->font().pointSizeF(), before + 1);
    AppState::shared().setLogFontSize(16);
    EXPECT_EQ(pane.detail()->title()->font().pointSizeF(), 17);
    // The shared state outlives this test, so the old size is put back.
    AppState::shared().setLogFontSize(before);
}

}  // namespace
