#include "tunnel/php/laminas/Text.h"

#include <cmath>

#include "tunnel/php/core/Value.h"

namespace ravlin::laminas {

bool isWhitespace(char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool isHeaderValueByte(char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == 9 || (c >= 32 && c <= 126) || (c >= 128 && c <= 254);
}

std::string asciiLower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

std::string asciiUpper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
}

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

Numeric parseNumeric(std::string_view s, bool allowTrailing) {
    std::size_t i = 0;
    while (i < s.size() && isWhitespace(s[i])) ++i;
    std::size_t start = i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digitsStart = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    bool intPart = i > digitsStart;
    bool isFloat = false;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1;
        while (j < s.size() && isDigit(s[j])) ++j;
        if (intPart || j > i + 1) {
            isFloat = true;
            i = j;
        }
    }
    Numeric n;
    if (!intPart && !isFloat) return n;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && isDigit(s[j])) {
            while (j < s.size() && isDigit(s[j])) ++j;
            isFloat = true;
            i = j;
        }
    }
    std::string_view number = s.substr(start, i - start);
    std::size_t k = i;
    while (k < s.size() && isWhitespace(s[k])) ++k;
    if (k != s.size() && !allowTrailing) return n;
    if (!isFloat) {
        std::string_view digits = s.substr(digitsStart, i - digitsStart);
        std::size_t nz = digits.find_first_not_of('0');
        std::string_view significant = nz == std::string_view::npos ? std::string_view() : digits.substr(nz);
        bool negative = number[0] == '-';
        bool overflow = significant.size() > 19 || (significant.size() == 19 && significant >= "9223372036854775808");
        if (!overflow || (negative && significant == "9223372036854775808")) {
            n.kind = Numeric::Kind::integer;
            if (negative && significant == "9223372036854775808") {
                n.integer = INT64_MIN;
            } else {
                std::int64_t v = 0;
                for (char c : significant) v = v * 10 + (c - '0');
                n.integer = negative ? -v : v;
            }
            return n;
        }
    }
    n.kind = Numeric::Kind::floating;
    n.floating = php::ParseDecimal(number);
    return n;
}

IntCast intCast(std::string_view text) {
    Numeric n = parseNumeric(text, true);
    IntCast out;
    if (n.kind == Numeric::Kind::none) return out;
    if (n.kind == Numeric::Kind::integer) {
        out.value = n.integer;
        return out;
    }
    constexpr double two63 = 9223372036854775808.0;
    double d = n.floating;
    if (std::isfinite(d) && d >= -two63 && d < two63) {
        out.value = static_cast<std::int64_t>(d);
        return out;
    }
    out.value = !std::isfinite(d) ? 0 : d >= two63 ? INT64_MAX : INT64_MIN;
    out.error = Error{errorExceptionClass,
                      "The float-string \"" + std::string(text) + "\" is not representable as an int, cast occurred"};
    return out;
}

bool looseEquals(std::string_view a, std::string_view b) {
    if (a == b) return true;
    Numeric na = parseNumeric(a, false), nb = parseNumeric(b, false);
    if (na.kind == Numeric::Kind::none || nb.kind == Numeric::Kind::none) return false;
    if (na.kind == Numeric::Kind::integer && nb.kind == Numeric::Kind::integer) return na.integer == nb.integer;
    double x = na.kind == Numeric::Kind::integer ? static_cast<double>(na.integer) : na.floating;
    double y = nb.kind == Numeric::Kind::integer ? static_cast<double>(nb.integer) : nb.floating;
    return x == y;
}

std::string stripslashes(std::string_view text) {
    if (text.find('\\') == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (++i == text.size()) break;
        out += text[i] == '0' ? '\0' : text[i];
    }
    return out;
}

Hexdec hexdec(std::string_view text) {
    Hexdec out;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            continue;
        if (!out.isFloat) {
            if (out.integer <= (INT64_MAX - digit) / 16) {
                out.integer = out.integer * 16 + digit;
                continue;
            }
            out.isFloat = true;
            out.floating = static_cast<double>(out.integer);
        }
        out.floating = out.floating * 16 + digit;
    }
    return out;
}

}  // namespace ravlin::laminas
