// The dashboard's side of the WebSocket opening handshake, check by check.
#include <gtest/gtest.h>

#include <cmath>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "tests/support/TempHome.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/client/ws/ServerHandshake.h"
#include "tunnel/client/ws/WebSocket.h"
#include "tests/support/RootOnly.h"

using namespace ravlin;

namespace {

// The accept value expected in the first test is computed from this key, so the two have to change
// together.
const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";

// The blank line that ends a head is added here, so callers pass only whole lines, each with its
// own CRLF. A head that does not parse fails the test and comes back as an empty, refused answer,
// which keeps the null request from being dereferenced.
std::pair<std::string, bool> handshake(const std::string& head) {
    auto request = psr7::ParseRequest(head + "\r\n");
    EXPECT_TRUE(request) << head;
    if (!request) return {"", false};
    return ws::ServerHandshake(*request);
}

// The extra text goes last and must be empty or made of complete header lines, since handshake()
// puts the closing blank line right behind it. Connection carries two tokens on purpose: a check
// that compared the whole value with "Upgrade" would refuse this head.
std::string upgrade(const std::string& extra, const std::string& keyValue = key, const std::string& version = "13") {
    return "GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " +
           keyValue + "\r\nSec-WebSocket-Version: " + version + "\r\n" + extra;
}

}  // namespace

TEST(ServerHandshake, AcceptsAndAnswersWithTheRfcAcceptValue) {
    // An offer of client_max_window_bits without a value is fine here, while
    // server_max_window_bits without one is refused in the next test.
    auto [text, ok] = handshake(upgrade("Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n"));
    EXPECT_TRUE(ok);
    EXPECT_EQ(text,
              "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nX-Powered-By: Ratchet/0.4.4\r\n\r\n");
    // The padding is optional. 22 Base64 characters carry 132 bits, which is 16 whole bytes, with
    // or without the two equals signs. One character more, as in the refused key further down,
    // gives 138 bits and so a 17th byte.
    for (std::string accepted : {"dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ=="})
        EXPECT_TRUE(handshake(upgrade("", accepted)).second) << accepted;
    // Only the number at the front counts, cut to a whole one: "13.9" and "13abc" both pass as 13.
    for (std::string version : {"13", " 13", "13.9", "13abc"})
        EXPECT_TRUE(handshake(upgrade("", key, version)).second) << version;
}

TEST(ServerHandshake, Refusals) {
    // This is everything behind the status text of a 426 answer. It begins with the CRLF that ends
    // the status line and tells the client which upgrade and version would be taken; the 400 and
    // 505 answers below use the plain ending instead.
    const std::string suggestion =
        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nX-Powered-By: Ratchet/0.4.4\r\n\r\n";
    const std::string plain = "\r\nX-Powered-By: Ratchet/0.4.4\r\n\r\n";
    // The cases also pin the order of the checks, because the early heads lack more than one
    // thing. The POST has no Upgrade header and still gets 405, so the method is looked at first;
    // the h2c head has no Connection header and is answered for its Upgrade value; the head with
    // only keep-alive has no key and is answered for Connection. Moving a check changes which
    // answer such a head gets.
    struct Case {
        std::string head, answer;
    } cases[] = {
        {"POST /ws HTTP/1.1\r\nHost: a\r\n",
         "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\nX-Powered-By: Ratchet/0.4.4\r\n\r\n"},
        {"GET /ws HTTP/1.0\r\nHost: a\r\n", "HTTP/1.1 505 HTTP Version not supported" + plain},
        {"GET /ws HTTP/1.1\r\nHost: a\r\nHost: b\r\n", "HTTP/1.1 400 Bad Request" + plain},
        {"GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: h2c\r\n",
         "HTTP/1.1 426 Upgrade header MUST be provided" + suggestion},
        {"GET /ws HTTP/1.1\r\nHost: a\r\nUpgrade: WebSocket\r\nConnection: keep-alive\r\n",
         "HTTP/1.1 400 Connection Upgrade MUST be requested" + plain},
        {upgrade("", "dGhlIHNhbXBsZSBub25jZQx"), "HTTP/1.1 400 Invalid Sec-WebSocket-Key" + plain},
        {upgrade("", key, "8"), "HTTP/1.1 426 Upgrade Required" + suggestion},
        {upgrade("Sec-WebSocket-Protocol: chat\r\n"),
         "HTTP/1.1 426 No Sec-WebSocket-Protocols requested supported" + suggestion},
        {upgrade("Sec-WebSocket-Extensions: permessage-deflate; server_max_window_bits\r\n"),
         "HTTP/1.1 400 server_max_window_bits must have a value between 8 and 15." + plain},
        {upgrade(
             "Sec-WebSocket-Extensions: permessage-deflate; client_no_context_takeover; client_no_context_takeover\r\n"),
         "HTTP/1.1 400 client_no_context_takeover specified more than once. Connection must be declined." + plain},
    };
    for (const auto& c : cases) {
        auto [text, ok] = handshake(c.head);
        EXPECT_FALSE(ok) << c.head;
        EXPECT_EQ(text, c.answer) << c.head;
    }
}

TEST(ServerHandshake, DeflateOffersAndNumbers) {
    // An empty refusal means the offers may stand. Options are judged only for permessage-deflate,
    // so the unknown extension passes with its odd option. A semicolon at the end opens one more
    // option with an empty name, which is refused like any unknown name.
    struct Case {
        std::vector<std::string> values;
        std::string refusal;
    } cases[] = {
        {{"x-webkit-deflate-frame; whatever"}, ""},
        {{"permessage-deflate; client_max_window_bits=10", "permessage-deflate"}, ""},
        {{"permessage-deflate; server_max_window_bits = 15 ; server_no_context_takeover"}, ""},
        {{"permessage-deflate; client_max_window_bits=16"},
         "client_max_window_bits must have no value or a value between 8 and 15."},
        {{"permessage-deflate; server_no_context_takeover="}, "server_no_context_takeover must not have a value."},
        {{"permessage-deflate; mode=fast"}, "Option \"mode\"is not valid for permessage deflate"},
        {{"permessage-deflate;"}, "Option \"\"is not valid for permessage deflate"},
    };
    // The failure message prints the first value, so a case needs at least one.
    for (const auto& c : cases) EXPECT_EQ(ws::checkDeflateOptions(c.values), c.refusal) << c.values[0];

    // The text is read as a number and not as digits: "1e1" is 10 and lies between 8 and 15, and
    // "8.0" is whole.
    for (std::string yes : {"8", "8.0", "1e1", " 15 ", "+9"}) EXPECT_TRUE(ws::validWindowBits(yes)) << yes;
    // 9.5 is in range but not whole, and "9a" fails because here, unlike in leadingFloat, nothing
    // may follow the number.
    for (std::string no : {"7", "16", "9.5", "0x9", "", "9a"}) EXPECT_FALSE(ws::validWindowBits(no)) << no;
    // Leading blanks are skipped and reading stops at the first character that no longer fits:
    // 12.5e1 is 125 and "xyz" is ignored.
    EXPECT_EQ(ws::leadingFloat("  12.5e1xyz"), 125.0);
    EXPECT_EQ(ws::leadingFloat(".5"), 0.5);
    EXPECT_EQ(ws::leadingFloat("abc"), 0.0);
    EXPECT_EQ(ws::leadingFloat("1.1"), 1.1);
    // A number too large for a double becomes infinity and not zero or an error.
    EXPECT_TRUE(std::isinf(ws::leadingFloat("1e400")));
    // Each value is itself a comma-separated list. Its tokens are trimmed of spaces and tabs and
    // compared whole, so "upgrades" does not match.
    EXPECT_TRUE(ws::hasUpgradeToken({"keep-alive", " KEEP-ALIVE,\tUpgrade "}));
    EXPECT_FALSE(ws::hasUpgradeToken({"keep-alive", "upgrades"}));
}

namespace {

// An echo server on loopback that answers upgrades with ServerHandshake and speaks WebSocket after a 101.
struct EchoServer {
    // Declared first, because the acceptor and the signal below are built from it and must be
    // destroyed before it.
    ravlin::testing::IoThread io;
    // Port 0 lets the system choose a free port; port() reads back which one it was.
    boost::asio::ip::tcp::acceptor acceptor{io.context(), {boost::asio::ip::make_address("127.0.0.1"), 0}};
    // Guards the two vectors, which the server's coroutines fill while the test's own thread reads
    // them.
    std::mutex mu;
    std::vector<std::string> requests, messages;
    // Set once a peer confirms the echo; "/hold" answers only then, so a page keeps loading until it happened.
    dial::Signal confirmed{io.executor()};

    EchoServer() { boost::asio::co_spawn(io.context(), accept(), boost::asio::detached); }
    // The coroutines use the members, so the thread is stopped before any member is destroyed.
    ~EchoServer() { io.stop(); }
    int port() const { return acceptor.local_endpoint().port(); }

    // Each connection gets a coroutine of its own. Chromium needs that: its "/hold" request stays
    // open while the WebSocket connection does the work that releases it.
    client::task<> accept() {
        for (;;) {
            boost::system::error_code ec;
            auto socket = co_await acceptor.async_accept(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
            if (ec) co_return;
            boost::asio::co_spawn(io.context(), serve(std::make_shared<dial::Conn>(std::move(socket))),
                                  boost::asio::detached);
        }
    }

    client::task<> serve(std::shared_ptr<dial::Conn> conn) {
        // The same reader goes on to the WebSocket after the handshake. It may already hold bytes
        // that arrived behind the head, and a new reader would miss them.
        auto reader = std::make_shared<dial::BufferedReader>(conn, 65536);
        std::string head;
        for (;;) {
            client::error_code ec;
            std::string line = co_await client::readLine(*reader, ec);
            if (ec) co_return;
            head += line;
            // The lines keep their endings, so head is the exact text of the request, blank line
            // included. A bare line feed does not end it.
            if (line == "\r\n") break;
        }
        {
            // The block releases the lock before the next co_await, and the head is noted before
            // it is parsed or routed, so "/hold" requests are in the list too.
            std::lock_guard lock(mu);
            requests.push_back(head);
        }
        auto request = psr7::ParseRequest(head);
        if (!request) co_return;
        if (request->URI().Path() == "/hold") {
            // The result is not looked at: the frame gets its answer after the wait, whether the
            // echo was confirmed or the time ran out.
            co_await confirmed.waitFor(std::chrono::seconds(30));
            client::error_code wec;
            co_await conn->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok", wec);
            conn->close();
            co_return;
        }
        auto [text, accepted] = ws::ServerHandshake(*request);
        client::error_code ec;
        co_await conn->write(text, ec);
        if (!accepted || ec) co_return;
        auto socket = std::make_shared<ws::Conn>(conn, reader, false, "");
        for (;;) {
            client::error_code rec;
            auto message = co_await socket->ReadMessage(rec);
            if (rec) co_return;
            {
                // Noted before the echo goes out, so a client that has seen its echo can rely on
                // the message being in the list.
                std::lock_guard lock(mu);
                messages.push_back(message.payload);
            }
            if (message.payload.starts_with("received ")) confirmed.set();
            co_await socket->SendText("echo: " + message.payload);
        }
    }
};

// Returns what the command wrote to standard output, or nothing if it could not be started. It
// blocks until the command closes its output, which is why the callers put "timeout" in front.
std::string output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

bool have(const std::string& program) {
    return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

TEST(ServerHandshake, NodeWsClientTalksToIt) {
    // ws is Debian's node-ws, in Debian's folder of Node modules (a node from elsewhere does not look there).
    const std::string modules = "/usr/share/nodejs";
    if (!have("node") || !std::filesystem::exists(modules + "/ws/package.json"))
        PLIX_SKIP_MISSING_PROGRAM() << "node and node-ws are needed (scripts/install-deps.sh)";
    const std::string source = RAVLIN_TEST_SOURCE "/node";

    EchoServer server;
    // Error output is merged in, so a warning or stack trace from node breaks the exact comparison
    // and shows up in the failure.
    std::string out = output("NODE_PATH=" + modules + " timeout 30 node " + source +
                             "/wsclient.js ws://127.0.0.1:" + std::to_string(server.port()) + "/ws 2>&1");
    // The compression offer is validated and declined: the answer carries no extension header.
    EXPECT_EQ(out, "extensions=\ngot=echo: hello from node\n");
    // The server is still running at this point, so the lists are read under its lock.
    std::lock_guard lock(server.mu);
    ASSERT_EQ(server.requests.size(), 1u);
    EXPECT_NE(server.requests[0].find("permessage-deflate"), std::string::npos) << server.requests[0];
}

TEST(ServerHandshake, ChromiumTalksToIt) {
    if (!have("chromium")) PLIX_SKIP_MISSING_PROGRAM() << "chromium is needed (scripts/install-deps.sh)";
    EchoServer server;
    const std::string origin = "127.0.0.1:" + std::to_string(server.port());
    // The frame holds the page's load until the browser has confirmed the echo over the socket.
    std::string page = "<html><body><script>const s = new WebSocket('ws://" + origin +
                       "/live');s.onopen = () => s.send('hello from chromium');"
                       "s.onmessage = (e) => { if (!document.body.hasAttribute('data-got')) { "
                       "document.body.setAttribute('data-got', e.data); s.send('received ' + e.data); } };"
                       "s.onerror = () => document.body.setAttribute('data-got', 'error');</script>"
                       "<iframe src='http://" +
                       origin + "/hold'></iframe></body></html>";
    std::string dir = plix::testing::makeTempDir("chromium");
    plix::testing::writeFile(dir + "/page.html", page);
    // The DOM is printed once the page has loaded, and the held frame delays that until data-got
    // is set. The profile lies in the fresh folder as well, so no earlier run affects this one.
    std::string out = output("timeout 60 chromium --headless --no-sandbox --disable-gpu --user-data-dir=" + dir +
                             "/profile --dump-dom file://" + dir + "/page.html 2>/dev/null");
    EXPECT_NE(out.find("data-got=\"echo: hello from chromium\""), std::string::npos) << out;
    std::lock_guard lock(server.mu);
    // Looked up by path, because the frame's request is in the same list and either may come
    // first.
    auto upgrade = std::find_if(server.requests.begin(), server.requests.end(),
                                [](const std::string& r) { return r.starts_with("GET /live "); });
    ASSERT_NE(upgrade, server.requests.end());
    EXPECT_NE(upgrade->find("permessage-deflate"), std::string::npos) << *upgrade;
    // Exactly two messages: the page confirms only while data-got is unset. Without that test each
    // confirmation would be echoed and confirmed again without end.
    EXPECT_EQ(server.messages, (std::vector<std::string>{"hello from chromium", "received echo: hello from chromium"}));
}
