#include <gtest/gtest.h>

#include <cmath>

#include "platform/json/JsonEncoder.h"

using platform::json::encode;
using platform::json::encodePretty;
using platform::json::EncodeOptions;
using platform::json::Value;

TEST(JsonEncoder, PrettyFormMatchesThePlatformBytes) {
    Value v = Value::object();
    v["path"] = "/Users/a b/Sites";
    v["port"] = 2304;
    v["ratio"] = 100.0;
    v["half"] = 0.5;
    v["on"] = true;
    v["list"] = Value::array({"x", 1});
    v["empty"] = Value::array();
    v["nested"] = Value::object();
    v["nested"]["k"] = nullptr;
    EXPECT_EQ(*encodePretty(v),
              "{\n"
              "  \"path\" : \"\\/Users\\/a b\\/Sites\",\n"
              "  \"port\" : 2304,\n"
              "  \"ratio\" : 100,\n"
              "  \"half\" : 0.5,\n"
              "  \"on\" : true,\n"
              "  \"list\" : [\n"
              "    \"x\",\n"
              "    1\n"
              "  ],\n"
              "  \"empty\" : [\n"
              "\n"
              "  ],\n"
              "  \"nested\" : {\n"
              "    \"k\" : null\n"
              "  }\n"
              "}");
}

TEST(JsonEncoder, CompactSortedAndUnescapedForms) {
    Value v = Value::object();
    v["b"] = "a/b";
    v["a"] = Value::array({1.25, -3});
    EXPECT_EQ(*encode(v), "{\"b\":\"a\\/b\",\"a\":[1.25,-3]}");
    EXPECT_EQ(*encode(v, EncodeOptions{.sortedKeys = true, .escapeSlashes = false}), "{\"a\":[1.25,-3],\"b\":\"a/b\"}");
}

TEST(JsonEncoder, EscapesControlCharactersAndKeepsUnicode) {
    Value v = std::string("tab\tnl\n\x01 \"q\" \\ caf\xc3\xa9");
    EXPECT_EQ(*encode(v), "\"tab\\tnl\\n\\u0001 \\\"q\\\" \\\\ caf\xc3\xa9\"");
    // Escapes at either end, and nothing to escape at all.
    EXPECT_EQ(*encode(Value::array({"\n/\x1f", "", "\x7f~"})), "[\"\\n\\/\\u001f\",\"\",\"\x7f~\"]");
}

TEST(JsonEncoder, NonFiniteNumbersFailTheEncoding) {
    Value v = Value::object();
    v["x"] = std::nan("");
    auto result = encodePretty(v);
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(platform::json::describe(result.error()).empty());
}

TEST(JsonEncoder, ParseRejectsInvalidTextWithoutThrowing) {
    EXPECT_FALSE(platform::json::parse("{\"a\":").has_value());
    auto parsed = platform::json::parse("{\"z\":1,\"a\":2}");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->begin().key(), "z");  // order kept
}
