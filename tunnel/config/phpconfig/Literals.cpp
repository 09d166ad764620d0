// Literal values as PHP computes them at compile time.
#include "tunnel/config/phpconfig/Literals.h"

#include <cmath>
#include <cstdlib>

#include "tunnel/php/core/Utf8.h"

namespace ravlin::phpconfig {

namespace {

constexpr std::string_view invalidCodePoint = "Invalid UTF-8 codepoint escape sequence";
constexpr std::string_view mixedIndentation = "Invalid indentation - tabs and spaces cannot be mixed";

bool isOct(char c) { return c >= '0' && c <= '7'; }
bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

std::string withoutUnderscores(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// Digits of a base as a signed 64-bit value; the flag says it did not fit.
std::pair<std::int64_t, bool> toInt64(const std::string& digits, int base) {
    if (digits.empty()) return {0, true};
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(digits.c_str(), &end, base);
    if (errno == ERANGE || *end != '\0') return {v, true};
    return {v, false};
}

}  // namespace

std::expected<std::string, std::string> stringLiteralValue(std::string_view text, bool strict) {
    if (!text.empty() && (text[0] == 'b' || text[0] == 'B')) text.remove_prefix(1);
    char quote = text.front();
    std::string_view content = text.substr(1, text.size() - 2);
    if (quote == '"') return escapeSequences(content, '"', strict);
    std::string out;
    for (std::size_t k = 0; k < content.size(); ++k) {
        if (content[k] == '\\' && k + 1 < content.size() && (content[k + 1] == '\\' || content[k + 1] == '\'')) ++k;
        out += content[k];
    }
    return out;
}

std::expected<std::string, std::string> codePointToUTF8(std::string_view digits, bool strict) {
    while (!digits.empty() && digits.front() == '0') digits.remove_prefix(1);
    if (digits.size() > 8) return std::unexpected(std::string(invalidCodePoint) + ": Codepoint too large");
    std::uint32_t v = 0;
    for (char c : digits) v = v * 16 + static_cast<std::uint32_t>(hexValue(c));
    if (v > (strict ? 0x10FFFFu : 0x1FFFFFu))
        return std::unexpected(std::string(invalidCodePoint) + ": Codepoint too large");
    // Surrogates and values past U+10FFFF are encoded like any other, as PHP does in lenient mode.
    std::string out;
    php::appendUtf8(out, v);
    return out;
}

std::expected<std::string, std::string> escapeSequences(std::string_view text, char quote, bool strict) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        char c = text[k];
        if (c != '\\' || k + 1 >= text.size()) {
            out += c;
            continue;
        }
        char e = text[k + 1];
        switch (e) {
        case 'n':
            out += '\n';
            ++k;
            continue;
        case 'r':
            out += '\r';
            ++k;
            continue;
        case 't':
            out += '\t';
            ++k;
            continue;
        case 'v':
            out += '\v';
            ++k;
            continue;
        case 'e':
            out += '\x1b';
            ++k;
            continue;
        case 'f':
            out += '\f';
            ++k;
            continue;
        case '\\':
            out += '\\';
            ++k;
            continue;
        case '$':
            out += '$';
            ++k;
            continue;
        case '"':
            if (quote == '"')
                out += '"';
            else
                out += "\\\"";
            ++k;
            continue;
        default: break;
        }
        if (isOct(e)) {
            unsigned v = 0;
            std::size_t n = 0;
            while (n < 3 && k + 1 + n < text.size() && isOct(text[k + 1 + n])) v = v * 8 + (text[k + 1 + n++] - '0');
            out += static_cast<char>(v & 0xFF);
            k += n;
            continue;
        }
        if ((e == 'x' || e == 'X') && k + 2 < text.size() && isHex(text[k + 2])) {
            unsigned v = static_cast<unsigned>(hexValue(text[k + 2]));
            std::size_t n = 1;
            if (k + 3 < text.size() && isHex(text[k + 3])) v = v * 16 + hexValue(text[k + 3]), n = 2;
            out += static_cast<char>(v);
            k += 1 + n;
            continue;
        }
        if (e == 'u' && k + 2 < text.size() && text[k + 2] == '{') {
            std::size_t d = k + 3;
            while (d < text.size() && isHex(text[d])) ++d;
            if (d > k + 3 && d < text.size() && text[d] == '}') {
                auto bytes = codePointToUTF8(text.substr(k + 3, d - k - 3), strict);
                if (!bytes) return bytes;
                out += *bytes;
                k = d;
                continue;
            }
            if (strict) return std::unexpected(std::string(invalidCodePoint));
        }
        // Any other escape keeps its backslash and byte; the byte is copied on the next round.
        out += '\\';
    }
    return out;
}

std::expected<std::pair<std::size_t, char>, std::string> closingIndentation(std::string_view end) {
    std::size_t n = 0;
    bool space = false, tab = false;
    while (n < end.size() && (end[n] == ' ' || end[n] == '\t')) (end[n++] == ' ' ? space : tab) = true;
    if (space && tab) return std::unexpected(std::string(mixedIndentation));
    return std::pair{n, space ? ' ' : '\t'};
}

std::expected<std::string, std::string> stripIndentation(std::string_view text, std::size_t n, char byte,
                                                         bool lineStart, bool lastPiece) {
    if (n == 0) return std::string(text);
    char other = byte == ' ' ? '\t' : ' ';
    std::string out;
    std::size_t k = 0;
    bool atLine = lineStart;
    while (true) {
        if (atLine) {
            std::size_t w = 0;
            while (k + w < text.size() && (text[k + w] == ' ' || text[k + w] == '\t')) ++w;
            std::size_t cut = std::min(n, w);
            if (text.substr(k, cut).find(other) != std::string_view::npos)
                return std::unexpected(std::string(mixedIndentation));
            if (w < n) {
                bool blank = (k + w < text.size() && (text[k + w] == '\r' || text[k + w] == '\n')) ||
                             (k + w == text.size() && lastPiece);
                if (!blank)
                    return std::unexpected(
                        "Invalid body indentation level (expecting an indentation level of at least " +
                        std::to_string(n) + ")");
            }
            k += cut;
        }
        std::size_t lf = text.find('\n', k);
        if (lf == std::string_view::npos) {
            out += text.substr(k);
            return out;
        }
        out += text.substr(k, lf + 1 - k);
        k = lf + 1;
        atLine = true;
    }
}

std::expected<std::string, std::string> docStringValue(std::string_view start, std::string_view body,
                                                       std::string_view end, bool strict) {
    bool nowdoc = start.find('\'') != std::string_view::npos;
    auto indent = closingIndentation(end);
    if (!indent) return std::unexpected(indent.error());
    if (body.empty()) return std::string();
    auto value = stripIndentation(body, indent->first, indent->second, true, true);
    if (!value) return value;
    if (value->ends_with("\r\n"))
        value->resize(value->size() - 2);
    else if (!value->empty() && (value->back() == '\n' || value->back() == '\r'))
        value->pop_back();
    if (nowdoc) return value;
    return escapeSequences(*value, 0, strict);
}

std::optional<std::string> checkDocStringParts(const std::vector<nodePtr>& parts, std::string_view end,
                                               const std::vector<token>& toks) {
    auto indent = closingIndentation(end);
    if (!indent) return indent.error();
    auto [n, byte] = *indent;
    if (parts.empty() || parts.front()->typ != "Scalar_EncapsedStringPart") {
        // The body starts with an interpolation at column 0.
        if (auto r = stripIndentation({}, n, byte, true, false); !r) return r.error();
    }
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (parts[k]->typ != "Scalar_EncapsedStringPart") continue;
        auto stripped = stripIndentation(toks[parts[k]->start].text, n, byte, k == 0, k + 1 == parts.size());
        if (!stripped) return stripped.error();
        if (auto decoded = escapeSequences(*stripped, 0, false); !decoded) return decoded.error();
    }
    return std::nullopt;
}

bool invalidOctal(std::string_view text) {
    std::string s = withoutUnderscores(text);
    if (s.size() <= 1 || s[0] != '0') return false;
    if (std::string_view("bBoOxX").find(s[1]) != std::string_view::npos) return false;
    return s.find_first_of("89") != std::string::npos;
}

std::pair<std::int64_t, bool> parseDecimalOrOctal(std::string_view text) {
    std::string s = withoutUnderscores(text);
    if (s.size() > 1 && s[0] == '0') {
        s = s.substr(0, s.find_first_of("89"));
        return toInt64(s, 8);
    }
    return toInt64(s, 10);
}

std::pair<std::int64_t, bool> parsePrefixedInt(std::string_view text) {
    char b = text.size() > 1 ? text[1] : 'x';
    int base = (b == 'x' || b == 'X') ? 16 : (b == 'b' || b == 'B') ? 2 : 8;
    std::string digits = withoutUnderscores(text.substr(std::min<std::size_t>(2, text.size())));
    // strtoll would accept a sign or a second "0x"; the lexer gives neither, but a caller might.
    if (digits.empty() || !(isHex(digits[0]))) return {0, true};
    return toInt64(digits, base);
}

std::expected<std::variant<std::int64_t, double>, Error> numberValue(std::string_view text, bool isFloat) {
    if (!isFloat) {
        if (text.size() >= 3 && text[0] == '0' && std::string_view("xXbBoO").find(text[1]) != std::string_view::npos)
            return parsePrefixedInt(text).first;
        return parseDecimalOrOctal(text).first;
    }
    std::string s = withoutUnderscores(text);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        double v = 0;
        for (std::size_t k = 2; k < s.size(); ++k) v = v * 16 + hexValue(s[k]);
        return v;
    }
    // PHP adds the digit's character code and then subtracts the code of "0", rounding twice; results past 2^53
    // differ from a plain digit sum, so this is done as PHP does it.
    auto digitsFrom = [&](std::size_t from, double base) {
        double v = 0;
        for (std::size_t k = from; k < s.size(); ++k) v = v * base + static_cast<unsigned char>(s[k]) - '0';
        return v;
    };
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B')) return digitsFrom(2, 2);
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O'))
        return std::unexpected(Error::unsupported("octal literal " + std::string(text) + " beyond PHP_INT_MAX", 0));
    if (s.size() >= 2 && s[0] == '0' && s.find_first_of(".eE") == std::string::npos) return digitsFrom(1, 8);
    return php::ParseDecimal(s);
}

}  // namespace ravlin::phpconfig
