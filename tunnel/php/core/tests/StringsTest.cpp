#include <gtest/gtest.h>

#include <optional>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/core/Strings.h"

using namespace ravlin::php;
using ravlin::testing::hex;
using ravlin::testing::phpString;
using ravlin::testing::runPhpLines;

namespace {

std::string S(const char* bytes, std::size_t n) { return std::string(bytes, n); }

std::string joinedHex(const std::vector<std::string_view>& pieces) {
    std::string out = std::to_string(pieces.size());
    for (auto piece : pieces) out += " " + hex(piece);
    return out;
}

struct explodeCase {
    std::string separator, text;
    long limit;
    std::vector<std::string> pieces;
};

const std::vector<explodeCase>& explodeCases() {
    static const std::vector<explodeCase> cases = {
        {",", "", noLimit, {""}},
        {",", "abc", noLimit, {"abc"}},
        {",", "a,b,c", noLimit, {"a", "b", "c"}},
        {",", ",a,", noLimit, {"", "a", ""}},
        {",", ",,", noLimit, {"", "", ""}},
        {"\r\n", "a\r\nb\nc\r\n", noLimit, {"a", "b\nc", ""}},
        {"aa", "aaa", noLimit, {"", "a"}},
        {"|", "a|b|c|d", 1, {"a|b|c|d"}},
        {"|", "a|b|c|d", 0, {"a|b|c|d"}},
        {" ", "GET /a b HTTP/1.1", 3, {"GET", "/a", "b HTTP/1.1"}},
        {" ", "GET /", 3, {"GET", "/"}},
        {",", ",a,", 2, {"", "a,"}},
        {",", "a,b,c", -1, {"a", "b"}},
        {",", "a,b,c", -3, {}},
        {",", "a,b,c", -7, {}},
        {",", "", -1, {}},
        {",", "abc", -1, {}},
        {"\xC3\xA9",
         "a\xC3\xA9"
         "b\xC3\xA9",
         noLimit,
         {"a", "b", ""}},
        {":", "\xE2\x82\xAC:\xF0\x9F\x98\x80", noLimit, {"\xE2\x82\xAC", "\xF0\x9F\x98\x80"}},
        // Bytes, not characters: a lead byte as separator cuts a character in two.
        {"\xC3", "x\xC3\xA9y", noLimit, {"x", "\xA9y"}},
        {S("\0", 1), S("a\0b", 3), noLimit, {"a", "b"}},
    };
    return cases;
}

}  // namespace

TEST(Explode, PiecesForEachSeparatorTextAndLimit) {
    for (const auto& c : explodeCases()) {
        auto pieces = Explode(c.separator, c.text, c.limit);
        EXPECT_EQ(std::vector<std::string>(pieces.begin(), pieces.end()), c.pieces)
            << hex(c.separator) << " " << hex(c.text) << " " << c.limit;
        // The pieces are views into the text.
        for (auto piece : pieces) {
            EXPECT_GE(piece.data(), c.text.data());
            EXPECT_LE(piece.data() + piece.size(), c.text.data() + c.text.size());
        }
    }
}

TEST(Explode, EqualsPhpExplode) {
    std::string code = "$cases = [";
    for (const auto& c : explodeCases())
        code += "[" + phpString(c.separator) + ", " + phpString(c.text) + ", " +
                (c.limit == noLimit ? std::string("PHP_INT_MAX") : std::to_string(c.limit)) + "],";
    code +=
        "];\nforeach ($cases as [$s, $t, $l]) { $p = explode($s, $t, $l); echo count($p); "
        "foreach ($p as $x) echo ' ', bin2hex($x); echo \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), explodeCases().size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& c = explodeCases()[i];
        EXPECT_EQ(joinedHex(Explode(c.separator, c.text, c.limit)), lines[i]) << hex(c.text);
    }
}

TEST(Explode, EmptySeparatorGivesTheWholeText) { EXPECT_EQ(Explode("", "a,b"), std::vector<std::string_view>{"a,b"}); }

namespace {

struct trimCase {
    std::string text;
    std::optional<std::string> characters;  // none: the default list
    std::string both, left, right;
};

const std::vector<trimCase>& trimCases() {
    static const std::vector<trimCase> cases = {
        {"", std::nullopt, "", "", ""},
        {"x", std::nullopt, "x", "x", "x"},
        {"  x  ", std::nullopt, "x", "x  ", "  x"},
        {"  a b  ", std::nullopt, "a b", "a b  ", "  a b"},
        {S(" \t\n\r\v\0", 6), std::nullopt, "", "", ""},
        // Form feed is not in the default list; NUL and VT are.
        {S(" \t\n\r\v\0x\f ", 9), std::nullopt, "x\f", "x\f ", S(" \t\n\r\v\0x\f", 8)},
        // No-break space is a character, not a byte of the list.
        {"\xC2\xA0x\xC2\xA0", std::nullopt, "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0", "\xC2\xA0x\xC2\xA0"},
        {" \tx\t\n", std::string(" \t"), "x\t\n", "x\t\n", " \tx\t\n"},
        {"**name*", std::string("*"), "name", "name*", "**name"},
        {"x", std::string(""), "x", "x", "x"},
        {"abcba", std::string("ab"), "c", "cba", "abc"},
        {"aaaa", std::string("a"), "", "", ""},
        // A character in the list stands for its bytes: this one cuts the last character in two.
        {"\xC2\xA0x\xC3\xA0", std::string("\xC2\xA0"), "x\xC3", "x\xC3\xA0", "\xC2\xA0x\xC3"},
        {"..a..", std::string("."), "a", "a..", "..a"},
    };
    return cases;
}

}  // namespace

TEST(Trim, BothEndsAndEachEndForEachList) {
    for (const auto& c : trimCases()) {
        std::string_view list = c.characters ? std::string_view(*c.characters) : defaultTrimmed;
        EXPECT_EQ(Trim(c.text, list), c.both) << hex(c.text);
        EXPECT_EQ(Ltrim(c.text, list), c.left) << hex(c.text);
        EXPECT_EQ(Rtrim(c.text, list), c.right) << hex(c.text);
        if (!c.characters) {
            EXPECT_EQ(Trim(c.text), c.both);
            EXPECT_EQ(Ltrim(c.text), c.left);
            EXPECT_EQ(Rtrim(c.text), c.right);
        }
    }
}

TEST(Trim, EqualsPhpTrim) {
    std::string code = "$cases = [";
    for (const auto& c : trimCases())
        code += "[" + phpString(c.text) + ", " + (c.characters ? phpString(*c.characters) : "null") + "],";
    code +=
        "];\nforeach ($cases as [$t, $l]) { if ($l === null) $l = \" \\t\\n\\r\\0\\x0B\"; "
        "echo bin2hex(trim($t, $l)), ' ', bin2hex(ltrim($t, $l)), ' ', bin2hex(rtrim($t, $l)), \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), trimCases().size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& c = trimCases()[i];
        std::string_view list = c.characters ? std::string_view(*c.characters) : defaultTrimmed;
        EXPECT_EQ(hex(Trim(c.text, list)) + " " + hex(Ltrim(c.text, list)) + " " + hex(Rtrim(c.text, list)), lines[i])
            << hex(c.text);
    }
}

TEST(Trim, AnEmptyResultStaysInPlace) {
    std::string text = "ab  ";
    EXPECT_EQ(Ltrim(text, "ab ").data(), text.data() + text.size());
    EXPECT_EQ(Rtrim(text, "ab ").data(), text.data());
}

namespace {

constexpr const char* fffd = "\xEF\xBF\xBD";

struct escapeCase {
    std::string text;
    std::string eachByte, eachRun, kept;
};

std::string R(int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += fffd;
    return out;
}

const std::vector<escapeCase>& escapeCases() {
    static const std::vector<escapeCase> cases = {
        {"", "", "", ""},
        {"plain text", "plain text", "plain text", "plain text"},
        {"&", "&amp;", "&amp;", "&amp;"},
        {"<", "&lt;", "&lt;", "&lt;"},
        {">", "&gt;", "&gt;", "&gt;"},
        {"\"", "&quot;", "&quot;", "&quot;"},
        {"'", "&#039;", "&#039;", "&#039;"},
        {"&amp;", "&amp;amp;", "&amp;amp;", "&amp;amp;"},
        {"<a href=\"x\">'y'</a>", "&lt;a href=&quot;x&quot;&gt;&#039;y&#039;&lt;/a&gt;",
         "&lt;a href=&quot;x&quot;&gt;&#039;y&#039;&lt;/a&gt;", "&lt;a href=&quot;x&quot;&gt;&#039;y&#039;&lt;/a&gt;"},
        {S("a\0b\t\n", 5), S("a\0b\t\n", 5), S("a\0b\t\n", 5), S("a\0b\t\n", 5)},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80<", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80&lt;",
         "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80&lt;", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80&lt;"},
        {"\xFF\xFE", R(2), R(1), "\xFF\xFE"},
        {"a\xFF"
         "b\xFE&",
         "a" + R(1) + "b" + R(1) + "&amp;", "a" + R(1) + "b" + R(1) + "&amp;",
         "a\xFF"
         "b\xFE&amp;"},
        // A character cut short at the end, an encoded surrogate and an overlong slash.
        {"x\xE2\x82", "x" + R(2), "x" + R(1), "x\xE2\x82"},
        {"\xED\xA0\x80", R(3), R(1), "\xED\xA0\x80"},
        {"\xC0\xAF", R(2), R(1), "\xC0\xAF"},
        {"\xF4\x90\x80\x80", R(4), R(1), "\xF4\x90\x80\x80"},
    };
    return cases;
}

}  // namespace

TEST(HTMLSpecialChars, EscapesAndInvalidUtf8InEachMode) {
    for (const auto& c : escapeCases()) {
        EXPECT_EQ(HTMLSpecialChars(c.text), c.eachByte) << hex(c.text);
        EXPECT_EQ(HTMLSpecialChars(c.text, InvalidUtf8::substituteEachByte), c.eachByte) << hex(c.text);
        EXPECT_EQ(HTMLSpecialChars(c.text, InvalidUtf8::substituteEachRun), c.eachRun) << hex(c.text);
        EXPECT_EQ(HTMLSpecialChars(c.text, InvalidUtf8::keep), c.kept) << hex(c.text);
    }
}

// Valid UTF-8 comes out as PHP writes it in every mode; kept bytes as PHP writes them for a single-byte charset.
TEST(HTMLSpecialChars, EqualsPhpOnValidTextAndForASingleByteCharset) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    std::vector<std::string> texts;
    for (const auto& c : escapeCases()) texts.push_back(c.text);
    texts.push_back(all);
    std::string code = "$ts = [";
    for (const auto& t : texts) code += phpString(t) + ",";
    code +=
        "];\nforeach ($ts as $t) { echo preg_match('//u', $t) ? bin2hex(htmlspecialchars($t)) : '-', ' ', "
        "bin2hex(htmlspecialchars($t, ENT_QUOTES, 'ISO-8859-1')), \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto& t = texts[i];
        std::string valid = "-";
        if (lines[i][0] != '-') {
            valid = hex(HTMLSpecialChars(t));
            EXPECT_EQ(HTMLSpecialChars(t, InvalidUtf8::substituteEachRun), HTMLSpecialChars(t)) << hex(t);
            EXPECT_EQ(HTMLSpecialChars(t, InvalidUtf8::keep), HTMLSpecialChars(t)) << hex(t);
        }
        EXPECT_EQ(valid + " " + hex(HTMLSpecialChars(t, InvalidUtf8::keep)), lines[i]) << hex(t);
    }
}
