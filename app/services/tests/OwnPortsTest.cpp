// The ports only this account's Plix listens on, beside another account's (a listener of uid 65534 on the usual
// port; the usual ports are free ones of the test's, since other runs share the machine).
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>

#include <QFile>

#include "app/foundation/PlixConfig.h"
#include "app/services/Mailservice.h"
#include "app/services/OwnPorts.h"
#include "app/services/PlixDevtools.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/SocketOwner.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"

using namespace plix;

namespace {

constexpr uid_t otherAccount = 65534;

class OwnPorts : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
        usual = {std::uint16_t(plix::testing::freeLoopbackPort()), std::uint16_t(plix::testing::freeLoopbackPort()),
                 std::uint16_t(plix::testing::freeLoopbackPort())};
        PlixConfig::update([this](PlixConfig& config) {
            config.apiPort = usual.api;
            config.smtpPort = usual.smtp;
        });
        platform::UserDefaults::standard().remove(QStringLiteral("devtoolsHelperPort"));
        platform::UserDefaults::standard().remove(QStringLiteral("portsPlixMoved"));
    }
    void TearDown() override {
        PlixConfig::update([](PlixConfig& config) {
            config.apiPort = PlixConfig{}.apiPort;
            config.smtpPort = PlixConfig{}.smtpPort;
        });
        platform::UserDefaults::standard().remove(QStringLiteral("devtoolsHelperPort"));
        platform::UserDefaults::standard().remove(QStringLiteral("portsPlixMoved"));
    }
    UsualPorts usual;
};

}  // namespace

// The API's and the sidecar's usual ports are another account's, the mail server's is free: the two move to ports
// of their own, where the configuration file and the sidecar's settings (which every client reads) name them; the
// mail server stays; the tray's notes say where each listens.
TEST_F(OwnPorts, ListenersOnAnotherAccountsPortsMoveWhereTheirClientsReadThem) {
    plix::testing::ForeignListener api(otherAccount, usual.api), sidecar(otherAccount, usual.sidecar);
    ASSERT_TRUE(api.listening() && sidecar.listening());

    const QList<MovedPort> moves = moveOffOtherAccountsPorts(usual);
    ASSERT_EQ(moves.size(), 2);
    const PlixConfig config = PlixConfig::load();
    EXPECT_NE(config.apiPort, usual.api);
    EXPECT_GT(config.apiPort, usual.api);
    EXPECT_FALSE(platform::net::loopbackListenerOwner(quint16(config.apiPort)));
    EXPECT_EQ(config.smtpPort, usual.smtp);
    const QString sidecarPort = DevtoolsSettings::current().port;
    EXPECT_NE(sidecarPort, QString::number(usual.sidecar));
    EXPECT_EQ(DevtoolsSettings::current().statusUrl, "http://127.0.0.1:" + sidecarPort + "/api/status");
    EXPECT_EQ(moves[0], (MovedPort{"Plix's internal API", usual.api, otherAccount, quint16(config.apiPort)}));
    EXPECT_EQ(moves[0].notice(),
              QStringLiteral("Port %1 is in use by another account: Plix's internal API listens on %2")
                  .arg(usual.api)
                  .arg(config.apiPort));
    EXPECT_EQ(moves[1].listener, "Plix's AI engine");
    EXPECT_EQ(QString::number(moves[1].now.value_or(0)), sidecarPort);

    // While the other account holds them, the tray and the first start's pages say so, and that nothing listens on
    // the new ports yet (no Plix runs here); a second start moves nothing.
    QList<MovedPort> held = usualPortsOfOtherAccounts(usual);
    ASSERT_EQ(held.size(), 2);
    EXPECT_FALSE(held[0].listens);
    EXPECT_EQ(held[0].notice(), QStringLiteral("Port %1 is in use by another account: Plix's internal API does not "
                                               "listen on %2 either")
                                    .arg(usual.api)
                                    .arg(config.apiPort));
    for (MovedPort& move : held) move.listens = true;
    EXPECT_EQ(held, moves);
    EXPECT_TRUE(moveOffOtherAccountsPorts(usual).isEmpty());
    EXPECT_EQ(PlixConfig::load().apiPort, config.apiPort);
}

// A port the user chose is the user's choice, taken or not: nothing moves, and the listener waits for it as before.
// A taken usual port with no free one after it is said as such.
TEST_F(OwnPorts, AChosenPortStaysAndAUsualPortWithNoFreeOneAfterItIsSaid) {
    const std::uint16_t chosen = std::uint16_t(plix::testing::freeLoopbackPort());
    PlixConfig::update([chosen](PlixConfig& config) { config.smtpPort = chosen; });
    plix::testing::ForeignListener mail(otherAccount, chosen);
    ASSERT_TRUE(mail.listening());
    EXPECT_TRUE(moveOffOtherAccountsPorts(usual).isEmpty());
    EXPECT_EQ(PlixConfig::load().smtpPort, chosen);

    const MovedPort stuck{"the mail server", 2525, otherAccount, std::nullopt};
    EXPECT_EQ(stuck.notice(),
              "Port 2525 is in use by another account: the mail server waits for it, as no port after it is free");
}

// A port Plix moved to is no choice of the user's: taken by another account at a later start it moves again, and
// once the usual port is free it goes back there, for the mail server as for the AI engine. Meanwhile the places
// where the user looks for mail say which setting reaches Plix.
TEST_F(OwnPorts, APortPlixMovedMovesAgainAndGoesBackOnceTheUsualOneIsFree) {
    auto usualHolder = std::make_unique<plix::testing::ForeignListener>(otherAccount, usual.smtp);
    auto sidecarHolder = std::make_unique<plix::testing::ForeignListener>(otherAccount, usual.sidecar);
    ASSERT_TRUE(usualHolder->listening() && sidecarHolder->listening());
    ASSERT_EQ(moveOffOtherAccountsPorts(usual).size(), 2);
    const int first = PlixConfig::load().smtpPort;
    const QString firstSidecar = DevtoolsSettings::current().port;
    ASSERT_NE(first, usual.smtp);
    EXPECT_EQ(mailPortsAdvice(usual),
              QStringLiteral("Port %1, usually Plix's, is another account's: mail sent there reaches that account; "
                             "sites send mail to Plix with MAIL_PORT=%2.")
                  .arg(usual.smtp)
                  .arg(first));

    // A later start finds another account on the moved ports too (its own Plix moved there): both move again.
    plix::testing::ForeignListener movedHolder(otherAccount, first),
        sidecarMovedHolder(otherAccount, firstSidecar.toInt());
    ASSERT_TRUE(movedHolder.listening() && sidecarMovedHolder.listening());
    const QList<MovedPort> again = moveOffOtherAccountsPorts(usual);
    ASSERT_EQ(again.size(), 2);
    const int second = PlixConfig::load().smtpPort;
    EXPECT_NE(second, first);
    EXPECT_NE(second, usual.smtp);
    EXPECT_FALSE(platform::net::loopbackListenerOwner(quint16(second)));
    EXPECT_EQ(again[0], (MovedPort{"the mail server", usual.smtp, otherAccount, quint16(second)}));
    EXPECT_NE(DevtoolsSettings::current().port, firstSidecar);

    // While the usual ports stay another account's, a start with the moved ones free keeps them.
    sidecarMovedHolder.leave();
    movedHolder.leave();
    EXPECT_TRUE(moveOffOtherAccountsPorts(usual).isEmpty());
    EXPECT_EQ(PlixConfig::load().smtpPort, second);

    // The other account is gone: back to the usual ports, and nothing is said any more.
    // Let go last made first: a later one's child holds the earlier ones' stop pipes too.
    sidecarHolder.reset();
    usualHolder.reset();
    EXPECT_TRUE(moveOffOtherAccountsPorts(usual).isEmpty());
    EXPECT_EQ(PlixConfig::load().smtpPort, usual.smtp);
    EXPECT_EQ(DevtoolsSettings::current().port, QString::number(usual.sidecar));
    EXPECT_TRUE(mailPortsAdvice(usual).isEmpty());

    // Back on the usual port, the user's own choice of the mail port later is no port Plix moved: it stays taken.
    const std::uint16_t chosen = std::uint16_t(plix::testing::freeLoopbackPort());
    PlixConfig::update([chosen](PlixConfig& config) { config.smtpPort = chosen; });
    plix::testing::ForeignListener chosenHolder(otherAccount, chosen);
    ASSERT_TRUE(chosenHolder.listening());
    EXPECT_TRUE(moveOffOtherAccountsPorts(usual).isEmpty());
    EXPECT_EQ(PlixConfig::load().smtpPort, chosen);
}

namespace {

// A stand-in for the mail server: runs until it is ended, or (failing) ends at once as one that lost its port.
void writeMailServer(bool failing) {
    QFile program(Mailservice::executablePath());
    ASSERT_TRUE(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
    program.write(failing ? "#!/bin/sh\nsleep 1\nexit 1\n" : "#!/bin/sh\nexec sleep 60\n");
    program.close();
    program.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

}  // namespace

// The mail server is not started on a port another account holds, nor given up when a run loses the port to one:
// Mails is red with the reason, and the server starts by itself once the port is free.
TEST_F(OwnPorts, TheMailServerWaitsForItsPortAndStartsOnceItIsFree) {
    using plix::testing::waitUntil;
    const QString reason = QStringLiteral("Port %1 is in use by another account").arg(usual.smtp);
    writeMailServer(false);
    Mailservice mail([] { return QString(); });
    mail.portRetryDelay = std::chrono::milliseconds(50);
    {
        plix::testing::ForeignListener holder(otherAccount, usual.smtp);
        ASSERT_TRUE(holder.listening());
        mail.start();
        ASSERT_TRUE(waitUntil([&] { return mail.status() == ServiceStatus::error; }));
        EXPECT_EQ(mail.statusReason(), reason);
        EXPECT_FALSE(mail.isStarted());
        ASSERT_TRUE(waitUntil([&] { return mail.logs().contains("Mails tries again in "); }))
            << mail.logs().toStdString();
    }
    ASSERT_TRUE(waitUntil([&] { return mail.status() == ServiceStatus::active; }));
    EXPECT_TRUE(mail.statusReason().isEmpty());

    // A run that ends while another account's listener took the port is started again once the port is free.
    mail.stop();
    ASSERT_TRUE(waitUntil([&] { return !mail.isStarted(); }));
    writeMailServer(true);
    mail.start();
    ASSERT_TRUE(waitUntil([&] { return mail.status() == ServiceStatus::active; }));
    {
        plix::testing::ForeignListener holder(otherAccount, usual.smtp);
        ASSERT_TRUE(holder.listening());
        ASSERT_TRUE(waitUntil([&] { return mail.statusReason() == reason; })) << mail.logs().toStdString();
        writeMailServer(false);
    }
    ASSERT_TRUE(waitUntil([&] { return mail.status() == ServiceStatus::active && mail.isStarted(); }));
    mail.stop();
    ASSERT_TRUE(waitUntil([&] { return !mail.isStarted(); }));
}
