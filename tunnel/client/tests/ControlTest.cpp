// The control connection against the loopback tunnel server: upgrade, authentication, events, faults and
// reconnection.
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"
#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/HTTPClient.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/client/mux/Session.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/client/tests/support/Recording.h"
#include "tunnel/client/tests/support/TestServer.h"

using namespace ravlin;
using namespace std::chrono_literals;
using ravlin::testing::json;

namespace {

struct Share {
    ravlin::testing::IoThread io;
    ravlin::testing::TestServer server;
    ravlin::testing::RecordingUI ui;
    std::shared_ptr<ravlin::testing::ExitRecorder> exits = std::make_shared<ravlin::testing::ExitRecorder>();
    client::Configuration config;
    client::State state;
    client::HTTPClient http;
    client::ProxyManager proxy;
    std::shared_ptr<client::Client> tunnel;

    explicit Share(std::string token = "secret", std::optional<std::string> magic = {})
        : config("127.0.0.1", server.port(), std::move(token), {}, std::move(magic)),
          http(config, nullptr),
          proxy(config, http) {
        tunnel = client::Client::New(io.executor(), config, ui, proxy, state);
        tunnel->Exit = [e = exits](int code) { (*e)(code); };
        tunnel->retryUnit = 100ms;
        tunnel->DashboardPort = 4040;
    }
    ~Share() { io.stop(); }

    void share(const std::string& url = "http://site.test:8080", const std::string& subdomain = "demo") {
        io.sync([&] { tunnel->Share(url, {subdomain}, std::nullopt); });
    }
    void send(int conn, const std::string& line) { server.command({{"cmd", "send"}, {"conn", conn}, {"line", line}}); }
    std::string controlLine(int conn) { return server.waitEvent("line", conn).value("line", ""); }
    void expect(const std::string& line) { EXPECT_TRUE(ui.waitFor(line)) << "never printed: " << line; }
};

}  // namespace

TEST(ControlConnection, UpgradeRequestAndAuthenticateLineAreExact) {
    Share s("tok en/\xc3\xa4");
    client::hubOptions.Member = "ravlin-0123456789abcdef";
    s.share();
    json connected = s.server.waitEvent("connected", 1);
    std::string request = connected.value("request", "");
    std::string port = std::to_string(s.server.port());
    EXPECT_TRUE(
        request.starts_with("GET /ravlin/control?authToken=tok%20en%2F%C3%A4&version=4.6.0&protocol=2 HTTP/1.1\r\n"
                            "Host: 127.0.0.1:" +
                            port +
                            "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
                            "Sec-WebSocket-Key: "))
        << request;
    EXPECT_NE(request.find("==\r\nX-Ravlin-Control: enabled\r\nUser-Agent: Ratchet-Pawl/0.4.1\r\n"
                           "Origin: http://127.0.0.1\r\n\r\n"),
              std::string::npos)
        << request;
    EXPECT_EQ(s.controlLine(1),
              R"({"event":"authenticate","data":{"type":"http","host":"site.test:8080","server_host":null,)"
              R"("subdomain":"demo","hub_member":"ravlin-0123456789abcdef"}})");
}

TEST(ControlConnection, TokenWithControlBytesIsNeverSent) {
    Share s("bad\ntoken");
    s.share();
    s.expect("error: Could not connect to the server.");
    s.expect("error: The auth token contains control characters.");
    EXPECT_TRUE(s.exits->waitForExit());
    EXPECT_FALSE(s.server.has([](const json& e) { return e.value("event", "") == "connected"; }));
}

TEST(ControlConnection, EventsAreHandledAndJunkIsIgnored) {
    Share s("secret", "  a@x.test , ,0, *@y.test ");
    std::vector<std::string> sites;
    s.tunnel->OnAuthenticated = [&](const std::string& site, const std::string& token) {
        sites.push_back(site + " " + token);
    };
    s.share();
    s.controlLine(1);
    s.send(1, "not json");
    s.send(1, "[1,2,3]");
    s.send(1, R"({"event":"unknown","data":{"message":"x"}})");
    s.send(1, R"({"event":"info","data":"not an object"})");
    s.send(1, R"({"event":"authenticated","data":{"server_host":"share.example","message":"Welcome",)"
              R"("closing_message":"Bye","subdomain":"demo"}})");
    s.send(1, R"({"event":"info","data":{"message":42}})");
    s.send(1, R"({"event":"warning","data":{"message":"careful"}})");
    s.send(1, R"({"event":"error","data":{"message":"broken"}})");
    s.send(1, R"({"event":"ping"})");
    EXPECT_EQ(s.controlLine(1), R"({"event":"pong"})");
    s.expect("render-error: broken");
    auto lines = s.ui.lines();
    std::vector<std::string> expected = {
        "info: ",
        "message: Welcome",
        "row: Shared site = site.test:8080",
        "row: Dashboard = http://127.0.0.1:4040",
        "row: Public URL = https://demo.share.example",
        "row: Magic Auth = Enabled (a@x.test, *@y.test)",
        "line: ",
        "info: 42",
        "warn: careful",
        "render-error: broken",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(s.state.Subdomains(), std::vector<std::string>{"http://demo.share.example"});
    EXPECT_EQ(s.state.User(), php::Value(php::Object{{"can_specify_subdomains", 0}}));
    s.io.sync([] {});
    EXPECT_EQ(sites, std::vector<std::string>{"demo.share.example secret"});

    // The closing message comes before the notice of the closed connection, then a reconnection.
    s.server.command({{"cmd", "close"}, {"conn", 1}});
    s.expect("message: Bye");
    s.expect("error: Connection to server closed.");
    s.expect("info: Retrying connection (1/3)");
    s.server.waitEvent("connected", 2);
    s.controlLine(2);
    s.send(2, R"({"event":"authenticated","data":{"subdomain":"demo","user":{"name":"ann"}}})");
    s.expect("row: Public URL = https://demo.127.0.0.1");
    s.io.sync([] {});
    EXPECT_EQ(s.state.Subdomains(), (std::vector<std::string>{"http://demo.share.example", "http://demo.127.0.0.1"}));
    EXPECT_EQ(s.state.User(), php::Value(php::Object{{"name", "ann"}}));
    EXPECT_EQ(sites.size(), 2u);
}

TEST(ControlConnection, RemainingTimeTicksEverySecond) {
    Share s;
    s.share();
    s.controlLine(1);
    s.send(1, R"({"event":"setMaximumConnectionLength","data":{"length":"2"}})");
    s.expect("section:   Remaining time: 00:01:59");
    s.expect("section:   Remaining time: 00:01:58");
    // A second event replaces the ticker; the count goes on from the connection's start.
    s.send(1, R"({"event":"setMaximumConnectionLength","data":{"length":1}})");
    EXPECT_TRUE(s.ui.waitForPrefix("section:   Remaining time: 00:00:5"));
    EXPECT_EQ(client::formatInterval(-5), "00:00:05");
    EXPECT_EQ(client::formatInterval(90061), "01:01:01");
}

TEST(ControlConnection, FatalEventsEndTheProcess) {
    for (std::string event : {"authenticationFailed", "subdomainTaken", "closeWithoutReconnect"}) {
        Share s;
        s.share();
        s.controlLine(1);
        s.send(1, R"({"event":")" + event + R"(","data":{"message":"No."}})");
        EXPECT_TRUE(s.exits->waitForExit()) << event;
        EXPECT_EQ(s.exits->codes(), std::vector<int>{1});
        s.expect(event == "closeWithoutReconnect" ? "render-error: No." : "error: No.");
    }
}

TEST(ControlConnection, ConnectToServerAnswersWithTheAuthenticatedData) {
    Share s;
    std::optional<php::Object> result;
    std::thread waiter(
        [&] { result = s.io.run(s.tunnel->ConnectToServer("site.test:80", "extra", php::Value(), "secret")); });
    s.controlLine(1);
    s.send(1, R"({"event":"authenticated","data":{"subdomain":"extra","server_host":"t.example"}})");
    waiter.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(php::ToString(result->Value("server_host")), "t.example");

    // A failed first attempt answers with nothing.
    std::optional<php::Object> failed = php::Object{};
    std::thread second(
        [&] { failed = s.io.run(s.tunnel->ConnectToServer("site.test:80", "again", php::Value(), "secret")); });
    s.controlLine(2);
    s.send(2, R"({"event":"authenticationFailed","data":{"message":"Invalid token"}})");
    second.join();
    EXPECT_FALSE(failed);
}

TEST(ControlConnection, UpgradeFaultsAreReported) {
    struct Case {
        std::string mode;
        std::vector<std::string> lines;
    } cases[] = {
        {"noproto", {"error: The server does not support version 2 of the Ravlin protocol."}},
        {"proto3", {"error: The server does not support version 2 of the Ravlin protocol."}},
        {"close", {"error: Could not connect to the server.", "error: Connection closed before handshake"}},
        {"hugehead", {"error: Could not connect to the server.", "error: Connection closed before handshake"}},
    };
    for (const auto& c : cases) {
        Share s;
        s.server.upgradeMode(c.mode);
        s.share();
        EXPECT_TRUE(s.exits->waitForExit()) << c.mode;
        for (const auto& line : c.lines) s.expect(line);
    }
    // A wrong accept value: the whole answer is the error text.
    Share s;
    s.server.upgradeMode("badaccept");
    s.share();
    EXPECT_TRUE(s.exits->waitForExit());
    auto lines = s.ui.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "error: Could not connect to the server.");
    EXPECT_TRUE(lines[1].starts_with("error: HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("X-Ravlin-Protocol: 2\r\n\r\n")) << lines[1];
    // The protocol fault closes the WebSocket connection: the server sees it go.
    Share p;
    p.server.upgradeMode("noproto");
    p.share();
    p.server.waitEvent("closed", 1);
}

TEST(ControlConnection, HeaderNamesOfTheAnswerMatchInAnyCase) {
    Share s;
    s.server.upgradeMode("lowercase");
    s.share();
    EXPECT_FALSE(s.controlLine(1).empty());
}

TEST(ControlConnection, ReconnectsAfterOneTwoAndThreeUnitsThenExits) {
    Share s;
    s.share();
    s.controlLine(1);
    s.server.upgradeMode("close");
    auto closedAt = std::chrono::steady_clock::now();
    s.server.command({{"cmd", "close"}, {"conn", 1}});
    EXPECT_TRUE(s.exits->waitForExit());
    std::vector<std::chrono::steady_clock::time_point> retries;
    for (const auto& e : s.ui.entries())
        if (e.line.starts_with("info: Retrying connection")) retries.push_back(e.at);
    ASSERT_EQ(retries.size(), 3u);
    EXPECT_GE(retries[0] - closedAt, 100ms);
    EXPECT_GE(retries[1] - retries[0], 200ms);
    EXPECT_GE(retries[2] - retries[1], 300ms);
    auto lines = s.ui.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info: Retrying connection (1/3)"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info: Retrying connection (2/3)"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "info: Retrying connection (3/3)"), 1);
    EXPECT_EQ(s.exits->codes(), std::vector<int>{1});
}

TEST(ControlConnection, SessionFaultsCloseTheConnection) {
    auto frame = [](std::uint8_t type, std::uint16_t flags, std::uint32_t id, std::uint32_t length) {
        mux::FrameHeader h{0, type, flags, id, length};
        return mux::encodeFrame(h);
    };
    struct Case {
        std::string name;
        std::string bytes;
    } cases[] = {
        // A reset of the control stream ends it.
        {"rst", frame(mux::typeWindowUpdate, mux::flagRST, 1, 0)},
        // More data than the window allows.
        {"overrun", frame(mux::typeData, 0, 1, 300000) + std::string(300000, 'x')},
        // An unknown protocol version.
        {"version", "\x07" + frame(mux::typePing, mux::flagSYN, 0, 1).substr(1)},
        // The server may not open an odd stream.
        {"odd", frame(mux::typeWindowUpdate, mux::flagSYN, 3, 0)},
    };
    for (const auto& c : cases) {
        Share s;
        s.share();
        s.controlLine(1);
        s.server.command({{"cmd", "raw"}, {"conn", 1}, {"data", ravlin::testing::base64Encode(c.bytes)}});
        s.expect("error: Connection to server closed.");
        s.expect("info: Retrying connection (1/3)");
        EXPECT_FALSE(s.server.waitEvent("connected", 2).empty()) << c.name;
    }
}

TEST(ControlConnection, OverLongControlLineEndsTheConnection) {
    Share s;
    s.share();
    s.controlLine(1);
    s.send(1, R"({"event":"info","data":{"message":")" + std::string(1100000, 'a') + R"("}})");
    s.expect("error: Connection to server closed.");
    auto lines = s.ui.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("info: aaa"); }), 0);
}

TEST(ControlConnection, GoAwayKeepsTheControlStream) {
    Share s;
    s.share();
    s.controlLine(1);
    s.server.command({{"cmd", "goaway"}, {"conn", 1}});
    s.send(1, R"({"event":"info","data":{"message":"still here"}})");
    s.expect("info: still here");
}

TEST(Configuration, SchemesAndPatterns) {
    client::Configuration loopback("127.0.0.1", 8080, "t"), remote("tunnel.example", 8080, "t"),
        secure("tunnel.example", 443, "t");
    EXPECT_EQ(loopback.WebSocketScheme(), "ws");
    EXPECT_EQ(client::Configuration("::1", 80, "t").WebSocketScheme(), "ws");
    // The token is in the URL: away from this machine it travels over TLS on any port.
    EXPECT_EQ(remote.WebSocketScheme(), "wss");
    EXPECT_EQ(secure.WebSocketScheme(), "wss");
    EXPECT_EQ(secure.URL("demo"), "demo.tunnel.example");
    EXPECT_EQ(remote.URL("demo"), "demo.tunnel.example:8080");
    EXPECT_TRUE(client::Configuration("h", 1, "t", {}, "").AllowedMagicAuthPatterns().empty());

    auto message = client::authenticateMessage("site.test", "0", php::Value("srv"));
    EXPECT_EQ(
        php::MustJSON(php::Value(message)),
        R"({"event":"authenticate","data":{"type":"http","host":"site.test","server_host":"srv","subdomain":null}})");
    EXPECT_EQ(php::MustJSON(php::Value(client::authenticateTCPMessage(22))),
              R"({"event":"authenticate","data":{"type":"tcp","port":22}})");
}

TEST(ControlConnection, HubMemberIsDrawnOnFirstUseAndKeptForTheProcess) {
    // The child re-runs only this test in a fresh process: nothing but start-up has run there, and no member has
    // been drawn.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(client::hubOptions.Member.empty() ? 0 : 1), ::testing::ExitedWithCode(0), "");

    client::hubOptions = {"", "", std::chrono::milliseconds(0)};
    auto data = [](const std::string& subdomain) {
        return client::authenticateMessage("site.test", subdomain, php::Value()).Value("data").asObject();
    };
    EXPECT_FALSE(data("0").Has("hub_member"));
    EXPECT_TRUE(client::hubOptions.Member.empty()) << "a share without a subdomain needs no member";
    auto sent = [&] { return data("demo").Value("hub_member").asString(); };
    std::string member = sent();
    ASSERT_EQ(member.size(), 23u) << member;
    EXPECT_TRUE(member.starts_with("ravlin-")) << member;
    EXPECT_EQ(member.find_first_not_of("0123456789abcdef", 7), std::string::npos) << member;
    EXPECT_EQ(sent(), member);
    EXPECT_EQ(client::hubOptions.Member, member);
}

TEST(ControlConnection, HubMembershipAndOneReplayPerProcess) {
    Share s;
    std::string wake = plix::testing::makeTempDir("hub") + "/wake";
    plix::testing::writeFile(wake, "  https://wake.example/x\n");
    client::hubOptions = {"ravlin-00000000000000aa", wake, std::chrono::milliseconds(60000)};
    s.share();
    std::string line = s.controlLine(1);
    EXPECT_TRUE(line.ends_with(R"("hub_member":"ravlin-00000000000000aa","wake_url":"https:\/\/wake.example\/x"}})"))
        << line;
    s.send(1, R"({"event":"authenticated","data":{"subdomain":"demo","hub":{"members":3,"response":"first"}}})");
    s.expect("info: Joined the webhook hub <options=bold>demo</> (3 members, first)");
    std::string replay = s.controlLine(1);
    EXPECT_TRUE(replay.starts_with(R"({"event":"hubReplay","data":{"since":)")) << replay;
    auto since = std::stoll(replay.substr(replay.find("since\":") + 7));
    auto now =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_NEAR(static_cast<double>(now - 60000 - since), 0.0, 5000.0);
    // After a reconnection the hub is joined again, but no second replay is asked for.
    s.server.command({{"cmd", "close"}, {"conn", 1}});
    s.controlLine(2);
    s.send(2, R"({"event":"authenticated","data":{"subdomain":"demo","hub":{"members":3,"response":"again"}}})");
    s.expect("info: Joined the webhook hub <options=bold>demo</> (3 members, again)");
    s.send(2, R"({"event":"ping"})");
    EXPECT_EQ(s.controlLine(2), R"({"event":"pong"})");
    client::hubOptions = {client::randomMember(), "", std::chrono::milliseconds(0)};
    EXPECT_EQ(client::hubOptions.Member.size(), 23u);
}
