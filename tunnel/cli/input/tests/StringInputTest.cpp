/*
 * Checks how one command string is split into tokens and turned into a token input, and how
 * backslash escapes are decoded. The splitting cases compare with fixed lists. The escape cases
 * take their expected bytes from the php test helper, which runs the same texts through PHP's own
 * function.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sstream>

#include "tests/oracles/console/PhpOracle.h"
#include "tunnel/cli/input/StringInput.h"

namespace ravlin::cli {
namespace {

using Tokens = std::vector<std::string>;

// Quoted and bare pieces that touch form one token, so "pre\"mid\"post" gives "premidpost". Empty
// quotes alone still make an empty token, and a quote that is never closed stays in the word as an
// ordinary character.
TEST(StringInput, Tokenizes) {
    struct Case {
        std::string text;
        Tokens tokens;
    } cases[] = {
        {"a \"b c\" d", {"a", "b c", "d"}},
        {"a\\ b", {"a b"}},
        {"a \\", {"a", ""}},
        {"'it\\'s'", {"it's"}},
        {"\"a\\tb\"", {"a\tb"}},
        {"\"\"", {""}},
        {"''", {""}},
        {"word\"\"", {"word"}},
        {"'a'\"b\"", {"ab"}},
        {"   lead  and   trail   ", {"lead", "and", "trail"}},
        {"", {}},
        {" \t\n\v\f\r", {}},
        {"--env=\"two words\" x", {"--env=two words", "x"}},
        {"--name='a''b'", {"--name=ab"}},
        {"pre\"mid\"post", {"premidpost"}},
        {"say \"unclosed", {"say", "\"unclosed"}},
        {"it's", {"it's"}},
        {"\"a\\\nb\"", {"\"a\nb\""}},  // no quoted string: the backslash keeps the line feed in the word
        {"caf\xc3\xa9 \xff!", {"caf\xc3\xa9", "\xff!"}},
        {"a=b\"x y\"", {"a=bx y"}},
        {"\"\\x41\\101\\q\"", {"AAq"}},
    };
    for (const auto& c : cases) {
        auto tokens = tokenizeStringInput(c.text);
        ASSERT_TRUE(tokens) << c.text;
        EXPECT_EQ(*tokens, c.tokens) << c.text;
    }
}

TEST(StringInput, MakesATokenInput) {
    auto input = NewStringInput("share --subdomain=\"my site\" -v");
    ASSERT_TRUE(input);
    EXPECT_EQ(input->Tokens(), (Tokens{"share", "--subdomain=my site", "-v"}));
    EXPECT_EQ(input->kind(), inputArgv);
    EXPECT_TRUE(input->IsInteractive());
    // No definition is bound yet, so the tokens are kept but no argument has been parsed.
    EXPECT_EQ(input->arguments().Len(), 0u);
}

// stripcslashes follows PHP's function of that name.
TEST(StringInput, StripcslashesMatchesPhp) {
    const Tokens texts = {
        "plain",
        "\\a\\b\\f\\n\\r\\t\\v",
        "\\x41\\x4a4\\xg\\x",
        "\\101\\0\\777\\8\\12x",
        "\\q\\\\\\'",
        "end\\",
        "\\x7",
        "\\1234",
        "\\\"",
        "",
    };
    std::string list;
    for (const auto& t : texts) list += console::testing::phpLiteral(t) + ",";
    // One PHP call handles the whole list. Hex output keeps decoded line feeds from splitting a
    // result, so each text has exactly one line, and both loops must walk the list in the same
    // order.
    std::istringstream lines(
        console::testing::php("foreach ([" + list + "] as $t) { echo bin2hex(stripcslashes($t)), \"\\n\"; }"));
    for (const auto& t : texts) {
        std::string expected;
        std::getline(lines, expected);
        std::string ours;
        // Reading bytes as unsigned keeps values from 0x80 up at two hex digits.
        for (unsigned char c : stripcslashes(t)) ours += fmt::format("{:02x}", c);
        EXPECT_EQ(ours, expected) << t;
    }
}

}  // namespace
}  // namespace ravlin::cli
