// The exported commands run by the real curl through /bin/sh against a loopback server that records what arrives.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <thread>

#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"
#include "tunnel/requestlog/curl/Curl.h"

namespace ravlin::curl {
namespace {

// Accepts one connection, reads one request (head and a Content-Length body) and answers 200.
std::string receiveOne(int listener) {
    // Blocks until a client connects, which is why the test runs this function on its own thread.
    int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return {};
    std::string data;
    char buf[4096];
    // npos means that the head is not complete yet; after that, need is the full size of the
    // request in bytes.
    std::size_t need = std::string::npos;
    while (need == std::string::npos || data.size() < need) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        data.append(buf, static_cast<std::size_t>(n));
        std::size_t end = data.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
            std::size_t length = 0;
            std::string head = data.substr(0, end);
            // Both spellings are tried because the search is case-sensitive. Without either header
            // the length stays 0 and the request ends with its head. stoul stops at the CR after
            // the digits.
            for (std::string key : {"\r\nContent-Length: ", "\r\ncontent-length: "})
                if (auto at = head.find(key); at != std::string::npos)
                    length = std::stoul(head.substr(at + key.size()));
            // The 4 is the blank-line delimiter: a head of 100 bytes with Content-Length 11 is
            // complete at 115 bytes.
            need = end + 4 + length;
        }
    }
    const char reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    (void)!::write(fd, reply, sizeof reply - 1);
    ::close(fd);
    return data;
}

// Each case goes through FromRaw, a real shell and curl, and the received bytes are compared with
// the expected request. The marker file would exist if the shell had run any part of the request
// text.
TEST(CurlShellTest, RealCurlRepeatsHostileRequestsAndNothingElse) {
    int port = 0;
    int listener = plix::testing::listenOnLoopback(port);
    ASSERT_GE(listener, 0);
    std::string dir = plix::testing::makeTempDir("curl");
    std::string marker = dir + "/ran";
    std::string host = "127.0.0.1:" + std::to_string(port);
    // Mixes command substitution in both forms, both quote characters, a backslash, separators and
    // a redirection, each aimed at the marker. Its first 7 characters, "$(touch", contain no space
    // and so fit in a request target.
    std::string evil = "$(touch " + marker + ")`touch " + marker + "`'\"\\;&|>" + marker;

    struct Case {
        std::string raw;
        std::vector<std::string> headers;  // header lines that must arrive as they stand
        std::string target, method, body;
    } cases[] = {
        {"POST /it's?q=" + evil.substr(0, 7) + " HTTP/1.1\r\nHost: " + host +
             "\r\nContent-Type: text/plain\r\nX-Evil: " + evil +
             "\r\nContent-Length: " + std::to_string(evil.size() + 2) + "\r\n\r\n" + evil + "\r\n",
         {"X-Evil: " + evil, "Content-Type: text/plain"},
         "/it's?q=$(touch",
         "POST",
         evil + "\r\n"},
        // A header value folded over CR LF in HTTP/1.0 arrives unfolded.
        {"PUT /a HTTP/1.0\r\nHost: " + host + "\r\nX-Fold: one\r\n two\r\nContent-Type: a/b\r\n\r\nline1\nline2",
         {"X-Fold: one two"},
         "/a",
         "PUT",
         "line1\nline2"},
        // Zero bytes can't stand in an argument; the rest of the body arrives.
        {std::string("PATCH /z HTTP/1.1\r\nHost: ") + host + "\r\nContent-Type: a/b\r\n\r\nab" + std::string(1, '\0') +
             "c'd",
         {},
         "/z",
         "PATCH",
         "abc'd"},
        // Data starting with "@" is sent, not read from a file.
        {"POST /f HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: a/b\r\n\r\n@" + marker,
         {},
         "/f",
         "POST",
         "@" + marker},
        {"GET /u HTTP/1.1\r\nHost: " + host + "\r\nUser-Agent: `id` $(id) 'x'\r\nCookie: a=1; b=\"2\"\r\n\r\n",
         {"User-Agent: `id` $(id) 'x'", "Cookie: a=1; b=\"2\""},
         "/u",
         "GET",
         ""},
    };
    for (const auto& c : cases) {
        std::string command = FromRaw(c.raw);
        ASSERT_NE(command, "") << c.raw;
        std::string received;
        // The listener already queues connections, so curl may connect before this thread reaches
        // accept.
        std::thread server([&] { received = receiveOne(listener); });
        // --noproxy keeps proxy settings of the environment from diverting the request, and
        // --max-time ends a curl that gets no answer.
        std::string shell = command + " --noproxy '*' -s -o /dev/null --max-time 20";
        // popen starts a shell of its own. The second quoting passes the whole command through
        // that shell as one word, so that the inner /bin/sh is the one that reads the exported
        // quoting.
        FILE* sh = ::popen(("/bin/sh -c " + escapeShellArgument(shell)).c_str(), "r");
        ASSERT_NE(sh, nullptr);
        // Waits for curl to end; the join after it makes received ready to read on this thread.
        int status = ::pclose(sh);
        server.join();
        EXPECT_EQ(status, 0) << command;
        std::size_t headEnd = received.find("\r\n\r\n");
        ASSERT_NE(headEnd, std::string::npos) << command;
        // The added 2 keeps the last header's CR LF, so every header line can be searched for with
        // a line break on both sides.
        std::string head = received.substr(0, headEnd + 2);
        // The version is curl's own choice: the command carries none, so the HTTP/1.0 case arrives
        // as HTTP/1.1 too.
        EXPECT_EQ(head.substr(0, head.find("\r\n")), c.method + " " + c.target + " HTTP/1.1") << command;
        EXPECT_NE(head.find("\r\nHost: " + host + "\r\n"), std::string::npos) << head;
        for (const auto& line : c.headers) EXPECT_NE(head.find("\r\n" + line + "\r\n"), std::string::npos) << head;
        EXPECT_EQ(received.substr(headEnd + 4), c.body) << command;
    }
    ::close(listener);
    // Checked once after all cases, since they share the one marker path.
    EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace ravlin::curl
