/*
 * Checks how a variable's value is fetched from the user's login shell: a probe command sources
 * the start-up file and prints the value behind a marker, the shell runs it under a time limit,
 * and the parser picks the value out of whatever else was printed. The pieces are tested alone,
 * then together on the real shells installed here. The tests overwrite start-up files in the
 * folder HOME names, so HOME must be a throwaway one, and each test writes the file it needs
 * before it runs a shell.
 */
#include "app/process/LoginShell.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "app/process/ChildProcessMonitor.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

std::string home() { return qEnvironmentVariable("HOME").toStdString(); }

// Gives an empty string for a program that is not there or not executable, which the caller takes
// as a sign to skip that shell.
QString installed(const char* path) {
    return QFileInfo(QString::fromLatin1(path)).isExecutable() ? QString::fromLatin1(path) : QString();
}

// Start-up file lines that print noise around the variables, the last piece without a line end.
const char* noisyVariables =
    "echo 'noise before'\n"
    "export PATH=/opt/plix-test/bin:/usr/bin:/bin\n"
    "export NVM_DIR=\"$HOME/.nvm\"\n"
    "printf welcome\n";

}  // namespace

TEST(LoginShell, ParsesTheValueAfterTheLastMarker) {
    const QString key = QStringLiteral("PATH");
    struct Case {
        QString output;
        std::optional<QString> value;
    };
    // The last marker wins, so an earlier one printed by a start-up file does no harm: /first,
    // noise, /second gives /second. The value stops at the first line break of any kind listed
    // here, carriage return, vertical tab, U+0085 and U+2028 included, or at the end of the
    // output. An empty value counts as none, and so does a marker for another key.
    const Case cases[] = {
        {QStringLiteral("welcome\nPLIX_ENV_PATH=/usr/bin:/bin\n"), QStringLiteral("/usr/bin:/bin")},
        {QStringLiteral("PLIX_ENV_PATH=/first\nnoise\nPLIX_ENV_PATH=/second\n"), QStringLiteral("/second")},
        {QStringLiteral("\nPLIX_ENV_PATH=/usr/bin\r\n"), QStringLiteral("/usr/bin")},
        {QStringLiteral("PLIX_ENV_PATH=/a\u2028rest"), QStringLiteral("/a")},
        {QStringLiteral("PLIX_ENV_PATH=/a\u0085rest"), QStringLiteral("/a")},
        {QStringLiteral("PLIX_ENV_PATH=/a\vrest"), QStringLiteral("/a")},
        {QStringLiteral("PLIX_ENV_PATH=/no/line/end"), QStringLiteral("/no/line/end")},
        {QStringLiteral("\nPLIX_ENV_PATH=\n"), std::nullopt},
        {QStringLiteral("PATH=/usr/bin\n"), std::nullopt},
        {QStringLiteral("PLIX_ENV_NVM_DIR=/x\n"), std::nullopt},
        {QString(), std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseLoginShellEnvValue(c.output, key), c.value) << c.output.toStdString();
    }
}

TEST(LoginShell, ProbeCommandAndShellDetection) {
    // The semicolon after the source step lets the printf run even when the file is missing, and
    // its leading line feed parts the marker from noise that ended without one.
    EXPECT_EQ(loginShellEnvProbeCommand(QStringLiteral("~/.zshrc"), QStringLiteral("PATH")),
              QStringLiteral("[[ -f ~/.zshrc ]] && source ~/.zshrc; printf '\\nPLIX_ENV_PATH=%s\\n' \"$PATH\""));
    EXPECT_EQ(loginShellEnvProbeCommand(std::nullopt, QStringLiteral("NVM_DIR")),
              QStringLiteral("printf '\\nPLIX_ENV_NVM_DIR=%s\\n' \"$NVM_DIR\""));

    // Only the last part of the path decides: /zsh/bin/bash is bash. Shells outside the three
    // known names, sh and dash among them, give none.
    const std::pair<const char*, std::optional<QString>> shells[] = {
        {"/bin/bash", QStringLiteral("bash")},
        {"/usr/local/bin/bash", QStringLiteral("bash")},
        {"/opt/homebrew/bin/zsh", QStringLiteral("zsh")},
        {"/usr/bin/zsh", QStringLiteral("zsh")},
        {"/zsh/bin/bash", QStringLiteral("bash")},
        {"/usr/bin/fish", QStringLiteral("fish")},
        {"/bin/sh", std::nullopt},
        {"/bin/dash", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, name] : shells) {
        EXPECT_EQ(detectUserShellName(QString::fromLatin1(path)), name) << path;
    }
    EXPECT_EQ(detectUserShellName(), detectUserShellName(userLoginShellPath()));
}

TEST(LoginShell, RealShellsGiveExactlyTheVariablesTheirStartupFilesSet) {
    plix::testing::writeFile(home() + "/.bashrc", noisyVariables);
    plix::testing::writeFile(home() + "/.zshrc", noisyVariables);
    std::string fishConfig = home() + "/.config/fish";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(fishConfig)));
    // In fish PATH is a list of folders, set without colons, yet the loop below expects the same
    // colon-separated value from it as from the other shells.
    plix::testing::writeFile(fishConfig + "/config.fish",
                             "echo 'noise before'\n"
                             "set -gx PATH /opt/plix-test/bin /usr/bin /bin\n"
                             "set -gx NVM_DIR \"$HOME/.nvm\"\n"
                             "printf welcome\n");
    const QString nvm = qEnvironmentVariable("HOME") + QStringLiteral("/.nvm");
    int ran = 0;
    // Shells missing on this machine are skipped; the count checked at the end keeps the test from
    // passing without having run one.
    for (const QString& shell : {installed("/bin/bash"), installed("/usr/bin/zsh"), installed("/usr/bin/fish")}) {
        if (shell.isEmpty()) {
            continue;
        }
        ++ran;
        EXPECT_EQ(loginShellEnvironmentValue(QStringLiteral("PATH"), shell),
                  QStringLiteral("/opt/plix-test/bin:/usr/bin:/bin"))
            << shell.toStdString();
        EXPECT_EQ(loginShellEnvironmentValue(QStringLiteral("NVM_DIR"), shell), nvm) << shell.toStdString();
        // An unset variable makes the probe print its marker with nothing after it, which the
        // parser takes as none.
        EXPECT_EQ(loginShellEnvironmentValue(QStringLiteral("PLIX_TEST_UNSET"), shell), std::nullopt);
    }
    EXPECT_GE(ran, 1);
}

TEST(LoginShell, ProbeOutputKeepsStartupNoiseOnItsOwnLine) {
    plix::testing::writeFile(home() + "/.bashrc", "export PATH=/usr/bin:/bin\nprintf welcome\n");
    auto output = runLoginShellCommand(QStringLiteral("/bin/bash"),
                                       loginShellEnvProbeCommand(QStringLiteral("~/.bashrc"), QStringLiteral("PATH")),
                                       std::nullopt, 10);
    ASSERT_TRUE(output);
    // The start-up file ends with "welcome" and no line end; the line feed before the marker comes
    // from the probe's own printf.
    EXPECT_TRUE(output->endsWith(QStringLiteral("welcome\nPLIX_ENV_PATH=/usr/bin:/bin\n"))) << output->toStdString();
}

TEST(LoginShell, EnvironmentReplacesTheApplicationsAndAMissingStartupFileIsFine) {
    // This HOME is a new, empty folder, so the probe's check for ~/.bashrc fails and only the
    // printf runs.
    QMap<QString, QString> environment{{QStringLiteral("HOME"), QString::fromStdString(plix::testing::makeTempDir())},
                                       {QStringLiteral("ONLY_HERE"), QStringLiteral("yes")}};
    auto output = runLoginShellCommand(
        QStringLiteral("/bin/bash"),
        loginShellEnvProbeCommand(QStringLiteral("~/.bashrc"), QStringLiteral("ONLY_HERE")), environment, 10);
    ASSERT_TRUE(output);
    EXPECT_EQ(parseLoginShellEnvValue(*output, QStringLiteral("ONLY_HERE")), QStringLiteral("yes"));
}

TEST(LoginShell, StartupFileThatNeverReturnsHitsTheTimeLimit) {
    struct Case {
        const char* name;
        const char* bashrc;
    };
    // The second one ignores SIGTERM (and so does its child), so only the group kill ends it.
    const Case cases[] = {{"sleeps", "echo partial\nsleep 60\n"},
                          {"ignores SIGTERM", "trap '' TERM\necho partial\nsleep 60\n"}};
    for (const Case& c : cases) {
        plix::testing::writeFile(home() + "/.bashrc", c.bashrc);
        QString command = loginShellEnvProbeCommand(QStringLiteral("~/.bashrc"), QStringLiteral("PATH"));
        ::testing::internal::CaptureStdout();
        // The limit of 1.5 seconds is far below the 60 the start-up file sleeps. What was printed
        // until then is still returned, but it holds no marker, as the source step never finished.
        auto output = runLoginShellCommand(QStringLiteral("/bin/bash"), command, std::nullopt, 1.5);
        // The capture ends before the first ASSERT, which could otherwise leave the test with
        // standard output still captured.
        std::string printed = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(output) << c.name;
        EXPECT_TRUE(output->contains(QStringLiteral("partial"))) << c.name;
        EXPECT_EQ(parseLoginShellEnvValue(*output, QStringLiteral("PATH")), std::nullopt) << c.name;
        EXPECT_NE(printed.find("Login shell command timed out or was killed: " + command.toStdString()),
                  std::string::npos)
            << c.name;
    }
}

TEST(LoginShell, BackgroundJobHoldingThePipeDoesNotHoldUpTheRead) {
    std::string pidFile = home() + "/job.pid";
    // The job inherits the shell's standard output and so keeps the pipe open after the shell has
    // ended; its pid goes to a file so that the test can find it afterwards.
    plix::testing::writeFile(home() + "/.bashrc", "export PATH=/usr/bin:/bin\nsleep 60 &\necho $! > ~/job.pid\n");
    auto value = loginShellEnvironmentValue(QStringLiteral("PATH"), QStringLiteral("/bin/bash"));
    EXPECT_EQ(value, QStringLiteral("/usr/bin:/bin"));
    // Had the read waited for the end of the pipe, the job would have ended first.
    pid_t job = std::stoi(plix::testing::readFile(pidFile));
    // Signal 0 is not delivered; it only asks whether the process still exists.
    EXPECT_EQ(::kill(job, 0), 0);
    ::kill(job, SIGKILL);
}

TEST(LoginShell, FailuresGiveNone) {
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(runLoginShellCommand(QStringLiteral("/nonexistent/zsh"), QStringLiteral("true"), std::nullopt, 1),
              std::nullopt);
    EXPECT_EQ(loginShellEnvironmentValue(QStringLiteral("PATH"), QStringLiteral("/bin/sh")), std::nullopt);
    // A key that is no plain variable name gives none, and the check for the file at the end shows
    // that its text was not run as a command.
    EXPECT_EQ(loginShellEnvironmentValue(QStringLiteral("PATH; touch ~/owned"), QStringLiteral("/bin/bash")),
              std::nullopt);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Failed to launch login shell /nonexistent/zsh: "), std::string::npos);
    EXPECT_NE(printed.find("Unsupported shell.\n"), std::string::npos);
    EXPECT_FALSE(QFile::exists(qEnvironmentVariable("HOME") + QStringLiteral("/owned")));
}

TEST(LoginShell, ProbeIsTrackedAsLoginShell) {
    std::mutex mutex;
    std::vector<ChildProcessMonitor::Report> reports;
    // The hook writes to locals of this test, under a lock as it may be called on another thread.
    // It is taken out again before the checks, because an ASSERT that returns early would leave it
    // pointing at locals that are gone.
    ChildProcessMonitor::setCrashHook([&](const ChildProcessMonitor::Report& report) {
        std::lock_guard lock(mutex);
        reports.push_back(report);
    });
    ::testing::internal::CaptureStdout();
    auto output = runLoginShellCommand(QStringLiteral("/bin/bash"), QStringLiteral("kill -SEGV $$"), std::nullopt, 10);
    ::testing::internal::GetCapturedStdout();
    ChildProcessMonitor::setCrashHook(nullptr);
    // A shell killed by a signal still counts as having run: the result is its output, here
    // without any text of interest, and not none.
    ASSERT_TRUE(output);
    std::lock_guard lock(mutex);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].site, QStringLiteral("login-shell"));
    // The name reported is the first word of the command line handed to the shell, not bash
    // itself.
    EXPECT_EQ(reports[0].command, QStringLiteral("kill"));
    EXPECT_EQ(reports[0].signalName, QStringLiteral("SIGSEGV"));
}
