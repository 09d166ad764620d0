// A listener of another account on a loopback port, by what it does with a connection: holding the port, keeping
// what it is sent, or answering it as a web server would; what was sent before it is let go is kept.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"

namespace {

using plix::testing::ForeignListener;

// Connects to 127.0.0.1:port and sends the text; with `answer`, reads until the other end closes (or 20 s pass).
std::string sendTo(int port, const std::string& text, bool answer) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string got = "<unconnected>";
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        got.clear();
        (void)!::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        pollfd readable{fd, POLLIN, 0};
        char chunk[4096];
        for (ssize_t n = 1; answer && n > 0 && ::poll(&readable, 1, 20000) == 1;) {
            n = ::read(fd, chunk, sizeof chunk);
            if (n > 0) got.append(chunk, std::size_t(n));
        }
    }
    ::close(fd);
    return got;
}

TEST(ForeignListener, HoldsRecordsOrAnswersAndKeepsWhatCameBeforeItWasLetGo) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the listener runs as another account";
    const std::string request = "GET / HTTP/1.1\r\nHost: shop.test\r\n\r\n";
    const struct {
        const char* what;
        ForeignListener::Serving serving;
        std::string answered, heard;
    } cases[] = {
        {"holding", ForeignListener::Serving::none, "", ""},
        {"recording", ForeignListener::Serving::record, "", request},
        {"answering", ForeignListener::Serving::answer,
         "HTTP/1.1 200 OK\r\nContent-Length: 8\r\nConnection: close\r\n\r\nsquatter", request},
    };
    for (const auto& c : cases) {
        const int port = plix::testing::freeLoopbackPort();
        ForeignListener listener(65534, port, AF_INET, c.serving);
        ASSERT_TRUE(listener.listening()) << c.what;
        EXPECT_EQ(sendTo(port, request, c.serving == ForeignListener::Serving::answer), c.answered) << c.what;
        EXPECT_EQ(listener.leave(), c.heard) << c.what;
    }
}

}  // namespace
