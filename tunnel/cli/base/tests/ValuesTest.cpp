#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "tests/oracles/console/PhpOracle.h"
#include "tunnel/cli/base/Values.h"
#include "tunnel/console/Width.h"

namespace ravlin::cli {
namespace {

using console::testing::php;
using console::testing::phpLiteral;

std::vector<std::string> phpLines(const std::string& code) {
    std::vector<std::string> lines;
    std::istringstream in(php(code));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

std::string exported(const Value& v, int indent = 0) {
    std::string out;
    varExportTo(out, v, indent);
    return out;
}

std::string json(const Value& v, bool unescaped = false) {
    std::string out;
    jsonEncodeTo(out, v, unescaped);
    return out;
}

TEST(Values, KeepFirstInsertionOrder) {
    Values r;
    EXPECT_EQ(r.Len(), 0u);
    r.Set("b", 1);
    r.Set("a", "x");
    r.Set("b", 2);
    EXPECT_EQ(r.Keys(), (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(*r.Get("b")->get<std::int64_t>(), 2);
    EXPECT_EQ(r.Get("c"), nullptr);
    Value copy = Value(r);
    r.Set("c", true);
    EXPECT_EQ((*copy.get<Box<Values>>())->Len(), 2u);  // copies are independent
}

TEST(Values, TruthinessIdentityAndText) {
    struct Case {
        Value v;
        bool truthy;
        std::string text;
    } cases[] = {
        {Value(), false, ""},
        {false, false, ""},
        {true, true, "1"},
        {0, false, "0"},
        {-12, true, "-12"},
        {0.0, false, "0"},
        {1.5, true, "1.5"},
        {"", false, ""},
        {"0", false, "0"},
        {"0.0", true, "0.0"},
        {ValueList{}, false, "Array"},
        {TextList{"a"}, true, "Array"},
        {Values(), true, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phpTruthy(c.v), c.truthy) << c.text;
        if (!c.v.get<Box<Values>>()) {
            EXPECT_EQ(phpToString(c.v), c.text);
        }
    }
    EXPECT_TRUE(phpIdentical(Value(), Value()));
    EXPECT_FALSE(phpIdentical(Value(), false));
    EXPECT_FALSE(phpIdentical(1, 1.0));
    EXPECT_FALSE(phpIdentical("1", 1));
    EXPECT_TRUE(phpIdentical(ValueList{1, "a", ValueList{true}}, ValueList{1, "a", ValueList{true}}));
    EXPECT_FALSE(phpIdentical(ValueList{1, "a"}, ValueList{1, "b"}));
    EXPECT_FALSE(phpIdentical(ValueList{1}, ValueList{1, 2}));
    EXPECT_FALSE(phpIdentical(ValueList{}, "x"));
}

TEST(Values, NumericTextsAndComparisonMatchPhp) {
    const std::vector<std::string> texts = {
        " 12 ", "12",    "1e",  "abc", ".", "5.", ".5", "+1.5e3", "-0", "1e1",         "10",     " 1",  "1.0",
        "0x1A", "1_000", "inf", "nan", "",  " ",  "9",  "10a",    "9a", "\t\n\v\f\r7", "1e-400", "--1", "1 1",
    };
    std::string list;
    for (const auto& t : texts) list += phpLiteral(t) + ",";
    auto lines =
        phpLines("$t = [" + list +
                 "]; foreach ($t as $a) { echo is_numeric($a) ? 1 : 0, \"\\n\"; }"
                 "foreach ($t as $a) foreach ($t as $b) { echo ($a <=> $b), ' ', ($a == $b) ? 1 : 0, \"\\n\"; }");
    ASSERT_EQ(lines.size(), texts.size() + texts.size() * texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(phpNumeric(texts[i]).numeric, lines[i] == "1") << texts[i];
    std::size_t k = texts.size();
    for (const auto& a : texts) {
        for (const auto& b : texts) {
            EXPECT_EQ(std::to_string(phpStringCompare(a, b)) + " " + (phpLooseEqualsString(a, b) ? "1" : "0"), lines[k])
                << "[" << a << "] [" << b << "]";
            ++k;
        }
    }
    // A value outside the double range is not numeric here, where PHP reads it as infinity.
    EXPECT_FALSE(phpNumeric("1e400").numeric);
    EXPECT_DOUBLE_EQ(phpNumeric(" 12 ").value, 12);

    std::vector<std::string> names = {"b", "10", "9", "a", "1e1", "B"};
    ksortStrings(names);
    EXPECT_EQ(names, (std::vector<std::string>{"9", "10", "1e1", "B", "a", "b"}));
}

TEST(Values, LevenshteinAndNaturalOrderMatchPhp) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"share", "shar"},
        {"", "abc"},
        {"abc", ""},
        {"kitten", "sitting"},
        {"img2", "img10"},
        {"img10", "img12"},
        {"Abc", "abc"},
        {"x01", "x1"},
        {"x 1", "x1"},
        {"1.010", "1.01"},
        {"a0b", "a00b"},
        {"007", "7"},
        {"abc10def", "abc9def"},
        {"0.5", "0.25"},
        {"a", "a"},
        {"", ""},
        {"ab", "abc"},
        {"Z", "a"},
        {"  leading", "leading"},
        {"v1.2.10", "v1.2.9"},
        {"00", "0"},
        {"1a", "1b"},
        {"é", "e"},
    };
    std::string list;
    for (const auto& [a, b] : pairs) list += "[" + phpLiteral(a) + "," + phpLiteral(b) + "],";
    auto lines = phpLines("foreach ([" + list +
                          "] as [$a, $b]) { echo levenshtein($a, $b), ' ', strnatcmp($a, $b), "
                          "' ', strnatcasecmp($a, $b), \"\\n\"; }");
    ASSERT_EQ(lines.size(), pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        const auto& [a, b] = pairs[i];
        std::string ours = std::to_string(levenshtein(a, b)) + " " + std::to_string(strnatcmp(a, b, false)) + " " +
                           std::to_string(strnatcmp(a, b, true));
        EXPECT_EQ(ours, lines[i]) << "[" << a << "] [" << b << "]";
    }
}

TEST(Values, FloatForms) {
    struct Case {
        double x;
        std::string repr, exported, json;
    } cases[] = {
        {3, "3", "3.0", "3.0"},
        {-42, "-42", "-42.0", "-42.0"},
        {-0.0, "-0", "-0.0", "-0.0"},
        {100.0, "100", "100.0", "100.0"},
        {0.1, "0.1", "0.1", "0.1"},
        {123456.7, "123456.7", "123456.7", "123456.7"},
        {0.0001, "0.0001", "0.0001", "0.0001"},
        {1e15, "1.0E+15", "1.0E+15", "1.0e+15"},
        {1e25, "1.0E+25", "1.0E+25", "1.0e+25"},
        // The scientific form starts at exponent 6 here; PHP itself prints 1234567.5 positionally.
        {1234567.5, "1.2345675E+6", "1.2345675E+6", "1.2345675e+6"},
        {0.00001, "1.0E-5", "1.0E-5", "1.0e-5"},
        {1.5e-7, "1.5E-7", "1.5E-7", "1.5e-7"},
        {123456789012345678.0, "1.2345678901234568E+17", "1.2345678901234568E+17", "1.2345678901234568e+17"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(phpFloatRepr(c.x), c.repr);
        EXPECT_EQ(varExportFloat(c.x), c.exported);
        EXPECT_EQ(json(c.x), c.json);
    }
    EXPECT_EQ(phpFloatRepr(std::nan("")), "NaN");
    EXPECT_EQ(phpFloatRepr(INFINITY), "+Inf");
    EXPECT_EQ(phpFloatRepr(-INFINITY), "-Inf");
    EXPECT_EQ(varExportFloat(INFINITY), "INF");
    EXPECT_EQ(varExportFloat(-INFINITY), "-INF");
    EXPECT_EQ(varExportFloat(std::nan("")), "NAN");
}

// Where the export and JSON forms follow PHP exactly, the real var_export and json_encode decide.
TEST(Values, ExportAndJsonMatchPhp) {
    const std::vector<std::string> texts = {
        "plain",
        "it's",
        "back\\slash",
        std::string("nul\0byte", 8),
        "\\'",
        "é and 😀",
        "a/b",
        "\"q\"",
        std::string("\x01\x08\t\n\x0c\r\x1f\x7f", 8),
        "a\xff"
        "b",
        "\xe2\x82",
    };
    std::string list;
    for (const auto& t : texts) list += phpLiteral(t) + ",";
    auto lines =
        phpLines("foreach ([" + list +
                 "] as $t) { echo bin2hex(var_export($t, true)), ' ', "
                 "bin2hex(json_encode($t, JSON_INVALID_UTF8_SUBSTITUTE)), ' ', "
                 "bin2hex((string) json_encode($t, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE)), \"\\n\"; }");
    ASSERT_EQ(lines.size(), texts.size());
    auto hex = [](const std::string& s) {
        std::string out;
        for (unsigned char c : s) out += fmt::format("{:02x}", c);
        return out;
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        std::istringstream in(lines[i]);
        std::string exp, esc, unesc;
        in >> exp >> esc >> unesc;
        EXPECT_EQ(hex(varExportString(texts[i])), exp) << texts[i];
        if (texts[i] == "\xe2\x82") {
            // Each byte that starts no valid sequence stands for one U+FFFD; PHP substitutes the whole truncated
            // sequence once.
            EXPECT_EQ(json(texts[i]), "\"\\ufffd\\ufffd\"");
        } else {
            EXPECT_EQ(hex(json(texts[i])), esc) << texts[i];
        }
        // PHP refuses invalid UTF-8 without a flag; unescaped output copies such bytes unchanged.
        if (console::isValidUtf8(texts[i])) {
            EXPECT_EQ(hex(json(texts[i], true)), unesc) << texts[i];
        } else
            EXPECT_EQ(json(texts[i], true), "\"" + texts[i] + "\"");
    }

    ValueList nested{"a", ValueList{"b"}, 1, true, Value(), 2.5, TextList{"x", "y"}};
    auto phpNested =
        php("echo var_export(['a', ['b'], 1, true, null, 2.5, ['x', 'y']], true), \"\\n\", "
            "json_encode(['a', ['b'], 1, true, null, 2.5, ['x', 'y']]);");
    EXPECT_EQ(exported(nested) + "\n" + json(nested), phpNested);
    EXPECT_EQ(exported(ValueList{}), "array (\n)");
    EXPECT_EQ(exported(ValueList{"a", ValueList{"b"}}),
              "array (\n  0 => 'a',\n  1 => \n  array (\n    0 => 'b',\n  ),\n)");
    EXPECT_EQ(exported(Values()), "NULL");
    EXPECT_EQ(exported(std::int64_t(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(Values, JsonOfRecordsAndEscapes) {
    Values r;
    EXPECT_EQ(json(r), "[]");
    r.Set("name", "sh/are");
    r.Set("n", ValueList{1, Values()});
    EXPECT_EQ(json(r), "{\"name\":\"sh\\/are\",\"n\":[1,[]]}");
    EXPECT_EQ(json(TextList{"a/b"}), "[\"a\\/b\"]");
    EXPECT_EQ(json(TextList{"a/b"}, true), "[\"a/b\"]");
    std::string u;
    writeJSONUnicode(u, 0xE9);
    writeJSONUnicode(u, 0x1F600);
    EXPECT_EQ(u, "\\u00e9\\ud83d\\ude00");
}

}  // namespace
}  // namespace ravlin::cli
