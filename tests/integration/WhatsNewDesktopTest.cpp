// What's New after an update, in a real desktop run: the real Plix with an injected running version 2.1.0 over a
// stored 2.0.3, as root in a network namespace of its own with the real helper, on a virtual X display with a
// window manager and a private session bus. The normal launch ends with the Studio page instead of the
// Applications window; a second start from the desktop only raises it; "Done" (Return) opens the Applications
// window and closes the page. Screenshots go to the build's "desktop-screenshots" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <csignal>

#include <unistd.h>

#include "PlixBuildInfo.h"
#include "app/foundation/tests/ShellTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/integration/ReturningUser.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

using plix::testing::waitUntil;

namespace {

class WhatsNewDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the launch installs and runs the real helper";
        for (const char* program : {"Xvfb", "openbox", "dbus-daemon", "xwd", "xdotool"})
            if (QStandardPaths::findExecutable(program).isEmpty()) PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        std::string error;
        ASSERT_TRUE(plix::testing::enterOwnNetwork(&error)) << error;
        const QString installer = plix::testing::helperInstallerUnderTest();
        binary = QFileInfo(installer).absolutePath() + "/Plix";
        systemRoot = QString::fromStdString(plix::testing::makeTempDir("sys"));
        const QString prompt = plix::testing::yesSayingPrompt();
        ASSERT_FALSE(display.start("1280x800x24").isEmpty()) << display.errors().toStdString();
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        const QString address = plix::testing::firstLineOf(bus);
        ASSERT_FALSE(address.isEmpty()) << bus.readAllStandardError().toStdString();

        environment = display.environment();
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address);
        environment.insert("PLIX_PROMPT_COMMAND", prompt);
        environment.insert("PLIX_SYSTEM_ROOT", systemRoot);
        environment.insert("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE);
        environment.insert("TMPDIR", QString::fromStdString(plix::testing::makeTempDir("tmp")));
        // Sheets and dialogs are painted only under a window manager.
        windowManager.setProcessEnvironment(environment);
        windowManager.start("openbox", {});
        ASSERT_TRUE(windowManager.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return !xdotool({"search", "--class", "openbox"}).isEmpty() || windowManagerRuns(); }, 10000));
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&app, &QProcess::readyRead, [this] { output += QString::fromUtf8(app.readAll()); });
        shots = QString(PLIX_SCREENSHOT_DIR);
        QDir().mkpath(shots);
    }

    void TearDown() override {
        for (QProcess* process : {&app, &windowManager, &bus}) plix::testing::endProcess(*process);
        QFile pidFile(systemRoot + "/run/de.tarvimox.plix.helper.pid");
        if (!systemRoot.isEmpty() && pidFile.open(QIODevice::ReadOnly)) {
            const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
            if (pid > 1) ::kill(pid, SIGKILL);
        }
    }

    // openbox takes the screen's window-manager selection once it runs.
    bool windowManagerRuns() const { return windowManager.state() == QProcess::Running; }

    QString xdotool(const QStringList& arguments) const {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start("xdotool", arguments);
        tool.waitForFinished(10000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }

    // The on-screen rectangle of the window with that exact title; empty while there is none.
    QRect windowNamed(const QString& title) const {
        const QString ids = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"});
        if (ids.isEmpty()) return {};
        const QString shell = xdotool({"getwindowgeometry", "--shell", ids.split('\n').last()});
        auto field = [&](const char* name) {
            const auto match = QRegularExpression(QString("%1=(\\d+)").arg(name)).match(shell);
            return match.hasMatch() ? match.captured(1).toInt() : 0;
        };
        return QRect(field("X"), field("Y"), field("WIDTH"), field("HEIGHT"));
    }

    bool printed(const QString& line, qsizetype from = 0) {
        return waitUntil([&] { return output.indexOf(line, from) >= 0; }, 30000);
    }

    // The whole screen once it has settled (two dumps in a row alike, or the last one in time), saved by name.
    QImage screenshot(const QString& name) {
        QImage before, now;
        waitUntil([&] {
            now = display.screenshot();
            const bool settled = !now.isNull() && now == before;
            before = now;
            return settled;
        }, 8000);
        now.save(shots + "/whatsnew-" + name + ".png");
        return now;
    }

    // A start of Plix from the desktop while it runs, with these arguments.
    void startAgain(const QStringList& arguments) {
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(binary, arguments);
        ASSERT_TRUE(second.waitForFinished(30000));
        EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    }

    plix::testing::VirtualDisplay display;
    QProcess bus, windowManager, app;
    QProcessEnvironment environment;
    QString output, shots, binary, systemRoot;
};

TEST_F(WhatsNewDesktop, AnUpdateToStudioSettingsShowsTheirPageOnceThenTheApplicationsWindow) {
    if (IsSkipped()) return;
    // A returning user on Debian's PHP 8.2 who last saw 2.0.3; this start runs 2.1.0.
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
    plix::testing::returningUserOnPhp82(base);
    if (HasFatalFailure()) return;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.set("whats_new_last_seen_version", QString("2.0.3"));
    environment.insert("PLIX_TEST_RUNNING_VERSION", "2.1.0");
    app.setProcessEnvironment(environment);

    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(printed("[launch] running\n")) << output.toStdString();
    ASSERT_TRUE(printed("[window] WhatsNew shown: studio")) << output.toStdString();
    // After the whole launch, in place of the Applications window.
    EXPECT_GT(output.indexOf("[window] WhatsNew shown: studio"), output.indexOf("[launch] services started"));
    EXPECT_FALSE(output.contains("[window] Applications shown")) << output.toStdString();
    QRect page;
    ASSERT_TRUE(waitUntil([&] { return !(page = windowNamed("What's New")).isEmpty(); })) << output.toStdString();
    EXPECT_EQ(page.size(), QSize(1280, 760));
    screenshot("studio-page");
    EXPECT_EQ(platform::UserDefaults(platform::UserDefaults::standardFilePath(PLIX_BUNDLE_IDENTIFIER))
                  .string("whats_new_last_seen_version"),
              "2.1.0");

    // Started again from the desktop: the page comes forward, nothing else opens.
    qsizetype mark = output.size();
    startAgain({});
    ASSERT_TRUE(printed("Opened by another start without a link", mark)) << output.toStdString();
    ASSERT_TRUE(printed("[window] WhatsNew raised: studio", mark)) << output.toStdString();
    EXPECT_FALSE(output.mid(mark).contains("[window] Applications shown"));
    EXPECT_EQ(output.count("[window] WhatsNew shown"), 1);

    // Done (Return on the page) opens the Applications window and closes the page.
    xdotool({"search", "--name", "^What's New$", "windowactivate", "--sync"});
    mark = output.size();
    xdotool({"key", "Return"});
    ASSERT_TRUE(printed("[window] WhatsNew closed: studio", mark)) << output.toStdString();
    ASSERT_TRUE(printed("[window] Applications shown", mark)) << output.toStdString();
    EXPECT_LT(output.indexOf("[window] Applications shown", mark), output.indexOf("[window] WhatsNew closed: studio", mark));
    screenshot("after-done");

    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(15000));
}

}  // namespace
