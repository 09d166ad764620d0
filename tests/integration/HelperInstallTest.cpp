// The helper installation end to end, as root in a private system root: the real installer run through a fake
// prompt command standing in for pkexec, the real helper started directly as in a container without systemd.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QRegularExpression>

#include <csignal>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/helperclient/HelperInstallation.h"
#include "app/helperclient/HelperSetup.h"
#include "helper/ClientRequirement.h"
#include "helper/messages/EmbeddedPropertyList.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/support/RootOnly.h"
#include "tests/support/StandInPrompt.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

const QString kLabel = QStringLiteral("de.tarvimox.plix.helper");

class HelperInstallation : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0)
            PLIX_SKIP_ROOT_ONLY() << "needs root: the installer writes root-owned files and starts the helper as root";
        // This test takes the application's place beside the installer (the same file, so the helper it installs
        // serves this process as it would the application).
        // An earlier case of the run may have placed the built application there: this file takes its place.
        const std::string placed = plix::testing::rootOwnedCopy(plix::testing::ownExecutable(), "bin/Plix");
        struct stat own {
        }, there{};
        if (::stat("/proc/self/exe", &own) == 0 && ::stat(placed.c_str(), &there) == 0 &&
            (own.st_dev != there.st_dev || own.st_ino != there.st_ino)) {
            ASSERT_EQ(::unlink(placed.c_str()), 0) << placed;
            plix::testing::rootOwnedCopy(plix::testing::ownExecutable(), "bin/Plix");
        }
        installer = plix::testing::helperInstallerUnderTest();
        auto chain = helper::checkRootOwnedChain(installer);
        ASSERT_TRUE(chain) << "the installer runs from a root-owned copy: " << chain.error().toStdString();
        root = QString::fromStdString(plix::testing::makeTempDir("sys"));
        ::setenv("PLIX_SYSTEM_ROOT", root.toLocal8Bit().constData(), 1);
        work = QString::fromStdString(plix::testing::makeTempDir("prompt"));
        // Stands in for pkexec: records each call, cancels the first PLIX_FAKE_CANCELS, prints PLIX_FAKE_FAIL and
        // fails with PLIX_FAKE_EXIT, or 127 (pkexec's refusal), when it is set, else runs the installer as root.
        const QString prompt = work + "/prompt";
        plix::testing::writeFile(prompt.toStdString(), R"(#!/bin/bash
echo "$*" >> "$PLIX_FAKE_LOG"
n=$(grep -c . "$PLIX_FAKE_LOG")
if [ "$n" -le "${PLIX_FAKE_CANCELS:-0}" ]; then exit 126; fi
if [ -n "$PLIX_FAKE_FAIL" ]; then printf '%b\n' "$PLIX_FAKE_FAIL"; exit "${PLIX_FAKE_EXIT:-127}"; fi
PKEXEC_UID=$(id -u) exec "$@"
)");
        QFile::setPermissions(prompt, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        ::setenv("PLIX_PROMPT_COMMAND", prompt.toLocal8Bit().constData(), 1);
        ::setenv("PLIX_FAKE_LOG", (work + "/calls").toLocal8Bit().constData(), 1);
        formerInstallerPath = HelperSetup::helperInstallerPath;
        HelperSetup::helperInstallerPath = [this] { return installer; };
        answerRetryByDefault();
        HelperInstallationCache::shared().probe = probeHelperInstallation;
        HelperInstallationCache::shared().invalidate();
    }

    void TearDown() override {
        QFile pidFile(root + "/run/" + kLabel + ".pid");
        if (pidFile.open(QIODevice::ReadOnly)) {
            const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
            if (pid > 1) ::kill(pid, SIGKILL);
        }
        // The hooks are the process's and these point into this case: later cases get back what was there before.
        HelperSetup::helperInstallerPath = formerInstallerPath;
        ::unsetenv("PLIX_FAKE_CANCELS");
        ::unsetenv("PLIX_PROMPT_ANSWER");
        ::unsetenv("PLIX_FAKE_FAIL");
        ::unsetenv("PLIX_FAKE_EXIT");
    }

    QStringList calls() const {
        QFile file(work + "/calls");
        if (!file.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    }

    // The user's answer after a cancelled prompt or a failed installation: unless a case answers itself, an alert is
    // noted, and a cancelled prompt is shown again while a failure goes on without the helper.
    void answerRetryByDefault() {
        retry = [this](const QString& message) {
            alerts << "Error: " + message;
            return message == HelperPrompt::install || message == HelperPrompt::update;
        };
    }
    HelperDialogs dialogs() {
        return {[this](const QString& title, const QString& message, int) { alerts << title + ": " + message; },
                [this](const QString& message) { return retry(message); }};
    }
    // Runs the launch's helper step and counts the continuation.
    int ensure() {
        int finished = 0;
        HelperSetup::ensureHelperTool(dialogs(), [&](bool) { ++finished; });
        return finished;
    }
    // The helper step as the onboarding would take it: whether the helper is current afterwards.
    bool ensureReported() {
        bool reported = true;
        HelperSetup::ensureHelperTool(dialogs(), [&](bool installed) { reported = installed; });
        return reported;
    }

    QString root, work, installer;
    QStringList alerts;
    std::function<QString()> formerInstallerPath;
    std::function<bool(const QString&)> retry;
};

}  // namespace

TEST_F(HelperInstallation, AMissingHelperIsInstalledStartedAndRecordedThenCountsAsCurrent) {
    EXPECT_EQ(HelperInstallationCache::shared().status(true), (HelperInstallationCache::Status{false, false}));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ensure(), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Helper tool is not installed or outdated. Installing."), std::string::npos) << out;
    EXPECT_EQ(calls(), QStringList{installer + " install"});

    const auto status = HelperInstallationCache::shared().status(true);
    EXPECT_EQ(status, (HelperInstallationCache::Status{true, true})) << out;
    const QString unit =
        plix::testing::readFile((root + "/etc/systemd/system/" + kLabel + ".service").toStdString()).c_str();
    EXPECT_TRUE(unit.contains("KillMode=process"));
    EXPECT_TRUE(QFileInfo(root + "/etc/systemd/system/" + kLabel + ".socket").isFile());
    const QString clients =
        plix::testing::readFile((root + "/etc/" + kLabel + "/authorized-clients.plist").toStdString()).c_str();
    EXPECT_TRUE(clients.contains(QFileInfo(installer).absolutePath() + "/Plix")) << clients.toStdString();
    EXPECT_TRUE(clients.contains("<integer>0</integer>"));

    // Installed and current: no prompt, the launch goes straight on.
    HelperInstallationCache::shared().invalidate();
    EXPECT_EQ(ensure(), 1);
    EXPECT_EQ(calls().size(), 1);
    EXPECT_TRUE(alerts.isEmpty());
}

TEST_F(HelperInstallation, AnOlderInstalledHelperIsUpdatedWithTheUpdatePrompt) {
    ASSERT_EQ(ensure(), 1);
    // An older helper in place of the installed one: the same program with an older version in its identity.
    const QString installed = root + "/usr/local/libexec/" + kLabel;
    const QString older = work + "/older.plist";
    plix::testing::writeFile(
        older.toStdString(),
        QString(helper::readElfSection(installed, helper::kInfoPropertyListSection).value_or(QByteArray()))
            .replace(QRegularExpression("<key>CFBundleVersion</key>\\s*<string>[^<]*</string>"),
                     "<key>CFBundleVersion</key><string>0.9.1</string>")
            .toStdString());
    ASSERT_EQ(QProcess::execute("objcopy", {"--update-section", QString(helper::kInfoPropertyListSection) + "=" + older,
                                            installed, work + "/old-helper"}),
              0);
    ASSERT_TRUE(QFile::remove(installed));
    ASSERT_TRUE(QFile::rename(work + "/old-helper", installed));
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(HelperInstallationCache::shared().status(true), (HelperInstallationCache::Status{true, false}));
    EXPECT_EQ(ensure(), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Helper tool is installed but is not using the latest version: 0.9.1 (0.9.1)"),
              std::string::npos)
        << out;
    EXPECT_EQ(calls().last(), installer + " update");
    EXPECT_EQ(HelperInstallationCache::shared().status(true), (HelperInstallationCache::Status{true, true})) << out;
}

TEST_F(HelperInstallation, ACancelledPromptShowsAnErrorAndAsksAgainUntilItSucceeds) {
    ::setenv("PLIX_FAKE_CANCELS", "2", 1);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(ensure(), 1) << "the launch continues once";
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(calls().size(), 3);
    EXPECT_EQ(alerts, QStringList(2, "Error: " + HelperPrompt::install));
    EXPECT_NE(out.find("Authorization was canceled."), std::string::npos);
    EXPECT_TRUE(HelperInstallationCache::shared().status(true).upToDate);
}

TEST_F(HelperInstallation, ACancelledPromptCanBeAnsweredByGoingOnWithoutTheHelper) {
    ::setenv("PLIX_FAKE_CANCELS", "5", 1);
    QStringList asked;
    retry = [&](const QString& prompt) {
        asked << prompt;
        return asked.size() < 2;  // once more, then without
    };
    EXPECT_EQ(ensure(), 1) << "the launch continues once";
    answerRetryByDefault();
    EXPECT_EQ(calls().size(), 2);
    EXPECT_EQ(asked, QStringList(2, HelperPrompt::install));
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(HelperInstallationCache::shared().status(true).installed);
}

TEST_F(HelperInstallation, AFailedInstallationIsToldWithItsReasonAndTheUserChoosesToRetryOrGoOn) {
    const QString reason = "Error executing command as another user: Not authorized";
    ::setenv("PLIX_FAKE_FAIL", reason.toLocal8Bit().constData(), 1);
    const QString told = "The background helper could not be installed: " + reason;
    // Without a presenter: an alert with the reason, and the launch goes on without the helper.
    EXPECT_EQ(ensure(), 1);
    EXPECT_EQ(calls().size(), 1);
    EXPECT_EQ(alerts, QStringList{"Error: " + told});
    EXPECT_FALSE(ensureReported());
    EXPECT_FALSE(HelperInstallationCache::shared().status(true).installed);

    // With the choice: "Try Again" runs the prompt again, "Continue Without Helper" goes on, once.
    alerts.clear();
    QStringList asked;
    retry = [&](const QString& message) {
        asked << message;
        return asked.size() < 3;
    };
    EXPECT_EQ(ensure(), 1);
    answerRetryByDefault();
    EXPECT_EQ(calls().size(), 2 + 3);
    EXPECT_EQ(asked, QStringList(3, told));
    EXPECT_TRUE(alerts.isEmpty());

    // Trying again after the cause is gone installs the helper.
    asked.clear();
    retry = [&](const QString& message) {
        asked << message;
        ::unsetenv("PLIX_FAKE_FAIL");
        return true;
    };
    EXPECT_EQ(ensure(), 1);
    answerRetryByDefault();
    EXPECT_EQ(asked.size(), 1);
    EXPECT_TRUE(HelperInstallationCache::shared().status(true).upToDate);
}

TEST_F(HelperInstallation, AHelperThatRefusesThisCopyCountsAsMissingAndIsInstalledForIt) {
    ASSERT_EQ(ensure(), 1);
    ASSERT_EQ(HelperInstallationCache::shared().status(true), (HelperInstallationCache::Status{true, true}));
    // The helper installed later for another copy (another folder, or another account's installation).
    const QString record = root + "/etc/" + kLabel + "/authorized-clients.plist";
    plix::testing::writeFile(record.toStdString(),
                             "<plist><dict><key>ExecutablePath</key><string>/opt/other/bin/Plix</string>"
                             "<key>UserIDs</key><array><integer>0</integer></array></dict></plist>");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(HelperInstallationCache::shared().status(true), (HelperInstallationCache::Status{false, false}));
    EXPECT_EQ(ensure(), 1);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(
        out.find(
            "Helper tool is installed but does not accept this copy of Plix (The client does not satisfy the server's requirement.)"),
        std::string::npos)
        << out;
    // Asked with the prompt of a missing helper, installed for this copy, and served again.
    EXPECT_EQ(calls(), QStringList(2, installer + " install"));
    EXPECT_TRUE(alerts.isEmpty());
    const QString clients = plix::testing::readFile(record.toStdString()).c_str();
    EXPECT_TRUE(clients.contains(QFileInfo(installer).absolutePath() + "/Plix")) << clients.toStdString();
    EXPECT_FALSE(clients.contains("/opt/other")) << clients.toStdString();
    EXPECT_EQ(HelperInstallationCache::shared().status(true), (HelperInstallationCache::Status{true, true})) << out;
}

TEST_F(HelperInstallation, APromptThatCannotBeShownIsToldAndTheLaunchGoesOnWithoutTheHelper) {
    // A prompt that says, as pkexec does, that it cannot reach polkit, and a prompt program that does not exist.
    struct Case {
        std::string prompt;
        const char* answer;
        QString reason;
    };
    for (const Case& c :
         {Case{plix::testing::standInPrompt(), "unavailable", "Error getting authority"},
          Case{plix::testing::standInPrompt(), "noagent", "Error creating textual authentication agent"},
          Case{"/nonexistent/prompt", "unavailable", "/nonexistent/prompt: "}}) {
        ::setenv("PLIX_PROMPT_ANSWER", c.answer, 1);
        ::setenv("PLIX_PROMPT_COMMAND", c.prompt.c_str(), 1);
        alerts.clear();
        HelperInstallationCache::shared().invalidate();
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(ensure(), 1) << c.prompt;
        const bool reported = ensureReported();
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_FALSE(reported) << c.prompt;
        ASSERT_EQ(alerts.size(), 2) << c.prompt << ": " << out;
        for (const QString& alert : alerts) {
            EXPECT_TRUE(alert.startsWith("Error: The administrator prompt to install the helper could not be shown ("))
                << alert.toStdString();
            EXPECT_TRUE(alert.contains(c.reason)) << alert.toStdString();
        }
        EXPECT_NE(out.find("could not be shown"), std::string::npos) << out;
        EXPECT_FALSE(HelperInstallationCache::shared().status(true).installed);
    }
}

// Onboarding's "Grant Access": a cancelled or failed prompt is reported once, without an alert or a second prompt, so
// that the page can offer the button again; then the installation goes through, and a current helper asks nobody.
TEST_F(HelperInstallation, OnboardingsInstallationReportsACancelOrAFailureOnceThenInstalls) {
    QString failure;
    auto install = [&] {
        std::optional<bool> reported;
        installHelperForOnboarding([&](bool installed, const QString& why) {
            reported = installed;
            failure = why;
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return reported.has_value(); }, 120000));
        return reported.value_or(true);
    };
    ::setenv("PLIX_FAKE_CANCELS", "1", 1);
    EXPECT_FALSE(install());
    EXPECT_EQ(calls().size(), 1);
    EXPECT_EQ(
        failure,
        "The administrator prompt was cancelled, so the helper is not installed. Click Grant Access to try again.");
    // pkexec's refusal (a wrong password, or an account that may not administer the machine), as it prints it.
    ::setenv("PLIX_FAKE_FAIL",
             "Error executing command as another user: Not authorized\n\nThis incident has been reported.", 1);
    EXPECT_FALSE(install());
    EXPECT_EQ(calls().size(), 2);
    EXPECT_TRUE(failure.contains("did not accept the password, or this account may not administer this computer"))
        << failure.toStdString();
    ::setenv("PLIX_FAKE_FAIL", "cp: cannot create regular file: Read-only file system", 1);
    ::setenv("PLIX_FAKE_EXIT", "1", 1);
    EXPECT_FALSE(install());
    ::unsetenv("PLIX_FAKE_EXIT");
    EXPECT_EQ(
        failure,
        "The helper could not be installed: cp: cannot create regular file: Read-only file system. Click Grant Access to try again.");
    EXPECT_EQ(calls().size(), 3);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_FALSE(HelperInstallationCache::shared().status(true).installed);

    ::unsetenv("PLIX_FAKE_FAIL");
    EXPECT_TRUE(install());
    EXPECT_TRUE(failure.isEmpty());
    EXPECT_EQ(calls(), (QStringList{installer + " install", installer + " install", installer + " install",
                                    installer + " install"}));
    EXPECT_TRUE(HelperInstallationCache::shared().status(true).upToDate);
    EXPECT_TRUE(install());
    EXPECT_EQ(calls().size(), 4) << "a current helper is not installed again";
}

TEST_F(HelperInstallation, TheInstallerTakesNoPathFromItsArguments) {
    QProcess run;
    run.start(installer, {"install", "/tmp/evil"});
    ASSERT_TRUE(run.waitForFinished());
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_FALSE(QFileInfo::exists(root + "/usr/local/libexec/" + kLabel));
}
