// The shared helper client and the runner's group kills against the real helper binary, run as root the way systemd
// starts it (the listening socket handed over as descriptor 3), in a private system root.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <csignal>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/process/Shell.h"
#include "app/helperclient/HelperClient.h"
#include "app/process/tests/ShellTestSupport.h"
#include "helper/ClientRequirement.h"
#include "helper/tests/SocketActivatedHelper.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;
using Recorder = plix::testing::ShellRecorder;

namespace {

QString ownExecutable() { return QString::fromStdString(plix::testing::ownExecutable()); }

// The helper beside the executable, as in an installed application; as root the tests run from a root-owned copy
// and the helper joins it there (else the build's link beside the test executables serves).
void placeHelperBesideExecutable() {
    if (geteuid() == 0) plix::testing::rootOwnedCopy(PLIX_HELPER_BINARY, "bin/de.tarvimox.plix.helper");
}

class RealHelper : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the helper runs as root and kills as root";
        auto chain = helper::checkRootOwnedChain(ownExecutable());
        ASSERT_TRUE(chain) << "the tests run from a root-owned copy: " << chain.error().toStdString();
        placeHelperBesideExecutable();
        root = QString::fromStdString(plix::testing::makeTempDir("sys"));
        QDir().mkpath(root + "/run");
        QDir().mkpath(root + "/etc/de.tarvimox.plix.helper");
        plix::testing::writeFile((root + "/etc/de.tarvimox.plix.helper/authorized-clients.plist").toStdString(),
                                 ("<plist><dict><key>ExecutablePath</key><string>" + ownExecutable() +
                                  "</string><key>UserIDs</key><array><integer>0</integer></array></dict></plist>")
                                     .toStdString());
        // The shared client finds the helper's socket below this root.
        ::setenv("PLIX_SYSTEM_ROOT", root.toLocal8Bit().constData(), 1);
        startHelper();
    }

    void TearDown() override {
        if (helperPid > 0) {
            ::kill(helperPid, SIGTERM);
            ::waitpid(helperPid, nullptr, 0);
        }
    }

    void startHelper() {
        const QString binary =
            QFileInfo(QFileInfo(ownExecutable()).absolutePath() + "/de.tarvimox.plix.helper").canonicalFilePath();
        helperPid =
            helper::testing::startSocketActivatedHelper(binary, root, root + "/run/de.tarvimox.plix.helper.sock");
        ASSERT_GT(helperPid, 0);
    }

    QString helperLog() const {
        return QString::fromStdString(plix::testing::readFile((root + "/helper.log").toStdString()));
    }

    QString root;
    pid_t helperPid = -1;
};

}  // namespace

TEST_F(RealHelper, TheSharedClientsRoutesAreServed) {
    std::atomic<int> answered = 0;
    std::optional<std::expected<helper::SetPortCommandMessageReply, XpcError>> port;
    HelperClient::shared().send(appSetPortRoute, setPortMessage(2304), [&](auto reply) {
        port = reply;
        ++answered;
    });
    std::optional<std::expected<helper::AllowedCommandReply, XpcError>> hangup;
    HelperClient::shared().send(appProcessRoute, processCommandMessage("exec /bin/kill -HUP 4194304"), [&](auto reply) {
        hangup = reply;
        ++answered;
    });
    auto log = HelperClient::shared().sendAwaiting(appProcessLogRoute, processLogMessage("nginx"));
    log.waitForFinished();
    ASSERT_TRUE(waitUntil([&] { return answered == 2; }));

    ASSERT_TRUE(*port) << describeError(port->error()).toStdString() << helperLog().toStdString();
    EXPECT_EQ((*port)->log, "Port set to 2304");
    ASSERT_TRUE(*hangup) << describeError(hangup->error()).toStdString();
    ASSERT_TRUE(log.result()) << describeError(log.result().error()).toStdString();
    EXPECT_EQ(log.result()->log, "");
}

TEST_F(RealHelper, TerminateKillsAGroupThatIgnoresSigtermAfterTheGracePeriod) {
    Shell shell;
    Recorder recorder(shell);
    ASSERT_TRUE(shell.run("/bin/bash -c \"trap '' TERM; /bin/sleep 300 & /bin/sleep 300\""));
    const pid_t group = shell.task->processIdentifier();
    ASSERT_TRUE(waitUntil([&] { return liveProcessGroupMembers(group) == 3; }));

    bool completed = false;
    bool onMainThread = false;
    ::testing::internal::CaptureStdout();
    shell.terminate(
        [&] {
            completed = true;
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        },
        1.0);
    const bool finished = waitUntil([&] { return completed; });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(finished) << printed << helperLog().toStdString();
    EXPECT_TRUE(onMainThread);
    EXPECT_FALSE(shell.task);
    const std::string pid = std::to_string(group);
    EXPECT_NE(printed.find("Process " + pid + " ignored SIGTERM for 1.0s, killing it\n"), std::string::npos) << printed;
    EXPECT_TRUE(waitUntil([&] { return liveProcessGroupMembers(group) == 0; }));
    EXPECT_TRUE(waitUntil([&] { return recorder.hasStopped(); }));
    // The group is the application's own, ended by it; a stop that was asked for is no failure.
    EXPECT_EQ(printed.find("Running command: exec /bin/kill"), std::string::npos) << printed;
    EXPECT_FALSE(helperLog().contains("/bin/kill")) << helperLog().toStdString();
    EXPECT_EQ(recorder.lifecycle(), QStringList({"started", "stopped"}));
}

TEST_F(RealHelper, ForceStopKillsTheWholeGroupAtOnce) {
    Shell shell;
    Recorder recorder(shell);
    ASSERT_TRUE(shell.runInDirectory("/bin/sleep 300 & /bin/sleep 300", QDir::tempPath()));
    const pid_t group = shell.task->processIdentifier();
    ASSERT_TRUE(waitUntil([&] { return liveProcessGroupMembers(group) >= 3; }));
    bool completed = false;
    shell.forceStop([&] { completed = true; });
    ASSERT_TRUE(waitUntil([&] { return completed; })) << helperLog().toStdString();
    EXPECT_FALSE(shell.isRunning());
    EXPECT_TRUE(waitUntil([&] { return liveProcessGroupMembers(group) == 0; }));
}

TEST(SharedHelperClient, WithoutARunningHelperTheKillFailsAndStillCompletes) {
    placeHelperBesideExecutable();
    ::setenv("PLIX_SYSTEM_ROOT", plix::testing::makeTempDir("sys").c_str(), 1);
    std::atomic<bool> completed = false;
    // A group no process can have (past the kernel's largest process number): as root the test would otherwise
    // signal whatever group holds a number it picked.
    const std::string free = std::to_string(std::stoll(plix::testing::readFile("/proc/sys/kernel/pid_max")) + 1);
    ::testing::internal::CaptureStdout();
    killProcessGroup(QString::fromStdString(free), [&] { completed = true; });
    const bool finished = waitUntil([&] { return completed.load(); });
    // Numbers that would name the helper's own group or every process are never sent, also once cut to pid_t.
    for (const char* pid : {"1", "0", "-5", "", "12x", "4294967296", "4294967297", "2147483648"}) {
        bool refused = false;
        killProcessGroup(pid, [&] { refused = true; });
        EXPECT_TRUE(refused) << pid;
    }
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(finished);
    EXPECT_NE(printed.find("Failed to kill process with pid " + free + ": "), std::string::npos) << printed;
    EXPECT_NE(printed.find("Failed to kill process with pid 4294967296: not a process number"), std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Failed to kill process with pid 1: not a process number"), std::string::npos) << printed;
}

TEST_F(RealHelper, QuittingTheApplicationKillsTheGroupsOfRunningTasks) {
    Shell shell;
    ASSERT_TRUE(shell.run("/bin/bash -c \"trap '' TERM; /bin/sleep 300 & /bin/sleep 300\""));
    const pid_t group = shell.task->processIdentifier();
    ASSERT_TRUE(waitUntil([&] { return liveProcessGroupMembers(group) == 3; }));
    ::testing::internal::CaptureStdout();
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("--- Terminate observer called for process"), std::string::npos) << printed;
    EXPECT_TRUE(waitUntil([&] { return liveProcessGroupMembers(group) == 0; })) << helperLog().toStdString();
}

TEST_F(RealHelper, TerminateAlsoKillsWhatTheEndedShellLeftInItsGroup) {
    Shell shell;
    Recorder recorder(shell);
    // The shell ends on SIGTERM; the command it started ignores it.
    ASSERT_TRUE(shell.run("/bin/bash -c \"(trap '' TERM; exec /bin/sleep 300) & wait\""));
    const pid_t group = shell.task->processIdentifier();
    ASSERT_TRUE(waitUntil([&] { return liveProcessGroupMembers(group) == 2; }));
    bool completed = false;
    ::testing::internal::CaptureStdout();
    shell.terminate([&] { completed = true; }, 1.0);
    const bool finished = waitUntil([&] { return completed; });
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(finished) << printed;
    EXPECT_NE(printed.find("ignored SIGTERM for 1.0s, killing it"), std::string::npos) << printed;
    EXPECT_TRUE(waitUntil([&] { return liveProcessGroupMembers(group) == 0; }));
    EXPECT_EQ(recorder.lifecycle(), QStringList({"started", "stopped"}));
}
