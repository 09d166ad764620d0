// Where the reader's values are PHP's own (timestamps, numeric casts), the php8.2 CLI is the reference.
#include <gtest/gtest.h>

#include <random>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/config/yaml/Text.h"
#include "tunnel/config/yaml/Yaml.h"

using namespace ravlin;

TEST(YamlOracle, TimestampsReadAsPhpReadsThem) {
    // Every shape the timestamp pattern admits, with fields in and out of PHP's ranges.
    std::vector<std::string> inputs;
    // The fixed seed repeats the same inputs in each run of a build. Which pick() of one
    // expression gets which draw is up to the compiler, as the operands of + have no set order.
    std::mt19937 rng(47);
    auto pick = [&](std::initializer_list<const char*> options) {
        std::vector<const char*> v(options);
        return std::string(v[rng() % v.size()]);
    };
    for (int k = 0; k < 600; ++k) {
        std::string s = pick({"2001", "1969", "0000", "2024", "9999", "1970"}) + "-" +
                        pick({"1", "01", "0", "00", "12", "13", "2", "09"}) + "-" +
                        pick({"1", "01", "0", "28", "29", "30", "31", "32", "9"});
        // About one input in four stays a bare date; the others get a time, and with it perhaps a
        // fraction and a zone.
        if (rng() % 4 != 0) {
            s += pick({"T", "t", " ", "  ", "\t"}) + pick({"0", "9", "09", "23", "24", "25"}) + ":" +
                 pick({"00", "59", "60"}) + ":" + pick({"00", "59", "60", "61"});
            s += pick({"", "", ".", ".1", ".10", ".123456", ".1234567", ".999999999", ".000000"});
            // Listing an option twice doubles its chance: the empty zone is 2 of 12 entries, so
            // one time in six there is none.
            s += pick({"", "", "Z", " Z", "+1", "-5", "+05", "+05:30", " -12:59", "+99", "+05:60", "-0"});
        }
        inputs.push_back(s);
    }
    std::string code = "foreach ([";
    for (const auto& s : inputs) code += ravlin::testing::phpString(s) + ",";
    // Each input yields one line, either seconds and microseconds or the word invalid. The UTC
    // zone applies to inputs that carry no offset of their own.
    code +=
        "] as $s) { try { $t = new DateTimeImmutable($s, new DateTimeZone('UTC')); echo $t->format('U u'), "
        "\"\\n\"; } catch (Exception $e) { echo \"invalid\\n\"; } }";
    auto lines = ravlin::testing::runPhpLines(code);
    ASSERT_EQ(lines.size(), inputs.size());
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        auto t = yaml::DateTimeUTC(inputs[k]);
        // A refused text leaves this word in place, so what PHP rejects has to be rejected here
        // too.
        std::string ours = "invalid";
        if (t) {
            char micro[8];
            // PHP's u format is six digits with leading zeros, so 1 must print as 000001. A plain
            // 1970-01-01 should come out as 0 000000 on both sides.
            std::snprintf(micro, sizeof micro, "%06d", t->microseconds);
            ours = std::to_string(t->seconds) + " " + micro;
        }
        EXPECT_EQ(ours, lines[k]) << "input: " << inputs[k];
    }
}

TEST(YamlOracle, NumericScalarsAreCastAsPhpCastsThem) {
    // Texts the float path reads; PHP's (float) of the same text (underscores removed) is the reference.
    std::vector<std::string> floats{"1.5",
                                    ".5",
                                    "1e3",
                                    "1E-7",
                                    "+1.25e+2",
                                    "-0.0",
                                    "1.7976931348623157e308",
                                    "2e308",
                                    "4.9e-324",
                                    "0.1",
                                    "1234567890123456789.5",
                                    "1_000.5",
                                    "12_3.4_5"};
    std::string code = "foreach ([";
    for (const auto& s : floats) {
        // PHP's cast stops at an underscore and would read 1_000.5 as 1, so PHP is given 1000.5
        // while the reader gets the text as listed.
        std::string plain;
        for (char c : s)
            if (c != '_') plain += c;
        code += ravlin::testing::phpString(plain) + ",";
    }
    code += "] as $s) { var_export((float) $s); echo \"\\n\"; }";
    // Seventeen significant digits tell any two finite doubles apart, so equal text means equal
    // value.
    auto lines = ravlin::testing::runPhpLines(code, {"serialize_precision=17"});
    ASSERT_EQ(lines.size(), floats.size());
    for (std::size_t k = 0; k < floats.size(); ++k) {
        auto v = yaml::Parse(floats[k]);
        ASSERT_TRUE(v) << floats[k];
        std::string ours;
        // The kind is checked before asFloat(), so a text read as a string or an integer fails the
        // comparison.
        if (v->kind() == yaml::Value::Kind::floating) {
            // PHP prints both sides, which rules out differences between C++ and PHP number
            // formatting.
            ours = ravlin::testing::runPhp("var_export(" + ravlin::testing::phpLiteral(php::Value(v->asFloat())) + ");",
                                           {"serialize_precision=17"});
        } else {
            ours = "not a float";
        }
        EXPECT_EQ(ours, lines[k]) << floats[k];
    }
}

TEST(YamlOracle, HexadecimalAndOctalAsPhpConvertsThem) {
    // The reader converts these digits as PHP's hexdec() and octdec() do: integers while they fit, then floats.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"0x1F", "hexdec('1F')"},
        {"0x7FFFFFFFFFFFFFFF", "hexdec('7FFFFFFFFFFFFFFF')"},
        {"0x8000000000000000", "hexdec('8000000000000000')"},
        {"0xFFFFFFFFFFFFFFFFFF", "hexdec('FFFFFFFFFFFFFFFFFF')"},
        {"0x_ff_FF", "hexdec('ffFF')"},
        {"0o777", "octdec('777')"},
        {"0o1777777777777777777777", "octdec('1777777777777777777777')"},
        {"-0o17", "-octdec('17')"},
    };
    std::string code;
    // The expressions are PHP code and go in unquoted, unlike the texts of the tests above.
    for (const auto& [yaml, expr] : cases) code += "var_export(" + expr + "); echo \"\\n\";";
    auto lines = ravlin::testing::runPhpLines(code, {"serialize_precision=17"});
    ASSERT_EQ(lines.size(), cases.size());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        auto v = yaml::Parse(cases[k].first);
        ASSERT_TRUE(v) << cases[k].first;
        // The kind picks the PHP type, and var_export shows it: 0x7FFFFFFFFFFFFFFF is the largest
        // signed 64-bit integer and prints as whole digits, while 0x8000000000000000 is one more
        // and prints as a float with an exponent. An integer where PHP has a float, or the
        // reverse, therefore fails.
        php::Value pv = v->kind() == yaml::Value::Kind::integer ? php::Value(v->asInt()) : php::Value(v->asFloat());
        std::string ours =
            ravlin::testing::runPhp("var_export(" + ravlin::testing::phpLiteral(pv) + ");", {"serialize_precision=17"});
        EXPECT_EQ(ours, lines[k]) << cases[k].first;
    }
}
