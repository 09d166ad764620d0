/*
 * Checks the Studio host from the outside: browser messages and sidecar answers go in, and the
 * tests read what the recording sessions, sockets and toSidecar list took down. In the Host tests
 * time is moved by hand, through clock and the delayed callbacks that fireDelayed() runs, so
 * time-outs of over a minute cost nothing. Host state is touched through onQueue() or read after
 * drain(), because the host works on a queue of its own. The Frames tests replace the doubles with
 * a real server on loopback, and the last test links the host to a real companion process that is
 * killed and started again.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/websocket.hpp>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/studio/ai/OpenCodeProviderRequestGate.h"
#include "app/studio/host/BrowserSocketFrames.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/HostSessionFocus.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/LoopbackPort.h"

namespace plix {
namespace {

using Json = platform::json::Value;
using hosttest::Host;
using hosttest::RecordingSession;
using hosttest::RecordingSocket;
using sidecartest::waitFor;
using namespace std::chrono_literals;

// Both spellings give the key "shop", so the two browsers share one session. The key loses a
// single ".test" and no more: "shop.test.test" stays "shop.test", a different site from
// "shop.test".
TEST_F(Host, BrowsersBindBySiteKeyTheBuildSiteToTheDashboardAndLateMessagesAreDropped) {
    auto first = browser("Shop.TEST");
    auto second = browser("shop.test");
    ASSERT_EQ(sessions.keys(), QStringList{"shop"});
    auto shop = sessions["shop"];
    EXPECT_EQ(shop->subscribers.size(), 2);
    // Only the first six calls are pinned, in their order; what the second attach adds after them
    // is left open.
    EXPECT_EQ(shop->calls.mid(0, 6),
              (QStringList{"runs off", "greet", "sessionList", "projectFiles", "agentStatus", "resolveRepository"}));
    EXPECT_EQ(types(*first), (QStringList{"context.error", "site.info", "context.error", "site.info"}))
        << "each attach brings the session's browsers up to date";
    EXPECT_EQ(types(*second), (QStringList{"context.error", "site.info"}))
        << "the later one is brought up to date once";
    EXPECT_EQ(studioSiteKey("shop.test.test"), "shop.test");

    // The build site gets no session, so a message from it has to be handled without one.
    auto build = browser("__plix-build__.test");
    EXPECT_FALSE(sessions.contains("__plix-build__"));
    host->handleBrowserMessage(build, R"({"type": "analytics.track"})");
    // The same socket sends before and after its detach, with no drain in between. The order of
    // the calls alone must decide that dev.start reaches the session and dev.stop does not.
    host->handleBrowserMessage(first, R"({"type": "dev.start"})");
    host->detachBrowser(first);
    host->handleBrowserMessage(first, R"({"type": "dev.stop"})");
    drain();
    EXPECT_TRUE(shop->calls.contains("browser dev.start"));
    EXPECT_FALSE(shop->calls.contains("browser dev.stop")) << "after the close the socket is unbound";
    EXPECT_EQ(shop->subscribers.size(), 1);
}

// A click on a waiting question brings the site's open Studio windows, those with the window's powers, to its
// conversation; a page's frame of the Studio, or another site's window, is not told, and with no such window the
// answer is no, so that one opens.
TEST_F(Host, AQuestionsClickBringsOnlyTheSitesStudioWindowsWithPowersToItsConversation) {
    // Three sockets cover the two conditions: frame has the right site but no powers, blog has the
    // powers but another site, and only window meets both.
    auto frame = browser("shop.test", StudioPower::none);
    auto window = browser("shop.test", StudioPower::window);
    auto blog = browser("blog.test", StudioPower::window);
    HostSessionFocus focus(*host);
    // Turns the callback into a return value. waitFor() keeps Qt's event loop running while it
    // polls, so an answer delivered through that loop can arrive; no answer within its time fails
    // the expectation and counts as false.
    const auto show = [&](const QString& site, const QString& conversation) {
        std::optional<bool> answer;
        focus.showStudioWindow(site, conversation, [&](bool shown) { answer = shown; });
        EXPECT_TRUE(waitFor([&] { return answer.has_value(); })) << site.toStdString();
        return answer.value_or(false);
    };
    // Attaching already sent these sockets other messages, so only the studio.show ones are picked
    // out.
    const auto shows = [](const RecordingSocket& socket) {
        QList<Json> out;
        for (const std::string& text : socket.texts)
            if (const Json message = Json::parse(text); message.value("type", "") == "studio.show") out.append(message);
        return out;
    };
    EXPECT_TRUE(show("shop.test", "c1"));
    EXPECT_EQ(shows(*window), (QList<Json>{{{"type", "studio.show"}, {"sessionId", "c1"}}}));
    EXPECT_TRUE(shows(*frame).isEmpty());
    EXPECT_TRUE(shows(*blog).isEmpty());

    // Once the window is gone, the session of shop.test still exists through the frame. The two
    // refusals below thus take different ways: a session without a suitable window, and a site
    // with no session at all.
    host->detachBrowser(window);
    drain();
    EXPECT_FALSE(show("Shop.test", "")) << "only a page's frame is left";
    EXPECT_FALSE(show("docs.test", "c1")) << "no session";
    EXPECT_TRUE(shows(*frame).isEmpty());
    // A detached socket keeps its record, so this is still the one message from the first show.
    EXPECT_EQ(shows(*window).size(), 1);
    EXPECT_TRUE(show("blog.test", ""));
    // An empty conversation leaves sessionId out of the message instead of sending it empty.
    EXPECT_EQ(shows(*blog), (QList<Json>{{{"type", "studio.show"}}}));
}

// Two rounds of open and error show that the greeting belongs to each connection and not to the
// host's start. toSidecar is cleared at the top of a round so that the whole list can be compared,
// order included.
TEST_F(Host, EveryOpenGreetsTheSidecarAndALossResetsTheSessions) {
    auto shop = browser("shop.test");
    const DevtoolsClient::ConnectionStatus open{DevtoolsClient::ConnectionStatus::Kind::open, {}};
    for (int round = 0; round < 2; ++round) {
        toSidecar.clear();
        onQueue([&] { host->handleClientStatus(open); });
        EXPECT_EQ(sidecarTypes(), (QStringList{"server.info", "host.tools.register", "models.list"})) << round;
        EXPECT_EQ(toSidecar[1]["tools"][0]["name"], "GetPlixInsights");
        onQueue([&] {
            host->handleClientStatus({DevtoolsClient::ConnectionStatus::Kind::error, "Connection refused"});
        });
    }
    EXPECT_EQ(sessions["shop"]->calls.count("reset"), 2);
    // The reason for a loss is passed on to the browser's socket as "message"; an open status has
    // no such key.
    EXPECT_EQ(Json::parse(shop->texts.last()),
              (Json{{"type", "devtools.status"}, {"status", "error"}, {"message", "Connection refused"}}));
    EXPECT_EQ(makeDevtoolsStatusMessage(open), (Json{{"type", "devtools.status"}, {"status", "open"}}));

    // sessionRuns counts only as the boolean true, so the string "true" leaves it off. Only a
    // protocolVersion that differs from 1 prints the warning; a sidecar that sends none is
    // accepted silently, and one that names no version is printed as "?".
    struct Case {
        Json info;
        std::string printed;
        bool runs;
    } cases[] = {
        {{{"type", "server.info"}, {"protocolVersion", 3}},
         "[Devtools] plix-devtools-helper ? speaks protocol 3; this Plix supports 1\n",
         false},
        {{{"type", "server.info"}, {"version", "2.1"}, {"protocolVersion", 1}, {"sessionRuns", "true"}}, "", false},
        {{{"type", "server.info"}, {"version", "2.1"}, {"sessionRuns", true}}, "", true},
    };
    for (const Case& c : cases) {
        ::testing::internal::CaptureStdout();
        answer(c.info);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.info.dump();
        EXPECT_EQ(host->sidecarSessionRuns(), c.runs) << c.info.dump();
    }
    // The rows share one host and run in order, so the value goes false, false, true. The session
    // is told of the one change to true, hence a single "runs on".
    EXPECT_EQ(sessions["shop"]->calls.count("runs on"), 1);
}

TEST_F(Host, OneProviderAnswerServesBothWaitersAndTheDashboardAndTimesOutAfterSeventyFiveSeconds) {
    auto a = session("a"), b = session("b"), c = session("c");
    a->subscribers.append(std::make_shared<RecordingSocket>());
    // The request without a session is the dashboard's own. All three are made in one turn of the
    // queue, before an answer can come, so the second and third must join the first request.
    onQueue([&] {
        host->requestOpenCodeProviders(a);
        host->requestOpenCodeProviders(b);
        host->requestOpenCodeProviders(nullptr);
    });
    ASSERT_EQ(sidecarTypes(), QStringList{"opencode.providers.list"}) << "one request for three waiters";
    const std::string id = toSidecar[0]["requestId"];
    ASSERT_EQ(delayed.size(), 1);
    // The one delayed callback is the request's time-out. It is not fired here, since the answer
    // comes first.
    EXPECT_EQ(delayed[0].first, 75s);

    // Replaces the subscribers with one new socket, so that what it holds came after the requests
    // were made.
    auto recorder = [](const std::shared_ptr<RecordingSession>& s) {
        auto socket = std::make_shared<RecordingSocket>();
        s->subscribers = {socket};
        return socket;
    };
    auto sa = recorder(a), sb = recorder(b), sc = recorder(c);
    answer({{"type", "opencode.providers"}, {"requestId", "stale"}, {"connected", Json::array()}});
    EXPECT_TRUE(sa->texts.isEmpty()) << "another request's answer is ignored";
    // Each model tests one way of being free: big-pickle costs 0 and -0.0, which must compare as
    // zero, and zen has no cost but "Free" in its name. An output of 0 does not make paid free,
    // because its input costs 1.
    answer({{"type", "opencode.providers"},
            {"requestId", id},
            {"connected", {"anthropic"}},
            {"all",
             {{{"id", "opencode"},
               {"models",
                {{"big-pickle", {{"name", "Big Pickle"}, {"cost", {{"input", 0}, {"output", -0.0}}}}},
                 {"zen", {{"name", "Zen Free"}}},
                 {"paid", {{"name", "Paid"}, {"cost", {{"input", 1}, {"output", 0}}}}}}}},
              {{"id", "anthropic"}, {"models", Json::object()}},
              {{"id", "unconnected"}}}}});
    EXPECT_EQ(types(*sa), QStringList{"opencode.providers"});
    EXPECT_EQ(types(*sb), QStringList{"opencode.providers"});
    EXPECT_TRUE(sc->texts.isEmpty()) << "only the waiting sessions";
    ASSERT_EQ(dashboard.size(), 1);
    // Two remain although "connected" names only anthropic: opencode is kept without being listed
    // there.
    EXPECT_EQ(dashboard[0]["all"].size(), 2u) << "the unconnected provider is dropped";

    // Free models off: the zero-cost and the "free"-named models are hidden.
    platform::UserDefaults::standard().set("ai_free_models", false);
    // The setting is applied when the message is built, not when the answer is stored, so it takes
    // effect on the cached answer without another request. Of the three opencode models one is
    // left.
    Json filtered;
    onQueue([&] { filtered = host->makeProvidersMessage(); });
    EXPECT_EQ(filtered["all"][0]["models"].size(), 1u);
    EXPECT_TRUE(filtered["all"][0]["models"].contains("paid"));
    platform::UserDefaults::standard().remove("ai_free_models");

    // The cache serves for 29.9 s and is asked again at 30.
    toSidecar.clear();
    // The clock has stood still since the answer, so this makes the cache exactly 29.9 s old. The
    // next 100 ms bring it to 30 s sharp, which already counts as too old.
    clock += 29900ms;
    onQueue([&] { host->requestOpenCodeProviders(c); });
    EXPECT_EQ(types(*sc), QStringList{"opencode.providers"});
    EXPECT_TRUE(toSidecar.isEmpty());
    clock += 100ms;
    // Drops callbacks of the earlier request, so that fireDelayed() below runs only the new
    // request's time-out.
    delayed.clear();
    onQueue([&] { host->requestOpenCodeProviders(c); });
    ASSERT_EQ(sidecarTypes(), QStringList{"opencode.providers.list"});

    // Unanswered: the waiter gets the time-out, and a late answer changes nothing.
    fireDelayed();
    const Json last = Json::parse(sc->texts.last());
    EXPECT_EQ(last["error"], "OpenCode provider discovery timed out. Please retry.");
    EXPECT_EQ(last["requestId"], toSidecar[0]["requestId"]);
    const qsizetype seen = sc->texts.size();
    // This answer carries the right requestId, unlike the stale one above; it is ignored because
    // the time-out has already ended the request.
    answer({{"type", "opencode.providers"}, {"requestId", toSidecar[0]["requestId"]}, {"connected", Json::array()}});
    EXPECT_EQ(sc->texts.size(), seen);
}

TEST_F(Host, EmptyModelListsKeepTheCacheAndAreAskedAgainTenTimesUnlessTheUserRefreshed) {
    auto shop = browser("shop.test");
    answer({{"type", "models.result"}, {"models", {"opencode:opencode/big-pickle"}}});
    EXPECT_EQ(types(*shop).last(), "models");
    toSidecar.clear();
    // Each of the first ten empty answers schedules one retry, and firing it sends one
    // models.list. The eleventh schedules nothing, which makes ten requests for eleven answers.
    for (int i = 1; i <= 11; ++i) {
        answer({{"type", "models.result"}, {"models", Json::array()}});
        EXPECT_EQ(delayed.size(), i <= 10 ? 1 : 0) << i;
        fireDelayed();
    }
    EXPECT_EQ(sidecarTypes().count("models.list"), 10);
    // The model from before the empty answers is still offered.
    EXPECT_EQ(host->cachedModels().value()["models"].size(), 1u);
    answer({{"type", "models.result"}, {"models", {"a", "b"}}});
    EXPECT_EQ(host->cachedModels().value()["models"].size(), 2u);
    // After eleven empty answers in a row a twelfth would schedule nothing; the retry here shows
    // that the list of two models in between set the count back.
    answer({{"type", "models.result"}, {"models", Json::array()}});
    EXPECT_EQ(delayed.size(), 1) << "the counter started again";
    // The user's Refresh asks the providers again: none answering (a model server that stopped) offers none.
    delayed.clear();
    // An empty answer to a refresh is believed: it replaces the cache, is sent to the browsers and
    // is not asked again.
    onQueue([&] { host->requestModels(true); });
    EXPECT_EQ(toSidecar.last(), (Json{{"type", "models.list"}, {"refresh", true}}));
    answer({{"type", "models.result"}, {"models", Json::array()}});
    EXPECT_TRUE(delayed.isEmpty());
    EXPECT_TRUE(host->cachedModels().value()["models"].empty());
    EXPECT_EQ(types(*shop).last(), "models");
}

// The two spellings must meet as one path: "~" is expanded and the trailing "/./" removed before
// they are compared. The second caller joins the pending request, so its nonGit flag is not sent;
// the message is that of the first caller, who passed false.
TEST_F(Host, TwoSessionsOfOneFolderSendOneResolveAndBothCompleteInOrder) {
    QStringList completed;
    host->ensureRepo("~/Sites/shop/./", false, [&](std::optional<QString> id, bool, std::optional<QString>) {
        completed << "first " + id.value_or("-");
    });
    host->ensureRepo(
        QDir::homePath() + "/Sites/shop", true,
        [&](std::optional<QString> id, bool, std::optional<QString>) { completed << "second " + id.value_or("-"); });
    drain();
    ASSERT_EQ(toSidecar.size(), 1);
    EXPECT_EQ(toSidecar[0],
              (Json{{"type", "repo.resolve"}, {"path", (QDir::homePath() + "/Sites/shop").toStdString()}}));
    // The path comes back with a trailing slash, as a sidecar may write it, and must still find
    // both callers.
    answer({{"type", "repo.resolved"},
            {"repo", {{"id", "r1"}, {"path", (QDir::homePath() + "/Sites/shop/").toStdString()}}}});
    EXPECT_EQ(completed, (QStringList{"first r1", "second r1"}));
    host->ensureRepo("~/Sites/shop", true, [](auto, auto, auto) {});
    drain();
    EXPECT_EQ(toSidecar.size(), 2) << "a new request once the answer came";
    EXPECT_EQ(toSidecar[1]["nonGit"], true);
}

// The gate takes the time as an argument, so 75 s pass without waiting. At exactly 75 s a new
// request replaces the old one, and from then on the first id no longer ends anything.
TEST(StudioProviderRequestGate, OneRequestAtATimeForSeventyFiveSeconds) {
    ai::OpenCodeProviderRequestGate gate;
    const auto start = std::chrono::steady_clock::time_point(100s);
    EXPECT_FALSE(gate.finish(QString("x")));
    const auto first = gate.begin(start);
    ASSERT_TRUE(first);
    // The id has the length of a UUID with hyphens and without braces, in capitals.
    EXPECT_EQ(first->size(), 36);
    EXPECT_EQ(*first, first->toUpper());
    EXPECT_FALSE(gate.begin(start + 10s));
    EXPECT_FALSE(gate.begin(start - 10s)) << "a clock set back blocks too";
    const auto second = gate.begin(start + 75s);
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_FALSE(gate.finish(first));
    EXPECT_TRUE(gate.finish(second));
    // With no request pending, an earlier time than the last one is accepted. finish() without an
    // id then ends whichever request is running.
    gate.begin(start);
    EXPECT_TRUE(gate.finish(std::nullopt));
}

// A stored error falls in two ways: the same method and path answered well, or any page loaded
// well. So GET /checkout with 200 clears nothing, as it is neither the failed POST nor marked as a
// page load. A context that is not an object clears the error too.
TEST(PageErrors, AContextClearsTheStoredErrorOnlyWhenItSupersedesIt) {
    const Json error{{"request", {{"method", "POST"}, {"path", "/checkout"}}}};
    struct Case {
        Json context;
        bool supersedes;
    } cases[] = {
        {{{"method", "POST"}, {"path", "/checkout"}, {"status", 200}, {"pageLoad", false}}, true},
        {{{"method", "POST"}, {"path", "/checkout"}, {"status", 500}}, false},
        {{{"method", "GET"}, {"path", "/"}, {"status", 404}, {"pageLoad", true}}, false},
        {{{"method", "GET"}, {"path", "/"}, {"status", 200}, {"pageLoad", true}}, true},
        {{{"method", "GET"}, {"path", "/checkout"}, {"status", 200}}, false},
        {Json::array(), true},
    };
    for (const Case& c : cases) EXPECT_EQ(contextSupersedesError(error, c.context), c.supersedes) << c.context.dump();
    // An error that is not an object is sent as null, which tells the browser that there is none.
    EXPECT_EQ(makeContextErrorMessage(Json::array({1})), (Json{{"type", "context.error"}, {"error", nullptr}}));
}

// A page's PHP error is what the dump loader reported for the run the page load names, whichever comes first, and
// the browser's chip shows it as it stands; what a page itself reports as PHP's, or a run no page load named, is
// none of it.
TEST_F(Host, APageLoadTakesItsPhpErrorOnlyFromTheRunItNames) {
    auto shop = browser("shop.test");
    // The run names are 20 hexadecimal digits. The name "Fatal error" used further down breaks
    // that shape on purpose.
    const std::string first = "0123456789abcdef0123", second = "fedcba9876543210fedc";
    auto fatal = [](const std::string& run) {
        return Json{{"payload_type", "log"},
                    {"request_id", run},
                    {"data",
                     {{"level", "error"},
                      {"message",
                       "Uncaught Error: Call to undefined function nope() in /srv/shop/index.php:3\nStack trace:\n"
                       "#0 {main}\n  thrown"},
                      {"context",
                       {{"file", "/srv/shop/index.php"},
                        {"line", 3},
                        {"fatal", "Fatal error"},
                        {"exception", {{"trace", "#0 {main}\n  thrown"}}}}}}}};
    };
    auto load = [](const std::string& run, int status, bool pageLoad = true) {
        return Json{
            {"method", "GET"}, {"path", "/?fatal=1"}, {"status", status}, {"pageLoad", pageLoad}, {"phpRun", run}};
    };
    const Json context{{"url", "http://shop.test/?fatal=1"}};
    const Json answered{{"type", "http"}, {"message", "GET / answered 500"}, {"status", 500}};
    // The merged error: message is the "fatal" label, a colon and the first line of the logged
    // message, without its stack trace. File, line and stack come from the log's context, the url
    // from the page's context, and status and request from the page load.
    const Json php{
        {"type", "php"},
        {"message", "Fatal error: Uncaught Error: Call to undefined function nope() in /srv/shop/index.php:3"},
        {"filename", "/srv/shop/index.php"},
        {"lineno", 3},
        {"stack", "#0 {main}\n  thrown"},
        {"url", "http://shop.test/?fatal=1"},
        {"status", 500},
        {"request", {{"method", "GET"}, {"path", "/?fatal=1"}}}};
    // No stored error and a stored null both read as null, so one comparison covers both.
    auto latest = [&] {
        std::optional<Json> error;
        onQueue([&] { error = host->latestPageError("shop"); });
        return error.value_or(Json(nullptr));
    };
    auto chip = [&] { return Json::parse(shop->texts.last()); };

    // The run's error came first.
    host->deliverPhpFatal(fatal(first));
    // The error of the run was delivered before any page named it, so the host has to hold it by
    // its run until this load asks for it.
    host->deliverPageError("shop.test", answered, load(first, 500), context);
    EXPECT_EQ(latest(), php);
    EXPECT_EQ(chip(), (Json{{"type", "context.error"}, {"error", php}}));
    // The page first: its own report stands until its run's error comes.
    host->deliverPageError("shop.test", answered, load(second, 500), context);
    EXPECT_EQ(latest(), answered);
    host->deliverPhpFatal(fatal(second));
    EXPECT_EQ(latest(), php);
    EXPECT_EQ(chip(), (Json{{"type", "context.error"}, {"error", php}}));

    // A visitor's line that a page reports as PHP's is not heard: the page loaded well, and clears the error.
    const std::string third = "aaaaaaaaaabbbbbbbbbb";
    host->deliverPageError("shop.test", Json{{"type", "php"}, {"message", "Fatal error: Uncaught visitor's line"}},
                           load(third, 200), context);
    EXPECT_EQ(latest(), Json(nullptr));
    // A run's error goes to the page load that names it alone: not to a request the page made, nor to a name of
    // another shape, nor to a page of a run that reported nothing.
    for (const Json& request : {load(third, 200, false), load("Fatal error", 200), load(second, 200)})
        host->deliverPageError("shop.test", Json(nullptr), request, context);
    // Neither delivery may show: a page load did name "Fatal error", but that is not a run's name,
    // and no page load named the run of c's. The loop before also named run second again, whose
    // error had already gone to its own page.
    host->deliverPhpFatal(fatal("Fatal error"));
    host->deliverPhpFatal(fatal("cccccccccccccccccccc"));
    EXPECT_EQ(latest(), Json(nullptr));
    // The load that named run third came before three other requests and two other deliveries. It
    // must still be waiting for its error after all of them.
    host->deliverPhpFatal(fatal(third));
    EXPECT_EQ(latest()["message"], php["message"]) << "the page load of that run had it";
}

// The raw bytes a browser receives: the handshake done by hand, then the frame headers read as they come.
class Frames : public ::testing::Test {};

TEST_F(Frames, OneUnmaskedFinFrameWithTheShortestLengthThroughTheSessionsWriter) {
    platform::http::HttpServer server;
    std::promise<platform::http::WebSocketPtr> opened;
    // The promise hands the server's end of the connection to the test. It can be set only once,
    // so this server must see a single client.
    server.router().add("GET", "/ws", [&](platform::http::Request&) {
        auto handlers = std::make_shared<platform::http::WebSocketHandlers>();
        handlers->connected = [&](const platform::http::WebSocketPtr& s) { opened.set_value(s); };
        platform::http::Response response;
        response.upgrade = handlers;
        return response;
    });
    ASSERT_TRUE(server.start(0));
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket raw(ioc);
    raw.connect({boost::asio::ip::make_address("127.0.0.1"), *server.boundPort()});
    const std::string handshake =
        "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    boost::asio::write(raw, boost::asio::buffer(handshake));
    boost::asio::streambuf head;
    boost::asio::read_until(raw, head, "\r\n\r\n");
    // Drops the whole reply to the handshake. No frame can be lost with it, because the server
    // sends none before the test writes the first.
    head.consume(head.size());
    auto session = opened.get_future().get();
    setSocketSendTimeout(10, *session);

    // The first byte, 0x81, is the final-frame bit with the text opcode; the second is the length,
    // without the mask bit. Up to 125 it stands there itself, 0x7E announces two more bytes and
    // 0x7F eight. The length counts UTF-8 bytes and not characters: 100 times U+00E9 makes 200, or
    // 0xC8, and so needs the two-byte form.
    struct Case {
        QString text;
        std::vector<unsigned char> header;
    } cases[] = {
        {"", {0x81, 0x00}},
        {QString(125, 'a'), {0x81, 0x7D}},
        {QString(126, 'a'), {0x81, 0x7E, 0x00, 0x7E}},
        {QString(100, QChar(0x00E9)), {0x81, 0x7E, 0x00, 0xC8}},
        {QString(65535, 'a'), {0x81, 0x7E, 0xFF, 0xFF}},
        {QString(65536, 'a'), {0x81, 0x7F, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeWebSocketTextFrame(c.text, *session));
        std::vector<unsigned char> header(c.header.size());
        boost::asio::read(raw, boost::asio::buffer(header));
        EXPECT_EQ(header, c.header) << c.text.size();
        // The payload is read to its exact size, so the next row's header starts at the next byte
        // on the wire.
        std::string payload(c.text.toUtf8().size(), '\0');
        boost::asio::read(raw, boost::asio::buffer(payload));
        EXPECT_EQ(payload, c.text.toStdString());
    }
    // The socket closes without a WebSocket close frame, and the server notices in its own time,
    // hence the wait.
    raw.close();
    ASSERT_TRUE(waitFor([&] { return !session->isOpen(); }));
    server.stop();
    EXPECT_FALSE(writeWebSocketTextFrame("late", *session)) << "a closed session fails the write at once";
}

TEST_F(Frames, ABrowserThatStopsReadingIsDroppedAfterTheSendTimeOutWhileAnotherKeepsReceiving) {
    platform::http::HttpServer server;
    std::mutex lock;
    QList<platform::http::WebSocketPtr> sockets;
    std::atomic<int> closed{0};
    server.router().add("GET", "/ws", [&](platform::http::Request&) {
        auto handlers = std::make_shared<platform::http::WebSocketHandlers>();
        // 1 GiB is far above the 100 MiB that the loop below can write at most (400 times 256
        // KiB), so the session cannot end for a full queue and only the send time-out is left.
        handlers->sendQueueLimit = 1u << 30;
        handlers->connected = [&](const platform::http::WebSocketPtr& s) {
            // The limit is set before the socket enters the list, so the test cannot write to one
            // that lacks it.
            setSocketSendTimeout(1, *s);
            std::lock_guard guard(lock);
            sockets.append(s);
        };
        handlers->disconnected = [&](const platform::http::WebSocketPtr&) { ++closed; };
        platform::http::Response response;
        response.upgrade = handlers;
        return response;
    });
    ASSERT_TRUE(server.start(0));
    namespace websocket = boost::beast::websocket;
    boost::asio::io_context ioc;
    auto open = [&] {
        auto ws = std::make_unique<websocket::stream<boost::asio::ip::tcp::socket>>(ioc);
        ws->next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), *server.boundPort()});
        // A small receive buffer fills soon when nobody reads, and the server's sends then stall.
        int size = 4096;
        ::setsockopt(ws->next_layer().native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        ws->handshake("127.0.0.1", "/ws");
        return ws;
    };
    // One at a time, so that the server's first socket is the stalled browser's whichever thread accepts them.
    const auto accepted = [&](qsizetype count) {
        return waitFor([&] {
            std::lock_guard guard(lock);
            return sockets.size() == count;
        });
    };
    auto stalled = open();
    ASSERT_TRUE(accepted(1));
    auto reader = open();
    ASSERT_TRUE(accepted(2));
    const QString chunk(256 * 1024, 'x');
    // The stalled browser's writes keep being accepted until one outlives the limit; then its session is gone.
    bool failed = false;
    // The pauses alone add up to 8 s over 400 rounds, well beyond the limit of one second, so the
    // loop ends by the failure or not at all within the test's terms.
    for (int i = 0; i < 400 && !failed; ++i) {
        failed = !writeWebSocketTextFrame(chunk, *sockets[0]);
        if (!failed) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(failed);
    // Exactly one: the reader's session must not be closed along with the stalled one.
    EXPECT_TRUE(waitFor([&] { return closed.load() == 1; }));
    ASSERT_TRUE(writeWebSocketTextFrame("still here", *sockets[1]));
    boost::beast::flat_buffer buffer;
    reader->read(buffer);
    EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "still here");
    server.stop();
}

// The companion as the service runs it: a program of its own, its token in the environment.
TEST(CompanionLink, EachOpenGreetsTheCompanionAndItsReturnAfterAKillGreetsAgain) {
    setDevtoolsSwitchCacheForTesting(true);
    // The port is chosen up front because the second companion has to come back on the one the
    // host keeps trying.
    const int port = plix::testing::freeLoopbackPort();
    const std::string token = "f00d";
    auto startCompanion = [&](QProcess& process) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("FERROMYST_PORT", QString::number(port));
        environment.insert("PLIX_DEVTOOLS_TOKEN", QString::fromStdString(token));
        environment.insert("FERROMYST_DATA_DIR", QDir::homePath() + "/companion");
        process.setProcessEnvironment(environment);
        process.start(DEVTOOLS_HELPER, {});
        ASSERT_TRUE(process.waitForStarted());
        // A started process may not be listening yet; only an answer from /health shows that it
        // is.
        ASSERT_TRUE(waitFor([&] { return sidecartest::httpRequest(port, "GET", "/health").status == 200; }));
    };
    // Parsing without exceptions makes an unanswered request count as 0 instead of ending the
    // test, so waitFor() can poll with it.
    auto received = [&](const std::string& type) {
        int n = 0;
        for (const Json& m :
             Json::parse(sidecartest::httpRequest(port, "GET", "/test/received?token=" + token).body, nullptr, false))
            n += m.is_object() && m.value("type", "") == type;
        return n;
    };
    QProcess companion;
    startCompanion(companion);

    QMap<QString, std::shared_ptr<RecordingSession>> sessions;
    std::mutex lock;
    DevtoolsOrchestrator::Options options;
    options.port = port;
    options.token = QString::fromStdString(token);
    options.makeSession = [&](const QString& key, std::weak_ptr<DevtoolsOrchestrator>) {
        auto session = std::make_shared<RecordingSession>(key);
        std::lock_guard guard(lock);
        sessions[key] = session;
        return session;
    };
    auto host = DevtoolsOrchestrator::create(std::move(options));
    auto widget = std::make_shared<RecordingSocket>();
    host->attachBrowser(widget, "shop.test", StudioPower::window);
    // The texts are read on the host's queue, so that the test does not walk the list while the
    // host adds to it. The list keeps growing, which is why the later checks look for a status in
    // it instead of comparing all of it.
    auto statuses = [&] {
        QStringList out;
        host->queue().syncFor(
            [&] {
                for (const std::string& text : widget->texts) {
                    const Json m = Json::parse(text);
                    if (m.value("type", "") == "devtools.status")
                        out.append(QString::fromStdString(m.value("status", "")));
                }
            },
            10s);
        return out;
    };
    ASSERT_TRUE(waitFor([&] {
        return received("server.info") == 1 && received("host.tools.register") == 1 && received("models.list") == 1;
    }));
    // Shows that the link works both ways: the companion's answer to models.list has arrived.
    ASSERT_TRUE(waitFor([&] { return host->cachedModels().has_value(); }));
    EXPECT_EQ(statuses(), (QStringList{"connecting", "open"}));

    companion.kill();
    companion.waitForFinished();
    // The loss must be seen before the second companion starts; otherwise the greeting below might
    // not prove a new connection.
    ASSERT_TRUE(waitFor([&] { return statuses().contains("disconnected"); }));
    EXPECT_TRUE(statuses().contains("error"));
    host->queue().syncFor([&] { EXPECT_GE(sessions["shop"]->calls.count("reset"), 1); }, 10s);

    QProcess back;
    startCompanion(back);
    // The client retries every second; the new companion is greeted as the first was.
    ASSERT_TRUE(waitFor(
        [&] {
            // At least one of each, where the first start asked for exactly one: a link that opens
            // more than once while it retries still passes.
            return received("server.info") >= 1 && received("host.tools.register") >= 1 && received("models.list") >= 1;
        },
        30000));
    back.kill();
    back.waitForFinished();
}

}  // namespace
}  // namespace plix
