// The port probes against real listeners on loopback: open, closed, a listener whose backlog is full, Unix
// sockets that accept, refuse or cannot be named.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>

#include <cstring>
#include <vector>

#include "app/services/LocalPortProbes.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

// A socket bound to a port the system chose on 127.0.0.1; listening unless told otherwise.
struct TcpListener {
    explicit TcpListener(bool listening = true, int backlog = 16) {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
        if (listening) ::listen(fd, backlog);
    }
    ~TcpListener() { ::close(fd); }
    int fd;
    std::uint16_t port;
};

std::uint16_t closedPort() {
    TcpListener bound(false);
    return bound.port;  // bound, never listening: nothing accepts there
}

// Connections that are never accepted, until the listener's queue takes no more: a TCP connect then stays in
// progress, a Unix connect is refused with EAGAIN.
std::vector<int> fillBacklog(sockaddr* address, socklen_t length, int family) {
    std::vector<int> held;
    for (int i = 0; i < 64; ++i) {
        int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        held.push_back(fd);
        if (::connect(fd, address, length) == 0) continue;
        if (errno != EINPROGRESS) break;
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, 100) != 1) break;
    }
    return held;
}

}  // namespace

TEST(LocalPortProbes, APortIsFreeExactlyWhenNothingAcceptsThere) {
    TcpListener open;
    EXPECT_FALSE(isLocalPortFree(open.port));
    EXPECT_TRUE(isLocalPortFree(closedPort()));
}

TEST(LocalPortProbes, AFullBacklogCountsAsNotAcceptingInsteadOfHanging) {
    TcpListener full(true, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(full.port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> held = fillBacklog(reinterpret_cast<sockaddr*>(&address), sizeof address, AF_INET);
    EXPECT_TRUE(isLocalPortFree(full.port));
    for (int fd : held) ::close(fd);
}

TEST(LocalPortProbes, ScansSkipLeftOutPortsAndStopAtTheCountOr65535) {
    TcpListener taken;
    const std::uint16_t start = taken.port;
    // The next ports may be anybody's; what is asked is only what the scan does with the first ones.
    if (!isLocalPortFree(start + 1) || !isLocalPortFree(start + 2)) GTEST_SKIP() << "the neighbouring ports are in use";
    EXPECT_EQ(firstFreeLocalPort(start, 5, {}), std::uint16_t(start + 1));
    EXPECT_EQ(firstFreeLocalPort(start, 5, {std::uint16_t(start + 1)}), std::uint16_t(start + 2));
    // A left-out port counts as a candidate without being probed.
    EXPECT_EQ(firstFreeLocalPort(start, 2, {std::uint16_t(start + 1)}), std::nullopt);
    EXPECT_EQ(firstFreeLocalPort(start + 1, 0, {}), std::nullopt);
    EXPECT_EQ(firstFreeLocalPort(start + 1, -3, {}), std::nullopt);

    EXPECT_EQ(firstUnusedPort(8107, {}, 10), std::uint16_t(8107));
    EXPECT_EQ(firstUnusedPort(8107, {8107, 8108}, 10), std::uint16_t(8109));
    EXPECT_EQ(firstUnusedPort(8107, {8107, 8108}, 2), std::nullopt);
    EXPECT_EQ(firstUnusedPort(8107, {}, 0), std::nullopt);
    EXPECT_EQ(firstUnusedPort(65535, {}, 10), std::uint16_t(65535));
    EXPECT_EQ(firstUnusedPort(65535, {65535}, 10), std::nullopt) << "no wrap to 0";
}

TEST(LocalPortProbes, UnixSocketsAcceptRefuseOrCannotBeNamed) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("sock"));
    const QString path = folder + "/plix.sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray bytes = QFile::encodeName(path);
    std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Connections that are never accepted stay in the queue, closed or not: two probes fit, then it is full.
    ASSERT_EQ(::listen(fd, 1), 0);
    EXPECT_EQ(probeUnixSocket(path), true);
    EXPECT_TRUE(isUnixSocketAccepting(path));

    // Nobody accepts: once the queue is full the probe answers at once.
    std::vector<int> held = fillBacklog(reinterpret_cast<sockaddr*>(&address), sizeof address, AF_UNIX);
    EXPECT_FALSE(isUnixSocketAccepting(path));
    for (int h : held) ::close(h);
    ::close(fd);
    EXPECT_FALSE(isUnixSocketAccepting(path)) << "a socket file nobody listens on";
    EXPECT_FALSE(isUnixSocketAccepting(folder + "/missing.sock"));

    const QString tooLong = folder + "/" + QString(120, 'x') + ".sock";
    EXPECT_EQ(probeUnixSocket(tooLong), std::unexpected(UnixSocketProbeError::pathTooLong));
    EXPECT_FALSE(isUnixSocketAccepting(tooLong));
}
