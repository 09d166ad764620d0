// Which addresses are loopback or lead there, how they are written, and what a real connection reached.
#include "platform/net/LoopbackAddress.h"

#include <gtest/gtest.h>

#include "platform/net/SocketOwner.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using platform::net::addressText;
using platform::net::reachedAddress;
using platform::net::reachedThisMachine;

// The address written as text, IPv4 or IPv6, with the port.
sockaddr_storage address(const char* text, int port = 0) {
    sockaddr_storage parsed{};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&parsed);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&parsed);
    if (::inet_pton(AF_INET, text, &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(std::uint16_t(port));
    } else if (::inet_pton(AF_INET6, text, &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(std::uint16_t(port));
    } else {
        ADD_FAILURE() << text;
    }
    return parsed;
}

struct Socket {
    int fd;
    ~Socket() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(LoopbackAddress, TheWholeLoopbackNetInBothFamiliesAndTheAddressesThatLeadThere) {
    const struct {
        const char* address;
        bool loopback, reaches;
        const char* text;
    } cases[] = {
        {"127.0.0.1", true, true, "127.0.0.1:8000"},
        {"127.255.255.254", true, true, "127.255.255.254:8000"},
        {"::1", true, true, "[::1]:8000"},
        {"::ffff:127.0.0.1", true, true, "[::ffff:127.0.0.1]:8000"},
        {"::ffff:127.8.9.10", true, true, "[::ffff:127.8.9.10]:8000"},
        // What the kernel takes to a loopback listener without being loopback itself.
        {"0.0.0.0", false, true, "0.0.0.0:8000"},
        {"::", false, true, "[::]:8000"},
        {"::ffff:0.0.0.0", false, true, "[::ffff:0.0.0.0]:8000"},
        {"128.0.0.1", false, false, "128.0.0.1:8000"},
        {"126.255.255.255", false, false, "126.255.255.255:8000"},
        {"10.0.0.1", false, false, "10.0.0.1:8000"},
        {"0.0.0.1", false, false, "0.0.0.1:8000"},
        {"::2", false, false, "[::2]:8000"},
        {"::ffff:10.0.0.1", false, false, "[::ffff:10.0.0.1]:8000"},
        {"::127.0.0.1", false, false, "[::127.0.0.1]:8000"},
        {"fe80::1", false, false, "[fe80::1]:8000"},
    };
    for (const auto& c : cases) {
        const sockaddr_storage parsed = address(c.address, 8000);
        EXPECT_EQ(platform::net::isLoopback(parsed), c.loopback) << c.address;
        EXPECT_EQ(platform::net::reachesLoopback(parsed), c.reaches) << c.address;
        EXPECT_EQ(addressText(parsed), c.text);
    }
    sockaddr_storage unixSocket{};
    unixSocket.ss_family = AF_UNIX;
    EXPECT_FALSE(platform::net::isLoopback(unixSocket));
    EXPECT_FALSE(platform::net::reachesLoopback(unixSocket));
}

// A connection is judged by where it went: 0.0.0.0 ends at 127.0.0.1's listener, and a peer that is not loopback
// is not made one by what was dialled; the dialled address stands in only once the kernel no longer tells the peer.
TEST(LoopbackAddress, AConnectionIsJudgedByThePeerItReachedAndByTheDialledAddressOnlyWithoutOne) {
    const Socket listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    sockaddr_in bound{};
    bound.sin_family = AF_INET;
    bound.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof bound;
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &size), 0);
    const int port = ntohs(bound.sin_port);

    const sockaddr_storage any = address("0.0.0.0", port);
    const Socket client{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&any), sizeof(sockaddr_in)), 0)
        << std::strerror(errno);
    EXPECT_EQ(addressText(reachedAddress(client.fd, any)), "127.0.0.1:" + std::to_string(port));
    EXPECT_TRUE(reachedThisMachine(client.fd, any));
    EXPECT_TRUE(reachedThisMachine(client.fd, address("192.0.2.1", port)));

    // A peer the kernel tells that is not loopback (a Unix socket's) stays so whatever was dialled.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Socket one{pair[0]}, other{pair[1]};
    EXPECT_FALSE(reachedThisMachine(one.fd, address("127.0.0.1", port)));
    EXPECT_EQ(reachedAddress(one.fd, address("127.0.0.1", port)).ss_family, AF_UNIX);

    // Not connected: the kernel tells no peer, so the dialled address decides.
    const Socket unconnected{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    EXPECT_TRUE(reachedThisMachine(unconnected.fd, any));
    EXPECT_TRUE(reachedThisMachine(unconnected.fd, address("::1", port)));
    EXPECT_FALSE(reachedThisMachine(unconnected.fd, address("192.0.2.1", port)));
    EXPECT_EQ(addressText(reachedAddress(unconnected.fd, any)), "0.0.0.0:" + std::to_string(port));
}

// An address of this machine that is not loopback (here one given to the loopback interface of the test's own
// network, as a LAN address would be): a connection to it stays on the machine, so a listener of another account on
// 0.0.0.0 answers it, and the kernel knows whose that listener is.
TEST(LoopbackAddressInOwnNetwork, AnAddressOfTheMachineIsItsOwnAndAWildcardListenerThereIsKnownByItsOwner) {
    if (!plix::testing::runsInOwnNetwork()) GTEST_SKIP() << "run by the test below, in a network of its own";
    const std::string lan = plix::testing::ownNetworkMachineAddress, mapped = "::ffff:" + lan;
    for (const std::string& own : {lan, mapped, std::string("127.0.0.1")}) {
        EXPECT_TRUE(platform::net::isThisMachine(address(own.c_str(), 80))) << own;
        EXPECT_TRUE(platform::net::reachesThisMachine(address(own.c_str(), 80))) << own;
    }
    for (const char* elsewhere : {"10.213.1.2", "::ffff:10.213.1.2", "192.0.2.1", "fe80::1"})
        EXPECT_FALSE(platform::net::reachesThisMachine(address(elsewhere, 80))) << elsewhere;

    // Another account's listener on every address, as a socket made under its uid is.
    const uid_t previous = ::setfsuid(65534);
    const Socket listener{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    ::setfsuid(previous);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t size = sizeof any;
    ASSERT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&any), sizeof any), 0) << std::strerror(errno);
    ASSERT_EQ(::listen(listener.fd, 4), 0);
    ASSERT_EQ(::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&any), &size), 0);
    const int port = ntohs(any.sin_port);
    for (const std::string& dialled : {lan, mapped}) {
        SCOPED_TRACE(dialled);
        const sockaddr_storage target = address(dialled.c_str(), port);
        const Socket client{::socket(target.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        const socklen_t length = target.ss_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&target), length), 0) << std::strerror(errno);
        EXPECT_TRUE(reachedThisMachine(client.fd, target));
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        ASSERT_EQ(::getsockname(client.fd, reinterpret_cast<sockaddr*>(&local), &localSize), 0);
        ASSERT_EQ(::getpeername(client.fd, reinterpret_cast<sockaddr*>(&peer), &peerSize), 0);
        EXPECT_TRUE(platform::net::staysOnThisMachine(local, peer));
        EXPECT_EQ(platform::net::connectedServerOwner(client.fd), uid_t(65534));
        EXPECT_FALSE(platform::net::connectedServerIsOwnUser(client.fd));
    }
    // A peer elsewhere is judged by its address, not by our end's.
    EXPECT_FALSE(platform::net::staysOnThisMachine(address(lan.c_str(), 5000), address("192.0.2.1", 80)));
}

TEST(LoopbackAddress, AnAddressOfTheMachineThatIsNotLoopbackIsItsOwn) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a network of the test's own needs root";
    std::string command;
    EXPECT_TRUE(plix::testing::runInOwnNetwork("LoopbackAddressInOwnNetwork.*", &command))
        << "run " << command << " to see why";
}

}  // namespace
