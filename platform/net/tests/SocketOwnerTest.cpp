// The kernel's answer about the other end of real loopback connections: our own, another user's (a socket made
// under another file-system uid, which is whose the kernel records), and one that has closed.
#include "platform/net/SocketOwner.h"

#include <gtest/gtest.h>

#include "tests/support/AsUser.h"
#include "tests/support/RootOnly.h"
#include "tests/support/OwnedFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

namespace {

using platform::net::connectedServerIsOwnUser;
using platform::net::remoteIsOwnUser;
using platform::net::remoteSocketOwner;

constexpr uid_t otherUid = 65534;  // nobody

using plix::testing::Fd;

// A TCP socket of the family; made as `owner` (root only) when that is given.
Fd makeSocket(int family, uid_t owner = ::geteuid()) {
    const uid_t previous = ::setfsuid(owner);
    Fd made(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::setfsuid(previous);
    return made;
}

sockaddr_storage loopback(int family, in_port_t port) {
    sockaddr_storage address{};
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
        v4->sin_family = AF_INET;
        v4->sin_port = port;
        v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = port;
        v6->sin6_addr = in6addr_loopback;
    }
    return address;
}

Fd listenOn(int family, uid_t owner = ::geteuid()) {
    Fd listener = makeSocket(family, owner);
    sockaddr_storage address = loopback(family, 0);
    EXPECT_EQ(::bind(listener.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(listener.fd, 16), 0);
    return listener;
}

Fd connectTo(const Fd& listener, uid_t owner = ::geteuid()) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&address), &size);
    Fd client = makeSocket(address.ss_family, owner);
    EXPECT_EQ(::connect(client.fd, reinterpret_cast<sockaddr*>(&address), size), 0) << std::strerror(errno);
    return client;
}

std::pair<sockaddr_storage, sockaddr_storage> endsOf(const Fd& connected) {
    sockaddr_storage local{}, remote{};
    socklen_t localSize = sizeof local, remoteSize = sizeof remote;
    ::getsockname(connected.fd, reinterpret_cast<sockaddr*>(&local), &localSize);
    ::getpeername(connected.fd, reinterpret_cast<sockaddr*>(&remote), &remoteSize);
    return {local, remote};
}

class SocketOwner : public ::testing::TestWithParam<int> {};

TEST_P(SocketOwner, BothEndsOfOwnConnectionAreOurs) {
    Fd listener = listenOn(GetParam());
    Fd client = connectTo(listener);
    // Not accepted yet: the server's end waits in the listener's queue and is already the listener's user's.
    EXPECT_TRUE(connectedServerIsOwnUser(client.fd));
    Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
    ASSERT_GE(accepted.fd, 0);
    EXPECT_EQ(remoteSocketOwner(accepted.fd), ::geteuid());
    EXPECT_EQ(remoteSocketOwner(client.fd), ::geteuid());
    EXPECT_TRUE(remoteIsOwnUser(accepted.fd));
}

TEST_P(SocketOwner, AnotherUsersEndIsTheirs) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "making a socket as another user needs root";
    // Their listener: our client must not take it for ours (a port squatted before our server started).
    {
        Fd listener = listenOn(GetParam(), otherUid);
        Fd client = connectTo(listener);
        EXPECT_EQ(remoteSocketOwner(client.fd), otherUid);
        EXPECT_FALSE(connectedServerIsOwnUser(client.fd));
        // Known by its two ends alone, as a library's socket is.
        const auto [local, remote] = endsOf(client);
        EXPECT_EQ(remoteSocketOwner(local, remote), otherUid);
        EXPECT_FALSE(connectedServerIsOwnUser(local, remote));
        Fd own = listenOn(GetParam());
        Fd ownClient = connectTo(own);
        const auto [ownLocal, ownRemote] = endsOf(ownClient);
        EXPECT_TRUE(connectedServerIsOwnUser(ownLocal, ownRemote));
    }
    // Their client on our listener.
    {
        Fd listener = listenOn(GetParam());
        Fd client = connectTo(listener, otherUid);
        Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(accepted.fd, 0);
        EXPECT_EQ(remoteSocketOwner(accepted.fd), otherUid);
        EXPECT_FALSE(remoteIsOwnUser(accepted.fd));
    }
}

// One kept lookup asked about many connections in turn, theirs and ours interleaved and one gone between: every
// answer is the one about the connection asked for, never a late answer about another.
TEST_P(SocketOwner, AKeptLookupAnswersEachConnectionItIsAskedAbout) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "making a socket as another user needs root";
    platform::net::OwnerLookup lookup;
    Fd theirs = listenOn(GetParam(), otherUid), ours = listenOn(GetParam());
    for (int round = 0; round < 20; ++round) {
        Fd theirClient = connectTo(theirs), ownClient = connectTo(ours);
        const auto [theirLocal, theirRemote] = endsOf(theirClient);
        const auto [ownLocal, ownRemote] = endsOf(ownClient);
        EXPECT_EQ(lookup.remoteOwner(theirLocal, theirRemote), otherUid);
        EXPECT_EQ(lookup.remoteOwner(ownLocal, ownRemote), ::geteuid());
        // A port where nothing listens any more: the kernel knows no socket there.
        sockaddr_storage gone = ownRemote;
        {
            const Fd closed = listenOn(GetParam());
            gone = endsOf(connectTo(closed)).second;
        }
        EXPECT_FALSE(lookup.remoteOwner(ownLocal, gone).has_value());
        EXPECT_EQ(lookup.remoteOwner(theirLocal, theirRemote), otherUid);
        EXPECT_EQ(lookup.remoteOwner(ownLocal, ownRemote), ::geteuid());
        // The listeners' queues are emptied for the next round.
        const Fd ownAccepted(::accept4(ours.fd, nullptr, nullptr, SOCK_CLOEXEC));
        const Fd theirAccepted(::accept4(theirs.fd, nullptr, nullptr, SOCK_CLOEXEC));
    }
}

// A client that sent and closed at once: its end lingers in the kernel, still its owner's (never root's, which is
// how the kernel reports the ends it keeps without their socket).
TEST_P(SocketOwner, ClosedClientEndKeepsItsOwnerAndUnconnectedSocketsHaveNone) {
    const uid_t client = ::geteuid() == 0 ? otherUid : ::geteuid();
    Fd listener = listenOn(GetParam());
    Fd accepted;
    {
        Fd sender = connectTo(listener, client);
        ASSERT_EQ(::send(sender.fd, "x", 1, MSG_NOSIGNAL), 1);
        accepted = Fd(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(accepted.fd, 0);
    }
    char byte;
    ASSERT_EQ(::recv(accepted.fd, &byte, 1, 0), 1);
    ASSERT_EQ(::recv(accepted.fd, &byte, 1, 0), 0);
    EXPECT_EQ(remoteSocketOwner(accepted.fd), client);

    Fd unconnected = makeSocket(GetParam());
    EXPECT_FALSE(remoteSocketOwner(unconnected.fd));
    EXPECT_FALSE(remoteIsOwnUser(unconnected.fd));
    EXPECT_FALSE(connectedServerIsOwnUser(unconnected.fd));
    EXPECT_FALSE(remoteSocketOwner(-1));
}

// The port after a taken one: one listening on 127.0.0.1 or on [::1] alone is passed over, a free one is taken.
TEST(UnheldLoopbackPort, PassesOverListenersOfEitherFamily) {
    for (int attempt = 0; attempt < 20; ++attempt) {
        Fd first = listenOn(AF_INET);
        sockaddr_storage bound{};
        socklen_t size = sizeof bound;
        ::getsockname(first.fd, reinterpret_cast<sockaddr*>(&bound), &size);
        const in_port_t usual = ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port);
        if (usual > 65000) continue;
        // The next two ports: one held on 127.0.0.1, one on [::1] only; another run may hold them, then try again.
        Fd v4 = makeSocket(AF_INET), v6 = makeSocket(AF_INET6);
        const int only = 1;
        ::setsockopt(v6.fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
        sockaddr_storage next4 = loopback(AF_INET, htons(in_port_t(usual + 1)));
        sockaddr_storage next6 = loopback(AF_INET6, htons(in_port_t(usual + 2)));
        if (::bind(v4.fd, reinterpret_cast<sockaddr*>(&next4), sizeof(sockaddr_in)) != 0 || ::listen(v4.fd, 4) != 0 ||
            ::bind(v6.fd, reinterpret_cast<sockaddr*>(&next6), sizeof(sockaddr_in6)) != 0 || ::listen(v6.fd, 4) != 0)
            continue;
        const std::optional<std::uint16_t> found = platform::net::unheldLoopbackPortAfter(usual, 2);
        EXPECT_FALSE(found) << "both ports after " << usual << " are held, yet " << found.value_or(0) << " was given";
        const std::optional<std::uint16_t> later = platform::net::unheldLoopbackPortAfter(usual, 40);
        ASSERT_TRUE(later);
        EXPECT_GT(*later, usual + 2);
        EXPECT_FALSE(platform::net::loopbackListenerOwner(*later));
        return;
    }
    GTEST_SKIP() << "no run of three free ports was found";
}

INSTANTIATE_TEST_SUITE_P(Families, SocketOwner, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return std::string(info.param == AF_INET ? "IPv4" : "IPv6"); });

}  // namespace

// Root can act as any account anyway: a client of another user trusts a listener of root's (a container runtime's
// port proxy) as its own, and still no other account's.
TEST(SocketOwnerOfServer, ARootListenerCountsAsTheClientsOwn) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a client of another user needs root";
    const Fd rootListener = listenOn(AF_INET);
    const Fd otherListener = listenOn(AF_INET, otherUid - 1);
    const std::string answer = plix::testing::outputAsUser(otherUid, [&] {
        std::string said;
        for (const Fd* listener : {&rootListener, &otherListener}) {
            const Fd client = connectTo(*listener);
            said += connectedServerIsOwnUser(client.fd) ? "own " : "foreign ";
        }
        return said + (platform::net::isOwnOrRoot(0) ? "root" : "-");
    });
    EXPECT_EQ(answer, "own foreign root");
}
