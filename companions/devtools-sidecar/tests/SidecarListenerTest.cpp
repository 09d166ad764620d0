// The sidecar's listener: 127.0.0.1 and [::1] at one port, or neither when another account holds [::1] there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "companions/devtools-sidecar/DevtoolsSidecar.h"
#include "platform/net/SocketOwner.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace {

// The owner of the listener that accepts a connection to [::1] at the port; none when nothing does.
std::optional<uid_t> ipv6ServerOwner(std::uint16_t port) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address{.sin6_family = AF_INET6, .sin6_port = htons(port), .sin6_addr = in6addr_loopback};
    std::optional<uid_t> owner;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        owner = platform::net::connectedServerOwner(fd);
    ::close(fd);
    return owner;
}

devtools::SidecarOptions optionsAt(int port) {
    devtools::SidecarOptions options;
    options.dataFolder = plix::testing::makeTempDir("sidecar");
    options.port = std::uint16_t(port);
    options.token = "token";
    return options;
}

}  // namespace

TEST(SidecarListener, HoldsBothLoopbackAddressesOrNeither) {
    if (!platform::net::hasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
    {
        devtools::DevtoolsSidecar sidecar(optionsAt(0));
        const auto port = sidecar.start();
        ASSERT_TRUE(port) << port.error().message();
        EXPECT_EQ(ipv6ServerOwner(*port), ::geteuid());
        sidecar.stop();
        EXPECT_EQ(ipv6ServerOwner(*port), std::nullopt);
    }

    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port, AF_INET6);
    ASSERT_TRUE(squatter.listening());
    devtools::DevtoolsSidecar sidecar(optionsAt(port));
    const auto started = sidecar.start();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), std::errc::address_in_use);
    // 127.0.0.1 is let go again: the only listener at the port is the other account's.
    EXPECT_EQ(platform::net::loopbackListenerOwner(std::uint16_t(port)), uid_t(65534));
}
