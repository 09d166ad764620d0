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

TEST(mobileEmoji, FollowTheDocumentedCases) {
    struct Case {
        std::string encoding, input, want;
    };
    const std::vector<Case> cases = {
        {"UTF-8-Mobile#DOCOMO", "\xEE\x98\xBE", utf8({0x2600})},
        {"UTF-8-Mobile#DOCOMO", utf8({0x2600}), utf8({0x2600})},
        {"UTF-8-Mobile#SOFTBANK", utf8({0xE05B}), utf8({0xE05B})},
        {"UTF-8-Mobile#KDDI-B", utf8({0xEC40}), convertFrom(*lookupEncoding("UTF-8-Mobile#KDDI-A"), utf8({0xE5CD}))},
        {"SJIS-Mobile#DOCOMO", b({0x82, 0xA0}), utf8({0x3042})},
        {"SJIS-Mobile#SOFTBANK", "\x1B$G\x21", "?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(hex(convertFrom(*lookupEncoding(c.encoding), c.input)), hex(c.want))
            << c.encoding << " " << hex(c.input);
    // KDDI's flag JP (carrier code 0x2750) and a DoCoMo keycap.
    EXPECT_NE(convertFrom(*lookupEncoding("UTF-8-Mobile#KDDI-A"), utf8({0xE468 + (0x2750 - 0x26EC)})), "?");
    EXPECT_EQ(hex(convertFrom(*lookupEncoding("UTF-8-Mobile#KDDI-A"), utf8({0xE468 + (0x2750 - 0x26EC)}))),
              hex(utf8({0x1F1EF, 0x1F1F5})));
}

TEST(mobileEmoji, EveryCarrierCodeEqualsPhp) {
    std::vector<std::pair<std::string, std::string>> cases;
    for (std::string enc : {"SJIS-Mobile#DOCOMO", "SJIS-Mobile#KDDI", "SJIS-Mobile#SOFTBANK"})
        for (int lead = 0x80; lead <= 0xFF; ++lead)
            for (int trail = 0x30; trail <= 0xFF; ++trail) cases.push_back({enc, b({lead, trail, 'A'})});
    // Every private-use code point the UTF-8 sets map, and their neighbours.
    for (std::string enc :
         {"UTF-8-Mobile#DOCOMO", "UTF-8-Mobile#KDDI-A", "UTF-8-Mobile#KDDI-B", "UTF-8-Mobile#SOFTBANK"})
        for (CodePoint cp = 0xE000; cp <= 0xF0FF; ++cp) cases.push_back({enc, utf8({cp}) + "A"});
    // KDDI's ISO-2022-JP with its emoji rows.
    for (int c = 0x21; c <= 0x7E; ++c)
        for (int c2 = 0x20; c2 <= 0x7F; ++c2) cases.push_back({"ISO-2022-JP-MOBILE#KDDI", "\x1B$B" + b({c, c2})});
    expectSameAsPhp(cases);
}

TEST(mobileEmoji, WebcodesAndMalformedInputEqualPhp) {
    std::vector<std::pair<std::string, std::string>> cases;
    for (char page : std::string("EFGOPQXe"))
        for (int c = 0x20; c <= 0x80; ++c)
            cases.push_back({"SJIS-Mobile#SOFTBANK", std::string("\x1B$") + page + b({c, c, 0x0F}) + "A"});
    for (std::string s : {"\x1B", "\x1B$", "\x1B(", "\x1B$G", "\x1B$G\x22\x23"})
        cases.push_back({"SJIS-Mobile#SOFTBANK", s});
    for (const auto& s : randomInputs("\xEE\xEF\x80\x98\xBE\xB1\x81\xC3\xF0\x9F"
                                      "A",
                                      600, 12, 124)) {
        cases.push_back({"UTF-8-Mobile#DOCOMO", s});
        cases.push_back({"UTF-8-Mobile#SOFTBANK", s});
    }
    for (const auto& s : randomInputs("\x1B$(B@I\x0F"
                                      "0!uvw\xA1\x80",
                                      600, 12, 125))
        cases.push_back({"ISO-2022-JP-MOBILE#KDDI", s});
    expectSameAsPhp(cases);
}
