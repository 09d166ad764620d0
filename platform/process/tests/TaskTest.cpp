/*
 * Launches real children, mostly /bin/sh scripts, and checks what Task reports about them and what
 * they inherit. The usual path sets up the task, launches it, reads its output to the end through
 * a Pipe and then waits for the exit, after which the reason and status are valid. Setting an
 * executable descriptor or an identity takes launch through fork and exec instead of posix_spawn,
 * so several tests repeat the same check both ways. The checks that change the child's user need
 * root.
 */
#include "platform/process/Task.h"

#include <gtest/gtest.h>

#include "platform/process/tests/ShellTask.h"
#include "tests/support/ForkingHolders.h"
#include "tests/support/RootOnly.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <vector>
#include <thread>

using platform::Pipe;
using platform::Task;
using platform::TerminationReason;
using platform::testing::shellTask;

namespace {

// Reads before it waits: a child with more output than the pipe holds would block in its write,
// and waiting first would then never end. End of file comes once the child and whatever inherited
// its output have closed it.
QByteArray runCapturing(const std::shared_ptr<Task>& task) {
    auto pipe = Pipe::create();
    task->standardOutput = pipe;
    EXPECT_TRUE(task->launch().has_value());
    QByteArray output = pipe->readToEnd();
    task->waitUntilExit();
    return output;
}

}  // namespace

TEST(Task, ReportsExitStatusAndUncaughtSignal) {
    struct Case {
        const char* script;
        TerminationReason reason;
        int status;
    };
    // The status means two things: the exit code after a normal exit, the signal's number after an
    // uncaught signal. $$ makes the shell signal itself.
    const Case cases[] = {
        {"exit 0", TerminationReason::exit, 0},
        {"exit 3", TerminationReason::exit, 3},
        {"kill -SEGV $$", TerminationReason::uncaughtSignal, SIGSEGV},
        {"kill -KILL $$", TerminationReason::uncaughtSignal, SIGKILL},
    };
    for (const Case& c : cases) {
        auto task = shellTask(QString::fromLatin1(c.script));
        ASSERT_TRUE(task->launch().has_value()) << c.script;
        EXPECT_GT(task->processIdentifier(), 0);
        task->waitUntilExit();
        EXPECT_FALSE(task->isRunning()) << c.script;
        EXPECT_EQ(task->terminationReason(), c.reason) << c.script;
        EXPECT_EQ(task->terminationStatus(), c.status) << c.script;
    }
}

TEST(Task, TerminationHandlerRunsOnAnotherThreadWhileOnlyTheWatcherHoldsTheTask) {
    std::promise<std::pair<std::thread::id, int>> ended;
    {
        auto task = shellTask(QStringLiteral("exit 7"));
        task->setTerminationHandler([&](Task& done) {
            ended.set_value({std::this_thread::get_id(), done.terminationStatus()});
        });
        // The block's end drops the test's pointer, possibly while the child still runs, so the
        // handler depends on the reference kept for watching.
        ASSERT_TRUE(task->launch().has_value());
    }
    // Blocks until the handler has set the value, which also keeps the promise it refers to alive
    // until then.
    auto [thread, status] = ended.get_future().get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(status, 7);
}

TEST(Task, EnvironmentReplacesTheApplicationsAndDirectoryIsSet) {
    // HOME must come out empty, as the map lacks it: "one||/usr". The second task sets no map and
    // prints the application's own HOME.
    auto task = shellTask(QStringLiteral("echo \"$ONLY|$HOME|$(pwd)\""));
    task->environment = QMap<QString, QString>{{QStringLiteral("ONLY"), QStringLiteral("one")}};
    task->currentDirectory = QStringLiteral("/usr");
    EXPECT_EQ(runCapturing(task), QByteArray("one||/usr\n"));

    auto inherited = shellTask(QStringLiteral("printf %s \"$HOME\""));
    EXPECT_EQ(runCapturing(inherited), qgetenv("HOME"));
}

TEST(Task, ArgumentBytesReachTheChildExactlyInBothLaunches) {
    // A Latin-1 name is no UTF-8: as text it would lose its byte; the spawn and the fork-and-exec keep it.
    const QByteArray name("caf\xe9 \xff.txt");
    for (const bool opened : {false, true}) {
        SCOPED_TRACE(opened ? "fork and exec" : "spawn");
        auto task = Task::create();
        task->launchPath = QStringLiteral("/bin/sh");
        task->arguments = {QStringLiteral("-c"), QStringLiteral("exit 9")};
        // After -c and the script, "sh" becomes $0 and the name $1, so $# is 1. The text arguments
        // would exit with 9, so a status of 0 shows that the bytes took their place.
        task->argumentBytes = {"-c", "printf '%s|%s' \"$1\" \"$#\"", "sh", name};
        // An open descriptor selects the fork and exec, -1 the spawn.
        const int shell = opened ? ::open("/bin/sh", O_PATH | O_CLOEXEC) : -1;
        task->executableFd = shell;
        EXPECT_EQ(runCapturing(task), name + "|1");
        EXPECT_EQ(task->terminationStatus(), 0);
        if (shell >= 0) ::close(shell);
    }
}

TEST(Task, ChildRunsInItsOwnProcessGroup) {
    // The shell expands $$ before ps starts, so the group printed is the shell's; it must equal
    // the shell's own pid.
    auto task = shellTask(QStringLiteral("ps -o pgid= -p $$"));
    QByteArray output = runCapturing(task);
    EXPECT_EQ(output.trimmed().toInt(), task->processIdentifier());
    EXPECT_NE(output.trimmed().toInt(), static_cast<int>(::getpgrp()));
}

TEST(Task, GroupSignalReachesGrandchildrenHoldingThePipe) {
    // The grandchild keeps the write end open; only a group kill ends the read.
    auto task = shellTask(QStringLiteral("sleep 60 & echo started; wait"));
    auto pipe = Pipe::create();
    task->standardOutput = pipe;
    ASSERT_TRUE(task->launch().has_value());
    char buffer[16];
    // The shell echoes after it has forked the sleep, so once this read returns the grandchild
    // exists and the kill cannot come too early. The shell's wait keeps it alive to be killed too.
    ASSERT_GT(::read(pipe->readFd(), buffer, sizeof buffer), 0);
    EXPECT_TRUE(task->signalProcessGroup(SIGKILL));
    pipe->readToEnd();
    task->waitUntilExit();
    EXPECT_EQ(task->terminationReason(), TerminationReason::uncaughtSignal);
    EXPECT_EQ(task->terminationStatus(), SIGKILL);
}

// A fork another thread makes that goes on without exec holds a copy of every descriptor this process had then; a
// launch meanwhile still returns as soon as its program runs, and a failed one still says why. The forks stand
// for a library's or a test's children: they only sleep (async-signal-safe) until the test ends them.
TEST(Task, ALaunchReturnsWhileAnotherThreadsForksHoldOurDescriptors) {
    // Ends the forks (and so frees what they hold) however the test ends.
    const plix::testing::ForkingHolders holders;
    for (int launch = 0; launch < 20; ++launch) {
        // Launches 4, 9, 14 and 19 fail, so both outcomes are tried among the forks.
        const bool fails = launch % 5 == 4;
        auto started = std::async(std::launch::async, [fails] {
            auto task = fails ? platform::Task::create() : shellTask(QStringLiteral("exit 7"));
            if (fails) task->launchPath = QStringLiteral("/nonexistent/program");
            auto result = task->launch();
            if (result) task->waitUntilExit();
            // One number carries both results: 7 is an exit status, and a launch error comes back
            // as its negated errno, which no exit status can equal.
            return result ? task->terminationStatus() : -result.error().code;
        });
        // A launch that waited on what the forks hold would wait until they end: the holders end them.
        ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "launch " << launch;
        EXPECT_EQ(started.get(), fails ? -ENOENT : 7) << "launch " << launch;
    }
}

TEST(Task, LaunchFailureIsReportedAndNothingRuns) {
    auto task = Task::create();
    task->launchPath = QStringLiteral("/nonexistent/program");
    bool called = false;
    task->setTerminationHandler([&](Task&) { called = true; });
    auto result = task->launch();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ENOENT);
    EXPECT_FALSE(result.error().message.isEmpty());
    EXPECT_FALSE(task->isRunning());
    EXPECT_EQ(task->processIdentifier(), 0);
    // A zero limit still gives true: after a failed launch there is no end to wait for.
    EXPECT_TRUE(task->waitUntilExit(std::chrono::milliseconds(0)));
    EXPECT_FALSE(called);
}

TEST(Task, AnOpenedFileRunsInPlaceOfThePathAndItsFailuresAreReported) {
    // The path names a program that does not exist: what runs is the opened file.
    const int shell = ::open("/bin/sh", O_PATH | O_CLOEXEC);
    ASSERT_GE(shell, 0);
    auto task = Task::create();
    task->launchPath = QStringLiteral("/nonexistent/sh");
    // Without further arguments $0 is argv[0], so the output shows the missing path as the name
    // while the opened shell does the work. Environment and folder must hold in this form of
    // launch as well.
    task->arguments = {QStringLiteral("-c"), QStringLiteral("printf '%s|%s|%s' \"$0\" \"$ONLY\" \"$(pwd)\"")};
    task->environment = QMap<QString, QString>{{QStringLiteral("ONLY"), QStringLiteral("one")}};
    task->currentDirectory = QStringLiteral("/usr");
    task->executableFd = shell;
    EXPECT_EQ(runCapturing(task), QByteArray("/nonexistent/sh|one|/usr"));
    EXPECT_EQ(task->terminationStatus(), 0);

    auto nowhere = Task::create();
    nowhere->launchPath = QStringLiteral("/bin/sh");
    nowhere->executableFd = shell;
    // The program is valid here, so ENOENT stems from the folder change. That happens in the child
    // after the fork, yet launch must report it and leave no pid behind.
    nowhere->currentDirectory = QStringLiteral("/nonexistent/folder");
    auto failed = nowhere->launch();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, ENOENT);
    EXPECT_EQ(nowhere->processIdentifier(), 0);
    ::close(shell);
}

TEST(Task, AChildRunsAsAnotherUserWithOnlyTheListedAmbientCapability) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to change a child's user";
    auto task = shellTask(QStringLiteral("id -u; id -g; id -G; grep -E '^Cap(Eff|Amb)' /proc/self/status"));
    // Capability 10 is bit 10 of the mask: 1 shifted left by 10 is 0x400, the value expected in
    // both lines. Leaving root clears the other effective capabilities, and the ambient one
    // survives the exec.
    task->identity = platform::ChildIdentity{65534, 65534, {65534, 100}, {10}};
    EXPECT_EQ(runCapturing(task),
              QByteArray("65534\n65534\n65534 100\nCapEff:\t0000000000000400\nCapAmb:\t0000000000000400\n"));
}

// Descriptors the application left open without close-on-exec (a library's sockets, pipes, a file in /dev/shm) stay
// with it, whichever way the child is started: spawned, run from an opened file, or under another user.
TEST(Task, AChildHoldsNoneOfTheApplicationsDescriptors) {
    // Plain pipe, socketpair and open set no close-on-exec flag, so an ordinary fork and exec
    // would pass these five descriptors on.
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const std::string shm = "/dev/shm/plix-task-test-" + std::to_string(::getpid());
    // Unlinked right after opening: the descriptor keeps the file alive, and no name stays behind
    // if the test stops early.
    const int file = ::open(shm.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(file, 0);
    ::unlink(shm.c_str());
    // The shell tests each number in its own descriptor table and prints those it finds. If
    // descriptor 5 had come through, the output would be "5 ran" instead of "ran".
    QString script = QStringLiteral("for fd in");
    for (int fd : {pipe[0], pipe[1], pair[0], pair[1], file}) script += ' ' + QString::number(fd);
    script += QStringLiteral("; do [ -e /proc/self/fd/$fd ] && printf '%s ' $fd; done; echo ran");

    const int shell = ::open("/bin/sh", O_PATH | O_CLOEXEC);
    ASSERT_GE(shell, 0);
    struct Case {
        const char* way;
        std::function<void(Task&)> prepare;
    };
    std::vector<Case> cases = {
        {"spawned", [](Task&) {}},
        {"from an opened file", [shell](Task& task) { task.executableFd = shell; }},
    };
    if (::geteuid() == 0)
        cases.push_back({"as another user", [](Task& task) {
                             // No ambient capabilities are listed, so this case is a plain change
                             // of user.
                             task.identity = platform::ChildIdentity{65534, 65534, {65534}, {}};
                         }});
    for (const Case& c : cases) {
        auto task = shellTask(script);
        c.prepare(*task);
        EXPECT_EQ(runCapturing(task), QByteArray("ran\n")) << c.way;
    }
    for (int fd : {pipe[0], pipe[1], pair[0], pair[1], file, shell}) ::close(fd);
}

TEST(Task, SignalNamesUseThisSystemsNumbering) {
    EXPECT_EQ(platform::signalName(SIGSEGV), QStringLiteral("SIGSEGV"));
    EXPECT_EQ(platform::signalName(SIGBUS), QStringLiteral("SIGBUS"));
    EXPECT_EQ(platform::signalName(10), QStringLiteral("SIGUSR1"));
    // No signal has this number, so the name must be empty and not an invented one.
    EXPECT_TRUE(platform::signalName(1000).isEmpty());
}
