/*
 * Opens real log lines through the model, selects an entry by the start of its message and reads
 * back what LogEntryDetailView shows for it. Model changes such as a new selection, a search or a
 * grouping toggle reach the view through the model, so the tests look at the widgets again after
 * each step. Copy confirmations run on a manual clock handed to the view, which makes their expiry
 * exact to the millisecond. The last test adds a recording host to see which prompt the fix button
 * sends.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QLabel>
#include <QToolButton>

#include "app/foundation/AppState.h"
#include "app/logs/views/LogEntryDetailView.h"
#include "app/logs/views/StackTraceViews.h"
#include "app/logs/views/tests/ViewFixtures.h"
#include "app/newsite/ModelPickerStore.h"
#include "app/studio/handlers/DeveloperTools.h"

using namespace plix;
using namespace plix::testing;

namespace {

// Delayed work the test runs by moving time on.
struct ManualScheduler {
    // A due time is a point on the manual clock, not a delay: work asked for with 1500 ms at time
    // 1000 is due at 2500.
    struct Item {
        int due;
        std::function<void()> work;
    };
    int now = 0;
    QList<Item> pending;
    // The returned function holds a pointer to this object, so the clock has to stay alive and in
    // place for as long as a view may schedule work.
    LogEntryDetailView::Scheduler scheduler() {
        return [this](int ms, std::function<void()> work) { pending.append({now + ms, std::move(work)}); };
    }
    // The whole step is added to the clock first, then due work runs in the order it was
    // scheduled, not in the order of due times. Work scheduled from inside a callback therefore
    // counts from the end of the step.
    void advance(int ms) {
        now += ms;
        for (int i = 0; i < pending.size();) {
            if (pending[i].due <= now) {
                // The item leaves the list before its work runs, because that work may append to
                // the same list. The index stays put after a removal, since the next item has
                // moved into its place.
                auto work = pending.takeAt(i).work;
                work();
            } else {
                ++i;
            }
        }
    }
};

// An exception whose trace runs through 60 frames: the site's own code at every tenth, vendor code between, the
// entry point last.
QByteArray longTraceEntry(const QString& site) {
    QByteArray root = site.toUtf8();
    QByteArray trace;
    // Own frames are 0, 10, 20, 30, 40 and 50. Vendor runs are 1 to 9, 11 to 19 and so on; the
    // last run is 51 to 58 and is completed by the entry point.
    for (int i = 0; i < 59; ++i) {
        const QByteArray file = i % 10 == 0 ? root + "/app/Step" + QByteArray::number(i) + ".php"
                                            : root + "/vendor/lib/F" + QByteArray::number(i) + ".php";
        trace += "#" + QByteArray::number(i) + " " + file + "(" + QByteArray::number(i + 1) + "): call" +
                 QByteArray::number(i) + "()\n";
    }
    trace += "#59 {main}\n";
    return logLine(5, "ERROR",
                   "Order failed {\"exception\":\"[object] (RuntimeException(code: 0): Order failed at " + root +
                       "/app/Models/Order.php:42)\n[stacktrace]\n" + trace + "\"} ");
}

TEST(LogEntryDetail, SearchableContextKeys) {
    // Case and separators do not count, so "X-Request-Id" and "xrequestid" are both accepted.
    for (const char* key :
         {"request_id", "X-Request-Id", "traceId", "correlation-id", "job_id", "batchId", "SESSION_ID", "xrequestid"})
        EXPECT_TRUE(isSearchableContextKey(key)) << key;
    // The whole key has to match: "trace" lacks the id part, and "requestid2" has something after
    // it.
    for (const char* key : {"request", "user_id", "trace", "requestid2", ""})
        EXPECT_FALSE(isSearchableContextKey(key)) << key;
}

class LogEntryDetailTest : public OpenLogTest {
protected:
    // Takes the first fetched entry whose message starts with the text. The failure at the end
    // leaves only this helper, so a calling test goes on with its old selection.
    void select(const QString& message) {
        for (const LogEntry& entry : f.model.fetchedLogs())
            if (entry.message.startsWith(message)) return f.model.setSelectedLogEntryId(entry.id);
        FAIL() << message.toStdString();
    }
};

TEST_F(LogEntryDetailTest, AnExceptionShowsItsTitleOriginFoldedTraceAndSortedContext) {
    // The origin becomes a link only for a file that exists, so the raising file is created before
    // the entry is opened.
    writeBytes(site + "/app/Models/Order.php", "<?php\n");
    auto* detail = new LogEntryDetailView(f.model, 12, nullptr);
    LogWindow window(detail, {900, 700});
    EXPECT_TRUE(detail->placeholder()->isVisibleTo(detail));
    EXPECT_EQ(detail->placeholder()->text(), "Select a log entry to see its details");
    EXPECT_EQ(detail->title(), nullptr);

    open(logLine(1, "INFO", "Paid {\"zeta\":1,\"Alpha\":\"a\",\"beta\":true,\"request_id\":\"req-7\"}") +
         longTraceEntry(site));

    select("Order failed");
    EXPECT_FALSE(detail->placeholder()->isVisibleTo(detail));
    EXPECT_EQ(detail->title()->text(), "Order failed") << "the JSON tail is not part of the title";
    EXPECT_EQ(detail->dateLabel()->text(), "2024-01-01 10:00:05");
    ASSERT_NE(detail->origin(), nullptr);
    EXPECT_NE(detail->origin()->link(), nullptr) << "the raising file exists";
    ASSERT_NE(detail->trace(), nullptr);
    // 60 frames: the six own frames stand alone, each run of nine vendor frames (and the entry point) folds.
    auto folds = detail->trace()->findChildren<CollapsedFramesRow*>();
    // The count is asserted before the rows are indexed, as folds[5] would otherwise read past the
    // end of a shorter list.
    ASSERT_EQ(folds.size(), 6);
    EXPECT_EQ(folds[0]->toggle()->text(), "9 vendor frames");
    EXPECT_EQ(folds[5]->toggle()->text(), "9 vendor frames") << "eight vendor frames and the entry point";
    // Frame rows are built when the fold is opened, not before. Frame 0 is own code, so the first
    // row of the first fold is call1().
    EXPECT_TRUE(folds[0]->frameRows().isEmpty());
    QTest::mouseClick(folds[0]->toggle(), Qt::LeftButton);
    ASSERT_EQ(folds[0]->frameRows().size(), 9);
    EXPECT_EQ(folds[0]->frameRows()[0]->call()->text(), "call1()");
    // A publish that leaves the entry as it is keeps the opened fold.
    f.model.setGroupDuplicates(!f.model.groupDuplicates());
    EXPECT_TRUE(folds[0]->isExpanded());
    EXPECT_TRUE(detail->contextKeys().isEmpty());
    // The exception arrives as text: shown folded away as the raw entry.
    ASSERT_NE(detail->rawToggle(), nullptr);
    EXPECT_EQ(detail->rawToggle()->text(), "RAW ENTRY");
    EXPECT_FALSE(detail->rawText()->isVisibleTo(detail));
    detail->rawToggle()->click();
    EXPECT_TRUE(detail->rawText()->isVisibleTo(detail));
    EXPECT_TRUE(detail->rawText()->text().contains("#59 {main}"));

    select("Paid");
    EXPECT_EQ(detail->title()->text(), "Paid");
    // Sections that the new entry lacks come back as null, so pointers taken for the former entry
    // must not be reused here.
    EXPECT_EQ(detail->origin(), nullptr);
    EXPECT_EQ(detail->trace(), nullptr);
    EXPECT_EQ(detail->contextKeys(), QStringList({"Alpha", "beta", "request_id", "zeta"}));
    ASSERT_EQ(detail->contextRows().size(), 4);
    // Of the four sorted keys only request_id, at index 2, is searchable, and the click searches
    // for its value instead of its name.
    for (int i : {0, 1, 3}) EXPECT_EQ(detail->contextRows()[i]->searchButton(), nullptr);
    ASSERT_NE(detail->contextRows()[2]->searchButton(), nullptr);
    detail->contextRows()[2]->searchButton()->click();
    EXPECT_EQ(f.model.searchText(), "req-7");
    EXPECT_EQ(window.search->text(), "req-7") << "the toolbar's field shows the search";
    EXPECT_EQ(detail->fixButton()->isVisibleTo(detail), false) << "no Studio";
}

TEST_F(LogEntryDetailTest, CopyConfirmationsRunOutOnTheirOwnTimersAndTheRawOneWithTheSelection) {
    open(logLine(1, "INFO", "first {\"a\":1}") + logLine(2, "ERROR", "second"));
    auto* detail = new LogEntryDetailView(f.model, 12, nullptr);
    ManualScheduler clock;
    // The scheduler is swapped before the first click, so that no confirmation starts on a real
    // timer.
    detail->setScheduler(clock.scheduler());
    LogWindow window(detail);
    select("first");
    EXPECT_EQ(detail->copyButton()->text(), "Copy");
    EXPECT_EQ(detail->markdownButton()->text(), "Markdown");

    // The first click at 0 is due at 1500 and the second at 1000 is due at 2500. At 1499 the
    // button still says "Copied"; at 1500 the first timer resets it, although the second click is
    // only 500 ms old.
    detail->copyButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              "[2024-01-01 10:00:01] INFO: first\n{\n    \"a\": 1\n}");
    EXPECT_EQ(detail->copyButton()->text(), "Copied");
    clock.advance(1000);
    detail->copyButton()->click();
    clock.advance(499);
    EXPECT_EQ(detail->copyButton()->text(), "Copied");
    clock.advance(1);
    EXPECT_EQ(detail->copyButton()->text(), "Copy") << "the first timer lowers the flag";
    // The clock reaches 2500 and the second timer fires on a flag that is already down, which
    // changes nothing.
    clock.advance(1000);
    EXPECT_EQ(detail->copyButton()->text(), "Copy");

    // Both confirmations start at 2500. The new selection ends the raw one early, while the
    // Markdown one lasts until its own timer at 4000.
    detail->copyButton()->click();
    detail->markdownButton()->click();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith("#"))
        << QGuiApplication::clipboard()->text().toStdString();
    EXPECT_EQ(detail->markdownButton()->text(), "Copied");
    select("second");
    EXPECT_EQ(detail->copyButton()->text(), "Copy") << "another entry lowers the raw confirmation at once";
    EXPECT_EQ(detail->markdownButton()->text(), "Copied");
    clock.advance(1500);
    EXPECT_EQ(detail->markdownButton()->text(), "Markdown");
    EXPECT_FALSE(detail->justCopied());
    EXPECT_FALSE(detail->justCopiedMarkdown());
}

TEST_F(LogEntryDetailTest, FixWithAIOnlyWithTheStudio) {
    open(logLine(1, "ERROR", "boom"));
    RecordingStudioHost host;
    auto* detail = new LogEntryDetailView(f.model, 12, &host);
    LogWindow window(detail);
    select("boom");
    // A host alone is not enough: Studio, the developer tools and a model have to be there as
    // well.
    EXPECT_FALSE(detail->fixButton()->isVisibleTo(detail));
    AppState::shared().setStudioEnabled(true);
    setDeveloperToolsEnabled(true);
    ModelPickerStore::shared().setEntries({{"m", "Model", "p", "Provider", false}});
    // Toggling the grouping makes the model publish again with the same entry selected, which
    // gives the view an occasion to look at the changed conditions.
    f.model.setGroupDuplicates(!f.model.groupDuplicates());
    ASSERT_TRUE(detail->fixButton()->isVisibleTo(detail));
    EXPECT_EQ(detail->fixButton()->text(), "Fix with AI");
    detail->fixButton()->click();
    // The prompt is delivered through the host's queue, so the queue has to be drained before the
    // prompts are counted.
    host.hostQueue.drain();
    ASSERT_EQ(host.prompts.size(), 1);
    EXPECT_TRUE(host.prompts[0].prompt.contains("boom"));
}

}  // namespace
