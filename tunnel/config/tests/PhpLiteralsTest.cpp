// Literal values against php8.2 compiling the same literals: one PHP run evaluates the whole table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/config/phpconfig/Literals.h"

using namespace ravlin;
using phpconfig::tokenKind;

namespace {

// The value of the single literal in "<?php <src>;" the way PHP prints it: strings as hex, numbers by
// var_export's kind and bits.
std::string ourValue(const std::string& src) {
    static std::string text;  // the tokens are views into it
    // The semicolon gives a heredoc's closing label something to be followed by, without which the
    // lexer calls the heredoc unterminated. Assigning here invalidates the tokens of the previous
    // call, which is harmless as long as results leave this function as strings of their own.
    text = "<?php " + src + ";";
    auto toks = phpconfig::lex(text);
    if (!toks) return "lex " + toks.error().text();
    std::vector<phpconfig::token> sig;
    for (const auto& t : *toks)
        if (t.kind != tokenKind::tokWhitespace && t.kind != tokenKind::tokOpenTag) sig.push_back(t);
    // With the open tag and whitespace filtered out, the literal's first token is at the front.
    const auto& t = sig[0];
    if (t.kind == tokenKind::tokString) {
        auto v = phpconfig::stringLiteralValue(t.text, true);
        return v ? "s" + ravlin::testing::hex(*v) : "error " + v.error();
    }
    if (t.kind == tokenKind::tokHeredocStart) {
        // A heredoc without a body, such as "<<<E\nE", has no text token, so its end token sits at
        // index 1 instead of 2. The literals here contain no variables, which is why one text
        // token is enough for the body.
        std::string_view body = sig[1].kind == tokenKind::tokHeredocText ? sig[1].text : std::string_view();
        std::string_view end = sig[body.empty() ? 1 : 2].text;
        auto v = phpconfig::docStringValue(t.text, body, end, true);
        return v ? "s" + ravlin::testing::hex(*v) : "error " + v.error();
    }
    // The lexer has already decided between int and float, so an integer literal past the 64-bit
    // range arrives here with the flag set.
    auto v = phpconfig::numberValue(t.text, t.kind == tokenKind::tokFloat);
    if (!v) return "error " + v.error().text();
    if (std::holds_alternative<std::int64_t>(*v)) return "i" + std::to_string(std::get<std::int64_t>(*v));
    double d = std::get<double>(*v);
    // Comparing the bit pattern catches a result that is off by the last bit, which a rounded
    // decimal printout could hide.
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return "f" + std::to_string(bits);
}

}  // namespace

TEST(PhpLiterals, ValuesMatchPhp) {
    // The long numbers test the borders of the integer range and rounding beyond it. "0x1", 14
    // zeros and "1" make 2^60 + 1, which fits an integer but would lose its last bit in a double;
    // "0b1" with 70 more ones has 71 bits and must become a float. 1e1000 and 1e-1000 go past the
    // two ends of double's range.
    std::vector<std::string> literals = {
        R"('a\nb')",
        R"('a\\b')",
        R"('it\'s')",
        R"('a\b\\')",
        R"(b'x')",
        R"("\x41\xg\x4")",
        R"("\101\400\777\0")",
        R"("\u{1F600}\u{41}\u{0000}")",
        R"("\u41")",
        R"("\n\r\t\v\e\f\\\$\"\'\{")",
        R"(B"q")",
        R"("\X4a")",
        "<<<E\n    a\n      b\n\n    c\n    E",
        "<<<E\n\ta\\tb\n\tE",
        "<<<'N'\n  a\\n\n  N",
        "<<<E\nx\r\nE",
        "<<<E\nE",
        "<<<E\n  \\\"q\\\"\n  E",
        "<<< \"E\"\nv\nE",
        "0",
        "42",
        "017",
        "0o17",
        "0O17",
        "0x1f",
        "0b101",
        "1_000_000",
        "0x7FFFFFFFFFFFFFFF",
        "9223372036854775807",
        "9223372036854775808",
        "0xFFFFFFFFFFFFFFFF",
        "0b11111111111111111111111111111111111111111111111111111111111111111",
        "01777777777777777777777",
        "0b1" + std::string(70, '1'),
        "0b10" + std::string(60, '1') + "01",
        "0" + std::string(25, '7'),
        "0777777777777777777777",
        "0x" + std::string(20, 'F'),
        "0x1" + std::string(14, '0') + "1",
        "1.5",
        ".5",
        "1.",
        "1e3",
        "1E-2",
        "1_0.2_5",
        "1e1000",
        "1e-1000",
        "99999999999999999999",
    };
    std::string code = "foreach ([";
    // The line break leaves a heredoc's closing label alone on its line, with the comma on the
    // next.
    for (const auto& l : literals) code += l + (l.starts_with("<<<") ? "\n," : ",");
    // The script prints in ourValue's format, one line per literal; hex keeps line breaks inside
    // strings from splitting a line. PHP prints the unpacked bits as a signed integer, which
    // matches our unsigned number because none of the literals is negative.
    code +=
        "] as $v) { if (is_string($v)) echo 's', bin2hex($v); elseif (is_int($v)) echo 'i', $v; "
        "else echo 'f', unpack('Q', pack('d', $v))[1]; echo \"\\n\"; }";
    auto lines = ravlin::testing::runPhpLines(code);
    // Must hold before lines[k] is read, and it keeps each literal paired with its own line.
    ASSERT_EQ(lines.size(), literals.size());
    for (std::size_t k = 0; k < literals.size(); ++k) EXPECT_EQ(ourValue(literals[k]), lines[k]) << literals[k];
}

TEST(PhpLiterals, Errors) {
    struct Case {
        std::string src, want;
    } cases[] = {
        {R"("\u{110000}")", "error Invalid UTF-8 codepoint escape sequence: Codepoint too large"},
        {R"("\u{200000}")", "error Invalid UTF-8 codepoint escape sequence: Codepoint too large"},
        {R"("\u{000000001}")", "s01"},
        {R"("\u{123456789}")", "error Invalid UTF-8 codepoint escape sequence: Codepoint too large"},
        {R"("\u{41")", "error Invalid UTF-8 codepoint escape sequence"},
        {R"("\u{}")", "error Invalid UTF-8 codepoint escape sequence"},
        {"<<<E\n    a\n  b\n    E",
         "error Invalid body indentation level (expecting an indentation level of at least 4)"},
        {"<<<E\n\t a\n\t E", "error Invalid indentation - tabs and spaces cannot be mixed"},
        {"<<<E\n \ta\n  E", "error Invalid indentation - tabs and spaces cannot be mixed"},
        {"0o7777777777777777777777",
         "error the config file needs PHP: octal literal 0o7777777777777777777777 beyond "
         "PHP_INT_MAX is not supported without PHP"},
    };
    for (const auto& c : cases) EXPECT_EQ(ourValue(c.src), c.want) << c.src;
}

TEST(PhpLiterals, LenientCodePoints) {
    EXPECT_EQ(phpconfig::escapeSequences(R"(\u{110000})", '"', false), "\xF4\x90\x80\x80");
    EXPECT_EQ(phpconfig::escapeSequences(R"(\u{41)", '"', false), R"(\u{41)");
    EXPECT_FALSE(phpconfig::escapeSequences(R"(\u{200000})", '"', false));
    // Underscores are ignored and the 8 counts as a bad octal digit. The other two aren't octal:
    // 0x89 is hexadecimal and 89 has no leading zero.
    EXPECT_TRUE(phpconfig::invalidOctal("0_78"));
    EXPECT_FALSE(phpconfig::invalidOctal("0x89"));
    EXPECT_FALSE(phpconfig::invalidOctal("89"));
}
