#include <gtest/gtest.h>

#include "tunnel/php/core/Json.h"
#include "tunnel/requestlog/plugins/Builtin.h"

namespace ravlin::plugins {
namespace {

using php::List;
using php::Object;
using php::Value;

laminas::Request request(std::string head, const std::string& body = "") {
    std::string raw = head + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    auto r = laminas::RequestFromString(raw);
    EXPECT_TRUE(r) << raw;
    return std::move(*r);
}

laminas::Request github(const std::string& event, const std::string& body) {
    return request("POST /hook HTTP/1.1\r\nHost: a.test\r\nUser-Agent: GitHub-Hookshot/abc\r\nX-GitHub-Event: " + event,
                   body);
}

const plugin& named(std::string_view cls) {
    const plugin* p = builtInPlugin(cls);
    EXPECT_NE(p, nullptr) << cls;
    return *p;
}
const plugin& gh() { return named("Ravlin\\Client\\Logger\\Plugins\\GitHubPlugin"); }
const plugin& stripe() { return named("Ravlin\\Client\\Logger\\Plugins\\StripePlugin"); }
const plugin& paddle() { return named("Ravlin\\Client\\Logger\\Plugins\\PaddleBillingPlugin"); }
const plugin& magic() { return named("Ravlin\\Client\\Logger\\Plugins\\MagicLoginPlugin"); }

Data dataOf(const plugin& p, laminas::Request r) {
    auto d = p.data(r);
    EXPECT_TRUE(d) << (d ? "" : d.error().Error());
    return d ? *d : Data{};
}

Value errorDetails(std::string message, std::string file, std::int64_t line) {
    return Object{{"Error", std::move(message)}, {"File", std::move(file)}, {"Line", line}};
}

TEST(BuiltinPluginTest, ClassNamesAreLookedUpFoldedWithOneLeadingBackslash) {
    ASSERT_EQ(builtInPlugins().size(), 4u);
    EXPECT_EQ(builtInPlugins()[0].className, "Ravlin\\Client\\Logger\\Plugins\\GitHubPlugin");
    EXPECT_EQ(builtInPlugins()[3].className, "Ravlin\\Client\\Logger\\Plugins\\StripePlugin");
    EXPECT_EQ(builtInPlugin("\\ravlin\\client\\logger\\plugins\\stripeplugin"), &stripe());
    EXPECT_EQ(builtInPlugin("\\\\Ravlin\\Client\\Logger\\Plugins\\StripePlugin"), nullptr);
    EXPECT_EQ(builtInPlugin("Ravlin\\Client\\Logger\\Plugins\\Stripe"), nullptr);
    EXPECT_EQ(builtInPlugin(""), nullptr);
}

TEST(BuiltinPluginTest, Matching) {
    struct Case {
        const char* what;
        const plugin& p;
        std::string head;
        bool want;
    };
    const std::string post = "POST /hook HTTP/1.1\r\nHost: a.test\r\n";
    const Case cases[] = {
        {"paddle exact agent", paddle(), post + "Paddle-Signature: s\r\nPaddle-Version: 1\r\nUser-Agent: Paddle", true},
        {"paddle versioned agent", paddle(),
         post + "Paddle-Signature: s\r\nPaddle-Version: 1\r\nUser-Agent: Paddle/1.0", false},
        {"paddle without version", paddle(), post + "Paddle-Signature: s\r\nUser-Agent: Paddle", false},
        {"paddle header spelt with underscore", paddle(),
         post + "paddle_signature: s\r\nPaddle-Version: 1\r\nUser-Agent: Paddle", true},
        {"stripe", stripe(), post + "Stripe-Signature: t=1\r\nUser-Agent: Stripe/1.0 (+https://x)", true},
        {"stripe other agent", stripe(), post + "Stripe-Signature: t=1\r\nUser-Agent: curl/8", false},
        {"stripe without agent", stripe(), post + "Stripe-Signature: t=1", false},
        {"github", gh(), post + "User-Agent: GitHub-Hookshot/1\r\nX-GitHub-Event: push", true},
        {"github agent case", gh(), post + "User-Agent: github-hookshot/1\r\nX-GitHub-Event: push", false},
        {"github without event", gh(), post + "User-Agent: GitHub-Hookshot/1", false},
        {"magic login post", magic(), "post /__ravlin_magic_login HTTP/1.1\r\nHost: a.test", true},
        {"magic login in query", magic(), "POST /x?next=/__ravlin_magic_login HTTP/1.1\r\nHost: a.test", true},
        {"magic login get", magic(), "GET /__ravlin_magic_login HTTP/1.1\r\nHost: a.test", false},
        {"other path", magic(), "POST /login HTTP/1.1\r\nHost: a.test", false},
    };
    for (const auto& c : cases) {
        auto r = request(c.head);
        auto got = c.p.matches(r);
        ASSERT_TRUE(got) << c.what << ": " << got.error().Error();
        EXPECT_EQ(*got, c.want) << c.what;
    }
}

TEST(BuiltinPluginTest, BrokenHeaderGivesTheParsersException) {
    auto r = request("POST /hook HTTP/1.1\r\nHost: a.test\r\nUser-Agent: Stripe/1.0\x01\r\nStripe-Signature: x");
    auto got = stripe().matches(r);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Class, laminas::headerInvalidArgumentClass);
    EXPECT_FALSE(got.error().isErrorClass());
}

TEST(BuiltinPluginTest, BillingData) {
    auto stripeHook = [](const std::string& body) {
        return request("POST /hook HTTP/1.1\r\nHost: a.test\r\nStripe-Signature: t\r\nUser-Agent: Stripe/1.0", body);
    };
    Data d =
        dataOf(stripe(),
               stripeHook(R"({"id":"evt_1","type":"invoice.paid","data":{"object":{"id":"in_1"}},"livemode":false})"));
    EXPECT_EQ(d.Plugin, "Stripe");
    EXPECT_EQ(d.UILabel, "invoice.paid");
    EXPECT_EQ(d.CliLabel, "invoice.paid");
    EXPECT_EQ(
        d.Details,
        Value(Object{{"id", "evt_1"}, {"data", Object{{"object", Object{{"id", "in_1"}}}}}, {"livemode", false}}));

    d = dataOf(stripe(), stripeHook(R"({"id":"evt_1"})"));
    EXPECT_EQ(d.CliLabel, "plugin.error");
    EXPECT_EQ(d.Details, errorDetails("Undefined array key \"type\"", "app/Logger/Plugins/StripePlugin.php", 31));

    d = dataOf(stripe(), stripeHook("{broken"));
    EXPECT_EQ(d.Details,
              errorDetails("Trying to access array offset on null", "app/Logger/Plugins/StripePlugin.php", 31));

    for (const auto& [body, given] : {std::pair{R"({"type":{"a":1}})", "array"}, {R"({"type":null})", "null"}}) {
        auto r = stripeHook(body);
        auto got = stripe().data(r);
        ASSERT_FALSE(got) << body;
        EXPECT_EQ(
            got.error(),
            (Throwable{"TypeError",
                       std::string("Ravlin\\Client\\Logger\\Plugins\\PluginData::setLabel(): Argument #1 ($label) "
                                   "must be of type string, ") +
                           given + " given, called in app/Logger/Plugins/StripePlugin.php on line 39",
                       "app/Logger/Plugins/PluginData.php", 37}));
        EXPECT_TRUE(got.error().isErrorClass());
    }

    auto paddleHook =
        request("POST /hook HTTP/1.1\r\nHost: a.test\r\nPaddle-Signature: s\r\nPaddle-Version: 1\r\nUser-Agent: Paddle",
                R"({"event_id":"e","event_type":"subscription.created","data":{}})");
    d = dataOf(paddle(), std::move(paddleHook));
    EXPECT_EQ(d.Plugin, "Paddle Billing");
    EXPECT_EQ(d.CliLabel, "subscription.created");
    EXPECT_EQ(d.Details, Value(Object{{"event_id", "e"}, {"data", Object{}}}));
    d = dataOf(paddle(), request("POST / HTTP/1.1\r\nHost: a", R"({"type":"x"})"));
    EXPECT_EQ(d.Details,
              errorDetails("Undefined array key \"event_type\"", "app/Logger/Plugins/PaddleBillingPlugin.php", 32));
}

TEST(BuiltinPluginTest, GitHubEvents) {
    Data d = dataOf(gh(), github("push", R"({
        "ref":"refs/heads/main","compare":"https://code.test/o/r/compare/a...b",
        "repository":{"full_name":"o/r"},"pusher":{"name":"Ann","email":"ann@x.test"},
        "head_commit":{"message":"Fix <b>bold</b> & more","added":["a"],"removed":[],"modified":["b","c"]}})"));
    EXPECT_EQ(d.Plugin, "GitHub");
    EXPECT_EQ(d.CliLabel, "push");
    EXPECT_EQ(d.Details,
              Value(Object{
                  {"Repository", "o/r"},
                  {"Branch", "refs/heads/main"},
                  {"Author", "Ann &lt;ann@x.test&gt;"},
                  {"Compare", "<a href='https://code.test/o/r/compare/a...b'>https://code.test/o/r/compare/a...b</a>"},
                  {"Commit",
                   "<span class='font-mono'>Fix &lt;b&gt;bold&lt;/b&gt; &amp; more</span> <br/> (1 files "
                   "added, 0 files removed, 2 files modified)"}}));

    d = dataOf(gh(), github("ping", R"({"hook_id":42,"hook":{"name":"web","events":["push","pull_request"]},
                                        "repository":{"full_name":"o/r"}})"));
    EXPECT_EQ(d.Details, Value(Object{{"Hook ID", 42},
                                      {"Hook Name", "web"},
                                      {"Repository", "o/r"},
                                      {"Hook Events", "<span class='font-mono'>push, pull_request</span>"}}));

    d = dataOf(gh(), github("pull_request", R"({"action":"opened","pull_request":{"number":7,"title":"Add 'x'",
        "user":{"login":"<bob>"},"head":{"ref":"feat"},"base":{"ref":"main"},"html_url":"http://code.test/o/r/pull/7"},
        "repository":{"full_name":"o/r"}})"));
    EXPECT_EQ(d.CliLabel, "pull_request.opened");
    EXPECT_EQ(d.Details,
              Value(Object{{"Repository", "o/r"},
                           {"Pull Request", "#7 <span class='font-mono'>Add &#039;x&#039;</span>"},
                           {"Author", "&lt;bob&gt;"},
                           {"Branch", "<span class='font-mono'>feat &rarr; main</span>"},
                           {"URL", "<a href='http://code.test/o/r/pull/7'>http://code.test/o/r/pull/7</a>"}}));

    d = dataOf(gh(), github("issues", R"({"issue":{"number":3,"title":"T","user":{"login":"u"},
        "html_url":"javascript:alert(1)//"},"repository":{"full_name":"o/r"}})"));
    EXPECT_EQ(d.Details.asObject().Value("URL"), Value("javascript:alert(1)//"));
    EXPECT_EQ(d.Details.asObject().Value("Issue"), Value("#3 <span class='font-mono'>T</span>"));

    d = dataOf(gh(), github("star", R"({"action":"created"})"));
    EXPECT_EQ(d.CliLabel, "star.created");
    EXPECT_EQ(d.Details, Value(Object{{"Unsupported event: star",
                                       "This event is not supported by the plugin yet. Feel free to contribute!"}}));
    EXPECT_EQ(dataOf(gh(), github("star", R"({"starred_at":null})")).CliLabel, "star");
}

TEST(BuiltinPluginTest, GitHubFailuresBecomeErrorData) {
    const std::string file = "app/Logger/Plugins/GitHubPlugin.php";
    struct Case {
        std::string event;
        std::string body;
        Value want;
    };
    const std::string pushStart =
        R"({"ref":"r","compare":"c","repository":{"full_name":"o/r"},"pusher":{"name":"n","email":"e"})";
    const Case cases[] = {
        {"push", "{}", errorDetails("No content found in the request", file, 37)},
        {"push", "[]", errorDetails("No content found in the request", file, 37)},
        {"push", "", errorDetails("No content found in the request", file, 37)},
        {"push", "5",
         errorDetails(
             "Cannot assign int to property Ravlin\\Client\\Logger\\Plugins\\GitHubPlugin::$content of type ?array",
             file, 33)},
        {"push", pushStart + R"(,"head_commit":null})",
         errorDetails("Trying to access array offset on null", file, 87)},
        {"push", pushStart + "}", errorDetails("Undefined array key \"head_commit\"", file, 87)},
        {"push", pushStart + R"(,"head_commit":{"message":"m","added":1,"removed":[],"modified":[]}})",
         errorDetails("count(): Argument #1 ($value) must be of type Countable|array, int given", file, 87)},
        {"ping", R"({"hook_id":1,"hook":{"name":"w","events":"push"},"repository":{"full_name":"o"}})",
         errorDetails("implode(): Argument #2 ($array) must be of type ?array, string given", file, 118)},
        {"push", R"({"action":["x"]})", errorDetails("Array to string conversion", file, 60)},
    };
    for (const auto& c : cases) {
        Data d = dataOf(gh(), github(c.event, c.body));
        EXPECT_EQ(d.CliLabel, "plugin.error") << c.body;
        EXPECT_EQ(d.Details, c.want) << c.body;
    }
    auto noEvent = request("POST / HTTP/1.1\r\nHost: a", R"({"a":1})");
    EXPECT_EQ(dataOf(gh(), std::move(noEvent)).Details,
              errorDetails("Call to a member function getFieldValue() on false", file, 51));
}

TEST(BuiltinPluginTest, MagicLogin) {
    auto post = [](const std::string& body) {
        return request(
            "POST /__ravlin_magic_login HTTP/1.1\r\nHost: a.test\r\nContent-Type: application/x-www-form-urlencoded",
            body);
    };
    Data d = dataOf(magic(), post("email=a%3Cb%3E%40x.test&x=1"));
    EXPECT_EQ(d.Plugin, "Magic Login");
    EXPECT_EQ(d.CliLabel, "a<b>@x.test");
    EXPECT_EQ(d.Details, Value(Object{{"email", "a&lt;b&gt;@x.test"}, {"type", "magic_login"}}));
    EXPECT_EQ(dataOf(magic(), post("x=1")).CliLabel, "Unknown");
    d = dataOf(magic(), post("email[]=a"));
    EXPECT_EQ(d.CliLabel, "plugin.error");
    EXPECT_EQ(d.Details,
              errorDetails("Ravlin\\Client\\Logger\\Plugins\\PluginData::setLabel(): Argument #1 ($label) must "
                           "be of type string, array given, called in "
                           "app/Logger/Plugins/MagicLoginPlugin.php on line 31",
                           "app/Logger/Plugins/PluginData.php", 37));
}

TEST(BuiltinPluginTest, LinksOnlyForWebAddresses) {
    EXPECT_EQ(linkHTML("https://a.test/?q=1&r='x'"),
              "<a href='https://a.test/?q=1&amp;r=&#039;x&#039;'>https://a.test/?q=1&amp;r=&#039;x&#039;</a>");
    EXPECT_EQ(linkHTML("HTTP://A.TEST"), "<a href='HTTP://A.TEST'>HTTP://A.TEST</a>");
    for (const char* bad : {"javascript:alert(1)", "data:text/html,<script>", " https://a.test", "ftp://a.test", ""})
        EXPECT_EQ(linkHTML(bad).find("<a"), std::string::npos) << bad;
}

}  // namespace
}  // namespace ravlin::plugins
