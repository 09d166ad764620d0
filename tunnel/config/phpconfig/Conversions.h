#pragma once
// PHP 8's conversions between value kinds, as the legacy configuration evaluator needs them. Where PHP only warns,
// these fail with an "ErrorException", like the rest of the evaluator.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "tunnel/config/phpconfig/PhpConfig.h"

namespace ravlin::phpconfig {

struct numericScan {
    std::string_view number;  // the numeric part, sign included
    bool floatForm = false;  // a decimal point or an exponent
    bool whole = false;  // only whitespace follows it
    bool found = false;
};
numericScan numericText(std::string_view text);

struct numericValue {
    php::Value number;  // an int, or a float for float forms and integers that do not fit
    bool whole = false;
    bool found = false;
};
numericValue numericPrefix(std::string_view text);

bool truthValue(const php::Value& value);
std::expected<std::int64_t, Error> toInt(const php::Value& value);
double toFloat(const php::Value& value);
std::expected<std::string, Error> toString(const php::Value& value);
// The cast of an "Expr_Cast_Int", "Expr_Cast_Double", "Expr_Cast_String" or "Expr_Cast_Bool" node.
std::expected<php::Value, Error> cast(const php::Value& value, std::string_view kind);
std::expected<php::Value, Error> unaryPlusMinus(const php::Value& value, bool minus);

// PHP's text of a double at precision 14, and the text its messages use.
std::string formatFloat(double x);
std::string formatFloatH(double x);

}  // namespace ravlin::phpconfig
