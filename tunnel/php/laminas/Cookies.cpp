/*
 * Reads Cookie and Set-Cookie header lines into header objects and renders a Set-Cookie object
 * back to its field value. Both line readers check the header name without regard to case, then
 * cut the value into pieces; a Cookie line collapses into one header, while a Set-Cookie line
 * passes through splitCookies and parseCookieString to give one header per cookie. Failures come
 * back as Error values, and the first one drops whatever was already read from the line. The
 * encodeValue flag set while reading decides how FieldValue later writes the value.
 */
#include "tunnel/php/laminas/Cookies.h"

#include <algorithm>

#include "tunnel/php/core/QueryString.h"
#include "tunnel/php/core/Regex.h"
#include "tunnel/php/laminas/DateParser.h"
#include "tunnel/php/laminas/Text.h"

namespace ravlin::laminas {

namespace {

Error invalidArgument(std::string message) { return Error{headerInvalidArgumentClass, std::move(message)}; }

// Pieces between matches of ";" and the whitespace after it.
std::vector<std::string_view> splitPairs(std::string_view text) {
    // Yields at least one piece, each a view into text. A trailing semicolon adds an empty one, so
    // "a=1;" gives "a=1" and ""; parseCookie rejects that, while parseCookieString passes over it
    // as an unknown attribute.
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t k = text.find(';', start);
        if (k == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, k - start));
        start = k + 1;
        while (start < text.size() && isWhitespace(text[start])) ++start;
    }
}

}  // namespace

std::expected<std::vector<HeaderPtr>, Error> parseCookie(std::string_view line) {
    auto parts = splitHeaderLine(line);
    if (!parts) return std::unexpected(parts.error());
    if (asciiLower(parts->name) != "cookie") {
        return std::unexpected(invalidArgument("Invalid header line for Cookie string: \"" + parts->name + "\""));
    }
    std::vector<std::pair<std::string, std::string>> cookies;
    for (std::string_view piece : splitPairs(parts->value)) {
        // Only the first equals sign splits, so "a=b=c" is the name "a" with the value "b=c".
        std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) {
            return std::unexpected(Error{headerRuntimeClass, "Malformed Cookie header found"});
        }
        std::string name(piece.substr(0, eq));
        std::string v = php::URLDecode(piece.substr(eq + 1));
        // A repeated name keeps its first position but takes the last value: "a=1; b=2; a=3"
        // renders as "a=3; b=2".
        auto it = std::find_if(cookies.begin(), cookies.end(), [&](const auto& c) { return c.first == name; });
        if (it == cookies.end())
            cookies.emplace_back(std::move(name), std::move(v));
        else
            it->second = std::move(v);
    }
    std::string rendered;
    for (const auto& [name, v] : cookies) {
        if (!rendered.empty()) rendered += "; ";
        rendered += name + "=" + php::URLEncode(v);
    }
    return std::vector<HeaderPtr>{std::make_shared<valueHeader>("Cookie", "Cookie", rendered)};
}

std::vector<std::string> splitCookies(std::string_view value) {
    static constexpr std::string_view days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t k = 0; k < value.size(); ++k) {
        if (value[k] != ',') continue;
        // A comma straight after a weekday abbreviation belongs to an Expires date such as "Wed,
        // 15-May-2024" and must not end the cookie. The match is case-sensitive.
        if (k >= 3 && std::find(std::begin(days), std::end(days), value.substr(k - 3, 3)) != std::end(days)) continue;
        out.emplace_back(value.substr(start, k - start));
        std::size_t next = k + 1;
        while (next < value.size() && isWhitespace(value[next])) ++next;
        start = next;
        // The loop's own increment then lands on next, the first byte of the following cookie.
        k = next - 1;
    }
    out.emplace_back(value.substr(std::min(start, value.size())));
    return out;
}

std::expected<setCookieHeader, Error> parseCookieString(std::string_view text) {
    static const php::Regex pair(R"re(^([^=]+)=[\t\n\v\f\r ]*("?)([^"]*))re");
    setCookieHeader cookie;
    bool first = true;
    for (std::string_view piece : splitPairs(text)) {
        std::string name(piece);
        std::optional<std::string> v;
        if (auto m = pair.Search(piece)) {
            name = std::string(*(*m)[1]);
            std::string_view run = *(*m)[3];
            bool opened = !(*m)[2]->empty();
            // The run stops at the next quote or at the end of the piece, so the byte behind it
            // tells whether an opening quote was closed. An unclosed one empties the value: a="bc
            // reads as an empty string, a="bc" as bc.
            std::size_t after = static_cast<std::size_t>((*m)[3]->data() - piece.data()) + run.size();
            bool closed = after < piece.size() && piece[after] == '"';
            v = std::string(opened && !closed ? std::string_view() : run);
        }
        // The first piece is the cookie itself; the later ones are attributes.
        if (first) {
            first = false;
            if (!std::all_of(name.begin(), name.end(), isHeaderValueByte)) {
                return std::unexpected(invalidArgument("Invalid header value"));
            }
            cookie.name = name;
            cookie.value = v ? php::URLDecode(*v) : std::string();
            // If decoding changed nothing, the value is written back raw; otherwise "a/b" would
            // come back percent-encoded.
            if (v && cookie.value == *v) cookie.encodeValue = false;
            continue;
        }
        // Attribute names match without case, dashes or underscores, so "Max-Age" and "max_age"
        // are the same key. Unknown keys are ignored.
        std::string key;
        for (char c : asciiLower(name)) {
            if (c != '-' && c != '_') key += c;
        }
        if (key == "path" || key == "domain") {
            (key == "path" ? cookie.path : cookie.domain) = v;
        } else if (key == "maxage") {
            // A Max-Age that is not numeric is skipped without an error, and a negative one
            // becomes 0.
            if (v && parseNumeric(*v, false).kind != Numeric::Kind::none) {
                IntCast age = intCast(*v);
                if (age.error) return std::unexpected(*age.error);
                cookie.maxAge = std::max<std::int64_t>(age.value, 0);
            }
        } else if (key == "expires") {
            if (!v) {
                cookie.expires.reset();
            } else {
                auto t = strtotime(*v);
                if (!t || *t < 0) return std::unexpected(invalidArgument("Invalid expires time specified"));
                cookie.expires = *t;
            }
        } else if (key == "version") {
            if (v) {
                IntCast version = intCast(*v);
                if (version.error) return std::unexpected(*version.error);
                cookie.version = version.value;
            } else {
                cookie.version = 0;
            }
        } else if (key == "secure") {
            // Presence alone counts, so "Secure=false" sets the flag too.
            cookie.secure = true;
        } else if (key == "httponly") {
            cookie.httpOnly = true;
        } else if (key == "samesite") {
            if (!v) {
                cookie.sameSite.reset();
            } else {
                std::string lower = asciiLower(*v);
                if (lower == "lax")
                    cookie.sameSite = "Lax";
                else if (lower == "none")
                    cookie.sameSite = "None";
                else if (lower == "strict")
                    cookie.sameSite = "Strict";
                else {
                    return std::unexpected(invalidArgument("Invalid value provided for SameSite directive: \"" + *v +
                                                           "\"; expected one of: Strict, Lax or None"));
                }
            }
        }
    }
    return cookie;
}

std::expected<std::vector<HeaderPtr>, Error> parseSetCookie(std::string_view line) {
    auto parts = splitHeaderLine(line);
    if (!parts) return std::unexpected(parts.error());
    if (asciiLower(parts->name) != "set-cookie") {
        return std::unexpected(invalidArgument("Invalid header line for Set-Cookie string: \"" + parts->name + "\""));
    }
    std::vector<HeaderPtr> out;
    for (const auto& piece : splitCookies(parts->value)) {
        auto cookie = parseCookieString(piece);
        if (!cookie) return std::unexpected(cookie.error());
        out.push_back(std::make_shared<setCookieHeader>(std::move(*cookie)));
    }
    return out;
}

std::expected<std::string, Error> setCookieHeader::FieldValue() const {
    // A cookie without a name renders as an empty value and not as an error.
    if (!name || name->empty()) return std::string();
    std::string out = *name + "=" + (encodeValue ? php::URLEncode(value) : value);
    if (version) out += "; Version=" + std::to_string(*version);
    if (maxAge) out += "; Max-Age=" + std::to_string(*maxAge);
    // Gives for example "Wed, 15-May-2024 13:45:30 GMT", whose comma splitCookies recognises by
    // the weekday before it.
    if (expires) out += "; Expires=" + gmdate("D, d-M-Y H:i:s", *expires) + " GMT";
    if (domain && truthy(*domain)) out += "; Domain=" + *domain;
    if (path && truthy(*path)) out += "; Path=" + *path;
    if (secure) out += "; Secure";
    if (httpOnly) out += "; HttpOnly";
    if (sameSite) out += "; SameSite=" + *sameSite;
    return out;
}

}  // namespace ravlin::laminas
