// The prompt bridge over real HTTP against the running internal API server: questions answered, refused,
// cancelled and timed out, answers of another session refused, a question asked again under its id, the ninth
// waiting question of a session, and the exit report.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <future>
#include <mutex>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/integrations/PromptBridge.h"
#include "tests/support/TempHome.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace {

using namespace plix;
using Json = platform::json::Value;
namespace asio = boost::asio;
namespace http = boost::beast::http;

struct Reply {
    unsigned status = 0;
    Json body;
};

struct PromptBridgeTest : ::testing::Test {
    apitest::RestoredSettings restoredSettings;
    std::unique_ptr<InternalAPIServer> server;
    PromptBridge& bridge = PromptBridge::shared();
    const Json cancelled = Json::parse(R"({"value":null,"cancelled":true})");
    std::mutex seenLock;
    std::vector<Json> seen;  // what the native handler was offered
    std::vector<QString> exits;

    void SetUp() override {
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
        server = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(), nullptr);
        server->sendPortToHelper = [](quint16) {};
        server->studioRoutes().promptTimeout = std::chrono::seconds(60);
        server->start();
        ASSERT_EQ(server->status(), ServiceStatus::active);
        registerNative("run-a");
    }
    void TearDown() override {
        for (const char* token : {"run-a", "run-b"}) bridge.endSession(token);
        server->stop();
    }

    void registerNative(const QString& token) {
        bridge.registerSession(
            token, "blog",
            PromptBridge::NativeHandlers{[this](const Json& payload) {
                                             std::lock_guard guard(seenLock);
                                             seen.push_back(payload);
                                             return payload.value("label", "") != "refuse me";
                                         },
                                         [this](qint64 code, std::optional<QString> reason) {
                                             std::lock_guard guard(seenLock);
                                             exits.push_back(QString::number(code) + " " + reason.value_or("none"));
                                         }});
    }

    // A blocking POST on a thread of its own, as the runner makes it.
    std::future<Reply> post(const std::string& path, Json body) {
        const unsigned short port = server->port();
        return std::async(std::launch::async, [port, path, text = body.dump()] {
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            asio::connect(socket, std::vector{asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port)});
            http::request<http::string_body> request(http::verb::post, path, 11);
            request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
            request.set(http::field::content_type, "application/json");
            request.body() = text;
            request.prepare_payload();
            http::write(socket, request);
            boost::beast::flat_buffer buffer;
            http::response<http::string_body> response;
            http::read(socket, buffer, response);
            return Reply{response.result_int(), Json::parse(response.body(), nullptr, false)};
        });
    }
    std::future<Reply> ask(const QString& token, const QString& id, Json extra = Json::object()) {
        extra["session"] = token.toStdString();
        extra["requestId"] = id.toStdString();
        return post("/cli-prompt", extra);
    }
    bool waiting(const QString& token, const QString& id) {
        return apitest::waitFor([&] { return bridge.pendingRequests(token).contains(id); });
    }
    static Reply get(std::future<Reply>& reply) {
        EXPECT_EQ(reply.wait_for(std::chrono::seconds(30)), std::future_status::ready);
        return reply.get();
    }
};

TEST_F(PromptBridgeTest, AQuestionIsAnsweredByItsOwnSessionOnly) {
    const std::string red = "\x1b[31m", reset = "\x1b[0m";
    auto reply = ask("run-a", "q1", Json{{"label", red + "Region" + reset}, {"type", "text"}, {"default", red + "eu"}});
    ASSERT_TRUE(waiting("run-a", "q1"));
    // What the handler and the Studio see: the shown texts cleaned, the type replaced.
    const std::optional<Json> payload = bridge.pendingPayload("run-a");
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["label"], "Region");
    EXPECT_EQ((*payload)["type"], "prompt.request");
    EXPECT_EQ((*payload)["default"], red + "eu") << "values are passed on as the tool sent them";
    EXPECT_EQ(bridge.pendingPayload("run-b"), std::nullopt);

    // Another session's token cannot answer it, nor a question id that does not wait.
    registerNative("run-b");
    EXPECT_FALSE(bridge.answer("run-b", "q1", Json("stolen"), false));
    EXPECT_FALSE(bridge.answer("run-a", "q-none", Json("x"), false));
    EXPECT_EQ(reply.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    EXPECT_TRUE(bridge.answer("run-a", "q1", Json::array({"eu", 2}), false));
    Reply answered = get(reply);
    EXPECT_EQ(answered.status, 200u);
    EXPECT_EQ(answered.body, Json::parse(R"({"value":["eu",2],"cancelled":false})"));
    EXPECT_TRUE(bridge.pendingRequests("run-a").isEmpty());
    EXPECT_FALSE(bridge.answer("run-a", "q1", Json("late"), false)) << "a finished question takes no answer";

    // No value and not cancelled: null and false.
    auto empty = ask("run-a", "q2");
    ASSERT_TRUE(waiting("run-a", "q2"));
    bridge.answer("run-a", "q2", std::nullopt, false);
    EXPECT_EQ(get(empty).body, Json::parse(R"({"value":null,"cancelled":false})"));
}

TEST_F(PromptBridgeTest, RefusedCancelledTimedOutAndUnknownQuestionsEndCancelled) {
    // Refused by the native handler: at once, nothing recorded.
    Reply refused = [&] {
        auto r = ask("run-a", "r1", Json{{"label", "refuse me"}});
        return get(r);
    }();
    EXPECT_EQ(refused.body, cancelled);
    EXPECT_TRUE(bridge.pendingRequests("run-a").isEmpty());

    // Cancelling the run releases its waiting questions, and only its own.
    registerNative("run-b");
    auto first = ask("run-a", "c1");
    auto second = ask("run-a", "c2");
    auto other = ask("run-b", "c1");
    ASSERT_TRUE(waiting("run-a", "c1") && waiting("run-a", "c2") && waiting("run-b", "c1"));
    bridge.cancelPending("run-a");
    EXPECT_EQ(get(first).body, cancelled);
    EXPECT_EQ(get(second).body, cancelled);
    EXPECT_EQ(other.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Ending the session cancels too, and then the session is unknown.
    bridge.endSession("run-b");
    EXPECT_EQ(get(other).body, cancelled);
    Reply ended = [&] {
        auto r = ask("run-b", "c3");
        return get(r);
    }();
    EXPECT_EQ(ended.status, 404u);
    EXPECT_EQ(ended.body, Json::parse(R"({"error":"unknown session"})"));
    Reply noID = [&] {
        auto r = post("/cli-prompt", Json{{"session", "run-a"}});
        return get(r);
    }();
    EXPECT_EQ(noID.status, 404u);

    // Nobody answers: the time-out ends the wait, and a later answer finds nothing.
    server->studioRoutes().promptTimeout = std::chrono::milliseconds(200);
    auto late = ask("run-a", "t1");
    EXPECT_EQ(get(late).body, cancelled);
    EXPECT_FALSE(bridge.answer("run-a", "t1", Json("too late"), false));
    EXPECT_TRUE(bridge.pendingRequests("run-a").isEmpty());
}

TEST_F(PromptBridgeTest, AQuestionAskedAgainUnderItsIdTakesThePlaceOfTheFirst) {
    auto first = ask("run-a", "dup", Json{{"label", "first"}});
    ASSERT_TRUE(waiting("run-a", "dup"));
    auto second = ask("run-a", "dup", Json{{"label", "second"}});
    // The first ends cancelled rather than waiting for an answer that can no longer reach it.
    EXPECT_EQ(get(first).body, cancelled);
    // Its end did not remove the second, which still waits and gets its answer.
    ASSERT_TRUE(waiting("run-a", "dup"));
    EXPECT_EQ((*bridge.pendingPayload("run-a"))["label"], "second");
    EXPECT_TRUE(bridge.answer("run-a", "dup", Json("two"), false));
    EXPECT_EQ(get(second).body, Json::parse(R"({"value":"two","cancelled":false})"));

    // The same id in another session is another question.
    registerNative("run-b");
    auto mine = ask("run-a", "same");
    auto theirs = ask("run-b", "same");
    ASSERT_TRUE(waiting("run-a", "same") && waiting("run-b", "same"));
    bridge.answer("run-b", "same", Json("b"), false);
    EXPECT_EQ(get(theirs).body["value"], "b");
    bridge.answer("run-a", "same", Json("a"), false);
    EXPECT_EQ(get(mine).body["value"], "a");
}

TEST_F(PromptBridgeTest, TheNinthWaitingQuestionOfASessionIsCancelledAtOnce) {
    std::vector<std::future<Reply>> replies;
    for (int i = 0; i < PromptBridge::maxPendingPerSession; ++i) {
        replies.push_back(ask("run-a", QString("n%1").arg(i)));
        ASSERT_TRUE(waiting("run-a", QString("n%1").arg(i)));
    }
    auto ninth = ask("run-a", "n8");
    EXPECT_EQ(get(ninth).body, cancelled);
    EXPECT_EQ(bridge.pendingRequests("run-a").size(), PromptBridge::maxPendingPerSession);
    // Another session is not held back by this one.
    registerNative("run-b");
    auto other = ask("run-b", "n0");
    ASSERT_TRUE(waiting("run-b", "n0"));
    bridge.answer("run-b", "n0", Json(true), false);
    EXPECT_EQ(get(other).body["value"], true);
    // Once one is answered there is room again.
    bridge.answer("run-a", "n0", Json(0), false);
    EXPECT_EQ(get(replies[0]).body["value"], 0);
    auto room = ask("run-a", "n9");
    ASSERT_TRUE(waiting("run-a", "n9"));
    bridge.cancelPending("run-a");
    EXPECT_EQ(get(room).body, cancelled);
    for (std::size_t i = 1; i < replies.size(); ++i) EXPECT_EQ(get(replies[i]).body, cancelled);
}

TEST_F(PromptBridgeTest, TheExitReportReachesTheRunsOwnerWithZeroForAMissingCode) {
    auto send = [&](Json body) {
        auto r = post("/cli-exit", std::move(body));
        return get(r).status;
    };
    EXPECT_EQ(send(Json{{"session", "run-a"}, {"exitCode", 130}, {"reason", "interrupted"}}), 200u);
    EXPECT_EQ(send(Json{{"session", "run-a"}, {"reason", 5}}), 200u);
    EXPECT_EQ(send(Json{{"session", "run-a"}, {"exitCode", 1e300}}), 200u);
    EXPECT_EQ(send(Json{{"session", "ended"}, {"exitCode", 1}}), 200u);
    std::lock_guard guard(seenLock);
    EXPECT_EQ(exits, (std::vector<QString>{"130 interrupted", "0 none", "0 none"}));
}

}  // namespace
