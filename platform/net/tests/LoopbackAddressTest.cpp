// Which addresses are loopback or lead there, how they are written, and what a real connection reached.
#include "platform/net/LoopbackAddress.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

using platform::net::addressText;
using platform::net::reachedAddress;
using platform::net::reachedLoopback;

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
    EXPECT_TRUE(reachedLoopback(client.fd, any));
    EXPECT_TRUE(reachedLoopback(client.fd, address("10.0.0.1", port)));

    // A peer the kernel tells that is not loopback (a Unix socket's) stays so whatever was dialled.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const Socket one{pair[0]}, other{pair[1]};
    EXPECT_FALSE(reachedLoopback(one.fd, address("127.0.0.1", port)));
    EXPECT_EQ(reachedAddress(one.fd, address("127.0.0.1", port)).ss_family, AF_UNIX);

    // Not connected: the kernel tells no peer, so the dialled address decides.
    const Socket unconnected{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    EXPECT_TRUE(reachedLoopback(unconnected.fd, any));
    EXPECT_TRUE(reachedLoopback(unconnected.fd, address("::1", port)));
    EXPECT_FALSE(reachedLoopback(unconnected.fd, address("10.0.0.1", port)));
    EXPECT_EQ(addressText(reachedAddress(unconnected.fd, any)), "0.0.0.0:" + std::to_string(port));
}

}  // namespace
