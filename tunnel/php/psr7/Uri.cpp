#include "tunnel/php/psr7/Uri.h"

#include "tunnel/php/core/Regex.h"
#include "tunnel/php/psr7/Ascii.h"
#include "tunnel/php/core/Utf8.h"

namespace ravlin::psr7 {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isCSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// strtol of a port text: up to a NUL byte, leading whitespace and one sign allowed, then digits; nullopt when no
// digit was read. Port texts are at most 6 bytes, so no overflow.
std::optional<long> strtolPort(std::string_view t) {
    if (auto nul = t.find('\0'); nul != std::string_view::npos) t = t.substr(0, nul);
    std::size_t i = 0;
    while (i < t.size() && isCSpace(t[i])) ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    std::size_t start = i;
    long v = 0;
    while (i < t.size() && isAsciiDigit(t[i])) v = v * 10 + (t[i++] - '0');
    if (i == start) return std::nullopt;
    return negative ? -v : v;
}

std::optional<int> validPort(std::string_view digits) {
    auto p = strtolPort(digits);
    if (!p || *p < 0 || *p > 65535) return std::nullopt;
    return static_cast<int>(*p);
}

void replaceControlChars(std::optional<std::string>& part) {
    if (!part) return;
    // PHP 8 replaces only the C control characters (iscntrl); bytes of 0x80 and above are kept.
    for (char& c : *part) {
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) c = '_';
    }
}

}  // namespace

std::optional<URLParts> ParseURL(std::string_view text) {
    URLParts r;
    const std::size_t ue = text.size();
    std::size_t s = 0;
    auto startsWithSlashes = [&] { return s + 1 < ue && text[s] == '/' && text[s + 1] == '/'; };
    // Sections of the C routine; each returns the next section to run.
    enum class Step { port, host, path, done, fail } step;
    std::size_t e = text.find(':');

    if (e != std::string_view::npos && e != 0) {
        std::size_t queryOrFragment = text.find_first_of("?#");
        if (queryOrFragment == std::string_view::npos) queryOrFragment = ue;
        bool validScheme = true;
        for (std::size_t p = 0; p < e; ++p) {
            char c = text[p];
            if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '.' && c != '-') {
                validScheme = false;
                break;
            }
        }
        if (!validScheme) {
            if (e + 1 < ue && e < queryOrFragment)
                step = Step::port;
            else if (startsWithSlashes()) {
                s += 2;
                step = Step::host;
            } else
                step = Step::path;
        } else if (e + 1 == ue) {
            r.scheme = std::string(text.substr(0, e));
            replaceControlChars(r.scheme);
            return r;
        } else if (text[e + 1] != '/') {
            std::size_t p = e + 1;
            while (p < ue && isAsciiDigit(text[p])) ++p;
            if ((p == ue || text[p] == '/') && p - e < 7) {
                step = Step::port;
            } else {
                r.scheme = std::string(text.substr(0, e));
                s = e + 1;
                step = Step::path;
            }
        } else {
            r.scheme = std::string(text.substr(0, e));
            step = Step::host;
            if (e + 2 < ue && text[e + 2] == '/') {
                s = e + 3;
                if (ASCIIToLower(*r.scheme) == "file" && e + 3 < ue && text[e + 3] == '/') {
                    if (e + 5 < ue && text[e + 5] == ':') s = e + 4;
                    step = Step::path;
                }
            } else {
                s = e + 1;
                step = Step::path;
            }
        }
    } else if (e != std::string_view::npos) {
        step = Step::port;
    } else if (startsWithSlashes()) {
        s += 2;
        step = Step::host;
    } else {
        step = Step::path;
    }

    if (step == Step::port) {
        std::size_t p = e + 1, pp = p;
        while (pp < ue && pp - p < 6 && isAsciiDigit(text[pp])) ++pp;
        if (pp - p > 0 && pp - p < 6 && (pp == ue || text[pp] == '/')) {
            auto port = validPort(text.substr(p, pp - p));
            if (!port) return std::nullopt;
            r.port = *port;
            if (startsWithSlashes()) s += 2;
            step = Step::host;
        } else if (p == pp && pp == ue) {
            return std::nullopt;
        } else if (startsWithSlashes()) {
            s += 2;
            step = Step::host;
        } else {
            step = Step::path;
        }
    }

    if (step == Step::host) {
        e = text.find_first_of("/?#", s);
        if (e == std::string_view::npos) e = ue;
        std::string_view hostPart = text.substr(s, e - s);
        if (std::size_t at = hostPart.rfind('@'); at != std::string_view::npos) {
            std::string_view login = hostPart.substr(0, at);
            if (std::size_t colon = login.find(':'); colon != std::string_view::npos) {
                r.user = std::string(login.substr(0, colon));
                r.pass = std::string(login.substr(colon + 1));
            } else {
                r.user = std::string(login);
            }
            s += at + 1;
        }
        std::size_t hostEnd = e;
        bool bracketed = s < ue && text[s] == '[' && e > 0 && text[e - 1] == ']';
        std::size_t colon = bracketed || e <= s ? std::string_view::npos : text.substr(s, e - s).rfind(':');
        if (colon != std::string_view::npos) {
            colon += s;
            if (!r.port || *r.port == 0) {
                std::size_t p = colon + 1;
                if (e - p > 5) return std::nullopt;
                if (e - p > 0) {
                    auto port = validPort(text.substr(p, e - p));
                    if (!port) return std::nullopt;
                    r.port = *port;
                }
            }
            hostEnd = colon;
        }
        if (hostEnd <= s) return std::nullopt;
        r.host = std::string(text.substr(s, hostEnd - s));
        if (e == ue)
            step = Step::done;
        else {
            s = e;
            step = Step::path;
        }
    }

    if (step == Step::path) {
        std::size_t end = ue;
        if (std::size_t hash = text.find('#', s); hash != std::string_view::npos) {
            r.fragment = std::string(text.substr(hash + 1));
            end = hash;
        }
        if (std::size_t q = text.substr(s, end - s).find('?'); q != std::string_view::npos) {
            q += s;
            r.query = std::string(text.substr(q + 1, end - q - 1));
            end = q;
        }
        if (s < end || s == ue) r.path = std::string(text.substr(s, end - s));
    }

    for (auto* part : {&r.scheme, &r.host, &r.user, &r.pass, &r.path, &r.query, &r.fragment})
        replaceControlChars(*part);
    return r;
}

// ---- IPv6 ----

namespace {

bool validIPv4(std::string_view t) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        int v = 0;
        while (i < t.size() && isAsciiDigit(t[i]) && i - start < 3) v = v * 10 + (t[i++] - '0');
        std::size_t len = i - start;
        if (len == 0 || (len > 1 && t[start] == '0') || v > 255) return false;
        ++parts;
        if (i == t.size()) return parts == 4;
        if (t[i] != '.' || parts == 4) return false;
        ++i;
    }
}

bool isHex(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool ValidIPv6(std::string_view text) {
    if (text.find(':') == std::string_view::npos) return false;
    int groups = 0;
    std::string_view rest = text;
    if (std::size_t dot = text.find('.'); dot != std::string_view::npos) {
        std::size_t colon = text.rfind(':', dot);
        if (colon == std::string_view::npos) return false;
        if (!validIPv4(text.substr(colon + 1))) return false;
        rest = text.substr(0, colon + 1);
        if (rest.size() < 2) return false;
        // The colon before the IPv4 part stays only when it belongs to a "::".
        if (rest[rest.size() - 2] != ':') rest.remove_suffix(1);
        groups = 2;
    }
    bool compressed = false;
    std::size_t i = 0;
    const std::size_t n = rest.size();
    while (i < n) {
        if (rest[i] == ':') {
            if (++i >= n) return false;
            if (rest[i] == ':') {
                if (compressed) return false;
                compressed = true;
                ++groups;  // "::" stands for one or more zero groups
                if (++i == n) return groups <= 8;
            } else if (i == 1) {
                return false;  // a leading ":" needs a second one
            }
        }
        std::size_t start = i;
        while (i < n && isHex(rest[i])) ++i;
        std::size_t len = i - start;
        if (len == 0 || len > 4) return false;
        if (++groups > 8) return false;
        if (i < n && rest[i] != ':') return false;
    }
    return (compressed && groups <= 8) || groups == 8;
}

// ---- URI ----

namespace {

bool inUserInfoSet(unsigned char c) {
    return isAsciiAlpha(static_cast<char>(c)) || isAsciiDigit(static_cast<char>(c)) ||
           std::string_view("_-.~!$&'()*+,;=%").find(static_cast<char>(c)) != std::string_view::npos;
}

enum class Component { userInfo, path, query };

bool inComponentSet(unsigned char c, Component component) {
    if (inUserInfoSet(c)) return true;
    if (component == Component::userInfo) return false;
    if (c == ':' || c == '@' || c == '/') return true;
    return component == Component::query && c == '?';
}

std::string filterComponent(std::string_view s, Component component) {
    static const char* hex = "0123456789ABCDEF";
    auto isHexDigit = [](char c) { return isHex(c); };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c == '%') {
            if (i + 2 < s.size() && isHexDigit(s[i + 1]) && isHexDigit(s[i + 2]))
                out += '%';
            else
                out += "%25";
        } else if (c < 0x80 && inComponentSet(c, component)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

bool validHost(std::string_view host) {
    for (char ch : host) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c == 0x7F || ch == '/' || ch == '?' || ch == '#' || ch == '@' || ch == '\\') return false;
    }
    bool brackets = host.find_first_of("[]") != std::string_view::npos;
    if (!brackets) return host.find(':') == std::string_view::npos;
    return host.size() >= 2 && host.front() == '[' && host.back() == ']';
}

std::optional<URLParts> parseURI(std::string_view text) {
    std::size_t firstDelimiter = text.find_first_of("/?#");
    std::size_t colon = text.find(':');
    if (!text.empty() && text[0] != '#' && text[0] != '/' && text[0] != '?' &&
        (colon == std::string_view::npos || (firstDelimiter != std::string_view::npos && colon > firstDelimiter))) {
        URLParts r;
        std::string_view rest = text;
        if (std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
            r.fragment = std::string(rest.substr(hash + 1));
            rest = rest.substr(0, hash);
        }
        if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
            r.query = std::string(rest.substr(q + 1));
            rest = rest.substr(0, q);
        }
        r.path = std::string(rest);
        return r;
    }
    static const php::Regex bracketedHost(R"((?s)\A([0-9A-Za-z+.-]+://\[[^\]\x00-\x20\x7F/?#@]+\])(.*)\z)");
    static const php::Regex afterBracketedHost(R"((?s)\A(?::[0-9]*)?(?:[/?#].*)?\z)");
    std::string prefix;
    std::string_view rest = text;
    if (auto m = bracketedHost.Search(text)) {
        prefix = std::string(*(*m)[1]);
        rest = *(*m)[2];
        if (!afterBracketedHost.Matches(rest)) return std::nullopt;
    }
    if (!php::isValidUtf8(rest)) return std::nullopt;
    std::string encoded = prefix;
    std::size_t i = 0;
    static constexpr std::string_view delimiters = ":/@?&=#";
    while (i < rest.size()) {
        std::size_t j = rest.find_first_of(delimiters, i);
        if (j == i) {
            encoded += rest[i++];
            continue;
        }
        if (j == std::string_view::npos) j = rest.size();
        encoded += URLEncode(rest.substr(i, j - i));
        i = j;
    }
    auto parts = ParseURL(encoded);
    if (!parts) return std::nullopt;
    for (auto* part :
         {&parts->scheme, &parts->host, &parts->user, &parts->pass, &parts->path, &parts->query, &parts->fragment}) {
        if (*part) **part = URLDecode(**part);
    }
    return parts;
}

Error malformed(std::string message) { return Error{malformedUriClass, std::move(message)}; }

}  // namespace

std::optional<int> defaultPort(std::string_view scheme) {
    static const std::pair<std::string_view, int> ports[] = {
        {"http", 80},   {"https", 443}, {"ftp", 21},   {"gopher", 70}, {"nntp", 119}, {"news", 119},
        {"telnet", 23}, {"tn3270", 23}, {"imap", 143}, {"pop", 110},   {"ldap", 389},
    };
    for (const auto& [name, port] : ports) {
        if (name == scheme) return port;
    }
    return std::nullopt;
}

std::expected<URI, Error> NewURI(std::string_view text) {
    URI uri;
    if (text.empty()) return uri;
    auto parts = parseURI(text);
    if (!parts) return std::unexpected(malformed("Unable to parse URI: " + std::string(text)));
    if (parts->scheme) uri.scheme_ = ASCIIToLower(*parts->scheme);
    if (parts->user) uri.userInfo_ = filterComponent(*parts->user, Component::userInfo);
    if (parts->host) {
        uri.host_ = ASCIIToLower(*parts->host);
        if (!validHost(uri.host_)) return std::unexpected(malformed("Invalid host: \"" + uri.host_ + "\""));
    }
    uri.port_ = parts->port;
    if (parts->path) uri.path_ = filterComponent(*parts->path, Component::path);
    if (parts->query) uri.query_ = filterComponent(*parts->query, Component::query);
    if (parts->fragment) uri.fragment_ = filterComponent(*parts->fragment, Component::query);
    if (parts->pass) uri.userInfo_ += ":" + filterComponent(*parts->pass, Component::userInfo);
    if (uri.port_ && uri.port_ == defaultPort(uri.scheme_)) uri.port_.reset();
    return uri;
}

std::string URI::Authority() const {
    std::string out;
    if (!userInfo_.empty()) out = userInfo_ + "@";
    out += host_;
    if (port_) out += ":" + std::to_string(*port_);
    return out;
}

std::string URI::String() const {
    std::string out;
    if (!scheme_.empty()) out = scheme_ + ":";
    std::string authority = Authority();
    if (!authority.empty() || scheme_ == "file") out += "//" + authority;
    if (!authority.empty() && !path_.empty() && path_[0] != '/') out += '/';
    out += path_;
    if (!query_.empty()) out += "?" + query_;
    if (!fragment_.empty()) out += "#" + fragment_;
    return out;
}

std::expected<URI, Error> URI::WithScheme(std::string_view scheme) const {
    std::string lower = ASCIIToLower(scheme);
    if (lower == scheme_) return *this;
    URI copy = *this;
    copy.scheme_ = lower;
    if (copy.port_ && copy.port_ == defaultPort(copy.scheme_)) copy.port_.reset();
    if (copy.host_.empty() && (copy.scheme_ == "http" || copy.scheme_ == "https")) copy.host_ = "localhost";
    if (copy.Authority().empty()) {
        if (copy.path_.starts_with("//")) {
            return std::unexpected(
                malformed("The path of a URI without an authority must not start with two slashes \"//\""));
        }
        if (copy.scheme_.empty()) {
            std::size_t colon = copy.path_.find(':'), slash = copy.path_.find('/');
            if (colon != std::string::npos && (slash == std::string::npos || colon < slash)) {
                return std::unexpected(
                    malformed("A relative URI must not have a path beginning with a segment containing a colon"));
            }
        }
    }
    return copy;
}

}  // namespace ravlin::psr7
