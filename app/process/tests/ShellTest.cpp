// The process runner on real commands: every task form, event order and texts, exit codes, output split across
// reads, large output, stopping.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <signal.h>

#include <mutex>
#include <unistd.h>

#include "app/process/ChildProcessMonitor.h"
#include "app/process/LoginShell.h"
#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/process/StreamReader.h"
#include "app/process/tests/ShellTestSupport.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;
using Recorder = plix::testing::ShellRecorder;

namespace {}  // namespace

// One decoder takes the steps in order, so each expected text depends on the bytes left by the
// step before: C3 is held back after "caf" and joins A9 in the next chunk. No value stands both
// for "nothing complete yet" and for a dropped chunk. Reordering the rows changes the results.
TEST(Utf8ChunkDecoder, KeepsAnUnfinishedCharacterForTheNextChunkAndDropsInvalidChunks) {
    Utf8ChunkDecoder decoder;
    const struct {
        QByteArray chunk;
        std::optional<QString> text;
    } steps[] = {
        {"ab", QString("ab")},
        {"caf\xC3", QString("caf")},  // é split after its lead byte
        {"\xA9!", QString::fromUtf8("\xC3\xA9!")},
        {"\xE2\x82", std::nullopt},  // € with its last byte missing: nothing yet
        {"\xAC", QString::fromUtf8("\xE2\x82\xAC")},
        {"x\xFFy", std::nullopt},  // invalid: dropped whole
        {"\xF0\x9F\x98", std::nullopt},
        {"\x80 ok", QString::fromUtf8("\xF0\x9F\x98\x80 ok")},
    };
    for (const auto& step : steps) {
        EXPECT_EQ(decoder.decode(step.chunk), step.text) << step.chunk.toHex().toStdString();
    }
    // The last chunk brings the fourth byte of F0 9F 98 80, so nothing may be left waiting.
    EXPECT_TRUE(decoder.pending().isEmpty());
}

// The table pins the exact written form, then a real launch shows that the form is read back as
// the same path. For /a\b, quoting turns the one backslash into two and the string rule turns
// those into four. A percent sign is doubled too, and its path is quoted although it has no space.
TEST(DesktopEntryExec, APlainPathStaysAsItIsAndAnyOtherIsQuotedAndEscapedTwice) {
    const std::pair<QString, QString> cases[] = {
        {"/opt/plix/bin/Plix", "/opt/plix/bin/Plix"},
        {"/opt/Plix Apps/Plix", R"("/opt/Plix Apps/Plix")"},
        // Quoting escapes '"', '$', '`' and '\'; the string rule then doubles every backslash.
        {R"(/a"b$c`d)", R"("/a\\"b\\$c\\`d")"},
        {R"(/a\b)", R"("/a\\\\b")"},
        {"/a%b", R"("/a%%b")"},
    };
    for (const auto& [program, expected] : cases)
        EXPECT_EQ(desktopEntryExecProgram(program), expected) << program.toStdString();

    // GLib's own reader runs the very program. ('%' is left out: GLib looks for the written "%%" before expanding.)
    const QString gio = QStandardPaths::findExecutable("gio");
    ASSERT_FALSE(gio.isEmpty()) << "gio (libglib2.0-bin) is installed by the dependency script";
    const QString root = QString::fromStdString(plix::testing::makeTempDir("exec"));
    // The first folder name needs only quotes, the second holds all four characters that are
    // escaped inside quotes.
    for (const QString& name : {QString("a b"), QString(R"(q"u$o`t\e)")}) {
        const QString program = root + "/" + name + "/prog", seen = root + "/seen";
        ASSERT_TRUE(QDir().mkpath(root + "/" + name));
        QFile script(program);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The script records the path it was started by. printf '%s' adds no newline, so the file
        // can be compared with the program path byte for byte. The target stands in single quotes,
        // so the temporary root must not contain one.
        script.write("#!/bin/sh\nprintf '%s' \"$0\" > '" + seen.toUtf8() + "'\n");
        // Closing flushes the script and gives up the write handle; Linux refuses to execute a
        // file that is still open for writing.
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile entry(root + "/t.desktop");
        ASSERT_TRUE(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=T\nExec=" + desktopEntryExecProgram(program).toUtf8() +
                    "\n");
        entry.close();
        // Both passes share this file. What the first pass left in it would end the second pass's
        // wait before its program had run.
        QFile::remove(seen);
        QProcess launch;
        launch.start(gio, {"launch", entry.fileName()});
        ASSERT_TRUE(launch.waitForFinished(30000));
        EXPECT_EQ(launch.exitCode(), 0) << launch.readAllStandardError().toStdString();
        // The end of gio is not the end of the program it launched, so the result is awaited
        // separately. The size is checked rather than existence because the shell's redirection
        // creates the file empty before printf writes to it.
        ASSERT_TRUE(plix::testing::waitUntil([&] { return QFileInfo(seen).size() > 0; }, 30000)) << name.toStdString();
        QFile got(seen);
        ASSERT_TRUE(got.open(QIODevice::ReadOnly));
        EXPECT_EQ(QString::fromUtf8(got.readAll()), program);
    }
}

TEST(Shell, ExecFormPublishesStartedThenFailedWithTheStatusThenStopped) {
    // The number in failed(n) is the exit status, or the bare signal number when the process was
    // killed: exit 3 gives failed(3) and SIGKILL gives failed(9), not 137.
    const struct {
        QString command;
        QStringList lifecycle;
        QString output;
        QString errors;
    } cases[] = {
        {"/bin/echo hello", {"started", "stopped"}, "hello\n", ""},
        {"/bin/sh -c 'echo oops >&2; exit 3'", {"started", "failed(3)", "stopped"}, "", "oops\n"},
        {"/bin/sh -c 'kill -KILL $$'", {"started", "failed(9)", "stopped"}, "", ""},
        {"/bin/true", {"started", "stopped"}, "", ""},
    };
    for (const auto& c : cases) {
        Shell shell;
        // The recorder connects before the run starts; connected later, it could miss the started
        // event that is checked below.
        Recorder recorder(shell);
        ASSERT_TRUE(shell.run(c.command));
        // The texts are part of the wait, so a wrong or missing text shows up as a timeout here,
        // with the lifecycle seen so far in the message.
        ASSERT_TRUE(waitUntil([&] {
            return recorder.hasStopped() && recorder.output() == c.output && recorder.errors() == c.errors;
        })) << c.command.toStdString()
            << ": " << recorder.lifecycle().join(' ').toStdString();
        EXPECT_EQ(recorder.lifecycle(), c.lifecycle) << c.command.toStdString();
        EXPECT_EQ(recorder.events.first().kind, ShellEvent::Kind::started);
        EXPECT_FALSE(shell.isRunning());
        // The ended task and its pipes stay until cleared.
        EXPECT_TRUE(shell.task);
        EXPECT_TRUE(shell.outputPipe);
    }
}

// A listener that queues what it hears (as the wizard's installer run does) hears all of the output before the
// failure, also when the main thread was busy while the run ended.
TEST(Shell, AListenerHearsAllOfTheOutputBeforeTheFailureAndTheEnd) {
    Shell shell;
    // The context object for both connections. It belongs to the main thread, so the queued calls
    // run only when that thread handles its events.
    QObject listener;
    QStringList heard;
    QObject::connect(
        &shell, &Shell::publisher, &listener,
        [&](const ShellEvent& event) {
            if (event.kind == ShellEvent::Kind::output || event.kind == ShellEvent::Kind::error)
                heard << "output";
            else
                heard << describe(event);
        },
        Qt::QueuedConnection);
    QString output;
    QObject::connect(
        &shell, &Shell::publisher, &listener,
        [&](const ShellEvent& event) {
            if (event.kind == ShellEvent::Kind::output || event.kind == ShellEvent::Kind::error) output += event.text;
        },
        Qt::QueuedConnection);
    ASSERT_TRUE(shell.run("/bin/sh -c 'echo working; echo \"Error: the last words\" >&2; exit 4'"));
    // The main thread takes no event until the runner has seen the end.
    for (int i = 0; i < 3000 && shell.isRunning(); ++i) QThread::msleep(10);
    // The loop above sleeps up to 3000 times 10 ms, 30 seconds, without handling events. The run
    // is therefore over while everything for the listener is still queued, which is the situation
    // under test.
    ASSERT_FALSE(shell.isRunning());
    ASSERT_TRUE(waitUntil([&] { return heard.contains("stopped"); })) << heard.join(' ').toStdString();
    // The slice runs from the failure to the end of the list, so an output event delivered after
    // the failure would appear in it and break the equality.
    EXPECT_EQ(heard.mid(heard.indexOf("failed(4)")), (QStringList{"failed(4)", "stopped"}))
        << heard.join(' ').toStdString();
    EXPECT_EQ(heard.first(), "started");
    EXPECT_TRUE(output.contains("working") && output.contains("Error: the last words")) << output.toStdString();
}

// A run that ends before its readers are attached still has all of its output heard before its end.
TEST(Shell, ARunEndingBeforeItsReadersAreAttachedIsHeardWholeBeforeItsEnd) {
    class SlowToAttach : public Shell {
    public:
        // The delay gives the short command time to write and exit before any reader exists. The
        // base method must still be called, or nothing would read the output.
        void attachOutputReader() override {
            QThread::msleep(300);
            Shell::attachOutputReader();
        }
    };
    SlowToAttach shell;
    Recorder recorder(shell);
    ASSERT_TRUE(shell.run("/bin/sh -c 'echo \"Error: said at once\"; exit 5'"));
    ASSERT_TRUE(waitUntil([&] { return recorder.hasStopped(); })) << recorder.lifecycle().join(' ').toStdString();
    QStringList order;
    for (const ShellEvent& event : recorder.events)
        order << (event.kind == ShellEvent::Kind::output ? QString("output") : describe(event));
    // The full order is compared, so the single line must arrive as one output event, after the
    // start and before the failure.
    EXPECT_EQ(order, (QStringList{"started", "output", "failed(5)", "stopped"})) << order.join(' ').toStdString();
}

TEST(Shell, ExecFormRunsInTheBinFolderWithTheGivenEnvironmentOrTheApplications) {
    const QString bin = Paths::shared().baseDir + "/bin/";
    ::setenv("PLIX_SHELL_TEST", "inherited", 1);
    {
        Shell shell;
        Recorder recorder(shell);
        // Without an environment argument the child gets the application's own variables. The form
        // ${NAME-unset} prints "unset" only for a variable that does not exist, so a missing
        // variable is told apart from an empty one.
        ASSERT_TRUE(shell.run("/bin/sh -c 'pwd; echo ${PLIX_SHELL_TEST-unset} ${ONLY-unset}'"));
        ASSERT_TRUE(waitUntil([&] { return recorder.hasStopped() && recorder.output().count('\n') == 2; }));
        EXPECT_EQ(recorder.output(), QDir(bin).canonicalPath() + "\ninherited unset\n");
    }
    {
        Shell shell;
        Recorder recorder(shell);
        // A given environment replaces the inherited one instead of adding to it: ONLY arrives as
        // 1, while PLIX_SHELL_TEST and even HOME are gone.
        ASSERT_TRUE(shell.run("/bin/sh -c 'echo ${PLIX_SHELL_TEST-unset} ${ONLY-unset} ${HOME-unset}'", false,
                              {{"ONLY", "1"}}));
        ASSERT_TRUE(waitUntil([&] { return recorder.hasStopped() && recorder.output().endsWith('\n'); }));
        EXPECT_EQ(recorder.output(), "unset 1 unset\n");
    }
}

TEST(Shell, LoginPathFormRunsInTheGivenFolderWithTheBinFolderFirstOnPath) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("site"));
    const QString bin = Paths::shared().baseDir + "/bin/";
    {
        Shell shell;
        Recorder recorder(shell);
        ASSERT_TRUE(shell.runInDirectory("pwd; echo \"$PATH\"", folder));
        ASSERT_TRUE(waitUntil([&] { return recorder.hasStopped() && recorder.output().count('\n') == 2; }));
        const QStringList lines = recorder.output().split('\n');
        EXPECT_EQ(lines[0], QDir(folder).canonicalPath());
        // Only the beginning is fixed, since the rest of the search path depends on the machine
        // and its login shell.
        EXPECT_TRUE(lines[1].startsWith(bin)) << lines[1].toStdString();
        EXPECT_TRUE(lines[1].split(':').contains("/usr/bin")) << "whatever the login shell: " << lines[1].toStdString();
        EXPECT_EQ(recorder.lifecycle(), QStringList({"started", "stopped"}));
    }
}

TEST(Shell, TheLoginPathFormFallsBackToTheInheritedPathWithoutALoginShellPath) {
    // The rows go down the order of preference: a login path wins and "/ignored" is dropped,
    // without one the inherited path is used, and if that is empty too, /usr/bin:/bin. The bin
    // folder leads in each result.
    struct Case {
        std::optional<QString> login;
        QString inherited;
        QString path;
    };
    const QList<Case> cases{{QString("/opt/x/bin:/usr/bin"), "/ignored", "/b/bin/:/opt/x/bin:/usr/bin"},
                            {std::nullopt, "/usr/local/bin:/usr/bin:/bin", "/b/bin/:/usr/local/bin:/usr/bin:/bin"},
                            {std::nullopt, "", "/b/bin/:/usr/bin:/bin"}};
    for (const Case& c : cases)
        EXPECT_EQ(Shell::loginTaskSearchPath("/b/bin/", c.login, c.inherited), c.path) << c.inherited.toStdString();
}

TEST(Shell, UserShellFormSourcesTheStartupFileFirst) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("site"));
    {
        Shell probe;
        // An undetected shell becomes "other" and is skipped like any shell besides bash and zsh,
        // because the check below needs a start-up file to be sourced.
        const QString name = detectUserShellName(probe.userShellPath()).value_or("other");
        if (name != "bash" && name != "zsh") {
            GTEST_SKIP() << "the user's login shell " << probe.userShellPath().toStdString() << " has no start-up line";
        }
    }
    {
        // Both files are written because either shell may be the user's. The command prints "none"
        // instead of "sourced" if the file was not read before it ran.
        plix::testing::writeFile(plix::testing::tempHome() + "/.bashrc", "export FROM_RC=sourced\n");
        plix::testing::writeFile(plix::testing::tempHome() + "/.zshrc", "export FROM_RC=sourced\n");
        Shell shell;
        Recorder recorder(shell);
        ASSERT_TRUE(shell.runWithShellRc("pwd; echo ${FROM_RC-none}; exit 4", folder));
        ASSERT_TRUE(waitUntil([&] { return recorder.hasStopped() && recorder.output().count('\n') == 2; }));
        EXPECT_EQ(recorder.output(), QDir(folder).canonicalPath() + "\nsourced\n");
        // The status 4 belongs to the user's command, so sourcing the start-up file in front must
        // not hide it.
        EXPECT_EQ(recorder.lifecycle(), QStringList({"started", "failed(4)", "stopped"}));
    }
}

TEST(Shell, PseudoTerminalFormGivesATerminalOfTheGivenSize) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("pty"));
    Shell shell;
    Recorder recorder(shell);
    // stty reads its terminal from standard input, hence the <&1. The size is passed as columns
    // then rows, 132 and 43, but stty prints rows first, "43 132". The terminal turns each newline
    // into a carriage return and newline, which the expected text includes.
    ASSERT_TRUE(shell.runInPseudoTerminal(
        "/usr/bin/tty -s || echo no-tty-on-stdin; /usr/bin/stty size <&1; [ -t 1 ] && [ -t 2 ] && echo terminal; echo $TERM $COLUMNS $LINES; pwd; exit 2",
        folder, 132, 43));
    EXPECT_FALSE(shell.outputPipe);
    ASSERT_TRUE(waitUntil([&] { return recorder.hasStopped(); }));
    EXPECT_EQ(recorder.lifecycle(), QStringList({"started", "failed(2)", "stopped"}));
    // Nothing follows the end: every output event came before it.
    EXPECT_EQ(recorder.events.last().kind, ShellEvent::Kind::stopped);
    // Standard input is the null device; the terminal is standard output and standard error.
    EXPECT_EQ(recorder.output().toStdString(), ("no-tty-on-stdin\r\n43 132\r\nterminal\r\nxterm-256color 132 43\r\n" +
                                                QDir(folder).canonicalPath() + "\r\n")
                                                   .toStdString());
    EXPECT_FALSE(shell.isRunning());
}

TEST(Shell, PseudoTerminalThatCannotLaunchFallsBackToPipesAndRaisesTheirError) {
    Shell shell;
    // The missing program makes both attempts fail, first the pseudo-terminal and then the pipes,
    // so the log line and the returned error can both be checked.
    shell.launchPath = "/nonexistent/shell";
    Recorder recorder(shell);
    ::testing::internal::CaptureStdout();
    auto result = shell.runInPseudoTerminal("true", QDir::tempPath(), 80, 24);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ENOENT);
    EXPECT_NE(printed.find("Couldn't open a pseudo-terminal (No such file or directory), falling back to pipes"),
              std::string::npos)
        << printed;
    EXPECT_FALSE(shell.isRunning());
    // The task object remains after a failed launch, so its presence does not mean that something
    // is running; isRunning tells that.
    EXPECT_TRUE(shell.task);
    // Events still queued for the recorder are delivered here; without this the empty list would
    // prove little.
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.events.isEmpty());
}

TEST(Shell, ALaunchFailureRaisesTheErrorAndPublishesNothing) {
    Shell shell;
    shell.launchPath = "/nonexistent/shell";
    Recorder recorder(shell);
    // /bin/true exists, so ENOENT can only come from the replaced launch path.
    auto result = shell.run("/bin/true");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ENOENT);
    EXPECT_FALSE(shell.isRunning());
    EXPECT_TRUE(shell.task);
    QCoreApplication::processEvents();
    EXPECT_TRUE(recorder.events.isEmpty());
}

TEST(Shell, SeveralMegabytesOnBothStreamsArriveWholeEvenWhereReadsSplitCharacters) {
    // 3-byte characters, so read boundaries fall inside characters; both pipes fill at once.
    const int lines = 300000;
    Shell shell;
    Recorder recorder(shell);
    // The error stream is written in the background and the output in the foreground, and wait
    // keeps the shell alive until both are done. Each line is 8 bytes, one letter, two 3-byte
    // characters and a newline, so each stream carries 2,400,000 bytes.
    ASSERT_TRUE(
        shell.run(QString("/bin/bash -c \"(yes 'E€€' | head -n %1 >&2) & yes 'O€€' | head -n %1; wait\"").arg(lines)));
    const QString line = QString::fromUtf8("€€\n");
    // QString counts UTF-16 units, not bytes: 1 + 3 per line, 1,200,000 in all.
    const qsizetype expectedSize = lines * (1 + line.size());
    ASSERT_TRUE(waitUntil(
        [&] {
            // Sizes are cheap to poll, and "at least" lets surplus text end the wait and fail in
            // the exact comparison below. The differing first letters would reveal text that
            // landed in the wrong stream.
            return recorder.hasStopped() && recorder.output().size() >= expectedSize &&
                   recorder.errors().size() >= expectedSize;
        },
        60000))
        << recorder.output().size() << " " << recorder.errors().size();
    EXPECT_EQ(recorder.output(), (QString("O") + line).repeated(lines));
    EXPECT_EQ(recorder.errors(), (QString("E") + line).repeated(lines));
}

TEST(Shell, CapturedOutputIsTheWholeTextOrEmptyWhenItIsNotUtf8) {
    Shell shell;
    EXPECT_EQ(shell.captureOutput("printf 'caf\\303\\251'"), QString::fromUtf8("caf\xC3\xA9"));
    // Octal 377 is the byte FF, which never occurs in UTF-8. The whole capture becomes empty; the
    // valid letters around the byte are not kept.
    EXPECT_EQ(shell.captureOutput("printf 'a\\377b'"), "");
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("cap"));
    EXPECT_EQ(shell.captureOutputInDirectory("pwd", folder), QDir(folder).canonicalPath() + "\n");
    // The bin folder leads PATH.
    EXPECT_TRUE(shell.captureOutput("echo \"$PATH\"").startsWith(Paths::shared().baseDir + "/bin/"));
}

TEST(Shell, MarkedCaptureGivesTheTextBetweenTheMarkers) {
    Shell shell;
    if (!detectUserShellName(shell.userShellPath())) {
        GTEST_SKIP() << "the user's login shell " << shell.userShellPath().toStdString() << " runs no commands";
    }
    ::testing::internal::CaptureStdout();
    // The text is trimmed at both ends, and what the command writes to standard error is not part
    // of it.
    EXPECT_EQ(shell.runMarkedCapturingOutput("echo '  8.2.7  '; echo noise >&2"), "8.2.7");
    // Both markers came with nothing between them, which gives an empty text, distinct from the
    // missing value in the next check.
    EXPECT_EQ(shell.runMarkedCapturingOutput("true"), "");
    EXPECT_EQ(shell.runMarkedCapturingOutput("exit 0"), std::nullopt);  // the second marker never comes
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Detected launch path: " + shell.userShellPath().toStdString()), std::string::npos);
    EXPECT_NE(printed.find("Running command: "), std::string::npos);
    EXPECT_NE(printed.find("echo QUANDOR-PLIX-MARKER; true; echo QUANDOR-PLIX-MARKER"), std::string::npos);
}

TEST(Shell, QuietRunPrintsBothStreamsAfterTheEnd) {
    Shell shell;
    ::testing::internal::CaptureStdout();
    // Waiting on the result blocks this thread without running its event loop, so the quiet run
    // must finish and print without help from it.
    auto done = shell.runQuietly("echo quiet-out; echo quiet-err >&2");
    done.waitForFinished();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    // Each stream's text already ends in the newline from echo and is followed by one more; output
    // is printed before errors.
    EXPECT_NE(printed.find("quiet-out\n\nquiet-err\n\n"), std::string::npos) << printed;
    EXPECT_FALSE(shell.task);
}

TEST(Shell, StoppingAnIdleRunnerCallsTheCompletionAtOnce) {
    Shell shell;
    int calls = 0;
    ::testing::internal::CaptureStdout();
    // Both calls are made without any wait afterwards, so the completions must run before the
    // calls return.
    shell.forceStop([&] { ++calls; });
    shell.terminate([&] { ++calls; }, 3);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(printed, "Process is not running - won't stop\nProcess is not running - won't stop\n");
}

TEST(Shell, TerminateEndsATaskThatHonoursSigtermWithItsWholeGroup) {
    Shell shell;
    Recorder recorder(shell);
    // The login-PATH form keeps bash as the parent of the real command: the group signal reaches both.
    ASSERT_TRUE(shell.runInDirectory("/bin/sleep 300; echo after", QDir::tempPath()));
    // Read before stopping, because the completion finds the task already cleared. The process id
    // serves as the group id, since the task leads its own group.
    const pid_t group = shell.task->processIdentifier();
    bool completed = false;
    bool clearedFirst = false;
    bool onMainThread = false;
    shell.terminate(
        [&] {
            completed = true;
            // A completion may rely on the runner being empty already, so this is sampled inside
            // the callback and not after the wait.
            clearedFirst = !shell.task && !shell.isRunning();
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        },
        10);
    ASSERT_TRUE(waitUntil([&] { return completed; }));
    EXPECT_TRUE(clearedFirst);
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(shell.outputPipe);
    // Ended because it was asked to: no failure.
    EXPECT_EQ(recorder.lifecycle(), QStringList({"started", "stopped"}));
    // The completion does not have to coincide with the last group member's disappearance, so the
    // group gets time to empty.
    EXPECT_TRUE(waitUntil([&] { return liveProcessGroupMembers(group) == 0; }));
}

TEST(Shell, EveryFormRegistersItsTaskWithTheCrashMonitorAndKeepsItsOwnHandler) {
    std::mutex mutex;
    QList<ChildProcessMonitor::Report> reports;
    // The hook and the checks at the end take the same lock, so the list is never read while a
    // report is being appended.
    ChildProcessMonitor::setCrashHook([&](const ChildProcessMonitor::Report& report) {
        std::lock_guard lock(mutex);
        reports.append(report);
    });
    const QString crash = "/bin/sh -c 'kill -SEGV $$'";
    {
        Shell shell;
        Recorder recorder(shell);
        ASSERT_TRUE(shell.run(crash));
        ASSERT_TRUE(waitUntil([&] { return recorder.hasStopped(); }));
        EXPECT_EQ(recorder.lifecycle(), QStringList({"started", "failed(11)", "stopped"}));
    }
    {
        Shell shell;
        Recorder recorder(shell);
        // Another command than above: reports of one command and signal are throttled.
        ASSERT_TRUE(shell.runInPseudoTerminal("/bin/bash -c 'kill -SEGV $$'; exit $?", QDir::tempPath(), 80, 24));
        ASSERT_TRUE(waitUntil([&] { return recorder.hasStopped(); }));
        // Here the outer shell survives and passes the status on with exit $?, so 139 arrives as
        // an ordinary exit status, while the first run above was itself killed and gave the bare
        // 11.
        EXPECT_EQ(recorder.lifecycle(), QStringList({"started", "failed(139)", "stopped"}));
    }
    std::lock_guard lock(mutex);
    // Exactly two reports, one for each form, in the order of the runs: the first run has stopped
    // before the second begins.
    ASSERT_EQ(reports.size(), 2);
    EXPECT_EQ(reports[0].site, "shell");
    // The name is the program's without its folder or arguments: /bin/sh -c ... is reported as
    // "sh".
    EXPECT_EQ(reports[0].command, "sh");
    EXPECT_EQ(reports[0].signalName, "SIGSEGV");
    EXPECT_FALSE(reports[0].fromExitStatus);
    // The terminal's shell outlives the crashed command and exits with 128 + 11.
    EXPECT_EQ(reports[1].site, "shell");
    EXPECT_EQ(reports[1].command, "bash");
    EXPECT_TRUE(reports[1].fromExitStatus);
}
