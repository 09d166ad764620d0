/*
 * Checks that settings are read with PHP's own rules: sizes with units, numeric texts and wildcard
 * patterns. Most tests run tables of inputs through one function and compare the value or the
 * exact PHP error class and message. The numeric rules are also compared with a real PHP run, so
 * the expected results there come from the interpreter rather than from a table.
 */
#include "tunnel/requestlog/Settings.h"

#include <gtest/gtest.h>

#include "tests/oracles/php/PhpOracle.h"

namespace ravlin::requestlog {
namespace {

const std::string fn(configSizeFunction);

TEST(ConfigSizeTest, SizesAndTheirPhpFailures) {
    // An empty error class marks success. The last two characters act as the unit, so "1.5" reads
    // as 1 with the unit ".5"; like "TB" and "XB" it multiplies by 2^50, while "1.5KB" gives 1536.
    // "9999999999GB" is about 1.07e19, beyond 64 bits, and so turns into a float, which the int
    // return type rejects.
    struct Case {
        php::Value in;
        std::int64_t size;
        phpError error;
    } cases[] = {
        {"512MB", 536870912, {}},
        {"512mb", 536870912, {}},
        {"2GB", 2147483648, {}},
        {"1.5KB", 1536, {}},
        {"100", 100, {}},
        {"1,000", 1000, {}},
        {"10B", 10, {}},
        {"0MB", 0, {}},
        {"0", 0, {}},
        {"1TB", std::int64_t{1} << 50, {}},
        {"1.5", std::int64_t{1} << 50, {}},
        {"5 XB", 5 * (std::int64_t{1} << 50), {}},
        {std::int64_t{2048}, 2048, {}},
        {true, 1, {}},
        {"a12", 12, {}},  // a unit starting with a digit keeps every digit of the text
        {"MB", 0, {"TypeError", "Unsupported operand types: string * int"}},
        {"", 0, {"TypeError", "Unsupported operand types: string * int"}},
        {"5xMB", 0, {"ErrorException", "A non-numeric value encountered"}},
        {"9999999999GB", 0, {"TypeError", fn + "(): Return value must be of type int, float returned"}},
        {"99999999999999999999", 0, {"TypeError", fn + "(): Return value must be of type int, string returned"}},
        {nullptr, 0, {"TypeError", fn + "(): Argument #1 ($size) must be of type string, null given"}},
        {php::List{"1MB"}, 0, {"TypeError", fn + "(): Argument #1 ($size) must be of type string, array given"}},
        {php::Object{{"a", "1MB"}},
         0,
         {"TypeError", fn + "(): Argument #1 ($size) must be of type string, array given"}},
    };
    for (const auto& c : cases) {
        auto size = configSize(c.in);
        std::string label = php::ToString(c.in);
        if (c.error.class_.empty()) {
            ASSERT_TRUE(size.has_value()) << label << ": " << size.error().text();
            EXPECT_EQ(*size, c.size) << label;
        } else {
            ASSERT_FALSE(size.has_value()) << label;
            EXPECT_EQ(size.error(), c.error) << label;
        }
    }
    // text() puts the class and the message together with a colon between them.
    EXPECT_EQ(configSize(php::List{}).error().text(),
              "TypeError: " + fn + "(): Argument #1 ($size) must be of type string, array given");
}

// Which texts are numeric, and how a text compares with an integer, as php8.2 decides them.
TEST(NumericTextTest, AgreesWithPhp) {
    const std::vector<std::string> texts = {
        "1024",
        "1e3",
        " 12",
        "12 ",
        "12abc",
        "abc",
        "",
        " ",
        "+5",
        "-0",
        ".5",
        "5.",
        "1e",
        "0x1A",
        "1e1000",
        "-1e1000",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "12\n",
        "\t\n 7\v",
        "1 2",
        "12\nx",
        "00012",
        "1.0",
        "-",
        ".",
    };
    // The integers cover an exponent form, a plain match, zero, a negative and the largest 64-bit
    // value, where rounding to a double would show.
    const std::vector<std::int64_t> ints = {1000, 12, 0, -1, 9223372036854775807};
    // The handler turns PHP warnings into exceptions, which separates the three kinds: multiplying
    // "12abc" only warns and is leading, while "abc" throws a TypeError and is non. The error
    // handler must be set before any kind() call.
    std::string code =
        "set_error_handler(function() { throw new Exception('warn'); });\n"
        "function kind($t) { if (is_numeric($t)) return 'numeric';"
        " try { $x = $t * 1; } catch (TypeError $e) { return 'non'; } catch (Exception $e) { return 'leading'; }"
        " return 'numeric'; }\n";
    for (const auto& t : texts) {
        // Each text prints one line, its kind followed by five comparison results of -1, 0 or 1.
        // The text itself is not printed, so a newline inside it cannot split the line.
        code += "echo kind(" + testing::phpString(t) + ");";
        for (auto n : ints) code += "echo ' ', " + testing::phpString(t) + " <=> " + std::to_string(n) + ";";
        code += "echo \"\\n\";\n";
    }
    auto lines = testing::runPhpLines(code);
    // Output cut short by a PHP failure stops here, before the loop indexes the lines.
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        Numeric num = numericString(texts[i]);
        std::string line = num.kind == NumericKind::numeric          ? "numeric"
                           : num.kind == NumericKind::leadingNumeric ? "leading"
                                                                     : "non";
        for (auto n : ints) line += " " + std::to_string(php::Compare(php::Value(texts[i]), php::Value(n)));
        EXPECT_EQ(line, lines[i]) << "text '" << texts[i] << "'";
    }
}

TEST(NumericTextTest, ValuesKeepIntegersExact) {
    EXPECT_EQ(std::get<std::int64_t>(numericString(" -42 ").value), -42);
    EXPECT_EQ(std::get<std::int64_t>(numericString("+7").value), 7);
    // One more than the largest 64-bit integer no longer fits, so the value becomes a double. In
    // the next check only the leading part "2.5e1" counts, giving 25.
    EXPECT_DOUBLE_EQ(std::get<double>(numericString("9223372036854775808").value), 9223372036854775808.0);
    EXPECT_DOUBLE_EQ(std::get<double>(numericString("2.5e1xyz").value), 25.0);
    // "12abc" is not fully numeric, so 12 is compared as text and the longer string is greater.
    // "1e3" is numeric and equals 1000.
    EXPECT_EQ(php::Compare(php::Value("12abc"), php::Value(12)), 1);
    EXPECT_EQ(php::Compare(php::Value("1e3"), php::Value(1000)), 0);
}

TEST(StrIsTest, WildcardPatterns) {
    // One matching pattern is enough, and only the star is special: dots, brackets and "\d" are
    // literal. A star does not cross a newline, and case matters. For an object the values are the
    // patterns, not the keys. Null acts like an empty text and matches only that, whereas an empty
    // list matches nothing.
    struct Case {
        php::Value patterns;
        std::string text;
        bool match;
    } cases[] = {
        {"4*", "404", true},
        {"4*", "304", false},
        {"text/css", "text/css", true},
        {"text/css", "text/cssx", false},
        {"text/css", "Text/CSS", false},
        {"*", "", true},
        {"*", "a\nb", false},
        {"a*", "a\n", false},
        {"*.js.map", "/build/app.js.map", true},
        {php::List{".js.map", ".css.map"}, "/build/app.js.map", false},
        {"a.c", "abc", false},
        {"(x)+[y]?", "(x)+[y]?", true},
        {"*(x)+", "z(x)+", true},
        {"\\d", "5", false},
        {"é*", "éa", true},
        {php::Object{{"k", "5*"}, {"j", "2*"}}, "200", true},
        {std::int64_t{404}, "404", true},
        {nullptr, "", true},
        {nullptr, "x", false},
        {php::List{}, "x", false},
        {"*", "\xff", false},
        {"\xff", "\xff", true},  // equal texts match before any check of the encoding
    };
    for (const auto& c : cases) {
        auto m = strIs(c.patterns, c.text);
        // Text that is not valid UTF-8 is just no match, not an error.
        ASSERT_TRUE(m.has_value()) << php::ToString(c.patterns) << ": " << m.error().text();
        EXPECT_EQ(*m, c.match) << php::ToString(c.patterns) << " ~ " << c.text;
    }
}

TEST(StrIsTest, PatternFailures) {
    // A nested list fails even where a later pattern would match.
    auto nested = strIs(php::List{"x*", php::List{"y"}, "2*"}, "200");
    ASSERT_FALSE(nested.has_value());
    EXPECT_EQ(nested.error(), (phpError{"ErrorException", "Array to string conversion"}));
    // An earlier match ends the test first.
    EXPECT_TRUE(*strIs(php::List{"2*", php::List{"y"}}, "200"));
    // The byte c3 opens a two-byte character, but "(" cannot continue it. A broken pattern is an
    // error, unlike a broken text.
    auto badUtf8 = strIs(php::List{"\xc3("}, "abc");
    ASSERT_FALSE(badUtf8.has_value());
    EXPECT_EQ(badUtf8.error().text(), "ErrorException: preg_match(): Compilation failed: UTF-8 error");
}

}  // namespace
}  // namespace ravlin::requestlog
