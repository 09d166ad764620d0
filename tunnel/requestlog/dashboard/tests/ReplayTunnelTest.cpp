// A logged visit through the loopback tunnel server to a real nginx, replayed from the dashboard: the replay reaches
// nginx again and is logged as an entry of its own, with nginx's answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <set>

#include "tunnel/client/client/Client.h"
#include "tunnel/client/client/Proxy.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/Recording.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/php/php/Json.h"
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

TEST(ReplayTunnelTest, ReplayReachesNginxAndIsLoggedAsANewEntry) {
    std::string root = plix::testing::makeTempDir("www");
    plix::testing::writeFile(root + "/hello.txt", "hello from nginx");
    Entries entries;
    requestlog::Options options;
    options.Dir = plix::testing::makeTempDir("log");
    options.Token = "secret";
    requestlog::Logger logger(options, nullptr, nullptr, &entries);
    requestlog::Queue queue(logger, 256);

    ravlin::testing::IoThread io;
    ravlin::testing::TestServer tunnelServer;
    ravlin::testing::Nginx nginx(root, "    default_type text/plain;\n");
    ASSERT_TRUE(nginx.running()) << nginx.errorLog();
    ravlin::testing::RecordingUI ui;
    client::Configuration config("127.0.0.1", tunnelServer.port(), "secret", std::nullopt, {}, false);
    client::State state;
    client::HTTPClient http{config, &queue};
    client::ProxyManager proxy{config, http};
    auto tunnel = client::Client::New(io.executor(), config, ui, proxy, state);
    tunnel->Exit = [](int) {};
    io.sync([&] { tunnel->Share("http://127.0.0.1:" + std::to_string(nginx.port()), {"demo"}, std::nullopt); });
    tunnelServer.waitEvent("line", 1);

    TunnelState shown(state);
    Options o;
    o.Logger = &logger;
    o.State = &shown;
    o.Config = [] { return PageConfig{100, ""}; };
    o.Replay = [&](const std::string& raw) -> std::optional<std::string> {
        auto done = io.run(http.Replay(raw));
        if (!done) return done.error();
        return std::nullopt;
    };
    Limits limits;
    limits.firstPort = 0;
    auto server = Server::Listen(std::move(o), limits);
    ASSERT_TRUE(server.has_value()) << server.error().Message;

    const std::string raw = "GET /hello.txt?x=1 HTTP/1.1\r\nHost: site.test\r\nX-Original-Host: demo.share.test\r\n"
                            "x-ravlin-request-id: visit-1\r\n\r\n";
    tunnelServer.command(json{{"cmd", "visit"}, {"conn", 1}, {"id", "v1"},
                              {"header", R"({"type":"http","host":"site.test","subdomain":"demo"})"},
                              {"data", ravlin::testing::base64Encode(raw)}});
    auto answered = [](const std::string& id) {
        return [id](const php::Object& e) { return php::ToString(e.Value("id")) == id && !e.Value("status_code").isNull(); };
    };
    ASSERT_TRUE(entries.waitFor(answered("visit-1")));

    std::string port = std::to_string((*server)->Port());
    std::string answer = testing::exchange((*server)->Port(), "GET /api/replay/visit-1 HTTP/1.1\r\nHost: 127.0.0.1:" + port +
                                                                   "\r\nX-Dashboard-Secret: " + (*server)->Secret() + "\r\n\r\n");
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n\r\n");
    auto replayed = entries.waitFor([](const php::Object& e) {
        return php::ToString(e.Value("id")) != "visit-1" && php::ToString(e.Value("request_uri")) == "/hello.txt?x=1" &&
               e.Value("status_code") == php::Value(200);
    });
    ASSERT_TRUE(replayed);
    std::string id = php::ToString(replayed->Value("id"));
    ASSERT_TRUE(queue.LogRequestAndWait("GET /barrier HTTP/1.1\r\nHost: site.test\r\n\r\n").has_value());
    auto found = logger.Find(id);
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

}  // namespace
}  // namespace ravlin::dashboard
