#include <gtest/gtest.h>

#include <random>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/core/QueryString.h"

using namespace ravlin::php;
using ravlin::testing::hex;
using ravlin::testing::phpString;
using ravlin::testing::runPhpLines;
using ravlin::testing::serialized;

TEST(URLCoding, EqualsPhpOverEveryByteAndTrickyTexts) {
    std::vector<std::string> texts = {"",    "a b", "~",    "100%",     "%",      "%4",     "%41",   "%2541", "%2B",
                                      "a+b", "%zz", "%%41", "\xc3\xa9", "%C3%A9", "%c3%a9", "+%20+", "a%2",   "%g1"};
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    texts.push_back(all);
    std::mt19937 rng(3);
    for (int i = 0; i < 200; ++i) {
        std::string r;
        for (int k = 0; k < 8; ++k) r += "%+aF3~ \x80"[rng() % 9];
        texts.push_back(r);
    }
    std::string code = "$ts = [";
    for (const auto& t : texts) code += phpString(t) + ",";
    code +=
        "];\nforeach ($ts as $t) { echo bin2hex(urlencode($t)), ' ', bin2hex(rawurlencode($t)), ' ', "
        "bin2hex(urldecode($t)), ' ', bin2hex(rawurldecode($t)), \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& t = texts[i];
        EXPECT_EQ(hex(URLEncode(t)) + " " + hex(RawURLEncode(t)) + " " + hex(URLDecode(t)) + " " + hex(RawURLDecode(t)),
                  lines[i])
            << t;
    }
}

TEST(ParseStr, EqualsPhpParseStr) {
    std::vector<std::string> texts = {
        "a.b=1&c d=2",
        "a[b=1",
        "a[]=x&a[]=y",
        "a[5]=x&a[]=y",
        "a=1&a[x]=2",
        "a[x]=1&a=2",
        "=x&[a]=y",
        "  a=1",
        "  a b.c=1",
        " =1",
        "a[b][c]=1",
        "a[b]x[c]=1",
        "a[]]=1",
        "a[b.c]=1",
        "a[ b]=1",
        "a[b]c=1",
        "a[[b]]=1",
        "a]=1",
        "a[b][=1",
        "a=1&&b=2&",
        "&",
        "a",
        "a=",
        "a=%zz&b=%41+%2B",
        "a%5Bb%5D=1",
        "a%20b=1",
        "a.%5B=1",
        "a[0]=x&a[]=y&a[05]=z&a[]=w",
        "a[9]=x&a[abc]=y&a[]=z",
        "a[999999999999999999]=x&a[]=y",
        "x=1&x=2",
        "a[b]=1&a[b][c]=2",
        "a[b][c]=2&a[b]=1",
        "a[]=1&a[]=2&a[1]=3",
        "+a=1",
        "a[%20%20]=1",
        "\xc3\xa9[x]=1",
        "a[x]=1&a[y][]=2&a[y][]=3&b=4",
        "a.b[c.d]=1",
        "a[b=1&a[c]=2",
        "_[x]=1",
        "a[b][]=1&a[b][]=2",
    };
    std::string code = "$ts = [";
    for (const auto& t : texts) code += phpString(t) + ",";
    code += "];\nforeach ($ts as $t) { parse_str($t, $r); echo bin2hex(serialize($r)), \"\\n\"; }";
    // parse_str stops at PHP's input limits; this reader has none up to its nesting bound, so lift them.
    auto lines = runPhpLines(code, {"max_input_vars=100000", "max_input_nesting_level=1000"});
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(hex(serialized(Value(ParseStr(texts[i])))), lines[i]) << texts[i];
    }
}

TEST(ParseStr, NextIndexCountsOnlyCanonicalNonNegativeKeys) {
    // PHP 8.2 continues after a negative key (-5 then -4); this reader counts only non-negative canonical keys.
    Object o = ParseStr("x[-5]=1&x[]=2");
    EXPECT_EQ(o.Value("x").asObject().Keys(), (std::vector<std::string>{"-5", "0"}));
    EXPECT_EQ(ParseStr("a[5]=x&a[]=y").Value("a").asObject().Keys(), (std::vector<std::string>{"5", "6"}));
    // PHP 8.2 also appends for an index of one whitespace character; here only an empty index does.
    EXPECT_EQ(ParseStr("a[%20]=1").Value("a").asObject().Keys(), (std::vector<std::string>{" "}));
}

TEST(ParseStr, DeepNestingIsBounded) {
    std::string name = "a";
    for (std::size_t i = 0; i < maxParseStrNesting; ++i) name += "[]";
    Object ok = ParseStr(name + "=1");
    EXPECT_TRUE(ok.Has("a"));
    Object tooDeep = ParseStr(name + "[]=1&b=2");
    EXPECT_FALSE(tooDeep.Has("a"));
    EXPECT_EQ(tooDeep.Value("b"), Value("2"));
    std::string huge = "a";
    for (int i = 0; i < 200000; ++i) huge += "[]";
    EXPECT_EQ(ParseStr(huge + "=1").Len(), 0u);
}

TEST(ParseQuery, KeepsOrderAndAbsentValues) {
    auto q = ParseQuery("a=1&b&a=&a+b=c%20d&%zz=1&");
    std::vector<QueryParam> expected = {
        {"a", {"1", ""}}, {"b", {std::nullopt}}, {"a b", {"c d"}}, {"%zz", {"1"}}, {"", {std::nullopt}}};
    EXPECT_EQ(q, expected);
    EXPECT_TRUE(ParseQuery("").empty());
}

TEST(BuildQuery, EncodesRawAndSkipsEmptyParameters) {
    std::vector<QueryParam> q = {{"a b", {"x~y", std::nullopt}}, {"none", {}}, {"c", {""}}};
    EXPECT_EQ(BuildQuery(q), "a%20b=x~y&a%20b&c=");
    EXPECT_EQ(BuildQuery({}), "");
    EXPECT_EQ(URLEncode("a b~"), "a+b%7E");
    EXPECT_EQ(BuildQuery(ParseQuery("a=1&b&a=2")), "a=1&a=2&b");
}

TEST(MergeQuery, ReplacesInPlaceAndAppendsNew) {
    auto merged = MergeQuery(ParseQuery("id=5&page=1"), ParseQuery("page=2&page=3&q=x"));
    EXPECT_EQ(BuildQuery(merged), "id=5&page=2&page=3&q=x");
}
