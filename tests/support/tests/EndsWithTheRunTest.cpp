// A test run's leftovers end with it: a child that left the run's session and the shell's own child, left by a
// run that ends as usual and by one killed with SIGKILL, which can clean up nothing itself.
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <unistd.h>

#include "tests/support/EndsWithParent.h"
#include "tests/support/TempHome.h"

namespace plix::testing {
namespace {

constexpr auto fileVariable = "PLIX_TEST_LEFTOVERS_FILE";
constexpr auto waitVariable = "PLIX_TEST_LEFTOVERS_WAIT";

QByteArray readWhenWritten(const QString& path) {
    for (int tries = 0; tries < 400; ++tries) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) return file.readAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// Run by the case below in a process of its own: setsid(1) takes the shell out of the session, and the shell's
// background sleep is its child; the shell then becomes a sleep itself.
TEST(LeavingRun, LeavesADetachedChildAndAGrandchild) {
    const char* file = std::getenv(fileVariable);
    ASSERT_NE(file, nullptr);
    const QString script = QStringLiteral("sleep 600 & echo $$ $! > '%1.part' && mv '%1.part' '%1' && exec sleep 601")
                               .arg(QString::fromUtf8(file));
    ASSERT_TRUE(QProcess::startDetached(QStringLiteral("setsid"), {"-f", "sh", "-c", script}));
    ASSERT_FALSE(readWhenWritten(QString::fromUtf8(file)).isEmpty());
    if (std::getenv(waitVariable) != nullptr) {
        for (;;) ::pause();
    }
}

bool sleeps(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    return line.contains("(sleep)") && line.mid(line.lastIndexOf(')') + 2, 1) != "Z";
}

TEST(EndsWithTheRun, NothingALeavingRunStartedRemains) {
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "killed" : "ended");
        const QString file = QString::fromStdString(tempHome()) + (killed ? "/killed" : "/ended");
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(fileVariable, file);
        if (killed) environment.insert(waitVariable, "1");
        QProcess run;
        endWithParent(run);
        run.setProcessEnvironment(environment);
        run.setProcessChannelMode(QProcess::MergedChannels);
        run.start(QString::fromStdString(std::filesystem::read_symlink("/proc/self/exe").string()),
                  {"--gtest_filter=LeavingRun.*"});
        ASSERT_TRUE(run.waitForStarted());
        const QStringList pids = QString::fromUtf8(readWhenWritten(file)).split(' ', Qt::SkipEmptyParts);
        ASSERT_EQ(pids.size(), 2) << run.readAll().toStdString();
        // Both are up before the run ends.
        for (int tries = 0; tries < 200 && !(sleeps(pids[0].toLongLong()) && sleeps(pids[1].toLongLong())); ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(sleeps(pids[0].toLongLong()) && sleeps(pids[1].toLongLong()));
        if (killed) ::kill(pid_t(run.processId()), SIGKILL);
        ASSERT_TRUE(run.waitForFinished(60000));
        if (!killed) {
            EXPECT_EQ(run.exitCode(), 0) << run.readAll().toStdString();
        }

        bool remains = true;
        for (int tries = 0; tries < 500 && remains; ++tries) {
            remains = sleeps(pids[0].toLongLong()) || sleeps(pids[1].toLongLong());
            if (remains) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_FALSE(remains);
        for (const QString& pid : pids)
            if (sleeps(pid.toLongLong())) ::kill(pid_t(pid.toLongLong()), SIGKILL);
    }
}

}  // namespace
}  // namespace plix::testing
