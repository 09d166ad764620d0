// A logged visit through the loopback tunnel server to a real nginx, replayed from the dashboard: the replay reaches
// nginx again and is logged as an entry of its own, with nginx's answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <set>

#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/Recording.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/requestlog/dashboard/tests/Fixture.h"

namespace ravlin::dashboard {
namespace {

using ravlin::testing::json;

// The entries the log pushes, as a page would receive them.
struct Entries : requestlog::Frontend {
    std::mutex mu;
    std::condition_variable changed;
    std::vector<php::Object> seen;
    void Broadcast(const std::string& message) override {
        auto entry = php::JSONDecodeAssoc(message);
        if (!entry || !entry->isArray()) return;
        std::lock_guard lock(mu);
        seen.push_back(entry->asObject());
        changed.notify_all();
    }
    std::optional<php::Object> waitFor(const std::function<bool(const php::Object&)>& match) {
        std::unique_lock lock(mu);
        std::optional<php::Object> found;
        changed.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const auto& e : seen)
                if (match(e)) found = e;
            return found.has_value();
        });
        return found;
    }
};

// A share of a real nginx through the loopback tunnel server, its forwarder logging into the given log, and a
// dashboard over that log whose replays go through the forwarder.
struct Share {
    requestlog::Logger& logger;
    requestlog::Queue queue{logger, 256};
    ravlin::testing::IoThread io;
    ravlin::testing::TestServer tunnelServer;
    ravlin::testing::Nginx nginx;
    ravlin::testing::RecordingUI ui;
    client::Configuration config{"127.0.0.1", tunnelServer.port(), "secret", std::nullopt, {}, false};
    client::State state;
    client::HTTPClient http{config, &queue};
    client::ProxyManager proxy{config, http};
    std::shared_ptr<client::Client> tunnel;
    TunnelState shown{state};
    // The error of the last refused replay.
    std::optional<std::string> refused;

    Share(requestlog::Logger& log, const std::string& root, const std::string& extra = "")
        : logger(log), nginx(root, "    default_type text/plain;\n" + extra) {
        tunnel = client::Client::New(io.executor(), config, ui, proxy, state);
        tunnel->Exit = [](int) {};
        io.sync([&] { tunnel->Share("http://127.0.0.1:" + std::to_string(nginx.port()), {"demo"}, std::nullopt); });
        tunnelServer.waitEvent("line", 1);
    }
    auto dashboard() {
        Options o;
        o.Logger = &logger;
        o.State = &shown;
        o.Config = [] { return PageConfig{100, ""}; };
        o.Replay = [this](const std::string& raw) -> std::optional<std::string> {
            auto done = io.run(http.Replay(raw));
            if (!done) return refused = done.error();
            return std::nullopt;
        };
        Limits limits;
        limits.firstPort = 0;
        return Server::Listen(std::move(o), limits);
    }
};

TEST(ReplayTunnelTest, ReplayReachesNginxAndIsLoggedAsANewEntry) {
    std::string root = plix::testing::makeTempDir("www");
    plix::testing::writeFile(root + "/hello.txt", "hello from nginx");
    Entries entries;
    requestlog::Options options;
    options.Dir = plix::testing::makeTempDir("log");
    options.Token = "secret";
    requestlog::Logger logger(options, nullptr, nullptr, &entries);
    Share share(logger, root);
    ASSERT_TRUE(share.nginx.running()) << share.nginx.errorLog();
    auto& io = share.io;
    auto& tunnelServer = share.tunnelServer;
    auto& queue = share.queue;
    auto server = share.dashboard();
    ASSERT_TRUE(server.has_value()) << server.error().Message;

    const std::string raw =
        "GET /hello.txt?x=1 HTTP/1.1\r\nHost: site.test\r\nX-Original-Host: demo.share.test\r\n"
        "x-ravlin-request-id: visit-1\r\n\r\n";
    tunnelServer.command(json{{"cmd", "visit"},
                              {"conn", 1},
                              {"id", "v1"},
                              {"header", R"({"type":"http","host":"site.test","subdomain":"demo"})"},
                              {"data", ravlin::testing::base64Encode(raw)}});
    auto answered = [](const std::string& id) {
        return [id](const php::Object& e) {
            return php::ToString(e.Value("id")) == id && !e.Value("status_code").isNull();
        };
    };
    ASSERT_TRUE(entries.waitFor(answered("visit-1")));

    std::string port = std::to_string((*server)->Port());
    std::string answer =
        testing::exchange((*server)->Port(), "GET /api/replay/visit-1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                                 "\r\nX-Dashboard-Secret: " + (*server)->Secret() + "\r\n\r\n");
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n\r\n");
    auto replayed = entries.waitFor([](const php::Object& e) {
        return php::ToString(e.Value("id")) != "visit-1" && php::ToString(e.Value("request_uri")) == "/hello.txt?x=1" &&
               e.Value("status_code") == php::Value(200);
    });
    ASSERT_TRUE(replayed);
    std::string id = php::ToString(replayed->Value("id"));
    ASSERT_TRUE(queue.LogRequestAndWait("GET /barrier HTTP/1.1\r\nHost: site.test\r\n\r\n").has_value());
    // The answer's status is listed as its head is read; its body is stored once the rest has come.
    auto found = logger.Find(id);
    testing::eventually([&] {
        found = logger.Find(id);
        return !found.has_value() || !*found || ((*found)->response && !(*found)->response->body.empty());
    });
    ASSERT_TRUE(found.has_value() && *found);
    ASSERT_TRUE((*found)->response);
    EXPECT_EQ((*found)->response->body, "hello from nginx");
    // The original stays as it was, beside the replay.
    auto list = logger.RequestList();
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->size(), 3u);
    (*server).reset();
    io.stop();
}

// A replay is stored before it is sent: when the store fails, the dashboard gets the error (its connection closes
// without an answer) and nothing reaches the site.
TEST(ReplayTunnelTest, AReplayTheStoreRefusesIsNeitherAnsweredNorSent) {
    std::string root = plix::testing::makeTempDir("www");
    plix::testing::writeFile(root + "/hello.txt", "hello from nginx");
    const std::string visits = plix::testing::makeTempDir("nginx-log") + "/access.log";
    requestlog::Options options;
    // A log folder below a plain file: no store can be opened.
    options.Dir = plix::testing::makeTempDir("log") + "/file";
    plix::testing::writeFile(options.Dir, "not a folder");
    options.Dir += "/logs";
    options.Token = "secret";
    requestlog::Logger logger(options);
    Share share(logger, root, "    access_log " + visits + ";\n");
    ASSERT_TRUE(share.nginx.running()) << share.nginx.errorLog();
    auto server = share.dashboard();
    ASSERT_TRUE(server.has_value()) << server.error().Message;

    const std::string port = std::to_string((*server)->Port());
    const std::string body =
        R"({"method":"GET","uri":"/hello.txt","headers":{"Host":"site.test","x-ravlin-request-id":"r1"},"body":""})";
    std::string answer = testing::exchange(
        (*server)->Port(), "POST /api/replay-modified HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                               "\r\nX-Dashboard-Secret: " + (*server)->Secret() +
                               "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\n\r\n" + body);
    EXPECT_EQ(answer, "");
    ASSERT_TRUE(share.refused.has_value());
    EXPECT_FALSE(share.refused->empty());
    // A request of our own after the refused one: nginx has logged it, and it is the only one.
    std::string direct =
        testing::exchange(share.nginx.port(), "GET /barrier HTTP/1.1\r\nHost: site.test\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(direct.starts_with("HTTP/1.1 404")) << direct;
    std::string seen = plix::testing::readFile(visits);
    EXPECT_NE(seen.find("GET /barrier"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("/hello.txt"), std::string::npos) << seen;
    (*server).reset();
    share.io.stop();
}

}  // namespace
}  // namespace ravlin::dashboard
