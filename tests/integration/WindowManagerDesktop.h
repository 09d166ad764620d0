#pragma once
// A real desktop run of the launched Plix: as root in a network namespace of its own with the real helper, on a
// virtual X display with a window manager (openbox) and a private session bus. Screenshots go to the build's
// "desktop-screenshots" folder.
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

#include "app/process/tests/ShellTestSupport.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

namespace plix::testing {

class WindowManagerDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the launch installs and runs the real helper";
        for (const char* program : {"Xvfb", "openbox", "dbus-daemon", "xdotool"})
            if (QStandardPaths::findExecutable(program).isEmpty())
                PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        std::string error;
        ASSERT_TRUE(plix::testing::enterOwnNetwork(&error)) << error;
        const QString installer = plix::testing::helperInstallerUnderTest();
        binary = QFileInfo(installer).absolutePath() + "/Plix";
        systemRoot = QString::fromStdString(plix::testing::makeTempDir("sys"));
        ASSERT_FALSE(display.start("1280x800x24").isEmpty()) << display.errors().toStdString();
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        const QString address = plix::testing::firstLineOf(bus);
        ASSERT_FALSE(address.isEmpty()) << bus.readAllStandardError().toStdString();

        environment = plix::testing::desktopRunEnvironment(QProcessEnvironment::systemEnvironment(), display.display(),
                                                           address, systemRoot);
        // Sheets and dialogs are painted only under a window manager.
        windowManager.setProcessEnvironment(environment);
        // Under a full parallel run openbox sometimes fails to open a display that has just come up, and ends:
        // it is started again, as the display itself is.
        QString refusals;
        for (int attempt = 0; attempt < 3 && !windowManagerReady(); ++attempt) {
            windowManager.start("openbox", {});
            ASSERT_TRUE(windowManager.waitForStarted());
            plix::testing::waitUntil([&] { return windowManagerReady() || !windowManagerRuns(); }, 20000);
            if (windowManagerRuns()) break;
            refusals += QString::fromUtf8(windowManager.readAllStandardError());
        }
        ASSERT_TRUE(windowManagerReady()) << "openbox did not take the screen: " << refusals.toStdString();
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&app, &QProcess::readyRead, [this] { output += QString::fromUtf8(app.readAll()); });
        shots = QString(PLIX_SCREENSHOT_DIR);
        QDir().mkpath(shots);
    }

    void TearDown() override {
        // The application ends its own services on SIGTERM: given the time for it, nothing of it outlives the test.
        if (app.state() != QProcess::NotRunning) {
            app.terminate();
            if (!app.waitForFinished(15000)) app.kill();
            app.waitForFinished();
        }
        for (QProcess* process : {&windowManager, &bus}) plix::testing::endProcess(*process);
        plix::testing::killRecordedHelper(systemRoot);
    }

    // The window manager announces itself on the root window once it manages the screen: before that, windows are
    // neither activated nor closed by its keys.
    bool windowManagerRuns() const { return windowManager.state() == QProcess::Running; }
    bool windowManagerReady() const {
        return windowManagerRuns() && run("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).contains("window id #");
    }

    // The visible windows that have a title and the active one, for the message of a failed step.
    QString windowReport() const {
        QString report;
        for (const QString& id : xdotool({"search", "--onlyvisible", "--name", ""}).split('\n', Qt::SkipEmptyParts)) {
            const QString name = xdotool({"getwindowname", id});
            if (!name.isEmpty()) report += id + " \"" + name + "\"\n";
        }
        return report + "active: " + xdotool({"getactivewindow", "getwindowname"}) + "\n";
    }

    // What a program of the desktop prints, run to its end in the run's environment.
    QString run(const QString& program, const QStringList& arguments) const {
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(program, arguments);
        tool.waitForFinished(30000);
        return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
    }
    QString xdotool(const QStringList& arguments) const { return run("xdotool", arguments); }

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
        return plix::testing::waitUntil([&] { return output.indexOf(line, from) >= 0; }, 30000);
    }

    // The whole screen once it has settled (two dumps in a row alike, or the last one in time), saved by name
    // after the run's prefix.
    QImage screenshot(const QString& name) {
        QImage before, now;
        plix::testing::waitUntil(
            [&] {
                now = display.screenshot();
                const bool settled = !now.isNull() && now == before;
                before = now;
                return settled;
            },
            8000);
        now.save(shots + "/" + shotPrefix + name + ".png");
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
    QString shotPrefix;
};

}  // namespace plix::testing
