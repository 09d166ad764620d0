// The ports only this account's Plix listens on, beside another account's (a listener of uid 65534 on the usual
// port; the usual ports are free ones of the test's, since other runs share the machine).
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/foundation/PlixConfig.h"
#include "app/services/OwnPorts.h"
#include "app/services/PlixDevtools.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/SocketOwner.h"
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
    }
    void TearDown() override {
        PlixConfig::update([](PlixConfig& config) {
            config.apiPort = PlixConfig{}.apiPort;
            config.smtpPort = PlixConfig{}.smtpPort;
        });
        platform::UserDefaults::standard().remove(QStringLiteral("devtoolsHelperPort"));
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

    // While the other account holds them, the tray and the first start's pages say so; a second start moves nothing.
    const QList<MovedPort> held = usualPortsOfOtherAccounts(usual);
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
