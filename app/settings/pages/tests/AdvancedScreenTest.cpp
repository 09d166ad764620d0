// Settings → Advanced: which texts the port field takes, the write and the restart on a real internal API server,
// a port another program holds, and the workspace base.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QFile>
#include <QMessageBox>
#include <QTcpSocket>
#include <QScopeGuard>
#include <QTest>

#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/DumpViewModel.h"
#include "app/foundation/AppState.h"
#include "app/foundation/tests/StandInBootstrap.h"
#include "app/base/Paths.h"
#include "app/settings/pages/AdvancedScreen.h"
#include "app/settings/pages/SettingsPortField.h"
#include "app/settings/pages/tests/PagesFixture.h"
#include "app/settings/tests/ManualClock.h"
#include "tests/support/LoopbackPort.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace plix {
namespace {

using plix::testing::CountingService;
using plix::testing::ManualClock;

bool answersOn(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    return socket.waitForConnected(5000);
}

class AdvancedPage : public ::testing::Test {
protected:
    void SetUp() override {
        PlixConfig::update([](PlixConfig& c) { c.apiPort = 0; });
        server.sendPortToHelper = [this](quint16 port) { portsSent << port; };
        server.managedServices = [] { return QList<Service*>{}; };
        server.start();
        ASSERT_EQ(server.status(), ServiceStatus::active);
        // The file holds what the server is bound to, as after a start on a configured port.
        PlixConfig::update([this](PlixConfig& c) { c.apiPort = server.port(); });
        mails = new CountingService(QStringLiteral("Mails"));
        services.appendService(new CountingService(QStringLiteral("Nginx")));
        services.appendService(mails);
        dumps = std::make_unique<DumpViewModel>(PersistenceController::shared().container.viewContext());
        screen = std::make_unique<AdvancedScreen>(AppState::shared(),
                                                  ServerPortTargets{server, services, *dumps, clock, bootstrap}, false);
        screen->resize(800, 640);
        screen->show();
    }
    void TearDown() override { server.stop(); }

    SettingsPortField& field() { return *screen->portRow()->field(); }
    void type(const QString& text) {
        field().clear();
        QTest::keyClicks(&field(), text);
    }
    int stored() { return int(PlixConfig::load().apiPort); }

    plix::testing::RestoredConfig restored;
    ManualClock clock;
    InternalAPIServer server{plix::testing::unreadInsightsPipeline(), nullptr};
    QList<quint16> portsSent;
    plix::testing::OwnServices services;
    CountingService* mails = nullptr;
    std::unique_ptr<DumpViewModel> dumps;
    QList<qint64> appServerPorts;  // the ports the app servers' web-server pieces were written for
    const Bootstrap bootstrap =
        plix::testing::standInBootstrap([this](qint64 port, const QString&) { appServerPorts << port; });
    std::unique_ptr<AdvancedScreen> screen;
};

TEST_F(AdvancedPage, OnlyPortsFrom1025To65535AreTakenAndTheStoredOneChangesNothing) {
    const int before = stored();
    struct Case {
        const char* typed;
        const char* shown;
        bool alert;
    };
    const Case cases[] = {
        {"1024", "1024", true},
        {"65536", "65536", true},
        {"", "", true},
        {"12a3", "123", true},
        {"99999999999999999999", "99999999999999999999", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        type(QString::fromLatin1(c.typed));
        // The letter goes at once, without an alert.
        EXPECT_EQ(field().text(), QString::fromLatin1(c.shown));
        EXPECT_EQ(field().alert(), nullptr);
        clock.advance(1499);
        EXPECT_EQ(field().alert(), nullptr);
        clock.advance(1);
        ASSERT_EQ(field().alert() != nullptr, c.alert);
        EXPECT_EQ(field().alert()->text(), "Please enter a port number between 1025 and 65535.");
        EXPECT_EQ(field().alert()->windowTitle(), "Invalid Port");
        field().alert()->button(QMessageBox::Ok)->click();
        QCoreApplication::processEvents();
        EXPECT_EQ(field().alert(), nullptr);
        EXPECT_EQ(stored(), before);
    }
    // The stored port with a leading zero: accepted, and since the server is bound to it nothing happens.
    type(QStringLiteral("0") + QString::number(before));
    clock.advance(5000);
    EXPECT_EQ(field().alert(), nullptr);
    EXPECT_EQ(stored(), before);
    EXPECT_FALSE(screen->portRow()->isRestarting());
    EXPECT_EQ(mails->restarts, 0);
    EXPECT_EQ(portsSent.size(), 1);
    // Both ends of the range are taken.
    for (const int edge : {1025, 65535}) {
        type(QString::number(edge));
        clock.advance(1500);
        EXPECT_EQ(field().alert(), nullptr);
        EXPECT_EQ(stored(), edge);
    }
}

TEST_F(AdvancedPage, AnAcceptedPortIsStoredThenTheServerMovesThereAndItsListenersFollow) {
    const int old = server.port();
    const int port = plix::testing::freeLoopbackPort();
    type(QString::number(port));
    clock.advance(1500);
    EXPECT_EQ(stored(), port);
    // The web server's error pages reach Plix on its page socket, whatever the port.
    QFile snippetFile(Paths::shared().baseDir + "/config/error_pages/502-handler.conf");
    ASSERT_TRUE(snippetFile.open(QIODevice::ReadOnly));
    const QByteArray snippet = snippetFile.readAll();
    EXPECT_TRUE(snippet.contains(QFile::encodeName(Paths::apiPageSocketPath()))) << snippet.toStdString();
    EXPECT_FALSE(snippet.contains(QByteArray::number(port)));
    EXPECT_EQ(appServerPorts, QList<qint64>{port});
    EXPECT_EQ(server.port(), old);
    EXPECT_EQ(mails->restarts, 0);

    clock.advance(1500);
    EXPECT_TRUE(screen->portRow()->isRestarting());
    EXPECT_EQ(screen->portRow()->indicator(), PlixServerPortRow::Indicator::restarting);
    EXPECT_EQ(server.status(), ServiceStatus::active);
    EXPECT_EQ(server.port(), port);
    EXPECT_TRUE(answersOn(port));
    EXPECT_FALSE(answersOn(old));
    EXPECT_EQ(portsSent.last(), port);
    EXPECT_EQ(dumps->port(), port);
    EXPECT_EQ(mails->restarts, 1);
    EXPECT_FALSE(mails->forced);
    clock.advance(1999);
    EXPECT_TRUE(screen->portRow()->isRestarting());
    clock.advance(1);
    EXPECT_EQ(screen->portRow()->indicator(), PlixServerPortRow::Indicator::running);
    EXPECT_EQ(screen->portRow()->helpText(), "Plix's local server for Insights, mail and AI integrations.");
}

TEST_F(AdvancedPage, AnEditBeforeTheRestartCancelsItAndGoingBackToTheStoredValueStillMovesTheServer) {
    const int old = server.port();
    const int port = plix::testing::freeLoopbackPort();
    type(QString::number(port));
    clock.advance(2000);
    EXPECT_EQ(stored(), port);
    // Typed during the second wait: that restart is off, and the same value again is no change of the file.
    type(QString::number(port) + "0");
    field().backspace();
    clock.advance(1400);
    EXPECT_EQ(server.port(), old);
    clock.advance(1600);
    EXPECT_EQ(stored(), port);
    // The server is bound to the old port still, so it is moved now.
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(mails->restarts, 1);
}

TEST_F(AdvancedPage, APortAnotherProgramHoldsLeavesTheServerDownAndTheRowSaysSo) {
    int taken = 0;
    const int holder = plix::testing::listenOnLoopback(taken);
    ASSERT_GE(holder, 0);
    auto closeHolder = qScopeGuard([holder] { ::close(holder); });
    type(QString::number(taken));
    clock.advance(3000);
    EXPECT_EQ(server.status(), ServiceStatus::error);
    // The restart's two seconds show the spinner and the calm text, then the truth.
    EXPECT_EQ(screen->portRow()->helpText(), "Plix's local server for Insights, mail and AI integrations.");
    clock.advance(2000);
    EXPECT_EQ(screen->portRow()->indicator(), PlixServerPortRow::Indicator::notRunning);
    EXPECT_EQ(screen->portRow()->helpText(),
              "The Plix server is not running. Make sure the port isn't already in use.");
    EXPECT_EQ(stored(), taken);  // nothing is rolled back
    // The row follows the server's status by itself.
    PlixConfig::update([](PlixConfig& c) { c.apiPort = 0; });
    server.start();
    EXPECT_EQ(screen->portRow()->indicator(), PlixServerPortRow::Indicator::running);
}

TEST_F(AdvancedPage, WithoutColourTheIndicatorIsASymbolAndTheWorkspaceBaseIsStoredAtOnce) {
    PlixServerPortRow plain({server, services, *dumps, clock, bootstrap}, true);
    EXPECT_EQ(plain.indicatorSymbol(), "checkmark.circle");
    server.stop();
    EXPECT_EQ(plain.indicatorSymbol(), "x.circle");
    EXPECT_EQ(screen->portRow()->indicatorSymbol(), "");

    AppState::shared().setWorkspaceBaseFromOrigin(true);
    QComboBox* base = screen->workspaceBase();
    EXPECT_EQ(base->currentText(), "Remote branch (origin)");
    base->setCurrentIndex(1);
    emit base->activated(1);
    EXPECT_FALSE(AppState::shared().workspaceBaseFromOrigin());
    EXPECT_FALSE(PlixConfig::load().aiAssistant.workspaceBaseFromOrigin);
    AdvancedScreen again(AppState::shared(), {server, services, *dumps, clock, bootstrap}, false);
    EXPECT_EQ(again.workspaceBase()->currentText(), "Local branch");
    AppState::shared().setWorkspaceBaseFromOrigin(true);
}

}  // namespace
}  // namespace plix
