/*
 * Runs the catch-all HTTP server on a thread of the test process and talks to it over plain
 * loopback sockets, so requests can be malformed, cut short or sent back to back. CatchAllServer
 * is listening before its constructor returns, so an exchange can connect at once. Expected
 * responses are written with the date masked, and their length also tells exchange when to stop
 * waiting for more, so a wrong expectation can change the timing as well as the comparison. The
 * last test repeats a request under another user ID and expects silence.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>

#include "tests/support/AsUser.h"
#include "tests/support/RootOnly.h"
#include "tunnel/commands/CatchAll.h"

namespace ravlin::commands {
namespace {

// Owns the listening descriptor and the thread that serves it. If listening fails, no thread is
// started and the port stays 0, which the first test checks before it connects.
class CatchAllServer {
public:
    CatchAllServer() {
        auto l = listenCatchAll();
        if (!l) return;
        listener_ = *l;
        port_ = std::stoi(listener_.address.substr(listener_.address.find(':') + 1));
        // The descriptor is captured by value, so the thread does not reach into this object.
        thread_ = std::thread([fd = listener_.fd] { serveCatchAll(fd); });
    }
    // The order matters. Shutting the listener down wakes a thread blocked in accept, without
    // which the join could wait forever. The descriptor is closed after the join, since its number
    // could otherwise be reused while the thread still holds it.
    ~CatchAllServer() {
        ::shutdown(listener_.fd, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(listener_.fd);
    }
    int port() const { return port_; }
    const std::string& address() const { return listener_.address; }

    // Sends the bytes (and optionally ends the sending half), then reads until what arrived, its dates masked, is
    // as long as `want`, or the server closes; `closed` tells whether the server ended the connection within a
    // moment after that.
    std::string exchange(const std::string& bytes, bool& closed, const std::string& want,
                         bool halfClose = false) const {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        closed = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return "<connect failed>";
        }
        // One send may take only part of the bytes, so the rest is offered again. The server may
        // close before it has read everything; MSG_NOSIGNAL then turns the SIGPIPE that would end
        // the test process into an error, and whatever was answered is still read below.
        for (std::size_t off = 0; off < bytes.size();) {
            ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) break;
            off += std::size_t(n);
        }
        if (halfClose) ::shutdown(fd, SHUT_WR);
        std::string out;
        char buf[4096];
        for (;;) {
            // A real date has 29 characters and its mask one, so the raw length would reach the
            // wanted size 28 bytes too early. An empty want is complete from the start.
            bool complete = masked(out).size() >= want.size();
            pollfd p{fd, POLLIN, 0};
            // Once the answer is complete, a close is expected at once or not at all.
            if (::poll(&p, 1, complete ? 300 : 30000) <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            // Zero is an orderly end and a negative result an error such as a reset; both count as
            // closed. A poll that times out leaves closed false.
            if (n <= 0) {
                closed = true;
                break;
            }
            out.append(buf, std::size_t(n));
        }
        ::close(fd);
        return out;
    }

    // The pattern demands the exact form of the header, so a date written differently stays in the
    // text and fails the comparison.
    static std::string masked(const std::string& response) {
        return std::regex_replace(
            response, std::regex("Date: [A-Z][a-z]{2}, \\d{2} [A-Z][a-z]{2} \\d{4} \\d{2}:\\d{2}:\\d{2} GMT\r\n"),
            "Date: *\r\n");
    }

private:
    catchAllListener listener_;
    int port_ = 0;
    std::thread thread_;
};

std::string withoutDate(const std::string& response) { return CatchAllServer::masked(response); }

// This stops before the blank line that ends the head, so a case can still add a Connection
// header. The length is 2 for HEAD as well, although no body follows.
const std::string ok11 =
    "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nServer: ReactPHP/1\r\nDate: *\r\nContent-Length: 2\r\n";

TEST(CatchAll, AnswersEveryRequestWithOK) {
    CatchAllServer server;
    ASSERT_GT(server.port(), 0);
    EXPECT_TRUE(server.address().starts_with("127.0.0.1:"));
    // Odd letter case in "Close" and "Chunked" checks that these values are matched without regard
    // to case. Chunk sizes are hexadecimal, so A announces the ten digits after it.
    struct Case {
        std::string name, request, response;
        bool closed;
    } cases[] = {
        {"GET on 1.1 stays open", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", ok11 + "\r\nOK", false},
        {"HEAD has no body", "HEAD /x HTTP/1.1\r\nHost: a\r\n\r\n", ok11 + "\r\n", false},
        {"1.1 with close", "POST /hook HTTP/1.1\r\nconnection: Close\r\nContent-Length: 3\r\n\r\nabc",
         ok11 + "Connection: close\r\n\r\nOK", true},
        {"1.0 closes", "GET / HTTP/1.0\r\n\r\n",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nServer: ReactPHP/1\r\nDate: *\r\n"
         "Content-Length: 2\r\n\r\nOK",
         true},
        {"1.0 keep-alive", "GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nServer: ReactPHP/1\r\nDate: *\r\n"
         "Content-Length: 2\r\nConnection: keep-alive\r\n\r\nOK",
         false},
        {"chunked with extension",
         "POST / HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n5;name=v\r\nhello\r\n0\r\n\r\n", ok11 + "\r\nOK", false},
        {"chunked with trailer",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nA\r\n0123456789\r\n0\r\nX-T: 1\r\n\r\n", ok11 + "\r\nOK",
         false},
        {"bare line feeds", "GET / HTTP/1.1\nHost: a\n\n", ok11 + "\r\nOK", false},
    };
    for (const auto& c : cases) {
        bool closed = false;
        std::string out = server.exchange(c.request, closed, c.response);
        EXPECT_EQ(withoutDate(out), c.response) << c.name;
        EXPECT_EQ(closed, c.closed) << c.name;
    }
}

TEST(CatchAll, BadRequestsGetTheirErrorAndAClose) {
    CatchAllServer server;
    // The length is computed from the body: "Error 400: Bad Request" gives 22. The version is a
    // parameter because a bad header in a 1.0 request is answered as 1.0, while an unreadable or
    // unsupported version is answered as 1.1.
    auto error = [](const std::string& version, int status, const std::string& reason) {
        std::string body = "Error " + std::to_string(status) + ": " + reason;
        return "HTTP/" + version + " " + std::to_string(status) + " " + reason +
               "\r\nContent-Type: text/plain\r\nConnection: close\r\nServer: ReactPHP/1\r\nDate: *\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n\r\n" + body;
    };
    // The filler alone has 8192 bytes, so the request line and header name push the head over the
    // limit.
    const std::string tooLong = "GET / HTTP/1.1\r\nX-Fill: " + std::string(8192, 'a') + "\r\n\r\n";
    struct Case {
        std::string name, request, response;
    } cases[] = {
        {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", error("1.1", 505, "HTTP Version Not Supported")},
        {"two fields", "GET /\r\n\r\n", error("1.1", 400, "Bad Request")},
        {"four fields", "GET / x HTTP/1.1\r\n\r\n", error("1.1", 400, "Bad Request")},
        {"short version", "GET / HTTP\r\n\r\n", error("1.1", 400, "Bad Request")},
        {"header without colon on 1.0", "GET / HTTP/1.0\r\nbroken\r\n\r\n", error("1.0", 400, "Bad Request")},
        {"head above 8192 bytes", tooLong, error("1.1", 431, "Request Header Fields Too Large")},
        {"one endless line", std::string(9000, 'a'), error("1.1", 431, "Request Header Fields Too Large")},
        {"negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", error("1.1", 400, "Bad Request")},
        {"length not a number", "POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", error("1.1", 400, "Bad Request")},
        {"bad chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         error("1.1", 400, "Bad Request")},
        {"negative chunk size", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-5\r\n",
         error("1.1", 400, "Bad Request")},
    };
    for (const auto& c : cases) {
        bool closed = false;
        EXPECT_EQ(withoutDate(server.exchange(c.request, closed, c.response)), c.response) << c.name;
        EXPECT_TRUE(closed) << c.name;
    }
    // A short body, or a head cut off by the client, is answered with 400 or not at all.
    bool closed = false;
    const std::string bad = error("1.1", 400, "Bad Request");
    EXPECT_EQ(withoutDate(server.exchange("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", closed, bad, true)), bad);
    // With nothing wanted, the first poll already has the short timeout, so the server must close
    // within 300 ms for closed to become true.
    EXPECT_EQ(server.exchange("GET / HTTP/1.1\r\nHost:", closed, "", true), "");
    EXPECT_TRUE(closed);
}

TEST(CatchAll, PipelinedRequestsAreAnsweredInOrderAndTheDateIsHttpForm) {
    CatchAllServer server;
    bool closed = false;
    // The second answer has no body because it is for HEAD, and only the third carries the close,
    // so a swapped order would not match.
    const std::string want = ok11 + "\r\nOK" + ok11 + "\r\n" + ok11 + "Connection: close\r\n\r\nOK";
    std::string out = server.exchange(
        "GET /1 HTTP/1.1\r\nHost: a\r\n\r\nHEAD /2 HTTP/1.1\r\nHost: a\r\n\r\n"
        "GET /3 HTTP/1.1\r\nConnection: close\r\n\r\n",
        closed, want);
    EXPECT_EQ(withoutDate(out), want);
    EXPECT_TRUE(closed);
    // The mask accepts any three letters as day or month; this checks the unmasked text for real
    // names.
    EXPECT_TRUE(std::regex_search(out, std::regex("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{2} "
                                                  "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                                  "\\d{2}:\\d{2}:\\d{2} GMT\r\n")));
}

TEST(CatchAllUser, AnotherAccountGetsNoAnswer) {
    if (::geteuid() != 0) {
        PLIX_SKIP_ROOT_ONLY() << "needs root to connect as another account";
    }
    CatchAllServer server;
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    auto answerAs = [&](uid_t uid) {
        return plix::testing::outputAsUser(uid, [&] {
            bool closed = false;
            return server.exchange("GET / HTTP/1.1\r\nConnection: close\r\n\r\n", closed, "HTTP/1.1 200");
        });
    };
    // A failed connection would give "<connect failed>", so an empty string means that the
    // connection was made and then left unanswered.
    EXPECT_EQ(answerAs(nobody->pw_uid), "");
    // The same request as root goes through the same helper and is answered, so the silence above
    // comes from the account and not from the way the request is run.
    EXPECT_TRUE(answerAs(0).starts_with("HTTP/1.1 200 OK\r\n"));
}

}  // namespace
}  // namespace ravlin::commands
