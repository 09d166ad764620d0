/*
 * Checks how installer output is batched, rendered and announced. Most tests replace the buffer's
 * timer with a hand-driven scheduler, so appended text stays pending until the test fires the
 * refresh or flushes, and signal spies then count what was published. One test uses the real timer
 * and so needs a running event loop.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <memory>

#include "app/newsite/InstallerOutputBuffer.h"

namespace plix {
namespace {

using ScreenRun = TerminalScreen::Run;
using Style = TerminalScreen::Style;
using Color = TerminalScreen::Color;

// Holds the buffer's delayed refreshes until the test lets them run.
struct ManualScheduler {
    struct Pending {
        int delayMs;
        std::function<void()> work;
        bool cancelled = false;
    };
    // Entries are shared with the cancel functions handed out, so cancelling stays valid after
    // fire() has emptied this list.
    std::vector<std::shared_ptr<Pending>> scheduled;

    InstallerOutputBuffer::Scheduler scheduler() {
        // The closure keeps a pointer to this object, which must therefore stay in place for as
        // long as the buffer may schedule.
        return [this](int delayMs, std::function<void()> work) -> std::function<void()> {
            auto pending = std::make_shared<Pending>(Pending{delayMs, std::move(work)});
            scheduled.push_back(pending);
            return [pending] { pending->cancelled = true; };
        };
    }
    // Cancelled entries stay in the list until the next fire(), so its size alone would count too
    // many.
    int live() const {
        return int(std::count_if(scheduled.begin(), scheduled.end(), [](const auto& p) { return !p->cancelled; }));
    }
    // Runs every refresh that is due and not cancelled, as the main queue would.
    void fire() {
        // The list is emptied before any work runs, so a refresh that schedules another adds to
        // the new list and does not disturb this loop.
        auto due = std::exchange(scheduled, {});
        for (auto& pending : due)
            if (!pending->cancelled) pending->work();
    }
};

// Joins the runs of each line and drops their styles, for tests that care only about the text.
QStringList texts(const InstallerOutputBuffer::Lines& lines) {
    QStringList out;
    for (const auto& line : lines) {
        QString text;
        for (const ScreenRun& run : line) text += run.text;
        out << text;
    }
    return out;
}

Style foreground(int index, bool bold = false) {
    Style style;
    style.foreground = Color::indexed(std::uint8_t(index));
    style.bold = bold;
    return style;
}

// Member order matters: the scheduler must exist before the buffer that uses it, and the buffer
// before its spies. Destruction runs the other way round.
class Buffer : public ::testing::Test {
protected:
    ManualScheduler timers;
    InstallerOutputBuffer buffer{timers.scheduler()};
    QSignalSpy linesSpy{&buffer, &InstallerOutputBuffer::linesChanged};
    QSignalSpy outputSpy{&buffer, &InstallerOutputBuffer::hasOutputChanged};
};

TEST_F(Buffer, ABurstOfAppendsPublishesOnceAfterTheDelay) {
    for (int i = 0; i < 10; ++i) buffer.append(QString("line %1\r\n").arg(i));
    // The size includes cancelled entries, so 1 also shows that later appends did not cancel and
    // restart the delay.
    ASSERT_EQ(timers.scheduled.size(), 1u);
    EXPECT_EQ(timers.scheduled[0]->delayMs, 100);
    EXPECT_EQ(linesSpy.count(), 0);
    EXPECT_TRUE(buffer.lines().isEmpty());

    timers.fire();
    EXPECT_EQ(linesSpy.count(), 1);
    EXPECT_EQ(outputSpy.count(), 1);
    EXPECT_TRUE(buffer.hasOutput());
    EXPECT_EQ(texts(buffer.lines()).size(), 10);
    EXPECT_EQ(texts(buffer.lines()).last(), "line 9");
    EXPECT_FALSE(buffer.flushPending());

    // The next chunk starts a new delay.
    buffer.append("more\r\n");
    EXPECT_EQ(timers.live(), 1);
    timers.fire();
    EXPECT_EQ(linesSpy.count(), 2);
    EXPECT_EQ(outputSpy.count(), 1);  // still output: no second announcement
}

TEST_F(Buffer, UnchangedOrBlankRenderingPublishesNothing) {
    buffer.append("\r\n\r\n   \r\n");
    timers.fire();
    EXPECT_EQ(linesSpy.count(), 0);
    EXPECT_EQ(outputSpy.count(), 0);
    EXPECT_FALSE(buffer.hasOutput());

    buffer.append("done\r\n");
    buffer.flushNow();
    ASSERT_EQ(linesSpy.count(), 1);
    // Moving the cursor alone changes nothing that is shown.
    buffer.append("\x1b[H");
    // Both ways of refreshing are tried, the delayed one and the immediate one, and neither may
    // announce an unchanged screen.
    timers.fire();
    buffer.flushNow();
    EXPECT_EQ(linesSpy.count(), 1);
    EXPECT_EQ(outputSpy.count(), 1);
}

TEST_F(Buffer, ResetAndFlushNowCancelThePendingRefresh) {
    buffer.append("partial output");
    ASSERT_EQ(timers.live(), 1);
    buffer.reset();
    EXPECT_EQ(timers.live(), 0);
    EXPECT_FALSE(buffer.flushPending());
    // Announced even though nothing had been shown.
    EXPECT_EQ(linesSpy.count(), 1);
    EXPECT_EQ(outputSpy.count(), 1);
    EXPECT_FALSE(buffer.hasOutput());
    // The cancelled refresh is dropped here, so the partial text must not come back.
    timers.fire();
    EXPECT_TRUE(buffer.lines().isEmpty());

    // A fresh screen: the old cursor position and style are gone too.
    buffer.append("\x1b[31mred");
    // This reset comes while red is still in force and the cursor stands after "red"; the next
    // text must start a line of its own in the default style.
    buffer.reset();
    buffer.append("plain\r\n");
    buffer.flushNow();
    EXPECT_EQ(timers.live(), 0);
    ASSERT_EQ(buffer.lines().size(), 1);
    EXPECT_EQ(buffer.lines()[0], (QList<ScreenRun>{{"plain", Style{}}}));
}

TEST_F(Buffer, ReplaceTextShowsOnlyTheMessageAtOnce) {
    buffer.append("earlier output\r\n");
    buffer.replaceText("Please choose a valid project name.\r\n");
    EXPECT_EQ(timers.live(), 0);
    EXPECT_EQ(texts(buffer.lines()), QStringList{"Please choose a valid project name."});
    EXPECT_TRUE(buffer.hasOutput());

    // From here the spies count only what the empty replacement announces.
    linesSpy.clear();
    outputSpy.clear();
    buffer.replaceText("");
    EXPECT_EQ(timers.live(), 0);
    EXPECT_TRUE(buffer.lines().isEmpty());
    EXPECT_FALSE(buffer.hasOutput());
    EXPECT_GE(linesSpy.count(), 1);
    EXPECT_EQ(outputSpy.count(), 1);
}

TEST(BufferLifetime, ARefreshDueAfterTheBufferIsGoneDoesNothing) {
    ManualScheduler timers;
    auto buffer = std::make_unique<InstallerOutputBuffer>(timers.scheduler());
    buffer->append("text\r\n");
    ASSERT_EQ(timers.live(), 1);
    // This is the smart pointer's reset, which destroys the buffer, not the buffer's own reset().
    buffer.reset();
    timers.fire();  // would touch freed memory if the work held the buffer strongly
    SUCCEED();
}

TEST(BufferLifetime, TheMainQueueTimerPublishesTheBurstOnce) {
    InstallerOutputBuffer buffer;
    QSignalSpy lines(&buffer, &InstallerOutputBuffer::linesChanged);
    for (int i = 0; i < 10; ++i) buffer.append("chunk ");
    EXPECT_TRUE(buffer.flushPending());
    ASSERT_TRUE(lines.wait(10000));
    EXPECT_EQ(lines.count(), 1);
    EXPECT_FALSE(buffer.flushPending());
    // The ten chunks make 60 characters, but the blank at the end of the line is not shown, which
    // leaves 59.
    EXPECT_EQ(texts(buffer.lines()), QStringList{QString("chunk ").repeated(10).trimmed()});
}

TEST_F(Buffer, RendersTerminalOutput) {
    struct Case {
        const char* name;
        QStringList chunks;
        InstallerOutputBuffer::Lines expected;
    };
    // Colour codes 30 to 37 select palette entries 0 to 7, so 32 is expected as index 2. A
    // carriage return only moves the cursor back: "Done" overwrites the first four characters of
    // "Downloading 50%" and leaves "Doneloading 50%", unless the line is erased first as in the
    // last case.
    const QList<Case> table{
        {"colours and bold",
         {"\x1b[32mok\x1b[0m ready\r\n", "\x1b[1;31mfailed\x1b[0m\r\n"},
         {{{"ok", foreground(2)}, {" ready", Style{}}}, {{"failed", foreground(1, true)}}}},
        {"an escape sequence split between chunks", {"\x1b[3", "4mblue\x1b[", "0m\r\n"}, {{{"blue", foreground(4)}}}},
        {"a progress bar rewritten with carriage returns",
         {"Downloading 10%\r", "Downloading 50%\r", "Done\r\n"},
         {{{"Doneloading 50%", Style{}}}}},
        {"palette colours and characters beyond the basic plane",
         {"\x1b[38;5;208m\xF0\x9F\x9A\x80 ", "\x1b[48;2;1;2;3mlaunch\x1b[0m\r\n"},
         {{{QString::fromUtf8("\xF0\x9F\x9A\x80 "), foreground(208)},
           {"launch",
            [] {
                // Setting the background leaves the foreground from the previous chunk in force,
                // so this run carries both.
                Style style = foreground(208);
                style.background = Color::rgb(1, 2, 3);
                return style;
            }()}}}},
        {"a progress bar that erases its line", {"Downloading 10%\r", "\x1b[2KDone\r\n"}, {{{"Done", Style{}}}}},
    };
    for (const Case& c : table) {
        // One buffer serves every case, so text and style left by the previous case must be
        // cleared first.
        buffer.reset();
        for (const QString& chunk : c.chunks) buffer.append(chunk);
        buffer.flushNow();
        EXPECT_EQ(buffer.lines(), c.expected) << c.name << ": " << texts(buffer.lines()).join("|").toStdString();
    }
}

TEST_F(Buffer, KeepsTheNewestThousandLines) {
    QString text;
    for (int i = 1; i <= 1500; ++i) text += QString("line %1\r\n").arg(i);
    buffer.append(text);
    buffer.flushNow();
    const QStringList shown = texts(buffer.lines());
    ASSERT_LE(shown.size(), 1000);
    EXPECT_GE(shown.size(), 999);
    EXPECT_EQ(shown.last(), "line 1500");
    EXPECT_EQ(shown.first(), QString("line %1").arg(1500 - shown.size() + 1));
}

}  // namespace
}  // namespace plix
