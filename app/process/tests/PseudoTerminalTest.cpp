// The pseudo-terminal runner on real children: what the child sees of its terminal, the order and texts of the
// events, characters cut between reads, a background job that keeps the terminal open, failures, and descriptors.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSet>
#include <QThread>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "app/process/PseudoTerminal.h"
#include "app/process/UTF8ChunkDecoder.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

TEST(UTF8ChunkDecoder, CompletePrefixStopsBeforeAnUnfinishedSequenceOnly) {
    const struct {
        QByteArray bytes;
        qsizetype expected;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\xc3", 1},  // two-byte sequence, its lead alone
        {"\xc3\xa9", 2},
        {"x\xe2\x82", 1},  // three-byte sequence, two of them
        {"\xf0\x9f\x98", 0},  // four-byte sequence, three of them
        {"\xf0\x9f\x98\x80", 4},
        {"\x80", 1},  // continuation bytes back to the start: invalid now
        {"a\x80\x80\x80\x80", 5},  // the fourth byte from the end is a continuation too
        {"\xc3\xa9\xa9", 3},  // a sequence with a stray byte after it is complete (and invalid)
        {"ab\xff", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UTF8ChunkDecoder::completePrefixLength(c.bytes), c.expected) << c.bytes.toHex().toStdString();
}

TEST(UTF8ChunkDecoder, CarriesACutCharacterAndReplacesInvalidBytes) {
    const struct {
        QList<QByteArray> chunks;
        QStringList texts;  // what each decode gives, then the flush
    } cases[] = {
        {{"a\xc3", "\xa9z"}, {"a", QString::fromUtf8("\xc3\xa9z"), ""}},
        {{"\xf0\x9f", "\x98", "\x80!"}, {"", "", QString::fromUtf8("\xf0\x9f\x98\x80!"), ""}},
        {{"ok\xff"}, {QStringLiteral("ok\uFFFD"), ""}},
        {{"end\xe2\x82"}, {"end", QStringLiteral("\uFFFD")}},  // the stream ends inside a character: one U+FFFD
        {{"\xf0\x9f\x98", "A"}, {"", QStringLiteral("\uFFFDA"), ""}},  // a character cut by another: one U+FFFD
        {{"\xe0\x80|\xed\xa0\x80"}, {QStringLiteral("\uFFFD\uFFFD|\uFFFD\uFFFD\uFFFD"), ""}},  // overlong, surrogate
    };
    for (const auto& c : cases) {
        UTF8ChunkDecoder decoder;
        QStringList texts;
        for (const QByteArray& chunk : c.chunks) texts << decoder.decode(chunk);
        texts << decoder.flush();
        EXPECT_EQ(texts, c.texts) << c.chunks.join('|').toHex().toStdString();
        EXPECT_TRUE(decoder.carry().isEmpty());
    }
}

// The events of one run, as the main thread gets them.
struct TerminalRun {
    std::shared_ptr<platform::Task> task = platform::Task::create();
    QList<PseudoTerminal::Event> events;
    QElapsedTimer clock;
    qint64 exitedAfterMs = -1;

    std::expected<void, PseudoTerminal::Error> launch(const QStringList& command, int columns = 80, int rows = 24) {
        task->launchPath = command.first();
        task->arguments = command.mid(1);
        clock.start();
        return PseudoTerminal::launch(task, columns, rows, [this](const PseudoTerminal::Event& event) {
            EXPECT_TRUE(QCoreApplication::instance()->thread() == QThread::currentThread());
            events.append(event);
            if (event.kind == PseudoTerminal::Event::Kind::exited) exitedAfterMs = clock.elapsed();
        });
    }
    bool exited() const { return !events.isEmpty() && events.last().kind == PseudoTerminal::Event::Kind::exited; }
    bool waitForExit() {
        return waitUntil([this] { return exited(); }, 20000);
    }
    QString output() const {
        QString text;
        for (const auto& event : events)
            if (event.kind == PseudoTerminal::Event::Kind::output) text += event.text;
        return text;
    }
    int exitEvents() const {
        return int(std::count_if(events.begin(), events.end(),
                                 [](const auto& event) { return event.kind == PseudoTerminal::Event::Kind::exited; }));
    }
};

// The descriptors of this process, after a first task has started the shared termination watcher (whose
// descriptor lives as long as the process).
QSet<QString> openDescriptors() {
    static const bool watcherStarted = [] {
        auto task = platform::Task::create();
        task->launchPath = "/bin/true";
        return task->launch() && (task->waitUntilExit(), true);
    }();
    EXPECT_TRUE(watcherStarted);
    // The watcher closes its copy of an ended task's pidfd just after the task's end is told: wait for that.
    QStringList entries;
    waitUntil(
        [&] {
            entries = QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::System | QDir::Files);
            return std::none_of(entries.begin(), entries.end(), [](const QString& fd) {
                char target[256] = {};
                const QByteArray link = ("/proc/self/fd/" + fd).toLocal8Bit();
                return ::readlink(link.constData(), target, sizeof target - 1) > 0 && std::strstr(target, "pidfd");
            });
        },
        5000);
    // Each with what it is, so that a leak that reuses the number of a descriptor closed meanwhile still shows.
    QSet<QString> described;
    for (const QString& fd : entries) {
        char target[256] = {};
        const QByteArray link = ("/proc/self/fd/" + fd).toLocal8Bit();
        if (::readlink(link.constData(), target, sizeof target - 1) > 0) described << fd + " -> " + target;
    }
    return described;
}

// What is open now and was not before: an earlier test's descriptor that closes meanwhile is no leak of this one.
QSet<QString> openedSince(const QSet<QString>& before) { return openDescriptors() - before; }

// What the child finds on its streams, one fact a line.
const char* terminalProbe = R"(
import os, sys
size = os.get_terminal_size(1)
print("size", size.columns, size.lines)
print("env", os.environ["TERM"], os.environ["COLUMNS"], os.environ["LINES"])
print("ttys", os.isatty(0), os.isatty(1), os.isatty(2))
print("stdin", repr(sys.stdin.read()), os.readlink("/proc/self/fd/0"))
print("leader", os.getsid(0) == os.getpid())
try:
    os.tcgetpgrp(1)
    print("controlling yes")
except OSError:
    print("controlling no")
extra = [fd for fd in os.listdir("/proc/self/fd") if int(fd) > 2 and os.path.exists("/proc/self/fd/" + fd)
         and ("/dev/pts/" in os.readlink("/proc/self/fd/" + fd) or "ptmx" in os.readlink("/proc/self/fd/" + fd))]
print("terminal fds beyond 2:", extra)
sys.stderr.write("error output\n")
sys.exit(7)
)";

TEST(PseudoTerminal, TheChildWritesToATerminalOfTheSizeAndReadsNothing) {
    const QSet<QString> before = openDescriptors();
    {
        TerminalRun run;
        ASSERT_TRUE(run.launch({"/usr/bin/python3", "-c", terminalProbe}, 100, 30));
        ASSERT_TRUE(run.waitForExit()) << run.output().toStdString();
        EXPECT_EQ(run.exitEvents(), 1);
        EXPECT_EQ(run.events.last().status, 7);
        // The terminal turns line feeds into CR LF; error output shares the stream.
        EXPECT_EQ(run.output().toStdString(),
                  "size 100 30\r\n"
                  "env xterm-256color 100 30\r\n"
                  "ttys False True True\r\n"
                  "stdin '' /dev/null\r\n"
                  "leader False\r\n"
                  "controlling no\r\n"
                  "terminal fds beyond 2: []\r\n"
                  "error output\r\n");
        for (const auto& event : run.events)
            EXPECT_TRUE(event.kind == PseudoTerminal::Event::Kind::exited || !event.text.isEmpty());
    }
    // Both ends of the terminal, the exit inbox and the task's pidfd are gone.
    EXPECT_EQ(openedSince(before), QSet<QString>{});
}

TEST(PseudoTerminal, APlainExitIsOneEventAndLongOutputArrivesWholeAndInOrder) {
    TerminalRun silent;
    ASSERT_TRUE(silent.launch({"/bin/sh", "-c", "exit 0"}));
    ASSERT_TRUE(silent.waitForExit());
    ASSERT_EQ(silent.events.size(), 1);
    EXPECT_EQ(silent.events[0].status, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(silent.events.size(), 1) << "nothing follows the exit";

    TerminalRun loud;
    ASSERT_TRUE(loud.launch({"/bin/sh", "-c", "seq 1 100000"}));
    ASSERT_TRUE(loud.waitForExit());
    const QStringList lines = loud.output().split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 100000);
    EXPECT_EQ(lines.first(), "1");
    EXPECT_EQ(lines[49999], "50000");
    EXPECT_EQ(lines.last(), "100000");
}

TEST(PseudoTerminal, ACharacterCutBetweenReadsArrivesWholeAndACutEndGivesOneReplacement) {
    const std::string folder = plix::testing::makeTempDir("pty-split");
    const QString go = QString::fromStdString(folder) + "/go";
    // The child writes the first byte of "é", then waits until the test has seen the output before it.
    const QString script = QStringLiteral(
                               "import os, sys, time\n"
                               "os.write(1, b'a\\xc3')\n"
                               "while not os.path.exists(%1):\n"
                               "    time.sleep(0.01)\n"
                               "os.write(1, b'\\xa9b\\xe2\\x82')\n")
                               .arg("'" + go + "'");
    TerminalRun run;
    ASSERT_TRUE(run.launch({"/usr/bin/python3", "-c", script}));
    ASSERT_TRUE(waitUntil([&] { return !run.events.isEmpty(); }));
    EXPECT_EQ(run.events[0].kind, PseudoTerminal::Event::Kind::output);
    EXPECT_EQ(run.events[0].text, "a");
    QFile(go).open(QIODevice::WriteOnly);
    ASSERT_TRUE(run.waitForExit());
    EXPECT_EQ(run.output(), QStringLiteral("a\u00e9b\uFFFD"));
    EXPECT_EQ(run.events.last().status, 0);
}

TEST(PseudoTerminal, ABackgroundJobHoldsTheExitBackForTheDrainDelayAndItsLaterOutputIsLost) {
    TerminalRun run;
    ASSERT_TRUE(run.launch({"/bin/sh", "-c", "echo start; (sleep 30; echo late) & exit 3"}));
    ASSERT_TRUE(run.waitForExit());
    EXPECT_EQ(run.events.last().status, 3);
    EXPECT_EQ(run.output(), "start\r\n");
    EXPECT_GE(run.exitedAfterMs, PseudoTerminal::drainDelayMs - 100);
    // The job is in the task's process group.
    EXPECT_TRUE(run.task->signalProcessGroup(SIGKILL));

    // An output end before the exit: the exit is told when it comes, not after the delay.
    TerminalRun closing;
    ASSERT_TRUE(closing.launch({"/bin/sh", "-c", "echo bye; exec >&- 2>&-; sleep 0.3; exit 4"}));
    ASSERT_TRUE(closing.waitForExit());
    EXPECT_EQ(closing.output(), "bye\r\n");
    EXPECT_EQ(closing.events.last().status, 4);
    EXPECT_LT(closing.exitedAfterMs, PseudoTerminal::drainDelayMs);
}

TEST(PseudoTerminal, ATaskThatCannotStartOrABadSizeIsAnErrorWithNothingLeftOpen) {
    const QSet<QString> before = openDescriptors();
    const struct {
        QString program;
        int columns;
        int rows;
        int code;
    } cases[] = {
        {"/nonexistent/program", 80, 24, ENOENT},
        {"/bin/true", -1, 24, EINVAL},
        {"/bin/true", 80, 65536, EINVAL},
    };
    for (const auto& c : cases) {
        TerminalRun run;
        auto launched = run.launch({c.program}, c.columns, c.rows);
        ASSERT_FALSE(launched) << c.program.toStdString();
        EXPECT_EQ(launched.error().code, c.code) << launched.error().message.toStdString();
        EXPECT_FALSE(run.task->isRunning());
        EXPECT_FALSE(run.task->terminationHandler());
        QCoreApplication::processEvents();
        EXPECT_TRUE(run.events.isEmpty());
    }
    EXPECT_EQ(openedSince(before), QSet<QString>{});

    // The edges of the range are sizes like any other.
    TerminalRun widest;
    ASSERT_TRUE(widest.launch({"/bin/sh", "-c", "stty size <&1"}, 65535, 0));
    ASSERT_TRUE(widest.waitForExit());
    EXPECT_EQ(widest.output(), "0 65535\r\n");
}

}  // namespace
