// Settings → Advanced against the real helper and nginx: a port typed on the page is written, the web server's error
// page is rewritten and nginx reloaded through the helper, and then the internal API server moves to it; a site's
// FPM status, which nginx hands to the server's page socket, answers before and after.
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/DumpViewModel.h"
#include "app/foundation/AppState.h"
#include "app/foundation/tests/StandInBootstrap.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/ServiceSignals.h"
#include "app/settings/pages/AdvancedScreen.h"
#include "app/settings/pages/SettingsPortField.h"
#include "app/settings/pages/tests/PagesFixture.h"
#include "tests/integration/RealHelper.h"
#include "tests/integration/SitesHttpPort.h"
#include "tests/support/LoopbackPort.h"
#include "app/insights/tests/TestInsightsPipeline.h"

using namespace plix;

namespace {

QString base() { return Paths::shared().baseDir; }
QString text(const QString& path) { return QString::fromStdString(plix::testing::readFile(path.toStdString())); }

bool answersOn(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    return socket.waitForConnected(5000);
}

class ServerPortChange : public plix::testing::RealHelperTest {
protected:
    void SetUp() override {
        RealHelperTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        if (QStandardPaths::findExecutable("nginx", {"/usr/sbin"}).isEmpty() ||
            QStandardPaths::findExecutable("curl").isEmpty())
            PLIX_SKIP_ROOT_ONLY() << "nginx and curl are needed (scripts/install-deps.sh)";
        oldPort = plix::testing::freeLoopbackPort();
        PlixConfig::update([this](PlixConfig& c) { c.apiPort = oldPort; });
        webPort = plix::testing::freeLoopbackPort();
        plix::testing::useSitesHttpPort(webPort);
        if (HasFatalFailure()) return;
        ServerConfiguration::writeNginxSiteConfig();
        ServerConfiguration::writeNginxBaseConfig();
        ServerConfiguration::writeErrorPages();
        QDir().mkpath(TessikConfig::folder() + "Sites/shop");
        errorLog = base() + "/Log/nginx-error.log";
        web.setProcessChannelMode(QProcess::ForwardedChannels);
        web.start("/usr/sbin/nginx", {"-e", errorLog, "-g", "daemon off; error_log " + errorLog + " notice;", "-c",
                                      base() + "/config/nginx/nginx.conf"});
        ASSERT_TRUE(web.waitForStarted());
        ASSERT_TRUE(QTest::qWaitFor([&] { return trackedPid(base() + "/.pid/nginx.pid", "nginx").has_value(); }, 20000))
            << text(errorLog).toStdString();
        server.managedServices = [] { return QList<Service*>{}; };
        server.start();
        ASSERT_EQ(server.status(), ServiceStatus::active);
        ASSERT_EQ(server.port(), oldPort);
        mails = new plix::testing::CountingService("Mails");
        services.appendService(mails);
    }
    void TearDown() override {
        server.stop();
        if (web.state() != QProcess::NotRunning) {
            web.terminate();
            if (!web.waitForFinished(10000)) web.kill();
            web.waitForFinished();
        }
        RealHelperTest::TearDown();
    }

    // A site's FPM status as nginx's proxy fetches it from the internal API server.
    QString statusThroughNginx() {
        QProcess curl;
        curl.start("curl", {"-s", "-m", "10", "-H", "Host: shop.test",
                            QString("http://127.0.0.1:%1/__plix/fpm/status").arg(webPort)});
        curl.waitForFinished(20000);
        return QString::fromUtf8(curl.readAllStandardOutput());
    }

    plix::testing::RestoredConfig restored;
    int oldPort = 0, webPort = 0;
    QString errorLog;
    QProcess web;
    InternalAPIServer server{plix::testing::unreadInsightsPipeline(), nullptr};
    plix::testing::OwnServices services;
    plix::testing::CountingService* mails = nullptr;
};

TEST_F(ServerPortChange, ATypedPortReloadsNginxOnItAndThenTheServerMovesThere) {
    ASSERT_TRUE(statusThroughNginx().contains("\"repairing\"")) << text(errorLog).toStdString();
    DumpViewModel& dumps = DumpViewModel::shared();
    const Bootstrap bootstrap = plix::testing::standInBootstrap();
    AdvancedScreen screen(AppState::shared(), {server, services, dumps, SettingsClock::system(), bootstrap}, false);
    screen.show();
    SettingsPortField& field = *screen.portRow()->field();
    const int port = plix::testing::freeLoopbackPort();
    field.clear();
    QTest::keyClicks(&field, QString::number(port));

    // 1.5 s after the last key: the file, the proxy and a reload; the server is where it was.
    ASSERT_TRUE(QTest::qWaitFor([&] { return PlixConfig::load().apiPort == port; }, 20000));
    EXPECT_TRUE(text(base() + "/config/error_pages/__plix-502__.html").contains(QString("port %1").arg(port)));
    EXPECT_FALSE(text(base() + "/config/error_pages/502-handler.conf").contains("127.0.0.1"))
        << "pages reach the server on its socket, whatever its port";
    ASSERT_TRUE(QTest::qWaitFor([&] { return text(errorLog).contains("reconfiguring"); }, 20000))
        << text(errorLog).toStdString();
    EXPECT_EQ(server.port(), oldPort);
    EXPECT_EQ(mails->restarts, 0);

    // 1.5 s later the restart: the server answers on the new port only, and nginx's proxy reaches it there.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen.portRow()->isRestarting(); }, 20000));
    EXPECT_EQ(server.status(), ServiceStatus::active);
    EXPECT_EQ(server.port(), port);
    EXPECT_TRUE(answersOn(port));
    EXPECT_FALSE(answersOn(oldPort));
    EXPECT_TRUE(statusThroughNginx().contains("\"repairing\"")) << text(errorLog).toStdString();
    EXPECT_EQ(dumps.port(), port);
    EXPECT_EQ(mails->restarts, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !screen.portRow()->isRestarting(); }, 20000));
    EXPECT_EQ(screen.portRow()->indicator(), PlixServerPortRow::Indicator::running);
}

}  // namespace
