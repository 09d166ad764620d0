// The relay between the web server's Unix socket and a proxied host's target: the bytes of each connection reach
// a listener of this user and come back; a listener of another account on the target (or on one of the addresses a
// name stands for) gets no connection's bytes, also when it took the port after the user's server had gone.
#include "platform/net/ProxyRelay.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ForkingHolders.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"
#include "tests/support/OwnedFd.h"

namespace {

using platform::net::ProxyRelay;
using platform::net::RelayTarget;

constexpr uid_t otherUid = 65534;  // nobody

using plix::testing::Fd;

// A listener on the loopback address of the family at the port (0: any), made as `owner` (root only); `reuse`: also
// over the closed connections an app that closed first leaves on the port.
Fd listenOn(int family, int port, uid_t owner = ::geteuid(), bool reuse = false) {
    const uid_t previous = ::setfsuid(owner);
    Fd listener(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::setfsuid(previous);
    sockaddr_storage address{};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(port));
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
        v6->sin6_addr = in6addr_loopback;
    }
    const int one = 1;
    ::setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    if (reuse) ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.fd, 16) != 0)
        return Fd();
    return listener;
}

int portOf(const Fd& listener) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// A connection to the relay's socket, as the web server makes one; -1 when the relay is not there.
Fd connectedTo(const std::string& path) {
    Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Fd();
    return client;
}

// Whether the client closes its side once the request is sent, or keeps it open as a web server does that keeps
// its connection for the next request.
enum class Sending { thenClosed, keptOpen };

// What a connection to the relay gets back for the request, until the relay ends the connection.
std::string exchange(const std::string& path, const std::string& request = "ping",
                     Sending sending = Sending::thenClosed) {
    const Fd client = connectedTo(path);
    if (client.fd < 0) return "<no relay>";
    (void)!::send(client.fd, request.data(), request.size(), MSG_NOSIGNAL);
    if (sending == Sending::thenClosed) ::shutdown(client.fd, SHUT_WR);
    std::string answer;
    char buffer[256];
    pollfd readable{client.fd, POLLIN, 0};
    while (::poll(&readable, 1, 10000) == 1) {
        const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        answer.append(buffer, std::size_t(got));
    }
    return answer;
}

// Serves one connection of the listener: what came in, answered with "pong:" and that.
std::thread answerOnce(const Fd& listener, std::string& received) {
    return std::thread([&listener, &received] {
        pollfd waiting{listener.fd, POLLIN, 0};
        if (::poll(&waiting, 1, 10000) != 1) return;
        Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        char buffer[256];
        for (ssize_t got; (got = ::recv(accepted.fd, buffer, sizeof buffer, 0)) > 0;)
            received.append(buffer, std::size_t(got));
        const std::string answer = "pong:" + received;
        (void)!::send(accepted.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    });
}

// Whether a connection of the listener's queue carried bytes (the relay may connect to check, never send).
bool receivedBytes(const Fd& listener) {
    for (pollfd queued{listener.fd, POLLIN, 0}; ::poll(&queued, 1, 0) == 1;) {
        Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (accepted.fd < 0) return false;
        char byte;
        if (::recv(accepted.fd, &byte, 1, MSG_DONTWAIT) > 0) return true;
    }
    return false;
}

struct Relay {
    std::string folder = plix::testing::makeTempDir("relay");
    std::unique_ptr<ProxyRelay> relay;
    explicit Relay(RelayTarget target) {
        auto made = ProxyRelay::listen(platform::net::proxyRelaySocketPath(folder, "minio.test"), std::move(target));
        EXPECT_TRUE(made.has_value());
        if (made) relay = std::move(*made);
    }
};

TEST(ProxyRelay, TheSocketPathIsShortAndFixedPerHost) {
    const std::string path = platform::net::proxyRelaySocketPath("/run/x/", std::string(250, 'a') + ".test");
    EXPECT_EQ(path.size(), std::string("/run/x/").size() + 16 + 5);
    EXPECT_EQ(path, platform::net::proxyRelaySocketPath("/run/x", std::string(250, 'a') + ".test"));
    EXPECT_NE(path, platform::net::proxyRelaySocketPath("/run/x", "b.test"));
}

TEST(ProxyRelay, TargetsAreTheHostAndPortOfTheAddress) {
    struct Case {
        const char* url;
        std::optional<RelayTarget> target;
    };
    const Case cases[] = {
        {"http://127.0.0.1:9000", RelayTarget{"127.0.0.1", "9000"}},
        {"http://localhost", RelayTarget{"localhost", "80"}},
        {"https://minio.test/sub/", RelayTarget{"minio.test", "443"}},
        {"http://[::1]:8080/x", RelayTarget{"::1", "8080"}},
        {"http://[::1]", RelayTarget{"::1", "80"}},
        {"http://[::1]x:80", std::nullopt},
        {"http://127.0.0.1:99999", std::nullopt},
        {"http://127.0.0.1:", std::nullopt},
        {"http://:80", std::nullopt},
        {"ftp://127.0.0.1", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(platform::net::relayTargetOf(c.url), c.target) << c.url;
}

TEST(ProxyRelay, ForwardsBothWaysToTheUsersListener) {
    Fd own = listenOn(AF_INET, 0);
    ASSERT_GE(own.fd, 0);
    Relay relay({"127.0.0.1", std::to_string(portOf(own))});
    ASSERT_TRUE(relay.relay);
    for (int round = 0; round < 2; ++round) {
        std::string received;
        std::thread server = answerOnce(own, received);
        EXPECT_EQ(exchange(relay.relay->path), "pong:ping");
        server.join();
        EXPECT_EQ(received, "ping");
    }
    // Nothing listens any more: the connection ends without an answer.
    own = Fd();
    EXPECT_EQ(exchange(relay.relay->path), "");
}

// The web server keeps its connection to the relay, as nginx does to an app that keeps its own: each exchange on it
// reaches the app over the one connection the relay opened and checked, and comes back whole.
TEST(ProxyRelay, AKeptConnectionCarriesExchangeAfterExchangeOverOneAppConnection) {
    Fd own = listenOn(AF_INET, 0);
    ASSERT_GE(own.fd, 0);
    Relay relay({"127.0.0.1", std::to_string(portOf(own))});
    ASSERT_TRUE(relay.relay);
    Fd client = connectedTo(relay.relay->path);
    ASSERT_GE(client.fd, 0);
    int accepted = 0;
    // Answers every exchange with "pong:" and what came, on each connection it takes, until told to stop.
    std::thread server([&] {
        std::vector<Fd> connections;
        std::vector<pollfd> watched{{own.fd, POLLIN, 0}};
        while (::poll(watched.data(), nfds_t(watched.size()), 10000) > 0) {
            if (watched[0].revents & POLLIN) {
                connections.emplace_back(::accept4(own.fd, nullptr, nullptr, SOCK_CLOEXEC));
                watched.push_back({connections.back().fd, POLLIN, 0});
                ++accepted;
            }
            for (std::size_t i = 1; i < watched.size(); ++i) {
                if (!(watched[i].revents & (POLLIN | POLLHUP))) continue;
                char buffer[256];
                const ssize_t got = ::recv(watched[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0) return;
                const std::string answer = "pong:" + std::string(buffer, std::size_t(got));
                (void)!::send(watched[i].fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
    });
    for (const std::string said : {"one", "two", "three"}) {
        ASSERT_EQ(::send(client.fd, said.data(), said.size(), MSG_NOSIGNAL), ssize_t(said.size()));
        std::string answer;
        char buffer[256];
        pollfd readable{client.fd, POLLIN, 0};
        while (answer.size() < said.size() + 5 && ::poll(&readable, 1, 10000) == 1) {
            const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            answer.append(buffer, std::size_t(got));
        }
        EXPECT_EQ(answer, "pong:" + said);
    }
    // The web server's end closes the app's connection too, which ends the app's loop.
    client = Fd();
    server.join();
    EXPECT_EQ(accepted, 1);
}

// An app that closes every connection once it has answered (as PHP's built-in server does) gets the next request
// on a connection the relay made and checked while it answered: the app finds it waiting before any request. One
// left unused is closed after a second without a byte, and once the user's app has gone and another account holds
// its port, a request is sent nowhere.
TEST(ProxyRelay, AnAppThatClosesEveryConnectionFindsTheNextOneReadyAndChecked) {
    Fd own = listenOn(AF_INET, 0, ::geteuid(), true);
    ASSERT_GE(own.fd, 0);
    const int port = portOf(own);
    Relay relay({"127.0.0.1", std::to_string(port)});
    ASSERT_TRUE(relay.relay);
    constexpr int requests = 4;
    std::thread server([&] {
        for (int served = 0; served < requests; ++served) {
            pollfd waiting{own.fd, POLLIN, 0};
            if (::poll(&waiting, 1, 10000) != 1) return;
            Fd accepted(::accept4(own.fd, nullptr, nullptr, SOCK_CLOEXEC));
            std::string request;
            char buffer[256];
            pollfd readable{accepted.fd, POLLIN, 0};
            while (request.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) == 1) {
                const ssize_t got = ::recv(accepted.fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                request.append(buffer, std::size_t(got));
            }
            const std::string answer = "pong:" + request;
            (void)!::send(accepted.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
    });
    for (int i = 0; i < requests; ++i) {
        const std::string request = "ping" + std::to_string(i) + "\n";
        EXPECT_EQ(exchange(relay.relay->path, request, Sending::keptOpen), "pong:" + request);
    }
    server.join();
    // The one made for a next request waits in the app's queue, and goes unused after a second.
    pollfd queued{own.fd, POLLIN, 0};
    ASSERT_EQ(::poll(&queued, 1, 5000), 1);
    {
        Fd spare(::accept4(own.fd, nullptr, nullptr, SOCK_CLOEXEC));
        pollfd readable{spare.fd, POLLIN, 0};
        ASSERT_EQ(::poll(&readable, 1, 5000), 1);
        char byte;
        EXPECT_EQ(::recv(spare.fd, &byte, 1, 0), 0);
    }
    if (::geteuid() != 0) return;
    own = Fd();
    Fd taken = listenOn(AF_INET, port, otherUid, true);
    ASSERT_GE(taken.fd, 0);
    EXPECT_EQ(exchange(relay.relay->path, "ping\n", Sending::keptOpen), "");
    EXPECT_FALSE(receivedBytes(taken));
}

// Children forked meanwhile without exec (as the application's launches are) hold copies of the sockets of
// connections the relay has ended: every connection still goes through whole, and no event of a socket the relay
// closed reaches a connection it has freed.
TEST(ProxyRelay, ConnectionsEndedWhileForkedChildrenHoldTheirSocketsLeaveTheRelayWhole) {
    Fd own = listenOn(AF_INET, 0);
    ASSERT_GE(own.fd, 0);
    Relay relay({"127.0.0.1", std::to_string(portOf(own))});
    ASSERT_TRUE(relay.relay);
    const plix::testing::ForkingHolders holders;
    for (int round = 0; round < 40; ++round) {
        // The server's end says it is done itself: a child's copy of its socket would keep a close from saying so.
        std::thread server([&] {
            pollfd waiting{own.fd, POLLIN, 0};
            if (::poll(&waiting, 1, 10000) != 1) return;
            Fd accepted(::accept4(own.fd, nullptr, nullptr, SOCK_CLOEXEC));
            char buffer[256];
            std::string received;
            for (ssize_t got; (got = ::recv(accepted.fd, buffer, sizeof buffer, 0)) > 0;)
                received.append(buffer, std::size_t(got));
            const std::string answer = "pong:" + received;
            (void)!::send(accepted.fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::shutdown(accepted.fd, SHUT_RDWR);
        });
        EXPECT_EQ(exchange(relay.relay->path), "pong:ping") << round;
        server.join();
    }
}

// More than the relay holds at once, both ways at the same time, through several connections at once: every byte
// arrives in order, and each direction ends on its own.
TEST(ProxyRelay, LargeTransfersOfConnectionsAtOnceArriveWhole) {
    Fd own = listenOn(AF_INET, 0);
    ASSERT_GE(own.fd, 0);
    Relay relay({"127.0.0.1", std::to_string(portOf(own))});
    ASSERT_TRUE(relay.relay);
    constexpr int connections = 3;
    // Echoes every connection until its end, then closes.
    std::thread server([&] {
        std::vector<std::thread> echoes;
        for (int i = 0; i < connections; ++i) {
            pollfd waiting{own.fd, POLLIN, 0};
            if (::poll(&waiting, 1, 10000) != 1) break;
            const int accepted = ::accept4(own.fd, nullptr, nullptr, SOCK_CLOEXEC);
            echoes.emplace_back([accepted] {
                char buffer[32768];
                for (ssize_t got; (got = ::recv(accepted, buffer, sizeof buffer, 0)) > 0;)
                    for (ssize_t sent = 0; sent < got;) {
                        const ssize_t n = ::send(accepted, buffer + sent, std::size_t(got - sent), MSG_NOSIGNAL);
                        if (n <= 0) break;
                        sent += n;
                    }
                ::close(accepted);
            });
        }
        for (std::thread& echo : echoes) echo.join();
    });
    std::string payload(4 << 20, '\0');
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = char((i * 7919) >> 5);
    std::vector<std::thread> clients;
    clients.reserve(std::size_t(connections));
    std::vector<std::string> answers(connections);
    for (int c = 0; c < connections; ++c) {
        clients.emplace_back([&, c] {
            Fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, relay.relay->path.c_str(), sizeof address.sun_path - 1);
            if (::connect(client.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
            std::thread writer([&] {
                for (std::size_t sent = 0; sent < payload.size();) {
                    const ssize_t n = ::send(client.fd, payload.data() + sent, payload.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) return;
                    sent += std::size_t(n);
                }
                ::shutdown(client.fd, SHUT_WR);
            });
            char buffer[65536];
            pollfd readable{client.fd, POLLIN, 0};
            while (::poll(&readable, 1, 20000) == 1) {
                const ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                answers[std::size_t(c)].append(buffer, std::size_t(got));
            }
            writer.join();
        });
    }
    for (std::thread& client : clients) client.join();
    server.join();
    for (const std::string& answer : answers) {
        EXPECT_EQ(answer.size(), payload.size());
        EXPECT_TRUE(answer == payload);
    }
}

TEST(ProxyRelay, AMovingTargetIsAskedForEveryConnection) {
    Fd first = listenOn(AF_INET, 0), second = listenOn(AF_INET, 0);
    ASSERT_GE(first.fd, 0);
    ASSERT_GE(second.fd, 0);
    std::mutex lock;
    std::optional<RelayTarget> current;
    const std::string folder = plix::testing::makeTempDir("relay");
    auto made = ProxyRelay::listen(platform::net::proxyRelaySocketPath(folder, "shop"),
                                   ProxyRelay::CurrentTarget([&]() -> std::optional<RelayTarget> {
                                       std::lock_guard guard(lock);
                                       return current;
                                   }));
    ASSERT_TRUE(made.has_value());
    const std::string path = (*made)->path;
    // No target now: the connection ends unused.
    EXPECT_EQ(exchange(path), "");
    for (const Fd* listener : {&first, &second}) {
        {
            std::lock_guard guard(lock);
            current = RelayTarget{"127.0.0.1", std::to_string(portOf(*listener))};
        }
        std::string received;
        std::thread server = answerOnce(*listener, received);
        EXPECT_EQ(exchange(path), "pong:ping");
        server.join();
        EXPECT_EQ(received, "ping");
    }
    EXPECT_FALSE(receivedBytes(first));
}

TEST(ProxyRelay, AListenerOfAnotherAccountGetsNoBytes) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "making a socket as another user needs root";
    // Held by the other account on the target's address while the user's server is down.
    {
        Fd theirs = listenOn(AF_INET, 0, otherUid);
        ASSERT_GE(theirs.fd, 0);
        Relay relay({"127.0.0.1", std::to_string(portOf(theirs))});
        EXPECT_EQ(exchange(relay.relay->path), "");
        EXPECT_FALSE(receivedBytes(theirs));
    }
    // A name for both loopback addresses, the other account first on ::1: the user's listener on 127.0.0.1 is
    // chosen, whatever order the resolver gives.
    {
        Fd own = listenOn(AF_INET, 0);
        ASSERT_GE(own.fd, 0);
        const int port = portOf(own);
        Fd theirs = listenOn(AF_INET6, port, otherUid);
        if (theirs.fd < 0) GTEST_SKIP() << "no IPv6 loopback here";
        Relay relay({"localhost", std::to_string(port)});
        std::string received;
        std::thread server = answerOnce(own, received);
        EXPECT_EQ(exchange(relay.relay->path), "pong:ping");
        server.join();
        EXPECT_FALSE(receivedBytes(theirs));

        // The user's server goes and the other account takes its address: the next connection is checked again.
        own = Fd();
        Fd taken = listenOn(AF_INET, port, otherUid);
        ASSERT_GE(taken.fd, 0);
        EXPECT_EQ(exchange(relay.relay->path), "");
        EXPECT_FALSE(receivedBytes(taken));
        EXPECT_FALSE(receivedBytes(theirs));
    }
}

}  // namespace

namespace {

// A listener in another network namespace, reached over a veth pair from this one: the kernel here knows no socket
// at its end of a connection. Run in a namespace of the test's own (the outer test starts it under unshare).
TEST(ProxyRelayInOwnNetwork, AListenerInAnotherNamespaceGetsNoBytesAndTheWebServerAPage) {
    if (!std::getenv("PLIX_RELAY_OWN_NETWORK")) GTEST_SKIP() << "run by the test below, in a namespace of its own";
    ASSERT_EQ(std::system("ip link set lo up && ip link add plxa type veth peer name plxb && "
                          "ip addr add 10.213.0.1/30 dev plxa && ip link set plxa up"),
              0);
    // The other namespace is a sleeping child's; its end of the pair and its listener go there.
    const pid_t other = ::fork();
    if (other == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::unshare(CLONE_NEWNET) != 0) ::_exit(1);
        ::execl("/bin/sleep", "sleep", "60", nullptr);
        ::_exit(1);
    }
    const std::string nsPath = "/proc/" + std::to_string(other) + "/ns/net";
    struct stat own {
    }, theirs{};
    for (int wait = 0; wait < 200; ++wait) {
        if (::stat("/proc/self/ns/net", &own) == 0 && ::stat(nsPath.c_str(), &theirs) == 0 &&
            own.st_ino != theirs.st_ino)
            break;
        ::usleep(10000);
    }
    const std::string pid = std::to_string(other);
    ASSERT_EQ(std::system(("ip link set plxb netns " + pid + " && nsenter -t " + pid +
                           " -n sh -c 'ip link set lo up && ip addr add 10.213.0.2/30 dev plxb && ip link set plxb up'")
                              .c_str()),
              0);
    const Fd ownNamespace(::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC));
    const Fd otherNamespace(::open(nsPath.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::setns(otherNamespace.fd, CLONE_NEWNET), 0);
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8080);
    ::inet_pton(AF_INET, "10.213.0.2", &address.sin_addr);
    const bool listening = ::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                           ::listen(listener.fd, 4) == 0;
    ASSERT_EQ(::setns(ownNamespace.fd, CLONE_NEWNET), 0);
    ASSERT_TRUE(listening) << std::strerror(errno);

    Relay relay({"10.213.0.2", "8080"});
    const std::string answer = exchange(relay.relay->path);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << answer;
    EXPECT_NE(answer.find("Plix cannot check the server at 10.213.0.2:8080"), std::string::npos) << answer;
    EXPECT_NE(answer.find("another network namespace"), std::string::npos) << answer;
    EXPECT_FALSE(receivedBytes(listener));
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

TEST(ProxyRelay, AListenerInAnotherNetworkNamespaceGetsAPageThatSaysSo) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "network namespaces of the test's own need root";
    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    const std::string command = std::string("PLIX_RELAY_OWN_NETWORK=1 unshare --net -- '") + self +
                                "' --gtest_filter=ProxyRelayInOwnNetwork.* > /dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << "run " << command << " to see why";
}

}  // namespace
