// The dashboard's server against raw HTTP bytes and curl: routes, the request guards and the WebSocket pages.
#include "tunnel/requestlog/dashboard/Server.h"

#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <boost/asio/co_spawn.hpp>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tests/support/AsUser.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/client/ws/WebSocket.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/requestlog/dashboard/tests/Fixture.h"

namespace ravlin::dashboard {
namespace {

using namespace std::chrono_literals;
using testing::DashboardFixture;
using testing::eventually;
using testing::exchange;

// The id passed here is the one the tests later look up under /api/log/. The text ends with the
// blank line that closes a head, so a logged request has an empty body.
std::string logged(const std::string& id, const std::string& path = "/") {
    return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nX-Original-Host: shop.test\r\nx-ravlin-request-id: " + id +
           "\r\n\r\n";
}

// A closed connection gives an empty answer. find then returns npos and substr takes the whole
// string, so the result is "" rather than an exception, and the comparison fails with a readable
// message.
std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }
// Both an answer without a blank line and an answer with an empty body give "". A check for an
// empty body therefore proves something only beside a check of the status line.
std::string bodyOf(const std::string& answer) {
    auto p = answer.find("\r\n\r\n");
    return p == std::string::npos ? "" : answer.substr(p + 4);
}

// Each test gets its own server and its own two log entries, "first" and then "second". The
// ASSERTs in SetUp are fatal, so the test body does not run when the server failed to start or an
// entry was not logged.
class ServerTest : public ::testing::Test {
protected:
    DashboardFixture d;
    void SetUp() override {
        ASSERT_TRUE(d.server);
        ASSERT_TRUE(d.logger().LogRequest(logged("first", "/one")));
        ASSERT_TRUE(d.logger().LogRequest(logged("second", "/two?x=1")));
    }
};

TEST_F(ServerTest, RoutesAnswerWithTheirStatusHeadersAndBodies) {
    struct Case {
        std::string request, status, headerOrBody;
    };
    const std::string secret = d.server->Secret();
    // Each request goes over a connection of its own. An empty headerOrBody is found at position 0
    // of every string, so such a row checks only the status.
    const Case cases[] = {
        {d.get("GET", "/api/tunnels"), "HTTP/1.1 200 OK",
         R"({"tunnels":["https:\/\/demo.share.test","https:\/\/two.share.test"]})"},
        {d.get("GET", "/api/log/first"), "HTTP/1.1 200 OK", "\"id\":\"first\""},
        // A query key overrides the path parameter of the same name.
        {d.get("GET", "/api/log/abc?log=second"), "HTTP/1.1 200 OK", "\"id\":\"second\""},
        {d.get("GET", "/api/log/missing"), "HTTP/1.1 404 Not Found", ""},
        {d.get("GET", "/api/log/a%2Fb"), "HTTP/1.1 404 Not Found", "X-Powered-By: Ratchet/0.4.4"},
        {d.get("PUT", "/api/logs"), "HTTP/1.1 405 Method Not Allowed", "Allow: GET, POST"},
        {d.get("GET", "/api/logs/search"), "HTTP/1.1 405 Method Not Allowed", "Allow: POST"},
        {d.get("GET", "/nothing"), "HTTP/1.1 404 Not Found", "X-Powered-By: Ratchet/0.4.4"},
        {d.post("/api/logs/search", R"({"search_term":"two"})"), "HTTP/1.1 200 OK", "\"request_uri\":\"\\/two?x=1\""},
        // Every method reaches the file route; HEAD is answered like GET, body included.
        {d.get("DELETE", "/files/build/internal-dashboard/img/favicon/favicon.ico"), "HTTP/1.1 200 OK",
         "Content-Type: image/vnd.microsoft.icon"},
        {d.get("HEAD", "/"), "HTTP/1.1 200 OK", "data-secret=\"" + secret + "\""},
        {d.get("GET", "/files/"), "HTTP/1.1 404 Not Found", "File not found"},
        {d.get("GET", "/files/../x"), "HTTP/1.1 404 Not Found", "File not found"},
        {d.get("GET", "/files/build/internal-dashboard/assets/FiraCode-Regular.ttf"), "HTTP/1.1 200 OK",
         "Content-Type: font/sfnt"},
        {d.get("GET", "/files/build/internal-dashboard/assets/Inter-Regular.otf"), "HTTP/1.1 200 OK",
         "Content-Type: \r\n"},
        // Stray empty lines before the request are skipped; a head split over reads is put together below.
        {"\r\n\r\n" + d.get("GET", "/api/logs"), "HTTP/1.1 200 OK", "\"id\":\"second\""},
    };
    for (const Case& c : cases) {
        std::string answer = exchange(d.port(), c.request);
        EXPECT_EQ(statusLine(answer), c.status) << c.request;
        EXPECT_NE(answer.find(c.headerOrBody), std::string::npos) << c.request << "\n" << answer.substr(0, 600);
    }
    // 404 and 405 carry no body.
    EXPECT_EQ(bodyOf(exchange(d.port(), d.get("PUT", "/api/logs"))), "");
    // The head is cut after nine bytes, within "GET / HTTP/1.1", so neither piece holds a complete
    // request line. The server has to keep the first piece and go on parsing when the rest
    // arrives.
    std::string page = exchange(d.port(), {d.get("GET", "/").substr(0, 9), d.get("GET", "/").substr(9)});
    EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find("Content-Type: text/html"), std::string::npos);
    // The script name is read from the page because it varies after "index-". The marker is 13
    // characters long, hence the offset. If the tag is absent, npos + 13 wraps to 12, the text
    // from there is no asset path, and the check on the name reports it.
    std::string script = page.substr(page.find("<script src=\"") + 13);
    script = script.substr(0, script.find('"'));
    EXPECT_TRUE(script.starts_with("/files/build/internal-dashboard/assets/index-") && script.ends_with(".js"))
        << script;
    // Fetching the very name the page gave proves that page and file route agree; a page pointing
    // to an asset that is not served would fail here.
    std::string js = exchange(d.port(), d.get("GET", script));
    EXPECT_NE(js.find("Content-Type: application/javascript"), std::string::npos);
    EXPECT_NE(js.find("internalDashboard"), std::string::npos);
}

TEST_F(ServerTest, BodiesParametersAndLengthsAsPhpReadsThem) {
    // A Content-Length of 1e3 reads 1,000 bytes; blanks around the number are allowed.
    std::string term = R"({"search_term":"one"})";
    // The JSON text has 21 bytes, so 979 blanks fill it up to exactly 1,000. Blanks after a JSON
    // value are allowed and leave its meaning alone. If 1e3 were read as 1, the body would be "{"
    // alone and the search would fail.
    std::string padded = term + std::string(1000 - term.size(), ' ');
    std::string head = d.get("POST", "/api/logs/search", "Content-Type: application/json\r\nContent-Length:  1e3 \r\n");
    // The first piece carries the head and 400 body bytes, the second the other 600. The server
    // may answer only once the announced length is complete, not after the first read.
    std::string answer = exchange(d.port(), {head + padded.substr(0, 400), padded.substr(400)});
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_NE(answer.find("\"id\":\"first\""), std::string::npos) << answer;
    // The term "one" occurs in the uri of the first entry only, so the absence of "second" shows
    // that the search filters and does not return the whole log.
    EXPECT_EQ(answer.find("\"id\":\"second\""), std::string::npos);
    // An invalid length, a missing strict input and an input that is a structure close without a response.
    for (const std::string& request :
         {d.get("POST", "/api/logs/search", "Content-Type: application/json\r\nContent-Length: abc\r\n") + "{}",
          d.post("/api/logs/search", "{}"), d.post("/api/logs/search", R"({"search_term":["a"]})"),
          d.post("/api/tunnel", R"({"subdomain":"x"})")})
        EXPECT_EQ(exchange(d.port(), request), "") << request;

    struct Bag {
        std::string text;
        php::Object bag;
    };
    // A list is keyed by its positions as strings, so ["a",2] becomes "0" => "a" and "1" => 2. A
    // bare scalar such as 7 lands under "0". Empty text, null and broken JSON all give an empty
    // bag and no error.
    const Bag bags[] = {
        {"", {}},     {R"(["a",2])", php::Object{{"0", "a"}, {"1", 2}}}, {"7", php::Object{{"0", 7}}}, {"null", {}},
        {"{bad", {}}, {R"({"k":"v"})", php::Object{{"k", "v"}}},
    };
    for (const Bag& b : bags) EXPECT_EQ(jsonBag(b.text), b.bag) << b.text;
    // The number is read first and then cut toward zero: 2.9 gives 2 and .5 gives 0. Trailing
    // letters, an empty text and a value past 64 bits (1e30) give nullopt. A negative number is
    // passed on as it is, so callers must deal with -4 themselves.
    const std::pair<std::string, std::optional<std::int64_t>> lengths[] = {
        {"12", 12},
        {" 7 ", 7},
        {"1e3", 1000},
        {"2.9", 2},
        {"-4", -4},
        {".5", 0},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1e30", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, n] : lengths) EXPECT_EQ(contentLength({text}), n) << text;
    // No header at all means a body of length 0, unlike a header that is present but empty, which
    // is invalid in the table above.
    EXPECT_EQ(contentLength({}), 0);
    // The method arrives in lower case and is stored in upper case. With a text/plain type the
    // request is not JSON, and its input comes from the query string alone.
    auto r = newQuandorRequest("get", "text/plain", "log=a&x=1", "");
    EXPECT_EQ(r.method, "GET");
    EXPECT_FALSE(r.isJSON);
    EXPECT_EQ(php::ToString(*r.input("log")), "a");
    // A media type ending in +json counts as JSON too, so the body is parsed and merged with the
    // query: x is taken from the body, while q, which only the query has, stays.
    auto j = newQuandorRequest("POST", "application/vnd.api+json", "x=query&q=1", R"({"x":"body"})");
    EXPECT_TRUE(j.isJSON);
    // Body values win over query values.
    EXPECT_EQ(j.all(), (php::Object{{"x", "body"}, {"q", "1"}}));
}

TEST_F(ServerTest, GuardsRefuseForeignHostsOriginsMissingSecretsAndOversizedInput) {
    const std::string secret = d.server->Secret();
    // The head stops before its closing blank line, so each row can add an Origin header or end
    // the head without one.
    const std::string socketHead = "GET /socket?secret=" + secret + " HTTP/1.1\r\nHost: " + d.host() +
                                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                   "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    // These requests carry the right secret, which leaves the Host header as the only possible
    // reason for a 403.
    auto withHost = [&](const std::string& host, const std::string& target) {
        return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + std::string(secretHeader) + ": " + secret +
               "\r\n\r\n";
    };
    const std::pair<std::string, std::string> cases[] = {
        // DNS rebinding: the page of another name served from this address.
        {withHost("evil.test:" + std::to_string(d.port()), "/"), "HTTP/1.1 403 Forbidden"},
        {withHost("127.0.0.1:1", "/api/logs"), "HTTP/1.1 403 Forbidden"},
        {withHost("127.0.0.1", "/"), "HTTP/1.1 403 Forbidden"},
        {"GET / HTTP/1.1\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {withHost("LOCALHOST:" + std::to_string(d.port()), "/"), "HTTP/1.1 200 OK"},
        {"GET /api/logs HTTP/1.1\r\nHost: " + d.host() + "\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {"GET /api/logs HTTP/1.1\r\nHost: " + d.host() + "\r\nX-Dashboard-Secret: " + secret.substr(1) + "x\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {d.get("GET", "/api/logs/clear", "Origin: http://evil.test\r\n"), "HTTP/1.1 403 Forbidden"},
        {d.get("GET", "/api/tunnels", "Origin: http://localhost:" + std::to_string(d.port()) + "\r\n"),
         "HTTP/1.1 200 OK"},
        {socketHead + "Origin: http://evil.test\r\n\r\n", "HTTP/1.1 403 Forbidden"},
        {socketHead + "\r\n", "HTTP/1.1 403 Forbidden"},
        {"GET /socket?secret=wrong HTTP/1.1\r\nHost: " + d.host() + "\r\nOrigin: http://" + d.host() +
             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             "Sec-WebSocket-Version: 13\r\n\r\n",
         "HTTP/1.1 403 Forbidden"},
        {socketHead + "Origin: http://" + d.host() + "\r\n\r\n", "HTTP/1.1 101 Switching Protocols"},
        // JSON bodies only as application/json: a form post of another page can't pass as one.
        {d.post("/api/logs/search", R"({"search_term":"one"})", "text/plain"), "HTTP/1.1 415 Unsupported Media Type"},
        {d.post("/api/logs/search", "search_term=one", "application/x-www-form-urlencoded"),
         "HTTP/1.1 415 Unsupported Media Type"},
        {d.post("/api/logs", "{}", "application/json; charset=utf-8"), "HTTP/1.1 200 OK"},
        {d.get("GET", "/", "X-Big: " + std::string(1 << 20, 'a') + "\r\n"), "HTTP/1.1 413 Request Entity Too Large"},
        {d.get("POST", "/api/logs", "Content-Type: application/json\r\nContent-Length: 9000000\r\n"),
         "HTTP/1.1 413 Request Entity Too Large"},
        {"GET / HTTP/1.1\r\nHost " + d.host() + "\r\n\r\n", "HTTP/1.1 500 Internal Server Error"},
    };
    for (const auto& [request, expected] : cases) {
        std::string answer;
        // Only the upgrade row expects 101. Reading that connection to its end would wait for a
        // close that an accepted socket does not bring.
        if (expected.find("101") != std::string::npos) {
            // An accepted socket stays open: only its head is read.
            int fd = testing::connectTo(d.port());
            testing::sendAll(fd, request);
            char buf[4096];
            // The head may come in several reads, so bytes are gathered until the blank line. A
            // close or an error ends the loop early, and the status comparison below then fails on
            // what was received.
            while (answer.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                answer.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fd);
        } else {
            answer = exchange(d.port(), request);
        }
        EXPECT_EQ(statusLine(answer), expected) << request.substr(0, 300);
        // "41" covers both 413 and 415 and occurs in no other expected line. The 500 row is left
        // out of these checks on header and body.
        if (expected.find("403") != std::string::npos || expected.find("41") != std::string::npos) {
            EXPECT_NE(answer.find("X-Powered-By: Ratchet/0.4.4"), std::string::npos);
            EXPECT_EQ(bodyOf(answer), "");
        }
    }
    // An oversized head is refused while it arrives, not after it was held whole.
    int fd = testing::connectTo(d.port());
    // Two MiB of a single header value, with neither a line end nor a blank line. A server that
    // waited for the end of the head before checking its size would have nothing to answer yet.
    std::string chunk = "GET / HTTP/1.1\r\nX: " + std::string(2 << 20, 'a');
    testing::sendAll(fd, chunk);
    EXPECT_EQ(statusLine(testing::readAll(fd)), "HTTP/1.1 413 Request Entity Too Large");
    ::close(fd);
}

TEST(ServerLimitsTest, StalledConnectionIsClosedWithoutAnswer) {
    Limits limits;
    // A short limit keeps the test quick. The first request lacks the blank line after its headers
    // and the second sends 2 of 10 announced body bytes, so neither ever becomes complete.
    limits.requestTimeout = 200ms;
    DashboardFixture d(limits);
    ASSERT_TRUE(d.server);
    int fd = testing::connectTo(d.port());
    ASSERT_GE(fd, 0);
    testing::sendAll(fd, "GET / HTTP/1.1\r\nHost: " + d.host() + "\r\n");
    EXPECT_EQ(testing::readAll(fd), "");
    ::close(fd);
    // A body that never comes is cut off the same way.
    fd = testing::connectTo(d.port());
    testing::sendAll(fd, d.get("POST", "/api/logs", "Content-Type: application/json\r\nContent-Length: 10\r\n") + "{}");
    EXPECT_EQ(testing::readAll(fd), "");
    ::close(fd);
}

TEST_F(ServerTest, CurlReachesEveryRouteWithTheSecretAndNoneWithout) {
    // curl discards the body and prints only the status code, or 000 when the server closes
    // without a response. The arguments pass through a shell, which is why headers and JSON stand
    // in single quotes. The time limit keeps a hanging route from blocking the test.
    auto curl = [&](const std::string& args) {
        std::string command = "curl -s -o /dev/null -w '%{http_code}' --max-time 20 " + args + " 2>/dev/null";
        FILE* p = ::popen(command.c_str(), "r");
        std::string out;
        char buf[256];
        while (p && std::fgets(buf, sizeof buf, p)) out += buf;
        if (p) ::pclose(p);
        return out;
    };
    const std::string base = "http://" + d.host();
    const std::string secret = "-H '" + std::string(secretHeader) + ": " + d.server->Secret() + "' ";
    const std::string json = "-H 'Content-Type: application/json' ";
    // The order matters: the replay of "first" needs the entry that /api/logs/clear removes
    // further down. curl sends POST whenever -d is given, so rows with a body need no method of
    // their own.
    const std::pair<std::string, std::string> cases[] = {
        {base + "/", "200"},
        {base + "/files/build/internal-dashboard/img/favicon/favicon-32x32.png", "200"},
        {secret + base + "/api/tunnels", "200"},
        {secret + base + "/api/logs", "200"},
        {secret + base + "/api/log/first", "200"},
        {secret + json + "-d '{\"search_term\":\"one\"}' " + base + "/api/logs/search", "200"},
        {secret + json + "-d '{\"id\":1}' " + base + "/api/logs", "200"},
        {secret + base + "/api/replay/first", "200"},
        {secret + json + "-d '{\"url\":\"http://shop.test\",\"subdomain\":\"x\"}' " + base + "/api/tunnel", "200"},
        {secret + json + "-d '{\"url\":\"http://fail.test\"}' " + base + "/api/tunnel", "500"},
        {secret + json +
             "-d '{\"method\":\"POST\",\"uri\":\"/x\",\"headers\":{\"Host\":\"shop.test\",\"x-ravlin-request-id\":\"r\"},"
             "\"body\":\"b\"}' " +
             base + "/api/replay-modified",
         "200"},
        // Without a request id header there is nothing to refresh: closed without a response.
        {secret + json + "-d '{\"method\":\"GET\",\"uri\":\"/\",\"headers\":{},\"body\":null}' " + base +
             "/api/replay-modified",
         "000"},
        {secret + base + "/api/logs/clear", "200"},
        {base + "/api/logs", "403"},
        {"-H 'Host: evil.test' " + base + "/", "403"},
    };
    for (const auto& [args, code] : cases) EXPECT_EQ(curl(args), code) << args;
    // Both attempts were handed on, in order, including the one answered with 500. A missing
    // subdomain arrives as an empty string.
    EXPECT_EQ(d.created,
              (std::vector<std::pair<std::string, std::string>>{{"http://shop.test", "x"}, {"http://fail.test", ""}}));
    // One replay comes from /api/replay/first and one from the modified request that has an id.
    // The modified request without an id was turned away before it reached the replay.
    ASSERT_EQ(d.replayed.size(), 2u);
    // The replay carries a fresh request id, so it is logged as a request of its own.
    EXPECT_EQ(d.replayed[0].find("x-ravlin-request-id: first"), std::string::npos);
    EXPECT_NE(d.replayed[0].find("GET /one HTTP/1.1"), std::string::npos) << d.replayed[0];
    // The headers from the JSON object are written in their given order, directly after the
    // request line, and the body "b" follows the blank line.
    EXPECT_NE(d.replayed[1].find("POST /x HTTP/1.1\r\nHost: shop.test\r\n"), std::string::npos) << d.replayed[1];
    EXPECT_TRUE(d.replayed[1].ends_with("\r\n\r\nb"));
    EXPECT_EQ(d.logger().RequestList()->size(), 0u);
}

TEST_F(ServerTest, ReplayFailuresCloseWithoutAnswer) {
    // The failing replay is still recorded in d.replayed. The size of 1 below therefore shows that
    // the known id reached the replay and the unknown id, answered with 404, did not.
    d.replayError = "no route to the site";
    EXPECT_EQ(exchange(d.port(), d.get("GET", "/api/replay/first")), "");
    EXPECT_EQ(statusLine(exchange(d.port(), d.get("GET", "/api/replay/none"))), "HTTP/1.1 404 Not Found");
    ASSERT_EQ(d.replayed.size(), 1u);
    d.replayed.clear();
    // With the error cleared, replays would succeed again, so the empty answers that follow can
    // only come from refusing the input itself.
    d.replayError.reset();
    // Headers given as a list are named by their positions.
    std::string answer = exchange(
        d.port(), d.post("/api/replay-modified", R"({"method":"GET","uri":"/l","headers":["a","b"],"body":""})"));
    EXPECT_EQ(answer, "");  // no request id among "0" and "1"
    // Each body has one fault: the method is a list, the method is missing, the headers are a
    // number, or a header value is an object.
    for (std::string body :
         {R"({"method":["GET"],"uri":"/","headers":{},"body":""})", R"({"uri":"/","headers":{},"body":""})",
          R"({"method":"GET","uri":"/","headers":7,"body":""})",
          R"({"method":"GET","uri":"/","headers":{"a":{"b":1}},"body":""})"})
        EXPECT_EQ(exchange(d.port(), d.post("/api/replay-modified", body)), "") << body;
    EXPECT_TRUE(d.replayed.empty());
}

// A page on the socket, through the client side of the WebSocket layer.
struct Page {
    // Members are destroyed in reverse order, so conn is released while the thread that runs its
    // I/O still exists. Keep io declared first.
    ravlin::testing::IoThread io;
    std::shared_ptr<ws::Conn> conn;
    // A failed dial leaves conn null and does not throw, so a test has to check conn before it
    // calls next().
    Page(const DashboardFixture& d, const std::string& origin) {
        auto dialed =
            io.run(ws::Dial("ws://" + d.host() + "/socket?secret=" + d.server->Secret(), {{"Origin", origin}}));
        if (dialed) conn = *dialed;
    }
    ~Page() {
        // The connection is a parameter and not a capture: a coroutine copies its parameters into
        // its own frame, while a capture would live in the temporary lambda object.
        if (conn) io.run([](std::shared_ptr<ws::Conn> c) -> ws::task<> { co_await c->Close(); }(conn));
    }
    // Waits for the next message. Any read error, including a close by the server, comes back as
    // "<closed>", so tests can compare it like a message.
    std::string next() {
        return io.run([](std::shared_ptr<ws::Conn> c) -> ws::task<std::string> {
            dial::error_code ec;
            auto m = co_await c->ReadMessage(ec);
            co_return ec ? std::string("<closed>") : m.payload;
        }(conn));
    }
};

TEST_F(ServerTest, PagesReceiveEveryLogEntryAndPushedBodiesInOrder) {
    d.logger();
    requestlog::Options o;
    o.Dir = plix::testing::makeTempDir("live");
    o.Token = "t";
    // This logger has the server as its last argument, which is how its new entries reach the open
    // pages. It writes to a directory of its own, apart from the fixture's log.
    requestlog::Logger live(o, nullptr, nullptr, d.server.get());
    Page a(d, "http://" + d.host()), b(d, "http://localhost:" + std::to_string(d.port()));
    ASSERT_TRUE(a.conn && b.conn);
    // The client can finish its handshake before the server has counted the page. Without this
    // wait, an entry logged at once could miss a page.
    ASSERT_TRUE(eventually([&] { return d.server->pages() == 2; }));
    ASSERT_TRUE(live.LogRequest(logged("live-1", "/live")));
    std::string answer = exchange(d.port(), d.post("/api/logs", R"({"pushed":true})"));
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n\r\n");
    // The log entry was made before the push, so both pages must read them in that order. As
    // live-1 is the first message, entries logged before the page opened are not sent to it
    // afterwards.
    for (Page* p : {&a, &b}) {
        auto entry = php::JSONDecodeAssoc(p->next());
        ASSERT_TRUE(entry && entry->isArray());
        EXPECT_EQ(entry->asObject().Value("id"), php::Value("live-1"));
        EXPECT_EQ(p->next(), R"({"pushed":true})");
    }
    b.io.run([](std::shared_ptr<ws::Conn> c) -> ws::task<> { co_await c->Close(); }(b.conn));
    // Dropping the pointer keeps ~Page from closing the same connection a second time.
    b.conn.reset();
    EXPECT_TRUE(eventually([&] { return d.server->pages() == 1; }));
    // With no page open a push is still answered.
    live.Close();
}

TEST(ServerLimitsTest, PageThatFallsBehindIsDroppedAndLargeMessagesCloseTheSocket) {
    Limits limits;
    // A queue of 64 KiB holds no more than four of the 16 KiB messages below, so the page is
    // dropped soon after the connection stops taking data.
    limits.maxQueuedBytes = 64 << 10;
    limits.maxMessage = 1024;
    DashboardFixture d(limits);
    ASSERT_TRUE(d.server);
    // A page that never reads: its queue fills once the connection's buffers are full.
    int fd = testing::connectTo(d.port());
    int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    testing::sendAll(fd, "GET /socket?secret=" + d.server->Secret() + " HTTP/1.1\r\nHost: " + d.host() +
                             "\r\nOrigin: http://" + d.host() +
                             "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                             "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return d.server->pages() == 1; }));
    const std::string message(16 << 10, 'm');
    // How many messages the kernel buffers swallow first is not known, so each try sends one more
    // until the page is gone. The small receive buffer set above keeps that number low.
    EXPECT_TRUE(eventually([&] {
        d.server->Broadcast(message);
        return d.server->pages() == 0;
    }));
    ::close(fd);

    Page page(d, "http://" + d.host());
    ASSERT_TRUE(page.conn);
    ASSERT_TRUE(eventually([&] { return d.server->pages() == 1; }));
    // 2,048 bytes are twice the allowed 1,024, so the server closes the socket instead of taking
    // the message. The string is passed by address and must outlive the send; io.run waits for it.
    const std::string big(2048, 'x');
    page.io.run([](std::shared_ptr<ws::Conn> c, const std::string* text) -> ws::task<> {
        (void)co_await c->SendText(*text);
    }(page.conn, &big));
    EXPECT_EQ(page.next(), "<closed>");
    page.conn.reset();
    EXPECT_TRUE(eventually([&] { return d.server->pages() == 0; }));
}

TEST(ServerLimitsTest, RunningOutOfDescriptorsPausesAcceptingAndDoesNotEndIt) {
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    // Beside our client's: none to accept with; one, taken by the accept, with none left to read the socket
    // table; two, with none for the connection's executor. The connection waits, unanswered and open, in each.
    for (const int spare : {0, 1, 2}) {
        SCOPED_TRACE("spare descriptors: " + std::to_string(spare));
        // A server of its own: the connections of the case before hold descriptors until they are reaped.
        DashboardFixture d;
        ASSERT_TRUE(d.server);
        const std::string request = d.get("GET", "/api/tunnels");
        int highest = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            highest = std::max(highest, std::atoi(entry.path().filename().c_str()));
        }
        rlimit tight = saved;
        // The limit bounds the descriptor number, not the count. With 20 as the highest open
        // number the limit is 52, so new descriptors can go up to 51. The margin leaves room for
        // the client's socket before the rest is used up.
        tight.rlim_cur = static_cast<rlim_t>(highest + 32);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
        std::vector<int> held;
        const auto restore = [&] {
            for (int fd : held) ::close(fd);
            held.clear();
            ::setrlimit(RLIMIT_NOFILE, &saved);
        };
        // Our client's socket is made first: a descriptor freed for it could go to a thread of the server.
        const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Opens /dev/null until the process has no descriptor left, which also fills gaps between
        // the numbers already in use.
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
        // Then the spare ones for the server.
        const bool connected =
            client >= 0 && testing::connectSocket(client, d.port()) && testing::sendAll(client, request);
        // Each close frees exactly one descriptor. The client could connect and send before this
        // because the kernel completes the handshake in the listen queue, without an accept by the
        // server.
        for (int i = 0; i < spare && !held.empty(); ++i) {
            ::close(held.back());
            held.pop_back();
        }
        pollfd silent{client, POLLIN, 0};
        // 0 means that nothing happened for 300 ms, which is what the test wants. An answer and a
        // close both make the socket readable and give 1, and a client that never connected gives
        // -1.
        const int early = connected ? ::poll(&silent, 1, 300) : -1;
        // Given back one at a time: the server may take its connection on with any number of them free.
        restore();
        // Checked only after restore(), since a failed ASSERT leaves the test at once and would
        // keep the whole process at the lowered limit.
        ASSERT_TRUE(connected);
        EXPECT_EQ(early, 0) << "answered or closed without the descriptors to take the connection on";
        // The waiting connection is taken on once descriptors are back, and so is the next one.
        timeval patience{20, 0};
        ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        EXPECT_EQ(statusLine(testing::readAll(client)), "HTTP/1.1 200 OK");
        ::close(client);
        EXPECT_EQ(statusLine(exchange(d.port(), request)), "HTTP/1.1 200 OK");
    }
}

TEST(ServerPortTest, FirstFreeLoopbackPortAndTheListenErrors) {
    boost::asio::io_context io;
    // Port 0 lets the kernel choose a free port. The acceptor stays open to the end of the test,
    // so DetectPort has to go past it.
    tcp::acceptor held(io, tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0));
    int port = held.local_endpoint().port();
    EXPECT_GT(DetectPort(port), port);
    // A port open only on another loopback address counts as free.
    tcp::acceptor other(io, tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.2"), 0));
    int otherPort = other.local_endpoint().port();
    EXPECT_EQ(DetectPort(otherPort), otherPort);
    // Ports a browser will not open are passed over, whether free or not.
    for (int refused : {4045, 5060, 6000, 6665, 10080}) EXPECT_GT(DetectPort(refused), refused) << refused;
    // From 5060 the next port is refused too.
    EXPECT_GT(DetectPort(5060), 5061);

    // The two common errors carry their symbolic name in parentheses after the text. The Code is
    // the plain errno value.
    auto inUse = listenError(4040, boost::asio::error::address_in_use);
    EXPECT_EQ(inUse.Class, "RuntimeException");
    EXPECT_EQ(inUse.File, "TcpServer.php");
    EXPECT_EQ(inUse.Line, 188);
    EXPECT_EQ(inUse.Message, "Failed to listen on \"tcp://127.0.0.1:4040\": Address already in use (EADDRINUSE)");
    EXPECT_EQ(inUse.Code, EADDRINUSE);
    EXPECT_EQ(listenError(80, boost::asio::error::access_denied).Message,
              "Failed to listen on \"tcp://127.0.0.1:80\": Permission denied (EACCES)");
    // An error without a name of its own gets only the system's text, with nothing in parentheses.
    auto other_ = listenError(1, boost::system::error_code(ENOBUFS, boost::system::system_category()));
    EXPECT_EQ(other_.Message, "Failed to listen on \"tcp://127.0.0.1:1\": " + std::string(std::strerror(ENOBUFS)));
}

TEST(ServerUserTest, AnotherAccountGetsNoAnswer) {
    if (::geteuid() != 0) {
        PLIX_SKIP_ROOT_ONLY() << "needs root to connect as another account";
    }
    DashboardFixture d;
    ASSERT_TRUE(d.server);
    const std::string request = d.get("GET", "/api/tunnels");
    auto answerAs = [&](uid_t uid) {
        return plix::testing::outputAsUser(uid, [&] { return exchange(d.port(), request); });
    };
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    EXPECT_EQ(answerAs(nobody->pw_uid), "");
    // The same helper run as root does get its answer, so the empty result for the other account
    // comes from the server and not from a helper that failed to connect.
    EXPECT_EQ(statusLine(answerAs(0)), "HTTP/1.1 200 OK");
}

// A browser that tries "localhost" as ::1 first meets the dashboard there too: another account that holds the
// port on [::1] alone gets it passed over, and on either address only this account is answered.
TEST(ServerUserTest, BothLoopbackAddressesAreHeldAndAnswerOnlyThisAccount) {
    if (::geteuid() != 0) {
        PLIX_SKIP_ROOT_ONLY() << "needs root to listen and connect as another account";
    }
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const int first = plix::testing::freeLoopbackPort();
    // Takes the port on ::1 only, so it is still free on 127.0.0.1. A server that looked at the
    // IPv4 address alone would settle on it, and the comparison of ports below would fail.
    plix::testing::ForeignListener squatter(nobody->pw_uid, first, AF_INET6);
    if (!squatter.listening()) GTEST_SKIP() << "no IPv6 loopback address to listen on";
    DashboardFixture d(Limits{}, first);
    ASSERT_TRUE(d.server);
    EXPECT_NE(d.port(), first);
    const std::string request = d.get("GET", "/api/tunnels");
    // Both addresses are tried at the port finally chosen, each as this account and as the other
    // one, so a check done on one listener only would show up here.
    for (int family : {AF_INET, AF_INET6}) {
        EXPECT_EQ(statusLine(exchange(d.port(), request, family)), "HTTP/1.1 200 OK") << family;
        EXPECT_EQ(plix::testing::outputAsUser(nobody->pw_uid, [&] { return exchange(d.port(), request, family); }), "")
            << family;
    }
}

}  // namespace
}  // namespace ravlin::dashboard

namespace ravlin::dashboard {
namespace {

TEST(ServerListen, APortTakenBetweenTheProbeAndTheBindIsPassedOver) {
    // Bound but not listening: the probe finds the port free, the bind does not.
    Limits limits;
    // The socket must stay open until Listen has returned, or the bind would succeed on the first
    // port.
    int taken = plix::testing::boundLoopbackSocket(SOCK_STREAM, limits.firstPort);
    auto server = Server::Listen(Options{}, limits);
    ASSERT_TRUE(server) << server.error().Message;
    // Listen has to treat the failed bind as a reason to move on to a later port, not as its final
    // error.
    EXPECT_GT((*server)->Port(), limits.firstPort);
    server->reset();
    ::close(taken);
}

}  // namespace
}  // namespace ravlin::dashboard
