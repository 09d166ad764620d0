// The platform API against the loopback fake: token checks, the server network and team domains, each asked once
// per process, and the empty answers that a failing platform leaves.
#include <gtest/gtest.h>

#include "tests/support/TempHome.h"
#include "tunnel/commands/Platform.h"
#include "tunnel/commands/tests/support/FakePlatform.h"
#include "tunnel/php/core/Json.h"

using namespace ravlin;
using namespace ravlin::commands;
using ravlin::commands::testing::FakePlatform;

namespace {

// A command whose configuration points at the fake; every test starts as a fresh process would.
struct Client {
    std::unique_ptr<app::Config> config;
    app::Runtime rt;
    Command command;

    explicit Client(const std::optional<php::Value>& platformURL) {
        forgetPlatformAnswers();
        std::string home = plix::testing::makeTempDir("home");
        config::Environment env;
        env.Set("HOME", home);
        config = std::move(app::LoadConfig(env, "").config);
        if (platformURL) config->Set("ravlin.platform_url", *platformURL);
        rt.Config = config.get();
        command.RT = &rt;
    }
    platform api(const std::string& token) { return platform(&command, token); }
};

std::string json(const php::Value& value) { return php::JSONEncode(value, 0).value(); }

TEST(Platform, EndpointAndSetUp) {
    struct Case {
        std::optional<php::Value> configured;
        std::string endpoint;
        bool setUp;
    };
    const Case cases[] = {
        {std::nullopt, "https://ravlin.tarvimox.de/api/", true},
        {php::Value("http://127.0.0.1:9/"), "http://127.0.0.1:9//api/", true},
        {php::Value(""), "/api/", false},
        {php::Value(), "/api/", false},
        {php::Value(std::int64_t{0}), "0/api/", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.endpoint);
        Client client(c.configured);
        EXPECT_EQ(client.api("t").endpoint(), c.endpoint);
        EXPECT_EQ(client.api("t").setUp(), c.setUp);
    }
}

TEST(Platform, TokenChecksReadTheAnswerStrictlyAndAskOnce) {
    FakePlatform fake;
    struct Case {
        const char* body;
        int status;
        bool valid, pro;
        std::string failure;
    };
    const Case cases[] = {
        {R"({"data":{"is_valid":true,"is_pro":false}})", 200, true, false, ""},
        {R"({"data":{"is_valid":true,"is_pro":true}})", 200, true, true, ""},
        {R"({"data":{"is_valid":true,"is_pro":1}})", 200, false, false, ""},
        {R"({"data":{"is_valid":"1","is_pro":true}})", 200, false, false, ""},
        {R"({"data":{"is_valid":true}})", 200, false, false, ""},
        {R"({"data":{"is_valid":true,"is_pro":null}})", 200, false, false, ""},
        {R"(not json)", 200, false, false, ""},
        {R"({"message":"Unauthenticated."})", 401, false, false, "Could not validate token. HTTP 401"},
        {R"({"data":{"is_valid":true,"is_pro":true}})", 500, false, false, "Could not validate token. HTTP 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        Client client(php::Value(fake.url()));
        fake.script("/api/client/token", {c.status, c.body});
        int before = fake.count("/api/client/token");
        auto first = client.api("tok-1").token();
        auto second = client.api("tok-1").token();
        ASSERT_TRUE(first.has_value()) << first.error().Message;
        EXPECT_EQ(first->token, "tok-1");
        EXPECT_EQ(first->valid, c.valid);
        EXPECT_EQ(first->pro, c.pro);
        EXPECT_EQ(first->failure, c.failure);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(second->failure, c.failure);
        EXPECT_EQ(fake.count("/api/client/token"), before + 1) << "a second check of the same token sends nothing";
    }
    // What the request carries: the JSON body, the client's headers, the token nowhere else.
    std::string request = fake.lastRequest("/api/client/token");
    EXPECT_EQ(request.rfind("POST /api/client/token HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("User-Agent: GuzzleHttp/7\r\n"), std::string::npos);
    EXPECT_NE(request.find("Content-Type: application/json\r\n"), std::string::npos);
    EXPECT_NE(request.find("Accept: application/json\r\n"), std::string::npos);
    EXPECT_EQ(fake.bodies("/api/client/token").back(), R"({"token":"tok-1"})");

    // Another token is checked afresh; the token table decides without a script.
    FakePlatform tokens;
    tokens.setToken("paid", true, true);
    Client client(php::Value(tokens.url()));
    auto paid = client.api("paid").token();
    auto unknown = client.api("other").token();
    ASSERT_TRUE(paid && unknown);
    EXPECT_TRUE(paid->valid && paid->pro);
    EXPECT_FALSE(unknown->valid || unknown->pro);
    EXPECT_EQ(tokens.count("/api/client/token"), 2);
}

TEST(Platform, ServerNetworkAndTeamDomainsAskedOncePerProcess) {
    FakePlatform fake;
    fake.setNetwork(
        R"({"closest_server":{"key":"eu-1","region":"Europe"},"servers":{"b":{"key":"us-1"},"a":{"key":"eu-1"}}})");
    fake.setTeamDomains(R"({"domains":[{"name":"z.test","server":"eu-1"},{"name":"a.test","server":"us-1"}]})");
    Client client(php::Value(fake.url()));
    auto closest = client.api("t").closestServer();
    auto servers = client.api("t").servers();
    ASSERT_TRUE(closest && servers);
    EXPECT_EQ(json(*closest), R"({"key":"eu-1","region":"Europe"})");
    ASSERT_EQ(servers->size(), 2u);
    EXPECT_EQ(json(php::Value((*servers)[0])), R"({"key":"eu-1"})");
    EXPECT_EQ(fake.count("/api/client/closest-server"), 1);
    EXPECT_EQ(fake.lastRequest("/api/client/closest-server").find("Accept:"), std::string::npos);
    auto domains = client.api("t").teamDomains();
    auto again = client.api("other").teamDomains();
    ASSERT_TRUE(domains && again);
    EXPECT_EQ(json(*domains), R"({"1":{"name":"a.test","server":"us-1"},"0":{"name":"z.test","server":"eu-1"}})");
    EXPECT_EQ(json(*again), json(*domains));
    EXPECT_EQ(fake.count("/api/client/team-domains"), 1);
}

TEST(Platform, FailingAnswersGiveEmptyResultsForTheProcess) {
    struct Case {
        FakePlatform::Reply reply;
        const char* name;
    };
    const Case cases[] = {
        {{500, R"({"closest_server":{"key":"eu-1"}})"}, "500"},
        {{200, "<html>"}, "not JSON"},
        {{200, "[]"}, "empty list"},
        {{200, "\"0\""}, "the text 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlatform fake;
        fake.script("/api/client/closest-server", c.reply);
        fake.script("/api/client/team-domains", c.reply);
        Client client(php::Value(fake.url()));
        auto closest = client.api("t").closestServer();
        auto servers = client.api("t").servers();
        auto domains = client.api("t").teamDomains();
        ASSERT_TRUE(closest && servers && domains);
        EXPECT_EQ(json(*closest), "[]");
        EXPECT_TRUE(servers->empty());
        EXPECT_EQ(json(*domains), "[]");
        EXPECT_EQ(fake.count("/api/client/closest-server"), 1);
        EXPECT_EQ(fake.count("/api/client/team-domains"), 1);
    }
}

TEST(Platform, TransportFailuresAreReturnedAndNotCached) {
    FakePlatform fake;
    fake.script("/api/client/token", {200, R"({"data":{"is_valid":true,"is_pro":true}})", {}, 5});
    Client client(php::Value(fake.url()));
    auto cut = client.api("t").token();
    ASSERT_FALSE(cut.has_value());
    EXPECT_EQ(cut.error().Message.rfind("cURL error 18: end of response with ", 0), 0u) << cut.error().Message;
    EXPECT_EQ(cut.error().Message.find("\"t\""), std::string::npos) << "the token is in no message";
    fake.script("/api/client/token", {200, R"({"data":{"is_valid":true,"is_pro":true}})"});
    auto retried = client.api("t").token();
    ASSERT_TRUE(retried.has_value());
    EXPECT_TRUE(retried->pro);
    EXPECT_EQ(fake.count("/api/client/token"), 2);
}

TEST(Platform, TheTokenGoesOnlyOverTlsOrToThisMachine) {
    for (const char* address : {"http://platform.test", "http://10.0.0.1", "ftp://127.0.0.1"}) {
        SCOPED_TRACE(address);
        Client client{php::Value(std::string(address))};
        auto checked = client.api("secret-token").token();
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().Message, std::string("only https addresses are used: ") + address + "/api/");
        EXPECT_FALSE(client.api("secret-token").closestServer().has_value());
        EXPECT_FALSE(client.api("secret-token").teamDomains().has_value());
    }
}

// An address that is none, or has no scheme, is answered as the URI parser and the transport answer it, not as an
// address that is not https.
TEST(Platform, AnAddressThatIsNoneGetsTheParsersAnswer) {
    const std::string noScheme =
        "URI must include a scheme and host. Use an absolute URI, a network-path reference "
        "starting with //, or configure a base_uri.";
    const struct {
        const char* address;
        std::string message;
    } cases[] = {
        {"https://ex ample.test", "Invalid host: \"ex ample.test\""},
        {"/api", noScheme},
        {"//example.test/x", noScheme},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        Client client{php::Value(std::string(c.address))};
        auto checked = client.api("secret-token").token();
        ASSERT_FALSE(checked.has_value());
        EXPECT_EQ(checked.error().Message, c.message);
        EXPECT_EQ(checked.error().Message.find("secret-token"), std::string::npos);
    }
}

TEST(Platform, SortedArrayKeepsKeysInValueOrder) {
    php::Value list(php::List{php::Value("b"), php::Value("a"), php::Value("c")});
    EXPECT_EQ(json(sortedArray(list)), R"({"1":"a","0":"b","2":"c"})");
    php::List values = sortedValues(list);
    EXPECT_EQ(json(php::Value(values)), R"(["a","b","c"])");
    EXPECT_EQ(json(sortedArray(php::Value())), "[]");
    EXPECT_EQ(json(sortedArray(php::Value("x"))), R"(["x"])");
    // Equal values keep their order.
    php::Object equal{{"k", php::Value(std::int64_t{1})}, {"j", php::Value("1")}, {"i", php::Value(std::int64_t{0})}};
    EXPECT_EQ(json(sortedArray(php::Value(equal))), R"({"i":0,"k":1,"j":"1"})");
}

}  // namespace
