/*
 * Runs the devtools client against a port without a listener and against the real companion
 * program, and probes the companion's own refusals over plain HTTP. A recorder hooks the client's
 * callbacks before the connection is opened, collects statuses and messages under a lock, and
 * keeps reconnects as functions that a test fires by hand, so no case waits for a real timer.
 * Callbacks arrive while the test goes on, so a case waits for a recorded event, or uses sync to
 * let the client catch up, before it counts. The last case needs no client: it holds the
 * companion's port from another account and watches it recover.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <mutex>

#include "app/studio/host/DevtoolsClient.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "tests/support/AsUser.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"

namespace plix {
namespace {

using sidecartest::waitFor;
using Kind = DevtoolsClient::ConnectionStatus::Kind;
using Json = platform::json::Value;

// A client whose statuses, messages and scheduled reconnects are recorded; the reconnects wait for the test.
struct Recorded {
    // Members are destroyed in reverse order, so this one, declared first, would go last, after
    // the lists its callbacks write to; the destructor therefore resets it explicitly.
    std::shared_ptr<DevtoolsClient> client;
    std::mutex lock;
    QList<DevtoolsClient::ConnectionStatus> statuses;
    QList<Json> messages;
    QList<std::pair<std::chrono::milliseconds, std::function<void()>>> scheduled;

    // No token and an empty one are separate inputs. The callbacks capture this, so the object has
    // to stay where it was built.
    Recorded(int port, std::optional<QString> token) {
        client = DevtoolsClient::create("127.0.0.1", port, std::move(token));
        client->onStatusChange = [this](const DevtoolsClient::ConnectionStatus& status) {
            std::lock_guard guard(lock);
            statuses.append(status);
        };
        client->onMessage = [this](const Json& message) {
            std::lock_guard guard(lock);
            messages.append(message);
        };
        client->scheduleAfter = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            std::lock_guard guard(lock);
            scheduled.append({delay, std::move(work)});
        };
    }
    // The client goes first: its thread may still report the closing connection into the records below.
    ~Recorded() { client.reset(); }
    QList<Kind> kinds() {
        std::lock_guard guard(lock);
        QList<Kind> out;
        for (const auto& status : statuses) out.append(status.kind);
        return out;
    }
    int countType(const std::string& type) {
        std::lock_guard guard(lock);
        int n = 0;
        for (const Json& message : messages) n += message.is_object() && message.value("type", "") == type;
        return n;
    }
    int scheduledCount() {
        std::lock_guard guard(lock);
        return int(scheduled.size());
    }
    // Fires the last scheduled reconnect.
    std::chrono::milliseconds fireLast() {
        // The work is taken out under the lock but run after it is released: reconnecting reports
        // statuses and may schedule again, and those callbacks take the same non-recursive mutex.
        // The list must not be empty, so callers wait for scheduledCount first.
        std::pair<std::chrono::milliseconds, std::function<void()>> last;
        {
            std::lock_guard guard(lock);
            last = scheduled.takeLast();
        }
        last.second();
        return last.first;
    }
};

using DevtoolsClientTest = sidecartest::SidecarFixture;

TEST_F(DevtoolsClientTest, WithoutAListenerItCyclesThroughErrorAndRetriesASecondLater) {
    Recorded recorded(plix::testing::freeLoopbackPort(), QString("x"));
    EXPECT_FALSE(recorded.client->send(Json{{"type", "server.info"}})) << "nothing before the first connect";
    recorded.client->connect();
    ASSERT_TRUE(waitFor([&] { return recorded.scheduledCount() == 1; }));
    // Kind::open is reported although nothing listens, so it does not prove a working connection;
    // a reply does. The reconnect is recorded after the last status, which makes it the sign that
    // the whole cycle is in.
    EXPECT_EQ(recorded.kinds(), (QList<Kind>{Kind::connecting, Kind::open, Kind::error, Kind::disconnected}));
    EXPECT_FALSE(recorded.statuses[2].message.isEmpty()) << "the error carries the platform's words";
    EXPECT_EQ(recorded.fireLast(), std::chrono::milliseconds(1000));
    ASSERT_TRUE(waitFor([&] { return recorded.scheduledCount() == 1; }));
    EXPECT_EQ(recorded.fireLast(), std::chrono::milliseconds(1000)) << "each start resets the counter";
    EXPECT_EQ(recorded.kinds().mid(4, 4), (QList<Kind>{Kind::connecting, Kind::open, Kind::error, Kind::disconnected}));

    // A disconnect cancels a reconnect already scheduled.
    ASSERT_TRUE(waitFor([&] { return recorded.scheduledCount() == 1; }));
    recorded.client->disconnect();
    // Empty work passed to sync waits until the client has dealt with the disconnect, so the count
    // taken next is final. Firing the old reconnect then has to add no status.
    recorded.client->sync([] {});
    const int before = int(recorded.kinds().size());
    recorded.fireLast();
    recorded.client->sync([] {});
    EXPECT_EQ(recorded.kinds().size(), before + 0) << "the cancelled reconnect opened nothing";
}

TEST_F(DevtoolsClientTest, TalksToTheCompanionAndTheSwitchClosesAndReopensOnlyTheWantedClients) {
    Recorded wanted(port, QString::fromStdString(token));
    Recorded other(port, QString::fromStdString(token));
    // The token's "+", "/" and "=" become %2B, %2F and %3D; left as they are, a "+" could be read
    // as a space in the query.
    EXPECT_EQ(wanted.client->url(), "ws://127.0.0.1:" + QString::number(port) + "/ws?token=t0k%2Ben%2Fwith%3Dmarks");
    EXPECT_EQ(DevtoolsClient::create("127.0.0.1", 1, QString())->url(), "ws://127.0.0.1:1/ws")
        << "an empty token adds no query";

    wanted.client->connect();
    ASSERT_TRUE(waitFor([&] { return wanted.kinds().contains(Kind::open); }));
    EXPECT_TRUE(wanted.client->send(Json{{"type", "server.info"}}));
    ASSERT_TRUE(waitFor([&] { return wanted.countType("server.info") == 1; }));
    wanted.client->connect();
    wanted.client->sync([] {});
    EXPECT_EQ(wanted.kinds(), (QList<Kind>{Kind::connecting, Kind::open})) << "a second connect opens no second socket";

    // Closing all sockets keeps each client's wish to be connected, and resumeAllWanting goes by
    // that wish: the client that had connected comes back, the one that never asked stays closed.
    DevtoolsClient::closeAll();
    ASSERT_TRUE(waitFor([&] { return wanted.kinds().last() == Kind::disconnected; }));
    EXPECT_TRUE(wanted.client->wantsConnection());
    EXPECT_FALSE(wanted.client->send(Json{{"type", "server.info"}}));
    EXPECT_EQ(wanted.scheduledCount(), 0) << "a requested close schedules no reconnect";

    DevtoolsClient::resumeAllWanting();
    ASSERT_TRUE(waitFor([&] { return wanted.kinds().last() == Kind::open; }));
    // Another message type is used because server.info was already answered once on the first
    // connection, and its count would prove nothing about the new one.
    EXPECT_TRUE(wanted.client->send(Json{{"type", "models.list"}}));
    ASSERT_TRUE(waitFor([&] { return wanted.countType("models.result") == 1; }));
    other.client->sync([] {});
    EXPECT_TRUE(other.kinds().isEmpty() || other.kinds().last() == Kind::disconnected)
        << "never connected, never reopened";
    EXPECT_FALSE(other.client->send(Json{{"type", "server.info"}}));

    // With the Studio off a connect changes nothing.
    // The close's own events arrive first: what the connect adds is counted from there.
    wanted.client->disconnect();
    ASSERT_TRUE(waitFor([&] { return wanted.kinds().last() == Kind::disconnected; }));
    wanted.client->sync([] {});
    setDevtoolsSwitchCacheForTesting(false);
    const qsizetype seen = wanted.kinds().size();
    wanted.client->connect();
    wanted.client->sync([] {});
    EXPECT_EQ(wanted.kinds().size(), seen);
}

// The limit lies between the two payloads: 63 MiB is 66,060,288 bytes and 65 MiB is 68,157,440,
// with 64 MiB at 67,108,864. The few bytes of JSON around the text do not carry either across it.
TEST_F(DevtoolsClientTest, AMessageOverSixtyFourMebibytesFailsTheSocketAndItReconnects) {
    Recorded recorded(port, QString::fromStdString(token));
    recorded.client->connect();
    ASSERT_TRUE(waitFor([&] { return recorded.kinds().contains(Kind::open); }));
    // The companion learns of the client once the handshake is through.
    ASSERT_TRUE(waitFor([&] {
        // Sent again on each poll until an answer comes, so several answers may arrive; hence a
        // check for more than none, not for exactly one.
        recorded.client->send(Json{{"type", "server.info"}});
        return recorded.countType("server.info") > 0;
    }));
    ASSERT_EQ(inject(Json{{"type", "big"}, {"data", std::string(63u << 20, 'a')}}).status, 200);
    ASSERT_TRUE(waitFor([&] { return recorded.countType("big") == 1; }, 60000)) << "just under the cap arrives";
    ASSERT_EQ(inject(Json{{"type", "huge"}, {"data", std::string(65u << 20, 'a')}}).status, 200);
    ASSERT_TRUE(waitFor([&] { return recorded.scheduledCount() == 1; }, 60000));
    EXPECT_EQ(recorded.countType("huge"), 0);
    EXPECT_EQ(recorded.kinds().mid(2), (QList<Kind>{Kind::error, Kind::disconnected}));
    recorded.fireLast();
    ASSERT_TRUE(waitFor([&] { return recorded.kinds().last() == Kind::open; }));
    ASSERT_TRUE(waitFor([&] {
        recorded.client->send(Json{{"type", "models.list"}});
        return recorded.countType("models.result") > 0;
    }));
}

TEST_F(DevtoolsClientTest, TheCompanionRefusesAMissingTokenABrowserOriginAndAnotherUser) {
    EXPECT_EQ(sidecartest::httpRequest(port, "GET", "/health").status, 200);
    EXPECT_EQ(sidecartest::httpRequest(port, "GET", "/health", {}, {{"Origin", "http://evil.example"}}).status, 403);
    // The upgrade headers are complete, so the 401 is about the absent token and not about a
    // malformed handshake.
    EXPECT_EQ(sidecartest::httpRequest(port, "GET", "/ws", {},
                                       {{"Upgrade", "websocket"},
                                        {"Connection", "Upgrade"},
                                        {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                        {"Sec-WebSocket-Version", "13"}})
                  .status,
              401);
    EXPECT_EQ(sidecartest::httpRequest(port, "GET", "/test/received").status, 401);
    const auto status = Json::parse(sidecartest::httpRequest(port, "GET", "/api/status").body);
    EXPECT_EQ(status.value("version", ""), "1.0.0");
    // A page of another name made to resolve to the loopback address sends its own name as the Host.
    const struct {
        const char* host;
        int status;
    } hosts[] = {
        {"127.0.0.1", 200},
        {"127.0.0.1:4421", 200},
        {"localhost", 200},
        {"LocalHost:8080", 200},
        {"[::1]", 200},
        {"[::1]:4421", 200},
        {"evil.example", 421},
        {"evil.example:4421", 421},
        {"127.0.0.1.evil.example", 421},
        {"localhost.evil.example:4421", 421},
        {"localhost.", 421},
        {"127.0.0.2", 421},
        {"127.0.0.1:", 421},
        {"127.0.0.1:99999", 421},
        {"127.0.0.1:0", 421},
        {"127.0.0.1:44x1", 421},
        {"[::1]evil", 421},
        {"[::ffff:127.0.0.1]", 421},
        {"2130706433", 421},
        {"", 421},
    };
    for (const auto& c : hosts)
        for (const char* route : {"/health", "/api/status"})
            EXPECT_EQ(sidecartest::httpRequest(port, "GET", route, {}, {{"Host", c.host}}).status, c.status)
                << route << " Host: " << c.host;

    // To the client a refused token looks like a port without a listener: the same four statuses,
    // then a reconnect.
    for (const std::optional<QString>& wrong : {std::optional<QString>(), std::optional<QString>("wrong")}) {
        Recorded refused(port, wrong);
        refused.client->connect();
        ASSERT_TRUE(waitFor([&] { return refused.scheduledCount() == 1; }));
        EXPECT_EQ(refused.kinds(), (QList<Kind>{Kind::connecting, Kind::open, Kind::error, Kind::disconnected}));
    }

    // Placed last, so that without root the checks above have still run.
    if (::geteuid() != 0) GTEST_SKIP() << "a second account needs root";
    const std::string answer = plix::testing::outputAsUser(
        65534, [&] { return std::to_string(sidecartest::httpRequest(port, "GET", "/health").status); });
    EXPECT_EQ(answer, "0") << "another account gets no answer at all";
}

// The companion program finds its port held by another account: it stays, tries again after pauses that double,
// and serves once the port is free, without being started again.
TEST(DevtoolsCompanion, BindsItsPortOnceAnotherAccountLetsItGo) {
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another account needs root";
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port);
    ASSERT_TRUE(squatter.listening());
    QProcess companion;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("FERROMYST_PORT", QString::number(port));
    environment.insert("PLIX_DEVTOOLS_TOKEN", "f00d");
    environment.insert("FERROMYST_DATA_DIR", QDir::homePath() + "/companion");
    companion.setProcessEnvironment(environment);
    companion.setProcessChannelMode(QProcess::MergedChannels);
    companion.start(DEVTOOLS_HELPER, {});
    ASSERT_TRUE(companion.waitForStarted());
    QByteArray output;
    // The text stops before the pause, so counting it finds each failed try whatever its delay;
    // the delays of 1 s and 2 s are checked afterwards. Output is accumulated because readAll
    // hands over each piece just once.
    const QByteArray taken = "plix-devtools-helper: port " + QByteArray::number(port) + " is in use; trying again in ";
    ASSERT_TRUE(waitFor([&] {
        output += companion.readAll();
        return output.count(taken) >= 2;
    })) << output.toStdString();
    EXPECT_TRUE(output.contains(taken + "1 s") && output.contains(taken + "2 s")) << output.toStdString();
    EXPECT_EQ(companion.state(), QProcess::Running);

    squatter.leave();
    // The companion notices the free port at its next try, not at once. The pauses double, 1 s, 2
    // s, then 4 s, so the longer the port was held, the longer this can take.
    EXPECT_TRUE(waitFor([&] { return sidecartest::httpRequest(port, "GET", "/health").status == 200; }, 40000));
    EXPECT_EQ(companion.state(), QProcess::Running);
    companion.terminate();
    EXPECT_TRUE(companion.waitForFinished(10000));
}

}  // namespace
}  // namespace plix
