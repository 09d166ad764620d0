// The real Plix executable: a second start hands its arguments to the running one and exits, while the first is
// still in its launch (held in the administrator prompt) and after it; a prompt that cannot be shown is told.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/process/tests/ShellTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/StandInPrompt.h"
#include "tests/support/TempHome.h"

using plix::testing::waitUntil;

namespace {

class SingleInstance : public ::testing::Test {
protected:
    void SetUp() override {
        const QString work = QString::fromStdString(plix::testing::makeTempDir("instance"));
        gate = work + "/gate";
        ASSERT_EQ(::mkfifo(gate.toLocal8Bit().constData(), 0600), 0);
        // The prompt holds the launch until the test opens the gate, then fails as a refused installation would.
        const QString prompt = work + "/prompt";
        plix::testing::writeFile(prompt.toStdString(), "#!/bin/sh\nread line < \"$PLIX_TEST_GATE\"\nexit 1\n");
        ::chmod(prompt.toLocal8Bit().constData(), 0700);
        environment = QProcessEnvironment::systemEnvironment();
        environment.insert("PLIX_PROMPT_COMMAND", prompt);
        environment.insert("PLIX_TEST_GATE", gate);
        environment.insert("PLIX_SYSTEM_ROOT", QString::fromStdString(plix::testing::makeTempDir("sys")));
        // The instance socket lies in the runtime folder of this test's private home, apart from other test runs.
        environment.insert("TMPDIR", QString::fromStdString(plix::testing::makeTempDir("tmp")));
        // The launch starts the services: the internal API and the mail server on ports free now, not the defaults.
        const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
        QDir().mkpath(base + "/config");
        plix::testing::writeFile((base + "/config/plix.json").toStdString(),
                                 "{\"apiPort\": " + std::to_string(plix::testing::freeLoopbackPort(SOCK_STREAM)) +
                                     ", \"smtpPort\": " + std::to_string(plix::testing::freeLoopbackPort(SOCK_STREAM)) +
                                     "}");
        // A returning user: the launch runs the bootstrap, whose helper step asks through the prompt (a first start
        // would open onboarding instead).
        platform::UserDefaults::standard().set("onboarding_completed", true);
        first.setProcessEnvironment(environment);
        first.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&first, &QProcess::readyRead, [this] { output += QString::fromUtf8(first.readAll()); });
    }

    void TearDown() override {
        // The quit sequence stops the services the launch started; a kill would leave them running.
        if (first.state() != QProcess::NotRunning) {
            first.terminate();
            if (!first.waitForFinished(5000)) first.kill();
        }
        first.waitForFinished();
    }

    // A second start with these arguments; gives its exit status.
    int secondStart(const QStringList& arguments) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.setProcessChannelMode(QProcess::MergedChannels);
        second.start(PLIX_APP_BINARY, arguments);
        EXPECT_TRUE(second.waitForFinished(30000));
        secondOutput += QString::fromUtf8(second.readAll());
        return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
    }

    bool printed(const QString& line) {
        return waitUntil([&] { return output.contains(line + "\n"); });
    }

    QString gate;
    QProcessEnvironment environment;
    QProcess first;
    QString output, secondOutput;
};

}  // namespace

TEST_F(SingleInstance, ASecondStartHandsItsArgumentsToTheRunningOneDuringAndAfterItsLaunch) {
    first.start(PLIX_APP_BINARY, QStringList{});
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(printed("Helper tool is not installed or outdated. Installing.")) << output.toStdString();

    // The first instance is held in the prompt: its main thread does not run, the hand-over is still taken.
    EXPECT_EQ(secondStart({"plix://try/1", "plix://try/2"}), 0) << secondOutput.toStdString();
    EXPECT_TRUE(printed("Opened by another start: plix://try/1")) << output.toStdString();
    EXPECT_TRUE(printed("Opened by another start: plix://try/2")) << output.toStdString();
    EXPECT_FALSE(output.contains("Plix is running"));

    const int fd = ::open(gate.toLocal8Bit().constData(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "go\n", 3), 3);
    ::close(fd);
    ASSERT_TRUE(printed("Plix is running")) << output.toStdString();

    for (int i = 1; i <= 4; ++i) {
        const QString address = QString("plix://after/%1").arg(i);
        EXPECT_EQ(secondStart({address}), 0) << secondOutput.toStdString();
        EXPECT_TRUE(printed("Opened by another start: " + address)) << output.toStdString();
    }
    EXPECT_EQ(output.count("Opened by another start: "), 6) << output.toStdString();
    // The second starts ran no launch of their own.
    EXPECT_FALSE(secondOutput.contains("Starting initialize method")) << secondOutput.toStdString();
    EXPECT_EQ(first.state(), QProcess::Running);
}

TEST_F(SingleInstance, ALaunchWhosePromptCannotReachPolkitSaysSoAndRunsOn) {
    // The prompt says, as pkexec does, that it cannot reach polkit.
    environment.insert("PLIX_PROMPT_COMMAND", QString::fromStdString(plix::testing::standInPrompt()));
    environment.insert("PLIX_PROMPT_ANSWER", "unavailable");
    first.setProcessEnvironment(environment);
    first.start(PLIX_APP_BINARY, QStringList{});
    ASSERT_TRUE(printed("Plix is running")) << output.toStdString();
    const qsizetype alert = output.indexOf(
        "Error: The administrator prompt to install the helper could not be shown (Error getting authority");
    EXPECT_GE(alert, 0) << output.toStdString();
    EXPECT_LT(alert, output.indexOf("Plix is running")) << output.toStdString();
}
