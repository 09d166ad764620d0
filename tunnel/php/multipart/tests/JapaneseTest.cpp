/*
 * Checks the Japanese encodings: the Shift_JIS and EUC families, the escape-driven ISO-2022-JP
 * family and MacJapanese. Conversions are compared with fixed answers and, in bulk, with php
 * through expectSameAsPhp. The validity checks and the detection built on them are held to fixed
 * answers alone. The last test runs a Perl script and compares its output with the table in the
 * source tree, so it needs perl, a shell and PLIX_SOURCE_DIR.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/oracles/php/PhpOracle.h"
#include "tests/support/TempHome.h"
#include "tunnel/php/multipart/Encoding.h"
#include "tunnel/php/multipart/tests/MbOracle.h"

using namespace ravlin::multipart;
using ravlin::multipart::testing::b;
using ravlin::multipart::testing::expectSameAsPhp;
using ravlin::multipart::testing::randomInputs;
using ravlin::multipart::testing::utf8;
using ravlin::testing::hex;

TEST(japanese, FollowTheDocumentedCases) {
    struct Case {
        std::string encoding, input, want;
    };
    // The same bytes part ways between related sets. F0 40 is U+E000 in CP932, but in SJIS F0 is
    // an error by itself and 40 stays as "@". 8F B0 A1 is one three-byte code in EUC-JP, while
    // CP51932 rejects 8F and reads B0 A1 as a pair. An unknown escape loses just its 1B, so "$X"
    // remains as text. In the 2004 sets one code can give two code points, as 82 F5 gives U+304B
    // U+309A.
    const std::vector<Case> cases = {
        {"SJIS", b({0x82, 0xA0}), utf8({0x3042})},
        {"SJIS", b({0x81, 0x39}), "?"},
        {"SJIS", b({0xF0, 0x40}), "?@"},
        {"CP932", b({0xF0, 0x40}), utf8({0xE000})},
        {"CP932", b({0x81, 0x5F}), utf8({0xFF3C})},
        {"CP932", b({0x87, 0x40}), utf8({0x2460})},
        {"EUC-JP", b({0x8F, 0xB0, 0xA1}), utf8({0x4E02})},
        {"CP51932", b({0x8F, 0xB0, 0xA1}), "?" + utf8({0x4E9C})},
        {"ISO-2022-JP",
         "\x1B$B"
         "0!"
         "\x1B(B",
         utf8({0x4E9C})},
        {"ISO-2022-JP",
         "\x1B$B"
         "0!",
         utf8({0x4E9C})},
        {"ISO-2022-JP", "\x1B(J\\", utf8({0xA5})},
        {"ISO-2022-JP", "\x1B$X", "?$X"},
        {"SJIS-2004", "\\", utf8({0xA5})},
        {"SJIS-2004", b({0x82, 0xF5}), utf8({0x304B, 0x309A})},
        {"ISO-2022-JP-2004",
         "\x1B$(Q"
         "\x24\x77",
         utf8({0x304B, 0x309A})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(convertFrom(*lookupEncoding(c.encoding), c.input)), hex(c.want))
            << c.encoding << " " << hex(c.input);
    // An escape into JIS X 0208 that never returns to ASCII is invalid as ISO-2022-JP.
    EXPECT_FALSE(lookupEncoding("ISO-2022-JP")
                     ->check("\x1B$B"
                             "0!"));
    // The conversion table above takes these bytes with or without the closing escape and gives
    // the same text. The check is what tells the two apart.
    EXPECT_TRUE(lookupEncoding("ISO-2022-JP")
                    ->check("\x1B$B"
                            "0!"
                            "\x1B(B"));
}

TEST(japanese, EveryTwoByteCodeEqualsPhp) {
    std::vector<std::pair<std::string, std::string>> cases;
    for (std::string enc : {"SJIS", "CP932", "SJIS-win", "EUC-JP", "eucJP-win", "CP51932", "SJIS-2004", "EUC-JP-2004"})
        for (int lead = 0x80; lead <= 0xFF; ++lead) {
            cases.push_back({enc, b({lead})});
            for (int trail = 0; trail <= 0xFF; ++trail) cases.push_back({enc, b({lead, trail, 'A'})});
        }
    // Three-byte JIS X 0212 codes and their cut-short forms.
    for (std::string enc : {"EUC-JP", "eucJP-win", "CP51932", "EUC-JP-2004"})
        for (int c2 = 0xA0; c2 <= 0xFF; ++c2) {
            // Ends the input inside a three-byte code, after 8F and one more byte.
            cases.push_back({enc, b({0x8F, c2})});
            // CP51932 is in the list although it has no such codes: it must reject 8F and then
            // read on from the next byte, just as php does.
            for (int c3 = 0xA0; c3 <= 0xFF; ++c3) cases.push_back({enc, b({0x8F, c2, c3, 'A'})});
        }
    expectSameAsPhp(cases);
}

TEST(japanese, Iso2022JpFamilyEqualsPhp) {
    std::vector<std::pair<std::string, std::string>> cases;
    // Every pair in each designation.
    for (std::string esc : {"\x1B$B", "\x1B$@", "\x1B$(D", "\x1B(I", "\x1B(J", "\x0E", "\x1B$(Q", "\x1B$(P"})
        for (int c = 0x20; c <= 0xFF; c += (c < 0x80 ? 1 : 3))
            for (int c2 = 0x20; c2 <= 0x80; ++c2)
                for (std::string enc : {"ISO-2022-JP", "CP50221", "ISO-2022-JP-MS", "ISO-2022-JP-2004"}) {
                    // php8.2 reads 7F in ISO-2022-JP-MS's double-byte modes as a pair start; it is itself.
                    if (enc == "ISO-2022-JP-MS" && (c == 0x7F || c2 == 0x7F)) continue;
                    // The input ends without a return to ASCII, so the end of the string is also
                    // tested in each mode. First bytes from 80 up go in steps of 3 to keep the
                    // list smaller.
                    cases.push_back({enc, esc + b({c, c2})});
                }
    const std::string bytes =
        "\x1B$()@BDIJH?X"
        "0!\\~\x0E\x0F\x7F\x80\x93\xA1\xDF\xE0"
        "A";
    // The seed is the same on each call, so every encoding reads the same 700 strings, apart from
    // those with 7F, which ISO-2022-JP-MS skips for the reason given above.
    for (std::string enc : {"JIS", "ISO-2022-JP", "CP50220", "CP50222", "ISO-2022-JP-MS", "ISO-2022-JP-2004"})
        for (const auto& s : randomInputs(bytes, 700, 14, 123))
            if (enc != "ISO-2022-JP-MS" || s.find('\x7F') == std::string::npos) cases.push_back({enc, s});
    // Covers the skipped 7F: after the escape into double-byte mode it still comes out as itself,
    // and the space after it is not taken as a trail.
    EXPECT_EQ(hex(convertFrom(*lookupEncoding("ISO-2022-JP-MS"), "\x1B$B\x7F ")), "7f20");
    // Escapes broken off at each length, a 2004 pair cut in half, and the pair 24 77 three times
    // in a row, which gives two code points each time.
    for (std::string s : {"\x1B", "\x1B$", "\x1B(", "\x1B$(", "a\x1B", "\x1B$(?!!", "\x1B$(?5!", "\x1B$(Q\x24",
                          "\x1B$(Q\x24\x77\x24\x77\x24\x77"})
        for (std::string enc : {"ISO-2022-JP", "CP50220", "ISO-2022-JP-MS", "ISO-2022-JP-2004"})
            cases.push_back({enc, s});
    expectSameAsPhp(cases);
}

TEST(japanese, JisValidityDecidesDetection) {
    // php8.2's detection does not weigh the validity check yet, so this follows the rules alone: an invalid
    // string costs 500, and a valid JIS X 0208 text beats its bytes read as UTF-8.
    const encoding* candidates[] = {lookupEncoding("ISO-2022-JP"), lookupEncoding("UTF-8")};
    EXPECT_EQ(guessEncoding("\x1B$B"
                            "0!"
                            "\x1B(B",
                            candidates)
                  ->name,
              "ISO-2022-JP");
    // Without the closing escape the text is invalid as ISO-2022-JP, while its bytes, all below
    // 80, are still valid UTF-8, so the guess flips.
    EXPECT_EQ(guessEncoding("\x1B$B"
                            "0!",
                            candidates)
                  ->name,
              "UTF-8");
    const encoding* jis[] = {lookupEncoding("JIS"), lookupEncoding("UTF-8")};
    EXPECT_EQ(guessEncoding("\x0E"
                            "1111"
                            "\x0F",
                            jis)
                  ->name,
              "JIS");
    // Shift-out (0E) with no shift-in (0F) makes the text invalid as JIS, just as a missing
    // closing escape does for ISO-2022-JP.
    EXPECT_EQ(guessEncoding("\x0E"
                            "1111",
                            jis)
                  ->name,
              "UTF-8");
    ValidityCheck strict = lookupEncoding("ISO-2022-JP")->check;
    ValidityCheck lenient = lookupEncoding("JIS")->check;
    // Four things that JIS allows and ISO-2022-JP does not: kana by escape, kana by shift-out, a
    // raw kana byte B1, and a JIS X 0212 pair. Each string that opens a mode also closes it, so an
    // open mode cannot be the cause of the strict refusal.
    for (std::string s : {"\x1B(I"
                          "1"
                          "\x1B(B",
                          "\x0E"
                          "1"
                          "\x0F",
                          "\xB1",
                          "\x1B$(D"
                          "0!"
                          "\x1B(B"}) {
        EXPECT_FALSE(strict(s)) << hex(s);
        EXPECT_TRUE(lenient(s)) << hex(s);
    }
    EXPECT_TRUE(strict("plain"));
    EXPECT_FALSE(
        lenient("\x1B$B"
                "0"
                "\x1B(B"));  // half a pair
    EXPECT_FALSE(
        lenient("\x1B$B"
                "\x22\x2F"
                "\x1B(B"));  // an unassigned JIS X 0208 position
    // A return to ASCII by escape between shift-out and shift-in is refused even by the lenient
    // check.
    EXPECT_FALSE(
        lenient("\x0E"
                "\x1B(B"
                "\x0F"));
}

// Apple's MacJapanese against php8.2's "SJIS-mac": every byte alone and every lead with every trail (mapped codes,
// the sequences of several code points, unmapped and bad pairs, leads EE-FC that pair with nothing, a lead cut
// short at the end), then mixed strings of those bytes.
TEST(japanese, MacJapaneseEqualsPhpOnEveryCodeAndEveryBadPair) {
    // Byte 5C is the yen sign here, and the backslash comes from byte 80. One code may give
    // several code points: 85 AB gives U+F862 followed by X, I, I, I, and the single byte FF gives
    // two.
    const struct {
        std::string input, want;
    } documented[] = {
        {"\\~", utf8({0xA5, '~'})},
        {b({0x80, 0xA0, 0xFD, 0xFE}), utf8({0x5C, 0xA0, 0xA9, 0x2122})},
        {b({0xFF}), utf8({0x2026, 0xF87F})},
        {b({0x82, 0xA0}), utf8({0x3042})},
        {b({0x85, 0xAB}), utf8({0xF862, 'X', 'I', 'I', 'I'})},
        {b({0x81, 0x0A, 'A'}), "?A"},  // the lead takes the line feed with it
        {b({0x82, 0x30}), "?"},
        {b({0xEE, 0x82, 0xA0}), "?" + utf8({0x3042})},  // EE alone is the error; the pair after it stands
        {b({0xF0, 0x40}), "?@"},
        {b({0x81}), "?"},
        {b({0x7F}), "\x7F"},
    };
    for (const auto& c : documented)
        EXPECT_EQ(hex(convertFrom(*lookupEncoding("SJIS-mac"), c.input)), hex(c.want)) << hex(c.input);
    // Comparing pointers shows that an alias leads to the very same table entry, not merely to an
    // equal one.
    EXPECT_EQ(lookupEncoding("MacJapanese"), lookupEncoding("SJIS-mac"));
    EXPECT_EQ(lookupEncoding("x-mac-japanese"), lookupEncoding("SJIS-mac"));

    std::vector<std::pair<std::string, std::string>> cases;
    for (int lead = 0; lead <= 0xFF; ++lead) {
        cases.push_back({"SJIS-mac", b({lead})});
        // The same byte at the end of a string that has already produced output.
        cases.push_back({"SJIS-mac", b({'A', lead})});
        if (lead >= 0x80)
            for (int trail = 0; trail <= 0xFF; ++trail) cases.push_back({"SJIS-mac", b({lead, trail, 'A'})});
    }
    // Built with b() because the set includes 00: a plain literal passed as a string_view would
    // end at that byte and leave the alphabet empty.
    const std::string bytes = b({0x00, 0x0A, 0x40, 0x41, 0x5C, 0x7E, 0x7F, 0x80, 0x81, 0x85, 0x86, 0x87, 0x91, 0x9F,
                                 0xA0, 0xA1, 0xAB, 0xDF, 0xE0, 0xEB, 0xED, 0xEE, 0xF0, 0xFC, 0xFD, 0xFE, 0xFF});
    for (const auto& s : randomInputs(bytes, 3000, 12, 2023)) cases.push_back({"SJIS-mac", s});
    expectSameAsPhp(cases);
}

// The committed table is what its generator makes from Perl's Encode now.
TEST(japanese, MacJapaneseTableIsWhatItsGeneratorWrites) {
    // PLIX_SOURCE_DIR has to name the root of the source tree. A std::string cannot be made from
    // the null pointer that getenv returns for an unset variable.
    const std::string source = std::getenv("PLIX_SOURCE_DIR");
    const std::string folder = source + "/tunnel/php/multipart/";
    const std::string written = plix::testing::makeTempDir("macjapanese") + "/MacJapaneseTable.cpp";
    // The output goes to a temporary folder, so the table in the source tree is not overwritten.
    // The single quotes keep paths with spaces in one piece.
    const std::string command = "perl '" + folder + "tools/generate-macjapanese-table.pl' > '" + written + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string generated = plix::testing::readFile(written);
    // A size floor, so that two empty or nearly empty files cannot pass as equal.
    EXPECT_GT(generated.size(), 20000u);
    // EXPECT_TRUE on the comparison, since EXPECT_EQ would print both whole files on a mismatch.
    EXPECT_TRUE(generated == plix::testing::readFile(folder + "MacJapaneseTable.cpp"))
        << "run tools/generate-macjapanese-table.pl again";
}
