/*
 * Compares ParseStr with PHP's parse_str over hand-picked names, then checks the limits and the
 * array type behind the numbering of "[]" keys. The comparison runs all texts in one PHP process
 * and matches hex-encoded serialized results line by line. Where the reader departs from PHP, the
 * case appears only in the limits test, with its own expected message.
 */
#include <gtest/gtest.h>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/laminas/FormVariables.h"

using namespace ravlin::laminas;
using ravlin::php::Value;
using ravlin::testing::hex;
using ravlin::testing::phpString;
using ravlin::testing::runPhpLines;
using ravlin::testing::serialized;

namespace {

// The count is the number of bracket pairs: nested(2) gives "a[x][x]=1".
std::string nested(int levels) {
    std::string name = "a";
    for (int i = 0; i < levels; ++i) name += "[x]";
    return name + "=1";
}

// Ends in three separators, as variables(2) gives "v0=1&v1=1&&&". The empty pieces must not count,
// or 1000 variables would already exceed the limit.
std::string variables(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "v" + std::to_string(i) + "=1&";
    return text + "&&";
}

}  // namespace

// PHP's parse_str under the default limits, with warnings turned into ErrorException as the HTTP component does.
TEST(laminasParseStr, EqualsPhpParseStrWithDefaultLimits) {
    // The two texts with a NUL byte need an explicit length, since a plain literal would end at
    // that byte. The nested and counted texts at the end sit on the limits: 64 levels and 1000
    // variables pass, 1001 fail.
    std::vector<std::string> texts = {
        "a=1&a=2",
        "a[]=1&a[]=2",
        "a[x]=1&a[]=2",
        "a[5]=1&a[]=2",
        "a[-5]=1&a[]=2",
        "a.b=1",
        "a b=1",
        "a[b.c]=1",
        "a[b=1",
        "a[b]c=1",
        "a[ ]=1",
        "a[\t]=1",
        "a[  ]=1",
        "a[ x]=1",
        "a[%0B]=1",
        "a[\f]=1",
        "a[\r]=1",
        "a=%00b",
        std::string("a=1&b\0=2", 8),
        std::string("x=1\0&y=2", 8),
        "%20%20=1",
        "  a=1",
        "__Host-id=1",
        "..Host-id=1",
        "__Secure-x=1",
        "a[__Host-x]=1",
        "a[__Secure-y][z]=1",
        "a[b]=1&a[b][c]=2",
        "a=1&a[x]=2",
        "a[x]=1&a=2",
        "a[b[c]=1",
        "a[b][c=1",
        "a[b][c]d[e]=1",
        "a[][]=1&a[][]=2",
        "a[9223372036854775807]=1&a[]=2",
        "a[9223372036854775806]=1&a[]=2&a[]=3",
        "a[-9223372036854775808]=1&a[]=2",
        "a[05]=1&a[]=2",
        "a[-0]=1&a[]=2",
        "=1&[a]=2",
        "a[]]=1",
        "a]=1",
        "a[b]]=1",
        "a.[b]=1",
        "a [b]=1",
        "a[b c]=1&a[d.e]=2",
        "a[=1",
        "a[b][=1",
        "&&a=1&&",
        "a+b=c+d",
        "a%5Bb%5D=1",
        "a[0]=x&a[]=y&a[05]=z&a[]=w",
        nested(64),
        variables(1000),
        variables(1001),
    };
    std::string code = "set_error_handler(function ($no, $msg) { throw new ErrorException($msg); });\n$ts = [";
    for (const auto& t : texts) code += phpString(t) + ",";
    code +=
        "];\nforeach ($ts as $t) { try { parse_str($t, $r); echo bin2hex(serialize($r)); } "
        "catch (ErrorException $e) { echo 'E ', bin2hex($e->getMessage()); } echo \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto r = ParseStr(texts[i]);
        // Serialized form shows key order and whether a key is an integer or a string, so these
        // are compared along with the values. The "E " prefix contains a space and cannot be
        // mistaken for hex output.
        std::string ours = r ? hex(serialized(Value(*r))) : "E " + hex(r.error().Message);
        EXPECT_EQ(ours, lines[i]) << "text " << texts[i].substr(0, 80);
    }
}

TEST(laminasParseStr, LimitsAndErrors) {
    EXPECT_TRUE(ParseStr(variables(1000)));
    auto tooMany = ParseStr(variables(1001));
    ASSERT_FALSE(tooMany);
    EXPECT_EQ(tooMany.error().Class, "ErrorException");
    EXPECT_EQ(tooMany.error().Message,
              "parse_str(): Input variables exceeded 1000. To increase the limit change max_input_vars in php.ini.");
    EXPECT_TRUE(ParseStr(nested(64)));
    // PHP 8.2 drops the variable without a warning; this reader reports the nesting failure.
    auto tooDeep = ParseStr(nested(65));
    ASSERT_FALSE(tooDeep);
    EXPECT_EQ(tooDeep.error().Message,
              "parse_str(): Input variable nesting level exceeded 64. To increase the limit change "
              "max_input_nesting_level in php.ini.");
    // Numbering continues from a negative key, so the "[]" after -5 becomes -4.
    auto kept = ParseStr("a[-5]=1&a[]=2");
    EXPECT_EQ(kept->Value("a").asObject().Keys(), (std::vector<std::string>{"-5", "-4"}));
}

// A key given as decimal text counts as an integer, so pushing after "7" uses 8. Once the largest
// 64-bit key is taken there is no next index: push returns false and the array keeps its three
// entries.
TEST(phpArray, NextFreeIndex) {
    phpArray a;
    EXPECT_EQ(a.nextKey(), "0");
    a.set("7", std::string("x"));
    EXPECT_TRUE(a.push(std::string("y")));
    EXPECT_EQ(a.object().Keys(), (std::vector<std::string>{"7", "8"}));
    a.set("9223372036854775807", std::string("max"));
    EXPECT_FALSE(a.push(std::string("no room")));
    EXPECT_EQ(a.object().Len(), 3u);
    // Only the canonical decimal form is an integer key. "-0", leading zeros and numbers beyond 64
    // bits stay strings, while the smallest 64-bit value is still accepted.
    EXPECT_EQ(arrayIntKey("-0"), std::nullopt);
    EXPECT_EQ(arrayIntKey("05"), std::nullopt);
    EXPECT_EQ(arrayIntKey("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(arrayIntKey("9223372036854775808"), std::nullopt);
}
