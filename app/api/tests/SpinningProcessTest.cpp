// The wait the route tests run curl with: it ends on the child's real exit, whichever event loop takes it up, and a
// child that cannot start or hangs fails the test at once with the reason.
#include "tests/support/SpinningProcess.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TempHome.h"

namespace {

using plix::testing::runSpinning;
using plix::testing::SpinningRun;

TEST(SpinningProcessTest, GivesTheChildsOutputsAndExitCode) {
    const SpinningRun run = runSpinning("sh", {"-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(run.finished);
    EXPECT_TRUE(run.failure.isEmpty());
    EXPECT_EQ(run.code(), 3);
    EXPECT_EQ(run.standardOutput, "out\n");
    EXPECT_EQ(run.standardError, "err\n");
    const SpinningRun killed = runSpinning("sh", {"-c", "kill -KILL $$"});
    EXPECT_TRUE(killed.finished);
    EXPECT_EQ(killed.exitStatus, QProcess::CrashExit);
    EXPECT_EQ(killed.code(), -1);
}

// The server's handlers may turn an event loop of their own while the wait runs; when that inner loop reaps the
// child, the wait still sees the exit (a loop of waitForFinished() polls spun until its limit here).
TEST(SpinningProcessTest, AnExitReapedByAnEventLoopNestedInASlotEndsTheWait) {
    const std::string fifo = plix::testing::makeTempDir("spin") + "/go";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    bool reapedInside = false;
    QProcess* child = nullptr;
    const SpinningRun run = runSpinning(
        "sh", {"-c", "cat \"$0\" >/dev/null; echo done", QString::fromStdString(fifo)}, 20000, [&](QProcess& process) {
            child = &process;
            QObject::connect(&process, &QProcess::started, [&] {
                QTimer::singleShot(0, [&] {
                    // Let the child end, wait for its exit without reaping it, then turn the loop from inside this slot.
                    const int fd = ::open(fifo.c_str(), O_WRONLY);
                    ASSERT_GE(fd, 0);
                    ::close(fd);
                    siginfo_t info{};
                    ASSERT_EQ(::waitid(P_PID, id_t(child->processId()), &info, WEXITED | WNOWAIT | __WALL), 0);
                    QCoreApplication::processEvents();
                    reapedInside = child->state() == QProcess::NotRunning;
                });
            });
        });
    EXPECT_TRUE(reapedInside);
    EXPECT_TRUE(run.finished);
    EXPECT_TRUE(run.failure.isEmpty()) << run.failure.toStdString();
    EXPECT_EQ(run.standardOutput, "done\n");
}

TEST(SpinningProcessTest, AChildThatCannotStartOrHangsFailsAtOnceWithTheReason) {
    static SpinningRun missing, hanging;
    EXPECT_NONFATAL_FAILURE(missing = runSpinning("/nonexistent/program", {"-x"}),
                            "/nonexistent/program -x: could not start");
    EXPECT_FALSE(missing.finished);
    EXPECT_NONFATAL_FAILURE(hanging = runSpinning("sh", {"-c", "echo started >&2; exec sleep 60"}, 300),
                            "still running after 300 ms; killed; standard error: started");
    EXPECT_FALSE(hanging.finished);
    EXPECT_EQ(hanging.code(), -1);
}

}  // namespace
