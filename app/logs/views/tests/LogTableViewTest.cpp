/*
 * Checks the text helpers for a log row, then drives a LogTableView with real clicks, scrolling
 * and menu actions against a model that has read a log. Entries go from the log bytes through the
 * model into table rows, newest first, and selections travel both ways between the table and the
 * model. Some of that happens in a later turn of the event loop, so the tests process events or
 * wait before they look. The menu tests share the system clipboard, so the order in which actions
 * are triggered matters.
 */
#include <gtest/gtest.h>

#include <cmath>

#include <QClipboard>
#include <QHeaderView>
#include <QMenu>
#include <QScrollBar>

#include "app/foundation/AppState.h"
#include "app/logs/views/LevelFilterBar.h"
#include "app/logs/views/LogTableView.h"
#include "app/logs/views/LogViewStyle.h"
#include "app/logs/views/tests/ViewFixtures.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/studio/handlers/DeveloperTools.h"

using namespace plix;
using namespace plix::testing;

namespace {

// Separators are kept in the list as a dash, so a position here equals the index in actions(). The
// tests rely on this when they trigger entry 4 or 6 by number.
QStringList texts(const QMenu& menu) {
    QStringList shown;
    for (QAction* action : menu.actions()) shown << (action->isSeparator() ? "—" : action->text());
    return shown;
}

// The point is in viewport coordinates, so clicks built from it go to table.viewport() and not to
// the table itself.
QPoint cellCentre(const QTableView& table, int row, int column) {
    return table.visualRect(table.model()->index(row, column)).center();
}

TEST(LogTableTexts, TimeRawEntryAndTooltip) {
    // The day is passed in rather than read from the clock, so the expectations hold whenever the
    // test runs.
    const QDate today(2024, 5, 31);
    // On the same day the first 11 characters, "2024-05-31 ", are dropped. Any other day keeps the
    // full text.
    EXPECT_EQ(timeText("2024-05-31 14:03:22", today), "14:03:22");
    EXPECT_EQ(timeText("2024-05-30 14:03:22", today), "2024-05-30 14:03:22");
    // Cutting 11 characters here would leave an empty cell, so the cut needs at least one
    // character after the date and the space.
    EXPECT_EQ(timeText("2024-05-31 ", today), "2024-05-31 ") << "exactly 11 characters stay whole";

    LogEntry entry{"1", "ERROR", "2024-05-31 14:03:22", "Boom", "", "[]", {}, "", std::nullopt};
    EXPECT_EQ(rawEntryText(entry), "[2024-05-31 14:03:22] ERROR: Boom");
    entry.prettyContext = "{\n  \"a\": 1\n}";
    EXPECT_EQ(rawEntryText(entry), "[2024-05-31 14:03:22] ERROR: Boom\n{\n  \"a\": 1\n}");
    // Once stringContext is set it is returned alone; the composed header line and prettyContext
    // no longer appear.
    entry.stringContext = "as written";
    EXPECT_EQ(rawEntryText(entry), "as written");

    EXPECT_EQ(timeTooltip({entry, 1, std::nullopt}), "2024-05-31 14:03:22");
    // The range ends at the entry's own time, so a grouped row carries its newest entry and the
    // optional time is the oldest one.
    EXPECT_EQ(timeTooltip({entry, 5, QString("2024-05-30 01:00:00")}),
              "5 occurrences between 2024-05-30 01:00:00 and 2024-05-31 14:03:22");
}

using LogTableTest = OpenLogTest;

TEST_F(LogTableTest, TheNextPageLoadsWhenTheLastRowScrollsIn) {
    QByteArray log;
    // The messages differ, so no two lines are grouped and 150 lines give 150 rows: one page of
    // 100 and a rest of 50.
    for (int i = 0; i < 150; ++i) log += logLine(i, "INFO", "line " + QByteArray::number(i));
    open(log);
    auto* table = new LogTableView(f.model, nullptr);
    LogWindow window(table, {900, 500});
    // Lets the window lay itself out first, so a load wrongly started by the first layout would
    // show in the counts below.
    QCoreApplication::processEvents();
    ASSERT_EQ(table->model()->rowCount(), 100);
    EXPECT_EQ(f.model.page(), 1) << "the last row is not in view yet";
    EXPECT_GE(table->horizontalHeader()->sectionSize(0), 78);
    // Every level's badge fits its column whole, with the cell's inset of 4 on each side.
    for (const char* level : {"emergency", "alert", "critical", "error", "warning", "notice", "info", "debug"})
        EXPECT_GE(table->horizontalHeader()->sectionSize(0) - 8, LevelBadge{level}.sizeHint().width()) << level;
    EXPECT_EQ(table->model()->headerData(2, Qt::Horizontal).toString(), "Message");

    // Brings row 99, the last one loaded, into view, which is what asks for page 2. The rows
    // arrive later, hence the wait.
    table->scrollToBottom();
    ASSERT_TRUE(f.waitUntil([&] { return table->model()->rowCount() == 150; }));
    EXPECT_EQ(f.model.page(), 2);
    EXPECT_EQ(table->model()->index(149, 2).data().toString(), "line 0");
    EXPECT_FALSE(f.model.hasNextPage());
}

TEST_F(LogTableTest, ASelectionReachesTheModelOneTurnLaterAndTheModelsSelectionIsShown) {
    open(logLine(1, "INFO", "a") + logLine(2, "ERROR", "b") + logLine(3, "INFO", "c"));
    auto* table = new LogTableView(f.model, nullptr);
    LogWindow window(table);
    ASSERT_TRUE(f.model.selectedLogEntryId());
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 0) << "the first entry the model chose";

    // Row 2 is the oldest entry, "a"; rows 0 and 1 hold "c" and "b".
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cellCentre(*table, 2, 2));
    const QString third = table->tableModel()->rowAt(2).entry.id;
    EXPECT_NE(f.model.selectedLogEntryId(), third) << "not while the view updates";
    // The table hands its selection to the model from the event loop, so the new id is there only
    // after this turn.
    QCoreApplication::processEvents();
    EXPECT_EQ(f.model.selectedLogEntryId(), third);
    EXPECT_EQ(f.model.selectedLogEntry()->message, "a");

    // From row 2 one step up gives row 1. In this direction the table follows at once, with no
    // events processed in between.
    f.model.selectAdjacentEntry(-1);
    EXPECT_EQ(table->selectionModel()->selectedRows().value(0).row(), 1);
}

// The level badge stays readable on the selection, also when the theme selects in the level's own blue: the
// cell holds a colour that stands out from the selection as clearly as the badge does from an unselected row.
TEST_F(LogTableTest, TheLevelBadgeIsReadableOnTheSelection) {
    // Different messages keep the two entries apart, giving row 0 to select and row 1 to compare
    // with.
    open(logLine(1, "INFO", "a") + logLine(2, "INFO", "b"));
    auto* table = new LogTableView(f.model, nullptr);
    QPalette palette = table->palette();
    palette.setColor(QPalette::Highlight, logstyle::levelQColor("info"));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    table->setPalette(palette);
    LogWindow window(table);
    table->selectRow(0);
    QCoreApplication::processEvents();
    const QImage shot = table->viewport()->grab().toImage();
    // Relative luminance as WCAG defines it: the sRGB curve is undone per channel, then the
    // channels are weighted. Black gives 0 and white gives 1.
    auto luminance = [](QColor colour) {
        auto channel = [](double c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
    };
    // The strongest contrast ratio of a pixel of the badge against the row's own background at the cell's end.
    auto strongest = [&](int row) {
        const QRect cell = table->visualRect(table->model()->index(row, 0)).adjusted(4, 2, -4, -2);
        // The background is sampled at the right end of the cell, so this counts on the badge
        // leaving that spot uncovered.
        const double ground = luminance(shot.pixelColor(cell.right(), cell.center().y()));
        double best = 1;
        for (int y = cell.top(); y <= cell.bottom(); ++y)
            for (int x = cell.left(); x <= cell.right(); ++x) {
                const double pixel = luminance(shot.pixelColor(x, y));
                // The lighter value goes on top, so the ratio is never below 1: equal colours give
                // 1, black on white gives 1.05 / 0.05 = 21.
                best = std::max(best, (std::max(pixel, ground) + 0.05) / (std::min(pixel, ground) + 0.05));
            }
        return best;
    };
    EXPECT_GE(strongest(1), 3.0) << "an unselected row";
    EXPECT_GE(strongest(0), 3.0) << "the selected row";
}

TEST_F(LogTableTest, TagsOfGroupedRowsAndTheMenuWithoutAStudioHost) {
    // The three equal messages fold into one row with count 3. The warning is newer and becomes
    // row 0, and its JSON tail is split off the message as context.
    open(logLine(1, "INFO", "same") + logLine(2, "INFO", "same") + logLine(3, "INFO", "same") +
         logLine(4, "WARNING", "Undefined index: id {\"user\":1}"));
    auto* table = new LogTableView(f.model, nullptr);
    LogWindow window(table);
    ASSERT_EQ(table->model()->rowCount(), 2);
    EXPECT_EQ(table->model()->index(0, 2).data().toString(), "Undefined index: id");
    EXPECT_EQ(table->model()->index(0, 0).data().toString(), "Warning");
    EXPECT_EQ(table->tableModel()->rowAt(1).count, 3);
    EXPECT_EQ(table->model()->index(1, 1).data(Qt::ToolTipRole).toString(),
              "3 occurrences between 2024-01-01 10:00:01 and 2024-01-01 10:00:03");
    EXPECT_EQ(table->model()->index(0, 1).data(Qt::ToolTipRole).toString(), "2024-01-01 10:00:04");

    EXPECT_EQ(table->makeContextMenu(cellCentre(*table, 0, 0)), nullptr) << "no menu over Level";
    EXPECT_EQ(table->makeContextMenu(cellCentre(*table, 0, 1)), nullptr) << "no menu over Time";
    // The menu comes back as a raw pointer that the test takes over. With no host there is neither
    // a "Fix with AI" entry nor a second separator.
    std::unique_ptr<QMenu> menu(table->makeContextMenu(cellCentre(*table, 0, 2)));
    ASSERT_TRUE(menu);
    EXPECT_EQ(texts(*menu),
              QStringList({"Copy Message", "Copy Raw Entry", "Copy as Markdown", "—", "Hide Entries Like This"}));

    // A known old text makes a copy action that does nothing fail the check.
    QGuiApplication::clipboard()->setText("old");
    menu->actions()[0]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Undefined index: id");
    menu->actions()[1]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              ("[2024-01-01 10:00:04] WARNING: Undefined index: id\n" + f.model.fetchedLogs()[0].prettyContext)
                  .toStdString());
    // Index 4, because the separator takes index 3. The pattern is the message without its
    // context, and only the group of three remains.
    menu->actions()[4]->trigger();
    EXPECT_EQ(f.model.excludePatterns(), QStringList({"Undefined index: id"}));
    EXPECT_EQ(table->model()->rowCount(), 1);
    f.model.setExcludePatterns({});
}

TEST_F(LogTableTest, MarkdownOfAnExceptionMatchesTheGoldenTextAndFixWithAIIsOfferedWithAHost) {
    open(logLine(0, "INFO", "before") + exceptionEntry(site, 2));
    // Declared before the window, so the host is destroyed after the table that was given its
    // address.
    RecordingStudioHost host;
    auto* table = new LogTableView(f.model, &host);
    LogWindow window(table);
    ASSERT_EQ(table->model()->rowCount(), 2);
    std::unique_ptr<QMenu> menu(table->makeContextMenu(cellCentre(*table, 0, 2)));
    menu->actions()[2]->trigger();
    QFile golden(qEnvironmentVariable("PLIX_SOURCE_DIR") + "/app/logs/views/tests/golden/exception-entry.md");
    ASSERT_TRUE(golden.open(QIODevice::ReadOnly));
    QString copied = QGuiApplication::clipboard()->text();
    // The entry contains absolute paths below the parked folder, which the golden file holds as a
    // placeholder.
    copied.replace(parked, "<parked>/");
    EXPECT_EQ(copied.toStdString(), QString::fromUtf8(golden.readAll()).toStdString());

    AppState::shared().setStudioEnabled(true);
    setDeveloperToolsEnabled(true);
    ModelPickerStore::shared().setEntries({{"m", "Model", "p", "Provider", false}});
    // The menu is requested again after Studio, the developer tools and a model entry have been
    // set up.
    menu.reset(table->makeContextMenu(cellCentre(*table, 0, 2)));
    EXPECT_EQ(texts(*menu), QStringList({"Copy Message", "Copy Raw Entry", "Copy as Markdown", "—",
                                         "Hide Entries Like This", "—", "Fix with AI"}));
    UrlCatcher opened({"http", "https"});
    menu->actions()[6]->trigger();
    // The prompt is handed over through the host's queue, so the queue has to run before the
    // prompts are counted.
    host.hostQueue.drain();
    ASSERT_EQ(host.prompts.size(), 1);
    // Compared with the clipboard and not with copied, whose paths were replaced for the golden
    // file.
    EXPECT_TRUE(host.prompts[0].prompt.contains(QGuiApplication::clipboard()->text()));
    EXPECT_EQ(opened.urls.size(), 1);
}

}  // namespace
