#include "tunnel/requestlog/Settings.h"

#include <cmath>
#include <cstdlib>

#include "tunnel/php/core/Regex.h"
#include "tunnel/php/core/Utf8.h"

namespace ravlin::requestlog {

namespace {

std::expected<std::int64_t, phpError> typeError(std::string message) {
    return std::unexpected(phpError{"TypeError", std::move(message)});
}

bool isArrayValue(const php::Value& v) {
    using K = php::Value::Kind;
    return v.kind() == K::list || v.kind() == K::array || v.kind() == K::emptyObject;
}

}  // namespace

std::expected<std::string, phpError> stringParameter(std::string_view fn, const php::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isNull())
        return std::unexpected(
            phpError{"TypeError", std::string(fn) + "(): Argument #1 ($size) must be of type string, null given"});
    if (isArrayValue(value))
        return std::unexpected(
            phpError{"TypeError", std::string(fn) + "(): Argument #1 ($size) must be of type string, array given"});
    return php::ToString(value);
}

Numeric numericString(std::string_view text) {
    static const php::Regex numericPattern(
        R"(^[ \t\n\r\v\f]*([+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)([ \t\n\r\v\f]*)(.*)$)");
    auto groups = numericPattern.Search(text);
    if (!groups) return {};
    Numeric result;
    result.kind = (*groups)[3] && !(*groups)[3]->empty() ? NumericKind::leadingNumeric : NumericKind::numeric;
    std::string_view number = *(*groups)[1];
    if (number.find_first_of(".eE") == std::string_view::npos) {
        if (auto i = php::ParseInteger(number)) {
            result.value = *i;
            return result;
        }
    }
    // Out of range this is an infinity or zero, which PHP counts as numeric all the same.
    result.value = php::ParseDecimal(number);
    return result;
}

std::expected<std::int64_t, phpError> configSize(const php::Value& value) {
    const std::string fn(configSizeFunction);
    auto text = stringParameter(fn, value);
    if (!text) return std::unexpected(text.error());
    const std::string& s = *text;
    std::string number = s.size() <= 2 ? std::string() : s.substr(0, s.size() - 2);
    std::string unit = s.size() <= 2 ? s : s.substr(s.size() - 2);
    for (char& c : unit)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!unit.empty() && unit[0] >= '0' && unit[0] <= '9') {
        std::string digits;
        for (char c : s)
            if (c >= '0' && c <= '9') digits += c;
        auto n = php::ParseInteger(digits);
        if (!n) return typeError(fn + "(): Return value must be of type int, string returned");
        return *n;
    }
    int exponent = unit == "B" ? 0 : unit == "KB" ? 1 : unit == "MB" ? 2 : unit == "GB" ? 3 : 5;
    std::int64_t factor = std::int64_t{1} << (10 * exponent);
    Numeric num = numericString(number);
    if (num.kind == NumericKind::leadingNumeric)
        return std::unexpected(phpError{"ErrorException", "A non-numeric value encountered"});
    if (num.kind == NumericKind::nonNumeric) return typeError("Unsupported operand types: string * int");
    double product = 0;
    if (auto* i = std::get_if<std::int64_t>(&num.value)) {
        std::int64_t exact = 0;
        if (!__builtin_mul_overflow(*i, factor, &exact)) return exact;
        product = static_cast<double>(*i) * static_cast<double>(factor);
    } else {
        product = std::get<double>(num.value) * static_cast<double>(factor);
    }
    if (product >= -9223372036854775808.0 && product < 9223372036854775808.0) return static_cast<std::int64_t>(product);
    return typeError(fn + "(): Return value must be of type int, float returned");
}

std::expected<bool, phpError> strIs(const php::Value& patterns, std::string_view text) {
    php::List items;
    if (patterns.isArray()) {
        const php::Object& object = patterns.asObject();
        for (const std::string& key : object.keys()) items.push_back(*object.Get(key));
    } else if (patterns.isList()) {
        items = patterns.asList();
    } else {
        items.push_back(patterns);
    }
    const bool textIsUtf8 = php::isValidUtf8(text);
    for (const php::Value& pattern : items) {
        if (isArrayValue(pattern)) return std::unexpected(phpError{"ErrorException", "Array to string conversion"});
        std::string p = php::ToString(pattern);
        if (p == text) return true;
        if (!php::isValidUtf8(p))
            return std::unexpected(phpError{"ErrorException", "preg_match(): Compilation failed: UTF-8 error"});
        if (!textIsUtf8) continue;
        // Every character but "*" stands for itself; "*" runs up to, but not over, a line feed.
        std::string expression = "^";
        for (char c : p) {
            if (c == '*') {
                expression += "(?s:[^\\n]*)";
            } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
                expression += c;
            } else {
                expression += '\\';
                expression += c;
            }
        }
        expression += "\\z";
        if (php::Regex(expression).Matches(text)) return true;
    }
    return false;
}

}  // namespace ravlin::requestlog
