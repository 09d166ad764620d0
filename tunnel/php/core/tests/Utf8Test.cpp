// Strict UTF-8, and the form that lets UCS-2's lone surrogates through as their three bytes.
#include <gtest/gtest.h>

#include <string>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/core/Utf8.h"

namespace {

using ravlin::testing::hex;

TEST(Utf8, LoneSurrogatesPassOnlyWhereAsked) {
    const struct {
        std::string text;
        bool strict, butSurrogates;
    } cases[] = {
        {"", true, true},
        {"plain \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true, true},
        {"\xED\x9F\xBF", true, true},  // U+D7FF, the last before the surrogates
        {"a\xED\xA0\x80z", false, true},  // U+D800
        {"\xED\xBF\xBF\xED\xA0\x80", false, true},  // U+DFFF, then U+D800
        {"\xED\xA0", false, false},  // cut short
        {"\xED\xA0z", false, false},  // no third byte of the sequence
        {"\xED\xA0\x80\xFF", false, false},  // a surrogate does not excuse what follows it
        {"\xC0\x80", false, false},  // overlong
        {"\xF4\x90\x80\x80", false, false},  // above U+10FFFF
        {"\x80", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ravlin::php::isValidUtf8(c.text), c.strict) << hex(c.text);
        EXPECT_EQ(ravlin::php::isValidUtf8ButSurrogates(c.text), c.butSurrogates) << hex(c.text);
    }
}

}  // namespace
