// Reading what a server-opened stream carries: header lines and forwarded requests at their limits, and the
// response sink's buffering of early bytes.
#include <gtest/gtest.h>

#include "tunnel/client/fuzz/MemoryReader.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/client/tests/support/TestServer.h"

using namespace ravlin;

namespace {

struct Read {
    std::string text;
    dial::error_code ec;
};

// Feeds the input from memory to one of the two readers and blocks until it has finished, so the
// coroutine may refer to the arguments and to its own lambda.
Read readWith(const std::string& input, bool request) {
    ravlin::testing::IoThread io;
    return io.run([&]() -> dial::task<Read> {
        dial::BufferedReader reader(std::make_shared<fuzz::MemoryReader>(input, 65536), 65536);
        Read r;
        if (request)
            r.text = co_await client::readForwardedRequest(reader, r.ec);
        else
            r.text = co_await client::readLine(reader, r.ec);
        co_return r;
    }());
}

// Counts the calls and drops the bytes. With gone set, a write still counts but reports that it
// could not deliver.
class NullOut : public client::StreamOut {
public:
    dial::task<bool> write(std::string_view) override {
        ++writes;
        co_return !gone;
    }
    void close() override { ++closed; }
    int closed = 0;
    int writes = 0;
    bool gone = false;
};

}  // namespace

TEST(Streams, HeaderLinesUpToOneMebibyte) {
    // The limit includes the line feed: 1048575 letters and the line feed make 1048576 bytes,
    // which pass. One more letter in front is too much.
    std::string exact(1048575, 'a');
    exact += '\n';
    Read ok = readWith(exact + "rest", false);
    EXPECT_FALSE(ok.ec);
    EXPECT_EQ(ok.text.size(), 1048576u);
    Read over = readWith("a" + exact, false);
    EXPECT_EQ(over.ec, client::headerTooLarge());
    EXPECT_EQ(over.ec.message(), "stream header too large");
    // A last line without line feed is lost.
    Read last = readWith("no newline", false);
    EXPECT_EQ(last.ec, boost::asio::error::eof);
}

TEST(Streams, ForwardedRequestsAreFramedByContentLength) {
    // Without a Content-Length the request ends at its blank line and "extra" stays unread. With
    // two, the first decides: 3 takes "abc" and the later value is not consulted. The failing
    // inputs promise 10 bytes and bring 5, announce one byte more than 256 MiB, or end before the
    // blank line.
    struct Case {
        std::string input, request;
        bool fails;
    } cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nextra", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", false},
        {"POST / HTTP/1.1\r\ncOnTeNt-LeNgTh : 5\r\n\r\nhelloextra",
         "POST / HTTP/1.1\r\ncOnTeNt-LeNgTh : 5\r\n\r\nhello", false},
        {"POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: abc\r\n\r\nabcdef",
         "POST / HTTP/1.1\r\nContent-Length: 3\r\nContent-Length: abc\r\n\r\nabc", false},
        {"GET / HTTP/1.1\n\n", "GET / HTTP/1.1\n\n", false},
        {"POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort", "", true},
        {"POST / HTTP/1.1\r\nContent-Length: 268435457\r\n\r\n", "", true},
        {"GET / HTTP/1.1\r\nHost: a\r\n", "", true},
    };
    for (const auto& c : cases) {
        Read r = readWith(c.input, true);
        EXPECT_EQ(bool(r.ec), c.fails) << c.input;
        if (!c.fails) {
            EXPECT_EQ(r.text, c.request);
        }
    }
    // The head may be 1 MiB with its blank line, no more.
    std::string start = "GET / HTTP/1.1\r\nX: ";
    // The 4 is the line ending plus the blank line, so the head comes to exactly 1048576 bytes.
    // The letter inserted below makes it one too long.
    std::string head = start + std::string(1048576 - start.size() - 4, 'v') + "\r\n\r\n";
    EXPECT_FALSE(readWith(head, true).ec);
    head.insert(start.size(), "v");
    EXPECT_EQ(readWith(head, true).ec, client::headerTooLarge());
}

TEST(Streams, EarlyBytesWaitForThePipeInOrder) {
    auto out = std::make_shared<NullOut>();
    client::ProxyConnection c(out);
    c.forward("one ");
    c.forward("two ");
    std::string piped;
    c.setPipe([&](std::string b) { piped += b; });
    c.forward("three");
    EXPECT_EQ(piped, "one two three");
    int aborted = 0;
    // The handler is set after the abort and must still run, or an early abort would go unnoticed.
    c.abort();
    c.setAbort([&] { ++aborted; });
    EXPECT_EQ(aborted, 1);
    // A visitor that streams far past what may wait for an upgrade is cut off.
    client::ProxyConnection flood(out);
    // No pipe is set, so all 17 MiB would have to be kept. The sink is shared with the first
    // connection, so the count of one also shows that c.abort() did not close it.
    for (int i = 0; i < 17; ++i) flood.forward(std::string(1 << 20, 'x'));
    EXPECT_EQ(out->closed, 1);
}

TEST(Streams, EndOfInputIsNotTheVisitorLeaving) {
    ravlin::testing::IoThread io;
    auto out = std::make_shared<NullOut>();
    auto c = std::make_shared<client::ProxyConnection>(out);
    int aborted = 0, ended = 0;
    c->setAbort([&] { ++aborted; });
    // Ended twice before anyone listens: the late handler still runs, and only once.
    c->end();
    c->end();
    c->setEnd([&] { ++ended; });
    EXPECT_EQ(ended, 1);
    EXPECT_EQ(aborted, 0);
    io.run(c->SendBinary("answer"));
    EXPECT_EQ(aborted, 0);
    // An answer that can no longer be delivered means the visitor is gone, once.
    out->gone = true;
    io.run(c->SendBinary("more"));
    io.run(c->SendText("more"));
    c->abort();
    EXPECT_EQ(aborted, 1);
    // One write for each of the three sends. The last is still tried after the failure, but
    // neither it nor the explicit abort runs the handler again.
    EXPECT_EQ(out->writes, 3);
}
