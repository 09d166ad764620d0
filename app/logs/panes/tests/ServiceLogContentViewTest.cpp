/*
 * Drives the log pane as its owner and its user would: whole texts go in through setText, queries
 * through the filter field, and clicks through the buttons, and then labels, shown text, scroll
 * position, clipboard and written files are compared. Filtering ends later than the call that
 * starts it, so most checks on it follow a wait for filterApplied. One suite needs a real display
 * and is started from the last test through a virtual X server.
 */
#include "app/logs/panes/ServiceLogContentView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include "app/logs/panes/LogTextRepresentable.h"
#include "tests/support/TempHome.h"
#include "tests/support/XvfbChild.h"

using namespace plix;

namespace {

// Covers from up to but not including to, and each line ends in a newline. Joining lines(0, 300)
// and lines(300, 400) therefore gives exactly lines(0, 400), which is what lets a test grow a log
// without a seam.
QString lines(int from, int to) {
    QString text;
    for (int i = from; i < to; ++i) text += QStringLiteral("line %1 of the service log\n").arg(i);
    return text;
}

// Types the query and waits for the filter run it starts.
void filterBy(ServiceLogContentView& pane, const QString& query) {
    // The spy must exist before the text changes, and its wait counts just the signals that come
    // after wait is called. That works for a query with visible characters, whose run ends after
    // the delay. A failed assertion here leaves this helper alone; the calling test goes on.
    QSignalSpy applied(&pane, &ServiceLogContentView::filterApplied);
    pane.filterField()->setText(query);
    ASSERT_TRUE(applied.wait(5000)) << query.toStdString();
}

TEST(ServiceLogPane, FilterLinesKeepsMatchingLinesCaseInsensitivelyAndCountsEachOnce) {
    struct Case {
        QString text, query, kept;
        int count;
    };
    // The fourth case shows how an empty query counts: the text splits at its three newlines into
    // "a", "", "b" and "", so all 4 pieces are kept, the empty one after the last newline
    // included. The third shows that two hits in one line still count as 1.
    const QList<Case> cases = {
        {"GET /a 200\nPOST /b 500\nget /c 404", "get", "GET /a 200\nget /c 404", 2},
        {"Straße ÄRGER\nnothing\närger und ärger", "ärger", "Straße ÄRGER\närger und ärger", 2},
        {"error error\nok", "ERROR", "error error", 1},
        {"a\n\nb\n", "", "a\n\nb\n", 4},
        {"alpha\nbeta", "gamma", "", 0},
    };
    for (const Case& c : cases) {
        const auto result = ServiceLogContentView::filterLines(c.text, c.query);
        EXPECT_EQ(result.text, c.kept) << c.query.toStdString();
        EXPECT_EQ(result.count, c.count) << c.query.toStdString();
    }
}

TEST(ServiceLogPane, CountsEmptyTextsAndHighlightFollowTheQuery) {
    ServiceLogContentView pane(QStringLiteral("Redis"));
    // Without show() the isVisible checks below would fail, since a widget counts as visible only
    // when its window is shown.
    pane.show();
    // Nothing yet: the empty message, and nothing to copy or export.
    EXPECT_EQ(pane.emptyMessage()->text(), "No log output yet.");
    EXPECT_TRUE(pane.emptyMessage()->isVisible());
    EXPECT_FALSE(pane.copyButton()->isEnabled());
    EXPECT_FALSE(pane.exportButton()->isEnabled());
    EXPECT_FALSE(pane.matchLabel()->isVisible());
    EXPECT_EQ(pane.refreshButton(), nullptr);
    EXPECT_EQ(pane.copyButton()->toolTip(), "Copy logs");
    EXPECT_EQ(pane.exportButton()->toolTip(), "Export logs…");

    pane.setText("Ready to accept connections\nDB saved on disk\nready again, ready");
    EXPECT_TRUE(pane.textView()->isVisible());
    EXPECT_EQ(pane.textView()->toPlainText(), pane.text());

    // Blank queries apply no filter, yet the count and the help texts speak of matching lines.
    pane.filterField()->setText("   ");
    EXPECT_FALSE(pane.filtered());
    // Three spaces are a query to the label and the tooltips but not to the filter, so the count
    // is still the initial 0 and the whole text stays on show.
    EXPECT_EQ(pane.matchLabel()->text(), "0 lines");
    EXPECT_TRUE(pane.matchLabel()->isVisible());
    EXPECT_EQ(pane.copyButton()->toolTip(), "Copy matching lines");
    EXPECT_EQ(pane.exportButton()->toolTip(), "Export matching lines…");
    EXPECT_TRUE(pane.textView()->markedRanges().isEmpty());

    // The spaces around the word are trimmed before matching; untrimmed, " ready " would find no
    // line here, as no line has a space on both sides of it.
    filterBy(pane, " ready ");
    EXPECT_EQ(pane.filtered(), "Ready to accept connections\nready again, ready");
    EXPECT_EQ(pane.appliedQuery(), "ready");
    EXPECT_EQ(pane.matchLabel()->text(), "2 lines");
    EXPECT_EQ(pane.textView()->toPlainText(), *pane.filtered());
    // The ranges are positions in the shown, filtered text and not in the full log: one in the
    // first line and two in the last.
    const auto marked = pane.textView()->markedRanges();
    // A line with two matches counts once and shows both marked.
    ASSERT_EQ(marked.size(), 3);
    for (const auto& [start, length] : marked)
        EXPECT_EQ(pane.textView()->toPlainText().mid(start, length).toLower(), "ready");

    filterBy(pane, "saved");
    EXPECT_EQ(pane.matchLabel()->text(), "1 line");

    // A new text while filtering runs the filter again.
    {
        // The scope ends this spy before the next filterBy sets up its own. The query is
        // untouched, so the signal can come only from the changed text.
        QSignalSpy applied(&pane, &ServiceLogContentView::filterApplied);
        pane.setText(pane.text() + "\nsaved again");
        ASSERT_TRUE(applied.wait(5000));
    }
    EXPECT_EQ(pane.filtered(), "DB saved on disk\nsaved again");

    // No match: the message quotes the query as typed; copy goes, export stays.
    filterBy(pane, "Zzz ");
    EXPECT_EQ(pane.emptyMessage()->text(), "No lines match “Zzz ”.");
    EXPECT_TRUE(pane.emptyMessage()->isVisible());
    EXPECT_FALSE(pane.copyButton()->isEnabled());
    // An empty result leaves nothing to copy, yet the log itself is not empty and export stays
    // available.
    EXPECT_TRUE(pane.exportButton()->isEnabled());

    // Clearing the field drops the filter at once.
    QTest::mouseClick(pane.clearButton(), Qt::LeftButton);
    EXPECT_EQ(pane.query(), "");
    // Checked without a wait: an emptied field takes effect inside the click, unlike a new query,
    // which has to pass the delay first.
    EXPECT_FALSE(pane.filtered());
    EXPECT_EQ(pane.textView()->toPlainText(), pane.text());
    EXPECT_TRUE(pane.textView()->markedRanges().isEmpty());
}

TEST(ServiceLogPane, ANewerQueryCancelsTheRunInProgressAndThePreviousCountStaysUntilItEnds) {
    ServiceLogContentView pane(QStringLiteral("Web"));
    pane.setText(lines(0, 2000));
    filterBy(pane, "line 19");
    // Numbers below 2000 that start with 19 are 19 itself, 190 to 199 and 1900 to 1999: 1 + 10 +
    // 100 = 111.
    EXPECT_EQ(pane.matchCount(), 111);
    QSignalSpy applied(&pane, &ServiceLogContentView::filterApplied);
    // Both changes happen before the event loop turns, so the first query never gets to deliver a
    // result.
    pane.filterField()->setText("line 5");
    pane.filterField()->setText("line 1");
    EXPECT_EQ(pane.matchLabel()->text(), "111 lines") << "the count of the last applied filter until the new one ends";
    ASSERT_TRUE(applied.wait(5000));
    // Waits three more delays, 450 ms, so that a late result of the first query would show up in
    // the count.
    QTest::qWait(ServiceLogContentView::filterDelayMs * 3);
    EXPECT_EQ(applied.count(), 1) << "the superseded run was dropped";
    EXPECT_EQ(pane.appliedQuery(), "line 1");
    // Numbers that start with 1 are 1, 10 to 19, 100 to 199 and 1000 to 1999: 1 + 10 + 100 + 1000
    // = 1111.
    EXPECT_EQ(pane.matchCount(), 1111);
}

TEST(ServiceLogPane, AGrowingLogIsAppendedFollowKeepsTheEndInViewAndOffKeepsTheReadersPlace) {
    ServiceLogContentView pane(QStringLiteral("Web"));
    pane.resize(700, 420);
    pane.show();
    // Scroll ranges depend on the laid out size, so the window must be on screen before the bar is
    // read. At this height 300 lines cannot fit, which gives the bar a range to follow.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    LogTextRepresentable* view = pane.textView();
    QScrollBar* bar = view->verticalScrollBar();
    QString text = lines(0, 300);
    pane.setText(text);
    // replaceCount tells a whole reset from an append: it rises when the storage is set anew and
    // stays when text is added at the end.
    EXPECT_EQ(view->replaceCount(), 1) << "the first text fills the storage";
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());

    text += lines(300, 400);
    pane.setText(text);
    EXPECT_EQ(view->replaceCount(), 1) << "a log that only grew is appended";
    EXPECT_EQ(view->toPlainText(), text);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Off: the reader scrolled up stays there while lines arrive; switching alone does not scroll.
    pane.followBox()->setChecked(false);
    bar->setValue(10);
    text += lines(400, 500);
    pane.setText(text);
    EXPECT_EQ(bar->value(), 10);
    EXPECT_EQ(view->replaceCount(), 1);
    pane.followBox()->setChecked(true);
    EXPECT_EQ(bar->value(), 10);
    // One more line is enough: following acts when text arrives, so the jump from 10 to the end
    // comes with this update and not with the switch.
    text += lines(500, 501);
    pane.setText(text);
    EXPECT_EQ(bar->value(), bar->maximum());

    // A log that started again is not a continuation: the whole storage is set.
    pane.setText(lines(0, 3));
    EXPECT_EQ(view->replaceCount(), 2);
    EXPECT_EQ(view->toPlainText(), lines(0, 3));

    // Wrap lays the text out to the width; only a change of the switch changes the mode.
    EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    pane.wrapBox()->setChecked(false);
    EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(view->coordinator().wrapLines, false);
    // Changing the wrap mode lays the same storage out again and does not set the text a second
    // time.
    EXPECT_EQ(view->replaceCount(), 2);
}

TEST(ServiceLogPane, ExportSuggestsTheNameAndWritesTheShownTextAsUtf8OrShowsTheError) {
    const QDateTime march(QDate(2025, 3, 7), QTime(14, 25, 30));
    // The time carries no colons and a slash in the name turns into a dash, so the result is a
    // single file name and not a path.
    EXPECT_EQ(ServiceLogContentView::suggestedFileName("Web", march), "Web-2025-03-07T142530.log");
    EXPECT_EQ(ServiceLogContentView::suggestedFileName("Internal API", march), "Internal API-2025-03-07T142530.log");
    EXPECT_EQ(ServiceLogContentView::suggestedFileName("a/b/c", march), "a-b-c-2025-03-07T142530.log");

    ServiceLogContentView pane(QStringLiteral("Mail/Out"));
    pane.show();
    const QString fixture = QStringLiteral("Grüße aus Köln — 日本語のログ ✓\nzweite Zeile: naïve café\n");
    pane.setText(fixture);
    pane.exportDisplayedText();
    QFileDialog* panel = pane.exportPanel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_FALSE(panel->isModal()) << "the panel does not block the pane";
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    // The dialog reports a full path; the part after the last slash is the suggested name.
    const QString suggested = panel->selectedFiles().value(0).section('/', -1);
    EXPECT_TRUE(suggested.startsWith("Mail-Out-")) << suggested.toStdString();
    EXPECT_TRUE(suggested.endsWith(".log")) << suggested.toStdString();
    // The time in the name is the current one, so only its fixed width can be compared: 9
    // characters of name and dash, 17 of time and 4 of suffix make 30.
    EXPECT_EQ(suggested.size(), QString("Mail-Out-2025-03-07T142530.log").size());

    // What was shown when the panel opened is written, though the log grew meanwhile.
    pane.setText(fixture + "later line\n");
    const QString path = QString::fromStdString(plix::testing::makeTempDir("export")) + "/export.log";
    panel->selectFile(path);
    // QFileDialog declares accept() as protected while QDialog has it public; the call is virtual,
    // so the file dialog's own version still runs. The file is read right after, so it must be
    // written before accept() returns.
    static_cast<QDialog*>(panel)->accept();
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), fixture.toUtf8());
    EXPECT_EQ(pane.exportError(), nullptr);

    // A write that fails says why in an alert and leaves the pane as it was.
    EXPECT_FALSE(
        pane.writeExport(QString::fromStdString(plix::testing::makeTempDir("export")) + "/missing/x.log", "x"));
    ASSERT_NE(pane.exportError(), nullptr);
    EXPECT_TRUE(pane.exportError()->isVisible());
    EXPECT_FALSE(pane.exportError()->informativeText().isEmpty());
    EXPECT_EQ(pane.text(), fixture + "later line\n");
    pane.exportError()->close();
}

TEST(ServiceLogPane, CopyPutsTheShownLinesOnTheClipboardAndConfirmsForAMoment) {
    ServiceLogContentView pane(QStringLiteral("Web"));
    pane.show();
    pane.setText("one\ntwo\nthree");
    filterBy(pane, "t");
    QTest::mouseClick(pane.copyButton(), Qt::LeftButton);
    // The kept lines are joined by newlines with none after the last.
    EXPECT_EQ(QApplication::clipboard()->text(), "two\nthree");
    EXPECT_TRUE(pane.copied());
    EXPECT_EQ(pane.copyButton()->property("symbol").toString(), "checkmark");
    // The confirmation ends through a timer, so the event loop has to run; the limit is far above
    // copiedMs to allow for a slow machine.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !pane.copied(); }, 10000));
    EXPECT_EQ(pane.copyButton()->property("symbol").toString(), "doc.on.doc");
}

// Shown on a real display: the pane with a filter applied and its matches marked.
TEST(ServiceLogPaneOnDisplay, FilteredPane) {
    // The callback does nothing, but passing one gives the pane its reload button, so the picture
    // includes it.
    ServiceLogContentView pane(QStringLiteral("Nginx"), [] {});
    pane.setWindowTitle("Nginx logs");
    pane.resize(900, 520);
    pane.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    QString text;
    for (int i = 0; i < 40; ++i)
        text += QStringLiteral("2025/03/07 14:25:%1 [%2] 4711#0: *%3 request \"GET /page/%3 HTTP/1.1\"\n")
                    .arg(i % 60, 2, 10, QChar('0'))
                    .arg(i % 7 == 0 ? "error" : "notice")
                    .arg(i);
    pane.setText(text);
    filterBy(pane, "error");
    EXPECT_EQ(pane.matchCount(), 6);
    QTest::qWait(200);
    pane.grab().save(QStringLiteral(PLIX_TEST_OUTPUT_DIR "/ServiceLogPane.png"));
}

// The pattern names the display suite alone and does not match this test's own name, so the run it
// selects cannot start this test again.
TEST(ServiceLogPane, UnderXvfb) { plix::testing::runOnXvfb("ServiceLogPaneOnDisplay.*"); }

}  // namespace
