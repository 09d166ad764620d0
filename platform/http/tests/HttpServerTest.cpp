// The embedded server against real sockets: routing, limits, keep-alive, WebSocket queues and the accept loop.
#include "platform/http/HttpServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <thread>

namespace {

using namespace platform::http;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// Everything the server sends until it closes the connection.
std::string readUntilClosed(tcp::socket& socket) {
    std::string reply;
    boost::system::error_code ec;
    char chunk[4096];
    for (;;) {
        std::size_t n = socket.read_some(asio::buffer(chunk), ec);
        // An orderly close and a reset both end the loop, and the bytes received before either are
        // returned. A connection closed without an answer therefore gives "". There is no
        // time-out, so a connection the server keeps alive holds the caller until the server gives
        // it up.
        if (ec) break;
        reply.append(chunk, n);
    }
    return reply;
}

// Sends raw bytes and reads until the server closes or the reply is whole.
std::string roundTrip(std::uint16_t port, const std::string& raw, const std::string& address = "127.0.0.1") {
    // A new connection is used for this one exchange. A request that is answered normally has to
    // carry "Connection: close", or the read below waits until the kept-alive connection is closed
    // for idleness.
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address(address), port));
    // This overload throws when the write fails, which fails the test instead of leaving a
    // half-sent request unnoticed.
    asio::write(socket, asio::buffer(raw));
    return readUntilClosed(socket);
}

// Without a line end, find gives npos and substr returns the whole text, so an empty reply stays
// "" and can be compared as such.
std::string statusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::string bodyOf(const std::string& reply) {
    // The 4 skips the blank line's own "\r\n\r\n". The rest is returned as it came over the wire,
    // without undoing a chunked encoding.
    auto at = reply.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

// The server is a member and so outlives the locals of a test body. A handler that captures such
// locals by reference must have finished with them before the body returns.
struct HttpServerTest : ::testing::Test {
    HttpServer server;
    std::uint16_t port = 0;

    // The lambda holds the handlers by shared pointer, so connections to this route share one set
    // of callbacks. A callback that fulfils a promise therefore allows only one client per test,
    // because a second set_value throws.
    void addSocketRoute(std::shared_ptr<WebSocketHandlers> handlers) {
        server.router().add("", "/ws", [handlers](Request&) {
            Response out;
            out.upgrade = handlers;
            return out;
        });
    }

    void startServer() {
        // A failed ASSERT leaves only this helper, not the test that called it, and port then
        // keeps its earlier value. Port 0 lets the system choose a free port, so that tests
        // running side by side do not collide.
        ASSERT_TRUE(server.start(0).has_value());
        port = *server.boundPort();
    }
};

TEST_F(HttpServerTest, RoutesByMethodThenAnyWithNamedSegmentsAndRawQueryPairs) {
    // Both this route and the next match the path. The replies begin with "detail" or "any" to
    // show which one was chosen.
    server.router().add("GET", "/cli/mail/:id", [](Request& r) {
        Response out;
        out.body = "detail " + r.params["id"];
        for (auto& [k, v] : r.query) out.body += " " + k + "=" + v;
        return out;
    });
    server.router().add("", "/cli/mail/:id", [](Request& r) {
        Response out;
        out.body = "any " + r.method;
        return out;
    });
    // Answers 500 so that the status gives it away if the first registration is still in force.
    server.router().add("POST", "/dumps", [](Request&) { return Response::empty(500); });
    // Added again: the later handler answers.
    server.router().add("POST", "/dumps", [](Request&) { return Response::empty(200); });
    startServer();

    // The query splits into x with "1%2B2", flag with "" and y with "". The empty piece between
    // the two "&" yields no pair, and neither %20 in the segment nor %2B in the value is decoded.
    std::string reply =
        roundTrip(port, "GET /cli/mail/a%20b?x=1%2B2&flag&&y= HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(reply), "detail a%20b x=1%2B2 flag= y=");

    // No route is registered for DELETE, so the match falls through to the route of any method.
    reply = roundTrip(port, "DELETE /cli/mail/7 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(bodyOf(reply), "any DELETE");
    reply = roundTrip(port, "POST /dumps HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");

    // Registered for POST only, and an unknown path: 404 without a body.
    for (std::string target : {"GET /dumps", "GET /nothing/here"}) {
        reply = roundTrip(port, target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(statusLine(reply), "HTTP/1.1 404 Not Found") << target;
        EXPECT_EQ(bodyOf(reply), "") << target;
    }
}

TEST_F(HttpServerTest, GuardsRunOnTheHeadBeforeTheBodyIsRead) {
    std::atomic<int> handled{0};
    RouteOptions options;
    options.bodyLimit = 10;
    options.guard = [](const Request& r) -> std::optional<Response> {
        // Header names are stored in lower case, so this finds the "X-Refuse" sent below.
        if (r.header("x-refuse")) return Response::empty(403);
        return std::nullopt;
    };
    server.router().add(
        "POST", "/in",
        [&](Request& r) {
            // Counts the requests that got past the guard and the limit. It must still be 0 after
            // the three refusals below.
            ++handled;
            Response out;
            out.body = r.body;
            return out;
        },
        options);
    startServer();

    // The request does not ask for a close. The round trip relies on the refusal ending the
    // connection, body unread.
    auto reply = roundTrip(port, "POST /in HTTP/1.1\r\nHost: h\r\nX-Refuse: 1\r\nContent-Length: 5\r\n\r\nhello");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 403 Forbidden");
    // Over the limit by its length, and by a chunked body that grows past it.
    reply = roundTrip(port, "POST /in HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 413 Payload Too Large");
    // Each chunk of 6 bytes fits the limit of 10 by itself, and only their sum of 12 passes it.
    // The limit thus has to be counted over the whole body.
    reply = roundTrip(
        port,
        "POST /in HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhello \r\n6\r\nworld!\r\n0\r\n\r\n");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 413 Payload Too Large");
    EXPECT_EQ(handled.load(), 0);

    // Exactly 10 bytes with a limit of 10: the limit itself is still allowed.
    reply =
        roundTrip(port, "POST /in HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\nConnection: close\r\n\r\n0123456789");
    EXPECT_EQ(bodyOf(reply), "0123456789");
    EXPECT_EQ(handled.load(), 1);

    // 20000 bytes exceed the default head limit of 16 << 10 = 16384. The path has no GET route, so
    // 431 instead of 404 also shows that the size is checked before routing.
    std::string big(20000, 'a');
    reply = roundTrip(port, "GET /in HTTP/1.1\r\nHost: h\r\nX-Big: " + big + "\r\n\r\n");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 431 Request Header Fields Too Large");
}

// Sends the head and body from a thread of its own while the reply is read, as a client that stops at an early
// answer would; the reply as far as the server sent it.
std::string sendWhileReading(std::uint16_t port, std::string head, std::string body) {
    asio::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Writing and reading must overlap. The server may answer and close in the middle of a body of
    // several megabytes, and a client that first wrote everything could fail before it had read
    // the answer.
    std::thread writer([&] {
        // Write errors are expected when the server refuses early, so they are dropped and the
        // reply alone decides the test.
        boost::system::error_code ignored;
        asio::write(socket, asio::buffer(head), ignored);
        asio::write(socket, asio::buffer(body), ignored);
        // Closes only the sending half: the server sees the end of the input while the reply can
        // still be read.
        socket.shutdown(tcp::socket::shutdown_send, ignored);
    });
    std::string reply = readUntilClosed(socket);
    // The thread uses the socket and both strings by reference, so it has to end before they do.
    // Destroying a thread that is still joinable would also terminate the program.
    writer.join();
    return reply;
}

// Encodes the body in chunks of at most 100000 bytes. A body of 3145728 bytes gives 31 full chunks
// and one of 45728, and an empty body gives just the closing "0" chunk.
std::string chunked(const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += 100000) {
        const std::string piece = body.substr(at, 100000);
        char size[32];
        // Chunk sizes are written in hexadecimal: 100000 becomes "186a0" and the remainder 45728
        // becomes "b2a0".
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
}

TEST_F(HttpServerTest, BodiesAreReadUpToTheRoutesOwnLimitPastBeastsDefault) {
    RouteOptions options;
    // 4 << 20 is 4194304 bytes, above the 1 MiB that Beast's request parser allows unless told
    // otherwise.
    options.bodyLimit = 4 << 20;
    server.router().add(
        "POST", "/in",
        [](Request& r) {
            Response out;
            // Answers with the size alone, which keeps the reply small while showing that the
            // whole body arrived.
            out.body = std::to_string(r.body.size());
            return out;
        },
        options);
    startServer();

    // 3 MiB lies between Beast's default and the route's limit, so it passes only if the route's
    // value is applied. The other body is a single byte too long.
    const std::string within(3 << 20, 'a'), past((4 << 20) + 1, 'b');
    const std::string head = "POST /in HTTP/1.1\r\nHost: h\r\nConnection: close\r\n";
    struct Case {
        const char* what;
        std::string head, body;
        std::string status, answer;
    };
    // The refusal names the route's own limit, so this text has to change together with bodyLimit
    // above.
    const std::string refused = "The request body is larger than this route takes: at most 4194304 bytes.";
    const Case cases[] = {
        {"within, by length", head + "Content-Length: 3145728\r\n\r\n", within, "HTTP/1.1 200 OK", "3145728"},
        {"within, chunked", head + "Transfer-Encoding: chunked\r\n\r\n", chunked(within), "HTTP/1.1 200 OK", "3145728"},
        {"past, by length", head + "Content-Length: 4194305\r\n\r\n", past, "HTTP/1.1 413 Payload Too Large", refused},
        {"past, chunked", head + "Transfer-Encoding: chunked\r\n\r\n", chunked(past), "HTTP/1.1 413 Payload Too Large",
         refused},
    };
    // The head cases can be refused by their declared length. The chunked ones announce no total,
    // so their excess shows only while the body is being read.
    for (const Case& c : cases) {
        const std::string reply = sendWhileReading(port, c.head, c.body);
        EXPECT_EQ(statusLine(reply), c.status) << c.what;
        EXPECT_EQ(bodyOf(reply), c.answer) << c.what;
    }
    // A length far past any limit is refused on the head alone.
    const std::string reply = roundTrip(port, "POST /in HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999\r\n\r\n");
    // No body byte is sent here, so a server that waited for the body would hold this answer back
    // until its body time-out.
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 413 Payload Too Large");
}

TEST_F(HttpServerTest, KeepsConnectionsAliveAndAnswersOneRequestAfterAnother) {
    server.router().add("GET", "/n", [](Request& r) {
        Response out;
        out.body = r.queryValue("i") ? *r.queryValue("i") : "";
        return out;
    });
    startServer();
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    // Lives across the rounds because a read may take in bytes beyond the current response. A new
    // buffer for each round would lose them.
    beast::flat_buffer buffer;
    for (int i = 0; i < 5; ++i) {
        // 11 stands for HTTP/1.1, where a connection stays open unless one side says otherwise, so
        // no header is needed for that.
        bhttp::request<bhttp::empty_body> req{bhttp::verb::get, "/n?i=" + std::to_string(i), 11};
        req.set(bhttp::field::host, "h");
        bhttp::write(stream, req);
        bhttp::response<bhttp::string_body> res;
        bhttp::read(stream, buffer, res);
        EXPECT_EQ(res.body(), std::to_string(i));
    }
    // The stream is still open here, so the count is stable: five requests were served on one
    // connection.
    EXPECT_EQ(server.openConnections(), 1u);
}

TEST_F(HttpServerTest, HandlersBlockOnlyTheirOwnConnection) {
    std::promise<void> release;
    // A shared future can be copied, which the handler needs because std::function requires a
    // copyable callable. It also lets several calls wait for the same release.
    auto released = release.get_future().share();
    server.router().add("GET", "/slow", [released](Request&) {
        released.wait();
        return Response::empty(204);
    });
    server.router().add("GET", "/fast", [](Request&) { return Response::empty(200); });
    startServer();
    auto slow = std::async(std::launch::async, [&] {
        return roundTrip(port, "GET /slow HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    });
    EXPECT_EQ(statusLine(roundTrip(port, "GET /fast HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
    // Comes after the /fast reply has been read in full, so that reply cannot have depended on
    // /slow finishing.
    release.set_value();
    EXPECT_EQ(statusLine(slow.get()), "HTTP/1.1 204 No Content");
}

// A handler's connection thread outlives stop(): stop waits until the handler is done with what it captured.
TEST_F(HttpServerTest, StopWaitsForTheHandlersUnderWay) {
    // Set from inside the handler, which may therefore run only once: a second set_value would
    // throw.
    std::promise<void> entered;
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<bool> stopReturned{false};
    // Starts as false and is set only by the handler, so the final check also fails if the handler
    // did not get that far.
    std::atomic<bool> endedBeforeStopReturned{false};
    server.router().add("GET", "/slow", [&, released](Request&) {
        entered.set_value();
        released.wait();
        // Read as the handler's last step. If stop() had returned without waiting, stopReturned
        // could already be true here.
        endedBeforeStopReturned = !stopReturned;
        return Response::empty(204);
    });
    startServer();
    auto slow = std::async(std::launch::async, [&] {
        return roundTrip(port, "GET /slow HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    });
    // The stop may begin only once the handler is running. Otherwise it could end the connection
    // before dispatch and there would be nothing to wait for.
    entered.get_future().wait();
    std::thread stopper([&] {
        server.stop();
        stopReturned = true;
    });
    // The accept loop ends first; the stop then waits for the handler.
    while (server.operating()) std::this_thread::yield();
    // Released only after the accept loop has ended, which proves that the stop had begun while
    // the handler was still blocked.
    release.set_value();
    stopper.join();
    EXPECT_TRUE(endedBeforeStopReturned);
    // Only collects the client's thread. The reply is not checked, because the stop ends open
    // connections at once and the answer may be lost.
    slow.get();

    // Started again, the server dispatches again.
    server.router().add("GET", "/fast", [](Request&) { return Response::empty(200); });
    // The new start may get another port, and the helper reads it again. The routes live in the
    // router and survive the stop.
    startServer();
    EXPECT_EQ(statusLine(roundTrip(port, "GET /fast HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 200 OK");
}

// The owner of the handlers may go right after stop(): a request read in full but not yet handed to its handler
// when the server stops is never handed over.
TEST_F(HttpServerTest, AfterStopNoHandlerIsCalledForARequestAlreadyRead) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<int> calls{0};
    // Holds the request at the last point before its handler. A GET without a body has nothing
    // left to read by then.
    server.router().filter = [&, released](const Request&) -> std::optional<Response> {
        entered.set_value();
        released.wait();
        // Lets the request pass, so that only the stop can keep it from reaching the handler.
        return std::nullopt;
    };
    server.router().add("GET", "/late", [&](Request&) {
        ++calls;
        return Response::empty(200);
    });
    startServer();
    auto client = std::async(std::launch::async, [&] {
        return roundTrip(port, "GET /late HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
    });
    entered.get_future().wait();
    // The stop waits for the filter under way; the client sees its connection shut once the stop has cancelled it.
    std::thread stopper([&] { server.stop(); });
    // Must come before the release. The empty reply shows that the stop has already shut the
    // connection; released earlier, the request could still have been dispatched legitimately.
    EXPECT_EQ(client.get(), "");
    release.set_value();
    stopper.join();
    while (server.openConnections() > 0) std::this_thread::yield();
    // Checked once no connection is left open, so that a late call to the handler would have been
    // counted.
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(HttpServerTest, ConnectionsBeyondTheCapAreRefusedWith503) {
    std::promise<void> release;
    auto released = release.get_future().share();
    std::atomic<int> entered{0};
    // Two held requests are enough to fill the server. The limit is set before the start.
    server.limits.maxConnections = 2;
    server.router().add("GET", "/hold", [&, released](Request&) {
        // Lets the test wait until both requests are inside the handler. Without that, the third
        // might arrive while a place is still free.
        ++entered;
        released.wait();
        return Response::empty(200);
    });
    startServer();
    std::vector<std::future<std::string>> held;
    for (int i = 0; i < 2; ++i)
        held.push_back(std::async(std::launch::async, [&] {
            return roundTrip(port, "GET /hold HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
        }));
    while (entered.load() < 2) std::this_thread::yield();
    // Both places are taken, so the answer has to come without waiting for one. The request asks
    // for no close and relies on the refusal to end the connection.
    EXPECT_EQ(statusLine(roundTrip(port, "GET /hold HTTP/1.1\r\nHost: h\r\n\r\n")), "HTTP/1.1 503 Service Unavailable");
    // One release frees both handlers, since they wait on copies of the same shared future.
    release.set_value();
    for (auto& f : held) EXPECT_EQ(statusLine(f.get()), "HTTP/1.1 200 OK");
}

// The peer check decides before anything is read: a refused connection gets no byte and reaches no filter. Neither
// the listener nor a connection stays open in a program the application starts.
TEST_F(HttpServerTest, ARefusedPeerIsClosedUnansweredAndTheNextOneIsServed) {
    std::atomic<int> filtered{0}, asked{0};
    server.router().filter = [&](const Request&) -> std::optional<Response> {
        ++filtered;
        return std::nullopt;
    };
    server.router().add("GET", "/", [](Request&) { return Response::empty(204); });
    // Assigned before startServer(), because the check is taken over at a start and a later change
    // would not reach the running loop.
    server.acceptsPeer = [&](int descriptor) {
        EXPECT_TRUE(::fcntl(descriptor, F_GETFD) & FD_CLOEXEC);
        // The first call gives 1 % 2 = 1 and refuses; the second gives 2 % 2 = 0 and accepts.
        return ++asked % 2 == 0;  // refuses the first, serves the second
    };
    startServer();
    EXPECT_TRUE(::fcntl(server.listeningDescriptor(), F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(roundTrip(port, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"), "");
    EXPECT_EQ(filtered.load(), 0);
    EXPECT_EQ(statusLine(roundTrip(port, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")),
              "HTTP/1.1 204 No Content");
    EXPECT_EQ(filtered.load(), 1);
    // Two connections, two questions: the check runs once per connection.
    EXPECT_EQ(asked.load(), 2);
}

TEST_F(HttpServerTest, ATakenPortIsAnErrorAndTheRunningLoopIsLeftAlone) {
    startServer();
    HttpServer second;
    auto result = second.start(port);
    ASSERT_FALSE(result.has_value());
    // Compares the raw system error, so the caller receives the reason of the failed bind and not
    // a general failure.
    EXPECT_EQ(result.error().value(), EADDRINUSE);
    EXPECT_FALSE(second.operating());
    // Starting again while running changes nothing.
    EXPECT_TRUE(server.start(0).has_value());
    // The second start asked for port 0. An unchanged port shows that it reported success without
    // binding anew.
    EXPECT_EQ(*server.boundPort(), port);
}

TEST_F(HttpServerTest, ListensOnIPv6LoopbackToo) {
    server.setListenAddress("::1");
    server.router().add("GET", "/", [](Request&) {
        Response out;
        out.body = "six";
        return out;
    });
    // Does not use startServer(), because a machine without an IPv6 loopback should skip this
    // test, not fail it. The fixture's port stays unset, hence the direct question to boundPort()
    // below.
    auto started = server.start(0);
    if (!started) GTEST_SKIP() << "no ::1 here: " << started.error().message();
    EXPECT_EQ(bodyOf(roundTrip(*server.boundPort(), "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "::1")),
              "six");
}

TEST_F(HttpServerTest, AnAcceptLoopWhoseSocketBreaksEndsAndCanBeStartedAgain) {
    std::vector<std::string> notes;
    std::mutex notesMutex;
    server.log = [&](const std::string& line) {
        std::lock_guard lock(notesMutex);
        notes.push_back(line);
    };
    server.router().add("GET", "/", [](Request&) { return Response::empty(200); });
    startServer();
    ASSERT_TRUE(server.operating());
    ::shutdown(server.listeningDescriptor(), SHUT_RDWR);
    // The loop ends on its own thread, so its end is polled for, with at most 2000 pauses of 1 ms,
    // and a loop that does not end fails the test instead of hanging it.
    for (int i = 0; i < 2000 && server.operating(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(server.operating());
    // Starts on the same port without a stop() in between: a loop that ended by itself must not
    // count as running or keep the port taken.
    ASSERT_TRUE(server.start(port).has_value());
    EXPECT_TRUE(server.operating());
    EXPECT_EQ(statusLine(roundTrip(port, "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST_F(HttpServerTest, AcceptingWithoutFreeDescriptorsPausesAndRetries) {
    std::promise<void> paused;
    std::atomic<bool> once{false};
    server.log = [&](const std::string& line) {
        // rfind with position 0 tests for a prefix. The exchange lets only the first such note
        // fulfil the promise, because pauses repeat while descriptors are short and a second
        // set_value would throw.
        if (line.rfind("accept paused", 0) == 0 && !once.exchange(true)) paused.set_value();
    };
    server.router().add("GET", "/", [](Request&) { return Response::empty(200); });
    startServer();

    // Created before the descriptors are used up, since no socket could be opened afterwards. The
    // connect below needs no further descriptor in the client.
    int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    rlimit old{};
    getrlimit(RLIMIT_NOFILE, &old);
    std::vector<int> fillers;
    // Duplicates standard input until dup fails, which leaves the process, and with it the
    // server's accept, without a free descriptor.
    for (;;) {
        int fd = ::dup(0);
        if (fd < 0) break;
        fillers.push_back(fd);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Succeeds although the server cannot accept: the kernel completes the handshake and keeps the
    // connection in the listen queue.
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    auto waited = paused.get_future().wait_for(std::chrono::seconds(10));
    // Comes before the assertion on the wait, so that a failure does not leave the test process
    // without descriptors.
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(waited, std::future_status::ready);
    EXPECT_TRUE(server.operating());
    std::string request = "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
    // Uses the connection that was queued during the shortage, so an answer shows that it was
    // accepted later and not lost.
    ASSERT_EQ(::write(client, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    char reply[64] = {};
    // Reads at most 63 bytes into a zeroed array of 64. The terminator that the string conversion
    // below relies on thus stays in place.
    ASSERT_GT(::read(client, reply, sizeof reply - 1), 0);
    EXPECT_EQ(std::string(reply).substr(0, 15), "HTTP/1.1 200 OK");
    ::close(client);
}

struct WsClient {
    // Declared before the stream, which is built on it and has to be destroyed first.
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    // Connects and completes the upgrade with throwing calls, so a client that exists has an
    // accepted socket.
    WsClient(std::uint16_t port, const std::string& target) {
        asio::connect(ws.next_layer(), std::vector{tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)});
        ws.handshake("127.0.0.1", target);
    }
    // Blocks until one whole message has arrived and throws when the connection closes. Tests that
    // expect the close read from ws with an error code instead.
    std::string read() {
        beast::flat_buffer buffer;
        ws.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }
};

TEST_F(HttpServerTest, WebSocketFramesFromManyWritersArriveWholeAndInOrderPerWriter) {
    std::promise<WebSocketPtr> opened;
    std::promise<std::string> received;
    std::promise<void> closed;
    auto handlers = std::make_shared<WebSocketHandlers>();
    handlers->connected = [&](const WebSocketPtr& s) { opened.set_value(s); };
    handlers->text = [&](const WebSocketPtr&, std::string t) { received.set_value(t); };
    handlers->disconnected = [&](const WebSocketPtr&) { closed.set_value(); };
    addSocketRoute(handlers);
    startServer();

    // A plain GET of a socket route is no upgrade.
    EXPECT_EQ(statusLine(roundTrip(port, "GET /ws HTTP/1.1\r\nHost: h\r\n\r\n")), "HTTP/1.1 400 Bad Request");

    WsClient client(port, "/ws?token=x");
    WebSocketPtr session = opened.get_future().get();
    EXPECT_EQ(*session->request().queryValue("token"), "x");
    client.ws.write(asio::buffer(std::string("hello")));
    EXPECT_EQ(received.get_future().get(), "hello");

    // Writers 0 and 2 send frame by frame, 1 and 3 in groups of ten, whose frames arrive one after another.
    const int writers = 4, perWriter = 200, group = 10;
    // Writer 1's frame 12 is "1:12:" followed by 1012 times "x". The length depends on the index,
    // so a cut or mixed frame does not match what is expected.
    auto frameOf = [](int w, int i) {
        return std::to_string(w) + ":" + std::to_string(i) + ":" + std::string(1000 + i, 'x');
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            // Even writers advance by 1 and odd ones by 10, so an odd writer makes 20 calls of ten
            // frames. perWriter must stay a multiple of group, or the last group would run past
            // it.
            for (int i = 0; i < perWriter; i += w % 2 ? group : 1) {
                if (w % 2 == 0) {
                    session->sendText(frameOf(w, i));
                    continue;
                }
                std::vector<std::string> frames;
                for (int k = i; k < i + group; ++k) frames.push_back(frameOf(w, k));
                session->sendTexts(std::move(frames));
            }
        });
    // The writers finish before the client reads its first frame. The roughly 880 kB they queue
    // stay far below the default backlog limit of 16 MiB, so the session is not dropped.
    for (auto& t : threads) t.join();
    // Holds the index expected next from each writer. Frames of different writers may mix freely,
    // but one writer's own have to arrive in sequence.
    std::vector<int> next(writers, 0);
    int previous = -1;
    for (int n = 0; n < writers * perWriter; ++n) {
        std::string frame = client.read();
        int w = std::stoi(frame.substr(0, frame.find(':')));
        std::string rest = frame.substr(frame.find(':') + 1);
        int i = std::stoi(rest.substr(0, rest.find(':')));
        EXPECT_EQ(i, next[w]++);
        // Frame 20 of an odd writer starts a group and may follow anything. Frames 21 to 29 must
        // directly follow a frame of the same writer.
        if (w % 2 && i % group) {
            EXPECT_EQ(previous, w) << "frame " << i << " of writer " << w << " left its group";
        }
        previous = w;
        EXPECT_EQ(rest.substr(rest.find(':') + 1), std::string(1000 + i, 'x'));
    }
    session->close();
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    client.ws.read(buffer, ec);
    EXPECT_EQ(ec, websocket::error::closed);
    // Waits for the callback before the test ends, because it refers to the local promise.
    closed.get_future().get();
    EXPECT_FALSE(session->isOpen());
}

// A handler's reply is on its way before the handler's next step, so what that step sets off on another thread
// (a child's answer, say) cannot reach the client first.
TEST_F(HttpServerTest, AWebSocketHandlersReplyIsNotOvertakenByWhatItSetsOffElsewhere) {
    auto handlers = std::make_shared<WebSocketHandlers>();
    handlers->text = [](const WebSocketPtr& session, std::string) {
        session->sendText("first");
        // The join makes "second" queued before this handler returns. If the reply from the
        // connection's own thread were put off until then, "second" would arrive first.
        std::thread([session] { session->sendText("second"); }).join();
    };
    addSocketRoute(handlers);
    startServer();
    WsClient client(port, "/ws");
    // A wrong order may depend on timing, so the exchange is repeated.
    for (int round = 0; round < 20; ++round) {
        client.ws.write(asio::buffer(std::string("go")));
        EXPECT_EQ(client.read(), "first");
        EXPECT_EQ(client.read(), "second");
    }
}

// The owner of the handlers may go right after stop(): a socket's message under way is waited for, and none
// comes after.
TEST_F(HttpServerTest, StopWaitsForAWebSocketMessageUnderWayAndHandsOverNoMore) {
    std::promise<void> entered, release;
    auto released = release.get_future().share();
    std::atomic<int> handled{0};
    std::atomic<bool> stopReturned{false}, endedBeforeStopReturned{false};
    auto handlers = std::make_shared<WebSocketHandlers>();
    handlers->text = [&, released](const WebSocketPtr&, std::string text) {
        // Counts before the text is looked at, so the second message would be noticed if it were
        // handed over.
        ++handled;
        if (text != "slow") return;
        entered.set_value();
        released.wait();
        endedBeforeStopReturned = !stopReturned;
    };
    std::atomic<int> disconnections{0};
    handlers->disconnected = [&](const WebSocketPtr&) { ++disconnections; };
    addSocketRoute(handlers);
    startServer();
    WsClient client(port, "/ws");
    client.ws.write(asio::buffer(std::string("slow")));
    entered.get_future().wait();
    // Sent while the handler is still blocked on "slow", so it is waiting behind that message when
    // the stop begins.
    client.ws.write(asio::buffer(std::string("later")));
    std::thread stopper([&] {
        server.stop();
        stopReturned = true;
    });
    while (server.operating()) std::this_thread::yield();
    // That something does not happen can only be watched for a while. This gives a stop that fails
    // to wait the time to return and set its flag.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(stopReturned) << "the stop waits for the message under way";
    release.set_value();
    stopper.join();
    EXPECT_TRUE(endedBeforeStopReturned);
    // Leaves time for a late message or disconnect callback to show up in the counters.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(handled, 1) << "the message that came during the stop is not handed over";
    EXPECT_EQ(disconnections, 0) << "the session the stop let go is not reported to the gone owner";
}

// A WebSocket connection whose loop ends with its read pending leaves nothing behind once stop() has returned:
// its thread has ended, and the session (held by its coroutine's frame) is gone with it.
TEST_F(HttpServerTest, StopEndsTheConnectionThreadsAndWhatTheyHold) {
    // Carries a weak pointer: a strong one in the promise or the test would keep the session alive
    // and defeat the check that it is gone.
    std::promise<std::weak_ptr<WebSocketSession>> opened;
    auto handlers = std::make_shared<WebSocketHandlers>();
    handlers->connected = [&](const WebSocketPtr& session) { opened.set_value(session); };
    addSocketRoute(handlers);
    startServer();
    WsClient client(port, "/ws");
    const std::weak_ptr<WebSocketSession> session = opened.get_future().get();
    EXPECT_EQ(server.openConnections(), 1u);
    server.stop();
    EXPECT_EQ(server.openConnections(), 0u);
    // Holds only if the connection's thread has also let go of its references by the time stop()
    // returns.
    EXPECT_TRUE(session.expired());
    // The client, which answered nothing, was told that the server goes away (its answer finds the connection
    // gone).
    beast::flat_buffer buffer;
    beast::error_code ec;
    client.ws.read(buffer, ec);
    // Accepts whichever error the read reports, since the outcome depends on how far the client's
    // reply to the close frame gets. The close code below is the real check.
    EXPECT_TRUE(ec);
    EXPECT_EQ(client.ws.reason().code, websocket::close_code::going_away) << ec.message();
}

// The owner keeps the session past the stop (the Studio host lets its sessions go only afterwards): the connection's
// thread ends all the same, so the stop does not wait out its bound.
TEST_F(HttpServerTest, StopEndsTheThreadOfASessionItsOwnerStillHolds) {
    std::promise<WebSocketPtr> opened;
    auto handlers = std::make_shared<WebSocketHandlers>();
    handlers->connected = [&](const WebSocketPtr& session) { opened.set_value(session); };
    addSocketRoute(handlers);
    startServer();
    WsClient client(port, "/ws");
    WebSocketPtr held = opened.get_future().get();
    server.stop();
    EXPECT_EQ(server.openConnections(), 0u);
    // The object still exists through this pointer, but it has to report the connection as closed.
    EXPECT_FALSE(held->isOpen());
    held.reset();
}

TEST_F(HttpServerTest, AWebSocketClientThatStopsReadingIsDropped) {
    std::promise<WebSocketPtr> opened;
    std::promise<void> closed;
    auto handlers = std::make_shared<WebSocketHandlers>();
    // 1 << 20 bytes equal 16 of the 64 KiB frames sent below, so the limit is soon reached once
    // the socket's own buffers are full.
    handlers->sendQueueLimit = 1 << 20;
    handlers->connected = [&](const WebSocketPtr& s) { opened.set_value(s); };
    handlers->disconnected = [&](const WebSocketPtr&) { closed.set_value(); };
    addSocketRoute(handlers);
    startServer();
    WsClient client(port, "/ws");
    WebSocketPtr session = opened.get_future().get();
    // The client reads nothing; the writer never waits, and the session goes once its backlog passes the limit.
    std::string frame(64 << 10, 'p');
    // At most 4096 frames of 64 KiB, 256 MiB in all, so the loop ends even if the session is not
    // dropped.
    for (int i = 0; i < 4096 && session->isOpen(); ++i) session->sendText(frame);
    EXPECT_EQ(closed.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace

namespace {

// Sends raw bytes to a Unix socket and reads until the server closes; "<refused>" when it cannot connect.
std::string localRoundTrip(const std::string& path, const std::string& raw) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Cuts a path that is too long to the size of sun_path and always terminates it.
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // Differs from "", which means that the connection was made and closed without an answer.
        return "<refused>";
    }
    (void)!::write(fd, raw.data(), raw.size());
    std::string reply;
    char chunk[4096];
    // Ends at 0, the server's close, and at -1, an error, keeping what was read before.
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) reply.append(chunk, std::size_t(n));
    ::close(fd);
    return reply;
}

}  // namespace

// On a Unix socket the server answers as on a port, its peers checked by the kernel's credentials of the process
// that connected; a socket an earlier run left at the path is taken over, any other file there is left alone.
TEST_F(HttpServerTest, ServesAUnixSocketToThePeersItAccepts) {
    // A writable array, not a literal, because mkdtemp replaces the X's in place.
    char folderTemplate[] = "/tmp/plix-http-local-XXXXXX";
    ASSERT_NE(::mkdtemp(folderTemplate), nullptr);
    const std::string folder = folderTemplate;
    const std::string path = folder + "/api.sock";
    struct Cleanup {
        std::string folder, path;
        // Runs on an early return from a failed assertion too. The folder goes last, since rmdir
        // removes only empty ones.
        ~Cleanup() {
            ::unlink(path.c_str());
            ::unlink((folder + "/file").c_str());
            ::rmdir(folder.c_str());
        }
    } cleanup{folder, path};
    // Open to every account, so that the credentials alone decide.
    ::chmod(folder.c_str(), 0777);
    // A socket left behind by a run that ended.
    {
        // Bound but not listening. Closing the descriptor leaves the file at the path, so the
        // server's own bind would fail unless it replaced it.
        const int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(stale);
    }
    server.router().add("GET", "/who", [](Request& request) {
        Response out;
        const std::string* host = request.header("host");
        out.body = host ? *host : "";
        return out;
    });
    server.acceptsPeer = [](int fd) {
        // The kernel records these credentials for the connecting process, so the client cannot
        // choose them. If they cannot be read, the peer is refused.
        ucred peer{};
        socklen_t length = sizeof peer;
        return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == ::geteuid();
    };
    ASSERT_TRUE(server.startLocal(path).has_value());
    EXPECT_EQ(*server.boundPort(), 0);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // alone.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string request = "GET /who HTTP/1.1\r\nHost: shop.test\r\nConnection: close\r\n\r\n";
    const std::string reply = localRoundTrip(path, request);
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(reply), "shop.test");

    // Only root can switch to another account, so other users skip this part.
    if (::geteuid() == 0) {
        // Another account that reaches the socket is closed unanswered.
        ::chmod(path.c_str(), 0666);
        // Brings the child's result back, because a forked process shares no variables with its
        // parent.
        int answer[2];
        ASSERT_EQ(::pipe2(answer, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(answer[0]);
            // The group has to change first: once setuid has given up root, setgid would no longer
            // be permitted. The child leaves through _exit, so the parent's destructors, the
            // folder's cleanup among them, do not run in it.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
            const std::string got = localRoundTrip(path, request);
            (void)!::write(answer[1], got.data(), got.size());
            ::_exit(0);
        }
        ::close(answer[1]);
        std::string got;
        char chunk[4096];
        // Reads to the end of the pipe, which comes only because the parent has closed its own
        // copy of the writing end.
        for (ssize_t n; (n = ::read(answer[0], chunk, sizeof chunk)) > 0;) got.append(chunk, std::size_t(n));
        ::close(answer[0]);
        int status = 0;
        ::waitpid(child, &status, 0);
        // "<refused>" would mean that the child could not connect at all. The empty text expected
        // here is what the peer check gives.
        EXPECT_EQ(got, "") << "another account was answered";
    }
    server.stop();

    // Anything but a socket at the path is not replaced.
    const std::string file = folder + "/file";
    const int made = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(made, 0);
    ::close(made);
    HttpServer other;
    const auto refused = other.startLocal(file);
    ASSERT_FALSE(refused.has_value());
    // Compares against a portable condition, so the caller can tell an occupied path from other
    // failures.
    EXPECT_EQ(refused.error(), std::errc::file_exists);
    // The refusal must leave the file in place, and still as a regular file.
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
}
