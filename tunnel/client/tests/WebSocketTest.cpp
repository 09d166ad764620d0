// The frame-level WebSocket endpoint on the server side, driven by raw bytes from the other end.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/client/ws/WebSocket.h"

using namespace ravlin;

namespace {

// A client frame: masked with a fixed key.
std::string clientFrame(int opcode, std::string_view payload, bool fin = true, unsigned char extraBits = 0) {
    // The first byte packs FIN (0x80), any reserved bits and the opcode. A final text frame is
    // 0x81; with extraBits 0x40 it becomes 0xC1, which the reserved-bit case sends.
    std::string f;
    f += static_cast<char>((fin ? 0x80 : 0) | extraBits | opcode);
    if (payload.size() <= 125) {
        // The 0x80 here is the mask flag and the low seven bits hold the length, so "hel" gives
        // 0x83.
        f += static_cast<char>(0x80 | payload.size());
    } else {
        // A length field of 126 says that two more bytes carry the real length, high byte first:
        // 300 bytes give 0xFE, 0x01, 0x2C.
        f += static_cast<char>(0x80 | 126);
        f += static_cast<char>(payload.size() >> 8);
        f += static_cast<char>(payload.size() & 0xff);
    }
    const char key[4] = {1, 2, 3, 4};
    f.append(key, 4);
    // The four key bytes repeat over the payload. XOR is its own inverse, so the receiver gets the
    // text back with the key sent just before it.
    for (std::size_t i = 0; i < payload.size(); ++i) f += static_cast<char>(payload[i] ^ key[i % 4]);
    return f;
}

// One ws::Conn on the executor thread, joined by a socket pair to a plain descriptor that the test
// thread reads and writes with blocking calls.
struct Pair {
    ravlin::testing::IoThread io;
    int peer = -1;
    std::shared_ptr<ws::Conn> server;

    Pair() {
        int fds[2];
        socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
        peer = fds[1];
        // sync waits for the lambda, so it may capture fds by reference, and server is set before
        // the constructor returns.
        io.sync([&] {
            dial::tcp::socket s(io.executor());
            // The socket takes over fds[0], which leaves only the peer end to be closed by hand.
            s.assign(dial::tcp::v4(), fds[0]);
            auto conn = std::make_shared<dial::Conn>(std::move(s));
            // With false the endpoint refuses unmasked frames and sends its own unmasked; the
            // tests below expect both.
            server = std::make_shared<ws::Conn>(conn, std::make_shared<dial::BufferedReader>(conn, 4096), false, "");
        });
    }
    ~Pair() {
        // The connection is released on its own executor thread. This has to come before stop(),
        // because a handler posted afterwards would not run and sync would wait forever.
        io.sync([&] { server.reset(); });
        io.stop();
        close(peer);
    }
    // ASSERT_EQ needs a function returning void. A failure leaves only this helper, not the
    // calling test.
    void send(const std::string& bytes) { ASSERT_EQ(::write(peer, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    // Everything the server side wrote until it closed.
    std::string drain() {
        // The read blocks until the other side closes, so call this only once the server end has
        // closed or is about to.
        std::string out;
        char buf[4096];
        for (ssize_t n; (n = ::read(peer, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
        return out;
    }
    std::pair<ws::Conn::Message, boost::system::error_code> read() {
        return io.run([this]() -> dial::task<std::pair<ws::Conn::Message, boost::system::error_code>> {
            boost::system::error_code ec;
            auto m = co_await server->ReadMessage(ec);
            co_return std::make_pair(m, ec);
        }());
    }
};

// 0x88 is FIN with opcode 8, and the payload is the code alone, high byte first: 1002 becomes
// 0x03, 0xEA. There is no mask, as this is a frame from the server.
std::string closeFrame(std::uint16_t code) { return std::string{char(0x88), 2, char(code >> 8), char(code & 0xff)}; }

}  // namespace

TEST(WebSocket, FragmentsControlFramesAndClose) {
    Pair p;
    // A ping between two fragments is answered at once; the message still completes.
    p.send(clientFrame(1, "hel", false) + clientFrame(9, "p!") + clientFrame(0, "lo"));
    // One read has to consume all three frames: the ping is handled inside ReadMessage and does
    // not surface as a message.
    auto [message, ec] = p.read();
    EXPECT_FALSE(ec);
    EXPECT_FALSE(message.binary);
    EXPECT_EQ(message.payload, "hello");
    char pong[4];
    // The pong is 0x8A (FIN, opcode 10), length 2 and the ping's own payload, four bytes in all.
    ASSERT_EQ(::read(p.peer, pong, 4), 4);
    EXPECT_EQ(std::string(pong, 4), std::string("\x8a\x02p!", 4));

    // A close with 1001 and a reason is answered with 1001 alone, then the connection goes.
    p.send(clientFrame(8, std::string("\x03\xe9") + "bye"));
    auto [none, closed] = p.read();
    EXPECT_EQ(closed, ws::closedError());
    // drain reads to the end of the stream, so equality also shows that the socket was closed and
    // that no other frame came before or after.
    EXPECT_EQ(p.drain(), closeFrame(1001));
    // Writing after the close sends nothing.
    EXPECT_EQ(p.io.run(p.server->SendText("late")), ws::closedError());
}

TEST(WebSocket, ProtocolViolationsCloseWithTheirCodes) {
    // The bytes go out raw, and the name serves only failure messages. The "too long" case
    // announces 0x20000000 bytes (512 MiB) and sends neither mask nor payload, so 1009 must follow
    // from the header alone. Its explicit size of 10 keeps the zero bytes in the string.
    struct Case {
        std::string name;
        std::string bytes;
        std::uint16_t code;
    } cases[] = {
        {"unmasked frame at the server", std::string("\x81\x02hi", 4), 1002},
        {"reserved bit", clientFrame(1, "x", true, 0x40), 1002},
        {"unknown opcode", clientFrame(3, "x"), 1002},
        {"continuation first", clientFrame(0, "x"), 1002},
        {"fragmented ping", clientFrame(9, "x", false), 1002},
        {"text not UTF-8", clientFrame(1, "\xff\xfe"), 1007},
        {"too long", std::string("\x82\xff\x00\x00\x00\x00\x20\x00\x00\x00", 10), 1009},
        {"new message inside a fragmented one", clientFrame(1, "a", false) + clientFrame(2, "b"), 1002},
    };
    for (const auto& c : cases) {
        // Every violation closes its connection, so a case can't share a Pair with the next.
        Pair p;
        p.send(c.bytes);
        auto [message, ec] = p.read();
        EXPECT_EQ(ec, ws::closedError()) << c.name;
        EXPECT_EQ(p.drain(), closeFrame(c.code)) << c.name;
    }
    // An empty close is answered with 1000; a second close sends nothing.
    Pair p;
    p.send(clientFrame(8, ""));
    // The result is not needed; the call makes the endpoint take in the close and answer it before
    // CloseWith is tried.
    p.read();
    p.io.run(p.server->CloseWith(1011));
    EXPECT_EQ(p.drain(), closeFrame(1000));
}

TEST(WebSocket, HandshakeValues) {
    // RFC 6455's example key.
    EXPECT_EQ(ws::acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    std::string key = ws::generateKey();
    // The key is 16 bytes in base64: five groups of three give 20 characters, and the last byte
    // gives four more, ending in "==".
    EXPECT_EQ(key.size(), 24u);
    EXPECT_TRUE(key.ends_with("=="));
    // No connection is needed to look up a stored response header. The odd case and spacing check
    // that names match without regard to case and that blanks around name and value are dropped.
    auto conn = ws::Conn(nullptr, nullptr, true, "HTTP/1.1 101 Switching Protocols\r\nx-ravlin-protocol :  2 \r\n\r\n");
    EXPECT_EQ(conn.ResponseHeader("X-Ravlin-Protocol"), "2");
    EXPECT_EQ(conn.ResponseHeader("Missing"), "");
}

TEST(WebSocket, DialRequestAndItsFailures) {
    ravlin::testing::TestServer server;
    ravlin::testing::IoThread io;
    using Result = std::expected<std::shared_ptr<ws::Conn>, ws::DialError>;
    // The lambda's captures by reference stay valid because io.run returns only with the
    // coroutine's result.
    auto dial = [&](std::string url, std::chrono::milliseconds handshake = std::chrono::milliseconds(20000)) {
        return io.run([&]() -> dial::task<Result> {
            std::vector<std::pair<std::string, std::string>> headers = {{"X-One", "1"}, {"X-Two", "2"}};
            ws::DialOptions options;
            options.handshakeTimeout = handshake;
            co_return co_await ws::Dial(url, headers, options);
        }());
    };
    std::string port = std::to_string(server.port());
    // An empty path is sent as "/"; the extra headers keep their order.
    auto ok = dial("ws://127.0.0.1:" + port);
    ASSERT_TRUE(ok) << ok.error().message;
    // The server reports the request head it received, so the checks see the bytes as sent. The 1
    // selects the first connection.
    std::string request = server.waitEvent("connected", 1).value("request", "");
    EXPECT_TRUE(request.starts_with("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n")) << request;
    EXPECT_NE(request.find("\r\nX-One: 1\r\nX-Two: 2\r\nUser-Agent: Ratchet-Pawl/0.4.1\r\n"), std::string::npos);
    // The close runs on the executor thread, where the connection's other work is done.
    io.sync([&] { ok->get()->Raw()->close(); });

    auto bad = dial("http://127.0.0.1:" + port);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Cannot connect to invalid URL (http://127.0.0.1:" + port + ")");
    // A server that accepts and never answers does not hold the dial.
    server.upgradeMode("silent");
    // The short limit replaces the helper's 20 seconds. Running out of time is reported with the
    // same text as a connection closed early.
    auto silent = dial("ws://127.0.0.1:" + port + "/x", std::chrono::milliseconds(300));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().message, "Connection closed before handshake");
}
