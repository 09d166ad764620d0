#include <gtest/gtest.h>

#include <random>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/multipart/MimeHeader.h"
#include "tunnel/php/multipart/tests/MbOracle.h"

using namespace ravlin::multipart;
using ravlin::multipart::testing::phpDecodeMimeHeader;
using ravlin::testing::hex;

TEST(decodeMimeHeader, FollowsTheDocumentedCases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"=?UTF-8?B?w6k=?=", "\xC3\xA9"},
        // php8.2 differs on these three: it keeps "_", keeps "=G1", and a "!" in a B word spoils the bits near it.
        {"=?ISO-8859-1?Q?caf=E9_au_lait?=", "caf\xC3\xA9 au lait"},
        {"=?UTF-8?Q?a=G1b?=", "a=b"},
        {"=?UTF-8?B?w6!k=?=", "?\xC3\xA9"},
        {"=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=", "ab"},
        {"=?UTF-8?Q?a?= =?UTF-8?Q?b?=", "a b"},
        {"=?UTF-8?Q?a?=\r\n tail", "a tail"},
        {"abc\r\n def", "abc def"},
        {"abc\r\n", "abc"},
        {"\xC3\xA9.txt", "??.txt"},
        {"=?x-unknown?Q?a?=", "=?x-unknown?Q?a?="},
        {"=?UTF-8?X?a?=", "=?UTF-8?X?a?="},
        {"=?UTF-8?B?w6k", "\xC3\xA9"},
        {"=?UTF-8?B?w6k?", "\xC3\xA9"},
        {"=?UTF-7?Q?+AGE-?==?UTF-7?Q?+AGI-?=", "ab"},
        {"=?", "=?"},
        {"=?UTF-8?Q?a?=\r\n =?UTF-8?Q?b?=c", "ab c"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(hex(decodeMimeHeader(in)), hex(want)) << in;
}

TEST(decodeMimeHeader, EqualsPhpOnRandomHeaderValues) {
    // Plain text and encoded words joined at random. php8.2's older decoder differs from the rules here where these
    // values do not go, and the table above pins the rules: it keeps "_" in Q words, keeps "=" and the two bytes
    // after it when they are not hexadecimal, lets a byte outside the alphabet of a B word spoil the bits around
    // it, gives up on a word whose data holds white space or a line break, drops white space between two words on
    // one line, reads "=" and "?" in plain text next to a word differently, and writes the space of a folded line
    // only between the two words it separates (here it stays pending until plain text comes).
    const std::vector<std::string> plain = {"a", "cd", "\xC3\xA9", "\xE9", "!", std::string(1, '\0'), "=E9", "x-y"};
    const std::vector<std::string> spaces = {" ", "\t", "\r\n", "\r\n ", "\n", "\r", "\r\n \t"};
    const std::vector<std::string> charsets = {
        "UTF-8", "utf-8",  "ISO-8859-1", "UTF-16BE",     "UTF-7",
        "UCS-2", "BASE64", "x-none",     "Windows-1252", std::string("UTF-8\0x", 7)};
    const std::vector<std::string> qData = {"a", "cd", "=E9", "=C3=A9", "=3D", "=3f", "+AGE-", "w6k", "\xC3\xA9", "!"};
    const std::vector<std::string> bData = {"w6k=", "QUJD", "AGE", "=", "QQ", "2D3eAA", "K0FHRS0"};
    std::mt19937 rng(120);
    auto pick = [&](const std::vector<std::string>& v) {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(rng)];
    };
    auto chance = [&](int percent) { return std::uniform_int_distribution<int>(0, 99)(rng) < percent; };
    std::vector<std::string> values;
    for (int i = 0; i < 3000; ++i) {
        std::string v;
        int n = std::uniform_int_distribution<int>(0, 6)(rng);
        bool lastWasWord = false;
        for (int k = 0; k < n; ++k) {
            bool word = chance(60);
            if (k > 0) {
                if (lastWasWord)
                    v += chance(50) ? "\r\n " : "\n\t";
                else if (chance(70))
                    v += pick(spaces);
            }
            lastWasWord = word;
            if (!word) {
                v += pick(plain);
                continue;
            }
            bool b = chance(50);
            v += "=?" + pick(charsets) + "?" + (b ? (chance(50) ? "B" : "b") : (chance(50) ? "Q" : "q")) + "?";
            int m = std::uniform_int_distribution<int>(1, 4)(rng);
            for (int j = 0; j < m; ++j) v += pick(b ? bData : qData);
            v += "?=";
        }
        if (!lastWasWord && chance(20)) v += pick(spaces);
        values.push_back(v);
    }
    auto want = phpDecodeMimeHeader(values);
    ASSERT_EQ(want.size(), values.size());
    int failures = 0;
    for (std::size_t i = 0; i < values.size() && failures < 20; ++i) {
        std::string got = hex(decodeMimeHeader(values[i]));
        if (got != want[i]) {
            ADD_FAILURE() << hex(values[i]) << " (" << values[i] << "): got " << got << ", php " << want[i];
            ++failures;
        }
    }
}

TEST(decodeWord, DecodesTheTwoTransferForms) {
    EXPECT_EQ(decodeWordQ("a_b=41=\r\nc=\rd=\ne=zz"), "a bAcde=");
    EXPECT_EQ(decodeWordQ("x="), "x=");
    EXPECT_EQ(decodeWordB("QU JD\r\n=QQ"), "ABCA");
    EXPECT_EQ(decodeWordB("Q!UJD"), "?ABC");
}
