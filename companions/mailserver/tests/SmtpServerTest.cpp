// The mail server's listener: both loopback addresses at its port, or none when another account holds [::1] there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <string>
#include <thread>

#include "companions/mailserver/SmtpServer.h"
#include "platform/net/SocketOwner.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace {

// The first line the server at the address sends, or empty when none answers within a few seconds (or as many
// attempts).
std::string greetingAt(int family, int port, int attempts = 200) {
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address{};
        socklen_t size = 0;
        if (family == AF_INET6) {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
            v6 = {.sin6_family = AF_INET6, .sin6_port = htons(uint16_t(port)), .sin6_addr = in6addr_loopback};
            size = sizeof v6;
        } else {
            auto& v4 = reinterpret_cast<sockaddr_in&>(address);
            v4.sin_family = AF_INET;
            v4.sin_port = htons(uint16_t(port));
            v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof v4;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), size) == 0) {
            pollfd wait{fd, POLLIN, 0};
            char line[256] = {};
            const ssize_t got = ::poll(&wait, 1, 5000) == 1 ? ::recv(fd, line, sizeof line - 1, 0) : -1;
            ::close(fd);
            return got > 0 ? std::string(line, std::size_t(got)) : std::string();
        }
        ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

// The server run in a child process of its own, ended with the test.
class ServerProcess {
public:
    explicit ServerProcess(const mailserver::ServerOptions& options) {
        pid_ = ::fork();
        if (pid_ == 0) ::_exit(mailserver::runSmtpServer(options));
    }
    ~ServerProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    // The exit status once it ended within a few seconds; none while it runs.
    std::optional<int> ended() {
        for (int attempt = 0; attempt < 500; ++attempt) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace

TEST(SmtpServer, ListensOnBothLoopbackAddressesOrNotAtAllBesideAnotherAccountsIPv6Listener) {
    if (!platform::net::hasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback";
    mailserver::ServerOptions options;
    options.attachments = plix::testing::makeTempDir("mail");

    options.port = plix::testing::freeLoopbackPort();
    {
        ServerProcess server(options);
        EXPECT_EQ(greetingAt(AF_INET, options.port).substr(0, 4), "220 ");
        EXPECT_EQ(greetingAt(AF_INET6, options.port).substr(0, 4), "220 ");
    }

    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    options.port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, options.port, AF_INET6);
    ASSERT_TRUE(squatter.listening());
    ServerProcess server(options);
    // It ends (its service waits for the port) and leaves 127.0.0.1 free: nothing of it answers there.
    EXPECT_EQ(server.ended(), 1);
    EXPECT_EQ(greetingAt(AF_INET, options.port, 1), "");
}
