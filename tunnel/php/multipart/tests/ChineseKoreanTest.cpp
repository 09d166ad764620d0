/*
 * Checks how Chinese and Korean encodings decode to UTF-8, in two ways. A table of fixed answers
 * goes through lookupEncoding and convertFrom, while bulk lists of encoding and byte pairs go to
 * expectSameAsPhp, which has php convert the same list and compares the answers by position. The
 * bulk lists sweep two-byte and four-byte codes, and add random strings drawn with fixed seeds.
 */
#include <gtest/gtest.h>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/multipart/Encoding.h"
#include "tunnel/php/multipart/tests/MbOracle.h"

using namespace ravlin::multipart;
using ravlin::multipart::testing::b;
using ravlin::multipart::testing::expectSameAsPhp;
using ravlin::multipart::testing::randomInputs;
using ravlin::multipart::testing::utf8;
using ravlin::testing::hex;

TEST(chineseKorean, FollowTheDocumentedCases) {
    struct Case {
        std::string encoding, input, want;
    };
    // How much a bad code uses up differs by encoding: EUC-CN B0 41 gives one "?" for both bytes,
    // while UHC C9 41 gives "?A". The GB18030 limit follows from its linear order: E3 32 9A 35 is
    // 83*12600 + 2*1260 + 25*10 + 5 = 0xFFFFF steps past U+10000, so U+10FFFF, and the next code
    // is an error. The 2022 edition swaps two codes: FE 59 becomes U+9FB4 and 82 35 90 37 becomes
    // U+E81E.
    const std::vector<Case> cases = {
        {"EUC-CN", b({0xB0, 0x41}), "?"},
        {"EUC-CN", b({0xB0, 0xA1}), utf8({0x554A})},
        {"CP936", b({0x80}), utf8({0x20AC})},
        {"CP936", b({0xA2, 0xE3}), utf8({0xE76C})},
        {"CP936", b({0xAA, 0xA1}), utf8({0xE000})},
        {"CP936", b({0xA1, 0x40}), utf8({0xE4C6})},
        {"CP936", b({0xA1, 0x80}), utf8({0xE505})},
        {"GB18030", b({0x81, 0x30, 0x81, 0x30}), utf8({0x80})},
        {"GB18030", b({0x90, 0x30, 0x81, 0x30}), utf8({0x10000})},
        {"GB18030", b({0xE3, 0x32, 0x9A, 0x35}), utf8({0x10FFFF})},
        {"GB18030", b({0xE3, 0x32, 0x9A, 0x36}), "?"},
        {"GB18030", b({0x84, 0x31, 0xA5, 0x30}), "?"},
        {"GB18030", b({0xFE, 0x59}), utf8({0xE81E})},
        {"GB18030-2022", b({0xFE, 0x59}), utf8({0x9FB4})},
        {"GB18030", b({0xFE, 0x51}), utf8({0xE816})},
        {"GB18030-2022", b({0xFE, 0x51}), utf8({0xE816})},
        {"GB18030-2022", b({0xA6, 0xD9}), utf8({0xFE10})},
        {"GB18030-2022", b({0x81, 0x35, 0xF4, 0x37}), utf8({0xE7C7})},
        {"GB18030-2022", b({0x82, 0x35, 0x90, 0x37}), utf8({0xE81E})},
        {"GB18030", b({0x82, 0x35, 0x90, 0x37}), utf8({0x9FB4})},
        {"HZ", "~{0!~}", utf8({0x554A})},
        {"HZ", "~{~~", "?"},
        {"HZ", "a~", "a"},
        {"UHC", b({0xC9, 0x41}), "?A"},
        {"EUC-KR", b({0xB0, 0xA1}), utf8({0xAC00})},
        {"ISO-2022-KR",
         "\x1B$)C\x0E"
         "0!\x0F",
         utf8({0xAC00})},
        {"BIG-5", b({0xA4, 0x40}), utf8({0x4E00})},
        {"BIG-5", b({0xA1, 0x5A}), "?"},
        {"CP950", b({0xA1, 0x5A}), utf8({0x2574})},
        {"CP950", b({0x81, 0x40}), utf8({0xEEB8})},
        {"EUC-TW", b({0x8E, 0xA2, 0xA1, 0xA1}), utf8({0x4E42})},
        {"EUC-TW", b({0xC3, 0xA1}), "??"},
    };
    // A new row needs a name that lookupEncoding knows, because the returned pointer is
    // dereferenced at once. Both sides are compared as hex so that a failure shows the exact
    // bytes.
    for (const auto& c : cases)
        EXPECT_EQ(hex(convertFrom(*lookupEncoding(c.encoding), c.input)), hex(c.want))
            << c.encoding << " " << hex(c.input);
}

TEST(chineseKorean, EveryTwoByteCodeEqualsPhp) {
    // Each pair followed by "A", so what a bad pair uses up shows.
    std::vector<std::pair<std::string, std::string>> cases;
    for (std::string enc : {"EUC-CN", "CP936", "GB18030", "EUC-KR", "UHC", "CP950", "EUC-TW"})
        for (int lead = 0x80; lead <= 0xFF; ++lead) {
            // The lead byte alone tests input that ends inside a code. With it each encoding gets
            // 128 * 257 = 32896 cases.
            cases.push_back({enc, b({lead})});
            for (int trail = 0; trail <= 0xFF; ++trail) cases.push_back({enc, b({lead, trail, 'A'})});
        }
    expectSameAsPhp(cases);
}

TEST(chineseKorean, Big5EqualsPhpButForTheEtenKana) {
    // php8.2's Big5 also maps C6A1-C8FE (ETEN's kana and Cyrillic), which the common mapping leaves out.
    std::vector<std::pair<std::string, std::string>> cases;
    for (int lead = 0x80; lead <= 0xFF; ++lead)
        for (int trail = 0; trail <= 0xFF; ++trail) {
            int code = lead << 8 | trail;
            // The first half compares whole codes, so C6A0 is still tested and C6A1 is not. The
            // second half drops trails C6 to C8 under every lead: if such a byte is itself read as
            // a lead, the 'A' after it can make a code such as C741, inside the same range.
            if ((code >= 0xC6A1 && code <= 0xC8FE) || (trail >= 0xC6 && trail <= 0xC8)) continue;
            cases.push_back({"BIG-5", b({lead, trail, 'A'})});
        }
    expectSameAsPhp(cases);
    // Pins the answer for one code of the range skipped above: the whole pair becomes a single
    // "?".
    EXPECT_EQ(convertFrom(*lookupEncoding("BIG-5"), b({0xC6, 0xA5})), "?");
}

TEST(chineseKorean, EucTwFourByteCodesEqualPhp) {
    std::vector<std::pair<std::string, std::string>> cases;
    for (int plane : {0xA0, 0xA1, 0xA2, 0xA3, 0xAE, 0xAF})
        for (int first = 0xA0; first <= 0xFF; ++first) {
            // Ends the input after three of the four bytes.
            cases.push_back({"EUC-TW", b({0x8E, plane, first})});
            // Planes A2 and AE try all 96 second bytes from A0 to FF. The others step by 5 and try
            // 20, which still hits both ends, since A0 + 19*5 = FF.
            for (int second = 0xA0; second <= 0xFF; second += (plane == 0xAE || plane == 0xA2 ? 1 : 5))
                cases.push_back({"EUC-TW", b({0x8E, plane, first, second, 'A'})});
        }
    cases.push_back({"EUC-TW", b({0x8E})});
    cases.push_back({"EUC-TW", b({0x8E, 0xA2})});
    expectSameAsPhp(cases);
}

TEST(chineseKorean, Gb18030FourByteCodesEqualPhp) {
    // The third and fourth bytes run one past their valid ranges on each side, 80 and FF around
    // 81-FE, and 2F and 3A around 30-39, so wrong bytes are tested in both places.
    std::vector<std::pair<std::string, std::string>> cases;
    // Every four-byte code of the Basic Multilingual Plane and its neighbours.
    for (int b1 = 0x81; b1 <= 0x85; ++b1)
        for (int b2 = 0x30; b2 <= 0x39; ++b2)
            for (int b3 = 0x80; b3 <= 0xFF; ++b3)
                for (int b4 = 0x2F; b4 <= 0x3A; ++b4) cases.push_back({"GB18030", b({b1, b2, b3, b4})});
    // The supplementary planes, their end and cut-short codes.
    for (int b1 : {0x8F, 0x90, 0x95, 0xE3, 0xE4, 0xFE})
        for (int b2 : {0x30, 0x32, 0x39, 0x40})
            for (int b3 : {0x80, 0x81, 0x9A, 0xFE, 0xFF})
                for (int b4 : {0x2F, 0x30, 0x35, 0x36, 0x39}) {
                    cases.push_back({"GB18030", b({b1, b2, b3, b4})});
                    // The short forms do not depend on b4, so they are added again on each turn.
                    // Duplicates do no harm, as answers are matched by position.
                    cases.push_back({"GB18030", b({b1, b2, b3})});
                    cases.push_back({"GB18030", b({b1, b2})});
                }
    expectSameAsPhp(cases);
}

TEST(chineseKorean, StatefulSetsEqualPhpOnRandomInput) {
    std::vector<std::pair<std::string, std::string>> cases;
    // The tilde fills three of the twelve places in this alphabet (twice as ~, once as \x7E), so
    // about a quarter of the drawn bytes can begin an HZ escape.
    for (const auto& s : randomInputs("~{}\n0!w~A\x80\x7E\x21", 600, 16, 122)) cases.push_back({"HZ", s});
    // The literal is split because a hex escape takes in every hex digit after it: "\x0F0" or
    // "\x7FA" would be read as one escape, not as two characters.
    for (const auto& s : randomInputs("\x1B$)C(\x0E\x0F"
                                      "0!I~\"f\x80\x7F"
                                      "A",
                                      600, 16, 123))
        cases.push_back({"ISO-2022-KR", s});
    for (const auto& s : randomInputs("\x81\x30\x39\xFE\x40\x7F\xA1\xE3\x84\x90\x80\xFF"
                                      "A",
                                      800, 12, 124))
        cases.push_back({"GB18030", s});
    // One set of strings serves three encodings, so their different lead and trail ranges meet the
    // same bytes.
    for (const auto& s : randomInputs("\x81\x40\x7F\xA1\xFE\x80\xFF\xAA\xC9"
                                      "A",
                                      500, 10, 125)) {
        cases.push_back({"CP936", s});
        cases.push_back({"UHC", s});
        cases.push_back({"EUC-KR", s});
    }
    expectSameAsPhp(cases);
}
