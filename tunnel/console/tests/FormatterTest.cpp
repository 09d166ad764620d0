/*
 * Checks how the formatter turns style tags into escape sequences, or strips them when
 * undecorated. Messages go through fmtOk() or fmtError(), which take the formatter by reference
 * because formatting changes its stack of open styles. A test that shares one formatter between
 * messages therefore depends on their order. The remaining tests cover escaping, text beyond
 * ASCII, cloning, detection of the terminal's abilities from lookups, and the PHP integer
 * conversion, whose expected values come from PHP itself.
 */
#include <gtest/gtest.h>

#include "tests/oracles/console/PhpOracle.h"
#include "tunnel/console/Formatter.h"
#include "tunnel/console/tests/TestLookup.h"

namespace ravlin::console {
namespace {

// A failure is reported with the formatter's message and gives an empty string, so the caller's
// comparison still runs.
std::string fmtOk(Formatter& f, std::string_view text) {
    auto r = f.Format(text);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().msg);
    return r ? *r : std::string();
}

// An unexpected success gives an empty string, which then differs from the expected message.
std::string fmtError(Formatter& f, std::string_view text) {
    auto r = f.Format(text);
    EXPECT_FALSE(r.has_value()) << text;
    return r ? std::string() : r.error().msg;
}

// Tag names are case-sensitive, so INFO stays as text, while colour values are not. A nested style
// does not build on the outer one: the outer is reset before the inner text and set again after
// it. A closing tag with nothing open disappears, but an unknown opening tag is kept. A backslash
// makes the tag after it plain text, so in that row the style runs to the end.
TEST(Formatter, DecoratedAndPlainTags) {
    struct Case {
        std::string in, decorated, plain;
    } cases[] = {
        {"<info>a</info>", "\x1b[32ma\x1b[39m", "a"},
        {"<error>x</error>", "\x1b[37;41mx\x1b[39;49m", "x"},
        {"<comment>c</comment> <question>q</question>", "\x1b[33mc\x1b[39m \x1b[30;46mq\x1b[39;49m", "c q"},
        {"<fg=red;options=bold,underscore>b</>", "\x1b[31;1;4mb\x1b[39;22;24m", "b"},
        {"<fg=RED>r</>", "\x1b[31mr\x1b[39m", "r"},
        {"<INFO>x</INFO>", "<INFO>x</INFO>", "<INFO>x</INFO>"},
        {"<unknown>x</unknown>", "<unknown>x</unknown>", "<unknown>x</unknown>"},
        {"\\<info>lit", "<info>lit", "<info>lit"},
        {"a < b > c", "a < b > c", "a < b > c"},
        {"<info>out <comment>in</comment> out</info>", "\x1b[32mout \x1b[39m\x1b[33min\x1b[39m\x1b[32m out\x1b[39m",
         "out in out"},
        {"<fg=red;bg=blue>a</fg=red;bg=blue>", "\x1b[31;44ma\x1b[39;49m", "a"},
        {"<bg=bright-red>a</>", "\x1b[101ma\x1b[49m", "a"},
        {"<fg=gray>a</>", "\x1b[90ma\x1b[39m", "a"},
        {"<options=bold,bold>a</>", "\x1b[1ma\x1b[22m", "a"},
        {"</>nothing open</info>", "nothing open", "nothing open"},
        {"<foo=bar>x</>", "<foo=bar>x", "<foo=bar>x"},
        {"<info>a\\</info>", "\x1b[32ma</info>\x1b[39m", "a</info>"},
        {"<href=https://example.test>link</>", "link", "link"},
    };
    for (const auto& c : cases) {
        // New formatters for each row, since some rows leave a tag open that would colour the next
        // one.
        Formatter d = NewFormatter(true, ColorMode::Ansi4, false);
        Formatter p = NewFormatter(false, ColorMode::Ansi4, false);
        EXPECT_EQ(fmtOk(d, c.in), c.decorated) << c.in;
        EXPECT_EQ(fmtOk(p, c.in), c.plain) << c.in;
    }
}

TEST(Formatter, OpenTagsCarryOverToTheNextMessage) {
    Formatter f = NewFormatter(true, ColorMode::Ansi4, false);
    // The sequence is closed at the end of the message although the tag is still open, and the
    // next message sets the colour again.
    EXPECT_EQ(fmtOk(f, "<fg=red>x"), "\x1b[31mx\x1b[39m");
    EXPECT_EQ(fmtOk(f, "y"), "\x1b[31my\x1b[39m");
    EXPECT_EQ(fmtOk(f, "</>z"), "z");
    // Undecorated formatting still moves the stack.
    Formatter g = NewFormatter(false, ColorMode::Ansi4, false);
    fmtOk(g, "<info>");
    EXPECT_EQ(g.stack().size(), 1u);
}

TEST(Formatter, Errors) {
    Formatter f = NewFormatter(true, ColorMode::Ansi4, false);
    // The option list is split at commas without trimming, so the blank becomes part of the name.
    EXPECT_EQ(
        fmtError(f, "<options=bold, underscore>x"),
        "Invalid option specified: \" underscore\". Expected one of (bold, underscore, blink, reverse, conceal).");
    EXPECT_EQ(fmtError(f, "<bg=#12345>x"), "Invalid \"#12345\" color.");
    EXPECT_EQ(fmtError(f, "<fg=purple>x"),
              "Invalid \"purple\" color; expected one of (black, red, green, yellow, blue, magenta, cyan, white, "
              "default, gray, bright-red, bright-green, bright-yellow, bright-blue, bright-magenta, bright-cyan, "
              "bright-white).");
    // An opening tag alone writes nothing, not even a colour code.
    EXPECT_TRUE(fmtOk(f, "<fg=red>").empty());
    // A closing tag that names a style must match one that is open, and green is not.
    EXPECT_EQ(fmtError(f, "</fg=green>"), "Incorrectly nested style tag found.");
    // The one entry is the red above: the failed opening tags pushed nothing and the failed
    // closing tag removed nothing.
    EXPECT_EQ(f.stack().size(), 1u);  // the stack keeps its entries
}

// Three digits stand for six, so fff is ffffff. In the 256-colour palette ff8000 lands on the 6 by
// 6 by 6 cube: the parts scale to 5, 3 and 0, and 16 + 36 * 5 + 6 * 3 + 0 = 214. The mid grey
// 808080 goes to the finer grey ramp instead, at 244, while very dark grey and white use the
// cube's ends, 16 and 231.
TEST(Formatter, HexColoursByMode) {
    struct Case {
        ColorMode mode;
        std::string tag, code;
    } cases[] = {
        {ColorMode::Ansi4, "<fg=#fff>", "37"},
        {ColorMode::Ansi8, "<fg=#fff>", "38;5;231"},
        {ColorMode::Ansi24, "<fg=#fff>", "38;2;255;255;255"},
        {ColorMode::Ansi24, "<bg=#ff8000>", "48;2;255;128;0"},
        {ColorMode::Ansi8, "<fg=#ff8000>", "38;5;214"},
        {ColorMode::Ansi8, "<fg=#808080>", "38;5;244"},
        {ColorMode::Ansi8, "<fg=#050505>", "38;5;16"},
        {ColorMode::Ansi4, "<bg=#f00>", "41"},
        {ColorMode::Ansi4, "<fg=#00ff00>", "32"},
    };
    for (const auto& c : cases) {
        Formatter f = NewFormatter(true, c.mode, false);
        // The character after the bracket tells fg from bg and so picks the reset code, 39 or 49.
        EXPECT_EQ(fmtOk(f, c.tag + "x"), "\x1b[" + c.code + "mx\x1b[" + (c.tag[1] == 'f' ? "39" : "49") + "m")
            << c.tag << " " << String(c.mode);
    }
    // A value that names no mode reads as the 16-colour one.
    EXPECT_EQ(String(ColorMode(7)), "Ansi4");
}

TEST(Formatter, Hyperlinks) {
    // The escaped bracket does not end the tag and appears in the address without its backslash.
    // The link sequence sits inside the colour sequence.
    Formatter f = NewFormatter(true, ColorMode::Ansi4, true);
    EXPECT_EQ(fmtOk(f, "<href=https://a.test/x\\>y;fg=blue>go</>"),
              "\x1b[34m\x1b]8;;https://a.test/x>y\x1b\\go\x1b]8;;\x1b\\\x1b[39m");
    Formatter plain = NewFormatter(true, ColorMode::Ansi4, false);
    // With hyperlinks off the address is dropped, while the colour of the same tag still applies.
    EXPECT_EQ(fmtOk(plain, "<href=https://a.test;fg=blue>go</>"), "\x1b[34mgo\x1b[39m");
}

TEST(Formatter, EscapeAndTrailingBackslash) {
    Formatter f = NewFormatter(true, ColorMode::Ansi4, false);
    // Both brackets are escaped.
    EXPECT_EQ(Escape("<b>"), "\\<b\\>");
    EXPECT_EQ(fmtOk(f, Escape("<info>")), "<info>");
    // A trailing backslash is kept and cannot escape the tag after it.
    EXPECT_EQ(fmtOk(f, Escape("a\\") + "<info>b</info>"), "a\\\x1b[32mb\x1b[39m");
    // Trailing backslashes are replaced by as many NUL characters, here two, which is why the
    // expected string needs an explicit length.
    EXPECT_EQ(escapeTrailingBackslash("x\\\\"), std::string("x\0\0", 3));
    EXPECT_EQ(escapeTrailingBackslash("x\\y"), "x\\y");
}

TEST(Formatter, NonAsciiTextIsCutByClusterAndNormalised) {
    Formatter f = NewFormatter(true, ColorMode::Ansi4, false);
    // The accent written as a separate mark is composed with its e into one character, and the
    // emoji stays together with its skin tone.
    EXPECT_EQ(fmtOk(f, "e\xcc\x81<info>\xe4\xb8\xad\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd</info>e\xcc\x81"),
              "\xc3\xa9\x1b[32m\xe4\xb8\xad\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd\x1b[39m\xc3\xa9");
    Formatter p = NewFormatter(false, ColorMode::Ansi4, false);
    // A mark right after a tag would join the tag's ">" in one cluster; it is kept, not dropped.
    EXPECT_EQ(fmtOk(p, "<comment>\xe6\x97\xa5\xe6\x9c\xac</comment>\xe2\x80\x8d!"),
              "\xe6\x97\xa5\xe6\x9c\xac\xe2\x80\x8d!");
    // The mark stays a separate character after the x, because the two were parted by a tag.
    EXPECT_EQ(fmtOk(p, "<info>x</info>\xcc\x81y"), "x\xcc\x81y");
    // Bytes that are not valid UTF-8 pass through unchanged, and the tags between them are still
    // found.
    EXPECT_EQ(fmtOk(p, "\xff<info>x</info>\xfe"), "\xffx\xfe");
}

TEST(Formatter, CloneIsIndependent) {
    Formatter f = NewFormatter(true, ColorMode::Ansi8, true);
    Formatter c = f.Clone();
    c.SetStyle("Custom", NewStyle("blue", "", {"bold"}));
    // Leaves a style open on the clone alone; the original's stack is checked to be empty below.
    fmtOk(c, "<info>");
    // Style names are stored without regard to case, so "Custom" is found as "custom".
    EXPECT_TRUE(c.HasStyle("custom"));
    EXPECT_FALSE(f.HasStyle("custom"));
    EXPECT_TRUE(f.stack().empty());
    EXPECT_EQ(c.ColorMode, ColorMode::Ansi8);
    // The first closing tag ends the info style left open above.
    EXPECT_EQ(fmtOk(c, "</><custom>x</custom>"), "\x1b[34;1mx\x1b[39;22m");
}

TEST(Formatter, RemoveDecoration) {
    Formatter f = NewFormatter(true, ColorMode::Ansi4, true);
    // Tags, colour sequences and link sequences all go, even though this formatter is decorated.
    EXPECT_EQ(f.removeDecoration("<info>a</info> \x1b[1mb\x1b[0m \x1b]8;;http://x\x1b\\c\x1b]8;;\x1b\\"), "a b c");
}

using testing::Env;
using testing::lookup;

TEST(Formatter, DetectColorModeAndHyperlinks) {
    // COLORTERM is looked at first and without regard to case. A value it does not know, such as
    // "yes", leaves the decision to TERM.
    EXPECT_EQ(DetectColorMode(lookup({})), ColorMode::Ansi4);
    EXPECT_EQ(DetectColorMode(lookup({{"COLORTERM", "TrueColor"}})), ColorMode::Ansi24);
    EXPECT_EQ(DetectColorMode(lookup({{"TERM", "xterm-256color"}})), ColorMode::Ansi8);
    EXPECT_EQ(DetectColorMode(lookup({{"COLORTERM", "yes"}, {"TERM", "xterm-256color"}})), ColorMode::Ansi8);
    EXPECT_EQ(DetectColorMode(lookup({{"COLORTERM", "truecolor"}, {"TERM", "xterm-256color"}})), ColorMode::Ansi24);

    // Links are assumed to work unless a variable speaks against it. A KONSOLE_VERSION of 201100
    // turns them off, while "0" and an empty value count as not set. IDEA_INITIAL_DIRECTORY
    // matters in the first lookup alone, where its presence is enough even when empty.
    EXPECT_TRUE(DetectHyperlinks(lookup({}), lookup({})));
    EXPECT_FALSE(DetectHyperlinks(lookup({}), lookup({{"TERMINAL_EMULATOR", "JetBrains-JediTerm"}})));
    EXPECT_FALSE(DetectHyperlinks(lookup({}), lookup({{"KONSOLE_VERSION", "201100"}})));
    EXPECT_TRUE(DetectHyperlinks(lookup({}), lookup({{"KONSOLE_VERSION", "220401"}})));
    EXPECT_TRUE(DetectHyperlinks(lookup({}), lookup({{"KONSOLE_VERSION", "0"}})));
    EXPECT_TRUE(DetectHyperlinks(lookup({}), lookup({{"KONSOLE_VERSION", ""}})));
    EXPECT_FALSE(DetectHyperlinks(lookup({{"IDEA_INITIAL_DIRECTORY", ""}}), lookup({})));
    EXPECT_TRUE(DetectHyperlinks(lookup({}), lookup({{"IDEA_INITIAL_DIRECTORY", "/x"}})));
}

TEST(Formatter, PhpIntvalMatchesPhp) {
    // The texts cover signs, leading blanks, fractions, exponents, trailing letters and both ends
    // of the 64-bit range, where overflow has to match as well.
    const std::vector<std::string> texts = {
        " 42abc",
        "1e3",
        "-7.9",
        "abc",
        "",
        "+5",
        "-0",
        ".5",
        "5.",
        "\t\n 12",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775809",
        "1e19",
        "-1e19",
        "1e400",
        "0x1A",
        "12e",
        "1.5e3x",
        " -.5e1",
        "007",
        "3 4",
    };
    // One script converts all the texts and prints a line for each, so PHP runs once and not per
    // text. The comma after the last element is allowed in a PHP array.
    std::string code = "foreach ([";
    for (const auto& t : texts) code += testing::phpLiteral(t) + ",";
    code += "] as $t) { echo intval($t), \"\\n\"; }";
    std::string out = testing::php(code);
    // Walks the output line by line in step with the texts, so the script must print the results
    // in the same order.
    std::size_t from = 0;
    for (const auto& t : texts) {
        std::size_t nl = out.find('\n', from);
        std::string expected = out.substr(from, nl - from);
        from = nl + 1;
        EXPECT_EQ(std::to_string(phpIntval(t)), expected) << t;
    }
}

}  // namespace
}  // namespace ravlin::console
