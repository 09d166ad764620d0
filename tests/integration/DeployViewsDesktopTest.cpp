// The deployment views in the real Plix executable on a virtual X display with a window manager, a tray host and
// a session bus, as root in a network namespace of its own with the real helper: a new user opens Settings ›
// General › Integrations by its link, connects a Quandor Ostrel account from the page's sheet through the browser
// (a stand-in that follows the authorize page back to Plix through its plix://oauth link) against the loopback
// Ostrel service, and the page lists the account. In the site's inspector the Ostrel popover detects the site by
// its git remote and links it, deploys it to the end the service reports (with the desktop's notice), opens the
// deployment's log; the deployment section shows the site's details, opens an SSH login in the terminal and unlinks
// the site. Screenshots go to the build's "desktop-screenshots" folder.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "app/integrations/tests/FakeOstrelApi.h"
#include "platform/notify/tests/FakeNotificationServer.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/ReturningUser.h"
#include "tests/integration/WindowManagerDesktop.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

using plix::testing::waitUntil;

namespace {

class DeployViewsDesktop : public plix::testing::WindowManagerDesktop {
protected:
    void SetUp() override {
        for (const char* program : {"tint2", "xdg-open", "xwininfo", "curl"})
            if (QStandardPaths::findExecutable(program).isEmpty()) PLIX_SKIP_ROOT_ONLY() << program << " is needed";
        shotPrefix = "deploy-views-";
        WindowManagerDesktop::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // With a tray the start opens no window: over the Applications window the settings window stays black in
        // the screen dumps.
        tray.setProcessEnvironment(environment);
        tray.setProcessChannelMode(QProcess::MergedChannels);
        tray.start("tint2", {});
        QString trayOutput;
        ASSERT_TRUE(waitUntil([&] {
            tray.waitForReadyRead(100);
            trayOutput += tray.readAll();
            return trayOutput.contains("uses scale");
        })) << trayOutput.toStdString();
        base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
        plix::testing::returningUserOnPhp82(base);
        platform::UserDefaults::standard().set("show_dock_icon", false);
    }

    void TearDown() override {
        WindowManagerDesktop::TearDown();
        plix::testing::endProcess(tray);
        platform::UserDefaults::standard().remove("ostrelWebURL");
        platform::UserDefaults::standard().remove("productWebsiteURL");
    }

    QString tool(const QString& program, const QStringList& arguments) { return run(program, arguments); }
    QImage settled(const QString& name) { return screenshot(name); }

    // The browser for http links: a script that follows the authorize page's redirect as the product's redirect
    // page does and hands the query to plix://oauth.
    void useSignInBrowser() {
        browser = QString::fromStdString(plix::testing::makeTempDir("browser")) + "/browser";
        plix::testing::writeFile(browser.toStdString(),
                                 "#!/bin/sh\nlocation=$(curl -s -o /dev/null -w '%{redirect_url}' \"$1\")\n"
                                 "exec xdg-open \"plix://oauth?${location#*\\?}\"\n");
        QFile::setPermissions(browser, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString data = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")),
                      config = QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME"));
        QDir().mkpath(data + "/applications");
        QDir().mkpath(config);
        plix::testing::writeFile((data + "/applications/sign-in-browser.desktop").toStdString(),
                                 "[Desktop Entry]\nType=Application\nName=Sign-in browser\nExec=" +
                                     browser.toStdString() + " %u\nMimeType=x-scheme-handler/http;\nNoDisplay=true\n");
        plix::testing::writeFile((config + "/mimeapps.list").toStdString(),
                                 "[Default Applications]\nx-scheme-handler/http=sign-in-browser.desktop\n");
    }

    // The top-most window of the application that is on the screen: an open popover.
    QRect popover() {
        for (const QString& line : tool("xwininfo", {"-root", "-children"}).split('\n')) {
            static const QRegularExpression child(
                R"(^\s*0x[0-9a-f]+ "Plix": \("Plix" "Plix"\)\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+))");
            const QRegularExpressionMatch match = child.match(line);
            if (match.hasMatch() && match.captured(3).toInt() >= 0)
                return {match.captured(3).toInt(), match.captured(4).toInt(), match.captured(1).toInt(),
                        match.captured(2).toInt()};
        }
        return {};
    }
    void clickInPopover(int dx, int dy) {
        const QRect at = popover();
        ASSERT_FALSE(at.isNull()) << tool("xwininfo", {"-root", "-children"}).toStdString();
        tool("xdotool", {"mousemove", QString::number(at.x() + dx), QString::number(at.y() + dy), "click", "1"});
    }

    // The desktop's notification server, on the session bus the application uses.
    struct Notifications {
        ~Notifications() {
            thread.quit();
            thread.wait();
            QDBusConnection::disconnectFromBus(QStringLiteral("notifications"));
        }
        void listen(const QString& address) {
            QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("notifications"));
            ASSERT_TRUE(connection.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                                  QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
            ASSERT_TRUE(connection.registerService(QStringLiteral("org.freedesktop.Notifications")));
            thread.start();
            server.moveToThread(&thread);
        }
        // The summaries and bodies so far, read on the server's thread.
        QStringList shown() {
            QStringList texts;
            QMetaObject::invokeMethod(
                &server,
                [&] {
                    for (const auto& call : server.calls) texts << call.summary + ": " + call.body;
                },
                Qt::BlockingQueuedConnection);
            return texts;
        }
        QThread thread;
        platform::notify::FakeNotificationServer server;
    } notifications;

    QProcess tray;
    QString base, browser;
};

}  // namespace

TEST_F(DeployViewsDesktop, ANewUserConnectsOstrelThenLinksDeploysLogsInAndUnlinksFromTheInspector) {
    if (IsSkipped()) return;
    auto api = std::make_shared<plix::testing::FakeOstrelApi>();
    api->validTokens.insert("token-1");
    api->answer("/api/me", 200, R"({"data":{"id":7,"attributes":{"name":"Dana Dev","email":"dana@example.test"}}})");
    api->answer("/api/orgs?page%5Bsize%5D=100", 200,
                R"({"data":[{"id":"1","attributes":{"slug":"acme","name":"Acme"}}],"links":{"next":null}})");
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
    api->answer(
        "/api/sites?include=server&page%5Bsize%5D=100", 200,
        R"({"data":[{"id":"5","type":"sites","attributes":{"name":"shop.example","repository":{"url":"https://github.com/Acme/Shop"},)"
        R"("organization_slug":"acme","server_id":3}}],"links":{"next":null}})");
    // The linked site's details, and a deployment that the service reports finished at the first poll.
    api->answer("/api/orgs/acme/servers/3", 200,
                R"({"data":{"id":3,"attributes":{"name":"web-1","ip_address":"192.0.2.7"}}})");
    api->answer(
        "/api/orgs/acme/sites/5", 200,
        R"({"data":{"id":5,"attributes":{"name":"shop.example","deployment_status":null,"php_version":"php83","user":"forge",)"
        R"("web_directory":"/home/forge/shop.example/public","repository":{"url":"https://github.com/Acme/Shop","branch":"main"}}}})");
    const std::string ended = QDateTime::currentDateTimeUtc().addSecs(-180).toString(Qt::ISODate).toStdString();
    api->answer("/api/orgs/acme/servers/3/sites/5/deployments?page%5Bsize%5D=100", 200,
                R"({"data":[{"id":8,"attributes":{"status":"finished","ended_at":")" + ended +
                    R"("}},{"id":7,"attributes":{"status":"finished"}}],"links":{"next":null}})");
    // The terminal the SSH button opens: a stand-in that writes down the words it was started with.
    const QString bin = QString::fromStdString(plix::testing::makeTempDir("bin"));
    const QString terminalRuns = bin + "/terminal-runs";
    plix::testing::writeFile(
        (bin + "/x-terminal-emulator").toStdString(),
        "#!/bin/sh\nfor word in \"$@\"; do printf '%s\\n' \"$word\"; done >> '" + terminalRuns.toStdString() + "'\n");
    QFile::setPermissions(bin + "/x-terminal-emulator", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert("PATH", bin + ":" + environment.value("PATH"));
    api->answer("/api/orgs/acme/servers/3/sites/5/deployments", 200, R"({"data":{"id":8}})", "POST");
    notifications.listen(environment.value("DBUS_SESSION_BUS_ADDRESS"));
    app.setProcessEnvironment(environment);

    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return output.contains("[launch] running\n"); }, 60000)) << output.toStdString();
    // The settings window by its link, then its sidebar's first row, General.
    tool("xdg-open", {"plix://settings/ai"});
    ASSERT_TRUE(printed("[window] Settings pane: ai")) << output.toStdString();
    settled("settings-ai");
    const QStringList geometry =
        tool("xdotool", {"search", "--onlyvisible", "--name", "^AI$", "getwindowgeometry", "--shell"}).split('\n');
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
        sheet =
            tool("xdotool", {"search", "--onlyvisible", "--name", "^Connect Service$", "getwindowgeometry", "--shell"});
        return sheet.contains("X=");
    })) << output.toStdString();
    EXPECT_FALSE(settled("integrations-sheet").isNull());
    int sx = 0, sy = 0;
    for (const QString& line : sheet.split('\n')) {
        if (line.startsWith("X=")) sx = line.mid(2).toInt();
        if (line.startsWith("Y=")) sy = line.mid(2).toInt();
    }
    tool("xdotool", {"mousemove", QString::number(sx + 100), QString::number(sy + 120), "click", "1"});
    ASSERT_TRUE(printed("Opened by another start: plix://oauth?")) << output.toStdString();
    auto contents = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    ASSERT_TRUE(
        waitUntil([&] { return contents(base + "/config/integrations.plist").contains("dana@example.test"); }, 30000))
        << output.toStdString();
    // The new account closes the sheet and the page lists it.
    EXPECT_TRUE(waitUntil([&] {
        return tool("xdotool", {"search", "--onlyvisible", "--name", "^Connect Service$"}).isEmpty();
    }));
    EXPECT_FALSE(settled("integrations-connected").isNull());

    // The site's inspector in the Applications window: its deploy button now opens the Ostrel popover.
    tool("xdg-open", {"plix://applications"});
    QString windowGeometry;
    ASSERT_TRUE(waitUntil([&] {
        windowGeometry =
            tool("xdotool", {"search", "--onlyvisible", "--name", "^Applications$", "getwindowgeometry", "--shell"});
        return windowGeometry.contains("X=");
    })) << output.toStdString();
    int ax = 0, ay = 0;
    for (const QString& line : windowGeometry.split('\n')) {
        if (line.startsWith("X=")) ax = line.mid(2).toInt();
        if (line.startsWith("Y=")) ay = line.mid(2).toInt();
    }
    auto click = [&](int dx, int dy) {
        tool("xdotool", {"mousemove", QString::number(ax + dx), QString::number(ay + dy), "click", "1"});
    };
    click(993, 96);
    ASSERT_TRUE(waitUntil(
        [&] {
            click(120, 160);
            return waitUntil([&] { return output.contains("[window] Inspector shown: http://shop.test"); }, 1500);
        },
        20000))
        << output.toStdString();
    EXPECT_FALSE(settled("inspector").isNull());
    // The window may have moved since it was first found.
    windowGeometry =
        tool("xdotool", {"search", "--onlyvisible", "--name", "^Applications$", "getwindowgeometry", "--shell"});
    for (const QString& line : windowGeometry.split('\n')) {
        if (line.startsWith("X=")) ax = line.mid(2).toInt();
        if (line.startsWith("Y=")) ay = line.mid(2).toInt();
    }
    // The reported place includes the window manager's frame: the client area starts 1 × 21 points before it.
    ax -= 1;
    ay -= 21;
    // The inspector's deploy row may still be laying out under load: clicked again until its popover opens.
    ASSERT_TRUE(waitUntil(
        [&] {
            click(867, 423);
            return waitUntil([&] { return output.contains("[window] Ostrel popover: linkOptions"); }, 1500);
        },
        20000))
        << output.right(3000).toStdString();
    EXPECT_FALSE(settled("popover-link-options").isNull());
    // "Detect automatically" finds the site by the project's origin remote.
    clickInPopover(180, 105);
    ASSERT_TRUE(printed("[window] Ostrel popover: detectedSite")) << output.right(3000).toStdString();
    EXPECT_FALSE(settled("popover-detected-site").isNull());
    // "Link shop.example" writes the link into the project's plix.yml.
    clickInPopover(180, 111);
    ASSERT_TRUE(printed("[window] Ostrel popover: linkedSite")) << output.right(3000).toStdString();
    EXPECT_TRUE(waitUntil([&] { return contents(site + "/plix.yml").contains("shop.example"); }))
        << contents(site + "/plix.yml").toStdString();
    EXPECT_FALSE(settled("popover-linked-site").isNull());

    // The deploy button asks first; "Deploy" posts the deployment and the popover follows it to its end.
    tool("xdotool", {"key", "Escape"});
    ASSERT_TRUE(waitUntil([&] { return popover().isNull(); })) << "the popover stays open";
    const qsizetype beforeDeploy = output.size();
    ASSERT_TRUE(waitUntil([&] {
        click(867, 423);
        return waitUntil(
            [&] { return output.indexOf("[window] Ostrel popover: deployConfirmation", beforeDeploy) >= 0; }, 1500);
    })) << output.right(3000).toStdString();
    EXPECT_FALSE(settled("popover-deploy-confirmation").isNull());
    clickInPopover(305, 90);
    ASSERT_TRUE(printed("[window] Ostrel popover: deploymentStatus")) << output.right(3000).toStdString();
    EXPECT_FALSE(settled("popover-deploying").isNull());
    // The service reports the deployment finished: the desktop shows the notice.
    const auto deployNotices = [&] { return notifications.shown().filter(QRegularExpression("^Quandor Ostrel: ")); };
    ASSERT_TRUE(waitUntil([&] { return !deployNotices().isEmpty(); }, 30000))
        << notifications.shown().join('\n').toStdString();
    EXPECT_EQ(deployNotices().join('\n').toStdString(), "Quandor Ostrel: shop.example has been deployed successfully.");
    EXPECT_EQ(api->count("POST", "/api/orgs/acme/servers/3/sites/5/deployments"), 1u);
    EXPECT_FALSE(settled("popover-deployment-finished").isNull());
    // "Open the deployment log on Ostrel" hands the deployment's page to the browser, here one that writes it down.
    const QString opened = QFileInfo(browser).absolutePath() + "/opened";
    plix::testing::writeFile(browser.toStdString(), "#!/bin/sh\necho \"$1\" >> '" + opened.toStdString() + "'\n");
    clickInPopover(180, 55);
    EXPECT_TRUE(waitUntil([&] { return contents(opened).contains("/deployments/"); }))
        << output.right(3000).toStdString();
    EXPECT_EQ(contents(opened).trimmed(), ostrel.address + "/acme/web-1/5/deployments/8");
    // "Done" closes the popover; the inspector's deployment section shows the linked site.
    clickInPopover(304, 91);
    EXPECT_TRUE(waitUntil([&] { return popover().isNull(); })) << "the popover stays open";
    tool("xdotool",
         {"mousemove", QString::number(ax + 950), QString::number(ay + 600), "click", "--repeat", "10", "5"});
    EXPECT_FALSE(settled("deployment-section").isNull());
    // The section's heading opens it: the linked site's server, address, PHP, user and last deployment.
    click(698, 106);
    EXPECT_FALSE(settled("deployment-section-open").isNull());
    // SSH logs in as the site's user in its folder (the one above "public").
    click(705, 410);
    EXPECT_TRUE(waitUntil([&] { return contents(terminalRuns).contains("; bash"); }))
        << output.right(3000).toStdString();
    EXPECT_EQ(contents(terminalRuns).split('\n', Qt::SkipEmptyParts),
              (QStringList{"-e", "bash", "-c", "exec ssh \"$@\"", "_", "-t", "--", "forge@192.0.2.7",
                           "cd -- '/home/forge/shop.example/' ; bash"}));

    // The links' menu: "Unlink shop.example…" asks, and "Unlink" takes the link out of plix.yml.
    click(1065, 201);
    EXPECT_FALSE(settled("manage-links-menu").isNull());
    const qsizetype beforeUnlink = output.size();
    tool("xdotool", {"key", "Up", "Return"});
    ASSERT_TRUE(printed("[window] Ostrel popover: linkedSite", beforeUnlink)) << output.right(3000).toStdString();
    EXPECT_FALSE(settled("popover-unlink").isNull());
    clickInPopover(305, 89);
    EXPECT_TRUE(waitUntil([&] { return !contents(site + "/plix.yml").contains("shop.example"); }))
        << contents(site + "/plix.yml").toStdString();
    EXPECT_TRUE(waitUntil([&] { return popover().isNull(); })) << "the popover stays open";
    EXPECT_FALSE(settled("unlinked").isNull());
    api->releaseAll();
}
