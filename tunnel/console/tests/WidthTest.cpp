/*
 * Checks UTF-8 decoding, column widths, grapheme clusters and NFC composition. Expected values
 * come from three sources: literals for the edge cases, a PHP run for the mbstring functions, and
 * the Unicode test files installed on the system for clusters and normalization. The mb functions
 * work code point by code point, while the helper functions work on whole clusters, so the two
 * families can give different results for the same text. The data-file tests fail, and do not
 * skip, when the files are missing.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "tests/oracles/console/PhpOracle.h"
#include "tunnel/console/Width.h"

namespace ravlin::console {
namespace {

using testing::php;
using testing::phpLiteral;

// Malformed input gives U+FFFD and the length of the prefix that could still have started a
// character: E2 82 gives 2, but E0 80 gives 1 because 80 may not follow E0. The valid flag tells
// this from a real U+FFFD, which is EF BF BD.
TEST(MbWidth, DecodeMalformedPrefixes) {
    struct Case {
        std::string text;
        char32_t cp;
        // Bytes to move on by. It is 0 for empty text, so a loop that advances by it must test for
        // the end itself.
        std::size_t length;
        bool valid;
    } cases[] = {
        {"", 0xFFFD, 0, false},
        {"a", 'a', 1, true},
        {"\xc3\xa9", 0xE9, 2, true},
        {"\xef\xbf\xbd", 0xFFFD, 3, true},
        {"\xf0\x9f\x98\x80", 0x1F600, 4, true},
        {"\x80", 0xFFFD, 1, false},
        {"\xc1\xbf", 0xFFFD, 1, false},
        {"\xf5\x80", 0xFFFD, 1, false},
        {"\xe2\x82", 0xFFFD, 2, false},
        {"\xe0\x80\x80", 0xFFFD, 1, false},  // overlong: first continuation must be A0..BF
        {"\xed\xa0\x80", 0xFFFD, 1, false},  // surrogate
        {"\xf4\x90\x80\x80", 0xFFFD, 1, false},
        {"\xf0\x9f\x98x", 0xFFFD, 3, false},
    };
    for (const auto& c : cases) {
        MbUnit u = mbDecode(c.text);
        EXPECT_EQ(u.codePoint, c.cp) << c.text;
        EXPECT_EQ(u.length, c.length) << c.text;
        EXPECT_EQ(u.valid, c.valid) << c.text;
    }
}

TEST(MbWidth, EdgeCases) {
    EXPECT_EQ(mbStrwidth("日本"), 4);
    // Each stray byte counts one column: 1 + 1 + 1 + 1. The literal is split because b is a hex
    // digit and would otherwise become part of the \xfe escape.
    EXPECT_EQ(mbStrwidth("a\xff\xfe"
                         "b"),
              4);
    EXPECT_EQ(mbStrwidth("\xe2\x82"), 1);
    EXPECT_EQ(mbStrimwidth("日本語", 5), std::optional<std::string>("日本"));
    // A negative width is counted back from the full width: 3 - 1 leaves 2 columns. With -4 the
    // result would be below zero, which gives no value.
    EXPECT_EQ(mbStrimwidth("abc", -1), std::optional<std::string>("ab"));
    EXPECT_EQ(mbStrimwidth("abc", -4), std::nullopt);
    // The malformed byte comes back as a question mark, one column wide, when the text is cut.
    EXPECT_EQ(mbStrimwidth("a\xff"
                           "bc",
                           3),
              std::optional<std::string>("a?b"));
}

// The width table and malformed-byte rules match PHP's mbstring on characters that all Unicode versions agree on.
TEST(MbWidth, MatchesPhpMbstring) {
    const std::vector<std::string> texts = {
        "plain ascii",
        "日本語テキスト",
        "ｶﾀｶﾅ half width",
        "한국어",
        "Ｆｕｌｌ",
        "e\xcc\x81",
        "😀 smile",
        "a\xff\xfe"
        "b",
        "\xe2\x82",
        "\xf0\x9f\x98",
        "mixed 中 text \xc3",
        "\xe0\x80\x80z",
    };
    std::string code = "foreach ([";
    for (const auto& t : texts) code += phpLiteral(t) + ",";
    code += "] as $t) { echo mb_strwidth($t, 'UTF-8'), ' ', bin2hex(mb_strimwidth($t, 0, 5, '', 'UTF-8')), \"\\n\"; }";
    std::istringstream lines(php(code));
    for (const auto& t : texts) {
        int width = -1;
        std::string hex;
        // Reading the number stops before the separating space, so the rest of the line still
        // begins with it; the comparison below puts a space in front of our hex for that reason.
        lines >> width;
        std::getline(lines, hex);
        EXPECT_EQ(mbStrwidth(t), width) << t;
        std::string ours;
        std::string trimmed = mbStrimwidth(t, 5).value();
        for (unsigned char c : trimmed) ours += fmt::format("{:02x}", c);
        EXPECT_EQ(" " + ours, hex) << t;
    }
}

TEST(HelperWidth, WidthsOfClustersAndControls) {
    EXPECT_EQ(helperWidth("a\tb"), 3);
    // Only the escape byte is a control; the four characters of [32m count as ordinary text.
    EXPECT_EQ(helperWidth("\x1b[32mhi"), 1 + 4 + 2);
    EXPECT_EQ(helperWidth("\x1b\x1b"
                          "a"),
              2);  // one run of two controls counts one column
    EXPECT_EQ(helperWidth("ab\xff"), 3);
    EXPECT_EQ(helperWidth("e\xcc\x81"), 1);
    EXPECT_EQ(helperLength("e\xcc\x81"), 1);
    EXPECT_EQ(helperWidth("中文"), 4);
    EXPECT_EQ(helperWidth("\xe2\x9d\xa4\xef\xb8\x8f"), 2);  // heart + VS16
    EXPECT_EQ(helperWidth("\xe2\x9d\xa4\xef\xb8\x8f\xef\xb8\x8f"), 2);  // a second VS16 adds nothing
    EXPECT_EQ(helperWidth("a\xef\xb8\x8f"), 1);  // "a" is no emoji variation base
    EXPECT_EQ(helperWidth("a\xe2\x80\x8b"
                          "b"),
              2);  // zero width space
    EXPECT_EQ(wcswidth("a\x01"), -1);
    // unicodeWidth gives the control no column, wcswidth refuses the whole string with -1, and
    // helperWidth above counts a run of controls as one.
    EXPECT_EQ(unicodeWidth("a\x01"), 1);
}

TEST(HelperWidth, GraphemeClusters) {
    struct Case {
        std::string text;
        int clusters;
    } cases[] = {
        {"", 0},
        {"abc", 3},
        {"\r\n", 1},
        {"\n\r", 2},
        {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1},  // thumbs up + skin tone
        {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 2},  // two flags
        {"\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab", 2},  // odd regional indicator stays alone
        {"\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1},  // family via ZWJ
        {"a\xe2\x80\x8d\xf0\x9f\x91\xa9", 2},  // ZWJ after a non-pictographic
        {"\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", 1},  // Hangul L V T
        {"\xe0\xa4\x95\xe0\xa5\x8d\xe0\xa4\xb7", 1},  // Devanagari conjunct ka + virama + ssa
        {"\xe0\xa4\x95\xe0\xa4\xb7", 2},  // without the linker: two
        {"\xd8\x80"
         "a",
         1},  // prepend joins the next
        {"a\xcc\x81\xcc\xa3z", 2},
    };
    for (const auto& c : cases) EXPECT_EQ(helperLength(c.text), c.clusters) << c.text;
    EXPECT_EQ(graphemeBounds(""), std::vector<std::size_t>{0});
    // Bounds are byte offsets and include both ends: a and its two-byte accent fill 0 to 3, b
    // fills 3 to 4. Empty text has the single bound 0.
    EXPECT_EQ(graphemeBounds("a\xcc\x81"
                             "b"),
              (std::vector<std::size_t>{0, 3, 4}));
}

// Every line of the grapheme break test file of Debian's unicode-data (Unicode 15.0; it has no conjunct cases).
TEST(HelperWidth, GraphemeBreakTestFile) {
    std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
    ASSERT_TRUE(in) << "unicode-data is missing";
    std::string line;
    int checked = 0;
    while (std::getline(in, line)) {
        std::string body = line.substr(0, line.find('#'));
        std::istringstream fields(body);
        std::string field, text;
        // Byte offsets into the text built so far. A line that reads break, 0061, no break, 0301,
        // break, 0062, break gives 0, 3, 4, the same form that graphemeBounds returns.
        std::vector<std::size_t> expected;
        while (fields >> field) {
            if (field == "\xc3\xb7")
                expected.push_back(text.size());  // ÷ marks a break
            else if (field != "\xc3\x97")
                appendUtf8(text, char32_t(std::stoul(field, nullptr, 16)));
        }
        // Blank and comment-only lines contain no break mark.
        if (expected.empty()) continue;
        EXPECT_EQ(graphemeBounds(text), expected) << line;
        ++checked;
    }
    EXPECT_GT(checked, 500);
}

TEST(HelperWidth, SubstrAndLastCharacter) {
    // Positions count clusters, and the result is composed: e with its separate accent comes back
    // as the single character C3 A9.
    EXPECT_EQ(helperSubstr("he\xcc\x81llo", 1, 3), "\xc3\xa9ll");
    EXPECT_EQ(helperSubstr("abc", 1, -1), "b");
    EXPECT_EQ(helperSubstr("abc", 5), "");
    EXPECT_EQ(helperSubstr("abc", 3), "");
    EXPECT_EQ(helperSubstr("abc", 1), "bc");
    EXPECT_EQ(helperSubstr("a\xff"
                           "bc",
                           1, 2),
              "\xff"
              "b");  // invalid UTF-8 cuts bytes
    EXPECT_EQ(helperSubstr("\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbdx", 0, 1), "\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd");
    EXPECT_EQ(LastCharacterWidth("a中"), 2);
    EXPECT_EQ(LastCharacterWidth(""), 0);
    EXPECT_EQ(LastCharacterWidth("ab"), 1);
    EXPECT_EQ(LastCharacterWidth("a\xff"), 1);
    EXPECT_EQ(LastCharacterWidth("\xff\n"), 0);
}

TEST(Nfc, ComposesAndReorders) {
    EXPECT_EQ(nfc("e\xcc\x81"), "\xc3\xa9");
    EXPECT_EQ(nfc("\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8"), "\xea\xb0\x81");
    // Both orders of the circumflex and the dot below must give the same character, so the marks
    // are sorted before they are composed.
    EXPECT_EQ(nfc("a\xcc\x82\xcc\xa3"), "\xe1\xba\xad");
    EXPECT_EQ(nfc("a\xcc\xa3\xcc\x82"), "\xe1\xba\xad");
    EXPECT_EQ(nfc("\xe2\x84\xab"), "\xc3\x85");  // Angstrom sign is a singleton
    EXPECT_EQ(nfc("ascii"), "ascii");
    EXPECT_EQ(nfc("bad \xff e\xcc\x81"), "bad \xff e\xcc\x81");  // invalid UTF-8 is left alone
}

// Every NFC column of the Unicode normalization test file of Debian's unicode-data.
TEST(Nfc, NormalizationTestFile) {
    FILE* pipe = ::popen("bzcat /usr/share/unicode/NormalizationTest.txt.bz2", "r");
    ASSERT_NE(pipe, nullptr);
    std::string data;
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) data.append(buf, n);
    // The exit status is known only here, after all output has been read; a missing file or a
    // missing bzcat makes it non-zero.
    ASSERT_EQ(::pclose(pipe), 0) << "unicode-data is missing";
    auto field = [](const std::string& hexes) {
        std::string out;
        std::istringstream in(hexes);
        std::string h;
        while (in >> h) appendUtf8(out, char32_t(std::stoul(h, nullptr, 16)));
        return out;
    };
    std::istringstream lines(data);
    std::string line;
    int checked = 0;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#' || line[0] == '@') continue;
        // Counted from 0, so cols[0] is c1 and cols[4] is c5.
        std::vector<std::string> cols;
        std::size_t from = 0;
        for (int i = 0; i < 5; ++i) {
            std::size_t semi = line.find(';', from);
            cols.push_back(field(line.substr(from, semi - from)));
            from = semi + 1;
        }
        // c2 == NFC(c1) == NFC(c2) == NFC(c3); c4 == NFC(c4) == NFC(c5)
        ASSERT_EQ(nfc(cols[0]), cols[1]) << line;
        ASSERT_EQ(nfc(cols[2]), cols[1]) << line;
        ASSERT_EQ(nfc(cols[4]), cols[3]) << line;
        ++checked;
    }
    // Guards against a file that is read but yields hardly any test lines, which would otherwise
    // pass.
    EXPECT_GT(checked, 10000);
}

}  // namespace
}  // namespace ravlin::console
