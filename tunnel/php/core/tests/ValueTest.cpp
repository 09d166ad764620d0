#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <thread>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/php/core/Value.h"

using namespace ravlin::php;
using ravlin::testing::hex;
using ravlin::testing::phpLiteral;
using ravlin::testing::runPhpLines;

namespace {

const double Inf = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

Value list(std::initializer_list<Value> items) { return Value(List(items)); }

// Values that exercise every row of the comparison table and every cast rule.
std::vector<Value> trickyValues() {
    Object ab{{"a", 1}, {"b", 2}};
    Object ba{{"b", 2}, {"a", 1}};
    Object reversedIndices{{"1", "x"}, {"0", "y"}};
    return {
        Value(),
        true,
        false,
        0,
        1,
        -1,
        7,
        std::numeric_limits<std::int64_t>::max(),
        std::numeric_limits<std::int64_t>::min(),
        0.0,
        -0.0,
        1.5,
        -1.5,
        0.1 + 0.2,
        1e20,
        -9.2e18,
        9.9e18,
        9.2233720368547758e18,
        -9.2233720368547758e18,
        1e19,
        -1e19,
        1e300,
        Inf,
        -Inf,
        NaN,
        1000.0,
        "",
        "0",
        "00",
        "0.0",
        "a",
        "abc",
        "ABC",
        "1",
        " 1",
        "1 ",
        "\n1\t",
        "1e3",
        "1E3",
        "1000",
        "1.5",
        "1.5abc",
        "12.9abc",
        " +5",
        "-7 apples",
        ".5",
        "1.",
        ".",
        "-",
        "+",
        "e5",
        "1e",
        "1e+",
        "0x1A",
        "9223372036854775807",
        "9223372036854775808",
        "9223372036854775809",
        "-9223372036854775808",
        "-9223372036854775809",
        "99999999999999999999",
        "1e400",
        "-1e400",
        "INF",
        "NAN",
        "1e19",
        "-1e19",
        " ",
        "\v1",
        "\f1",
        "1\v",
        "false",
        "null",
        "\xff",
        "1.0",
        "1e-400",
        list({}),
        list({0}),
        list({1, 2}),
        list({1, 3}),
        list({5}),
        list({"a"}),
        list({Value()}),
        Value(ab),
        Value(ba),
        Value(Object{{"b", 1}}),
        Value(Object{{"a", 1}}),
        Value(reversedIndices),
        Value(Object{{"0", 1}, {"1", 2}}),
        Value(Object{{"01", 1}}),
        Value(Object{{"-0", 1}}),
        Value(Object()),
    };
}

std::string phpValueList(const std::vector<Value>& values) {
    std::string out = "$values = [";
    for (const auto& v : values) out += phpLiteral(v) + ",\n";
    return out + "];\n";
}

}  // namespace

TEST(Object, KeepsInsertionOrderAcrossSetAndDelete) {
    Object o;
    o.Set("b", 1);
    o.Set("a", 2);
    o.Set("c", 3);
    o.Set("b", 10);  // existing key keeps its place
    EXPECT_EQ(o.Keys(), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(o.Value("b"), Value(10));
    o.Delete("b");
    o.Delete("missing");
    EXPECT_EQ(o.Keys(), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(o.Has("b"));
    EXPECT_EQ(o.Get("b"), nullptr);
    EXPECT_TRUE(o.Value("b").isNull());
    o.Set("b", 4);  // re-set after delete goes to the end
    EXPECT_EQ(o.Keys(), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(o.Len(), 3u);
}

TEST(Object, AbsentObjectReadsAsEmptyArray) {
    Value absent = Value::AbsentObject();
    EXPECT_TRUE(absent.isAbsentObject());
    EXPECT_EQ(absent.asObject().Len(), 0u);
    EXPECT_FALSE(absent.asObject().Has("x"));
    EXPECT_FALSE(ToBool(absent));
    EXPECT_EQ(ToInt(absent), 0);
    EXPECT_EQ(Compare(absent, Value(Object())), 0);
    absent.mutableObject().Set("k", 1);
    EXPECT_EQ(absent.asObject().Len(), 1u);
}

TEST(Object, CopiesAreIndependentSoNoValueCanContainItself) {
    Value outer{Object{{"n", 1}}};
    Value copy = CloneValue(outer);
    outer.mutableObject().Set("self", outer);  // stores the value as it was, never a reference to itself
    EXPECT_EQ(outer.asObject().Value("self"), copy);
    EXPECT_EQ(copy.asObject().Len(), 1u);
    Value l = list({1});
    Value l2 = l;
    l2.mutableList().push_back(2);
    EXPECT_EQ(l.asList().size(), 1u);
    Object o{{"x", list({1})}};
    Object c = o.Clone();
    c.find("x")->mutableList().push_back(5);
    EXPECT_EQ(o.Value("x").asList().size(), 1u);
}

TEST(Object, HashMapsBecomeObjectsInByteOrder) {
    std::unordered_map<std::string, Value> m{{"b", 1}, {"a", 2}, {"B", 3}};
    Value v(m);
    EXPECT_EQ(v.asObject().Keys(), (std::vector<std::string>{"B", "a", "b"}));
}

TEST(Compare, EqualsPhpSpaceshipOverEveryPair) {
    auto values = trickyValues();
    auto lines =
        runPhpLines(phpValueList(values) +
                    "foreach ($values as $a) { $row = ''; foreach ($values as $b) { $row .= ($a <=> $b) + 1; } "
                    "echo $row, \"\\n\"; }");
    ASSERT_EQ(lines.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (std::size_t j = 0; j < values.size(); ++j) {
            int expected = lines[i][j] - '0' - 1;
            EXPECT_EQ(Compare(values[i], values[j]), expected)
                << "a=" << phpLiteral(values[i]) << " b=" << phpLiteral(values[j]);
        }
    }
}

TEST(Compare, CasesOfTheRules) {
    EXPECT_EQ(Compare("x", Value()), 1);
    EXPECT_EQ(Compare(Value(), ""), 0);
    EXPECT_EQ(Compare(Value(), 0), 0);
    EXPECT_EQ(Compare(Value(), list({})), 0);
    EXPECT_EQ(Compare(Value(), list({0})), -1);
    EXPECT_EQ(Compare(0, "a"), -1);
    EXPECT_EQ(Compare("9223372036854775808", "9223372036854775809"), -1);
    EXPECT_EQ(Compare(1.5, "1.5abc"), -1);
    EXPECT_EQ(Compare(Value(Object{{"a", 1}}), Value(Object{{"b", 1}})), 1);
    EXPECT_EQ(Compare(Value(Object{{"b", 1}}), Value(Object{{"a", 1}})), 1);
    EXPECT_EQ(Compare(true, list({0})), 0);
    EXPECT_EQ(Compare(NaN, NaN), 1);
    // Kinds that exist only on the way into JSON compare as "other" values.
    EXPECT_EQ(Compare(Value(RawJSON{"1"}), 5), 0);
    EXPECT_EQ(Compare(list({}), Value(EmptyObject{})), 1);
    EXPECT_EQ(Compare(Value(EmptyObject{}), list({})), -1);
    EXPECT_EQ(Compare(Value(EmptyObject{}), false), 1);
}

TEST(Casts, EqualPhpBoolIntAndStringCasts) {
    auto values = trickyValues();
    // (string) of an array is "Array" with a warning in PHP; here it is the empty string, so arrays are left out.
    auto lines = runPhpLines(phpValueList(values) +
                             "foreach ($values as $v) { echo (bool)$v ? 1 : 0, ' ', (int)$v, ' ', "
                             "is_array($v) ? '-' : bin2hex((string)$v), \"\\n\"; }");
    ASSERT_EQ(lines.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        std::string ours = std::string(ToBool(v) ? "1" : "0") + " " + std::to_string(ToInt(v)) + " " +
                           (v.isList() || v.isArray() ? "-" : hex(ToString(v)));
        EXPECT_EQ(ours, lines[i]) << phpLiteral(v);
    }
}

TEST(Casts, RulesPhpAndThisLayerShare) {
    EXPECT_EQ(ToInt("0x1A"), 0);
    EXPECT_EQ(ToInt(" +5"), 5);
    EXPECT_EQ(ToInt(".5"), 0);
    EXPECT_EQ(ToInt(-9.2e18), -9200000000000000000LL);
    EXPECT_EQ(ToInt("12.9abc"), 12);
    EXPECT_EQ(ToInt("1e3"), 1000);
    // Out-of-range values follow PHP 8.2: floats wrap modulo 2^64, numeric strings saturate.
    EXPECT_EQ(ToInt(9.9e18), -8546744073709551616LL);
    EXPECT_EQ(ToInt("99999999999999999999"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(ToInt(NaN), 0);
    EXPECT_EQ(ToInt(Value(RawJSON{"x"})), 1);
    EXPECT_TRUE(ToBool("0.0"));
    EXPECT_TRUE(ToBool(" 0"));
    EXPECT_TRUE(ToBool(NaN));
    EXPECT_FALSE(ToBool(-0.0));
    EXPECT_EQ(ToString(list({1})), "");
    EXPECT_EQ(ToString(Value()), "");
}

TEST(FloatText, EqualsPhpStringCastAndJsonForm) {
    std::vector<double> xs = {0.1 + 0.2,
                              1e14,
                              99999999999999.0,
                              -0.0,
                              0.00001,
                              1.20000000000005e14,
                              100000000000005.0,
                              1.00000000000015e14,
                              120000000000005.0,
                              999999999999995.0,
                              100000000000015.0,
                              0.5,
                              2.5,
                              1e15,
                              1e16,
                              1e17,
                              1e100,
                              1e-7,
                              5e-324,
                              -1.5,
                              123.456,
                              100000000000.0,
                              0.0001,
                              1.5e-7,
                              1e25,
                              1.2345678901234568e17,
                              0.1,
                              1e-4,
                              1e-5,
                              std::numeric_limits<double>::max(),
                              std::numeric_limits<double>::min(),
                              2.2250738585072009e-308,
                              123456789012345678.0,
                              0.30000000000000004,
                              1.0,
                              2.0,
                              1234567.8901234567,
                              9007199254740993.0,
                              4.35,
                              0.000123456789012345};
    std::mt19937_64 rng(11);
    for (int i = 0; i < 3000; ++i) {
        std::uint64_t bits = rng();
        double d;
        std::memcpy(&d, &bits, 8);
        if (std::isfinite(d)) xs.push_back(d);
        // Decimal-looking values and integers near the 14- and 15-digit edges, where rounding differs most.
        xs.push_back(static_cast<double>(rng() % 100000000) / 1000.0);
        xs.push_back(1e14 + static_cast<double>(rng() % 900000000000000ULL));
        xs.push_back(static_cast<double>(rng() % 2000000) * 5.0 + 1e14 - 5e6);
    }
    std::string code = "$xs = [";
    for (double x : xs) code += phpLiteral(x) + ",";
    code += "];\nforeach ($xs as $x) { echo $x, ' ', json_encode($x), \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), xs.size());
    for (std::size_t i = 0; i < xs.size(); ++i) {
        EXPECT_EQ(FloatToString(xs[i]) + " " + FormatFloat(xs[i]), lines[i]) << phpLiteral(xs[i]);
    }
}

TEST(FloatText, NonFiniteAndZero) {
    EXPECT_EQ(FloatToString(NaN), "NAN");
    EXPECT_EQ(FloatToString(Inf), "INF");
    EXPECT_EQ(FloatToString(-Inf), "-INF");
    EXPECT_EQ(FloatToString(0.0), "0");
    EXPECT_EQ(FloatToString(-0.0), "-0");
    EXPECT_EQ(FormatFloat(-0.0), "-0");
    EXPECT_EQ(FormatFloat(1e16), "10000000000000000");
    EXPECT_EQ(FormatFloat(1e17), "1.0e+17");
    EXPECT_EQ(FloatToString(1.20000000000005e14), "1.2000000000000E+14");
}

TEST(Basename, EqualsPhpBasename) {
    std::vector<std::string> paths = {
        "/a/b/",          "/", "x",  "",     "a//b//",          "/a/b.txt", "///",          "a\\b",
        "C:\\dir\\a.exe", ".", "..", "/a/.", "dir/file.tar.gz", "//x",      "a/b/c\xc3\xa9"};
    std::string code = "$ps = [";
    for (const auto& p : paths) code += ravlin::testing::phpString(p) + ",";
    code += "];\nforeach ($ps as $p) { echo bin2hex(basename($p)), \"\\n\"; }";
    auto lines = runPhpLines(code);
    ASSERT_EQ(lines.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(hex(Basename(paths[i])), lines[i]) << paths[i];
}

TEST(Basename, WindowsSeparatorsAndDriveColons) {
    EXPECT_EQ(WindowsBasename("C:\\dir\\app.exe"), "app.exe");
    EXPECT_EQ(WindowsBasename("C:"), "C");
    EXPECT_EQ(WindowsBasename("C:file"), "file");
    EXPECT_EQ(WindowsBasename("dir/C:x"), "x");
    EXPECT_EQ(WindowsBasename("a\\b\\"), "b");
    EXPECT_EQ(WindowsBasename("ab:c"), "ab:c");
    EXPECT_EQ(Basename("C:\\dir\\app.exe"), "C:\\dir\\app.exe");
}

TEST(Uniqid, ThirteenHexDigitsStrictlyIncreasingAcrossThreads) {
    std::vector<std::string> ids[4];
    std::vector<std::thread> threads;
    for (auto& bucket : ids) {
        threads.emplace_back([&bucket] {
            for (int i = 0; i < 2000; ++i) bucket.push_back(Uniqid());
        });
    }
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& bucket : ids) {
        for (std::size_t i = 0; i < bucket.size(); ++i) {
            ASSERT_EQ(bucket[i].size(), 13u);
            ASSERT_EQ(bucket[i].find_first_not_of("0123456789abcdef"), std::string::npos);
            if (i > 0) {
                ASSERT_LT(bucket[i - 1], bucket[i]);
            }
            all.insert(bucket[i]);
        }
    }
    EXPECT_EQ(all.size(), 8000u);
    // Back-to-back values within one microsecond are one microsecond apart.
    std::string a = Uniqid(), b = Uniqid();
    auto micros = [](const std::string& id) {
        return std::stoll(id.substr(0, 8), nullptr, 16) * 1000000 + std::stoll(id.substr(8), nullptr, 16);
    };
    EXPECT_GE(micros(b) - micros(a), 1);
}

TEST(UUID, VersionFourWithTheRfcVariant) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        std::string u = UUID();
        ASSERT_EQ(u.size(), 36u);
        EXPECT_EQ(u[8], '-');
        EXPECT_EQ(u[13], '-');
        EXPECT_EQ(u[18], '-');
        EXPECT_EQ(u[23], '-');
        EXPECT_EQ(u[14], '4');
        EXPECT_NE(std::string("89ab").find(u[19]), std::string::npos);
        seen.insert(u);
    }
    EXPECT_EQ(seen.size(), 200u);
}
