// The addresses a listener of ours takes and their spellings, and whose listener counts as another account's: real
// listeners made under other uids (as root), looked at from a second account's side too, so that root's listener
// is seen as the rule says.
#include "platform/net/LoopbackListen.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/net/SocketOwner.h"
#include "tests/support/AsUser.h"
#include "tests/support/RootOnly.h"

namespace {

using platform::net::LoopbackBind;
using platform::net::LoopbackListen;

TEST(LoopbackListen, AddressesAndTheirSpellingsFollowTheMachine) {
    const bool ipv6 = platform::net::hasIPv6Loopback();
    const LoopbackListen both = LoopbackListen::forBind();
    const std::vector<std::string> expected =
        ipv6 ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{"127.0.0.1"};
    EXPECT_EQ(both.addresses(), expected);
    EXPECT_EQ(both.includesIPv6(), ipv6);
    EXPECT_EQ(both.joined(","), ipv6 ? "127.0.0.1,::1" : "127.0.0.1");
    EXPECT_EQ(both.joined(" "), ipv6 ? "127.0.0.1 ::1" : "127.0.0.1");
    const std::vector<std::string> spelled =
        ipv6 ? std::vector<std::string>{"127.0.0.1:8080", "[::1]:8080"} : std::vector<std::string>{"127.0.0.1:8080"};
    EXPECT_EQ(both.hostPorts(8080), spelled);
    const LoopbackListen one = LoopbackListen::forBind(LoopbackBind::ipv4Only);
    EXPECT_EQ(one.addresses(), std::vector<std::string>{"127.0.0.1"});
    EXPECT_FALSE(one.includesIPv6());
    EXPECT_EQ(one.hostPorts(80), std::vector<std::string>{"127.0.0.1:80"});
}

struct Listener {
    int fd = -1;
    std::uint16_t port = 0;
    ~Listener() {
        if (fd >= 0) ::close(fd);
    }
};

// A listener made as `owner` on the address ("127.0.0.1", "::1", "::" taking both families) at a free port.
bool listenAs(Listener& listener, uid_t owner, const char* address) {
    const bool v6 = std::strchr(address, ':') != nullptr;
    const uid_t previous = ::setfsuid(owner);
    listener.fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setfsuid(previous);
    if (listener.fd < 0) return false;
    sockaddr_storage bound{};
    socklen_t size = 0;
    if (v6) {
        const int dual = 0;
        ::setsockopt(listener.fd, IPPROTO_IPV6, IPV6_V6ONLY, &dual, sizeof dual);
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&bound);
        in6->sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, address, &in6->sin6_addr);
        size = sizeof *in6;
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&bound);
        in4->sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &in4->sin_addr);
        size = sizeof *in4;
    }
    if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&bound), size) != 0 || ::listen(listener.fd, 4) != 0)
        return false;
    ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&bound), &size);
    listener.port =
        ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return true;
}

// One rule for every check: the port is another account's when a listener there is neither the asker's nor root's,
// on an address the bind takes (a wildcard takes both).
TEST(LoopbackListen, APortIsAnotherAccountsOnlyByAListenerOfNeitherTheUserNorRoot) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "listeners of other accounts need root";
    if (!platform::net::hasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
    constexpr uid_t asker = 65534, other = 65533;
    const struct {
        uid_t owner;
        const char* address;
        const char* both;  // "held" or "free", for the bind of both addresses
        const char* ipv4;  // and for one that binds 127.0.0.1 alone
    } cases[] = {
        {other, "127.0.0.1", "held", "held"}, {other, "::1", "held", "free"}, {other, "::", "held", "held"},
        {asker, "127.0.0.1", "free", "free"}, {asker, "::1", "free", "free"}, {0, "127.0.0.1", "free", "free"},
        {0, "::1", "free", "free"},           {0, "::", "free", "free"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " of uid " + std::to_string(c.owner));
        Listener listener;
        ASSERT_TRUE(listenAs(listener, c.owner, c.address)) << std::strerror(errno);
        const std::string seen = plix::testing::outputAsUser(asker, [&] {
            std::string said;
            for (const LoopbackBind bind : {LoopbackBind::bothAddresses, LoopbackBind::ipv4Only}) {
                const auto holder = LoopbackListen::forBind(bind).heldByAnotherAccount(listener.port);
                said += holder ? (*holder == c.owner ? "held " : "wrong-owner ") : "free ";
            }
            return said;
        });
        EXPECT_EQ(seen, std::string(c.both) + " " + c.ipv4 + " ");
    }
}

}  // namespace
