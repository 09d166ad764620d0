#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/core/Json.h"

using namespace ravlin::php;
using ravlin::testing::hex;
using ravlin::testing::phpLiteral;
using ravlin::testing::phpString;
using ravlin::testing::runPhpLines;
using ravlin::testing::serialized;

namespace {

std::vector<std::string> trickyStrings() {
    std::vector<std::string> s = {
        "",
        "plain",
        "\xc3\xa9",
        "a/b",
        "\t",
        "\x1f",
        "\x01\x7f",
        std::string("\0x", 2),
        "\b\f\n\r",
        "\"\\",
        "<>&'\"",
        "\xef\xbf\xbd",
        "\xf0\x9f\x98\x80",
        "\xe2\x80\xa8",
        "\xff",
        "x\xffy",
        "\xc0\xaf",
        "\xe0\x80\xaf",
        "\xed\xa0\x80",
        "\xed\xbf\xbf",
        "\xf4\x90\x80\x80",
        "\xf8\x88\x80\x80\x80",
        "\xc3",
        "\xe2\x82",
        "\xe2\x82X",
        "\xe2\x28\xa1",
        "\x80",
        "\xc3\xa9\xff\xc3\xa9",
        "\xf0\x9f\x98",
        "\xf4\x8f\xbf\xbf",
        "\xee\x80\x80",
    };
    std::mt19937 rng(7);
    for (int i = 0; i < 300; ++i) {
        std::string r;
        int n = static_cast<int>(rng() % 12);
        for (int k = 0; k < n; ++k) {
            // Mostly bytes that start or continue UTF-8 sequences, so random strings hit every path.
            unsigned pick = rng() % 4;
            r += static_cast<char>(pick == 0 ? rng() % 128 : pick == 1 ? 0x80 + rng() % 64 : 0xc0 + rng() % 64);
        }
        s.push_back(r);
    }
    return s;
}

}  // namespace

TEST(JSONEncode, StringsEqualPhpForEveryFlagCombination) {
    auto strings = trickyStrings();
    std::string code = "$ss = [";
    for (const auto& s : strings) code += phpString(s) + ",";
    // Our flag bits stand for PHP's JSON_INVALID_UTF8_IGNORE, JSON_HEX_TAG, _AMP, _APOS and _QUOT.
    code +=
        "];\n$map = [1 => JSON_INVALID_UTF8_IGNORE, 2 => JSON_HEX_TAG, 4 => JSON_HEX_AMP, 8 => JSON_HEX_APOS, "
        "16 => JSON_HEX_QUOT];\n"
        "foreach ($ss as $s) { $row = []; foreach ([0, 1, 2, 4, 8, 16, 30, 31] as $f) { $p = 0; "
        "foreach ($map as $bit => $flag) { if ($f & $bit) $p |= $flag; } "
        "$j = json_encode($s, $p); $row[] = $j === false ? 'FALSE' : bin2hex($j); } "
        "echo implode(' ', $row), \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), strings.size());
    for (std::size_t i = 0; i < strings.size(); ++i) {
        std::string row;
        for (unsigned f : {0u, 1u, 2u, 4u, 8u, 16u, 30u, 31u}) {
            auto j = JSONEncode(Value(strings[i]), f);
            if (!row.empty()) row += ' ';
            row += j ? hex(*j) : "FALSE";
        }
        EXPECT_EQ(row, lines[i]) << "string " << hex(strings[i]);
    }
}

TEST(JSONEncode, ValuesEqualPhp) {
    Object reversed{{"1", "a"}, {"0", "b"}};
    Object sequential{{"0", "a"}, {"1", "b"}};
    Object nested{{"k/ey", List{1, 2.5, Value()}}, {"\xc3\xa9", Object{{"x", false}}}, {"", true}};
    std::vector<Value> values = {
        Value(),
        true,
        false,
        0,
        -42,
        std::numeric_limits<std::int64_t>::min(),
        2.0,
        0.1,
        1e100,
        -0.0,
        1e17,
        1e16,
        5e-324,
        -1.5,
        1e-7,
        0.1 + 0.2,
        Value(List{}),
        Value(Object()),
        Value(reversed),
        Value(sequential),
        Value(nested),
        Value(List{Value(List{}), Value(Object{{"a", List{}}})}),
    };
    std::string code = "$vs = [";
    for (const auto& v : values) code += phpLiteral(v) + ",";
    code += "];\nforeach ($vs as $v) { echo bin2hex(json_encode($v)), \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(hex(*JSONEncode(values[i])), lines[i]) << lines[i];
}

TEST(JSONEncode, ExtraKindsAndFailures) {
    EXPECT_EQ(*JSONEncode(Value(EmptyObject{})), "{}");
    EXPECT_EQ(*JSONEncode(Value(List{Value(RawJSON{"{\"raw\": 1}"}), 1})), "[{\"raw\": 1},1]");
    EXPECT_EQ(*JSONEncode(Value::AbsentObject()), "null");
    EXPECT_EQ(*JSONEncode(Value(static_cast<std::uint16_t>(65535))), "65535");
    EXPECT_EQ(*JSONEncode(Value(1.5f)), "1.5");
    EXPECT_EQ(*JSONEncode(Value(std::map<std::string, Value>{{"1", 1}, {"0", 0}})), "[0,1]");
    auto inf = JSONEncode(Value(List{1, std::numeric_limits<double>::infinity()}));
    ASSERT_FALSE(inf);
    EXPECT_EQ(describe(inf.error()), "inf and NaN cannot be JSON encoded");
    EXPECT_FALSE(JSONEncode(std::nan("")));
    auto bad = JSONEncode(Value(Object{{"\xff", 1}}));
    ASSERT_FALSE(bad);
    EXPECT_EQ(describe(bad.error()), "malformed UTF-8 characters, possibly incorrectly encoded");
    EXPECT_EQ(*JSONEncode(Value(Object{{"\xff", 1}}), 1), "{\"\":1}");
    EXPECT_EQ(MustJSON(Value(Object{{"t", "a/b"}}), 1), "{\"t\":\"a\\/b\"}");
}

TEST(JSONDecodeAssoc, EqualsPhpJsonDecodeAssoc) {
    std::vector<std::string> texts = {
        "null",
        "true",
        "false",
        " 1 ",
        "\t\r\n[1, 2]\n",
        "[1,]",
        "[1 2]",
        "01",
        "-0",
        "-0.0",
        "0.1",
        "1E2",
        "1e+2",
        "1e-400",
        "-1e-400",
        "1e400",
        "-1e400",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "12345678901234567890",
        "1.",
        ".5",
        "-",
        "+1",
        "1e",
        "0x10",
        "NaN",
        "Infinity",
        "\"a\nb\"",
        "\"a\\nb\"",
        "\"\\u00e9\"",
        "\"\\u00E9\"",
        "\"\\ud83d\\ude00\"",
        "\"\\ud800\"",
        "\"\\udc00\"",
        "\"\\ud800\\u0041\"",
        "\"\\ud800x\"",
        "\"\\u0000\"",
        "\"\\x\"",
        "\"\\'\"",
        "\"\\/\"",
        "\"\xff\"",
        "\"\xc3\xa9\"",
        "\"\xed\xa0\x80\"",
        "\"\xc0\xaf\"",
        "\"abc",
        "{\"a\":1,\"a\":2}",
        "{\"b\":1,\"a\":2,\"b\":3}",
        "{\"a\" 1}",
        "{\"a\":1,}",
        "{1:2}",
        "{}",
        "[]",
        "{\"\":1}",
        "{\"0\":1,\"1\":2}",
        "{\"1\":1,\"0\":2}",
        "{\"01\":1,\"-0\":2,\"-5\":3}",
        "tru",
        "TRUE",
        "nul",
        "\f1",
        "\xc2\xa0"
        "1",
        "",
        " ",
        "[[[]]]",
        "{\"a\":{\"b\":[1,{\"c\":null}]}}",
        "1 2",
        "[1] x",
        "\"\\u12\"",
        "1.0",
        "[1e999999999999999999999]",
        "[-1E-999999999999999999999]",
        "0.1e1",
        "00",
        "-01",
        "[\"\x7f\"]",
        "\"\xe2\x80\xa8\"",
        "[1]\x00",
        "1\xff",
    };
    texts.push_back(std::string(511, '[') + std::string(511, ']'));
    texts.push_back(std::string(512, '[') + std::string(512, ']'));
    texts.push_back(std::string(300, '[') + "{\"a\":" + std::string(210, '[') + std::string(210, ']') + "}" +
                    std::string(300, ']'));
    texts.push_back(std::string(300, '[') + "{\"a\":" + std::string(211, '[') + std::string(211, ']') + "}" +
                    std::string(300, ']'));
    std::string code = "$ts = [";
    for (const auto& t : texts) code += phpString(t) + ",";
    code +=
        "];\nforeach ($ts as $t) { $v = json_decode($t, true); "
        "echo json_last_error() ? 'INVALID' : bin2hex(serialize($v)), \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto v = JSONDecodeAssoc(texts[i]);
        EXPECT_EQ(v ? hex(serialized(*v)) : "INVALID", lines[i]) << "text " << texts[i].substr(0, 60);
    }
}

TEST(JSONDecodeAssoc, NestingLimit) {
    EXPECT_TRUE(JSONDecodeAssoc(std::string(511, '[') + std::string(511, ']')));
    EXPECT_FALSE(JSONDecodeAssoc(std::string(512, '[') + std::string(512, ']')));
    // Far deeper input is refused without walking it recursively to the end.
    EXPECT_FALSE(JSONDecodeAssoc(std::string(1'000'000, '[')));
    EXPECT_FALSE(JSONDecodeAssoc(std::string(1'000'000, '{')));
}

TEST(JSONDecode, ValuesAndErrors) {
    auto twenty = JSONDecode("12345678901234567890");
    ASSERT_TRUE(twenty);
    EXPECT_EQ(twenty->kind(), Value::Kind::floating);
    auto dup = JSONDecode("{\"a\":1,\"b\":0,\"a\":2}");
    ASSERT_TRUE(dup);
    EXPECT_EQ(dup->asObject().Keys(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(dup->asObject().Value("a"), Value(2));
    EXPECT_EQ(*JSONDecode(" [1, \"x\", null, true, {\"k\": -0.5}] "),
              Value(List{1, "x", Value(), true, Value(Object{{"k", -0.5}})}));

    struct Case {
        std::string text;
        DecodeError::Kind kind;
        std::string message;
    };
    const Case cases[] = {
        {"{\"a\":1} {\"b\":2}", DecodeError::Kind::trailingData, "php: trailing data after JSON value"},
        {"1 x", DecodeError::Kind::trailingData, "php: trailing data after JSON value"},
        {"", DecodeError::Kind::endOfInput, "unexpected end of JSON input"},
        {"  ", DecodeError::Kind::endOfInput, "unexpected end of JSON input"},
        {"[1,", DecodeError::Kind::endOfInput, "unexpected end of JSON input"},
        {"]", DecodeError::Kind::unexpectedToken, "php: unexpected JSON token"},
        {"[1,]", DecodeError::Kind::unexpectedToken, "php: unexpected JSON token"},
        {"{\"a\":}", DecodeError::Kind::unexpectedToken, "php: unexpected JSON token"},
        {"1e400", DecodeError::Kind::number, "json: cannot convert number 1e400: value out of range"},
    };
    for (const auto& c : cases) {
        auto r = JSONDecode(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, c.kind) << c.text;
        EXPECT_EQ(r.error().message, c.message) << c.text;
    }
    for (std::string bad : {"01", "[1 2]", "\"\\ud800\"", "\"\xff\"", "tru", "{1:2}"}) {
        auto r = JSONDecode(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_FALSE(r.error().message.empty());
    }
    EXPECT_TRUE(JSONDecode(std::string(511, '[') + std::string(511, ']')));
    EXPECT_EQ(JSONDecode(std::string(600, '[')).error().kind, DecodeError::Kind::tooDeep);
}

TEST(JSON, RoundTripsDecodedValues) {
    for (std::string text : {"{\"a\":[1,2.5,\"x\\/y\"],\"b\":{\"c\":null}}", "[\"\\u00e9\\ud83d\\ude00\"]",
                             "{\"1\":\"a\",\"0\":\"b\"}", "[-0,1.0e+25,0.1]"}) {
        auto v = JSONDecode(text);
        ASSERT_TRUE(v) << text;
        EXPECT_EQ(*JSONEncode(*v), text == "[-0,1.0e+25,0.1]" ? "[0,1.0e+25,0.1]" : text);
    }
}
