/*
 * Tests the parts that the encodings share: lookup by name, parsing of the source encoding list,
 * UTF-8 decoding and encoding, single-byte code pages, and guessing among candidates. Fixed tables
 * state the expected answers and error messages, and larger sweeps are handed to expectSameAsPhp.
 * Some sweeps walk the table returned by encodings(), so a new entry there is tested without a
 * change here, and has to match php unless it is skipped by name.
 */
#include <gtest/gtest.h>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/core/Utf8.h"
#include "tunnel/php/multipart/Encoding.h"
#include "tunnel/php/multipart/tests/MbOracle.h"

using namespace ravlin::multipart;
using ravlin::multipart::testing::expectSameAsPhp;
using ravlin::multipart::testing::phpConvert;
using ravlin::multipart::testing::randomInputs;
using ravlin::testing::hex;

namespace {

// Folds a result and an error into one string so that a table can hold either. The "E:" prefix
// cannot be mistaken for hex output, which has no colon.
std::string convert(std::string_view bytes, std::string_view encodings) {
    auto r = convertToUTF8(bytes, encodings);
    return r ? hex(*r) : "E:" + r.error().Message;
}

// The counter is an int because an unsigned char would wrap at 255 and the loop would not end.
std::string allBytes() {
    std::string s;
    for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
    return s;
}

}  // namespace

TEST(convertToUTF8, FollowsTheDocumentedCases) {
    // The want column holds what convert returns, so it is hex digits or an "E:" message, not
    // plain text.
    struct Case {
        std::string input, encodings, want;
    };
    const std::vector<Case> cases = {
        {"caf\xE9", "ISO-8859-1", hex("caf\xC3\xA9")},
        {"caf\xE9", "UTF-8", hex("caf?")},
        {"\x81", "Windows-1252", "c281"},
        {"\x80", "Windows-1252", hex("\xE2\x82\xAC")},
        {"\x80", "ASCII", hex("?")},
        {"\xE9", "latin1", "c3a9"},
        {"a", "UTF-8,x-none",
         "E:mb_convert_encoding(): Argument #3 ($from_encoding) contains invalid encoding \"x-none\""},
        {"a", "", "E:mb_convert_encoding(): Argument #3 ($from_encoding) must specify at least one encoding"},
        {"a", "UTF-8,,", "E:mb_convert_encoding(): Argument #3 ($from_encoding) contains invalid encoding \"\""},
        {"a", std::string("x\0y", 3),
         "E:mb_convert_encoding(): Argument #3 ($from_encoding) contains invalid encoding \"x\""},
        {"QUJD", "BASE64", hex("ABC")},
        {"QUJD", "BASE64,UTF-8", hex("QUJD")},
        {"\xC3\xA9", "\"UTF-8, ISO-8859-1\"", "c3a9"},
        {"\xF0\x9F\x98", "UTF-8", hex("?")},
        {"\xE0\x80\x80", "UTF-8", hex("???")},
        {"\xED\xA0\x80", "UTF-8", hex("???")},
        {"\xC0\xAF", "UTF-8", hex("??")},
        {std::string("\x00\x11\x00\x00", 4), "UCS-4BE", hex("?")},
        {"abc", "auto", hex("abc")},
        {"\xC3\xA9", "ASCII,UTF-8", "c3a9"},
        {"\xC3\xA9", "auto, auto", "c3a9"},
    };
    for (const auto& c : cases) EXPECT_EQ(convert(c.input, c.encodings), c.want) << hex(c.input) << " " << c.encodings;
}

TEST(lookupEncoding, FindsNamesMimeNamesAndAliasesInTableOrder) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"latin1", "ISO-8859-1"},   {"utf-8", "UTF-8"},
        {"UTF8", "UTF-8"},          {"US-ASCII", "ASCII"},
        {"csascii", "ASCII"},       {"binary", "8bit"},
        {"unicode", "UCS-2"},       {"qprint", "Quoted-Printable"},
        {"HTML", "HTML-ENTITIES"},  {"mutf-7", "UTF7-IMAP"},
        {"x-uuencode", "UUENCODE"}, {"IBM-866", "CP866"},
        {"koi8r", "KOI8-R"},        {"armscii8", "ArmSCII-8"},
        {"cp1252", "Windows-1252"},
    };
    for (const auto& [name, want] : cases) {
        const encoding* e = lookupEncoding(name);
        // ASSERT leaves the test on null, so the next line can read e->name.
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->name, want) << name;
    }
    // A name must match in full: neither a prefix nor a trailing space is accepted.
    EXPECT_EQ(lookupEncoding("CP"), nullptr);
    EXPECT_EQ(lookupEncoding("UTF-8 "), nullptr);
    // The ten bytes are "utf-8", a NUL and "junk". The C string form stops at the NUL, so the rest
    // does not spoil the match.
    EXPECT_EQ(lookupEncodingCString(std::string("utf-8\0junk", 10))->name, "UTF-8");
    // Every name, MIME name and alias php8.2 accepts too (it has no GB18030-2022 yet).
    std::vector<std::pair<std::string, std::string>> names;
    for (const auto& e : encodings()) {
        if (e.name == "GB18030-2022") continue;
        // A one-byte input is enough, because the name is what is tested: if php refuses it, its
        // answer is an "E:" line and differs from our converted bytes.
        names.push_back({std::string(e.name), "A"});
        if (!e.mime.empty()) names.push_back({std::string(e.mime), "A"});
        for (auto a : e.aliases) names.push_back({std::string(a), "A"});
    }
    expectSameAsPhp(names);
}

TEST(convertToUTF8, SingleByteCodePagesEqualPhpForEveryByte) {
    std::vector<std::pair<std::string, std::string>> cases;
    for (const auto& e : encodings()) {
        if (e.kind != encoding::Kind::singleByte) continue;
        for (int b = 0; b < 256; ++b) cases.push_back({std::string(e.name), std::string(1, static_cast<char>(b))});
        // All 256 bytes in one string also show that no byte affects the one after it.
        cases.push_back({std::string(e.name), allBytes()});
    }
    expectSameAsPhp(cases);
}

TEST(convertToUTF8, Utf8EqualsPhpForEverySequenceClass) {
    // Bytes 80 to C1 cannot start a sequence, so five second bytes (00, 3F, 7E, BD, FC) are enough
    // for them. From C2 on all 256 are tried.
    std::vector<std::pair<std::string, std::string>> cases;
    // Every pair of bytes after a lead byte, alone and followed by ASCII.
    for (int a = 0x80; a < 0x100; ++a)
        for (int b = 0; b < 0x100; b += (a >= 0xC2 ? 1 : 0x3F)) {
            // The braces make a string of these two characters. Parentheses would choose the
            // constructor that takes a count and a fill character.
            std::string s{static_cast<char>(a), static_cast<char>(b)};
            cases.push_back({"UTF-8", s});
        }
    // Three- and four-byte leads with the boundary values of each continuation position, complete and cut short.
    const int edges[] = {0x00, 0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xFF};
    // The edges sit on the special limits of the second byte: E0 needs A0 or more, ED at most 9F,
    // F0 90 or more, and F4 at most 8F. F5 is included as the first lead past the valid ones.
    for (int lead = 0xE0; lead <= 0xF5; ++lead)
        for (int b1 : edges)
            for (int b2 : edges)
                for (int b3 : {0x41, 0x80, 0xBF, 0xC0}) {
                    std::string s{static_cast<char>(lead), static_cast<char>(b1), static_cast<char>(b2),
                                  static_cast<char>(b3)};
                    cases.push_back({"UTF-8", s});
                    // For leads E0 to EF three bytes are the full length, so the fourth byte above
                    // was a following character. For F0 to F4 this cuts the sequence short.
                    cases.push_back({"UTF-8", s.substr(0, 3)});
                }
    for (const auto& s : randomInputs("\x41\x80\xBF\xC2\xDF\xE0\xED\xEF\xF0\xF4\xF5\xA0\x90\x8F", 400, 24, 41))
        cases.push_back({"UTF-8", s});
    expectSameAsPhp(cases);
}

// Lone surrogates keep their three bytes, as PHP writes them; everything else is valid UTF-8.
TEST(encodeUTF8, WritesSurrogatesAsTheyAreAndNothingElseInvalid) {
    std::string out;
    encodeUTF8(out, std::vector<CodePoint>{0x41, 0x7FF, 0xD7FF, 0xD800, 0xDFFF, 0xE000, 0xFFFF, 0x10FFFF, 0x110000,
                                           errorMarker, 0x80000000});
    // The three marks at the end stand for 0x110000, errorMarker and 0x80000000, in that order.
    EXPECT_EQ(hex(out),
              hex("A\xDF\xBF\xED\x9F\xBF\xED\xA0\x80\xED\xBF\xBF\xEE\x80\x80\xEF\xBF\xBF\xF4\x8F\xBF\xBF???"));
    for (const auto& e : encodings()) {
        if (e.name == "BASE64" || e.name == "UUENCODE" || e.name == "Quoted-Printable")
            continue;  // the transfer sets give bytes, not text
        if (e.name.starts_with("UCS-")) continue;  // they pass surrogates on
        // The bytes run through twice, so the second round starts in whatever state the first one
        // left, for example after a lead byte FF or an open shift.
        std::string converted = convertFrom(e, allBytes() + allBytes());
        EXPECT_TRUE(ravlin::php::isValidUtf8(converted)) << e.name;
    }
}

TEST(guessEncoding, PicksAmongAsciiAndUtf8) {
    const encoding* ascii = lookupEncoding("ASCII");
    const encoding* utf8 = lookupEncoding("UTF-8");
    const encoding* both[] = {ascii, utf8};
    // The candidates' order settles cases that the text does not: empty input, plain ASCII, and E9
    // at the end, which is invalid in both, give the first one, ASCII.
    EXPECT_EQ(guessEncoding("", both), ascii);
    EXPECT_EQ(guessEncoding("abc", both), ascii);
    EXPECT_EQ(guessEncoding("\xC3\xA9", both), utf8);
    EXPECT_EQ(guessEncoding("caf\xE9", both), ascii);
    EXPECT_TRUE(isRareCodePoint(0x4E02));
    EXPECT_FALSE(isRareCodePoint(0x4E00));
    EXPECT_TRUE(isRareCodePoint(0x0000));
    EXPECT_FALSE(isRareCodePoint('a'));
}
