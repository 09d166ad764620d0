#include "tunnel/php/laminas/Uri.h"

#include <vector>

#include "tunnel/php/core/Regex.h"
#include "tunnel/php/laminas/Hostname.h"
#include "tunnel/php/laminas/Text.h"

namespace ravlin::laminas {

namespace {

// PHP truthiness of an optional part: absent, "" and "0" are empty.
bool filled(const std::optional<std::string>& part) { return part && truthy(*part); }
bool portSet(const std::optional<std::int64_t>& port) { return port && *port != 0; }

int allowedHosts(uriClass cls) { return cls == uriClass::http ? 27 : 31; }

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string_view withoutFinalLF(std::string_view s) {
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    return s;
}

// "[...]" with no line feed inside, a final one aside.
bool bracketed(std::string_view host) {
    std::string_view h = withoutFinalLF(host);
    return h.size() >= 2 && h.front() == '[' && h.back() == ']' && h.find('\n') == std::string_view::npos;
}

Error invalidPart(std::string message) { return Error{uriInvalidPartClass, std::move(message)}; }

constexpr std::string_view pathSet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.~)(:@&=+$,/;%";
constexpr std::string_view querySet =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.~!$&'()*+,;=%:@/?";

}  // namespace

std::string URI::className() const {
    switch (class_) {
    case uriClass::http: return "Laminas\\Uri\\Http";
    case uriClass::mailto: return "Laminas\\Uri\\Mailto";
    case uriClass::file: return "Laminas\\Uri\\File";
    default: return "Laminas\\Uri\\Uri";
    }
}

std::expected<void, Error> URI::setScheme(std::optional<std::string> value) {
    if (!value) {
        scheme.reset();
        return {};
    }
    static const php::Regex form(R"(^[A-Za-z][A-Za-z0-9\-.+]*\n?$)");
    bool accepted = form.Matches(*value);
    if (accepted && class_ != uriClass::generic) {
        std::string lower = asciiLower(*value);
        switch (class_) {
        case uriClass::http: accepted = lower == "http" || lower == "https"; break;
        case uriClass::mailto: accepted = lower == "mailto"; break;
        case uriClass::file: accepted = lower == "file"; break;
        default: break;
        }
    }
    if (!accepted) {
        return std::unexpected(
            invalidPart("Scheme \"" + *value + "\" is not valid or is not accepted by " + className()));
    }
    scheme = std::move(value);
    return {};
}

std::expected<void, Error> URI::setHost(std::optional<std::string> value) {
    if (value && !value->empty()) {
        if (!validateHost(*value, allowedHosts(class_))) {
            return std::unexpected(
                invalidPart("Host \"" + *value + "\" is not valid or is not accepted by " + className()));
        }
        value = asciiLower(*value);
    }
    host = std::move(value);
    return {};
}

std::expected<void, Error> URI::parse(std::string_view text) {
    scheme.reset();
    userInfo.reset();
    host.reset();
    port.reset();
    path.reset();
    query.reset();
    fragment.reset();
    static const php::Regex schemePattern(R"(^([A-Za-z][A-Za-z0-9.+\-]*):)");
    static const php::Regex portPattern(R"(:([0-9]{0,5})\n?$)");
    std::string_view rest = text;
    if (auto m = schemePattern.Search(text)) {
        if (auto r = setScheme(std::string(*(*m)[1])); !r) return r;
        rest = text.substr((*m)[0]->size());
    }
    if (rest == "0") rest = {};
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        std::size_t end = rest.find_first_of("/?#");
        std::string_view authority = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
            if (class_ != uriClass::file) userInfo = std::string(authority.substr(0, at));
            authority = authority.substr(at + 1);
        }
        if (auto m = portPattern.Search(authority)) {
            std::string_view digits = *(*m)[1];
            if (digits.size() >= 2 || (digits.size() == 1 && digits != "0")) port = std::stoll(std::string(digits));
            authority.remove_suffix(std::min(authority.size(), digits.size() + 1));
        }
        if (auto r = setHost(std::string(authority)); !r) return r;
    }
    if (!rest.empty()) {
        std::size_t end = rest.find_first_of("?#");
        path = std::string(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
        if (rest.starts_with("?")) {
            std::size_t hash = rest.find('#');
            query = std::string(rest.substr(1, hash == std::string_view::npos ? std::string_view::npos : hash - 1));
            rest = hash == std::string_view::npos ? std::string_view() : rest.substr(hash);
        }
        if (rest.starts_with("#") && class_ != uriClass::file) fragment = std::string(rest.substr(1));
    }
    if (class_ == uriClass::http && !filled(path)) path = "/";
    return {};
}

std::expected<URI, Error> URI::copyAs(uriClass cls) const {
    URI out(cls);
    if (auto r = out.setScheme(scheme); !r) return std::unexpected(r.error());
    if (cls != uriClass::file) out.userInfo = userInfo;
    if (auto r = out.setHost(host); !r) return std::unexpected(r.error());
    out.port = port;
    out.path = path;
    out.query = query;
    if (cls != uriClass::file) out.fragment = fragment;
    return out;
}

bool URI::IsValidRelative() const {
    if (filled(scheme) || filled(host) || filled(userInfo) || portSet(port)) return false;
    if (filled(path)) return !path->starts_with("//");
    return filled(query) || filled(fragment);
}

bool URI::IsValid() const {
    if (class_ == uriClass::mailto) {
        if (filled(host) || filled(userInfo) || portSet(port)) return false;
        if (!path || path->empty() || path->starts_with("/")) return false;
        return validEmailAddress(*path);
    }
    if (class_ == uriClass::file && filled(query)) return false;
    if (filled(host)) return !(path && !path->empty() && !path->starts_with("/"));
    if (filled(userInfo) || portSet(port)) return false;
    if (filled(path)) return !path->starts_with("//");
    return filled(query) || filled(fragment);
}

std::expected<std::string, Error> URI::String() const {
    if (!IsValid() && (scheme || !IsValidRelative())) {
        return std::unexpected(Error{uriInvalidClass, "URI is not valid and cannot be converted into a string"});
    }
    std::string out;
    if (filled(scheme)) out += *scheme + ":";
    if (host) {
        out += "//";
        if (filled(userInfo)) out += *userInfo + "@";
        out += *host;
        if (portSet(port)) out += ":" + std::to_string(*port);
    }
    if (filled(path)) {
        out += encodeURIPart(*path, pathSet);
    } else if (filled(host) && (filled(query) || filled(fragment))) {
        out += "/";
    }
    if (filled(query)) out += "?" + encodeURIPart(*query, querySet);
    if (filled(fragment)) out += "#" + encodeURIPart(*fragment, querySet);
    return out;
}

std::expected<URI, Error> newURI(uriClass cls, std::string_view text) {
    URI uri(cls);
    if (auto r = uri.parse(text); !r) return std::unexpected(r.error());
    return uri;
}

std::expected<URI, Error> uriFactory(std::string_view text) {
    auto uri = newURI(uriClass::generic, text);
    if (!uri || !uri->Scheme() || uri->Scheme()->empty()) return uri;
    std::string lower = asciiLower(*uri->Scheme());
    if (lower == "http" || lower == "https") return uri->copyAs(uriClass::http);
    if (lower == "mailto") return uri->copyAs(uriClass::mailto);
    if (lower == "file") return uri->copyAs(uriClass::file);
    if (lower == "urn" || lower == "tag" || lower == "capacitor" || lower == "chrome-extension") {
        return uri->copyAs(uriClass::generic);
    }
    return std::unexpected(Error{uriInvalidArgumentClass, "no class registered for scheme \"" + lower + "\""});
}

std::string encodeURIPart(std::string_view text, std::string_view allowed) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (std::size_t k = 0; k < text.size(); ++k) {
        unsigned char c = static_cast<unsigned char>(text[k]);
        if (c == '%') {
            bool escape = k + 2 < text.size() && isHex(text[k + 1]) && isHex(text[k + 2]);
            out += escape ? "%" : "%25";
        } else if (c < 0x80 && allowed.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
    }
    return out;
}

bool validateHost(std::string_view host, int allowed) {
    if ((allowed & (hostIPv4 | hostIPv6 | hostIPvFuture)) && isValidIPAddress(host, allowed)) return true;
    if ((allowed & hostRegName) && isValidRegName(host)) return true;
    if ((allowed & hostDNS) && hostnameValid(host, true)) return true;
    return false;
}

bool isValidIPAddress(std::string_view host, int allowed) {
    if ((allowed & hostIPv4) && ipValid(host, true, false, false, false)) return true;
    if (!bracketed(host)) return false;
    return ipValid(host, false, allowed & hostIPv6, allowed & hostIPvFuture, true);
}

bool isValidRegName(std::string_view host) {
    static constexpr std::string_view unreserved =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.~!$&'()*+,;=:@/?";
    host = withoutFinalLF(host);
    if (host.empty()) return false;
    for (std::size_t k = 0; k < host.size(); ++k) {
        if (host[k] == '%' && k + 2 < host.size() && isHex(host[k + 1]) && isHex(host[k + 2])) {
            k += 2;
        } else if (unreserved.find(host[k]) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

bool ipValid(std::string_view text, bool ipv4, bool ipv6, bool ipvFuture, bool literal) {
    if (text.empty()) return false;
    if (ipv4 && validateIPv4(text)) return true;
    std::string_view value = text;
    if (literal && bracketed(text)) {
        std::string_view h = withoutFinalLF(text);
        value = h.substr(1, h.size() - 2);
    }
    if (ipv6 && validateIPv6(value)) return true;
    if (ipvFuture) {
        static const php::Regex future(R"(^v([0-9A-Fa-f]+)\.[a-zA-Z0-9\-._~!$&'()*+,;=:]+\n?$)");
        if (auto m = future.Search(value)) return *(*m)[1] != "4" && *(*m)[1] != "6";
    }
    return false;
}

bool validateIPv4(std::string_view text) {
    static const php::Regex binary(R"(^([01]{8}\.){3}[01]{8}\z)");
    static const php::Regex decimal(R"(^([0-9]{3}\.){3}[0-9]{3}\z)");
    static const php::Regex hexadecimal(R"((?i)^([0-9a-f]{2}\.){3}[0-9a-f]{2}\z)");
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = text.find('.', start);
        pieces.emplace_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    int radix = binary.Matches(text) ? 2 : decimal.Matches(text) ? 10 : hexadecimal.Matches(text) ? 16 : 0;
    if (radix) {
        for (auto& p : pieces) p = std::to_string(std::stoll(p, nullptr, radix));
    }
    if (pieces.size() != 4) return false;
    for (const auto& p : pieces) {
        if (p.empty() || p.size() > 3 || (p.size() > 1 && p[0] == '0')) return false;
        for (char c : p) {
            if (c < '0' || c > '9') return false;
        }
        if (std::stoi(p) > 255) return false;
    }
    return true;
}

bool validateIPv6(std::string_view text) {
    if (text.size() <= 2) return text == "::";
    std::string value(text);
    if (value.find('.') != std::string::npos) {
        std::size_t colon = value.rfind(':');
        if (colon == std::string::npos || !validateIPv4(std::string_view(value).substr(colon + 1))) return false;
        value = value.substr(0, colon) + ":0:0";
    }
    static const php::Regex full(R"((?i)\A(?:[a-f0-9]{1,4}:){7}[a-f0-9]{1,4}\z)");
    static const php::Regex shortened(R"((?i)\A(?::|(?:[a-f0-9]{1,4}:)+):(?:(?:[a-f0-9]{1,4}:)*[a-f0-9]{1,4})?\z)");
    static const php::Regex eightColons(R"((?i)\A(?:::)?(?:[a-f0-9]{1,4}:){6}[a-f0-9]{1,4}(?:::)?\z)");
    if (value.find("::") == std::string::npos) return full.Matches(value);
    std::size_t colons = 0;
    for (char c : value) colons += c == ':';
    if (colons < 8) return shortened.Matches(value);
    if (colons == 8) return eightColons.Matches(value);
    return false;
}

}  // namespace ravlin::laminas
