// Casts, truth values and unary plus and minus against php8.2 applying them to the same values: one PHP run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "tests/oracles/php/PhpOracle.h"
#include "tunnel/config/phpconfig/Conversions.h"

using namespace ravlin;
using ravlin::testing::hex;

namespace {

std::string picture(const std::expected<php::Value, phpconfig::Error>& r) {
    if (!r) return "E" + r.error().Class + ":" + r.error().Msg;
    const php::Value& v = *r;
    switch (v.kind()) {
    case php::Value::Kind::null: return "n";
    case php::Value::Kind::boolean: return v.asBool() ? "b1" : "b0";
    case php::Value::Kind::integer: return "i" + std::to_string(v.asInt());
    case php::Value::Kind::floating: {
        std::uint64_t bits;
        double d = v.asFloat();
        std::memcpy(&bits, &d, sizeof bits);
        return "f" + std::to_string(static_cast<std::int64_t>(bits));  // PHP prints the bits signed
    }
    case php::Value::Kind::string: return "s" + hex(v.asString());
    default: return "a";
    }
}

}  // namespace

TEST(PhpConversions, CastsAndSignsMatchPhp) {
    std::vector<php::Value> values = {
        nullptr,
        true,
        false,
        0,
        -7,
        std::numeric_limits<std::int64_t>::min(),
        1.0,
        -1.9,
        0.1,
        -0.0,
        2.5,
        1e25,
        1.5e-7,
        1e14,
        1e13,
        123456789012345678.0,
        0.0001,
        0.00001,
        100.0,
        0.30000000000000004,
        99999999999999.99,
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        std::nan(""),
        "",
        "0",
        "0.0",
        " ",
        "false",
        "12abc",
        " 12 ",
        "1e3",
        "0x1A",
        "abc",
        "1.5abc",
        ".5",
        ".",
        "5.",
        "1e999",
        "-5",
        " 5 ",
        "5.5",
        "+1e2",
        "5x",
        "x",
        "1e",
        "1e+",
        "-.5e-3",
        "\t\n\v\f\r7",
        "-9223372036854775808",
        "9223372036854775807",
        "9223372036854775807 ",
        "+",
        "-",
        "1 2",
        "007",
        php::List{},
        php::List{0},
        php::Object{{"a", 1}},
    };
    const char* kinds[] = {"Expr_Cast_Int", "Expr_Cast_Double", "Expr_Cast_String", "Expr_Cast_Bool"};
    std::vector<std::string> ours;
    for (const auto& v : values) {
        for (const char* k : kinds) ours.push_back(picture(phpconfig::cast(v, k)));
        ours.push_back(picture(phpconfig::unaryPlusMinus(v, false)));
        ours.push_back(picture(phpconfig::unaryPlusMinus(v, true)));
    }
    // PHP 8.2 truncates out-of-range floats silently; those casts fail here on purpose and are checked apart.
    std::string code =
        "set_error_handler(function ($n, $m) { throw new ErrorException($m); });"
        "function p($f) { try { $v = $f(); } catch (Throwable $e) { return 'E' . get_class($e) . ':' . "
        "$e->getMessage(); } if (is_null($v)) return 'n'; if (is_bool($v)) return $v ? 'b1' : 'b0'; "
        "if (is_int($v)) return 'i' . $v; if (is_float($v)) return 'f' . unpack('Q', pack('d', $v))[1]; "
        "if (is_string($v)) return 's' . bin2hex($v); return 'a'; }"
        "foreach ([";
    for (const auto& v : values) code += ravlin::testing::phpLiteral(v) + ",";
    code +=
        "] as $v) { echo p(fn() => (int) $v), \"\\n\", p(fn() => (float) $v), \"\\n\", p(fn() => (string) $v), "
        "\"\\n\", p(fn() => (bool) $v), \"\\n\", p(fn() => +$v), \"\\n\", p(fn() => -$v), \"\\n\"; }";
    auto lines = ravlin::testing::runPhpLines(code);
    ASSERT_EQ(lines.size(), ours.size());
    for (std::size_t k = 0; k < ours.size(); ++k) {
        if (ours[k].starts_with("EErrorException:The float")) continue;
        EXPECT_EQ(ours[k], lines[k]) << "value " << k / 6 << " operation " << k % 6;
    }
}

TEST(PhpConversions, FloatsOutOfIntRangeFail) {
    struct Case {
        php::Value v;
        std::string want;
    } cases[] = {
        {1e19, "The float 1.0E+19 is not representable as an int, cast occurred"},
        {-1e30, "The float -1.0E+30 is not representable as an int, cast occurred"},
        {std::nan(""), "The float NAN is not representable as an int, cast occurred"},
        {9223372036854775808.0, "The float 9.223372036854776E+18 is not representable as an int, cast occurred"},
        {"1e19", "The float-string \"1e19\" is not representable as an int, cast occurred"},
        {"99999999999999999999",
         "The float-string \"99999999999999999999\" is not representable as an int, cast occurred"},
    };
    for (const auto& c : cases) {
        auto r = phpconfig::toInt(c.v);
        ASSERT_FALSE(r) << c.want;
        EXPECT_EQ(r.error().text(), "ErrorException: " + c.want);
    }
    EXPECT_EQ(phpconfig::toInt(-9223372036854775808.0), std::numeric_limits<std::int64_t>::min());
}
