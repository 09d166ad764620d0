#include "tunnel/commands/ProxyRules.h"

#include <arpa/inet.h>

#include <algorithm>
#include <iterator>

#include "tunnel/php/core/Strings.h"

namespace ravlin::commands {

namespace {

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool validScheme(std::string_view scheme) {
    if (scheme.empty() || scheme[0] < 'a' || scheme[0] > 'z') return false;
    for (char c : scheme)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-')) return false;
    return true;
}

// Proxy credentials are never shown: a password in the text becomes "***".
std::string hidePassword(const std::string& text) {
    auto start = text.find("://");
    start = start == std::string::npos ? 0 : start + 3;
    auto end = text.find_first_of("/?#", start);
    auto at = text.rfind('@', end == std::string::npos ? std::string::npos : end);
    if (at == std::string::npos || at < start) return text;
    auto colon = text.find(':', start);
    if (colon == std::string::npos || colon > at) return text;
    return text.substr(0, colon + 1) + "***" + text.substr(at);
}

}  // namespace

std::expected<std::optional<proxyURI>, proxyError> proxyURL(const std::string& text) {
    if (text.empty()) return std::optional<proxyURI>();
    auto separator = text.find("://");
    std::string scheme = lower(separator == std::string::npos ? "http" : text.substr(0, separator));
    std::string rest = separator == std::string::npos ? text : text.substr(separator + 3);
    if (separator != std::string::npos && !validScheme(scheme))
        return std::unexpected(Exception{"GuzzleHttp\\Exception\\RequestException", "The proxy URL is malformed.",
                                         "CurlFactory.php", 507});
    if (scheme == "socks") scheme = "socks4";
    static const char* const accepted[] = {"http", "https", "socks4", "socks4a", "socks5", "socks5h"};
    if (std::find(std::begin(accepted), std::end(accepted), scheme) == std::end(accepted))
        return std::unexpected(curlError{7, "Unsupported proxy scheme for '" + hidePassword(text) + "'"});
    std::string whole = scheme + "://" + rest;
    auto parsed = psr7::NewURI(whole);
    if (!parsed) return std::unexpected(parsed.error());
    // The URI drops a port that its scheme implies; the port as written comes from parse_url.
    auto parts = psr7::ParseURL(whole);
    proxyURI proxy{scheme, parsed->UserInfo(), parsed->Host(), 0};
    if (proxy.host.size() >= 2 && proxy.host.front() == '[' && proxy.host.back() == ']')
        proxy.host = proxy.host.substr(1, proxy.host.size() - 2);
    if (parts && parts->port)
        proxy.port = *parts->port;
    else
        proxy.port = parsed->Port().value_or(scheme == "https" ? 443 : 1080);
    return std::optional<proxyURI>(proxy);
}

std::vector<std::string> splitNoProxy(std::string_view text) {
    std::vector<std::string> pieces;
    auto separator = [](char c) {
        return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ' || c == ',';
    };
    std::size_t i = 0;
    while (i <= text.size()) {
        std::size_t end = i;
        while (end < text.size() && !separator(text[end])) ++end;
        std::string_view piece = text.substr(i, end - i);
        if (!piece.empty() && piece.front() == '.') piece.remove_prefix(1);
        if (!piece.empty()) pieces.emplace_back(piece);
        while (end < text.size() && separator(text[end])) ++end;
        if (end >= text.size()) break;
        i = end;
    }
    return pieces;
}

std::optional<std::uint64_t> boundedUnsignedInteger(std::string_view text, std::uint64_t bound) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (c < '0' || c > '9') return std::nullopt;
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    if (text.size() > 20) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        if (value > bound) return std::nullopt;
    }
    return value;
}

std::optional<std::string> packIPAddress(std::string_view text) {
    if (text.find(':') == std::string_view::npos) {
        std::string out;
        std::size_t from = 0;
        for (int part = 0; part < 4; ++part) {
            std::size_t dot = text.find('.', from);
            if ((part < 3) != (dot != std::string_view::npos)) return std::nullopt;
            std::string_view digits =
                text.substr(from, dot == std::string_view::npos ? std::string_view::npos : dot - from);
            if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
            int value = 0;
            for (char c : digits) {
                if (c < '0' || c > '9') return std::nullopt;
                value = value * 10 + (c - '0');
            }
            if (value > 255) return std::nullopt;
            out += static_cast<char>(value);
            from = dot + 1;
        }
        return out;
    }
    if (!psr7::ValidIPv6(text)) return std::nullopt;
    unsigned char bytes[16];
    if (inet_pton(AF_INET6, std::string(text).c_str(), bytes) != 1) return std::nullopt;
    return std::string(reinterpret_cast<char*>(bytes), 16);
}

hostAndPort splitNoProxyHostAndPort(std::string_view text) {
    if (text.empty() || text.front() != '[') {
        if (packIPAddress(text)) return {std::string(text), -1, true};
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos) return {std::string(text), -1, true};
        auto port = boundedUnsignedInteger(text.substr(colon + 1), 65535);
        if (!port) return {};
        return {std::string(text.substr(0, colon)), static_cast<int>(*port), true};
    }
    auto close = text.find(']');
    if (close == std::string_view::npos) return {};
    if (close == text.size() - 1) return {std::string(text), -1, true};
    if (text[close + 1] != ':') return {};
    auto port = boundedUnsignedInteger(text.substr(close + 2), 65535);
    if (!port) return {};
    return {std::string(text.substr(0, close + 1)), static_cast<int>(*port), true};
}

noProxyRule parseNoProxyHost(std::string_view text, int port, bool exact) {
    noProxyRule record;
    record.port = port;
    record.exact = exact;
    if (!text.empty() && text.front() == '[') {
        if (text.size() < 2 || text.back() != ']' || !psr7::ValidIPv6(text.substr(1, text.size() - 2))) return record;
        text = text.substr(1, text.size() - 2);
    }
    if (auto bytes = packIPAddress(text)) {
        record.kind = noProxyRule::Kind::ip;
        record.value = *bytes;
        record.valid = true;
        return record;
    }
    if (text.empty() || text.find(':') != std::string_view::npos) return record;
    if (text.back() == '.') text.remove_suffix(1);
    if (text.empty()) return record;
    record.kind = noProxyRule::Kind::domain;
    record.value = lower(std::string(text));
    record.valid = true;
    return record;
}

noProxyRule parseNoProxyCIDR(std::string_view text) {
    noProxyRule rule;
    rule.kind = noProxyRule::Kind::cidr;
    auto slash = text.find('/');
    std::string_view address = text.substr(0, slash);
    if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    auto bytes = packIPAddress(address);
    if (!bytes) return rule;
    auto prefix = boundedUnsignedInteger(text.substr(slash + 1), 8 * bytes->size());
    if (!prefix) return rule;
    rule.value = *bytes;
    rule.prefix = static_cast<int>(*prefix);
    rule.valid = true;
    return rule;
}

noProxyRule parseNoProxyRule(std::string_view text) {
    text = php::Trim(text);
    if (text.empty() || text == "*") return {};
    if (text.find('/') != std::string_view::npos) return parseNoProxyCIDR(text);
    bool exact = true;
    if (text.front() == '.') {
        text.remove_prefix(1);
        exact = false;
    }
    hostAndPort split = splitNoProxyHostAndPort(text);
    if (!split.valid) return {};
    if (split.host == "*") {
        if (!exact) return {};
        noProxyRule rule;
        rule.kind = noProxyRule::Kind::wildcard;
        rule.port = split.port;
        rule.valid = true;
        return rule;
    }
    noProxyRule rule = parseNoProxyHost(split.host, split.port, exact);
    if (rule.valid && rule.kind == noProxyRule::Kind::ip && !exact) return {};
    return rule;
}

bool noProxyRuleMatches(const noProxyRule& host, const noProxyRule& rule) {
    using Kind = noProxyRule::Kind;
    if (rule.kind == Kind::cidr) {
        if (host.kind != Kind::ip || host.value.size() != rule.value.size()) return false;
        std::size_t whole = static_cast<std::size_t>(rule.prefix / 8);
        if (host.value.compare(0, whole, rule.value, 0, whole) != 0) return false;
        int bits = rule.prefix % 8;
        if (bits == 0) return true;
        auto mask = static_cast<unsigned char>(0xFF << (8 - bits));
        return (static_cast<unsigned char>(host.value[whole]) & mask) ==
               (static_cast<unsigned char>(rule.value[whole]) & mask);
    }
    if (rule.kind == Kind::wildcard) return rule.port == -1 || rule.port == host.port;
    if (rule.port != -1 && rule.port != host.port) return false;
    if (rule.kind != host.kind) return false;
    if (rule.kind == Kind::ip) return rule.value == host.value;
    if (rule.exact && rule.value == host.value) return true;
    const std::string suffix = "." + rule.value;
    return host.value.size() > suffix.size() &&
           host.value.compare(host.value.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool uriInNoProxy(const psr7::URI& uri, const std::vector<std::string>& rules) {
    if (uri.Host().empty()) return false;
    int port = uri.Port() ? *uri.Port() : uri.Scheme() == "http" ? 80 : uri.Scheme() == "https" ? 443 : -1;
    noProxyRule host = parseNoProxyHost(uri.Host(), port, true);
    if (!host.valid) return false;
    for (const auto& text : rules) {
        std::string_view rule = php::Trim(text);
        if (rule == "*") return true;
        noProxyRule parsed = parseNoProxyRule(rule);
        if (parsed.valid && noProxyRuleMatches(host, parsed)) return true;
    }
    return false;
}

}  // namespace ravlin::commands
