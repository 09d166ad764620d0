// Windows as a user sees them under a window manager: the real Plix, as root in a network namespace of its own with
// the real helper, on a virtual X display with openbox and a private session bus. Screenshots go to the build's
// "desktop-screenshots" folder with the prefix "layout-".
#include <gtest/gtest.h>

#include <QImage>
#include <QColor>
#include <QProcess>
#include <QString>

#include <csignal>

#include "platform/defaults/UserDefaults.h"
#include "tests/integration/ReturningUser.h"
#include "tests/integration/WindowManagerDesktop.h"

using plix::testing::waitUntil;

namespace {

class LayoutDesktop : public plix::testing::WindowManagerDesktop {
protected:
    void SetUp() override {
        shotPrefix = "layout-";
        WindowManagerDesktop::SetUp();
    }
};

// The onboarding ends by finishing it or by Quit in the tray: the window manager is asked to offer only moving it,
// and a minimise that it offers anyway brings the window straight back.
TEST_F(LayoutDesktop, TheOnboardingWindowCanOnlyBeMoved) {
    if (IsSkipped()) return;
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    for (const char* key : {"onboarding_completed", "activeVersion", "plix_sites_path"}) defaults.remove(key);
    plix::testing::freePorts(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix");
    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(printed("[window] Onboarding shown")) << output.toStdString();
    QString id;
    ASSERT_TRUE(waitUntil(
        [&] {
            return !(id = xdotool({"search", "--onlyvisible", "--name", "^Plix$"})).isEmpty();
        },
        10000))
        << windowReport().toStdString();
    id = id.split('\n').last();
    // The hints ask every window manager that reads them for moving alone.
    EXPECT_TRUE(run("xprop", {"-id", id, "_MOTIF_WM_HINTS"}).endsWith("= 0x3, 0x4, 0xa, 0x0, 0x0"))
        << run("xprop", {"-id", id, "_MOTIF_WM_HINTS"}).toStdString();
    const QString actions = run("xprop", {"-id", id, "_NET_WM_ALLOWED_ACTIONS"});
    EXPECT_FALSE(actions.contains("_NET_WM_ACTION_MAXIMIZE")) << actions.toStdString();
    EXPECT_FALSE(actions.contains("_NET_WM_ACTION_RESIZE")) << actions.toStdString();
    // openbox offers minimise whatever the hints say: a minimised onboarding comes straight back.
    // The page is drawn once the screen's middle is no longer the black of the empty display.
    auto drawn = [&](const QString& name) {
        return waitUntil(
            [&] {
                const QImage shot = screenshot(name);
                return !shot.isNull() && shot.pixel(640, 400) != qRgb(0, 0, 0) && shot.pixel(200, 600) != qRgb(0, 0, 0);
            },
            30000);
    };
    ASSERT_TRUE(drawn("onboarding")) << output.toStdString();
    xdotool({"windowminimize", id});
    ASSERT_TRUE(printed("[window] Onboarding restored from a minimise")) << output.toStdString();
    QString state;
    ASSERT_TRUE(waitUntil(
        [&] {
            state = run("xprop", {"-id", id, "_NET_WM_STATE"});
            return state.contains("_NET_WM_STATE") && !state.contains("_NET_WM_STATE_HIDDEN") &&
                   !xdotool({"search", "--onlyvisible", "--name", "^Plix$"}).isEmpty();
        },
        10000))
        << state.toStdString() << "\n"
        << windowReport().toStdString();
    EXPECT_TRUE(drawn("onboarding-restored")) << "the window came back undrawn";
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(15000));
}

}  // namespace

namespace {

// Settings at its own size: the Shortcuts pane, reached from the sidebar (a screenshot to look at).
TEST_F(LayoutDesktop, TheShortcutsPaneFitsTheSettingsWindow) {
    if (IsSkipped()) return;
    plix::testing::returningUserOnPhp82(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix");
    if (HasFatalFailure()) return;
    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(printed("[launch] running\n")) << output.toStdString();
    startAgain({"plix://settings/ai"});
    ASSERT_TRUE(printed("[window] Settings pane: ai")) << output.toStdString();
    QRect settings;
    ASSERT_TRUE(waitUntil([&] { return !(settings = windowNamed("AI")).isEmpty(); })) << output.toStdString();
    ASSERT_TRUE(
        waitUntil([&] { return display.screenshot().pixelColor(settings.center()) != QColor(Qt::black); }, 20000));
    screenshot("settings-ai");
    // The sidebar's Shortcuts row.
    const qsizetype mark = output.size();
    ASSERT_TRUE(waitUntil(
        [&] {
            xdotool(
                {"mousemove", QString::number(settings.x() + 77), QString::number(settings.y() + 254), "click", "1"});
            return waitUntil([&] { return output.indexOf("[window] Settings pane: shortcuts", mark) >= 0; }, 2000);
        },
        15000))
        << settings.x() << "," << settings.y() << " " << settings.width() << "x" << settings.height();
    QRect shortcuts;
    ASSERT_TRUE(waitUntil([&] { return !(shortcuts = windowNamed("Shortcuts")).isEmpty(); })) << output.toStdString();
    screenshot("settings-shortcuts");
    EXPECT_GE(shortcuts.width(), 800) << "the pane's width is its minimum";
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(15000));
}

}  // namespace
