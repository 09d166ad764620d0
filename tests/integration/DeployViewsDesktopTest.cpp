// The deployment views in the real Plix executable on a virtual X display with a window manager, a tray host and
// a session bus, as root in a network namespace of its own with the real helper: a new user opens Settings ›
// General › Integrations by its link, connects a Quandor Ostrel account from the page's sheet through the browser
// (a stand-in that follows the authorize page back to Plix through its plix://oauth link) against the loopback
// Ostrel service, and the page lists the account; then the site's inspector offers "Deploy to Quandor Ostrel", whose
// popover opens on its link options. Screenshots go to the build's "desktop-screenshots" folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>

#include "app/integrations/tests/FakeOstrelApi.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/integration/ReturningUser.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

using plix::testing::waitUntil;

namespace {

class DeployViewsDesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the launch installs and runs the real helper";
        for (const char* program : {"Xvfb", "openbox", "tint2", "dbus-daemon", "xdg-open", "xdotool", "curl"})
            if (QStandardPaths::findExecutable(program).isEmpty()) PLIX_SKIP_ROOT_ONLY() << program << " is needed";
        std::string error;
        ASSERT_TRUE(plix::testing::enterOwnNetwork(&error)) << error;
        const QString installer = plix::testing::helperInstallerUnderTest();
        binary = QFileInfo(installer).absolutePath() + "/Plix";
        systemRoot = QString::fromStdString(plix::testing::makeTempDir("sys"));
        const QString number = display.start("1280x800x24");
        ASSERT_FALSE(number.isEmpty()) << "Xvfb did not start";
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        const QString address = plix::testing::firstLineOf(bus);
        ASSERT_FALSE(address.isEmpty()) << "dbus-daemon did not start";
        environment = plix::testing::desktopRunEnvironment(QProcessEnvironment::systemEnvironment(), number, address, systemRoot);
        // The sheet is a window of its own: without a window manager the server paints it black.
        for (QProcess* process : {&windowManager, &tray}) {
            process->setProcessEnvironment(environment);
            process->setProcessChannelMode(QProcess::MergedChannels);
        }
        windowManager.start("openbox", {});
        tray.start("tint2", {});
        // With a tray the start opens no window: over the Applications window the settings window stays black in
        // the screen dumps.
        QString trayOutput;
        ASSERT_TRUE(waitUntil([&] { tray.waitForReadyRead(100); trayOutput += tray.readAll(); return trayOutput.contains("uses scale"); }))
            << trayOutput.toStdString();
        app.setProcessEnvironment(environment);
        app.setProcessChannelMode(QProcess::MergedChannels);
        QObject::connect(&app, &QProcess::readyRead, [this] { output += QString::fromUtf8(app.readAll()); });
        shots = QString(PLIX_SCREENSHOT_DIR);
        QDir().mkpath(shots);
        base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
        plix::testing::returningUserOnPhp82(base);
        platform::UserDefaults::standard().set("show_dock_icon", false);
    }

    void TearDown() override {
        if (app.state() != QProcess::NotRunning) ::kill(pid_t(app.processId()), SIGTERM);
        app.waitForFinished(15000);
        for (QProcess* process : {&tray, &windowManager, &bus}) plix::testing::endProcess(*process);
        plix::testing::killRecordedHelper(systemRoot);
        platform::UserDefaults::standard().remove("ostrelWebURL");
        platform::UserDefaults::standard().remove("productWebsiteURL");
    }

    bool printed(const QString& line, int milliseconds = 20000) { return waitUntil([&] { return output.contains(line); }, milliseconds); }

    QString tool(const QString& program, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
        process.waitForFinished(30000);
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
    }

    // The whole screen once two pictures in a row are the same.
    QImage settled(const QString& name) {
        QImage before, now;
        waitUntil([&] {
            now = display.screenshot();
            const bool same = !now.isNull() && now == before;
            before = now;
            return same;
        }, 20000);
        now.save(shots + "/deploy-views-" + name + ".png");
        return now;
    }

    // The browser for http links: a script that follows the authorize page's redirect as the product's redirect
    // page does and hands the query to plix://oauth.
    void useSignInBrowser() {
        const QString browser = QString::fromStdString(plix::testing::makeTempDir("browser")) + "/browser";
        plix::testing::writeFile(browser.toStdString(), "#!/bin/sh\nlocation=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                                                        "exec xdg-open \"plix://oauth?${location#*\\?}\"\n");
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")), config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
        QDir().mkpath(data + "/applications");
        QDir().mkpath(config);
        plix::testing::writeFile((data + "/applications/sign-in-browser.desktop").toStdString(),
                                 "[Desktop Entry]\nType=Application\nName=Sign-in browser\nExec=" + browser.toStdString() +
                                     " %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n");
        plix::testing::writeFile((config + "/mimeapps.list").toStdString(),
                                 "[Default Applications]\nx-scheme-handler/http=sign-in-browser.desktop\n");
    }

    plix::testing::VirtualDisplay display;
    QProcess bus, windowManager, tray, app;
    QProcessEnvironment environment;
    QString binary, systemRoot, base, shots, output;
};

}  // namespace

TEST_F(DeployViewsDesktop, ANewUserConnectsOstrelOnTheIntegrationsPageAndTheInspectorOffersItsPopover) {
    if (IsSkipped()) return;
    auto api = std::make_shared<plix::testing::FakeOstrelApi>();
    api->validTokens.insert("token-1");
    api->answer("/api/me", 200, R"({"data":{"id":7,"attributes":{"name":"Dana Dev","email":"dana@example.test"}}})");
    api->answer("/api/orgs?page%5Bsize%5D=100", 200, R"({"data":[{"id":"1","attributes":{"slug":"acme","name":"Acme"}}],"links":{"next":null}})");
    plix::testing::FakeOAuthServer ostrel(plix::testing::FakeOstrelApi::routes(api));
    platform::UserDefaults::standard().set("ostrelWebURL", ostrel.address);
    platform::UserDefaults::standard().set("productWebsiteURL", ostrel.address);
    useSignInBrowser();
    // A parked project whose origin remote is the Ostrel site's repository.
    const QString site = base + "/config/tessik/Sites/shop";
    QDir().mkpath(site);
    plix::testing::writeFile((site + "/index.php").toStdString(), "<?php echo 'Hello from shop';");
    QProcess::execute("/usr/bin/git", {"-C", site, "init", "-q"});
    QProcess::execute("/usr/bin/git", {"-C", site, "remote", "add", "origin", "git@github.com:acme/shop.git"});
    api->answer("/api/sites?include=server&page%5Bsize%5D=100", 200,
                R"({"data":[{"id":"5","type":"sites","attributes":{"name":"shop.example","repository":{"url":"https://github.com/Acme/Shop"},)"
                R"("organization_slug":"acme","server_id":3}}],"links":{"next":null}})");
    app.setProcessEnvironment(environment);

    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(printed("[launch] running\n", 60000)) << output.toStdString();
    // The settings window by its link, then its sidebar's first row, General.
    tool("xdg-open", {"plix://settings/ai"});
    ASSERT_TRUE(printed("[window] Settings pane: ai")) << output.toStdString();
    settled("settings-ai");
    const QStringList geometry = tool("xdotool", {"search", "--onlyvisible", "--name", "^AI$", "getwindowgeometry", "--shell"}).split('\n');
    int x = 0, y = 0;
    for (const QString& line : geometry) {
        if (line.startsWith("X=")) x = line.mid(2).toInt();
        if (line.startsWith("Y=")) y = line.mid(2).toInt();
    }
    const qsizetype mark = output.size();
    ASSERT_TRUE(waitUntil([&] {
        tool("xdotool", {"mousemove", QString::number(x + 70), QString::number(y + 80), "click", "1"});
        return waitUntil([&] { return output.indexOf("[window] Settings pane: general", mark) >= 0; }, 1500);
    })) << output.toStdString();
    EXPECT_FALSE(settled("general").isNull());
    // The page's end, where the Integrations row is.
    tool("xdotool", {"mousemove", QString::number(x + 487), QString::number(y + 375), "click", "--repeat", "15", "5"});
    EXPECT_FALSE(settled("general-end").isNull());
    tool("xdotool", {"mousemove", QString::number(x + 487), QString::number(y + 395), "click", "1"});
    EXPECT_FALSE(settled("integrations-empty").isNull());
    // "Connect Service", then the sheet's "Quandor Ostrel": the browser comes back through plix://oauth.
    tool("xdotool", {"mousemove", QString::number(x + 282), QString::number(y + 126), "click", "1"});
    QString sheet;
    ASSERT_TRUE(waitUntil([&] {
        sheet = tool("xdotool", {"search", "--onlyvisible", "--name", "^Connect Service$", "getwindowgeometry", "--shell"});
        return sheet.contains("X=");
    })) << output.toStdString();
    EXPECT_FALSE(settled("integrations-sheet").isNull());
    int sx = 0, sy = 0;
    for (const QString& line : sheet.split('\n')) {
        if (line.startsWith("X=")) sx = line.mid(2).toInt();
        if (line.startsWith("Y=")) sy = line.mid(2).toInt();
    }
    tool("xdotool", {"mousemove", QString::number(sx + 100), QString::number(sy + 120), "click", "1"});
    ASSERT_TRUE(printed("Opened by another start: plix://oauth?", 30000)) << output.toStdString();
    auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return contents(base + "/config/integrations.plist").contains("dana@example.test"); }, 30000))
        << output.toStdString();
    // The new account closes the sheet and the page lists it.
    EXPECT_TRUE(waitUntil([&] { return tool("xdotool", {"search", "--onlyvisible", "--name", "^Connect Service$"}).isEmpty(); }));
    EXPECT_FALSE(settled("integrations-connected").isNull());

    // The site's inspector in the Applications window: its deploy button now opens the Ostrel popover.
    tool("xdg-open", {"plix://applications"});
    QString windowGeometry;
    ASSERT_TRUE(waitUntil([&] {
        windowGeometry = tool("xdotool", {"search", "--onlyvisible", "--name", "^Applications$", "getwindowgeometry", "--shell"});
        return windowGeometry.contains("X=");
    })) << output.toStdString();
    int ax = 0, ay = 0;
    for (const QString& line : windowGeometry.split('\n')) {
        if (line.startsWith("X=")) ax = line.mid(2).toInt();
        if (line.startsWith("Y=")) ay = line.mid(2).toInt();
    }
    auto click = [&](int dx, int dy) { tool("xdotool", {"mousemove", QString::number(ax + dx), QString::number(ay + dy), "click", "1"}); };
    click(993, 96);
    ASSERT_TRUE(waitUntil([&] {
        click(120, 160);
        return waitUntil([&] { return output.contains("[window] Inspector shown: http://shop.test"); }, 1500);
    }, 20000)) << output.toStdString();
    EXPECT_FALSE(settled("inspector").isNull());
    // The window may have moved since it was first found.
    windowGeometry = tool("xdotool", {"search", "--onlyvisible", "--name", "^Applications$", "getwindowgeometry", "--shell"});
    for (const QString& line : windowGeometry.split('\n')) {
        if (line.startsWith("X=")) ax = line.mid(2).toInt();
        if (line.startsWith("Y=")) ay = line.mid(2).toInt();
    }
    // The reported place includes the window manager's frame: the client area starts 1 × 21 points before it.
    ax -= 1;
    ay -= 21;
    click(867, 423);
    ASSERT_TRUE(printed("[window] Ostrel popover: linkOptions")) << output.right(3000).toStdString();
    EXPECT_FALSE(settled("popover-link-options").isNull());
    api->releaseAll();
}
