/*
 * Checks the encoder from both ends: rendered symbols are turned into images and read back by a
 * scanner, while versions, module values and error texts are compared directly. Most lengths sit
 * at the edge of a version, so a change in the capacity estimate shows up as a wrong version
 * number.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TempHome.h"
#include "tunnel/commands/qrcode/QRCode.h"
#include "tunnel/commands/qrcode/tests/TerminalQR.h"

namespace ravlin::qrcode {
namespace {

// Builds n bytes whose lower-case letters rule out the alphanumeric mode. Picking each character
// by its position makes a lost or swapped block visible in the text read back.
std::string longText(std::size_t n) {
    std::string s = "https://";
    while (s.size() < n) s += "abcdefghijklmnopqrstuvwxyz0123456789-"[s.size() % 37];
    return s.substr(0, n);
}

TEST(QRCode, ScannersReadBackTheTextAtEveryVersionRange) {
    std::string dir = plix::testing::makeTempDir("qr");
    struct Case {
        std::string text;
        int version;
    };
    // The 40 digits fill version 1 to the limit: 134 payload bits and 14 count bits make 148,
    // which is 152 - 4. Likewise 153 bytes need 1240 of the 1244 bits usable in version 7, and 154
    // need 1248.
    std::vector<Case> cases = {
        {"https://demo.share.test", 2},
        {"HTTPS://DEMO.SHARE.TEST/ABCDEFGHIJKLMNO", 2},
        {"1234567890123456789012345678901234567890", 1},
        {longText(16), 1},
        {longText(17), 2},
        {longText(31), 2},
        {longText(52), 3},
        {longText(77), 4},
        {longText(105), 5},
        {longText(133), 6},
        {longText(153), 7},
        {longText(154), 8},
        {longText(400), 13},
        {longText(1000), 22},
        {longText(2000), 33},
        {longText(2953), 40},
    };
    std::vector<std::string> files;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto m = Encode(cases[i].text);
        ASSERT_TRUE(m) << m.error().Message;
        EXPECT_EQ(m->version, cases[i].version) << cases[i].text.size() << " bytes";
        // The usual 17 plus 2 for the border of one module on each side.
        EXPECT_EQ(m->size, cases[i].version * 4 + 19);
        auto text = Render(cases[i].text);
        ASSERT_TRUE(text);
        files.push_back(dir + "/" + std::to_string(i) + ".png");
        testing::writePNG(files.back(), testing::modulesOfText(*text));
    }
    // The images are read in one call after the loop, so the results must come back in the order
    // of files.
    auto read = testing::zbarRead(files);
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(read[i], cases[i].text) << "version " << cases[i].version;
}

TEST(QRCode, AddressInCapitalsTakesTheDenserMode) {
    // 40 characters: byte mode needs version 3, alphanumeric mode fits version 2.
    std::string lower = "https://my-long-subdomain.share.test/abc";
    std::string upper = "HTTPS://MY-LONG-SUBDOMAIN.SHARE.TEST/ABC";
    ASSERT_EQ(lower.size(), 40u);
    // Byte mode needs 320 + 16 = 336 bits, over the 268 usable in version 2. The capitals need 220
    // + 13 = 233.
    EXPECT_EQ(Encode(lower)->version, 3);
    EXPECT_EQ(Encode(upper)->version, 2);
}

TEST(QRCode, TextFormHasQuietZoneAndTwoGlyphsPerModule) {
    auto m = Encode("https://demo.share.test");
    ASSERT_TRUE(m);
    std::string text = renderText(*m);
    EXPECT_NE(text.back(), '\n');
    auto rows = testing::modulesOfText(text);
    ASSERT_EQ(int(rows.size()), m->size);
    std::size_t start = 0;
    for (int y = 0; y < m->size; ++y) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // On the last row end is npos and this wraps to 0, which does no harm because start is not
        // used again.
        start = end + 1;
        EXPECT_EQ(line.substr(0, 2), "  ");
        // Each glyph is three bytes of UTF-8.
        EXPECT_EQ(line.size(), 2 + std::size_t(m->size) * 6);
        ASSERT_EQ(int(rows[std::size_t(y)].size()), m->size);
        EXPECT_FALSE(rows[std::size_t(y)].front());
        EXPECT_FALSE(rows[std::size_t(y)].back());
        if (y == 0 || y == m->size - 1) {
            for (bool dark : rows[std::size_t(y)]) EXPECT_FALSE(dark);
        }
    }
    // The finder's corner, inside the quiet zone.
    EXPECT_EQ(m->at(1, 1), 0x804);
    // The corner now belongs to the border, which moved the finder from (0, 0) to (1, 1).
    EXPECT_EQ(m->at(0, 0), 0x100);
    // A fresh Matrix has mask -1, so this shows that a mask was applied.
    EXPECT_GE(m->mask, 0);
    EXPECT_LE(m->mask, 7);
}

TEST(QRCode, EmptyTextIsVersionOneWithoutSegments) {
    auto m = Encode("");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->version, 1);
    // 21 modules plus the border; the data area holds just the terminator and padding.
    EXPECT_EQ(m->size, 23);
}

TEST(QRCode, RefusalsAndCapacityErrors) {
    // The three long texts hit three separate checks against 23648 bits. 2956 bytes fail on
    // payload plus mode, 23652; 2955 pass that but reach 23656 with the count field; 2954 come to
    // exactly 23648, which leaves no room for the 4 mode bits in any version.
    struct Case {
        std::string text, message;
        bool dataError;
    } cases[] = {
        {"~{abc", "qrcode: ravlin/qrcode might encode this input in Kanji or Hanzi mode, which is not implemented",
         false},
        {"~\nabc", "qrcode: ravlin/qrcode might encode this input in Kanji or Hanzi mode, which is not implemented",
         false},
        {"\xE6\x97\xA5\xE6\x9C\xAC",
         "qrcode: ravlin/qrcode might encode this input in Kanji or Hanzi mode, which is not implemented", false},
        {"ABC\n", "invalid character", true},
        {"123\n", "invalid character", true},
        {std::string(2954, 'a'), "failed to guess minimum version", true},
        {std::string(2955, 'a'), "estimated data exceeds 23656 bits", true},
        {std::string(2956, 'a'), "estimated data exceeds 23652 bits", true},
    };
    for (const auto& c : cases) {
        auto m = Encode(c.text);
        ASSERT_FALSE(m) << c.text.substr(0, 10);
        EXPECT_EQ(m.error().Message, c.message);
        EXPECT_EQ(m.error().isDataError, c.dataError);
    }
    // A tilde followed by anything else, or a high byte among low ones, is a byte segment.
    EXPECT_TRUE(Encode("~abc"));
    EXPECT_TRUE(Encode("caf\xC3\xA9!"));
}

}  // namespace
}  // namespace ravlin::qrcode
