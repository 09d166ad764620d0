// The Studio's build dashboard in a real desktop run: the launched Plix with the Studio on, its Applications window
// closed, and a widget socket of the test's own on "__plix-build__" of its internal API server, opened with a token signed
// by that server's key as the widget's page gets one. The page's requests open the settings window on its AI pane and
// the Applications window, and its model choice is saved.
#include <gtest/gtest.h>

#include <QNetworkRequest>
#include <QUrlQuery>
#include <QWebSocket>

#include "app/api/tests/StudioTokens.h"
#include "app/foundation/PlixConfig.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/ReturningUser.h"
#include "tests/integration/WindowManagerDesktop.h"

using plix::testing::waitUntil;

namespace {

class DashboardDesktop : public plix::testing::WindowManagerDesktop {
protected:
    void SetUp() override {
        shotPrefix = "dashboard-";
        WindowManagerDesktop::SetUp();
    }
    // The page's socket; true once the server took it.
    bool openWidget(const QString& base) {
        QString key;
        if (!waitUntil([&] {
                return !(key = QString::fromStdString(
                             plix::testing::readFile((base + "/config/studio-auth/key").toStdString())))
                            .isEmpty();
            }))
            return false;
        // The Studio's own origin, the only one tokens are minted for.
        const QString origin = plix::studioOrigin(plix::localServedOrigins());
        const QString token = plix::apitest::signStudioToken("__plix-build__", origin, key.toUtf8());
        QUrl address(QString("ws://127.0.0.1:%1/ai/ws").arg(plix::PlixConfig::load().apiPort));
        QUrlQuery query;
        query.addQueryItem("site", "__plix-build__");
        query.addQueryItem("token", token);
        address.setQuery(query);
        // A program of the user's own on the API port: no Origin, which a browser always sends.
        QNetworkRequest request(address);
        widget.open(request);
        return waitUntil([&] { return widget.state() == QAbstractSocket::ConnectedState; }) &&
               printed("Devtools WS connected (site: __plix-build__)");
    }
    void send(const char* json) { widget.sendTextMessage(QString::fromLatin1(json)); }

    QWebSocket widget;
};

TEST_F(DashboardDesktop, ThePagesRequestsOpenTheApplicationsWindowAndTheAISettingsAndSaveTheModel) {
    if (IsSkipped()) return;
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + "/Plix";
    plix::testing::returningUserOnPhp82(base);
    if (HasFatalFailure()) return;
    plix::PlixConfig::update([](plix::PlixConfig& config) { config.studio = true; });

    app.start(binary, QStringList{});
    ASSERT_TRUE(app.waitForStarted());
    ASSERT_TRUE(printed("[launch] running\n")) << output.toStdString();
    // Without a tray the launch shows the Applications window: closed first (Alt+F4 of the window manager).
    ASSERT_TRUE(printed("[window] Applications shown")) << output.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !windowNamed("Applications").isEmpty(); })) << output.toStdString();
    // Pressed until it closes: under load the key can come before the window has the keyboard. No waiting for the
    // activation: a wait for it on a window that is not mapped (yet) held the whole attempt for 30 s.
    ASSERT_TRUE(waitUntil([&] {
        xdotool({"search", "--onlyvisible", "--name", "^Applications$", "windowactivate"});
        xdotool({"key", "alt+F4"});
        return waitUntil([&] { return windowNamed("Applications").isEmpty(); }, 3000);
    })) << windowReport().toStdString()
        << output.toStdString();
    ASSERT_TRUE(openWidget(base)) << output.toStdString();

    // The AI settings first, with no other window on the screen; the window takes the title of its pane, and its
    // content is painted a moment after it maps.
    qsizetype mark = output.size();
    send(R"({"type": "settings.open", "pane": "ai"})");
    ASSERT_TRUE(printed("[window] Settings pane: ai", mark)) << output.toStdString();
    QRect settings;
    ASSERT_TRUE(waitUntil([&] { return !(settings = windowNamed("AI")).isEmpty(); })) << output.toStdString();
    EXPECT_TRUE(
        waitUntil([&] { return display.screenshot().pixelColor(settings.center()) != QColor(Qt::black); }, 20000))
        << "the settings window stays black";
    screenshot("settings-ai");

    mark = output.size();
    send(R"({"type": "applications.open"})");
    ASSERT_TRUE(printed("[window] Applications shown", mark)) << output.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !windowNamed("Applications").isEmpty(); })) << output.toStdString();
    screenshot("applications");

    send(R"({"type": "settings.model.set", "model": "anthropic/claude-x"})");
    EXPECT_TRUE(waitUntil([] { return plix::PlixConfig::load().aiAssistant.defaultModel == "anthropic/claude-x"; }));

    ::kill(pid_t(app.processId()), SIGTERM);
    EXPECT_TRUE(app.waitForFinished(15000));
}

}  // namespace
