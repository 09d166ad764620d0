#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/laminas/Text.h"

using namespace ravlin::laminas;
using ravlin::testing::hex;
using ravlin::testing::phpString;
using ravlin::testing::runPhpLines;

namespace {

const std::vector<std::string> numericTexts = {
    "",
    " ",
    "42",
    " 42 ",
    "\t42\n",
    "\v42\f",
    ".5",
    "5.",
    ".",
    "+",
    "-",
    "1e5",
    "1E5",
    "1e+",
    "1e+5",
    "1e-5",
    "1e",
    "0x1A",
    "-0",
    "+0",
    "00012",
    "9223372036854775807",
    "9223372036854775808",
    "-9223372036854775808",
    "-9223372036854775809",
    "-0009223372036854775808",
    "00009223372036854775807",
    "99999999999999999999",
    "12abc",
    "12 abc",
    "abc",
    "1.5e3",
    "-1.5e-3x",
    "1e999",
    "-1e999",
    "12.9",
    "-12.9",
    "1e3",
    " +7 apples",
    "1..2",
    "1.2.3",
    "--1",
    "+-1",
    "1 2",
    "\x00"
    "1",
    "1\x00",
    "\xc2\xa0"
    "1",
    "0.0",
    "-.5",
    "+.5e1",
    "1e1",
    "10",
    "01",
    "1.0",
    "1e0",
    "9.2233720368547758e18",
    "9223372036854775807.5",
    "-9223372036854775808.0",
};

}  // namespace

TEST(parseNumeric, EqualsPhpIsNumericAndIntCastValues) {
    std::string code = "$ts = [";
    for (const auto& t : numericTexts) code += phpString(t) + ",";
    // is_numeric, then the value PHP 8.2's (int) cast gives.
    code += "];\nforeach ($ts as $t) { echo is_numeric($t) ? 1 : 0, ' ', (int)$t, \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), numericTexts.size());
    for (std::size_t i = 0; i < numericTexts.size(); ++i) {
        const auto& t = numericTexts[i];
        bool numeric = parseNumeric(t, false).kind != Numeric::Kind::none;
        EXPECT_EQ(std::string(numeric ? "1" : "0") + " " + std::to_string(intCast(t).value), lines[i]) << hex(t);
    }
}

TEST(parseNumeric, Kinds) {
    EXPECT_EQ(parseNumeric(" 42 ", false).kind, Numeric::Kind::integer);
    EXPECT_EQ(parseNumeric(".5", false).kind, Numeric::Kind::floating);
    EXPECT_EQ(parseNumeric("5.", false).kind, Numeric::Kind::floating);
    EXPECT_EQ(parseNumeric("1e5", false).kind, Numeric::Kind::floating);
    EXPECT_EQ(parseNumeric("1e+", false).kind, Numeric::Kind::none);
    auto trailing = parseNumeric("1e+", true);
    EXPECT_EQ(trailing.kind, Numeric::Kind::integer);
    EXPECT_EQ(trailing.integer, 1);
    EXPECT_EQ(parseNumeric("-0", false).integer, 0);
    EXPECT_EQ(parseNumeric("9223372036854775807", false).kind, Numeric::Kind::integer);
    EXPECT_EQ(parseNumeric("9223372036854775808", false).kind, Numeric::Kind::floating);
    EXPECT_EQ(parseNumeric("-0009223372036854775808", false).integer, INT64_MIN);
}

TEST(intCast, FailsOnlyForFloatTextsOutsideTheIntegerRange) {
    EXPECT_EQ(intCast("12.9").value, 12);
    EXPECT_EQ(intCast("-12.9").value, -12);
    EXPECT_EQ(intCast("1e3").value, 1000);
    EXPECT_FALSE(intCast("abc").error);
    // PHP 8.2 casts these silently; this layer reports them, keeping PHP's value beside the error.
    const std::pair<std::string, std::int64_t> cases[] = {
        {"1e999", 0}, {"1e19", INT64_MAX}, {"-1e19", INT64_MIN}, {"99999999999999999999", INT64_MAX}};
    for (const auto& [text, value] : cases) {
        auto r = intCast(text);
        ASSERT_TRUE(r.error) << text;
        EXPECT_EQ(r.value, value) << text;
        EXPECT_EQ(r.error->Class, "ErrorException");
        EXPECT_EQ(r.error->Message, "The float-string \"" + text + "\" is not representable as an int, cast occurred");
    }
}

TEST(looseEquals, EqualsPhpLooseEquality) {
    std::vector<std::string> texts = {"1", "01",  "1.0", "1e0", " 1", "1 ",  "10", "1e1", "abc",  "ABC", "",
                                      "0", "0.0", "-0",  "+1",  ".1", "0.1", "1e", "1x",  "null", " ",   "00"};
    std::string code = "$ts = [";
    for (const auto& t : texts) code += phpString(t) + ",";
    code += "];\nforeach ($ts as $a) { foreach ($ts as $b) { echo $a == $b ? 1 : 0; } echo \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        for (std::size_t j = 0; j < texts.size(); ++j) {
            EXPECT_EQ(looseEquals(texts[i], texts[j]), lines[i][j] == '1') << texts[i] << " == " << texts[j];
        }
    }
    // PHP compares two integer texts that overflow alike as texts; here they compare as equal doubles.
    EXPECT_TRUE(looseEquals("9223372036854775808", "9223372036854775809"));
}

TEST(stripslashesAndHexdec, EqualPhp) {
    std::vector<std::string> texts = {"",
                                      "a\\\"b",
                                      "a\\",
                                      "\\\\",
                                      "\\0",
                                      "\\n",
                                      "plain",
                                      "\\\\0",
                                      "x\\",
                                      "ff",
                                      "g1",
                                      "FFFFFFFFFFFFFFFFFFFF",
                                      "7fffffffffffffff",
                                      "8000000000000000",
                                      "0x1A",
                                      "zz",
                                      "12 34",
                                      "7ffffffffffffff0f"};
    std::string code = "$ts = [";
    for (const auto& t : texts) code += phpString(t) + ",";
    code +=
        "];\nforeach ($ts as $t) { $h = hexdec($t); echo bin2hex(stripslashes($t)), ' ', "
        "is_float($h) ? 'f' . json_encode($h) : $h, \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Hexdec h = hexdec(texts[i]);
        std::string hexText = h.isFloat ? "f" + ravlin::php::FormatFloat(h.floating) : std::to_string(h.integer);
        EXPECT_EQ(hex(stripslashes(texts[i])) + " " + hexText, lines[i]) << texts[i];
    }
}

TEST(ByteSets, WhitespaceAndHeaderValueBytes) {
    EXPECT_TRUE(isWhitespace('\f'));
    EXPECT_FALSE(isWhitespace('\0'));
    EXPECT_TRUE(isHeaderValueByte('\t'));
    EXPECT_TRUE(isHeaderValueByte('\xfe'));
    EXPECT_FALSE(isHeaderValueByte('\xff'));
    EXPECT_FALSE(isHeaderValueByte('\x7f'));
    EXPECT_FALSE(truthy("0"));
    EXPECT_TRUE(truthy("0.0"));
    EXPECT_EQ(asciiLower("AbC\xc3\x89"), "abc\xc3\x89");
}
