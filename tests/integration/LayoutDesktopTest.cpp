// Windows as a user sees them under a window manager: the real Plix, as root in a network namespace of its own with
// the real helper, on a virtual X display with openbox and a private session bus. Screenshots go to the build's
// "desktop-screenshots" folder with the prefix "layout-".
#include <gtest/gtest.h>

#include <QImage>
#include <QColor>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QUrl>

#include <csignal>

#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"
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

namespace {

// A framework site whose log holds a line at each of the eight levels, with its .env: the inspector's Services rows
// and the Logs window's level chips have all their texts to show.
QString parkFrameworkSiteWithEveryLevel(const QString& base) {
    QString site = base + "/config/tessik/Sites/shop";
    QDir().mkpath(site + "/storage/logs");
    plix::testing::writeFile((site + "/index.php").toStdString(), "<?php echo 'shop';");
    plix::testing::writeFile((site + "/tolvane").toStdString(), "#!/usr/bin/env php\n");
    plix::testing::writeFile(
        (site + "/.env").toStdString(),
        "APP_NAME=Shop\nCACHE_STORE=file\nDB_CONNECTION=sqlite\nDB_DATABASE=database/database.sqlite\n");
    std::string log;
    int second = 10;
    for (const char* level : {"EMERGENCY", "ALERT", "CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"})
        log += "[2024-01-01 10:00:" + std::to_string(second++) + "] local." + level + ": a " + level + " line\n";
    plix::testing::writeFile((site + "/storage/logs/app.log").toStdString(), log);
    return site;
}

// The inspector's Services rows and the Logs window's level bar, at the windows' own sizes and at their smallest
// (screenshots to look at): the windows keep their minimum, whatever the texts ask.
TEST_F(LayoutDesktop, TheInspectorsServicesAndTheLogsLevelsAtTheWindowsSizes) {
    if (IsSkipped()) return;
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
    plix::testing::returningUserOnPhp82(base);
    if (HasFatalFailure()) return;
    const QString site = parkFrameworkSiteWithEveryLevel(base);
    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(printed("[launch] running\n")) << output.toStdString();

    // The site's card, clicked until its inspector opens.
    startAgain({"plix://applications"});
    QRect applications;
    ASSERT_TRUE(waitUntil([&] { return !(applications = windowNamed("Applications")).isEmpty(); }))
        << windowReport().toStdString();
    ASSERT_TRUE(waitUntil(
        [&] {
            applications = windowNamed("Applications");
            xdotool({"mousemove", QString::number(applications.x() + 120), QString::number(applications.y() + 160),
                     "click", "1"});
            return waitUntil([&] { return output.contains("[window] Inspector shown: http://shop.test"); }, 1500);
        },
        30000))
        << output.toStdString();
    // The inspector's column scrolled down to the Services rows, a few wheel turns at a time.
    auto scrolledShots = [&](const QRect& window, const QString& name) {
        xdotool({"mousemove", QString::number(window.right() - 150), QString::number(window.center().y())});
        for (int part = 1; part <= 4; ++part) {
            xdotool({"click", "--repeat", "5", "5"});
            screenshot(name + "-" + QString::number(part));
        }
    };
    // Resized to the smallest the window allows (its size hints' minimum, once the window manager has applied it);
    // that minimum.
    auto smallest = [&](const QString& title) {
        const QString id = xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).split('\n').last();
        const auto match =
            QRegularExpression("minimum size: (\\d+) by (\\d+)").match(run("xprop", {"-id", id, "WM_NORMAL_HINTS"}));
        const QSize minimum = match.hasMatch() ? QSize(match.captured(1).toInt(), match.captured(2).toInt()) : QSize();
        xdotool({"windowsize", "--sync", id, "100", "100"});
        EXPECT_TRUE(waitUntil([&] { return windowNamed(title).size() == minimum; }))
            << title.toStdString() << " at " << windowNamed(title).width() << "x" << windowNamed(title).height()
            << ", its minimum " << minimum.width() << "x" << minimum.height();
        return minimum;
    };
    scrolledShots(applications, "inspector-services");
    EXPECT_EQ(smallest("Applications"), QSize(900, 560));
    scrolledShots(windowNamed("Applications"), "inspector-services-minimum");

    // The site's logs, asked of the running application, its log file selected.
    const QString asked = run(PLIX_SCRIPT_CLIENT, {"LogsCommand", "{\"\":\"" + site + "\"}"});
    ASSERT_TRUE(printed("[window] LogViewer shown")) << asked.toStdString() << output.toStdString();
    QRect logs;
    ASSERT_TRUE(waitUntil([&] { return !(logs = windowNamed("Logs")).isEmpty(); })) << windowReport().toStdString();
    // The entries are read once the table shows its selected first row: a blue band wider than the sidebar's.
    auto entriesShown = [&] {
        const QImage shot = display.screenshot();
        for (int y = std::max(0, logs.y()); y < std::min(shot.height(), logs.y() + 300); ++y) {
            int run = 0;
            for (int x = std::max(0, logs.x()); x < std::min(shot.width(), logs.right()); ++x) {
                const QRgb p = shot.pixel(x, y);
                run = qBlue(p) > 150 && qRed(p) < 100 ? run + 1 : 0;
                if (run > 400) return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(waitUntil(entriesShown, 30000))
        << logs.x() << "," << logs.y() << " " << logs.width() << "x" << logs.height();
    screenshot("logs-levels");
    const QSize logsAtMinimum = smallest("Logs");
    screenshot("logs-levels-minimum");
    EXPECT_LE(logsAtMinimum.width(), 1000) << "the level chips widen the window";
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(15000));
}

}  // namespace

namespace {

// The Insights window over a thousand dumps (as many as the server keeps for it), each a few lines long: all are
// counted as shown, the window opens on the first, and End brings the last one into view (screenshots to look at).
TEST_F(LayoutDesktop, TheInsightsWindowOverAThousandDumpsOpensOnTheFirstAndEndShowsTheLast) {
    if (IsSkipped()) return;
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
    plix::testing::returningUserOnPhp82(base);
    if (HasFatalFailure()) return;
    const int apiPort = plix::testing::freeLoopbackPort(SOCK_STREAM);
    plix::testing::writeFile((base + "/config/plix.json").toStdString(),
                             "{\"apiPort\": " + std::to_string(apiPort) + ", \"smtpPort\": " +
                                 std::to_string(plix::testing::freeLoopbackPort(SOCK_STREAM)) + ", \"dumps\": true}");
    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(printed("[launch] running\n")) << output.toStdString();

    // Ten posts of a hundred, as the loader posts them; row n has n % 7 + 1 lines.
    const QString bodies = QString::fromStdString(plix::testing::makeTempDir("insights-posts"));
    for (int batch = 0; batch < 10; ++batch) {
        QJsonArray payloads;
        for (int n = batch * 100; n < batch * 100 + 100; ++n) {
            QString text = QString("array:%1 [\n  \"row\" => %2\n").arg(n % 7 + 1).arg(n);
            for (int line = 0; line < n % 7; ++line) text += QString("  \"item%1\" => true\n").arg(line);
            text += "]";
            const QJsonObject payload{
                {"payload_type", "dump"},
                {"payload_name", "dump"},
                {"request_id", "thousand"},
                {"location", QString("/home/dev/Sites/shop/app/Orders.php:%1").arg(n)},
                {"data", QJsonObject{{"type", "array"},
                                     {"cli_content",
                                      QString::fromLatin1(QUrl::toPercentEncoding(text, " ")).replace(' ', '+')}}}};
            payloads.append(QString::fromUtf8(QJsonDocument(payload).toJson(QJsonDocument::Compact)));
        }
        const QString file = bodies + QString("/batch-%1.json").arg(batch);
        plix::testing::writeFile(
            file.toStdString(),
            QJsonDocument(QJsonObject{{"version", 1}, {"request_id", "thousand"}, {"payloads", payloads}})
                .toJson(QJsonDocument::Compact)
                .toStdString());
        ASSERT_EQ(run("curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", "-H",
                               "Content-Type: application/json", "--data-binary", "@" + file,
                               QString("http://127.0.0.1:%1/payloads").arg(apiPort)}),
                  "200");
    }

    run(PLIX_SCRIPT_CLIENT, {"OpenDumpsCommand"});
    ASSERT_TRUE(printed("[window] Dumps shown")) << output.toStdString();
    ASSERT_TRUE(printed("[insights page] shown 1000 of 1000")) << output.right(3000).toStdString();
    QRect window;
    ASSERT_TRUE(waitUntil([&] { return !(window = windowNamed("Insights")).isEmpty(); }))
        << windowReport().toStdString();
    const QImage first = screenshot("insights-thousand-first");
    // The page takes the keys once clicked; End goes to the last row.
    xdotool({"mousemove", QString::number(window.center().x()), QString::number(window.bottom() - 60), "click", "1"});
    xdotool({"key", "End"});
    QImage last;
    EXPECT_TRUE(waitUntil([&] { return (last = screenshot("insights-thousand-last")) != first; }, 20000))
        << "End did not move the page";
    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(15000));
}

}  // namespace
