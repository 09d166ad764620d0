#include <gtest/gtest.h>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/multipart/Encoding.h"
#include "tunnel/php/multipart/tests/MbOracle.h"

using namespace ravlin::multipart;
using ravlin::multipart::testing::b;
using ravlin::multipart::testing::expectSameAsPhp;
using ravlin::multipart::testing::phpConvert;
using ravlin::multipart::testing::randomInputs;
using ravlin::testing::hex;

namespace {

std::string from(std::string_view encodingName, std::string_view bytes) {
    return convertFrom(*lookupEncoding(encodingName), bytes);
}

}  // namespace

TEST(unicodeDecoders, FollowTheDocumentedCases) {
    struct Case {
        std::string encoding, input, want;
    };
    const std::vector<Case> cases = {
        {"UTF-16", b({0xFF, 0xFE, 0x41, 0x00}), "A"},
        {"UTF-16", b({0x00, 0x41}), "A"},
        {"UTF-16", b({0xD8, 0x3D, 0xDE, 0x00}), "\xF0\x9F\x98\x80"},
        {"UTF-16", b({0xD8, 0x3D, 0x00, 0x41}), "?A"},
        {"UTF-16", b({0xD8, 0x3D, 0xD8, 0x3D, 0xDE, 0x00}), "?\xF0\x9F\x98\x80"},
        {"UTF-32BE", b({0x00, 0x00, 0xD8, 0x00}), "?"},
        // UCS-4 and UCS-2 pass the surrogate on, written as its three bytes as PHP writes it.
        {"UCS-4BE", b({0x00, 0x00, 0xD8, 0x00}), "\xED\xA0\x80"},
        {"UCS-2LE", b({0x3D, 0xD8, 0x41, 0x00}),
         "\xED\xA0\xBD"
         "A"},
        {"UTF-7", "+AGEAYgBj-", "abc"},
        {"UTF-7", "+-", "+"},
        {"UTF-7", "+AGE", "a"},
        {"UTF-7", "+AG-", "?"},
        {"UTF7-IMAP", "&AGEAYgBj-", "???"},
        {"UTF7-IMAP", "&APw-", "\xC3\xBC"},
        {"Quoted-Printable", "=41=42", "AB"},
        {"Quoted-Printable", "A=\r\nB", "AB"},
        {"Quoted-Printable", "=4G", "=4G"},
        {"HTML-ENTITIES", "&amp;&#65;&#x42;&eacute;&bogus;&AMP;", "&AB\xC3\xA9&bogus;&AMP;"},
        {"BASE64", "QUJD", "ABC"},
        {"BASE64", "QUI", "AB"},
        {"BASE64", "QQ", "A"},
        {"UUENCODE", "junk\nbegin 644 f.txt\n#86)C\n`\nend\n", "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(from(c.encoding, c.input)), hex(c.want)) << c.encoding << " " << hex(c.input);
}

TEST(unicodeDecoders, EqualPhpOnEveryUnitClassAndRandomInput) {
    std::vector<std::pair<std::string, std::string>> cases;
    auto add = [&](std::string_view enc, const std::vector<std::string>& inputs) {
        for (const auto& s : inputs) cases.push_back({std::string(enc), s});
    };
    // Units of the byte-order forms built from bytes that hit marks, surrogates and the top of the range.
    const std::string wide = b({0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFE, 0xD8, 0xDB, 0xDC, 0xDF, 0x10, 0x11, 0x41, 0x3D});
    for (auto enc : {"UCS-4", "UCS-4BE", "UCS-4LE", "UTF-32", "UTF-32BE", "UTF-32LE"})
        add(enc, randomInputs(wide, 300, 21, 7));
    for (auto enc : {"UCS-2", "UCS-2BE", "UCS-2LE", "UTF-16", "UTF-16BE", "UTF-16LE"})
        add(enc, randomInputs(wide, 300, 13, 8));
    // Every 16-bit unit alone (and after a high surrogate) in UTF-16BE, so each class meets every other.
    for (int u = 0; u < 0x10000; u += 0x3F) {
        add("UTF-16BE", {b({u >> 8, u & 0xFF}), b({0xD8, 0x00, u >> 8, u & 0xFF})});
        add("UTF-16LE", {b({u & 0xFF, u >> 8, 0x41})});
    }
    const std::string utf7Bytes = std::string("+-&AGEYgBjDPw,/ 9z\x80\r\n!~\\", 24) + std::string(1, '\0');
    add("UTF-7", randomInputs(utf7Bytes, 500, 16, 9));
    add("UTF7-IMAP", randomInputs(utf7Bytes, 500, 16, 10));
    add("UTF-7", {"+2D3eAA-", "+2D3eAA", "+2D0-", "+2D3YPQ-", "+3gA-", "+AGEAYgBjAGQ-", "a+AGE-b", "+AGE.x", "+AGE\x80",
                  "+ZeVnLIqe-", "+AGEA", "+AGEAYgBjAGQAZQBm", "+/v8-", "+AGE+AGI-"});
    add("UTF7-IMAP", {"&2D3eAA-", "&2D3eAA", "&-", "&", "&AGE", "&AGE.", "a&ZeVnLIqe-b", "&APwA,A-", "\x7F", "&ACY-"});
    add("Quoted-Printable", randomInputs("=4aG\r\n \t=Fx", 400, 12, 11));
    add("BASE64", randomInputs("QUJDa+/=\n *-", 400, 14, 12));
    add("HTML-ENTITIES", randomInputs("&#x;1aAmpltgeacu9\xE9", 400, 14, 13));
    add("HTML-ENTITIES", {"&#1114111;", "&#1114112;", "&#x10FFFF;", "&#x110000;", "&#18446744073709551681;", "&#0;",
                          "&nbsp;&diams;&apos;&Eacute;&quot", "&#x41", "&&amp;;", "&#65;&#x4a;&#X4A;"});
    add("UUENCODE",
        {"begin 644 a\n#86)C\nend\n", "begin 644 a\n#86)C", "begin 644 a\n#86)C\n", "xbegin 6\nM86)C", "begin",
         "begin \n", "begi", "begin 644 a\n&86)C86)C\n`\nend\n", "begin 644 a\n#8", "b\nbegin x\n!80\n"});
    add("UUENCODE", randomInputs("begin 6\n#86)C`", 300, 30, 14));
    expectSameAsPhp(cases);
}

TEST(unicodeDecoders, Utf7ValidityDecidesDetection) {
    const encoding* utf7 = lookupEncoding("UTF-7");
    const encoding* imap = lookupEncoding("UTF7-IMAP");
    ASSERT_TRUE(utf7->check && imap->check);
    EXPECT_TRUE(utf7->check("a+AGE-b"));
    EXPECT_TRUE(utf7->check("+"));
    EXPECT_FALSE(utf7->check("+AG-"));
    EXPECT_FALSE(utf7->check("a~b"));
    EXPECT_FALSE(utf7->check("+2D0-"));
    EXPECT_TRUE(imap->check("&APw-"));
    EXPECT_FALSE(imap->check("&AGE-"));
    EXPECT_FALSE(imap->check("&"));
    EXPECT_FALSE(imap->check("&APw"));
    // Detection between them and UTF-8 agrees with php8.2 on inputs where the check decides.
    std::vector<std::pair<std::string, std::string>> cases;
    for (std::string s : {"a+AGE-b", "+AG-", "&APw-", "&AGE-", "a~b", "+ZeVnLIqe-"}) {
        cases.push_back({"UTF-7,UTF7-IMAP", s});
        cases.push_back({"UTF7-IMAP,UTF-7", s});
    }
    auto want = phpConvert(cases);
    ASSERT_EQ(want.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto got = convertToUTF8(cases[i].second, cases[i].first);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(hex(*got), want[i]) << cases[i].first << " " << cases[i].second;
    }
}
