// A visitor request through the loopback tunnel server to a real nginx, logged through the queue.
#include <gtest/gtest.h>

#include <algorithm>

#include <condition_variable>

#include "tests/support/TempHome.h"
#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/Recording.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/requestlog/Logger.h"

namespace ravlin::requestlog {
namespace {

using ravlin::testing::json;

// Tells when the dashboard channel has seen the response of a request.
struct AnsweredFrontend : Frontend {
    std::mutex mu;
    std::condition_variable changed;
    std::set<std::string> answered;
    void Broadcast(const std::string& message) override {
        auto entry = php::JSONDecodeAssoc(message);
        if (!entry || !entry->isArray() || entry->asObject().Value("status_code").isNull()) return;
        std::lock_guard lock(mu);
        answered.insert(php::ToString(entry->asObject().Value("id")));
        changed.notify_all();
    }
    bool waitFor(const std::string& id) {
        std::unique_lock lock(mu);
        return changed.wait_for(lock, std::chrono::seconds(30), [&] { return answered.count(id) > 0; });
    }
};

TEST(TunnelLogTest, VisitorRequestEndsInTheSiteStoreWithItsResponse) {
    std::string root = plix::testing::makeTempDir("www");
    plix::testing::writeFile(root + "/hello.txt", "hello from nginx");
    std::string dir = plix::testing::makeTempDir("log");
    AnsweredFrontend frontend;
    Options options;
    options.Dir = dir;
    options.Token = "secret";
    Logger logger(options, nullptr, nullptr, &frontend);
    Queue queue(logger, 256);

    ravlin::testing::IoThread io;
    ravlin::testing::TestServer server;
    ravlin::testing::Nginx nginx(root, "    default_type text/plain;\n");
    ASSERT_TRUE(nginx.running()) << nginx.errorLog();
    ravlin::testing::RecordingUI ui;
    client::Configuration config("127.0.0.1", server.port(), "secret", std::nullopt, {}, false);
    client::State state;
    client::HTTPClient http{config, &queue};
    client::ProxyManager proxy{config, http};
    auto tunnel = client::Client::New(io.executor(), config, ui, proxy, state);
    tunnel->Exit = [](int) {};
    io.sync([&] { tunnel->Share("http://127.0.0.1:" + std::to_string(nginx.port()), {"demo"}, std::nullopt); });
    server.waitEvent("line", 1);

    const std::string raw =
        "GET /hello.txt?x=1 HTTP/1.1\r\nHost: site.test\r\nX-Original-Host: demo.share.test\r\n"
        "x-ravlin-request-id: visit-1\r\n\r\n";
    server.command(json{{"cmd", "visit"},
                        {"conn", 1},
                        {"id", "v1"},
                        {"header", R"({"type":"http","host":"site.test","subdomain":"demo"})"},
                        {"data", ravlin::testing::base64Encode(raw)}});
    server.waitFor([](const json& e) { return e.value("event", "") == "response" && e.value("id", "") == "v1"; });
    // The forwarder queues the last log call of an answer before it ends the visitor's stream; a job queued now
    // runs after it.
    ASSERT_TRUE(queue.LogRequestAndWait("GET /barrier HTTP/1.1\r\nHost: site.test\r\n\r\n").has_value());
    ASSERT_TRUE(frontend.waitFor("visit-1"));
    io.stop();

    auto found = logger.Find("visit-1");
    ASSERT_TRUE(found.has_value() && *found) << (found ? "" : found.error().message);
    EXPECT_EQ((*found)->raw.substr(0, 18), "GET /hello.txt?x=1");
    ASSERT_TRUE((*found)->response);
    EXPECT_EQ((*found)->response->statusCode, 200);
    EXPECT_EQ((*found)->response->body, "hello from nginx") << (*found)->response->raw;
    EXPECT_TRUE((*found)->stopTime);
    auto list = logger.RequestList();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 2u);
    // The barrier may have started within the same second as the visit, so the list's order between the two is
    // not fixed: the visit's entry is looked up by its id.
    const auto visit = std::find_if(list->begin(), list->end(), [](const php::Value& entry) {
        return entry.asObject().Value("id") == php::Value("visit-1");
    });
    ASSERT_NE(visit, list->end());
    EXPECT_EQ(visit->asObject().Value("status_code"), php::Value(200));
    logger.Close();
    // The site's log is kept for the next run, private to the user.
    EXPECT_TRUE(std::filesystem::exists(dir + "/demo.share.test.sqlite"));
}

}  // namespace
}  // namespace ravlin::requestlog
