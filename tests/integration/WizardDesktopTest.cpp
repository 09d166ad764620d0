// The add-site wizard in the real Plix executable on a virtual X display with a tray host and a session bus, as
// root in a network namespace of its own with the real helper, nginx and php-fpm 8.2 serving a parked site: the
// wizard card opened in the Applications window with Ctrl+N on its composer, Escape left to the composer, and a
// create-site link handed over by xdg-open reaching the running instance, which asks before it opens the wizard.
// Screenshots go to the build's "desktop-screenshots" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>

#include <csignal>
#include <unistd.h>

#include "app/foundation/tests/ShellTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/integration/ReturningUser.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

using plix::testing::waitUntil;

namespace {

// A program the session starts, ended (killed when it lingers) with the fixture.
struct SessionProcess {
    QProcess process;
    ~SessionProcess() {
        if (process.state() == QProcess::NotRunning) return;
        process.terminate();
        if (!process.waitForFinished(3000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

class WizardDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the launch installs and runs the real helper";
        for (const char* program : {"Xvfb", "tint2", "dbus-daemon", "xdg-open", "xwd", "xdotool", "curl"})
            if (QStandardPaths::findExecutable(program).isEmpty()) PLIX_SKIP_ROOT_ONLY() << program << " is needed";
        std::string error;
        ASSERT_TRUE(plix::testing::enterOwnNetwork(&error)) << error;
        const QString installer = plix::testing::helperInstallerUnderTest();
        binary = QFileInfo(installer).absolutePath() + "/Plix";
        systemRoot = QString::fromStdString(plix::testing::makeTempDir("sys"));
        const QString prompt = plix::testing::yesSayingPrompt();

        QString number;
        for (int attempt = 0; attempt < 3 && number.isEmpty(); ++attempt) {
            display.process.start("Xvfb", {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
            waitUntil([&] {
                display.process.waitForReadyRead(100);
                number += display.process.readAll();
                return number.contains('\n') || display.process.state() == QProcess::NotRunning;
            });
            if (!number.contains('\n')) number.clear();
        }
        ASSERT_FALSE(number.isEmpty()) << "Xvfb did not start";
        QString address;
        bus.process.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(waitUntil([&] {
            bus.process.waitForReadyRead(100);
            address += bus.process.readAll();
            return address.contains('\n');
        }));
        environment = QProcessEnvironment::systemEnvironment();
        environment.remove("QT_QPA_PLATFORM");
        environment.insert("DISPLAY", ":" + number.trimmed());
        environment.insert("DBUS_SESSION_BUS_ADDRESS", address.trimmed());
        environment.insert("PLIX_PROMPT_COMMAND", prompt);
        environment.insert("PLIX_SYSTEM_ROOT", systemRoot);
        environment.insert("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE);
        environment.insert("TMPDIR", QString::fromStdString(plix::testing::makeTempDir("tmp")));
        tray.process.setProcessEnvironment(environment);
        tray.process.setProcessChannelMode(QProcess::MergedChannels);
        tray.process.start("tint2", {});
        QString trayOutput;
        ASSERT_TRUE(waitUntil([&] {
            tray.process.waitForReadyRead(100);
            trayOutput += tray.process.readAll();
            return trayOutput.contains("uses scale");
        })) << trayOutput.toStdString();
        app.process.setProcessEnvironment(environment);
        app.process.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&app.process, &QProcess::readyRead, [this] { output += QString::fromUtf8(app.process.readAll()); });
        shots = QString(PLIX_SCREENSHOT_DIR);
        QDir().mkpath(shots);

        // A returning user on PHP 8.2 whose Applications window opens at launch, with one site parked.
        base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
        plix::testing::returningUserOnPhp82(base);
        if (HasFatalFailure()) return;
        writePage(base + "/config/tessik/Sites/blog");
    }

    void TearDown() override {
        if (app.process.state() != QProcess::NotRunning) ::kill(pid_t(app.process.processId()), SIGTERM);
        app.process.waitForFinished(15000);
        QFile pidFile(systemRoot + "/run/de.tarvimox.plix.helper.pid");
        if (!systemRoot.isEmpty() && pidFile.open(QIODevice::ReadOnly)) {
            const pid_t pid = pid_t(pidFile.readAll().trimmed().toInt());
            if (pid > 1) ::kill(pid, SIGKILL);
        }
    }

    static void writePage(const QString& folder) {
        QDir().mkpath(folder);
        plix::testing::writeFile((folder + "/index.php").toStdString(), "<?php echo 'Hello from ', basename(__DIR__);");
    }

    // Whether the line has been printed since the mark.
    bool printedSince(qsizetype mark, const QString& line, int milliseconds = 20000) {
        return waitUntil([&] { return output.indexOf(line, mark) >= 0; }, milliseconds);
    }

    QString tool(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    void keys(const QStringList& arguments) { tool("xdotool", arguments); }

    // The whole screen once two pictures in a row are the same (the card's entrance has ended).
    QImage settled(const QString& name) {
        QImage before, now;
        waitUntil([&] {
            now = screenshot(name);
            const bool same = !before.isNull() && now == before;
            before = now;
            return same;
        }, 20000);
        return now;
    }

    // The whole screen, once more than the black background shows.
    QImage screenshot(const QString& name) {
        QImage image;
        waitUntil([&] {
            QProcess xwd;
            xwd.setProcessEnvironment(environment);
            xwd.start("xwd", {"-root", "-silent"});
            xwd.waitForFinished(10000);
            image = plix::testing::imageFromXwd(xwd.readAllStandardOutput());
            for (int y = 0; !image.isNull() && y < image.height(); y += 9)
                for (int x = 0; x < image.width(); x += 9)
                    if (image.pixel(x, y) != qRgb(0, 0, 0)) return true;
            return false;
        }, 10000);
        image.save(shots + "/wizard-" + name + ".png");
        return image;
    }

    QString curl(const QString& host) {
        return tool("curl", {"-s", "--max-time", "10", "--resolve", host + ":80:127.0.0.1", "http://" + host + "/"});
    }

    SessionProcess display, bus, tray, app;
    QProcessEnvironment environment;
    QString binary, systemRoot, base, shots, output;
};

}  // namespace

TEST_F(WizardDesktop, TheCardOpensOnItsComposerFromTheWindowAndALinkAsksFirst) {
    if (IsSkipped()) return;
    app.process.start(binary, QStringList{});
    ASSERT_TRUE(app.process.waitForStarted());
    ASSERT_TRUE(printedSince(0, "[launch] running\n", 60000)) << output.toStdString();
    ASSERT_TRUE(printedSince(0, "[window] Applications shown")) << output.toStdString();
    ASSERT_TRUE(waitUntil([&] { return curl("blog.test") == "Hello from blog"; }, 30000)) << output.toStdString();

    // The card of the empty list, if it showed while the list loaded, leaves once the site is listed.
    const auto wizardShown = [&] { return output.lastIndexOf("[window] Wizard shown") > output.lastIndexOf("[window] Wizard hidden"); };
    ASSERT_TRUE(waitUntil([&] { return !wizardShown(); }, 20000)) << output.toStdString();
    settled("dashboard");

    // Ctrl+N in the window: the card holds the wizard's composer.
    qsizetype mark = output.size();
    ASSERT_TRUE(waitUntil([&] {
        // Without a window manager the window has the keyboard only when given it.
        keys({"search", "--onlyvisible", "--name", "^Applications$", "windowfocus", "--sync"});
        keys({"key", "ctrl+n"});
        return printedSince(mark, "[window] Wizard shown: composer", 2000) && wizardShown();
    }, 20000)) << output.toStdString();
    EXPECT_FALSE(settled("composer").isNull());

    // Escape on the composer is the composer's own: the page stays.
    mark = output.size();
    keys({"key", "Escape"});
    EXPECT_FALSE(printedSince(mark, "[window] Wizard page:", 1000)) << output.mid(mark).toStdString();

    // A create-site link handed over by xdg-open reaches the running instance, which asks first.
    mark = output.size();
    QProcess open;
    open.setProcessEnvironment(environment);
    open.start("xdg-open", {"plix://create-site?starter-kit=acme/kit&name=Shop"});
    ASSERT_TRUE(open.waitForFinished(30000));
    ASSERT_TRUE(printedSince(mark, "A link asks Plix to create a new application from the starter kit \"acme/kit\" named \"Shop\""))
        << output.mid(mark).toStdString();
    screenshot("create-site-confirm");

    ::kill(pid_t(app.process.processId()), SIGTERM);
    ASSERT_TRUE(app.process.waitForFinished(15000)) << output.right(3000).toStdString();
}
