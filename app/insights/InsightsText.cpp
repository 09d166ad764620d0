/*
 * Supplies text helpers: UTF-8 checking and cutting, hashing, number and time formatting, path
 * templating and strict parsing. The UTF-8 work goes through decodeScalar, which reports a bad
 * byte as length 0, and each caller then decides whether to replace it or count it as one
 * character. Path templating rests on isIdSegment, which judges one segment at a time. The only
 * state kept between calls is the locale in lowercasedUtf8.
 */
#include "app/insights/InsightsText.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cstdio>
#include <cmath>
#include <ctime>
#include <cwctype>
#include <locale.h>

namespace plix {
namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when it is not valid; the scalar in *out.
std::size_t decodeScalar(std::string_view s, std::size_t i, char32_t* out) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        *out = b;
        return 1;
    }
    std::size_t length;
    char32_t value, minimum;
    // C0 and C1 are left out because they could only start overlong forms, and a lead above F4
    // would exceed the largest scalar.
    if (b >= 0xC2 && b <= 0xDF)
        length = 2, value = b & 0x1F, minimum = 0x80;
    else if (b >= 0xE0 && b <= 0xEF)
        length = 3, value = b & 0x0F, minimum = 0x800;
    else if (b >= 0xF0 && b <= 0xF4)
        length = 4, value = b & 0x07, minimum = 0x10000;
    else
        return 0;
    // Checked before the loop, so a sequence cut off at the end of the text is refused instead of
    // read past its end.
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        value = (value << 6) | (c & 0x3F);
    }
    // Catches what has the right shape but a forbidden value: E0 80 80 decodes to 0, below the
    // minimum of 0x800, and ED A0 80 decodes to the surrogate D800.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *out = value;
    return length;
}

// The inverse of decodeScalar, without checks, so c must be a valid scalar. E9 becomes the bytes
// C3 A9.
void appendScalar(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

constexpr std::string_view replacement = "\xEF\xBF\xBD";

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Slashes are all kept, also leading, doubled and trailing ones. "/orders/42/" becomes
// "/orders/{id}/", or stays as it is with keepNumbers, which spares only segments made wholly of
// digits.
std::string templated(std::string_view path, bool keepNumbers) {
    std::string out;
    out.reserve(path.size());
    std::size_t start = 0;
    while (true) {
        std::size_t slash = path.find('/', start);
        std::string_view piece =
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        bool digitsOnly = true;
        for (char c : piece) digitsOnly = digitsOnly && isAsciiDigit(c);
        if (isIdSegment(piece) && !(keepNumbers && digitsOnly))
            out += "{id}";
        else
            out += piece;
        if (slash == std::string_view::npos) break;
        out += '/';
        start = slash + 1;
    }
    return out;
}

}  // namespace

// Continues from the hash passed in, so texts can be chained. No separator is mixed in: "ab"
// followed by "c" gives the same hash as "abc".
std::uint64_t fnv1a64(std::uint64_t hash, std::string_view text) {
    for (char c : text) hash = fnvMix(hash, static_cast<unsigned char>(c));
    return hash;
}

// Filled from the right, four bits at a time, so the result has 16 characters with leading zeros:
// 255 gives fourteen zeros and "ff".
std::string hex16(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 0xF];
    return out;
}

std::string hexDigest16(std::string_view text) { return hex16(fnv1a64(fnvOffsetBasis, text)); }

std::string validUtf8(std::string_view bytes) {
    std::size_t i = 0;
    char32_t c;
    // Most texts are valid: only copy when something needs replacing.
    while (i < bytes.size()) {
        std::size_t n = decodeScalar(bytes, i, &c);
        if (n == 0) break;
        i += n;
    }
    if (i == bytes.size()) return std::string(bytes);
    std::string out(bytes.substr(0, i));
    while (i < bytes.size()) {
        std::size_t n = decodeScalar(bytes, i, &c);
        if (n == 0) {
            out += replacement;
            // Skip the continuation bytes of a broken lead so one bad sequence gives one replacement.
            const auto b = static_cast<unsigned char>(bytes[i]);
            // The lead byte tells how long the sequence claimed to be. The skip takes at most that
            // many bytes and stops at the first that is no continuation, so E2 82 followed by "A"
            // gives one replacement and then "A".
            std::size_t expected = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
            std::size_t k = 1;
            while (k < expected && i + k < bytes.size() && (static_cast<unsigned char>(bytes[i + k]) & 0xC0) == 0x80)
                ++k;
            i += k;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

// Without the C.UTF-8 locale only ASCII letters change. Invalid bytes are replaced one by one, so
// a broken sequence can give several replacements here where validUtf8 gives one.
std::string lowercasedUtf8(std::string_view text) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    char32_t c;
    while (i < text.size()) {
        std::size_t n = decodeScalar(text, i, &c);
        if (n == 0) {
            out += replacement;
            ++i;
            continue;
        }
        if (c < 0x80)
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        else
            appendScalar(out, utf8 ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), utf8)) : c);
        i += n;
    }
    return out;
}

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

// The result is a view into the text passed in, which must outlive it.
std::string_view trimmedWhitespace(std::string_view text) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return text;
}

// Never cuts inside a valid character. An invalid byte counts as one, just as in scalarCount;
// lastScalars relies on the two agreeing.
std::string firstScalars(std::string_view text, std::size_t n) {
    std::size_t i = 0, count = 0;
    char32_t c;
    while (i < text.size() && count < n) {
        std::size_t step = decodeScalar(text, i, &c);
        i += step ? step : 1;
        ++count;
    }
    return std::string(text.substr(0, i));
}

std::size_t scalarCount(std::string_view text) {
    std::size_t i = 0, count = 0;
    char32_t c;
    while (i < text.size()) {
        std::size_t step = decodeScalar(text, i, &c);
        i += step ? step : 1;
        ++count;
    }
    return count;
}

std::string lastScalars(std::string_view text, std::size_t n) {
    const std::size_t count = scalarCount(text);
    if (count <= n) return std::string(text);
    // The head to leave off is measured in bytes: for "abcdefgh" with n = 6, the first 2
    // characters go and "cdefgh" remains.
    return std::string(text.substr(firstScalars(text, count - n).size()));
}

// The ellipsis comes on top of n, so a shortened text has n + 1 characters.
std::string truncateScalars(std::string_view text, std::size_t n) {
    std::string head = firstScalars(text, n);
    if (head.size() >= text.size()) return std::string(text);
    return head + "\xE2\x80\xA6";
}

// One decimal below 10 and none from there on, rounded half up: 3.14 gives "3.1" and 12.5 gives
// "13". The branch is chosen before rounding, so 9.97 gives "10.0". Negative values take the first
// branch whatever their size.
std::string formatMilliseconds(double v) {
    if (!std::isfinite(v)) return "0";
    // Keeps the casts to long long in range, even after the multiplication by 10.
    v = std::clamp(v, -1e15, 1e15);
    if (v < 10) {
        auto r = static_cast<long long>(std::floor(v * 10 + 0.5));
        long long magnitude = r < 0 ? -r : r;
        // The sign is written apart because -5 / 10 is 0 and would lose it; -0.5 must give "-0.5".
        return (r < 0 ? "-" : "") + std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
    }
    return std::to_string(static_cast<long long>(std::floor(v + 0.5)));
}

// Whole values are stored as integers, so 12.0 is written as 12. Values that are not finite become
// 0, as JSON cannot express them.
nlohmann::ordered_json decimalNumber(double v) {
    if (!std::isfinite(v)) return 0;
    v = std::clamp(v, -1e15, 1e15);
    if (std::floor(v) == v) return static_cast<std::int64_t>(v);
    return v;  // written from its shortest round-trip text
}

// Halves go up, also below zero: -2.5 with 0 decimals gives -2, where std::round gives -3.
double roundedTo(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::floor(value * scale + 0.5) / scale;
}

std::string utcTimestampText(InsightsTime time) {
    // Rounding down keeps the text from running ahead of the time, also before 1970.
    std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return buffer;
}

std::string iso8601Timestamp(InsightsTime time) {
    std::string text = utcTimestampText(time);
    // Position 10 is the space between date and time, given a year of four digits.
    text[10] = 'T';
    return text + "Z";
}

// Splits at the last colon, and only if nothing but digits follows. "C:/app/a.php:12" gives the
// path and "12", while "C:/app/a.php" stays whole.
PathLine splitPathLine(std::string_view text) {
    std::size_t colon = text.rfind(':');
    if (colon != std::string_view::npos && colon + 1 < text.size()) {
        bool digits = true;
        for (char c : text.substr(colon + 1)) digits = digits && isAsciiDigit(c);
        if (digits) return {std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
    }
    return {std::string(text), std::nullopt};
}

bool isDrivePath(std::string_view t) { return t.size() >= 3 && isAsciiLetter(t[0]) && t[1] == ':' && t[2] == '/'; }

// Removes the root only at a directory border: the slash in the prefix keeps "/srv/app" from
// matching "/srv/app2/a.php". A path outside the root comes back unchanged. Only the root has its
// backslashes turned, so p must already use forward slashes. Under a drive letter, case is ignored
// in the comparison but kept in the result.
std::string relativeLocation(std::string_view p, std::string_view rootText) {
    std::string root(rootText);
    for (char& c : root)
        if (c == '\\') c = '/';
    while (root.size() >= 2 && root.back() == '/') root.pop_back();
    if (root.empty()) return std::string(p);
    const std::string prefix = root + "/";
    if (isDrivePath(root)) {
        if (p.size() >= prefix.size() && asciiLowercased(p.substr(0, prefix.size())) == asciiLowercased(prefix))
            return std::string(p.substr(prefix.size()));
        return std::string(p);
    }
    if (p.starts_with(prefix)) return std::string(p.substr(prefix.size()));
    return std::string(p);
}

// Recognises ids by shape: digits of any length, a hyphenated UUID, 12 or more hex digits, or 20
// or more word characters with a digit among them. "deadbeef" is too short and "507f1f77bcf8" just
// long enough. The need for a digit keeps a long slug such as "terms-and-conditions" from counting
// as an id.
bool isIdSegment(std::string_view s) {
    if (s.empty()) return false;
    bool digits = true, hex = true, word = true, hasDigit = false;
    for (char c : s) {
        digits = digits && isAsciiDigit(c);
        hex = hex && isHexDigit(c);
        word = word && (isAsciiLetter(c) || isAsciiDigit(c) || c == '_' || c == '-');
        hasDigit = hasDigit || isAsciiDigit(c);
    }
    if (digits) return true;
    if (s.size() == 36) {
        bool uuid = true;
        for (std::size_t i = 0; i < 36; ++i) {
            if (i == 8 || i == 13 || i == 18 || i == 23)
                uuid = uuid && s[i] == '-';
            else
                uuid = uuid && isHexDigit(s[i]);
        }
        if (uuid) return true;
    }
    if (s.size() <= 11) return false;
    if (hex) return true;
    return s.size() >= 20 && word && hasDigit;
}

std::string pathTemplate(std::string_view path) { return templated(path, false); }
std::string pathTemplateKeepingNumbers(std::string_view path) { return templated(path, true); }

// With several markers the last one counts. A missing end mark or an empty path gives nothing.
std::optional<std::string> compiledViewSourcePath(std::string_view c) {
    std::size_t start = c.rfind("/**PATH ");
    if (start == std::string_view::npos) return std::nullopt;
    start += 8;
    std::size_t end = c.find(" ENDPATH**/", start);
    if (end == std::string_view::npos || end == start) return std::nullopt;
    return std::string(c.substr(start, end - start));
}

// "/srv/shop/" gives "shop". The root "/" comes back as itself instead of as an empty name.
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
    return std::string(path.substr(slash + 1));
}

std::string lastNamespaceSegment(std::string_view name) {
    std::size_t slash = name.rfind('\\');
    return std::string(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// All or nothing: one malformed escape, or a result that is not valid UTF-8, gives no value. Plus
// signs pass through unchanged.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // An escape needs two more characters: "%4" is refused because i + 2 equals its size of 2,
        // while "%41" passes.
        if (i + 2 >= text.size()) return std::nullopt;
        int high = hex(text[i + 1]), low = hex(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    if (validUtf8(out) != out) return std::nullopt;
    return out;
}

// Takes one optional sign and then digits up to the end; anything else, or a value outside 64
// bits, gives nothing. The number is read as unsigned because the magnitude of the lowest value
// does not fit a signed integer.
std::optional<std::int64_t> parseInteger(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    if (negative) {
        if (magnitude > 9223372036854775808ull) return std::nullopt;
        // The lowest value is returned by name, as its magnitude has no positive signed
        // counterpart to negate.
        return magnitude == 9223372036854775808ull ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > 9223372036854775807ull) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

}  // namespace plix
