/*
 * Starts shell commands through ChildProcessGroup and checks the lines, the wait status and the
 * processes left behind. The command's callbacks arrive on a serial queue and record what they see
 * in a CommandRun under its mutex, while the test thread blocks on the condition variable until an
 * end is recorded. Starting, terminating and dropping a group are done on that queue through
 * syncFor. Where a test must show that nothing more comes, it drains the queue before it looks at
 * the records.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QStringList>

#include <condition_variable>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dispatch/Dispatch.h"
#include "platform/process/ChildProcessGroup.h"
#include "tests/support/TempHome.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Holds just a search path, so the shell finds its tools while nothing else from the test's own
// environment can influence a command.
const QMap<QString, QString> plainEnvironment{{"PATH", "/usr/bin:/bin"}};

// One command on its own queue: the lines and the end as the callbacks saw them.
struct CommandRun {
    // Declared first and so destroyed last: the group and the records the callbacks write to go
    // before the queue does.
    dispatch::SerialQueue queue{QStringLiteral("test.child-group")};
    std::mutex mutex;
    std::condition_variable changed;
    QStringList lines;
    // Raw wait statuses, to be taken apart with WIFEXITED and the like. A list and not a single
    // value, so that an end reported twice shows as a size of 2.
    QList<int> exits;
    // What had arrived when the end was reported. Comparing this copy, not the live list, shows
    // that the output came before the end.
    QStringList linesAtExit;
    std::shared_ptr<ChildProcessGroup> group;
    std::optional<ChildProcessGroup::SpawnError> error;

    // Blocks until the start has run on the queue, so right afterwards the caller can look at
    // group or error, of which the start sets one.
    void start(const QString& command, const QString& directory = QDir::tempPath(),
               const QMap<QString, QString>& environment = plainEnvironment) {
        queue.syncFor(
            [&] {
                auto started = ChildProcessGroup::start(
                    command, directory, environment, queue,
                    [this](const QString& line) {
                        std::lock_guard lock(mutex);
                        lines << line;
                    },
                    [this](int status) {
                        std::lock_guard lock(mutex);
                        exits << status;
                        // Copied under the same lock and before the wake-up, so a test that
                        // waitForExit has released finds the snapshot complete.
                        linesAtExit = lines;
                        changed.notify_all();
                    });
                if (started)
                    group = *started;
                else
                    error = started.error();
            },
            5s);
    }
    // Gives the first recorded status. On a timeout the expectation fails without stopping the
    // test, and the result is -1.
    int waitForExit(std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, limit, [&] { return !exits.isEmpty(); }));
        return exits.value(0, -1);
    }
    // The callbacks capture this. Dropping the group on its queue and then draining lets those
    // already queued finish while the members still exist.
    ~CommandRun() {
        queue.syncFor([&] { group.reset(); }, 5s);
        queue.drain();
    }
};

TEST(ChildProcessGroup, OutputBecomesLines) {
    struct Case {
        const char* command;
        QStringList lines;
    };
    for (const auto& c : {
             // In order: CR LF is one line break; blank lines vanish and a last line needs no
             // newline; a lone CR, as progress displays send it, also ends a line; two bytes that
             // are not UTF-8 become one replacement character each; standard error joins the
             // output; closing standard output alone does not end the reading.
             Case{"printf 'a\\r\\nb\\n'", {"a", "b"}},
             Case{"printf 'one\\n\\n\\ntwo'", {"one", "two"}},
             Case{"printf '10%%\\r20%%\\r30%%\\n'", {"10%", "20%", "30%"}},
             Case{"printf 'ok\\377\\376x\\n'", {QString("ok") + QChar(0xFFFD) + QChar(0xFFFD) + "x"}},
             Case{"echo out; echo err >&2", {"out", "err"}},
             Case{"exec 1>&-; echo only-err >&2", {"only-err"}},
         }) {
        CommandRun run;
        run.start(QString::fromUtf8(c.command));
        ASSERT_FALSE(run.error) << c.command;
        EXPECT_EQ(run.waitForExit(), 0) << c.command;
        EXPECT_EQ(run.linesAtExit, c.lines) << c.command;
    }
}

TEST(ChildProcessGroup, ALongLineWithoutAnEndComesInPieces) {
    CommandRun run;
    // Makes 40000 letters with no line break among them; the break comes from the final echo.
    run.start("head -c 40000 /dev/zero | tr '\\0' a; echo");
    run.waitForExit();
    std::lock_guard lock(run.mutex);
    const QStringList pieces = run.lines;
    // At least two pieces show that the text was cut before its line break came.
    ASSERT_GE(pieces.size(), 2);
    qsizetype total = 0;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        total += pieces[i].size();
        EXPECT_EQ(pieces[i], QString(pieces[i].size(), 'a'));
        // A piece is cut as soon as more than one chunk is pending; only the rest may be shorter.
        if (i + 1 < pieces.size()) {
            EXPECT_GT(pieces[i].size(), ChildProcessGroup::chunkSize);
        }
        // Leaves room for one full chunk pending and another arriving before the cut.
        EXPECT_LE(pieces[i].size(), 2 * ChildProcessGroup::chunkSize);
    }
    // The pieces together are as long as the input, so cutting neither loses nor repeats a
    // character.
    EXPECT_EQ(total, 40000);
}

TEST(ChildProcessGroup, TheEnvironmentIsExactlyTheGivenOneAndOnlyDescriptorsZeroToTwoReachTheChild) {
    // A descriptor of ours without close-on-exec must not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // A number below 3 would be a standard stream, which the child has anyway, and the listing
    // could then not show a leak.
    ASSERT_GE(leaked, 3);
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("cwd"));
    CommandRun run;
    // The shell expands $$ to its own id, so ls lists the shell's descriptors and not the one it
    // opens itself to read the folder.
    run.start("env; pwd; ls /proc/$$/fd", folder, {{"PATH", "/usr/bin:/bin"}, {"ZETA", "a b=c"}});
    EXPECT_EQ(run.waitForExit(), 0);
    ::close(leaked);
    QStringList lines = run.linesAtExit;
    lines.removeAll("PWD=" + folder);  // the shell adds its own PWD
    EXPECT_EQ(lines, (QStringList{"PATH=/usr/bin:/bin", "ZETA=a b=c", folder, "0", "1", "2"}));
}

TEST(ChildProcessGroup, TerminateStopsTheGroupAndTheEndComesOnce) {
    CommandRun run;
    // Both sleeps are in the group. The shell must die of SIGTERM as well, or it would go on to
    // the echo and leave a line.
    run.start("sleep 30 & sleep 30; echo never");
    ASSERT_TRUE(run.group);
    run.queue.syncFor(
        [&] {
            run.group->terminate();
            run.group->terminate();
        },
        5s);
    const int status = run.waitForExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    // A call after the end must be harmless too; the drain that follows gives a wrongly repeated
    // end the chance to be recorded before the count.
    run.queue.syncFor([&] { run.group->terminate(); }, 5s);
    run.queue.drain();
    std::lock_guard lock(run.mutex);
    EXPECT_EQ(run.exits.size(), 1);
    EXPECT_TRUE(run.lines.isEmpty());
}

TEST(ChildProcessGroup, AChildIgnoringTermIsKilledAfterTheGraceAndTheEndWaitsForIt) {
    CommandRun run;
    const auto began = std::chrono::steady_clock::now();
    // Ignored before the fork, so the child ignores TERM from its first moment on.
    run.start("trap '' TERM; sleep 60 & echo started");
    ASSERT_TRUE(run.group);
    const pid_t group = run.group->pid();
    const int status = run.waitForExit(40s);
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;  // the shell's own status
    EXPECT_GE(took, ChildProcessGroup::killGrace - 100ms);
    // Signal 0 delivers nothing and merely asks whether the group exists; ESRCH says that no
    // process is in it.
    EXPECT_EQ(::kill(-group, 0), -1);  // the group was empty when the end came
    EXPECT_EQ(errno, ESRCH);
    run.queue.drain();
    std::lock_guard lock(run.mutex);
    EXPECT_EQ(run.exits.size(), 1);
    EXPECT_EQ(run.lines, QStringList{"started"});
}

// The count includes the descriptor opendir uses for the listing itself. That is the same in every
// call, so compare two counts and do not read one as a total.
int openDescriptors() {
    int count = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    while (dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
    ::closedir(dir);
    return count;
}

TEST(ChildProcessGroup, ASpawnInAMissingFolderFailsAndKeepsNoDescriptor) {
    CommandRun run;
    run.queue.syncFor([] {}, 5s);  // the queue's thread has its own descriptors
    const int before = openDescriptors();
    run.start("echo x", QDir::tempPath() + "/no-such-folder-here");
    EXPECT_EQ(openDescriptors(), before);
    ASSERT_TRUE(run.error);
    // ENOENT has the number 2 on Linux, which is the figure in the error's text.
    EXPECT_EQ(*run.error, (ChildProcessGroup::SpawnError{ChildProcessGroup::SpawnError::Kind::spawn, ENOENT}));
    EXPECT_EQ(run.error->text(), "spawn(2)");
    EXPECT_FALSE(run.group);
}

TEST(ChildProcessGroup, ADroppedGroupCallsNothing) {
    CommandRun run;
    run.start("echo early; sleep 0.3; echo late");
    ASSERT_TRUE(run.group);
    const pid_t pid = run.group->pid();
    run.queue.syncFor([&] { run.group.reset(); }, 5s);
    int status = 0;
    // The wait succeeds only if nobody else has reaped the child, so the dropped group must leave
    // that to the test. How the child ended is not checked.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);  // reaped here, so nothing is left behind
    run.queue.drain();
    std::lock_guard lock(run.mutex);
    EXPECT_TRUE(run.exits.isEmpty());
    // Whether "early" got through before the drop depends on timing, so just the later line is
    // ruled out.
    EXPECT_FALSE(run.lines.contains("late"));
}

TEST(ChildProcessGroup, LeftoverGroupsAreKilledOnlyWhenTheStartTimeAgrees) {
    const auto own = ChildProcessGroup::startTimeOfProcess(::getpid());
    ASSERT_TRUE(own);
    // The start time is in seconds since the epoch, comparable with time(); a second of rounding
    // is allowed here and a year of running time below.
    EXPECT_LE(*own, double(::time(nullptr)) + 1);
    EXPECT_GT(*own, double(::time(nullptr)) - 24 * 3600 * 365);
    EXPECT_FALSE(ChildProcessGroup::startTimeOfProcess(0));

    CommandRun run;
    // With exec the sleep takes over the shell's process, so the pid read below is the sleep's own
    // and its death by signal is the status reported.
    run.start("exec sleep 30");
    ASSERT_TRUE(run.group);
    const pid_t pid = run.group->pid();
    const auto started = ChildProcessGroup::startTimeOfProcess(pid);
    ASSERT_TRUE(started);
    ChildProcessGroup::killLeftoverGroup(pid, *started - 1.0);  // another process by now: left alone
    EXPECT_EQ(::kill(pid, 0), 0);
    // The run still watches its child, so the kill arrives as an ordinary end with SIGKILL in the
    // status.
    ChildProcessGroup::killLeftoverGroup(pid, *started);
    const int status = run.waitForExit();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
}

}  // namespace
}  // namespace platform
