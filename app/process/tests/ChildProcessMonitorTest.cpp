/*
 * Exercises the crash monitor from both of its sources: children that really run under a shell and
 * end by signal or status, and log files in which servers note the death of their workers. The
 * hooks, the tracked count and the report intervals belong to the class and not to an object, so
 * tests share them: each one clears the hook it installs and uses command names of its own.
 * Command summaries, report texts and exit classification are also checked directly, without a
 * child.
 */
#include "app/process/ChildProcessMonitor.h"

#include <gtest/gtest.h>

#include "platform/process/tests/ShellTask.h"

#include <csignal>
#include <mutex>

#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

using platform::Task;
using platform::TerminationReason;
using platform::testing::shellTask;
using plix::ChildProcessMonitor;

namespace {

// Collects what the crash hook receives (it is called on the termination thread).
struct HookRecorder {
    // Guards reports, which the termination thread fills while the test thread reads.
    std::mutex mutex;
    std::vector<ChildProcessMonitor::Report> reports;

    // The hook holds a pointer to this recorder, so the destructor has to take it out again before
    // the members go.
    HookRecorder() {
        ChildProcessMonitor::setCrashHook([this](const ChildProcessMonitor::Report& report) {
            std::lock_guard lock(mutex);
            reports.push_back(report);
        });
    }
    ~HookRecorder() { ChildProcessMonitor::setCrashHook(nullptr); }
    // Returns a copy made under the lock, so a test can go through it while further reports
    // arrive.
    std::vector<ChildProcessMonitor::Report> taken() {
        std::lock_guard lock(mutex);
        return reports;
    }
};

// Tracks and runs the script to its end, crash check included.
std::shared_ptr<Task> runTracked(const QString& script, const std::optional<QString>& command,
                                 const QString& site = QStringLiteral("shell")) {
    // Tracking comes before the launch, so that even a child that dies at once is known to the
    // monitor. Tests read the recorder right after this returns, which relies on waitUntilExit
    // coming back only when the termination handling is done.
    auto task = shellTask(script);
    ChildProcessMonitor::track(task, site, command);
    EXPECT_TRUE(task->launch().has_value());
    task->waitUntilExit();
    return task;
}

}  // namespace

// Walks through endings that must stay silent and endings that must give exactly one report,
// whether the child itself was killed or its exit status of 128 plus a signal number tells of a
// process below it.
TEST(ChildProcessMonitor, RealChildrenGiveOneReportPerCrashWithSignalAndRuntime) {
    HookRecorder recorder;
    struct Case {
        const char* script;
        const char* expectedSignal;  // nullptr: no report
        bool fromExitStatus;
    };
    // Statuses above 128 are read as 128 plus a signal: 139 is 128 + 11 (SIGSEGV), 134 is 128 + 6
    // (SIGABRT) and 159 is 128 + 31 (SIGSYS). 137 stands for SIGKILL, which is no crash, and 128
    // has no signal in it at all.
    const Case cases[] = {
        {"exit 0", nullptr, false},
        {"exit 3", nullptr, false},
        {"kill -TERM $$", nullptr, false},
        {"kill -INT $$", nullptr, false},
        {"kill -KILL $$", nullptr, false},
        {"exit 137", nullptr, false},
        {"exit 128", nullptr, false},
        {"exit 160", nullptr, false},
        {"exit 138", nullptr, false},  // 128 + SIGUSR1 here, not a crash
        {"sleep 0.3; kill -SEGV $$", "SIGSEGV", false},
        {"kill -ABRT $$", "SIGABRT", false},
        {"kill -BUS $$", "SIGBUS", false},
        {"exit 139", "SIGSEGV", true},
        {"exit 134", "SIGABRT", true},
        {"exit 159", "SIGSYS", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        // A name of its own for each case keeps the repeat interval out of play: SIGSEGV occurs
        // twice in the table, and under one name the second report would be held back. Two plain
        // words also pass through the summary unchanged, so the report can be compared with the
        // command itself.
        QString command = QStringLiteral("case%1 run").arg(index++);
        auto before = recorder.taken().size();
        auto task = runTracked(QString::fromLatin1(c.script), command);
        auto reports = recorder.taken();
        if (!c.expectedSignal) {
            // Compared with the count from before the run, since reports of earlier cases stay in
            // the recorder.
            EXPECT_EQ(reports.size(), before) << c.script;
            continue;
        }
        // Stops the test on a mismatch, because back() needs at least one report.
        ASSERT_EQ(reports.size(), before + 1) << c.script;
        const auto& report = reports.back();
        EXPECT_EQ(report.command, command);
        EXPECT_EQ(report.site, QStringLiteral("shell"));
        EXPECT_EQ(report.signalName, QString::fromLatin1(c.expectedSignal)) << c.script;
        // The map goes from number to name, so key() finds the number this system gives the
        // expected name.
        EXPECT_EQ(report.signal, ChildProcessMonitor::crashSignals().key(report.signalName));
        EXPECT_EQ(report.fromExitStatus, c.fromExitStatus) << c.script;
        EXPECT_EQ(report.pid, task->processIdentifier());
        EXPECT_GE(report.runtime, 0.0);
    }
    auto reports = recorder.taken();
    ASSERT_FALSE(reports.empty());
    // The first report belongs to the case that sleeps 0.3 seconds, the first in the table to
    // crash. The upper bound below catches a runtime taken from a wrong start time.
    EXPECT_GE(reports.front().runtime, 0.3);  // the child that slept before crashing
    EXPECT_LT(reports.front().runtime, 60.0);
}

// The first two commands differ in path and port but both shorten to "php84", so with the same
// signal they share one interval and only the first reaches the hook. The third has another signal
// and passes. The log still gets three lines.
TEST(ChildProcessMonitor, SameCommandAndSignalIsPassedOnOncePerIntervalButAlwaysLogged) {
    HookRecorder recorder;
    testing::internal::CaptureStderr();
    runTracked(QStringLiteral("kill -SEGV $$"), QStringLiteral("/opt/bin/php84 -S 127.0.0.1:8000"));
    runTracked(QStringLiteral("kill -SEGV $$"), QStringLiteral("php84 -S 127.0.0.1:9000"));
    runTracked(QStringLiteral("kill -ABRT $$"), QStringLiteral("php84"));
    std::string log = testing::internal::GetCapturedStderr();

    auto reports = recorder.taken();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].command, QStringLiteral("php84"));
    EXPECT_EQ(reports[0].signalName, QStringLiteral("SIGSEGV"));
    EXPECT_EQ(reports[1].signalName, QStringLiteral("SIGABRT"));
    // Counts three although the hook got two: the interval limits the hook, not the log.
    EXPECT_EQ(QString::fromStdString(log).count(QStringLiteral("[ChildProcessMonitor] shell: php84 (pid ")), 3);
    EXPECT_NE(log.find(") died with SIGSEGV after "), std::string::npos);

    // The interval counts from the last report passed on.
    QDateTime first = QDateTime::currentDateTimeUtc().addSecs(3600);
    EXPECT_TRUE(ChildProcessMonitor::shouldReport(QStringLiteral("x|SIGSEGV"), first));
    // At 599 seconds the key is refused and at 600 accepted, so the interval is 600 seconds with
    // its end included. The accepted call starts a new interval, which is why 1199, only 599
    // seconds later, is refused again.
    EXPECT_FALSE(ChildProcessMonitor::shouldReport(QStringLiteral("x|SIGSEGV"), first.addSecs(599)));
    EXPECT_TRUE(ChildProcessMonitor::shouldReport(QStringLiteral("x|SIGSEGV"), first.addSecs(600)));
    EXPECT_FALSE(ChildProcessMonitor::shouldReport(QStringLiteral("x|SIGSEGV"), first.addSecs(1199)));
    // Another signal makes another key, so one second after the first report it still passes.
    EXPECT_TRUE(ChildProcessMonitor::shouldReport(QStringLiteral("x|SIGBUS"), first.addSecs(1)));
}

// A task can have a termination handler before it is tracked. Tracking must keep that handler and
// run it after the crash check, and the vector records the order of the two.
TEST(ChildProcessMonitor, EarlierHandlerStillRunsAfterTheCrashCheck) {
    std::vector<std::string> order;
    std::mutex mutex;
    ChildProcessMonitor::setCrashHook([&](const ChildProcessMonitor::Report&) {
        std::lock_guard lock(mutex);
        order.push_back("check");
    });
    auto task = shellTask(QStringLiteral("kill -SEGV $$"));
    // Set before track is called; this order is what the test is about.
    task->setTerminationHandler([&](Task& ended) {
        std::lock_guard lock(mutex);
        order.push_back("own " + std::to_string(ended.terminationStatus()));
    });
    ChildProcessMonitor::track(task, QStringLiteral("shell"), QStringLiteral("handler-order"));
    ASSERT_TRUE(task->launch().has_value());
    task->waitUntilExit();
    // The hook refers to the local vector and mutex, so it is removed before they go out of scope.
    ChildProcessMonitor::setCrashHook(nullptr);
    // For a child ended by a signal the termination status is the signal number itself, without
    // 128 added.
    EXPECT_EQ(order, (std::vector<std::string>{"check", "own " + std::to_string(SIGSEGV)}));
}

TEST(ChildProcessMonitor, TaskWithoutCommandIsDescribedByExecutableAndFirstArgument) {
    HookRecorder recorder;
    runTracked(QStringLiteral("kill -SEGV $$"), std::nullopt, QStringLiteral("composer"));
    auto reports = recorder.taken();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].command, QStringLiteral("sh"));  // "/bin/sh" "-c": the option is not kept
    EXPECT_EQ(reports[0].site, QStringLiteral("composer"));

    // This task is never launched; it only supplies a path and arguments to describe.
    auto probe = Task::create();
    probe->launchPath = QStringLiteral("/home/u/.local/share/Plix/bin/php84");
    probe->arguments = {QStringLiteral("artisan serve"), QStringLiteral("--port")};
    // Only the first argument is taken, so "--port" is missing. Each part is quoted, which keeps
    // "artisan serve" one word when the summary splits the text again.
    EXPECT_EQ(ChildProcessMonitor::describeTask(*probe),
              QStringLiteral("\"/home/u/.local/share/Plix/bin/php84\" \"artisan serve\""));
    EXPECT_EQ(ChildProcessMonitor::summarizeCommand(ChildProcessMonitor::describeTask(*probe)),
              QStringLiteral("php84 artisan serve"));
    // A task with no launch path set still gets a summary, the "?" that stands for an empty
    // command.
    EXPECT_EQ(ChildProcessMonitor::summarizeCommand(ChildProcessMonitor::describeTask(*Task::create())),
              QStringLiteral("?"));
}

// Three ways for a task to leave no trace: it was never tracked, it was released without a launch,
// or it ran to its end.
TEST(ChildProcessMonitor, UntrackedAndReleasedTasksLeaveNothing) {
    HookRecorder recorder;
    auto untracked = shellTask(QStringLiteral("kill -SEGV $$"));
    ASSERT_TRUE(untracked->launch().has_value());
    untracked->waitUntilExit();
    // Called by hand on a task that crashed but is unknown to the monitor, which must ignore it.
    ChildProcessMonitor::handleTermination(*untracked);
    EXPECT_TRUE(recorder.taken().empty());

    // Taken as a base because the count is shared by the whole process.
    int before = ChildProcessMonitor::trackedCount();
    {
        // The inner block holds the only reference the test has. The count falling back afterwards
        // shows that tracking does not keep a task alive and that its entry goes with it.
        auto neverLaunched = shellTask(QStringLiteral("exit 0"));
        ChildProcessMonitor::track(neverLaunched, QStringLiteral("shell"), QStringLiteral("never"));
        EXPECT_EQ(ChildProcessMonitor::trackedCount(), before + 1);
    }
    EXPECT_EQ(ChildProcessMonitor::trackedCount(), before);

    // The task is still held here, so this time the entry went because the child ended, not
    // because the task was released.
    auto ended = runTracked(QStringLiteral("exit 0"), QStringLiteral("ends"));
    EXPECT_EQ(ChildProcessMonitor::trackedCount(), before);
}

TEST(ChildProcessMonitor, SummariesOfCommands) {
    // A summary names the program by the last part of its path, plus the next word unless that is
    // an option. "&&" and ";" start a new command only as words of their own, so "site;git" stays
    // whole, and nothing after the last separator gives "?". A leading sudo is skipped, an open
    // quote runs to the end of the text, a trailing slash is ignored, and a lone "/" stays as it
    // is.
    const std::pair<const char*, const char*> cases[] = {
        {"cd /tmp/site && sudo /usr/local/bin/composer install --no-dev", "composer install"},
        {"/opt/bin/php84 -S 127.0.0.1:8000", "php84"},
        {"cd /tmp/site", "cd site"},
        {"cd /tmp/site ; git pull", "git pull"},
        {"cd /tmp/site;git pull", "cd site;git"},
        {"sudo", "?"},
        {"", "?"},
        {"   ", "?"},
        {"cd a &&", "?"},
        {"'/Applications/My App/bin/tool' \"run it\" now", "tool run it"},
        {"php 'unterminated quote", "php unterminated quote"},
        {"node /srv/app/", "node app"},
        {"/ x", "/ x"},
    };
    for (const auto& [command, summary] : cases) {
        EXPECT_EQ(ChildProcessMonitor::summarizeCommand(QString::fromUtf8(command)), QString::fromUtf8(summary))
            << command;
    }
    // Inside one kind of quote the other kind is an ordinary character, and a quoted part joins
    // the text that touches it: 'd"e'f becomes the one word d"ef.
    EXPECT_EQ(ChildProcessMonitor::splitCommandWords(QStringLiteral("a \"b 'c\" 'd\"e'f")),
              (QStringList{"a", "b 'c", "d\"ef"}));
}

// One report is described twice, first as a direct death and then as one read from an exit status.
TEST(ChildProcessMonitor, DescriptionsOfReports) {
    ChildProcessMonitor::Report report{
        QStringLiteral("php84"), QStringLiteral("shell"), SIGSEGV, QStringLiteral("SIGSEGV"), false, 42.7, 4242};
    // The runtime is cut to whole seconds, not rounded: 42.7 gives 42s.
    EXPECT_EQ(ChildProcessMonitor::describeReport(report),
              QStringLiteral("shell: php84 (pid 4242) died with SIGSEGV after 42s"));
    // With this flag the text gives the status the child returned, 128 + 11 = 139, and puts the
    // death on a grandchild.
    report.fromExitStatus = true;
    EXPECT_EQ(ChildProcessMonitor::describeReport(report),
              QStringLiteral("shell: php84 (pid 4242) exited with status 139, so a grandchild died with SIGSEGV "
                             "after 42s"));
}

// Signal numbers differ between systems: 10 is SIGUSR1 on common Linux platforms but SIGBUS on BSD
// systems, and 12 is SIGUSR2 on the one and SIGSYS on the other. The checks therefore use the
// system's constants, and the two user signals must not count as crashes.
TEST(ChildProcessMonitor, ClassifiesBySignalNameInThisSystemsNumbering) {
    using R = TerminationReason;
    EXPECT_EQ(ChildProcessMonitor::crashSignals().size(), 7);
    EXPECT_EQ(ChildProcessMonitor::crashSignals().value(SIGBUS), QStringLiteral("SIGBUS"));
    EXPECT_EQ(ChildProcessMonitor::crashSignals().value(SIGSYS), QStringLiteral("SIGSYS"));
    EXPECT_FALSE(ChildProcessMonitor::classifyExit(R::uncaughtSignal, SIGUSR1));
    EXPECT_FALSE(ChildProcessMonitor::classifyExit(R::uncaughtSignal, SIGUSR2));
    EXPECT_FALSE(ChildProcessMonitor::classifyExit(R::uncaughtSignal, SIGTERM));
    // A plain exit with status 11 is an ordinary failure; a status speaks of a signal only with
    // 128 added.
    EXPECT_FALSE(ChildProcessMonitor::classifyExit(R::exit, SIGSEGV));
    auto trap = ChildProcessMonitor::classifyExit(R::uncaughtSignal, SIGTRAP);
    ASSERT_TRUE(trap);
    EXPECT_EQ(trap->signal, SIGTRAP);
    // SIGFPE is 8, so this is status 136; the result holds the signal with the 128 taken off
    // again.
    auto fpe = ChildProcessMonitor::classifyExit(R::exit, 128 + SIGFPE);
    ASSERT_TRUE(fpe);
    EXPECT_TRUE(fpe->fromExitStatus);
    EXPECT_EQ(fpe->signal, SIGFPE);
}

namespace {

// One call of the worker death hook, with its arguments copied so that they can be checked after
// the scan.
struct WorkerDeathCall {
    QString file;
    QMap<QString, int> counts;
    QStringList lines;
    QString last;
};

// Runs one scan and returns its hook calls in order. The hook writes to a local vector, so it is
// removed before the function returns.
std::vector<WorkerDeathCall> scanWithHook(const QString& folder, platform::UserDefaults& defaults) {
    std::vector<WorkerDeathCall> calls;
    ChildProcessMonitor::setWorkerDeathHook(
        [&](const QString& file, const QMap<QString, int>& counts, const QStringList& lines, const QString& last) {
            calls.push_back({file, counts, lines, last});
        });
    ChildProcessMonitor::scanWorkerDeaths(folder, defaults);
    ChildProcessMonitor::setWorkerDeathHook(nullptr);
    return calls;
}

// One line in the form PHP-FPM uses for a dead worker, line end included. The pid makes lines with
// the same signal differ, which matters because the last line serves as the marker for the next
// scan.
std::string fpmDeath(int pid, int signal) {
    return "[19-Dec-2026 03:00:00] WARNING: [pool www] child " + std::to_string(pid) + " exited on signal " +
           std::to_string(signal) + " (core dumped) after 12.5 seconds from start\n";
}

}  // namespace

// Scans the same folder four times with the same defaults. The stored last crash line of each log
// decides what is new, so the steps depend on each other and on their order.
TEST(ChildProcessMonitor, WorkerDeathsInFpmAndWebServerLogsAreReportedOnce) {
    std::string folder = plix::testing::makeTempDir("log") + "/";
    platform::UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults") + "/d.plist"));
    // Of these lines three count: 101 and 105 with SIGSEGV and 104 with SIGABRT. The start notices
    // carry no signal, SIGTERM is no crash, and the last number is too large for a 32-bit int and
    // must be passed over.
    std::string fpm = "[19-Dec-2026 02:59:00] NOTICE: fpm is running, pid 100\n" + fpmDeath(101, SIGSEGV) +
                      "[19-Dec-2026 03:00:00] NOTICE: [pool www] child 102 started\n" + fpmDeath(103, SIGTERM) +
                      fpmDeath(104, SIGABRT) + fpmDeath(105, SIGSEGV) + "exited on signal 99999999999\n";
    plix::testing::writeFile(folder + "php-fpm.log", fpm);
    plix::testing::writeFile(folder + "nginx-error.log",
                             "2026/12/19 03:00:01 [alert] 200#200: worker process 201 exited on signal 11\n"
                             "2026/12/19 03:00:02 [notice] 200#200: start worker process 202\n");

    testing::internal::CaptureStderr();
    auto calls = scanWithHook(QString::fromStdString(folder), defaults);
    std::string log = testing::internal::GetCapturedStderr();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].file, QStringLiteral("php-fpm.log"));
    EXPECT_EQ(calls[0].counts, (QMap<QString, int>{{"SIGSEGV", 2}, {"SIGABRT", 1}}));
    EXPECT_EQ(calls[0].lines.size(), 3);
    // The last crash line is meant, not the last line of the file.
    EXPECT_TRUE(calls[0].last.contains(QStringLiteral("child 105")));
    EXPECT_EQ(calls[1].file, QStringLiteral("nginx-error.log"));
    EXPECT_EQ(calls[1].counts, (QMap<QString, int>{{"SIGSEGV", 1}}));
    // The marker is kept under the file's name, so each log has its own.
    EXPECT_EQ(defaults.string(QStringLiteral("childProcessMonitor.lastWorkerDeath.nginx-error.log")), calls[1].last);
    EXPECT_NE(log.find("[ChildProcessMonitor] nginx-error.log: workers exited on [\"SIGSEGV\": 1]"), std::string::npos);

    // Nothing new: nothing reported; a new death after the marker is reported alone.
    EXPECT_TRUE(scanWithHook(QString::fromStdString(folder), defaults).empty());
    // The old text stays in front, so the marker, the line of child 105, is still found and only
    // the death of child 107 behind it counts.
    plix::testing::writeFile(folder + "php-fpm.log", fpm + "NOTICE: child 106 started\n" + fpmDeath(107, SIGBUS));
    calls = scanWithHook(QString::fromStdString(folder), defaults);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].counts, (QMap<QString, int>{{"SIGBUS", 1}}));

    // A rotated log no longer holds the marker: all its crash lines count.
    plix::testing::writeFile(folder + "php-fpm.log", fpmDeath(300, SIGSEGV) + fpmDeath(301, SIGSEGV));
    calls = scanWithHook(QString::fromStdString(folder), defaults);
    // One call only: the web server log has not changed since its marker was stored and stays
    // silent.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].counts, (QMap<QString, int>{{"SIGSEGV", 2}}));
}

// A scan that finds no crash must not log, call the hook or store a marker, whether the log has
// harmless lines, is empty or lies in a folder that does not exist.
TEST(ChildProcessMonitor, LogsWithoutCrashLinesLeaveDefaultsUntouched) {
    std::string folder = plix::testing::makeTempDir("log") + "/";
    QString defaultsPath = QString::fromStdString(plix::testing::makeTempDir("defaults") + "/d.plist");
    platform::UserDefaults defaults(defaultsPath);
    // The line has the form of a worker's death, but SIGTERM is a normal stop, so only the signal
    // keeps it from being reported.
    plix::testing::writeFile(folder + "php-fpm.log", "NOTICE: ready to handle connections\n" + fpmDeath(1, SIGTERM));
    plix::testing::writeFile(folder + "php-fpm-debug.log", "");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(scanWithHook(QString::fromStdString(folder), defaults).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The defaults file would appear with the first stored value, so its absence shows that
    // nothing was written.
    EXPECT_FALSE(QFile::exists(defaultsPath));
    EXPECT_TRUE(scanWithHook(QStringLiteral("/nonexistent/folder"), defaults).empty());
}

// The number of crashes, the lines shown and the marker have different limits, and 25 deaths, the
// last on an overlong line, tell them apart.
TEST(ChildProcessMonitor, LogTailKeepsTheLastTwentyLinesAndTheLastAsMarker) {
    std::string folder = plix::testing::makeTempDir("log") + "/";
    std::string text;
    for (int i = 1; i <= 25; ++i) {
        text += fpmDeath(1000 + i, SIGSEGV);
        if (i == 25) {
            // Takes off the line end so that the filler lengthens the last line instead of
            // starting a new one.
            text.pop_back();
            text += std::string(300, 'x') + "\n";
        }
    }
    plix::testing::writeFile(folder + "php-fpm.log", text);
    auto scan = ChildProcessMonitor::scanLogTail(QString::fromStdString(folder + "php-fpm.log"), std::nullopt,
                                                 ChildProcessMonitor::logTailLimit);
    ASSERT_TRUE(scan);
    // Counts cover the whole tail and are not held to the twenty lines kept.
    EXPECT_EQ(scan->counts.value(QStringLiteral("SIGSEGV")), 25);
    ASSERT_EQ(scan->recentLines.size(), 20);
    // Pids run from 1001 to 1025, so the last twenty lines start with 1006.
    EXPECT_TRUE(scan->recentLines.first().contains(QStringLiteral("child 1006 ")));
    // Lines for display are cut to 200 characters, while the marker below keeps its full length,
    // since a cut one would not match the line in the log.
    EXPECT_EQ(scan->recentLines.last().size(), 200);
    EXPECT_TRUE(scan->lastLine.endsWith(QString(300, u'x')));
    // With the last line as marker nothing follows it, and the result is none rather than a scan
    // with empty counts.
    EXPECT_FALSE(ChildProcessMonitor::scanLogTail(QString::fromStdString(folder + "php-fpm.log"), scan->lastLine,
                                                  ChildProcessMonitor::logTailLimit));
}

// A tail is cut by bytes and can begin in the middle of a character. One broken character at the
// front must not change how the rest is decoded, or a marker with an accent would no longer match.
TEST(ChildProcessMonitor, LogTailCutInsideUtf8StillMatchesItsMarker) {
    std::string folder = plix::testing::makeTempDir("log") + "/";
    std::string path = folder + "nginx-error.log";
    std::string marker = "worker process 1 exited on signal 11 while reading \"/caf\xC3\xA9\"";
    // The tail starts right after the first byte of "é" of the filler line.
    std::string filler = std::string(10, 'a') + "\xC3\xA9\n";
    std::string text = filler + marker + "\n" + "worker process 2 exited on signal 6\n";
    plix::testing::writeFile(path, text);
    // The filler is 13 bytes: ten letters, C3, A9 and the line end. Leaving out 11 bytes makes the
    // tail begin at A9, a continuation byte without its lead.
    qint64 limit = static_cast<qint64>(text.size() - 11);
    auto scan = ChildProcessMonitor::scanLogTail(QString::fromStdString(path), QString::fromUtf8(marker), limit);
    ASSERT_TRUE(scan);
    // Only the line after the marker counts. Had the marker not matched, its own SIGSEGV would be
    // in the counts too.
    EXPECT_EQ(scan->counts, (QMap<QString, int>{{"SIGABRT", 1}}));

    // FF never occurs in UTF-8, and here it is part of the text itself, as the limit of 1024 takes
    // in the whole file. The line is still read, with the byte as the Latin-1 character U+00FF.
    plix::testing::writeFile(path, "\xFF worker process 3 exited on signal 11\n");
    scan = ChildProcessMonitor::scanLogTail(QString::fromStdString(path), std::nullopt, 1024);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->lastLine, QStringLiteral("\u00FF worker process 3 exited on signal 11"));
}
