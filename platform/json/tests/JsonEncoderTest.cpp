/*
 * Pins the encoder's output byte for byte and the parser's behaviour around its nesting bound. The
 * encoding tests build a tree and compare it with literal text in pretty, compact, sorted and
 * unescaped form. The nesting tests run tables of texts through the parser and through the bracket
 * scan, mostly one level either side of 64, and check that the two agree in the one direction the
 * scan promises.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/json/JsonEncoder.h"

using platform::json::encode;
using platform::json::EncodeOptions;
using platform::json::encodePretty;
using platform::json::Value;

// The members cover each layout rule once: an integral double loses its fraction, a filled array
// indents its elements by four spaces, and an empty one at depth 1 still spans three lines. The
// keys are not in alphabetical order, so the text also shows that insertion order is kept.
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
    // Fields left out of the initializer keep their defaults, so this form is still compact.
    EXPECT_EQ(*encode(v, EncodeOptions{.sortedKeys = true, .escapeSlashes = false}), "{\"a\":[1.25,-3],\"b\":\"a/b\"}");
}

TEST(JsonEncoder, EscapesControlCharactersAndKeepsUnicode) {
    // The last two escapes are the UTF-8 bytes of one letter; both are above 0x20 and must come
    // out unchanged.
    Value v = std::string("tab\tnl\n\x01 \"q\" \\ caf\xc3\xa9");
    EXPECT_EQ(*encode(v), "\"tab\\tnl\\n\\u0001 \\\"q\\\" \\\\ caf\xc3\xa9\"");
    // Escapes at either end, and nothing to escape at all.
    EXPECT_EQ(*encode(Value::array({"\n/\x1f", "", "\x7f~"})), "[\"\\n\\/\\u001f\",\"\",\"\x7f~\"]");
}

// The NaN sits inside an object, so the failure has to travel up from the member to the caller.
TEST(JsonEncoder, NonFiniteNumbersFailTheEncoding) {
    Value v = Value::object();
    v["x"] = std::nan("");
    auto result = encodePretty(v);
    // Fatal on purpose: error() may only be read when there is no value.
    ASSERT_FALSE(result.has_value());
    EXPECT_FALSE(platform::json::describe(result.error()).empty());
}

TEST(JsonEncoder, ParseRefusesTextNestedPastTheBoundAndSaysWhy) {
    using platform::json::ParseError;
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string text;
        std::optional<ParseError> error;
    };
    const Case cases[] = {
        {nested(64), std::nullopt},
        {"{\"a\":" + nested(63) + "}", std::nullopt},
        {nested(65), ParseError::tooDeep},
        {"{\"a\":" + nested(64) + "}", ParseError::tooDeep},
        {[] {
             // Never closed, so read to its end it would be invalid; tooDeep shows that parsing
             // stopped at the 65th opening.
             std::string open;
             for (int i = 0; i < 100000; ++i) open += "{\"a\":";
             return open;
         }(),
         ParseError::tooDeep},  // refused before it is ever whole
        {nested(100000), ParseError::tooDeep},
        {"[1,", ParseError::invalid},
        {"[1] 2", ParseError::invalid},
        {"", ParseError::invalid},
    };
    for (const Case& c : cases) {
        auto parsed = platform::json::parseBounded(c.text);
        // Turns the result into an optional error, so successes and failures compare in one line.
        // The message is cut to 80 characters because some texts run to hundreds of thousands.
        EXPECT_EQ(parsed ? std::nullopt : std::optional(parsed.error()), c.error) << c.text.substr(0, 80);
        EXPECT_EQ(platform::json::parse(c.text).has_value(), !c.error) << c.text.substr(0, 80);
    }
    // A bound of its own, and the same bound for another JSON type.
    EXPECT_FALSE(platform::json::parseBounded(nested(3), 2));
    // This type keeps its keys sorted, unlike the default one, and needs its own instantiation of
    // the builder.
    EXPECT_TRUE(platform::json::parseBounded<nlohmann::json>(nested(64)));
    EXPECT_EQ(platform::json::describe(ParseError::tooDeep), "JSON nested deeper than 64 levels");
}

// The scan that spares a parse: brackets inside strings do not count, escaped quotes do not end a string, and a
// text it passes never parses too deep.
TEST(JsonEncoder, TheNestingScanNeverPassesATextTheParserFindsTooDeep) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    struct Case {
        std::string text;
        bool mayBeDeep;
    };
    // The wrapped cases count the outer bracket too: 1 + 64 = 65 is past the bound. After "[1,,]"
    // the scan is back at 0 and then climbs to 65, though the parser has already stopped at the
    // second comma.
    const Case cases[] = {
        {nested(64), false},
        {nested(65), true},
        {"{\"a\":" + nested(64) + "}", true},
        {"[\"" + std::string(100, '[') + "\"]", false},  // brackets of a string
        {"[\"\\\"" + std::string(100, '{') + "\"]", false},  // after an escaped quote, still the string
        {"[\"\\\\\"," + nested(64) + "]", true},  // an escaped backslash ends before the quote
        {"[1,,]" + nested(65), true},  // past an error: the parser says invalid
        {"]]]]" + nested(64), false},  // closings without openings count nothing
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::json::mayNestDeeperThan(c.text), c.mayBeDeep) << c.text.substr(0, 80);
        auto parsed = platform::json::parseBounded(c.text);
        // Checked one way only: the scan may answer true for a text that turns out invalid, but a
        // too deep text must not get false.
        if (!parsed && parsed.error() == platform::json::ParseError::tooDeep) {
            EXPECT_TRUE(platform::json::mayNestDeeperThan(c.text)) << c.text.substr(0, 80);
        }
    }
    EXPECT_FALSE(platform::json::parseBounded("[1,,]" + nested(65)).has_value());
    EXPECT_EQ(platform::json::parseBounded("[1,,]" + nested(65)).error(), platform::json::ParseError::invalid);
}

TEST(JsonEncoder, ParseRejectsInvalidTextWithoutThrowing) {
    EXPECT_FALSE(platform::json::parse("{\"a\":").has_value());
    auto parsed = platform::json::parse("{\"z\":1,\"a\":2}");
    ASSERT_TRUE(parsed.has_value());
    // A type with sorted keys would give "a" here.
    EXPECT_EQ(parsed->begin().key(), "z");  // order kept
}
