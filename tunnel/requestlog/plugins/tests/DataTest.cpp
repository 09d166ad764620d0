#include <gtest/gtest.h>

#include <functional>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/core/Json.h"
#include "tunnel/requestlog/plugins/Data.h"

namespace ravlin::plugins {
namespace {

using php::List;
using php::Object;
using php::Value;

const std::string pdFile = "app/Logger/Plugins/PluginData.php";

TEST(PluginDataTest, ArrayFormRoundTripsThroughFromJSON) {
    Data d;
    d.Plugin = "Stripe";
    d.UILabel = "charge.succeeded";
    d.CliLabel = "stripe: charge.succeeded";
    d.Details = Object{{"Event", "charge.succeeded"}, {"Nested", Object{{"a", List{1, "b"}}}}};
    Object array = d.ToArray();
    EXPECT_EQ(array.keys(), (std::vector<std::string>{"plugin", "uiLabel", "cliLabel", "details"}));
    EXPECT_EQ(d.Label(), "stripe: charge.succeeded");

    auto back = FromJSON(php::MustJSON(Value(array)));
    ASSERT_TRUE(back) << back.error().Error();
    EXPECT_EQ(back->Plugin, d.Plugin);
    EXPECT_EQ(back->UILabel, d.UILabel);
    EXPECT_EQ(back->CliLabel, d.CliLabel);
    EXPECT_EQ(back->Details, d.Details);
}

TEST(PluginDataTest, FromJSONCastsScalarsAndKeysListsByPosition) {
    auto d = FromJSON(R"({"plugin":1,"uiLabel":true,"cliLabel":1.5,"details":[]})");
    ASSERT_TRUE(d) << d.error().Error();
    EXPECT_EQ(d->Plugin, "1");
    EXPECT_EQ(d->UILabel, "1");
    EXPECT_EQ(d->CliLabel, "1.5");
    EXPECT_EQ(d->Details, Value(Object{}));

    auto listed = FromJSON(R"({"plugin":"p","uiLabel":"u","cliLabel":"c","details":["x","y"]})");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->Details, Value(Object{{"0", "x"}, {"1", "y"}}));
}

TEST(PluginDataTest, FromJSONReportsBrokenDataAsPHPWould) {
    auto setter = [](std::string method, std::string param, std::string type, std::string given, int line) {
        return "Ravlin\\Client\\Logger\\Plugins\\PluginData::" + method + "(): Argument #1 ($" + param +
               ") must be of type " + type + ", " + given + " given, called in " + pdFile + " on line " +
               std::to_string(line);
    };
    struct Case {
        const char* json;
        Throwable want;
    };
    const Case cases[] = {
        {"not json", {"ErrorException", "Trying to access array offset on null", pdFile, 83}},
        {"{}", {"ErrorException", "Undefined array key \"plugin\"", pdFile, 83}},
        {R"({"plugin":"p"})", {"ErrorException", "Undefined array key \"uiLabel\"", pdFile, 84}},
        {R"({"plugin":"p","uiLabel":"u"})", {"ErrorException", "Undefined array key \"cliLabel\"", pdFile, 85}},
        {R"({"plugin":"p","uiLabel":"u","cliLabel":"c"})",
         {"ErrorException", "Undefined array key \"details\"", pdFile, 86}},
        {R"({"plugin":"p","uiLabel":null,"cliLabel":"c","details":{}})",
         {"TypeError", setter("setUiLabel", "uiLabel", "string", "null", 84), pdFile, 44}},
        {R"({"plugin":["x"],"uiLabel":"u","cliLabel":"c","details":{}})",
         {"TypeError", setter("setPlugin", "plugin", "string", "array", 83), pdFile, 31}},
        {R"({"plugin":"p","uiLabel":"u","cliLabel":false,"details":"s"})",
         {"TypeError", setter("setDetails", "details", "array", "string", 86), pdFile, 56}},
        {"[1,2]", {"ErrorException", "Undefined array key \"plugin\"", pdFile, 83}},
        {R"("text")", {"TypeError", "Cannot access offset of type string on string", pdFile, 83}},
        {"7", {"ErrorException", "Trying to access array offset on int", pdFile, 83}},
    };
    for (const auto& c : cases) {
        auto got = FromJSON(c.json);
        ASSERT_FALSE(got) << c.json;
        EXPECT_EQ(got.error(), c.want) << c.json << "\n" << got.error().Error();
    }
}

TEST(PluginDataTest, ErrorDataAndThrowableTexts) {
    Throwable t{"TypeError", "boom", "app/Logger/Plugins/GitHubPlugin.php", 42};
    EXPECT_EQ(t.Error(), "TypeError: boom");
    EXPECT_EQ((Throwable{"", "internal", "", 0}).Error(), "internal");
    Data d = errorData("GitHub", t);
    EXPECT_EQ(d.Plugin, "GitHub");
    EXPECT_EQ(d.UILabel, "plugin.error");
    EXPECT_EQ(d.CliLabel, "plugin.error");
    EXPECT_EQ(d.Details,
              Value(Object{{"Error", "boom"}, {"File", "app/Logger/Plugins/GitHubPlugin.php"}, {"Line", 42}}));

    for (const char* cls : {"Error", "TypeError", "ValueError", "DivisionByZeroError", "UnhandledMatchError"})
        EXPECT_TRUE((Throwable{cls, "", "", 0}).isErrorClass()) << cls;
    for (const char* cls : {"", "Exception", "ErrorException", "RuntimeException", "error"})
        EXPECT_FALSE((Throwable{cls, "", "", 0}).isErrorClass()) << cls;
}

TEST(PluginDataTest, EvaluationKeepsTheFirstThrowable) {
    evaluation ev{"app/Logger/Plugins/StripePlugin.php", 12};
    Value payload = Object{{"data", Object{{"object", "text"}}}, {"n", 3}};
    EXPECT_EQ(ev.get(payload, {"n"}), Value(3));
    EXPECT_FALSE(ev.err);
    EXPECT_TRUE(ev.get(payload, {"data", "object", "id"}).isNull());
    ASSERT_TRUE(ev.err);
    EXPECT_EQ(*ev.err, (Throwable{"TypeError", "Cannot access offset of type string on string",
                                  "app/Logger/Plugins/StripePlugin.php", 12}));
    ev.line = 20;
    EXPECT_TRUE(ev.get(payload, {"n"}).isNull());
    EXPECT_EQ(ev.str(Value(5)), "");
    EXPECT_EQ(ev.count(payload), "");
    EXPECT_EQ(ev.implode(",", List{1}), "");
    EXPECT_EQ(ev.err->Line, 12);
}

TEST(PluginDataTest, CountImplodeAndCasts) {
    evaluation ok{"f.php", 1};
    EXPECT_EQ(ok.count(Object{{"a", 1}, {"b", 2}, {"c", 3}}), "3");
    EXPECT_EQ(ok.count(List{1, 2}), "2");
    EXPECT_EQ(ok.implode(", ", List{"a", 1, true}), "a, 1, 1");
    EXPECT_EQ(ok.implode("-", Object{{"x", 1.5}, {"y", nullptr}, {"z", false}}), "1.5--");
    EXPECT_EQ(ok.str(Value(0.1 + 0.2)), "0.3");
    EXPECT_FALSE(ok.err);

    struct Case {
        std::function<void(evaluation&)> run;
        Throwable want;
    };
    const Case cases[] = {
        {[](evaluation& e) { e.count(Value("s")); },
         {"TypeError", "count(): Argument #1 ($value) must be of type Countable|array, string given", "f.php", 7}},
        {[](evaluation& e) { e.count(Value(false)); },
         {"TypeError", "count(): Argument #1 ($value) must be of type Countable|array, false given", "f.php", 7}},
        {[](evaluation& e) { e.implode(", ", Value()); },
         {"TypeError",
          "implode(): If argument #1 ($separator) is of type string, argument #2 ($array) must be of type array, "
          "null given",
          "f.php", 7}},
        {[](evaluation& e) { e.implode(", ", Value(2)); },
         {"TypeError", "implode(): Argument #2 ($array) must be of type ?array, int given", "f.php", 7}},
        {[](evaluation& e) {
             e.implode(", ", List{"a", List{1}});
         },
         {"ErrorException", "Array to string conversion", "f.php", 7}},
        {[](evaluation& e) { e.str(Object{}); }, {"ErrorException", "Array to string conversion", "f.php", 7}},
        {[](evaluation& e) { e.get(Value(1.5), {"k"}); },
         {"ErrorException", "Trying to access array offset on float", "f.php", 7}},
        {[](evaluation& e) { e.get(Value(true), {"k"}); },
         {"ErrorException", "Trying to access array offset on true", "f.php", 7}},
        {[](evaluation& e) { e.get(List{1}, {"0"}); }, {"ErrorException", "Undefined array key \"0\"", "f.php", 7}},
    };
    for (const auto& c : cases) {
        evaluation e{"f.php", 7};
        c.run(e);
        ASSERT_TRUE(e.err) << c.want.Message;
        EXPECT_EQ(*e.err, c.want);
    }
    evaluation arr{"f.php", 7};
    EXPECT_EQ(arr.str(List{}), "Array");
}

TEST(PluginDataTest, TypeNamesAndConversions) {
    EXPECT_EQ(typeName(Value()), "null");
    EXPECT_EQ(typeName(Value(false)), "false");
    EXPECT_EQ(typeName(Value(true)), "true");
    EXPECT_EQ(typeName(Value(1)), "int");
    EXPECT_EQ(typeName(Value(1.0)), "float");
    EXPECT_EQ(typeName(Value("")), "string");
    EXPECT_EQ(typeName(Value(List{})), "array");
    EXPECT_EQ(typeName(Value(Object{})), "array");

    auto [text, thrown] = toString(Value(php::EmptyObject{}), "f.php", 3);
    EXPECT_EQ(text, "");
    ASSERT_TRUE(thrown);
    EXPECT_EQ(thrown->Message, "Object of class stdClass could not be converted to string");

    EXPECT_EQ(toObject(Value(5)), Object{});
    EXPECT_EQ(toObject(List{"a"}), (Object{{"0", "a"}}));
    EXPECT_EQ(arrayValues(Object{{"k", 1}, {"j", 2}}), (List{1, 2}));
    EXPECT_TRUE(arrayValues(Value("x")).empty());

    auto c = calledFrom(setLabel, "app/Logger/Plugins/StripePlugin.php", 39);
    EXPECT_EQ(c.argumentError(List{}).Message,
              "Ravlin\\Client\\Logger\\Plugins\\PluginData::setLabel(): Argument #1 ($label) must be of type string, "
              "array given, called in app/Logger/Plugins/StripePlugin.php on line 39");
    EXPECT_EQ(c.argumentError(List{}).Line, 37);
    EXPECT_EQ(*c.stringArgument(Value(false)), "");
    EXPECT_FALSE(c.stringArgument(Value()));
}

// The messages of PHP's own functions, as the php8.2 CLI raises them with warnings turned into ErrorExceptions.
// Where 8.2 words a text in its older form ("bool given", "on value of type null", the legacy implode signature,
// class Error for an object cast), the stored and shown texts follow the newer PHP the client imitates, so those
// cases are held by the tables above and left out here.
TEST(PluginDataTest, MessagesMatchPHP) {
    auto lines = testing::runPhpLines(R"PHP(
set_error_handler(function ($no, $str) { throw new ErrorException($str); });
$cases = [
  fn() => count("s"),
  fn() => count(7),
  fn() => implode(", ", 2),
  fn() => implode(", ", ["a", [1]]),
  fn() => (string)[],
  fn() => (function ($v) { return $v["k"]["j"]; })(["k" => "text"]),
  fn() => (function ($v) { return $v["plugin"]; })([]),
  fn() => (function ($v) { return $v["plugin"]; })(["x" => 1]),
];
foreach ($cases as $c) {
  try { $c(); echo "none\n"; } catch (Throwable $t) { echo get_class($t), ": ", $t->getMessage(), "\n"; }
}
echo implode(", ", ["a", 1, true]), "\n";
echo implode("-", ["x" => 1.5, "y" => null, "z" => false]), "\n";
echo count(["a" => 1, "b" => 2, "c" => 3]), "\n";
)PHP");
    std::vector<std::string> ours;
    auto record = [&](auto fn) {
        evaluation e{"f.php", 1};
        fn(e);
        ours.push_back(e.err ? e.err->Error() : "none");
    };
    record([](evaluation& e) { e.count(Value("s")); });
    record([](evaluation& e) { e.count(Value(7)); });
    record([](evaluation& e) { e.implode(", ", Value(2)); });
    record([](evaluation& e) { e.implode(", ", List{"a", List{1}}); });
    record([](evaluation& e) { e.str(List{}); });
    record([](evaluation& e) { e.get(Object{{"k", "text"}}, {"k", "j"}); });
    record([](evaluation& e) { e.get(Object{}, {"plugin"}); });
    record([](evaluation& e) { e.get(Object{{"x", 1}}, {"plugin"}); });
    evaluation e{"f.php", 1};
    ours.push_back(e.implode(", ", List{"a", 1, true}));
    ours.push_back(e.implode("-", Object{{"x", 1.5}, {"y", nullptr}, {"z", false}}));
    ours.push_back(e.count(Object{{"a", 1}, {"b", 2}, {"c", 3}}));
    EXPECT_EQ(ours, lines);
}

}  // namespace
}  // namespace ravlin::plugins
