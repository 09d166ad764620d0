// A client's connection handed over only to a listener of the user's (or root's): the user's own listener is
// reached under either check; another account's, on the port or on one of the addresses a name stands for, is
// passed over and named; one elsewhere, whose owner the kernel here cannot tell, only when the check leaves such
// addresses unasked; an address nothing listens on, a queue that never takes the connection and a name of no
// address say why.
#include "platform/net/OwnListenerConnect.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <expected>
#include <string>
#include <memory>
#include <utility>
#include <vector>

#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tests/support/OwnedFd.h"

namespace {

using platform::net::ConnectRefusal;
using platform::net::connectToOwnListener;
using platform::net::ListenerCheck;
using plix::testing::ForeignListener;

constexpr uid_t otherUid = 65534;  // nobody

using plix::testing::Fd;

// The port the connected socket reached.
int peerPort(const Fd& connected) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    ::getpeername(connected.fd, reinterpret_cast<sockaddr*>(&address), &size);
    return ntohs(address.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                              : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
}

// Whether a connection of the listener's queue carries a byte within moments (those that carry none are passed).
bool aByteArrives(const Fd& listener) {
    for (pollfd queued{listener.fd, POLLIN, 0}; ::poll(&queued, 1, 5000) == 1;) {
        const Fd accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        pollfd readable{accepted.fd, POLLIN, 0};
        char byte;
        if (::poll(&readable, 1, 5000) == 1 && ::recv(accepted.fd, &byte, 1, 0) == 1) return true;
    }
    return false;
}

constexpr ListenerCheck bothChecks[] = {ListenerCheck::knownOwnOnly, ListenerCheck::offMachineUnchecked};

TEST(OwnListenerConnect, TheUsersListenerIsReachedAndTheSocketIsBlocking) {
    int port = 0;
    const Fd own(plix::testing::listenOnLoopback(port));
    ASSERT_GE(own.fd, 0);
    for (const ListenerCheck check : bothChecks) {
        auto connected = connectToOwnListener("127.0.0.1", std::to_string(port), {.check = check});
        ASSERT_TRUE(connected) << int(connected.error().reason) << " " << connected.error().error.message();
        const Fd client(*connected);
        EXPECT_EQ(peerPort(client), port);
        EXPECT_EQ(::fcntl(client.fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(::fcntl(client.fd, F_GETFD) & FD_CLOEXEC, 0);
        ASSERT_EQ(::send(client.fd, "x", 1, MSG_NOSIGNAL), 1);
        EXPECT_TRUE(aByteArrives(own));
    }
}

TEST(OwnListenerConnect, NoConnectionSaysWhy) {
    // A port nothing listens on.
    const auto refused = connectToOwnListener("127.0.0.1", std::to_string(plix::testing::freeLoopbackPort()));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, ConnectRefusal::Reason::failed);
    EXPECT_EQ(refused.error().error, std::errc::connection_refused);

    // A queue that holds no more: the kernel drops the next handshake, and the connect ends at the time-out.
    int port = 0;
    const Fd full(plix::testing::listenOnLoopback(port, 0));
    ASSERT_GE(full.fd, 0);
    std::vector<std::unique_ptr<Fd>> queued;
    std::expected<int, ConnectRefusal> late = std::unexpected(ConnectRefusal{});
    for (int tries = 0; tries < 8; ++tries) {
        late = connectToOwnListener("127.0.0.1", std::to_string(port), {.timeout = std::chrono::milliseconds(200)});
        if (!late) break;
        queued.push_back(std::make_unique<Fd>(*late));
    }
    ASSERT_FALSE(late) << "the queue never filled";
    EXPECT_EQ(late.error().reason, ConnectRefusal::Reason::failed);
    EXPECT_EQ(late.error().error, std::errc::timed_out);

    const auto nowhere = connectToOwnListener("", "80");
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().reason, ConnectRefusal::Reason::hostNotFound);
}

TEST(OwnListenerConnect, AnotherAccountsListenerIsPassedOverAndNamed) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    const int taken = plix::testing::freeLoopbackPort();
    ForeignListener theirs(otherUid, taken, AF_INET, ForeignListener::Serving::record);
    ASSERT_TRUE(theirs.listening());
    for (const ListenerCheck check : bothChecks) {
        const auto refused = connectToOwnListener("127.0.0.1", std::to_string(taken), {.check = check});
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().reason, ConnectRefusal::Reason::anotherAccount);
        EXPECT_EQ(refused.error().listener, "127.0.0.1:" + std::to_string(taken));
    }
    EXPECT_EQ(theirs.leave(), "");

    // A name for both loopback addresses, the other account on ::1: the user's listener on 127.0.0.1 is chosen,
    // whatever order the resolver gives.
    int port = 0;
    const Fd own(plix::testing::listenOnLoopback(port));
    ASSERT_GE(own.fd, 0);
    ForeignListener squatter(otherUid, port, AF_INET6, ForeignListener::Serving::record);
    if (!squatter.listening()) GTEST_SKIP() << "no IPv6 loopback here";
    for (const ListenerCheck check : bothChecks) {
        auto connected = connectToOwnListener("localhost", std::to_string(port), {.check = check});
        ASSERT_TRUE(connected) << connected.error().listener;
        const Fd client(*connected);
        EXPECT_EQ(peerPort(client), port);
        ASSERT_EQ(::send(client.fd, "x", 1, MSG_NOSIGNAL), 1);
    }
    EXPECT_EQ(squatter.leave(), "");
}

// A listener in another network namespace: an address off this machine for the namespace the test runs in, where
// the kernel knows no socket at the connection's other end. Run in a network of the test's own (the test below).
TEST(OwnListenerConnectInOwnNetwork, AListenerWhoseOwnerCannotBeToldIsReachedOnlyUnasked) {
    if (!plix::testing::runsInOwnNetwork()) GTEST_SKIP() << "run by the test below, in a network of its own";
    const plix::testing::ListenerInOtherNetwork listener(8080);
    ASSERT_GE(listener.fd, 0) << listener.error;
    const Fd listening(::dup(listener.fd));

    const auto refused = connectToOwnListener("10.213.0.2", "8080", {.check = ListenerCheck::knownOwnOnly});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().reason, ConnectRefusal::Reason::unknownOwner);
    EXPECT_EQ(refused.error().listener, "10.213.0.2:8080");
    auto unasked = connectToOwnListener("10.213.0.2", "8080", {.check = ListenerCheck::offMachineUnchecked});
    ASSERT_TRUE(unasked) << int(unasked.error().reason);
    const Fd client(*unasked);
    ASSERT_EQ(::send(client.fd, "x", 1, MSG_NOSIGNAL), 1);
    EXPECT_TRUE(aByteArrives(listening));
}

TEST(OwnListenerConnect, AListenerWhoseOwnerCannotBeToldIsReachedOnlyUnasked) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a network of the test's own needs root";
    std::string command;
    EXPECT_TRUE(plix::testing::runInOwnNetwork("OwnListenerConnectInOwnNetwork.*", &command))
        << "run " << command << " to see why";
}

}  // namespace
