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
#include "app/process/tests/ShellTestSupport.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/ReturningUser.h"
#include "tests/integration/WindowManagerDesktop.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

using plix::testing::waitUntil;

namespace {

class WhatsNewDesktop : public plix::testing::WindowManagerDesktop {
protected:
    void SetUp() override {
        shotPrefix = "whatsnew-";
        WindowManagerDesktop::SetUp();
    }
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
    xdotool({"search", "--onlyvisible", "--name", "^What's New$", "windowactivate", "--sync"});
    mark = output.size();
    xdotool({"key", "Return"});
    ASSERT_TRUE(printed("[window] WhatsNew closed: studio", mark)) << output.toStdString();
    ASSERT_TRUE(printed("[window] Applications shown", mark)) << output.toStdString();
    EXPECT_LT(output.indexOf("[window] Applications shown", mark),
              output.indexOf("[window] WhatsNew closed: studio", mark));
    screenshot("after-done");

    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(15000));
}

}  // namespace
