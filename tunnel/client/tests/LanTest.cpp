// Sharing on the local network: the request rewriting of a LAN connection, the response head with
// "Connection: close", and whole shares. Shares listen on all interfaces, so they run in a private network
// namespace with only loopback and bridges without ports; nothing is sent to any address but loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/use_awaitable.hpp>
#include <regex>
#include <thread>

#include "tests/support/LoopbackPort.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOnly.h"
#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/HTTPClient.h"
#include "tunnel/client/sharing/Lan.h"
#include "tunnel/client/tests/support/FakeVite.h"
#include "tunnel/client/tests/support/Recording.h"
#include "tunnel/client/tests/support/TestServer.h"

using namespace ravlin;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Returns a connected loopback socket that the caller must close, or -1 when the connect fails; in
// that case the descriptor is already closed here.
int connectTo(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    // Caps each read at 20 seconds. A peer that never answers or never closes then makes receive()
    // return what it has, so the test fails on its expectation rather than hanging.
    timeval limit{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Loops because one send may take only part of the bytes. An error ends it silently, so a test
// notices a lost request only through the answer it then reads.
void send(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the whole test process.
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Reads until the peer closes, or until the text holds `until`.
std::string receive(int fd, std::string_view until = {}) {
    std::string out;
    char buf[65536];
    // The whole text is searched again after each read, so a marker split across two reads is
    // still found. The result may run on past the marker, since a read takes whatever has arrived.
    // An empty marker means reading to the end of the stream.
    while (until.empty() || out.find(until) == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// One accepted loopback connection on the test's executor, with the peer as a plain socket.
struct Connection {
    ravlin::testing::IoThread io;
    // Port 0 lets the system pick a free port, which the next member reads back from the acceptor.
    tcp::acceptor acceptor{io.context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    // Member order matters here. The connect completes in the listen queue before anyone accepts,
    // so this blocking call returns, and the accept below then finds the connection waiting.
    int peer = connectTo(acceptor.local_endpoint().port());
    std::shared_ptr<dial::Conn> conn = io.run([this]() -> dial::task<std::shared_ptr<dial::Conn>> {
        auto socket = co_await acceptor.async_accept(asio::use_awaitable);
        co_return std::make_shared<dial::Conn>(std::move(socket));
    }());
    ~Connection() {
        if (peer >= 0) ::close(peer);
    }

    std::expected<std::string, std::string> readRequest() {
        return io.run([this]() -> dial::task<std::expected<std::string, std::string>> {
            dial::BufferedReader reader(conn, 65536);
            co_return co_await client::readLANRequest(reader, *conn, "site.test", "10.0.0.2:8080", "10.0.0.9");
        }());
    }
};

// Replaces the varying id with a constant so that whole requests can be compared. The pattern also
// checks the format: an id that is not exactly 13 lowercase hex digits stays in the text and the
// comparison fails.
std::string withoutRequestID(const std::string& request) {
    static const std::regex id("\r\nx-ravlin-request-id: [0-9a-f]{13}\r\n");
    return std::regex_replace(request, id, "\r\nx-ravlin-request-id: ID\r\n");
}

// The headers appended, in this order, to a request that brought none of them. A request with its
// own X-Forwarded-For keeps that header in its place, so its expectation is spelled out in full.
const std::string forwardingHeaders =
    "x-forwarded-proto: http\r\nx-forwarded-for: 10.0.0.9\r\nx-ravlin-request-id: ID\r\n"
    "x-ravlined-by: Ravlin-lan 4.6.0\r\nx-original-host: 10.0.0.2:8080\r\nx-forwarded-host: 10.0.0.2:8080\r\n";

// A masked client text frame with a short payload.
std::string maskedFrame(std::string_view payload) {
    std::string frame = "\x81";
    // The high bit marks the payload as masked, and the low seven bits hold its length. That works
    // up to 125 bytes, as 126 and 127 announce a longer length field. For "hi" the byte is 0x82.
    frame += static_cast<char>(0x80 | payload.size());
    const char mask[4] = {1, 2, 3, 4};
    frame.append(mask, 4);
    // Each byte is XORed with the mask byte at its position modulo 4: 'h' (0x68) becomes 0x69 and
    // 'i' (0x69) becomes 0x6b.
    for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

// A client that shares on the local network only.
struct LanClient {
    // Members are built from top to bottom, and the later ones are made from the earlier ones, so
    // config, http and proxy have to stay above tunnel.
    ravlin::testing::IoThread io;
    ravlin::testing::RecordingUI ui;
    client::Configuration config;
    client::State state;
    client::HTTPClient http{config, nullptr};
    client::ProxyManager proxy{config, http};
    std::shared_ptr<client::Client> tunnel = client::Client::New(io.executor(), config, ui, proxy, state);
    explicit LanClient(std::optional<std::string> basicAuth = {}) : config("", 0, "", std::move(basicAuth)) {
        // Exit does nothing here, so a call to this hook cannot end the test process.
        tunnel->Exit = [](int) {};
    }
    // The destructor body runs before any member is destroyed, so the executor is stopped while
    // the tunnel, proxy and UI that its work may use still exist.
    ~LanClient() { io.stop(); }
};

// The local site's side of a LAN share served straight on one accepted connection.
struct LanSite {
    client::Configuration config{"", 0, ""};
    client::HTTPClient http{config, nullptr};
    client::ProxyManager proxy{config, http};
    php::Object header;
    explicit LanSite(int port) {
        std::string host = "127.0.0.1:" + std::to_string(port);
        config.SetSharedHost(host);
        header = php::Object{{"type", "http"}, {"host", host}, {"subdomain", "lan"}, {"lan_host", "10.0.0.2:8080"}};
    }
    // What the visitor reads when it sends the bytes and then ends its sending half.
    std::string visit(Connection& pair, const std::string& request) {
        std::string answer;
        // The visitor needs its own thread because run() below blocks until serving is over. An
        // answer larger than the socket buffers would stall the serving side if nobody were
        // reading.
        std::thread visitor([&] {
            send(pair.peer, request);
            ::shutdown(pair.peer, SHUT_WR);
            answer = receive(pair.peer);
        });
        pair.io.run(proxy.serveLANConnection(pair.conn, header, "10.0.0.2:8080"));
        // The join makes the answer complete and visible to this thread before it is returned.
        visitor.join();
        return answer;
    }
};

// A local site whose one answer never ends; it notes when the connection to it is dropped.
class EndlessSite {
public:
    // The listener exists before the thread starts, so port() is valid and connections can queue
    // as soon as the constructor returns.
    EndlessSite() {
        listener_ = plix::testing::listenOnLoopback(port_, 1);
        thread_ = std::thread([this] {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            // Published for stop(), which runs on the test's thread; the member is atomic for that
            // reason.
            fd_ = fd;
            // Waits for the blank line that ends the request head, so the answer starts only after
            // a full head has arrived.
            receive(fd, "\r\n\r\n");
            std::string piece = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n";
            // The first piece carries the head plus 65536 bytes of body; the loop then sends
            // bodies of the same size. There is no Content-Length, so nothing tells the reader
            // where the answer would end. Sending stops only when the connection fails, and that
            // is the drop being noted.
            piece += std::string(65536, 'e');
            while (::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL) > 0) piece.assign(65536, 'e');
            std::lock_guard lock(mu_);
            dropped_ = true;
            cv_.notify_all();
        });
    }
    ~EndlessSite() {
        // The order matters: the shutdown wakes the thread from accept, read or send, the join
        // waits for it, and only then are the descriptors closed, so none is closed while the
        // thread still uses it.
        stop();
        thread_.join();
        if (fd_ >= 0) ::close(fd_);
        ::close(listener_);
    }
    // Whatever the test saw, the answer ends here so that everything unwinds.
    void stop() {
        ::shutdown(listener_, SHUT_RDWR);
        // This also makes the sending loop fail and sets dropped_, so a test has to call
        // waitDropped() before stop() for its result to mean anything.
        if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    }
    int port() const { return port_; }
    bool waitDropped() {
        std::unique_lock lock(mu_);
        // The predicate covers a drop that happened before the wait began as well as spurious
        // wakeups. After 20 seconds without a drop the result is false.
        return cv_.wait_for(lock, 20s, [&] { return dropped_; });
    }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> fd_{-1};
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool dropped_ = false;
};

// Runs the command in a child process, which inherits the network namespace of the calling thread.
// The ASSERT returns from this helper only: a failed command marks the test as failed, but the
// test body continues.
void ip(const std::string& arguments) {
    std::string command = "ip " + arguments + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace

// Besides the cases noted in the table, the expectations fix these rules: header names leave in
// lower case with trimmed values, a line without a colon is dropped, a replaced header keeps the
// place of its first occurrence, and missing ones are appended. HTTP/1.0 leaves as HTTP/1.1, and
// an address without a path becomes "/".
TEST(Lan, RequestsAreRewrittenForTheSite) {
    struct Case {
        std::string raw, expected;
    } cases[] = {
        // A target in absolute form; two Host headers become one; a forwarded-for chain grows by the visitor.
        {"GET http://192.168.1.20:8080/x?y=1 HTTP/1.1\r\nHost: a\r\nhost: b\r\nX-Forwarded-For: 10.0.0.7\r\n\r\n",
         "GET /x?y=1 HTTP/1.1\r\nhost: site.test\r\nx-forwarded-for: 10.0.0.7, 10.0.0.9\r\nx-forwarded-proto: http\r\n"
         "x-ravlin-request-id: ID\r\nx-ravlined-by: Ravlin-lan 4.6.0\r\nx-original-host: 10.0.0.2:8080\r\n"
         "x-forwarded-host: 10.0.0.2:8080\r\n\r\n"},
        {"GET http://h HTTP/1.0\r\n\r\n", "GET / HTTP/1.1\r\nhost: site.test\r\n" + forwardingHeaders + "\r\n"},
        // A chunked body is decoded; its length takes the place of the first Content-Length.
        {"POST /u HTTP/1.1\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\nX-A:  b \r\nno colon\r\n\r\n"
         "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
         "POST /u HTTP/1.1\r\ncontent-length: 5\r\nx-a: b\r\nhost: site.test\r\n" + forwardingHeaders + "\r\nabcde"},
        {"POST /u HTTP/1.1\r\ntransfer-encoding: gzip, Chunked\r\nHost: x\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "POST /u HTTP/1.1\r\nhost: site.test\r\ncontent-length: 5\r\n" + forwardingHeaders + "\r\nhello"},
        {"PUT /p HTTP/1.1\r\nContent-Length: +3\r\n\r\nabcdef",
         "PUT /p HTTP/1.1\r\ncontent-length: +3\r\nhost: site.test\r\n" + forwardingHeaders + "\r\nabc"},
    };
    // The visitor's sending half stays open, so the reader has to find the end of the request from
    // its framing. In the last case "+3" counts as a length of 3: "abc" is taken and "def" is left
    // out.
    for (const auto& c : cases) {
        Connection pair;
        send(pair.peer, c.raw);
        auto request = pair.readRequest();
        ASSERT_TRUE(request) << c.raw << ": " << request.error();
        EXPECT_EQ(withoutRequestID(*request), c.expected) << c.raw;
    }
}

TEST(Lan, BadRequestsEndTheConnection) {
    struct Case {
        std::string raw, error;
    } cases[] = {
        {"\r\n", "malformed request line"},
        {"GET / HTTP/1.1 extra\r\n\r\n", "malformed request line"},
        {"GET /\r\n\r\n", "malformed request line"},
        {"GET / FTP/1.1\r\n\r\n", "malformed request line"},
        // A target that is neither a path nor an address with a host.
        {"GET 1.16.js HTTP/1.1\r\nHost: 192.168.1.20\r\n\r\n", "malformed request line"},
        {"GET http:x HTTP/1.1\r\n\r\n", "malformed request line"},
        {"GET * HTTP/1.1\r\n\r\n", "malformed request line"},
        {"POST / HTTP/1.1\r\nContent-Length: abc\r\n\r\n", "invalid content-length"},
        {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "invalid content-length"},
        {"GET / HTTP/1.1\r\n" + std::string(client::maxLANHead, 'a') + ": b\r\n\r\n", "stream header too large"},
        {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "malformed chunked encoding"},
    };
    // Here the input ends after the bytes, so a reader that wants more sees the end of the stream
    // instead of waiting.
    for (const auto& c : cases) {
        Connection pair;
        send(pair.peer, c.raw);
        ::shutdown(pair.peer, SHUT_WR);
        auto request = pair.readRequest();
        // One case holds a header name as long as the head limit, so failure messages show just
        // the first 60 characters.
        ASSERT_FALSE(request) << c.raw.substr(0, 60);
        EXPECT_EQ(request.error(), c.error) << c.raw.substr(0, 60);
    }
    // A body that ends early fails too.
    Connection pair;
    // Ten bytes are announced and three arrive. Only the failure is checked, not its text.
    send(pair.peer, "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    ::shutdown(pair.peer, SHUT_WR);
    EXPECT_FALSE(pair.readRequest());
    // Header lines up to the limit are fine.
    Connection big;
    // The request line with its line break takes 16 bytes, "x: " takes 3 and the closing line
    // breaks 4. With the filler at the limit minus 40, the whole head ends 17 bytes below the
    // limit.
    send(big.peer, "GET / HTTP/1.1\r\nx: " + std::string(client::maxLANHead - 40, 'a') + "\r\n\r\n");
    EXPECT_TRUE(big.readRequest());
}

TEST(Lan, ExpectContinueIsAnsweredBeforeTheBody) {
    Connection pair;
    std::string interim;
    // The visitor holds its body back until the interim answer arrives, so it must run beside the
    // reader. If no interim answer came, its read would time out, the body would still be sent,
    // and the test would fail on the empty interim text instead of deadlocking.
    std::thread visitor([&] {
        send(pair.peer, "POST /f HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 4\r\n\r\n");
        interim = receive(pair.peer, "\r\n\r\n");
        send(pair.peer, "body");
    });
    auto request = pair.readRequest();
    visitor.join();
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    ASSERT_TRUE(request) << request.error();
    EXPECT_TRUE(request->ends_with("\r\n\r\nbody")) << *request;
    // The header is passed on to the site with its value as written. The capital C in the request
    // also shows that the value is matched without regard to case.
    EXPECT_NE(request->find("\r\nexpect: 100-Continue\r\n"), std::string::npos) << *request;
}

TEST(Lan, ResponsesLeaveWithConnectionClose) {
    struct Case {
        std::string head, expected;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX: 1\r\n", "HTTP/1.1 200 OK\r\nX: 1\r\nConnection: close\r\n"},
        {"HTTP/1.1 302 Found\r\n connection : Upgrade\r\nCONNECTION: x\r\nodd line\r\nLocation: /\r\n",
         "HTTP/1.1 302 Found\r\nodd line\r\nLocation: /\r\nConnection: close\r\n"},
        {"HTTP/1.0 204 No Content\r\n", "HTTP/1.0 204 No Content\r\nConnection: close\r\n"},
        {"HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n",
         "HTTP/1.1 101 Switching Protocols\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"},
    };
    // The heads are passed without their closing blank line. Every Connection header goes,
    // whatever its case or surrounding spaces, and a single "Connection: close" is added at the
    // end. A line without a colon is kept, unlike in requests. A 101 head stays as it is, because
    // its Connection: Upgrade is part of the handshake.
    for (const auto& c : cases) EXPECT_EQ(client::withConnectionClose(c.head), c.expected) << c.head;

    // The head is collected across writes; what follows goes out as it comes.
    {
        Connection pair;
        auto writer = std::make_shared<client::LANResponseWriter>(pair.conn);
        pair.io.run([&]() -> dial::task<> {
            // The first write breaks off inside a header name, and the second holds the rest of
            // the head together with the start of the body, so the writer has to join the pieces
            // and split at the blank line.
            co_await writer->write("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nContent-");
            co_await writer->write("Length: 4\r\n\r\nbo");
            co_await writer->write("dy");
            writer->close();
        }());
        EXPECT_EQ(receive(pair.peer), "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nbody");
    }
    // A head that never ends goes out unchanged: at close, or once it is over the limit.
    {
        Connection pair;
        auto writer = std::make_shared<client::LANResponseWriter>(pair.conn);
        pair.io.run([&]() -> dial::task<> {
            co_await writer->write("HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n");
            writer->close();
        }());
        EXPECT_EQ(receive(pair.peer), "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\n");
    }
    {
        Connection pair;
        auto writer = std::make_shared<client::LANResponseWriter>(pair.conn);
        // The filler alone is as long as the limit, so the first write already crosses it. The
        // blank line in the second write then comes too late for a rewrite, and keep-alive is
        // expected to survive.
        std::string huge = "HTTP/1.1 200 OK\r\nConnection: keep-alive\r\nX: " + std::string(client::maxLANHead, 'x');
        std::string received;
        // Reads alongside the writer, so the write cannot stall on full socket buffers.
        std::thread reader([&] { received = receive(pair.peer); });
        pair.io.run([&]() -> dial::task<> {
            co_await writer->write(huge);
            co_await writer->write("\r\n\r\nrest");
            writer->close();
        }());
        reader.join();
        EXPECT_EQ(received, huge + "\r\n\r\nrest");
    }
}

TEST(Lan, VisitorsThatEndTheirInputGetTheWholeAnswer) {
    ravlin::testing::FakeVite site;
    const std::string big(3 * 1024 * 1024, 'b');  // well past one socket buffer
    site.serve("/big", big);
    site.serve("/small", "small");
    LanSite lan(site.port());
    struct Case {
        std::string request, body;
    } complete[] = {
        {"GET /big HTTP/1.1\r\nHost: x\r\n\r\n", big},
        {"GET /small HTTP/1.0\r\n\r\n", "small"},
        {"POST /small HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody", "small"},
        {"POST /small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n", "small"},
    };
    // Each visitor shuts down its sending half right after the request. That must not be taken for
    // leaving: the answer still has to arrive in full, including the 3 MiB one.
    for (const auto& c : complete) {
        Connection pair;
        std::string answer = lan.visit(pair, c.request);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << c.request << answer.substr(0, 200);
        EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << c.request;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n" + c.body)) << c.request << answer.size();
    }
    // Sets the baseline of four requests, which the count after the cut requests is compared with.
    ASSERT_TRUE(site.waitForRequests(std::size(complete)));
    // Cut short by the end of input: no request reaches the site and no answer comes.
    for (std::string cut :
         {"GET /small HTTP/1.1\r\nHost: x\r\n", "POST /small HTTP/1.1\r\nContent-Length: 9\r\n\r\nbody",
          "POST /small HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbo"}) {
        // The three cuts fall inside the head, inside a body of 9 announced bytes with 4 sent, and
        // inside a chunk of 4 bytes with 2 sent.
        Connection pair;
        EXPECT_EQ(lan.visit(pair, cut), "") << cut;
    }
    // Still four: none of the cut requests was forwarded in part.
    EXPECT_EQ(site.requests().size(), std::size(complete));
}

TEST(Lan, UpgradedVisitorsEndOfInputReachesTheLocalSite) {
    // The tunnel server's echo backend answers 101, echoes, and closes once its input ends.
    ravlin::testing::TestServer server;
    LanSite lan(server.echoPort());
    Connection pair;
    // "last words" travels with the request head, before the 101 has come back, so bytes already
    // read past the head must still reach the site after the upgrade. The echo backend closes only
    // once its input ends, so the visitor's end of input has to be passed on for this call to
    // return.
    std::string answer = lan.visit(pair,
                                   "GET /ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
                                   "Connection: Upgrade\r\n\r\nlast words");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nlast words")) << answer;
}

TEST(Lan, AVisitorThatLeavesEndsTheLocalExchange) {
    EndlessSite site;
    LanSite lan(site.port());
    Connection pair;
    // Serving blocks for as long as the answer runs, so it gets its own thread while this one
    // plays the visitor.
    std::thread serving([&] { pair.io.run(lan.proxy.serveLANConnection(pair.conn, lan.header, "10.0.0.2:8080")); });
    send(pair.peer, "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n");
    ::shutdown(pair.peer, SHUT_WR);
    // Half-closing is not leaving: the answer still flows after the shutdown. Reading stops at the
    // first body bytes, leaving the rest unread on purpose.
    EXPECT_TRUE(receive(pair.peer, "eeee").starts_with("HTTP/1.1 200 OK\r\n"));
    // Closing with the answer unread: the visitor is gone, and the local connection is dropped.
    ::close(pair.peer);
    // Keeps the destructor of Connection from closing the same descriptor number a second time,
    // when it might already belong to something else.
    pair.peer = -1;
    EXPECT_TRUE(site.waitDropped());
    // Comes after waitDropped() so that it cannot cause the drop being tested. It also ends the
    // exchange if that wait failed, so the join below returns.
    site.stop();
    serving.join();
}

// Each test enters a network namespace of its own before it starts any thread.
class LanShare : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: LAN shares run in a network namespace of their own";
        std::string error;
        // A network namespace belongs to a thread, and new threads inherit it from their creator,
        // so this has to happen before the fixtures in the test bodies start theirs.
        if (!plix::testing::enterOwnNetwork(&error)) PLIX_SKIP_ROOT_ONLY() << error;
        entered = true;
    }
    // Set only once the namespace has been entered. Each test body returns at once while it is
    // false, so no bridge is added and no share listens on the machine's real network.
    bool entered = false;
};

TEST_F(LanShare, AddressOfThisMachine) {
    if (!entered) return;
    // Loopback only: other machines have no way here.
    EXPECT_EQ(client::lanIP(), "127.0.0.1");
    // No route towards the outside: the first private IPv4 address of an interface that is up.
    ip("link add bA type bridge");
    // Private, but bA is never set up, so it must be passed over.
    ip("addr add 192.168.7.7/24 dev bA");
    ip("link add bB type bridge");
    // This one is up but not private, so it is passed over too, which leaves bC as the first
    // match.
    ip("addr add 198.51.100.7/24 dev bB");
    ip("link set bB up");
    ip("link add bC type bridge");
    ip("addr add 10.20.30.40/24 dev bC");
    ip("link set bC up");
    EXPECT_EQ(client::lanIP(), "10.20.30.40");
    // The route's private source address comes first.
    ip("link add bD type bridge");
    ip("addr add 172.16.5.5/24 dev bD");
    ip("link set bD up");
    // The source address has to be assigned to an interface already, hence the order of these
    // commands. The route's source then wins over bC, although bC was added earlier.
    ip("route add 192.0.2.0/24 dev bD src 172.16.5.5");
    EXPECT_EQ(client::lanIP(), "172.16.5.5");
    // A public source address does not count.
    ip("route replace 192.0.2.0/24 dev bB src 198.51.100.7");
    // With the route's source ruled out, the search goes back to the interfaces, where bC comes
    // before bD.
    EXPECT_EQ(client::lanIP(), "10.20.30.40");
    // An IPv6 address gets brackets, so its own colons cannot be confused with the one before the
    // port.
    EXPECT_EQ(client::lanHostPort("fd00::1", 8080), "[fd00::1]:8080");
}

TEST_F(LanShare, SiteIsServedOnTheLocalNetwork) {
    if (!entered) return;
    ip("link add lan0 type bridge");
    ip("addr add 10.20.30.40/24 dev lan0");
    ip("link set lan0 up");
    ravlin::testing::FakeVite site;
    const std::string local = "http://127.0.0.1:" + std::to_string(site.port());
    // The page contains its own local address, so the body check below shows whether the answer
    // was rewritten for LAN visitors.
    site.serve("/page.js", "fetch(\"" + local + "/api\")");
    LanClient lan;
    auto& ui = lan.ui;
    auto& state = lan.state;
    auto& tunnel = lan.tunnel;

    // Port 0 prefers 8080.
    auto url = tunnel->ShareLAN(local, "", 0);
    ASSERT_TRUE(url) << url.error();
    EXPECT_EQ(*url, "http://10.20.30.40:8080");
    EXPECT_EQ(ui.lines(), (std::vector<std::string>{
                              "row: Shared site = " + local,
                              "row: Dashboard = http://127.0.0.1:0",
                              "row: LAN URL = http://10.20.30.40:8080",
                              "warn: Everyone on your local network can open this share. Use --basicAuth or "
                              "--magic-auth to protect it.",
                              "line: ",
                          }));
    EXPECT_EQ(state.Subdomains(), std::vector<std::string>{"http://10.20.30.40:8080"});
    EXPECT_EQ(php::ToInt(state.User().asObject().Value("can_specify_subdomains")), 0);
    EXPECT_EQ(state.LocalURL(), local);

    // One request per connection; the page's local URLs become the LAN URL.
    int fd = connectTo(8080);
    ASSERT_GE(fd, 0);
    send(fd,
         "GET http://10.20.30.40:8080/page.js HTTP/1.1\r\nHost: 10.20.30.40:8080\r\nConnection: keep-alive\r\n\r\n");
    // Without a marker this reads until the share closes the connection, which it should do
    // although the visitor asked for keep-alive.
    std::string answer = receive(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("\r\nConnection: close\r\n"), std::string::npos) << answer;
    EXPECT_EQ(answer.find("keep-alive"), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with("\r\n\r\nfetch(\"http://10.20.30.40:8080/api\")")) << answer;
    ASSERT_TRUE(site.waitForRequests(1));
    const std::string asked = site.requests()[0];
    EXPECT_TRUE(asked.starts_with("GET /page.js HTTP/1.1\r\n")) << asked;
    // The site sees its own address as Host, while the LAN address the visitor used is kept in
    // x-forwarded-host.
    EXPECT_NE(asked.find("\r\nHost: 127.0.0.1:" + std::to_string(site.port()) + "\r\n"), std::string::npos) << asked;
    // The visitor connects over loopback, although the URL names the bridge address, so this is
    // the address recorded for it.
    EXPECT_NE(asked.find("\r\nx-forwarded-for: 127.0.0.1\r\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find("\r\nx-forwarded-host: 10.20.30.40:8080\r\n"), std::string::npos) << asked;

    // An upgraded connection stays open, its head unchanged.
    fd = connectTo(8080);
    send(fd,
         "GET /hmr HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n" +
             maskedFrame("hi"));
    std::string upgraded = receive(fd, "echo:hi");
    ::close(fd);
    EXPECT_TRUE(upgraded.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << upgraded;
    EXPECT_EQ(upgraded.find("Connection: close"), std::string::npos) << upgraded;
    // The reply is an unmasked text frame: 0x81, then the length 7 for "echo:hi". The literal is
    // split because a hex escape takes in all hex digits after it, and the 'e' and 'c' of "echo"
    // would become part of \x07.
    EXPECT_TRUE(
        upgraded.ends_with("\x81\x07"
                           "echo:hi"))
        << upgraded;

    // A malformed request is dropped without an answer.
    fd = connectTo(8080);
    send(fd, "GET / HTTP/1.1 four\r\n\r\n");
    EXPECT_EQ(receive(fd), "");
    ::close(fd);

    // With 8080 taken, port 0 takes what the system gives; a taken port given outright is an error.
    auto second = tunnel->ShareLAN(local, "other", 0);
    // The first share is still listening, so 8080 cannot be used again. Only the host part of the
    // new URL is checked, because the port is up to the system.
    ASSERT_TRUE(second) << second.error();
    EXPECT_NE(*second, *url);
    EXPECT_TRUE(second->starts_with("http://10.20.30.40:")) << *second;
    auto taken = tunnel->ShareLAN(local, "", 8080);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "listen tcp :8080: Address already in use");
}

TEST_F(LanShare, BasicAuthenticationGuardsTheLanShare) {
    if (!entered) return;
    ravlin::testing::FakeVite site;
    site.serve("/x", "secret");
    LanClient lan(std::string("ann:pw"));
    auto& tunnel = lan.tunnel;
    auto url = tunnel->ShareLAN("http://127.0.0.1:" + std::to_string(site.port()), "", 8081);
    ASSERT_TRUE(url) << url.error();
    // No bridge is set up in this test, so the share names the loopback address.
    EXPECT_EQ(*url, "http://127.0.0.1:8081");
    // Opens a new connection for each request, since the share closes after one answer.
    auto visit = [](const std::string& request) {
        int fd = connectTo(8081);
        send(fd, request);
        std::string answer = receive(fd);
        ::close(fd);
        return answer;
    };
    // Compared as a whole: the refusal also carries "Connection: close" and has no other headers.
    EXPECT_EQ(
        visit("GET /x HTTP/1.1\r\nHost: a\r\n\r\n"),
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=Ravlin\r\nConnection: close\r\n\r\nUnauthorized");
    EXPECT_TRUE(
        visit("GET /x HTTP/1.1\r\nHost: a\r\nAuthorization: Basic YW5uOnB3\r\n\r\n").ends_with("\r\n\r\nsecret"));
    // Two visits but one request at the site: the refused one was answered without asking it.
    EXPECT_EQ(site.requests().size(), 1u);
}

TEST_F(LanShare, PortIsPipedToTheLocalPort) {
    if (!entered) return;
    ravlin::testing::FakeVite local;
    LanClient lan;
    auto& ui = lan.ui;
    auto& tunnel = lan.tunnel;
    auto url = tunnel->SharePortLAN(local.port(), 0);
    ASSERT_TRUE(url) << url.error();
    // Port 0 prefers 8080 for a shared port as well.
    EXPECT_EQ(*url, "tcp://127.0.0.1:8080");
    const std::string port = std::to_string(local.port());
    EXPECT_EQ(ui.lines(), (std::vector<std::string>{
                              "info: Sharing port " + port + " on your local network.",
                              "info: Local-Port:\t\t<options=bold>" + port + "</>",
                              "info: Shared-Port:\t\t<options=bold>8080</>",
                              "info: LAN-URL:\t\t<options=bold>tcp://127.0.0.1:8080</>",
                              "warn: Everyone on your local network can open this share. Use --basicAuth or "
                              "--magic-auth to protect it.",
                              "line: ",
                          }));
    // Bytes go through unchanged both ways, and the local side's end reaches the visitor.
    int fd = connectTo(8080);
    send(fd, "GET /@vite/client HTTP/1.1\r\nHost: raw\r\n\r\n");
    // Ends when the local side closes and that close is passed on to the visitor.
    std::string answer = receive(fd);
    ::close(fd);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_TRUE(answer.ends_with("\"vite-hmr\");\n")) << answer;
    ASSERT_TRUE(local.waitForRequests(1));
    // The exact match shows that a piped port gets no rewriting: the Host value stays as sent and
    // no forwarding headers are added.
    EXPECT_EQ(local.requests()[0], "GET /@vite/client HTTP/1.1\r\nHost: raw\r\n\r\n");
}
