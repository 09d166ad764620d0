// The multiplexing session and the frame scheduler against the protocol's reference implementation, both ways.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <random>

#include "tunnel/client/mux/Session.h"
#include "tunnel/client/sharing/FrameScheduler.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/client/ws/WebSocket.h"

using namespace ravlin;
using ravlin::testing::IoThread;
using ravlin::testing::json;
using ravlin::testing::TestServer;

namespace {

std::string randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 g(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(g());
    return s;
}

struct Connected {
    std::shared_ptr<ws::Conn> ws;
    std::shared_ptr<client::FrameScheduler> scheduler;
    std::shared_ptr<mux::Session> session;
    std::shared_ptr<mux::Stream> control;
};

dial::task<Connected> connect(int port) {
    std::string url = "ws://127.0.0.1:" + std::to_string(port) + "/ravlin/control";
    std::vector<std::pair<std::string, std::string>> headers;
    auto conn = co_await ws::Dial(url, headers);
    if (!conn) throw std::runtime_error(conn.error().message);
    Connected c;
    c.ws = *conn;
    c.scheduler = client::FrameScheduler::New(c.ws->Raw());
    c.session = mux::Session::Client(c.ws->Raw()->executor(), c.ws->Reader(), c.scheduler);
    dial::error_code ec;
    c.control = co_await c.session->Open(ec);
    if (ec) throw std::runtime_error(ec.message());
    co_return c;
}

dial::task<std::string> readAll(mux::Stream& s, dial::error_code& ec) {
    std::string out;
    char buf[65536];
    for (;;) {
        std::size_t n = co_await s.readSome(boost::asio::buffer(buf), ec);
        out.append(buf, n);
        if (ec) {
            if (ec == boost::asio::error::eof) ec = {};
            co_return out;
        }
    }
}

}  // namespace

TEST(MuxInterop, StreamsBothWaysCarryTenMegabytesThroughTheWindows) {
    TestServer server;
    IoThread io;
    Connected c = io.run(connect(server.port()));
    server.waitEvent("control", 1);

    // Client-opened: the reference side echoes; 10 MB need forty window updates each way.
    std::string payload = randomBytes(10 * 1024 * 1024, 1);
    std::string echoed = io.run([&]() -> dial::task<std::string> {
        dial::error_code ec;
        auto stream = co_await c.session->Open(ec);
        EXPECT_FALSE(ec);
        std::string got;
        boost::asio::co_spawn(
            io.executor(),
            [&, stream]() -> dial::task<> {
                dial::error_code wec;
                co_await client::writeFrames(*stream, payload, wec);
                EXPECT_FALSE(wec) << wec.message();
                stream->Close();
            },
            boost::asio::detached);
        got = co_await readAll(*stream, ec);
        EXPECT_FALSE(ec) << ec.message();
        co_return got;
    }());
    EXPECT_EQ(echoed.size(), payload.size());
    EXPECT_TRUE(echoed == payload);

    // Server-opened: the reference side writes a header line and 10 MB, we echo everything back.
    server.command({{"cmd", "visit"},
                    {"conn", 1},
                    {"id", "a"},
                    {"header", "{\"type\":\"echo\"}"},
                    {"size", 10 * 1024 * 1024},
                    {"discard", true}});
    std::size_t served = io.run([&]() -> dial::task<std::size_t> {
        dial::error_code ec;
        auto stream = co_await c.session->Accept(ec);
        EXPECT_FALSE(ec);
        EXPECT_EQ(stream->ID() % 2, 0u);
        std::size_t total = 0;
        char buf[65536];
        // The header line plus the body: 10 MB + 16 bytes.
        while (total < 10 * 1024 * 1024 + 16) {
            std::size_t n = co_await stream->readSome(boost::asio::buffer(buf), ec);
            if (ec) break;
            co_await client::writeFrames(*stream, std::string_view(buf, n), ec);
            total += n;
        }
        stream->Close();
        co_return total;
    }());
    EXPECT_EQ(served, 10u * 1024 * 1024 + 16);
    json response = server.waitEvent("response");
    EXPECT_EQ(response.value("size", 0), 10 * 1024 * 1024 + 16);
    EXPECT_FALSE(response.contains("error"));

    // Pings in both directions.
    auto rtt = io.run(c.session->Ping());
    EXPECT_TRUE(rtt.has_value());
    server.command({{"cmd", "ping"}, {"conn", 1}});
    json pong = server.waitEvent("pong", 1);
    EXPECT_FALSE(pong.contains("error"));
    io.sync([&] { c.session->Close(); });
    server.waitEvent("closed", 1);
}

TEST(MuxInterop, BytesThatCameWithTheUpgradeAnswerReachTheSession) {
    TestServer server;
    server.upgradeMode("frame");
    IoThread io;
    Connected c = io.run(connect(server.port()));
    // The ping request sent in the same write as the 101 answer is acknowledged.
    server.waitEvent("sniffed", 1);
    io.sync([&] { c.session->Close(); });
}

TEST(FrameScheduler, ResponseSizeReadsTheFirstContentLength) {
    using client::FrameScheduler;
    struct Case {
        std::string payload;
        std::int64_t size;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 40 + 100},
        {"HTTP/1.1 200 OK\r\ncontent-length : 7 \r\nContent-Length: 9\r\n\r\nabc", 59 + 7},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: abc\r\n\r\n", -1},
        {"HTTP/1.1 200 OK\r\nContent-Length: 5", -1},
        {"HTTP/1.1 200 OK\r\nServer: x\r\n\r\n", -1},
        {"HTTP/", -1},
        {"hello world\r\n\r\n", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(FrameScheduler::responseSize(c.payload), c.size) << c.payload;
}

TEST(FrameScheduler, BufferControlFollowsRoundTripAndRate) {
    using client::BufferControl;
    using namespace std::chrono;
    BufferControl b;
    auto t0 = steady_clock::now();
    // Without a round trip or a rate the size stays.
    EXPECT_EQ(b.resize(t0), std::make_pair(131072, false));
    b.roundTrip(t0, milliseconds(10));
    EXPECT_EQ(b.resize(t0), std::make_pair(131072, false));
    // 10 ms at 100 MB/s: 2.5 bandwidth-delay products are 2.5 MB.
    b.rate(t0, 100e6);
    EXPECT_EQ(b.resize(t0 + seconds(1)), std::make_pair(2500000, true));
    // Less than a tenth of a change is ignored.
    b.rate(t0 + seconds(1), 104e6);
    EXPECT_EQ(b.resize(t0 + seconds(1)).second, false);
    // Far above the ceiling: 4 MiB.
    b.rate(t0 + seconds(2), 10e9);
    EXPECT_EQ(b.resize(t0 + seconds(2)), std::make_pair(4194304, true));
    // Old samples age out after 10 s; a new window keeps the earlier minimum as its base while it is smaller.
    b.roundTrip(t0 + seconds(31), milliseconds(40));
    EXPECT_EQ(b.previousMinRTT, milliseconds(10));
    b.rate(t0 + seconds(31), 10e6);
    EXPECT_EQ(b.resize(t0 + seconds(31)), std::make_pair(250000, true));
}

TEST(FrameScheduler, SessionFramesFirstThenTheSmallestResponse) {
    IoThread io;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::shared_ptr<client::FrameScheduler> scheduler;
    std::vector<std::string> order;
    auto data = [](std::uint32_t id, std::string payload, std::uint16_t flags = 0) {
        return mux::encodeFrame({0, mux::typeData, flags, id, static_cast<std::uint32_t>(payload.size())}, payload);
    };
    auto name = [](std::string_view frame) {
        auto h = mux::decodeHeader(reinterpret_cast<const unsigned char*>(frame.data()));
        return std::to_string(h.type) + ":" + std::to_string(h.streamID);
    };
    io.sync([&] {
        dial::tcp::socket s(io.executor());
        s.assign(dial::tcp::v4(), fds[0]);
        scheduler = client::FrameScheduler::New(std::make_shared<dial::Conn>(std::move(s)));
        scheduler->onWrite = [&](std::string_view frame) { order.push_back(name(frame)); };
        // All queued before the writer runs: a 10 MB response, a small one, a window update of the large one,
        // then the session's ping and a control-stream frame, which overtake them all.
        scheduler->Write(data(2, "HTTP/1.1 200 OK\r\nContent-Length: 10000000\r\n\r\nabc"));
        scheduler->Write(data(4, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n"));
        scheduler->Write(mux::encodeFrame({0, mux::typeWindowUpdate, 0, 2, 100}));
        std::string ping = mux::encodeFrame({0, mux::typePing, mux::flagSYN, 0, 9});
        // A frame split over two writes is queued once it is whole.
        scheduler->Write(std::string_view(ping).substr(0, 5));
        scheduler->Write(ping.substr(5) + data(1, "{}\n"));
        scheduler->Write(data(4, std::string(100, 'x'), mux::flagFIN));
    });
    io.sync([&] { scheduler->Close(); });
    char buf[4096];
    while (::read(fds[1], buf, sizeof buf) > 0) {}
    close(fds[1]);
    io.sync([] {});
    EXPECT_EQ(order, (std::vector<std::string>{"2:0", "0:1", "0:4", "0:4", "0:2", "1:2"}));
    io.sync([&] { scheduler.reset(); });
}

TEST(FrameScheduler, FramesLeaveWholeInTheChosenOrderWithTheirOwnHeadersAndBytes) {
    IoThread io;
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    std::shared_ptr<client::FrameScheduler> scheduler;
    auto data = [](std::uint32_t id, const std::string& payload, std::uint16_t flags = 0) {
        return mux::encodeFrame({0, mux::typeData, flags, id, static_cast<std::uint32_t>(payload.size())}, payload);
    };
    // All queued before the writer runs: two control-stream lines; a sized 40 KB response on stream 2 in three
    // frames and its FIN; a small response on stream 4 with a FIN of its own; four frames of a response without
    // a size on stream 6, which gives way to stream 2 once it has sent more than stream 2 has left.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 40000\r\n\r\n";
    std::string a1 = head + randomBytes(16384 - head.size(), 2), a2 = randomBytes(16384, 3), a3 = randomBytes(7232, 4);
    std::string b = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    std::vector<std::string> large;
    for (unsigned i = 0; i < 4; ++i) large.push_back(randomBytes(16384, 10 + i));
    io.sync([&] {
        dial::tcp::socket s(io.executor());
        s.assign(dial::tcp::v4(), fds[0]);
        scheduler = client::FrameScheduler::New(std::make_shared<dial::Conn>(std::move(s)));
        scheduler->Write(data(2, a1, mux::flagACK));
        scheduler->Write(data(4, b));
        scheduler->Write(data(2, a2) + data(2, a3));
        scheduler->Write(mux::encodeFrame({0, mux::typeWindowUpdate, mux::flagFIN, 2, 0}));
        scheduler->Write(data(4, "", mux::flagFIN));
        scheduler->Write(data(1, "{\"event\":\"x\"}\n") + data(1, "{}\n"));
        for (const auto& piece : large) scheduler->Write(data(6, piece));
    });
    io.sync([&] { scheduler->Close(); });
    std::string wire;
    char buf[65536];
    for (ssize_t n; (n = ::read(fds[1], buf, sizeof buf)) > 0;) wire.append(buf, static_cast<std::size_t>(n));
    close(fds[1]);
    io.sync([&] { scheduler.reset(); });

    struct Seen {
        std::uint32_t id;
        std::uint8_t type;
        std::uint16_t flags;
        std::string payload;
    };
    std::vector<Seen> frames;
    for (std::size_t at = 0; at + mux::headerSize <= wire.size();) {
        auto h = mux::decodeHeader(reinterpret_cast<const unsigned char*>(wire.data() + at));
        std::size_t length = h.type == mux::typeData ? h.length : 0;
        ASSERT_LE(at + mux::headerSize + length, wire.size());
        frames.push_back({h.streamID, h.type, h.flags, wire.substr(at + mux::headerSize, length)});
        at += mux::headerSize + length;
    }
    // The scheduler's order; every frame keeps its own header, flags and bytes, also where frames of one stream
    // leave back to back in one gathered write.
    std::vector<Seen> expected = {
        {1, mux::typeData, 0, "{\"event\":\"x\"}\n"}, {1, mux::typeData, 0, "{}\n"},   {4, mux::typeData, 0, b},
        {4, mux::typeData, mux::flagFIN, ""},         {6, mux::typeData, 0, large[0]}, {6, mux::typeData, 0, large[1]},
        {2, mux::typeData, mux::flagACK, a1},         {2, mux::typeData, 0, a2},       {2, mux::typeData, 0, a3},
        {2, mux::typeWindowUpdate, mux::flagFIN, ""}, {6, mux::typeData, 0, large[2]}, {6, mux::typeData, 0, large[3]},
    };
    ASSERT_EQ(frames.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(frames[i].id, expected[i].id) << i;
        EXPECT_EQ(frames[i].type, expected[i].type) << i;
        EXPECT_EQ(frames[i].flags, expected[i].flags) << i;
        EXPECT_TRUE(frames[i].payload == expected[i].payload) << i << ": " << frames[i].payload.size();
    }
}
