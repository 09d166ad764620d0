// Visitor streams opened by the loopback tunnel server reach a real nginx through the client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <random>
#include <thread>

#include "tests/support/TempHome.h"
#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/HTTPClient.h"
#include "tunnel/client/sharing/LocalResponse.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/client/tests/support/FakeVite.h"
#include "tunnel/client/tests/support/Loopback.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/Recording.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tests/support/RootOnly.h"

using namespace ravlin;
using namespace std::chrono_literals;
using ravlin::testing::json;

namespace {

// Sends raw visitor requests through a loopback tunnel server and the real client to nginx, and
// compares the bytes that come back and what was logged. Site owns the whole chain: its
// constructor writes the served files, start() launches nginx and shares its address, and visit()
// has the server open a stream and waits for the response with the same id. body and split turn
// that event into head and body. RecordingLogger numbers requests from 1 and guards its records
// with mu, which tests must hold to read them. The LocalExchange tests skip the tunnel and call
// the decoder, the local request and the header checks directly.
class RecordingLogger : public client::RequestLogger {
public:
    // The handle is the count after adding, so the first request gets 1. responses[1] therefore
    // belongs to requests[0], and responses[2] to requests[1].
    Handle LogRequest(const std::string& raw) override {
        std::lock_guard lock(mu);
        requests.push_back(raw);
        return std::make_shared<int>(static_cast<int>(requests.size()));
    }
    // Stores the answer under its request's number, replacing an earlier one for the same handle,
    // and wakes tests that wait on logged.
    void LogResponse(const Handle& h, const std::string& raw) override {
        std::lock_guard lock(mu);
        responses[*static_cast<int*>(h.get())] = raw;
        logged.notify_all();
    }
    // Waited on together with mu. A test uses it when an answer may be logged after the call that
    // caused it has returned.
    std::condition_variable logged;
    void LogResponseByID(const std::string&, const std::string&) override {}
    // Like the log's body rules: a head holding this text is stored without its body.
    bool KeepsBody(const Handle&, const std::string& head) override {
        std::lock_guard lock(mu);
        // With no text set every body is kept, which is the state most tests run in.
        return skipBodiesOf.empty() || head.find(skipBodiesOf) == std::string::npos;
    }
    // Read by KeepsBody under mu, so a test sets it under the same lock and before the request it
    // is meant for.
    std::string skipBodiesOf;
    std::mutex mu;
    std::vector<std::string> requests;
    // A map and not a vector, because answers can be logged in another order than their requests
    // and some requests get none.
    std::map<int, std::string> responses;
};

// The seed is fixed, so each run gets the same letters and a failure can be repeated. Two calls
// also share their beginning: the shorter text is a prefix of the longer one.
std::string randomText(std::size_t n) {
    std::mt19937 g(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>('a' + g() % 26);
    return s;
}

// The order of the members matters. config needs the server's port, http takes config and the
// logger, and proxy takes config and http, so each must be declared after what it uses.
struct Site {
    std::string root = plix::testing::makeTempDir("www");
    // 10 * 1024 * 1024 is 10,485,760 bytes, the number that appears as Content-Length in the
    // tests.
    std::string big = randomText(10 * 1024 * 1024);
    ravlin::testing::IoThread io;
    ravlin::testing::TestServer server;
    std::unique_ptr<ravlin::testing::Nginx> nginx;
    ravlin::testing::RecordingUI ui;
    RecordingLogger logger;
    client::Configuration config;
    client::State state;
    client::HTTPClient http{config, &logger};
    client::ProxyManager proxy{config, http};
    // Empty until start() has shared the site.
    std::shared_ptr<client::Client> tunnel;
    int echoPort = 0;

    // Prepares files and configuration but starts neither nginx nor the client, so a test can add
    // files of its own and skip itself when start() reports that nginx is not running.
    explicit Site(bool preventCORS = false, std::optional<std::string> basicAuth = {})
        : config("127.0.0.1", server.port(), "secret", basicAuth, {}, preventCORS) {
        plix::testing::writeFile(root + "/big.bin", big);
        std::filesystem::create_directories(root + "/chunked");
        // 100,000 times 'x'. The /chunked/ location turns each into 'y', which shows that a body
        // went through the filter.
        plix::testing::writeFile(root + "/chunked/page.txt", std::string(100000, 'x'));
        std::filesystem::create_directories(root + "/gz");
        // Starts with the two gzip marker bytes but is not a valid archive. Code that tried to
        // unpack it would fail or change it, so it arrives intact only if it is passed on
        // untouched.
        plix::testing::writeFile(root + "/gz/page.txt.gz", "\x1f\x8b pretend gzip bytes");
        echoPort = server.echoPort();
        // Three links for the rewriting: localhost with a port, the site's name in mixed case with
        // a port, and localhost without a port, which must stay as it is.
        const std::string page =
            "<a href=\"http://localhost:8000/more\">n</a><img src=\"HTTP://Site.Test:8000/i.png\">"
            "<a href=\"http://localhost/keep\">k</a>";
        plix::testing::writeFile(root + "/page.html", page);
        plix::testing::writeFile(root + "/chunked/page.html", page);
        // The bytes are a URL that would be rewritten in a page. Served as an image, it must come
        // through unchanged.
        plix::testing::writeFile(root + "/logo.png", "http://localhost:8000/");
    }
    // Stops the I/O thread before the members are destroyed, so that no handler still runs on a
    // client, logger or configuration that is already gone.
    ~Site() { io.stop(); }

    // Returns false when nginx is not running, which tests treat as a reason to skip. Otherwise it
    // comes back with the site shared. extra adds location blocks to the nginx configuration.
    bool start(const std::string& extra = "") {
        // The sub_filter changes the body while it is being sent, so nginx cannot state its length
        // and answers in chunks. That is how the tests get chunked bodies from plain files.
        nginx = std::make_unique<ravlin::testing::Nginx>(
            root,
            "    location /chunked/ { sub_filter 'x' 'y'; sub_filter_once off; sub_filter_types *; }\n"
            "    location /gz/ { gzip_static always; }\n"
            "    location /upload { client_max_body_size 20m; return 200 \"got $content_length\\n\"; }\n"
            "    location /ws { proxy_pass http://127.0.0.1:" +
                std::to_string(echoPort) +
                "; proxy_http_version 1.1; proxy_set_header Upgrade $http_upgrade;"
                " proxy_set_header Connection \"upgrade\"; proxy_read_timeout 10s; }\n"
                "    location = /away { return 302 http://localhost:8000/there; }\n"
                "    location /cors { add_header Access-Control-Allow-Origin \"https://one.example\"; return 200 c; }\n" +
                extra);
        if (!nginx->running()) return false;
        tunnel = client::Client::New(io.executor(), config, ui, proxy, state);
        // Replaced by a function that does nothing, so a call to Exit has no effect on the test
        // process.
        tunnel->Exit = [](int) {};
        // Runs on the I/O thread, where the client does its work, and returns when the call is
        // done.
        io.sync([&] { tunnel->Share("http://127.0.0.1:" + std::to_string(nginx->port()), {"demo"}, std::nullopt); });
        // Waits until the server has reported a line from the client. A visit sent before that
        // could ask for connection 1 while it does not exist yet.
        server.waitEvent("line", 1);
        return true;
    }

    // Plays one visitor: sends the raw request as one stream and blocks until the server reports
    // the response.
    json visit(const std::string& request, const json& extra = json::object()) {
        // Static, so the ids go on counting over all sites in the process: v1, v2 and so on. No
        // two visits share a response.
        static int id = 0;
        std::string name = "v" + std::to_string(++id);
        // The request travels in base64 because it may hold bytes that JSON text cannot carry.
        json c = {{"cmd", "visit"},
                  {"conn", 1},
                  {"id", name},
                  {"header", R"({"type":"http","host":"site.test","subdomain":"demo"})"},
                  {"data", ravlin::testing::base64Encode(request)}};
        // Keys in extra win over those above. A test can thus add "halfclose" or "size", or
        // replace the stream header with a broken one.
        c.update(extra);
        server.command(c);
        return server.waitFor(
            [&](const json& e) { return e.value("event", "") == "response" && e.value("id", "") == name; });
    }
};

// An event without data gives an empty string, so a stream that closed unanswered needs no special
// handling.
std::string body(const json& response) { return ravlin::testing::base64Decode(response.value("data", "")); }

// The blank line stays with the head: "A\r\n\r\nB" is cut at position 1 + 4 into "A\r\n\r\n" and
// "B". Without a blank line all of it counts as head.
std::pair<std::string, std::string> split(const std::string& raw) {
    auto at = raw.find("\r\n\r\n");
    if (at == std::string::npos) return {raw, ""};
    return {raw.substr(0, at + 4), raw.substr(at + 4)};
}

// Compares without regard to case. The name must follow a line break and be followed by a colon,
// so "X-Content-Length" is not taken for "Content-Length" and the status line cannot match.
bool hasHeader(const std::string& head, const std::string& name) {
    std::string lower;
    // The cast matters: tolower is undefined for negative values, which a plain char can have for
    // bytes above 127.
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string n;
    for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\r\n" + n + ":") != std::string::npos;
}

}  // namespace

TEST(Forwarding, VisitorRequestsReachNginx) {
    Site site;
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";

    // A 10 MB body with Content-Length, compressed encodings refused on the way; the log would skip its body.
    {
        // Set before the visit and under the lock, since KeepsBody reads it while the answer is on
        // its way. The text matches the head of big.bin's answer.
        std::lock_guard lock(site.logger.mu);
        site.logger.skipBodiesOf = "Content-Length: 10485760";
    }
    json big = site.visit(
        "GET /big.bin HTTP/1.1\r\nHost: site.test\r\nAccept-Encoding: gzip, br\r\n"
        "Expect: 100-continue\r\n\r\n");
    EXPECT_FALSE(big.contains("error"));
    auto [bigHead, bigBody] = split(body(big));
    // The line breaks on both sides pin the match to one whole header line.
    EXPECT_NE(bigHead.find("\r\nContent-Length: 10485760\r\n"), std::string::npos) << bigHead;
    // A plain comparison inside EXPECT_TRUE keeps a failure from printing ten megabytes.
    EXPECT_TRUE(bigBody == site.big);

    json small = site.visit("GET /chunked/page.txt HTTP/1.1\r\nHost: site.test\r\n\r\n");
    auto [chunkedHead, chunkedBody] = split(body(small));
    EXPECT_TRUE(chunkedHead.starts_with("HTTP/1.1 200 OK\r\n")) << chunkedHead;
    // De-chunked, without Transfer-Encoding or Content-Length: it ends with the stream.
    EXPECT_FALSE(hasHeader(chunkedHead, "Transfer-Encoding")) << chunkedHead;
    EXPECT_FALSE(hasHeader(chunkedHead, "Content-Length")) << chunkedHead;
    // The filter's output must arrive without chunk sizes or line breaks between the chunks; a
    // single leftover byte would break the equality.
    EXPECT_EQ(chunkedBody, std::string(100000, 'y'));

    json gz = site.visit("GET /gz/page.txt HTTP/1.1\r\nHost: site.test\r\nAccept-Encoding: gzip\r\n\r\n");
    auto [gzHead, gzBody] = split(body(gz));
    EXPECT_NE(gzHead.find("Content-Encoding: gzip\r\n"), std::string::npos) << gzHead;
    // The compressed form reaches the visitor byte for byte, along with its Content-Encoding
    // header.
    EXPECT_EQ(gzBody, "\x1f\x8b pretend gzip bytes");

    json headOnly = site.visit("HEAD /big.bin HTTP/1.1\r\nHost: site.test\r\n\r\n");
    auto [hHead, hBody] = split(body(headOnly));
    // The answer to HEAD announces the length of a body that does not follow. The stream still has
    // to end, and must not wait for ten megabytes.
    EXPECT_NE(hHead.find("Content-Length: 10485760\r\n"), std::string::npos) << hHead;
    EXPECT_EQ(hBody, "");

    // "If-None-Match: *" matches any existing file, so nginx answers 304, another answer that ends
    // with its head.
    json notModified = site.visit("GET /big.bin HTTP/1.1\r\nHost: site.test\r\nIf-None-Match: *\r\n\r\n");
    auto [nmHead, nmBody] = split(body(notModified));
    EXPECT_TRUE(nmHead.starts_with("HTTP/1.1 304 Not Modified\r\n")) << nmHead;
    EXPECT_EQ(nmBody, "");

    // A 10 MB upload moves through the stream windows to nginx.
    std::string upload = "POST /upload HTTP/1.1\r\nHost: site.test\r\nContent-Length: 10485760\r\n\r\n";
    // The data holds just the request head, and size asks for as many body bytes as its
    // Content-Length announces. The limit of 20 MB in the /upload location leaves room for them.
    json posted = site.visit(upload, {{"size", 10485760}});
    EXPECT_EQ(split(body(posted)).second, "got 10485760\n");

    // What the request log saw: the raw request, then head and body of the answer; of the large download the
    // head alone, which the forwarder never held the body for.
    std::lock_guard lock(site.logger.mu);
    // Guards the access to requests[1] below.
    ASSERT_GE(site.logger.requests.size(), 2u);
    // The rule set at the top applied to this answer, so the log holds the head as the visitor got
    // it and no body.
    EXPECT_EQ(site.logger.responses[1], bigHead);
    // Index 1 is the second request, whose answer is stored under handle 2 in the next check.
    EXPECT_TRUE(site.logger.requests[1].starts_with("GET /chunked/page.txt HTTP/1.1\r\n"));
    EXPECT_EQ(split(site.logger.responses[2]).second, std::string(100000, 'y'));
}

TEST(Forwarding, PagesAreRewrittenToThePublicOrigin) {
    Site site;
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    // The public address of the subdomain demo, taken from the configuration in the same way as
    // the client would present it.
    const std::string origin = "http://" + site.config.URL("demo");
    // The first two links get the public origin in place of scheme, host and port, while their
    // paths stay. The third has no port and is left alone.
    const std::string expected = "<a href=\"" + origin + "/more\">n</a><img src=\"" + origin +
                                 "/i.png\"><a href=\"http://localhost/keep\">k</a>";
    // A fixed-length page is rewritten whole and sent with its new length.
    auto [head, text] = split(body(site.visit("GET /page.html HTTP/1.1\r\nHost: site.test\r\n\r\n")));
    EXPECT_EQ(text, expected);
    // Checked against the rewritten size. Keeping nginx's length would cut the page short or leave
    // the visitor waiting for more.
    EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(expected.size()) + "\r\n"), std::string::npos) << head;
    // A chunked page is rewritten on the fly and ends with the stream.
    auto [cHead, cText] = split(body(site.visit("GET /chunked/page.html HTTP/1.1\r\nHost: site.test\r\n\r\n")));
    EXPECT_EQ(cText, expected);
    // The final size is not known when the head goes out, so no length may be stated.
    EXPECT_FALSE(hasHeader(cHead, "Content-Length")) << cHead;
    EXPECT_FALSE(hasHeader(cHead, "Transfer-Encoding")) << cHead;
    // Images pass unchanged; a redirect's Location is rewritten.
    EXPECT_EQ(split(body(site.visit("GET /logo.png HTTP/1.1\r\nHost: site.test\r\n\r\n"))).second,
              "http://localhost:8000/");
    auto [rHead, rText] = split(body(site.visit("GET /away HTTP/1.1\r\nHost: site.test\r\n\r\n")));
    EXPECT_NE(rHead.find("\r\nLocation: " + origin + "/there\r\n"), std::string::npos) << rHead;
    std::lock_guard lock(site.logger.mu);
    // The log holds the page as the visitor got it, with the public addresses, for the
    // fixed-length and the chunked page alike.
    EXPECT_EQ(split(site.logger.responses[1]).second, expected);
    EXPECT_EQ(split(site.logger.responses[2]).second, expected);
}

TEST(Forwarding, BasicAuthenticationGuardsTheSite) {
    // The second argument turns on basic authentication with this user and password.
    Site site(false, std::string("ann:pw"));
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    auto refused = body(site.visit("GET /logo.png HTTP/1.1\r\nHost: site.test\r\n\r\n"));
    // The whole answer is compared, so nothing from the site can have slipped into it.
    EXPECT_EQ(refused, "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=Ravlin\r\n\r\nUnauthorized");
    // These credentials differ from the accepted ones below in their last character, so a near
    // match must be refused too.
    auto wrong = body(site.visit("GET /logo.png HTTP/1.1\r\nHost: site.test\r\nAuthorization: Basic YW5uOnB4\r\n\r\n"));
    EXPECT_TRUE(wrong.starts_with("HTTP/1.1 401 ")) << wrong;
    // The odd spelling of the header name shows that it is matched without regard to case, as HTTP
    // demands.
    auto [head, text] =
        split(body(site.visit("GET /logo.png HTTP/1.1\r\nHost: site.test\r\naUtHoRiZaTiOn: Basic YW5uOnB3\r\n\r\n")));
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;
    EXPECT_EQ(text, "http://localhost:8000/");
}

TEST(Forwarding, ViteDevServerBehindTheSharedSite) {
    Site site;
    ravlin::testing::FakeVite vite;
    const std::string devServer = "http://127.0.0.1:" + std::to_string(vite.port());
    // The script holds the dev server's address and the site's quoted host, the two things that
    // have to be turned public, and the socket call, which must stay as it is.
    vite.serve("/@vite/client", "import \"" + devServer +
                                    "/@vite/env\";\nconst host = \"site.test\";\n"
                                    "new WebSocket(url, \"vite-hmr\");\n");
    // Naming the dev server's client script in a page is what leads the client to it; the
    // configuration does not mention the dev server.
    plix::testing::writeFile(site.root + "/vite.html",
                             "<script type=\"module\" src=\"" + devServer + "/@vite/client\"></script>");
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    const std::string origin = "http://" + site.config.URL("demo");

    // The page names the dev server's client script: one probe finds it.
    auto [head, page] = split(body(site.visit("GET /vite.html HTTP/1.1\r\nHost: site.test\r\n\r\n")));
    EXPECT_EQ(page, "<script type=\"module\" src=\"" + origin + "/@vite/client\"></script>");
    // One request so far, the probe. The page itself came from nginx.
    ASSERT_EQ(vite.requests().size(), 1u);
    EXPECT_EQ(vite.requests()[0], client::viteProbeRequest);
    // The probe's outcome is remembered as scheme, host and port, and later requests for dev
    // server paths are sent there.
    EXPECT_EQ(site.http.vite().get(), (client::ViteServer{"http", "127.0.0.1", vite.port()}));

    // The client script comes from the dev server, its URLs and quoted host turned public.
    auto [sHead, script] =
        split(body(site.visit("GET /@vite/client HTTP/1.1\r\nHost: site.test\r\nAccept-Encoding: gzip\r\n\r\n")));
    EXPECT_TRUE(sHead.starts_with("HTTP/1.1 200 OK")) << sHead;
    // The full URL becomes the public origin, while the quoted name "site.test" becomes the public
    // host without a scheme.
    EXPECT_EQ(script, "import \"" + origin +
                          "/@vite/env\";\nconst host = \"demo.127.0.0.1\";\n"
                          "new WebSocket(url, \"vite-hmr\");\n");
    ASSERT_EQ(vite.requests().size(), 2u);
    const std::string asked = vite.requests()[1];
    EXPECT_TRUE(asked.starts_with("GET /@vite/client HTTP/1.1\r\n")) << asked;
    EXPECT_NE(asked.find("\r\nHost: localhost\r\n"), std::string::npos) << asked;
    // The visitor offered gzip, but the dev server is asked for plain text, because the addresses
    // in a compressed script could not be replaced.
    EXPECT_NE(asked.find("\r\nAccept-Encoding: identity\r\n"), std::string::npos) << asked;

    // The hot-reload socket goes through the tunnel to the dev server, both ways.
    std::string frame = "\x81\x82\x01\x02\x03\x04";
    // A client must mask its WebSocket frames. 0x81 is a final text frame, 0x82 means masked with
    // length 2, and the key is 1, 2, 3, 4, so 'h' is combined with 1 and 'i' with 2.
    frame += static_cast<char>('h' ^ 1);
    frame += static_cast<char>('i' ^ 2);
    // The subprotocol vite-hmr is what marks this as the hot-reload socket. The frame is given as
    // "after" and the visit ends with the text in "until".
    auto hmr =
        body(site.visit("GET / HTTP/1.1\r\nHost: site.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Protocol: vite-hmr\r\n\r\n",
                        {{"after", ravlin::testing::base64Encode(frame)}, {"until", "echo:hi"}}));
    EXPECT_TRUE(hmr.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << hmr;
    EXPECT_NE(hmr.find("Sec-WebSocket-Protocol: vite-hmr\r\n"), std::string::npos) << hmr;
    // 0x14 is 20, the length of the JSON text. Frames from a server carry no mask, so the text is
    // readable as it stands.
    EXPECT_NE(hmr.find("\x81\x14{\"type\":\"connected\"}"), std::string::npos) << hmr;
    // The literal is split because 'e' is a hexadecimal digit: in one piece "\x07e" would be read
    // as a single escape. The frame holds the seven bytes of "echo:hi".
    EXPECT_TRUE(
        hmr.ends_with("\x81\x07"
                      "echo:hi"))
        << hmr;
    // Any other socket is the site's.
    auto other =
        body(site.visit("GET / HTTP/1.1\r\nHost: site.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                        "Sec-WebSocket-Protocol: chat\r\n\r\n"));
    // The same request with the subprotocol chat goes to nginx, which does not switch protocols at
    // this path.
    EXPECT_FALSE(other.starts_with("HTTP/1.1 101")) << other;
    // Probe, script and hot-reload socket make three; the chat request did not reach the dev
    // server.
    EXPECT_EQ(vite.requests().size(), 3u);
}

TEST(Forwarding, WebSocketUpgradeCarriesBytesBothWays) {
    // The echo backend of the tunnel server stands behind nginx.
    Site site;
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    // The path /ws leads through nginx to the echo server. The bytes in "after" belong to the
    // upgraded stream, and the visit is complete when they have come back.
    json ws = site.visit(
        "GET /ws HTTP/1.1\r\nHost: site.test\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
        {{"after", ravlin::testing::base64Encode("hello through the tunnel")}, {"until", "hello through the tunnel"}});
    std::string raw = body(ws);
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << raw;
    // The echo must follow the blank line directly, with nothing added or lost where the HTTP head
    // ends and the raw bytes begin.
    EXPECT_TRUE(raw.ends_with("\r\n\r\nhello through the tunnel")) << raw;
}

TEST(Forwarding, ParallelLargeAndChunkedBodiesArriveByteForByte) {
    Site site;
    // A chunked body of random text (nginx's filter turns every x into y, so its length is unknown up front).
    std::string text = randomText(3 * 1024 * 1024 + 5);
    plix::testing::writeFile(site.root + "/chunked/random.txt", text);
    // The file keeps its original letters. This copy becomes the expected text by making the same
    // change as nginx's filter.
    std::replace(text.begin(), text.end(), 'x', 'y');
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";

    // Started together, so the frames of the three responses share the connection.
    struct Visit {
        std::string id, path, expected;
    };
    // Two visits fetch the same large file, so a mix-up of streams would have to show against the
    // chunked ones, in size or in content. Fixed-length and chunked answers are in flight at once.
    std::vector<Visit> visits = {{"p1", "/big.bin", site.big},
                                 {"p2", "/chunked/random.txt", text},
                                 {"p3", "/chunked/page.txt", std::string(100000, 'y')},
                                 {"p4", "/big.bin", site.big}};
    for (const auto& v : visits)
        site.server.command(
            {{"cmd", "visit"},
             {"conn", 1},
             {"id", v.id},
             {"header", R"({"type":"http","host":"site.test","subdomain":"demo"})"},
             {"data", ravlin::testing::base64Encode("GET " + v.path + " HTTP/1.1\r\nHost: site.test\r\n\r\n")}});
    // Waits by id and in list order. The responses may finish in any order, and each is still
    // compared with its own expected text.
    for (const auto& v : visits) {
        json r = site.server.waitFor(
            [&](const json& e) { return e.value("event", "") == "response" && e.value("id", "") == v.id; });
        EXPECT_FALSE(r.contains("error")) << v.path;
        auto [head, got] = split(body(r));
        EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
        // The filtered pages came chunked and leave de-chunked, ending with the stream.
        EXPECT_EQ(hasHeader(head, "Content-Length"), !v.path.starts_with("/chunked/")) << head;
        EXPECT_EQ(got.size(), v.expected.size()) << v.path;
        // The sizes are compared first because they say something useful on failure; this check
        // says just whether the bytes match.
        EXPECT_TRUE(got == v.expected) << v.path;
    }
}

TEST(Forwarding, VisitorsThatEndTheirInputGetTheWholeAnswer) {
    Site site;
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    // A complete request, then the visitor ends its sending half and reads on: the answer comes in full.
    json big = site.visit("GET /big.bin HTTP/1.1\r\nHost: site.test\r\n\r\n", {{"halfclose", true}});
    EXPECT_FALSE(big.contains("error"));
    auto [bigHead, bigBody] = split(body(big));
    EXPECT_TRUE(bigHead.starts_with("HTTP/1.1 200 OK\r\n")) << bigHead;
    EXPECT_TRUE(bigBody == site.big) << bigBody.size();
    // A body of five bytes that arrives together with the head, before the visitor ends its input.
    json posted =
        site.visit("POST /upload HTTP/1.1\r\nHost: site.test\r\nContent-Length: 5\r\n\r\nhello", {{"halfclose", true}});
    EXPECT_EQ(split(body(posted)).second, "got 5\n");

    // A request cut short by the end of input is no request: the stream closes without an answer.
    for (std::string cut : {"GET /big.bin HTTP/1.1\r\nHost: site.test\r\n",
                            "POST /upload HTTP/1.1\r\nHost: site.test\r\nContent-Length: 10\r\n\r\nabc"}) {
        // The first request lacks the blank line after its headers; the second announces ten body
        // bytes and brings three.
        json r = site.visit(cut, {{"halfclose", true}});
        // The default of -1 makes a missing size fail the check, so it cannot pass for an empty
        // answer.
        EXPECT_EQ(r.value("size", -1), 0) << cut;
        EXPECT_FALSE(r.contains("error")) << cut;
    }
    std::lock_guard lock(site.logger.mu);
    // The two complete requests were logged, and the two cut ones were not.
    EXPECT_EQ(site.logger.requests.size(), 2u);
}

TEST(Forwarding, StreamsGoToTheSharedSiteWhateverTheyName) {
    Site site;
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    // The Host header names another site: the local site gets its own name instead.
    json r = site.visit("GET /chunked/page.txt HTTP/1.1\r\nHost: evil.example:9\r\n\r\n");
    EXPECT_TRUE(body(r).starts_with("HTTP/1.1 200 OK")) << body(r);
    std::lock_guard lock(site.logger.mu);
    // The request was forwarded once and logged once, whatever host it named.
    ASSERT_EQ(site.logger.requests.size(), 1u);
}

TEST(Forwarding, TcpStreamsGoToTheSharedPort) {
    Site site;
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    // A second client on the same configuration, proxy and state, which the tunnel server sees as
    // connection 2.
    auto tcp = client::Client::New(site.io.executor(), site.config, site.ui, site.proxy, site.state);
    tcp->Exit = [](int) {};
    site.io.sync([&] { tcp->SharePort(site.nginx->port()); });
    // The line is compared in full, so the order of the JSON fields counts as well.
    EXPECT_EQ(site.server.waitEvent("line", 2).value("line", ""),
              R"({"event":"authenticate","data":{"type":"tcp","port":)" + std::to_string(site.nginx->port()) + "}}");
    // The test plays the server's part: port 7001 is just announced here, and it has to appear in
    // the address shown to the user.
    site.server.command({{"cmd", "send"},
                         {"conn", 2},
                         {"line", R"({"event":"authenticated","data":{"message":"TCP ok","shared_port":7001}})"}});
    // Waiting for the address also makes sure that the client has handled the server's reply
    // before a stream is opened.
    EXPECT_TRUE(site.ui.waitFor("info: Ravlin-URL:\t\t<options=bold>tcp://127.0.0.1:7001</>"));
    // The header names port 1: the bytes still go to the shared port, and the answer flows back after the
    // local program saw the end of its input.
    std::string request = "GET /chunked/page.txt HTTP/1.0\r\n\r\n";
    json c = {{"cmd", "visit"},
              {"conn", 2},
              {"id", "tcp"},
              {"header", R"({"type":"tcp","port":1})"},
              {"data", ravlin::testing::base64Encode(request)}};
    site.server.command(c);
    json r = site.server.waitFor([](const json& e) { return e.value("id", "") == "tcp"; });
    auto [head, text] = split(body(r));
    EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK")) << head;
    // TCP streams pass bytes unchanged, so chunk markers would show up here. An HTTP/1.0 request
    // gets no chunked answer, which leaves exactly the filtered text.
    EXPECT_EQ(text, std::string(100000, 'y'));
}

TEST(Forwarding, PreventCorsAndReplay) {
    // The first argument turns on the replacement of the site's CORS headers.
    Site site(true);
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    auto [head, text] = split(body(site.visit("GET /cors HTTP/1.1\r\nHost: site.test\r\n\r\n")));
    EXPECT_NE(head.find("\r\nAccess-Control-Allow-Origin: *\r\n"), std::string::npos) << head;
    // The site's own value must be gone: with two Access-Control-Allow-Origin headers a browser
    // would reject the answer.
    EXPECT_EQ(head.find("one.example"), std::string::npos) << head;

    // A replay is logged with its answer and sends nothing to any visitor.
    auto replayed = site.io.run(site.http.Replay("GET /chunked/page.txt HTTP/1.1\r\nHost: site.test\r\n\r\n"));
    EXPECT_TRUE(replayed);
    {
        std::unique_lock lock(site.logger.mu);
        // count is asked first because operator[] would insert an empty answer for a missing key.
        // The wait allows for an answer that is logged after Replay has returned.
        EXPECT_TRUE(site.logger.logged.wait_for(lock, std::chrono::seconds(20), [&] {
            return site.logger.responses.count(2) && site.logger.responses[2].ends_with(std::string(100000, 'y'));
        }));
    }
    // Text that does not parse as a request comes back as an error with a message.
    auto broken = site.io.run(site.http.Replay("BROKEN\r\n\r\n"));
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().empty());
}

TEST(Forwarding, PlixsOwnPathsOfTheSiteAreNeverForwarded) {
    Site site;
    // Where the site's server would hand the request to Plix, as the user.
    if (!site.start(
            "    location /__plix/ { return 200 \"reached Plix\"; }\n    location = /__plix { return 200 \"reached Plix\"; }\n"))
        PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    // The same paths in other spellings: upper case, percent-encoded underscores and slashes,
    // doubled slashes, dot segments and a full URL. A server may reduce each of them to /__plix,
    // so comparing the raw text would not be enough.
    for (const std::string target :
         {"/__plix/fpm/repair", "/__plix/app-server/restart", "/__plix/studio/badge-failed",
          "/__plix/ai/ws?site=demo&token=x", "/__plix/fpm/status", "/__plix", "/__PLIX/fpm/repair",
          "/%5F%5Fplix/fpm/repair", "/%5f_plix%2Ffpm/repair", "//__plix/fpm/repair", "/./__plix/fpm/repair",
          "/x/../__plix/fpm/repair", "/../__plix/fpm/repair", "http://site.test/__plix/fpm/repair"}) {
        for (const std::string method : {"GET", "POST"}) {
            const json answer =
                site.visit(method + " " + target + " HTTP/1.1\r\nHost: site.test\r\nContent-Length: 0\r\n\r\n");
            auto [head, text] = split(body(answer));
            // nginx would answer "reached Plix" with status 200, so a 404 with this body shows
            // that the request was stopped before it.
            EXPECT_TRUE(head.starts_with("HTTP/1.1 404 Not Found\r\n")) << method << " " << target << ": " << head;
            EXPECT_EQ(text, "Not Found") << method << " " << target;
        }
    }
    // A replay does not reach it either; the site's other paths, even ones that look alike, still do.
    ASSERT_TRUE(site.io.run(
        site.http.Replay("POST /__plix/fpm/repair HTTP/1.1\r\nHost: site.test\r\nContent-Length: 0\r\n\r\n")));
    {
        std::unique_lock lock(site.logger.mu);
        // Fourteen targets with two methods each give 28 answers, and the replay makes 29. A new
        // target in the list changes this number by two.
        ASSERT_TRUE(site.logger.logged.wait_for(lock, std::chrono::seconds(20),
                                                [&] { return site.logger.responses.size() == 29; }));
        for (const auto& [id, answer] : site.logger.responses)
            EXPECT_EQ(answer.find("reached Plix"), std::string::npos) << id;
    }
    // Names that merely resemble the blocked one, or hold it further down the path. Their status
    // is not checked, as some of these files do not exist.
    for (const std::string target : {"/page.html", "/__plixx/page.html", "/x/__plix/page.html", "/__plix-502__.html"})
        EXPECT_EQ(split(body(site.visit("GET " + target + " HTTP/1.1\r\nHost: site.test\r\n\r\n")))
                      .second.find("reached Plix"),
                  std::string::npos)
            << target;
    // Shows that ordinary paths are still served, so the refusals above do not come from a site
    // that is down.
    EXPECT_TRUE(split(body(site.visit("GET /page.html HTTP/1.1\r\nHost: site.test\r\n\r\n")))
                    .first.starts_with("HTTP/1.1 200"));
}

TEST(Forwarding, BadStreamsCloseWithoutAnswer) {
    Site site;
    if (!site.start()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    // An unknown type, a type that is not a string, JSON that is not an object, and text that is
    // not JSON.
    for (std::string header : {R"({"type":"ftp"})", R"({"type":1})", "[1]", "not json"}) {
        json r = site.visit("GET / HTTP/1.1\r\nHost: x\r\n\r\n", {{"header", header}});
        EXPECT_EQ(r.value("size", -1), 0) << header;
    }
    // An unparsable request is logged, then the stream closes.
    json r = site.visit("BROKEN\r\n\r\n");
    // Nothing is sent back for the broken request, not even an error page.
    EXPECT_EQ(r.value("size", -1), 0);
}

// Cuts one encoded body at each position and feeds it in two parts, so the decoder has to carry on
// from the middle of a size line, a chunk, a line break or a trailer.
TEST(LocalExchange, ChunkedBodiesDecodeAtEveryBoundary) {
    // Holds the less common forms: a chunk extension, a size with leading zeros and a trailer
    // after the last chunk.
    std::string wire = "5;ext=1\r\nhello\r\n006\r\n world\r\n0\r\nTrailer: x\r\n\r\n";
    // The ends are included: cut 0 begins with an empty part, and a cut at the full length
    // delivers everything in the first.
    for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
        client::ChunkedDecoder d;
        std::vector<std::string> out;
        auto a = d.handleData(wire.substr(0, cut), out);
        ASSERT_TRUE(a) << cut;
        // The decoder reports true when the body has ended. It is given no further data after
        // that.
        bool finished = *a;
        if (!finished) {
            auto b = d.handleData(wire.substr(cut), out);
            ASSERT_TRUE(b) << cut;
            finished = *b;
        }
        EXPECT_TRUE(finished) << cut;
        // A chunk that was cut may come out in several pieces, so the joined text is compared and
        // not the number of pieces.
        std::string joined;
        for (auto& p : out) joined += p;
        EXPECT_EQ(joined, "hello world") << cut;
    }
    struct Bad {
        std::string wire;
        std::string error;
    } bad[] = {
        {"g\r\n", "g is not a valid hexadecimal number"},
        {std::string(1025, 'a'), "Chunk header size inclusive extension bigger than1024 bytes"},
        {"3\r\nabcXYZ", "Chunk does not end with a CRLF"},
        {"\r\n", " is not a valid hexadecimal number"},
    };
    for (const auto& b : bad) {
        // Each case gets a fresh decoder, so the state left by one error cannot affect the next.
        client::ChunkedDecoder d;
        std::vector<std::string> out;
        auto r = d.handleData(b.wire, out);
        ASSERT_FALSE(r) << b.wire;
        EXPECT_EQ(r.error(), b.error);
    }
}

// A visitor that leaves mid-answer: the body read ahead of it is dropped, the site's connection is reset, so its
// writes fail instead of filling the socket, and the body counts as incomplete.
TEST(LocalExchange, AnAbortedAnswerResetsTheSiteAndEndsIncomplete) {
    const ravlin::testing::LoopbackListener listening = ravlin::testing::listenOnLoopback();
    ASSERT_GE(listening.fd, 0);
    const int listener = listening.fd;
    // Written by the site's thread and read after join, which orders the two accesses without a
    // lock.
    int siteError = 0;
    // A site that sends a very long body until its writes fail; a write that waits longer than a minute fails too.
    std::thread site([&] {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        // Ends a write that is stuck. The error would then be a timeout, which is neither of the
        // two accepted at the end, so a missing reset fails the test instead of hanging it.
        timeval limit{60, 0};
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::string head;
        char c;
        while (!head.ends_with("\r\n\r\n") && read(fd, &c, 1) == 1) head += c;
        std::string out =
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 100000000000\r\n\r\n";
        std::string piece(65536, 'z');
        // The first write sends the head, then pieces of 64 KiB follow until one fails.
        // MSG_NOSIGNAL makes a closed connection return EPIPE; otherwise the signal would end the
        // whole test process.
        for (ssize_t n = write(fd, out.data(), out.size()); n > 0;)
            n = send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
        // Saved before close, which may change errno.
        siteError = errno;
        close(fd);
    });
    auto request = psr7::ParseRequest("GET /big HTTP/1.1\r\nHost: site.test\r\n\r\n");
    auto target = psr7::NewURI("http://127.0.0.1:" + std::to_string(listening.port) + "/big");
    ASSERT_TRUE(request && target);
    ravlin::testing::IoThread io;
    std::int64_t received = 0;
    bool complete = io.run([&]() -> dial::task<bool> {
        auto local = co_await client::sendLocalRequest(*request, *target, php::Value());
        // A failed request returns true, the value the check below rejects, so it cannot pass for
        // an aborted answer.
        if (!local) co_return true;
        std::shared_ptr<client::LocalResponse> response = *local;
        // abort() is called from within the callback that receives the body, so stream has to cope
        // with its response being ended while it is still delivering.
        co_return co_await response->stream([&](std::string_view piece) -> dial::task<> {
            // The visitor is gone once the first megabyte went out.
            if ((received += static_cast<std::int64_t>(piece.size())) >= (1 << 20)) response->abort();
            co_return;
        });
    }());
    // The thread ends when its writes fail. The listener is closed afterwards, because the thread
    // uses it for accept.
    site.join();
    close(listener);
    EXPECT_FALSE(complete);
    EXPECT_GE(received, 1 << 20);
    // Which of the two appears depends on timing: a reset met by a write gives ECONNRESET, a write
    // after the connection is known to be gone gives EPIPE.
    EXPECT_TRUE(siteError == ECONNRESET || siteError == EPIPE) << std::strerror(siteError);
}

TEST(LocalExchange, RequestHeadsAreValidated) {
    // The number is how many header lines the head should hold. The next line has two where one
    // was announced, as when a line break smuggled into a value makes another header.
    EXPECT_TRUE(client::validRequestHead("GET / HTTP/1.1\r\nHost: a\r\n", 1));
    EXPECT_FALSE(client::validRequestHead("GET / HTTP/1.1\r\nHost: a\r\nX: b\r\n", 1));
    // A lone carriage return inside a value is refused, and so is a space inside a header name
    // below.
    EXPECT_FALSE(client::validRequestHead("GET / HTTP/1.1\r\nHost: a\rb\r\n", 1));
    EXPECT_FALSE(client::validRequestHead("GET / HTTP/1.1\r\nBad Name: a\r\n", 1));
    // Two spaces with nothing between them: the request target is missing.
    EXPECT_FALSE(client::isRequestLine("GET  HTTP/1.1\r\n"));
    // A tab after the colon is allowed, while a line that begins with the colon has no name and is
    // refused.
    EXPECT_TRUE(client::isHeaderLine("X:\tv\r\n"));
    EXPECT_FALSE(client::isHeaderLine(":v\r\n"));

    std::vector<psr7::Header> h = {{"content-length", {"3"}}, {"X", {"y"}}};
    // The header in another spelling is removed and the new one is added at the end, so two
    // headers remain and the new one has index 1.
    auto replaced = client::withHeader(h, "Content-Length", "3");
    ASSERT_EQ(replaced.size(), 2u);
    EXPECT_EQ(replaced[1].Name, "Content-Length");
    // With the same spelling and value already there, the list comes back equal, order included.
    std::vector<psr7::Header> exact = {{"Content-Length", {"3"}}, {"X", {"y"}}};
    EXPECT_EQ(client::withHeader(exact, "Content-Length", "3"), exact);
}
