// The model picker's link: the real sidecar takes its token byte for byte (a "+" among them), and another account's
// listener on the port never sees the token, nor anything else, however often the link tries.
#include "app/newsite/ModelPickerClient.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "companions/devtools-sidecar/DevtoolsSidecar.h"
#include "tests/support/AsUser.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using Kind = ModelPickerClient::ConnectionStatus::Kind;

// A client whose statuses and messages are kept.
struct Recorded {
    std::mutex lock;
    QList<ModelPickerClient::ConnectionStatus> statuses;
    QList<QJsonValue> messages;
    std::unique_ptr<ModelPickerClient> client;

    Recorded(quint16 port, const QString& token, const QString& host = QStringLiteral("127.0.0.1"))
        : client(std::make_unique<ModelPickerClient>(host, port, token)) {
        client->retryDelay = std::chrono::milliseconds(20);
        client->onStatusChange = [this](const ModelPickerClient::ConnectionStatus& status) {
            std::lock_guard guard(lock);
            statuses.append(status);
        };
        client->onMessage = [this](const QJsonValue& message) {
            std::lock_guard guard(lock);
            messages.append(message);
        };
        client->connect();
    }
    ~Recorded() { client.reset(); }
    bool saw(Kind kind) {
        std::lock_guard guard(lock);
        for (const auto& status : statuses)
            if (status.kind == kind) return true;
        return false;
    }
    QStringList errors() {
        std::lock_guard guard(lock);
        QStringList out;
        for (const auto& status : statuses)
            if (status.kind == Kind::error) out.append(status.error);
        return out;
    }
    bool gotType(const QString& type) {
        std::lock_guard guard(lock);
        for (const QJsonValue& message : messages)
            if (message.toObject().value("type").toString() == type) return true;
        return false;
    }
};

const QString token = QStringLiteral("t0k+en/with=marks&more");

TEST(ModelPickerClient, TheSidecarTakesTheTokenAsItIsAndAnswers) {
    const std::string data = plix::testing::makeTempDir("sidecar");
    devtools::SidecarOptions options;
    options.port = 0;
    options.token = token.toStdString();
    options.dataFolder = data;
    devtools::DevtoolsSidecar sidecar(options);
    auto port = sidecar.start();
    ASSERT_TRUE(port) << port.error().message();

    Recorded picker(*port, token);
    ASSERT_TRUE(QTest::qWaitFor([&] { return picker.saw(Kind::open); }, 20000))
        << picker.errors().join("; ").toStdString();
    ASSERT_TRUE(picker.client->send(QJsonObject{{"type", "models.list"}}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return picker.gotType("models.result"); }, 20000));

    // A name is looked up first (an address is connected to as it is).
    Recorded named(*port, token, QStringLiteral("localhost"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return named.saw(Kind::open); }, 20000))
        << named.errors().join("; ").toStdString();

    // A wrong token is refused in the handshake.
    Recorded wrong(*port, token + "x");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !wrong.errors().isEmpty(); }, 20000));
    EXPECT_FALSE(wrong.saw(Kind::open));
}

// Listens on 127.0.0.1:port as the account, closes every connection after its first read (or its end), and
// gives all it read once the stop pipe closes. Reports "ready" and every connection it closed on the pipes.
std::string squat(int port, int ready, int closed, int stop) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0)
        return "<bind>";
    (void)!::write(ready, "r", 1);
    std::string heard;
    for (;;) {
        pollfd waits[2] = {{listener, POLLIN, 0}, {stop, POLLIN, 0}};
        if (::poll(waits, 2, -1) < 0 || waits[1].revents) break;
        const int connection = ::accept(listener, nullptr, nullptr);
        if (connection < 0) continue;
        pollfd incoming[2] = {{connection, POLLIN, 0}, {stop, POLLIN, 0}};
        ::poll(incoming, 2, -1);
        char buffer[4096];
        const ssize_t n = incoming[0].revents ? ::read(connection, buffer, sizeof buffer) : 0;
        if (n > 0) heard.append(buffer, std::size_t(n));
        ::close(connection);
        (void)!::write(closed, "c", 1);
        if (incoming[1].revents) break;
    }
    return heard;
}

TEST(ModelPickerClient, AnotherAccountsListenerNeverReceivesTheToken) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    const int port = plix::testing::freeLoopbackPort();
    int ready[2], closed[2], stop[2];
    for (int* ends : {ready, closed, stop}) ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    std::string heard;
    std::thread squatter([&] {
        heard = plix::testing::outputAsUser(65534, [&] {
            // Its copy of the stop pipe's write end would keep the pipe open.
            ::close(stop[1]);
            return squat(port, ready[1], closed[1], stop[0]);
        });
    });
    pollfd started{ready[0], POLLIN, 0};
    ASSERT_EQ(::poll(&started, 1, 20000), 1);

    {
        Recorded picker(quint16(port), token);
        // Three connections the picker itself ended: it keeps trying, and every time stops before the handshake.
        int ends = 0;
        for (pollfd event{closed[0], POLLIN, 0}; ends < 3 && ::poll(&event, 1, 20000) == 1; ++ends) {
            char c;
            (void)!::read(closed[0], &c, 1);
        }
        EXPECT_EQ(ends, 3);
        EXPECT_TRUE(
            picker.errors().contains(QStringLiteral("The listener on port %1 belongs to another user").arg(port)))
            << picker.errors().join("; ").toStdString();
        EXPECT_FALSE(picker.saw(Kind::open));
    }
    ::close(stop[1]);
    squatter.join();
    EXPECT_EQ(heard, "") << "nothing at all reaches the squatter, the token least of all";
    for (int fd : {ready[0], ready[1], closed[0], closed[1], stop[0]}) ::close(fd);
}

}  // namespace
}  // namespace plix
