/*
 * Converts PHP values to int, float, string and bool, and fails where a float does not fit an int
 * or an array would have to become text. Strings become numbers through one scanner: numericText
 * finds the numeric prefix, numericPrefix makes it an int or a float, and toInt and unaryPlusMinus
 * build on that, while toFloat reads the scanned text directly. cast picks the conversion from the
 * node's type name. No state is kept between calls, but a numericScan holds a view into its
 * argument, which must outlive it.
 */
#include "tunnel/config/phpconfig/Conversions.h"

#include <cctype>
#include <cmath>

namespace ravlin::phpconfig {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Callers come here from their default branch; a value that is neither a list nor an array counts
// as empty.
bool emptyArray(const php::Value& v) {
    if (v.isList()) return v.asList().empty();
    if (v.isArray()) return v.asObject().Len() == 0;
    return true;
}

// -2^63 <= x < 2^63: the range a truncated float keeps as an int.
bool fitsInt(double x) { return std::isfinite(x) && x >= -9223372036854775808.0 && x < 9223372036854775808.0; }

}  // namespace

numericScan numericText(std::string_view text) {
    std::size_t k = 0;
    while (k < text.size() && isSpace(text[k])) ++k;
    std::size_t begin = k;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
    std::size_t digits = 0;
    while (k < text.size() && isDigit(text[k])) ++k, ++digits;
    numericScan scan;
    if (k < text.size() && text[k] == '.') {
        std::size_t after = 0;
        while (k + 1 + after < text.size() && isDigit(text[k + 1 + after])) ++after;
        // A point needs a digit on at least one side: "5." and ".5" are floats, a lone "." is no
        // number.
        if (digits + after > 0) {
            k += 1 + after;
            digits += after;
            scan.floatForm = true;
        }
    }
    if (digits == 0) return {};
    if (k < text.size() && (text[k] == 'e' || text[k] == 'E')) {
        std::size_t e = k + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        // The exponent is taken only when a digit follows, so "1e5" is a float while "1e+" gives
        // the number "1" with whole false.
        if (e < text.size() && isDigit(text[e])) {
            while (e < text.size() && isDigit(text[e])) ++e;
            k = e;
            scan.floatForm = true;
        }
    }
    scan.number = text.substr(begin, k - begin);
    scan.found = true;
    scan.whole = true;
    for (std::size_t r = k; r < text.size(); ++r)
        if (!isSpace(text[r])) scan.whole = false;
    return scan;
}

numericValue numericPrefix(std::string_view text) {
    numericScan scan = numericText(text);
    if (!scan.found) return {};
    std::string_view n = scan.number;
    if (!scan.floatForm) {
        // An integer text that does not fit falls through to the decimal parser:
        // "9223372036854775808" comes out as a float.
        if (auto i = php::ParseInteger(n)) return {php::Value(*i), scan.whole, true};
    }
    if (!n.empty() && n[0] == '+') n.remove_prefix(1);
    return {php::Value(php::ParseDecimal(n)), scan.whole, true};
}

bool truthValue(const php::Value& value) {
    switch (value.kind()) {
    case php::Value::Kind::null: return false;
    case php::Value::Kind::boolean: return value.asBool();
    case php::Value::Kind::integer: return value.asInt() != 0;
    case php::Value::Kind::floating: return value.asFloat() != 0;
    // Of the non-empty strings only "0" is false; "0.0" and "00" are true.
    case php::Value::Kind::string: return !value.asString().empty() && value.asString() != "0";
    default: return !emptyArray(value);
    }
}

std::expected<std::int64_t, Error> toInt(const php::Value& value) {
    switch (value.kind()) {
    case php::Value::Kind::null: return 0;
    case php::Value::Kind::boolean: return value.asBool() ? 1 : 0;
    case php::Value::Kind::integer: return value.asInt();
    case php::Value::Kind::floating: {
        double x = value.asFloat();
        // The range is checked before the cast, as converting an out-of-range double to an integer
        // is undefined in C++. Within the range the fraction is dropped toward zero: 2.9 gives 2
        // and -2.9 gives -2.
        if (!fitsInt(x))
            return std::unexpected(Error::php(
                "ErrorException", "The float " + formatFloatH(x) + " is not representable as an int, cast occurred"));
        return static_cast<std::int64_t>(std::trunc(x));
    }
    case php::Value::Kind::string: {
        // Text after the number is ignored here: "12abc" gives 12, and "1e3" is read as a float
        // and gives 1000. unaryPlusMinus refuses the first of these.
        numericValue n = numericPrefix(value.asString());
        if (!n.found) return 0;
        if (n.number.kind() == php::Value::Kind::integer) return n.number.asInt();
        double x = n.number.asFloat();
        if (!fitsInt(x))
            return std::unexpected(Error::php(
                "ErrorException",
                "The float-string \"" + value.asString() + "\" is not representable as an int, cast occurred"));
        return static_cast<std::int64_t>(std::trunc(x));
    }
    default: return emptyArray(value) ? 0 : 1;
    }
}

double toFloat(const php::Value& value) {
    switch (value.kind()) {
    case php::Value::Kind::null: return 0;
    case php::Value::Kind::boolean: return value.asBool() ? 1 : 0;
    case php::Value::Kind::integer: return static_cast<double>(value.asInt());
    case php::Value::Kind::floating: return value.asFloat();
    case php::Value::Kind::string: {
        numericScan scan = numericText(value.asString());
        if (!scan.found) return 0;
        std::string_view n = scan.number;
        // A scan that found a number holds at least one digit, so n has a first character.
        if (n[0] == '+') n.remove_prefix(1);
        return php::ParseDecimal(n);
    }
    default: return emptyArray(value) ? 0 : 1;
    }
}

std::expected<std::string, Error> toString(const php::Value& value) {
    switch (value.kind()) {
    case php::Value::Kind::null: return std::string();
    case php::Value::Kind::boolean: return std::string(value.asBool() ? "1" : "");
    case php::Value::Kind::integer: return std::to_string(value.asInt());
    case php::Value::Kind::floating: return formatFloat(value.asFloat());
    case php::Value::Kind::string: return value.asString();
    default: return std::unexpected(Error::php("ErrorException", "Array to string conversion"));
    }
}

std::expected<php::Value, Error> cast(const php::Value& value, std::string_view kind) {
    if (kind == "Expr_Cast_Int") {
        auto i = toInt(value);
        if (!i) return std::unexpected(i.error());
        return php::Value(*i);
    }
    if (kind == "Expr_Cast_Double") return php::Value(toFloat(value));
    if (kind == "Expr_Cast_String") {
        auto s = toString(value);
        if (!s) return std::unexpected(s.error());
        return php::Value(std::move(*s));
    }
    // Any other kind ends here as a bool cast, so the caller must pass one of the four cast node
    // names.
    return php::Value(truthValue(value));
}

std::expected<php::Value, Error> unaryPlusMinus(const php::Value& value, bool minus) {
    php::Value number;
    switch (value.kind()) {
    case php::Value::Kind::null: number = php::Value(0); break;
    case php::Value::Kind::boolean: number = php::Value(value.asBool() ? 1 : 0); break;
    case php::Value::Kind::integer:
    case php::Value::Kind::floating: number = value; break;
    case php::Value::Kind::string: {
        numericValue n = numericPrefix(value.asString());
        if (!n.found) return std::unexpected(Error::php("TypeError", "Unsupported operand types: string * int"));
        // "abc" has already failed as a TypeError; "12abc" fails here, while "12 " passes because
        // trailing whitespace keeps whole true.
        if (!n.whole) return std::unexpected(Error::php("ErrorException", "A non-numeric value encountered"));
        number = n.number;
        break;
    }
    default: return std::unexpected(Error::php("TypeError", "Unsupported operand types: array * int"));
    }
    if (!minus) return number;
    // PHP computes a product with -1: the sign of zero flips, a NaN comes back as it was.
    if (number.kind() == php::Value::Kind::floating) {
        double x = number.asFloat();
        return php::Value(std::isnan(x) ? x : -x);
    }
    // Negating the smallest int would overflow, so the result is the float 2^63.
    if (number.asInt() == INT64_MIN) return php::Value(9223372036854775808.0);
    return php::Value(-number.asInt());
}

std::string formatFloat(double x) { return php::FloatToString(x); }

std::string formatFloatH(double x) {
    if (std::isnan(x)) return "NAN";
    if (std::isinf(x)) return x > 0 ? "INF" : "-INF";
    std::string s = php::FormatFloat(x);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace ravlin::phpconfig
