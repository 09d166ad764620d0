#include "tunnel/php/laminas/Hostname.h"

#include <cstdint>
#include <unordered_set>

#include <utf8proc.h>

#include "tunnel/php/core/Regex.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/core/Utf8.h"
#include "tunnel/php/laminas/ReferenceTables.h"
#include "tunnel/php/laminas/Text.h"
#include "tunnel/php/laminas/Uri.h"

namespace ravlin::laminas {

namespace {

const std::unordered_set<std::string>& tldSet() {
    static const std::unordered_set<std::string> set = [] {
        std::unordered_set<std::string> s;
        for (const auto& tld : referenceTables()["hostname"]["tlds"]) s.insert(tld.get<std::string>());
        return s;
    }();
    return set;
}

std::string_view withoutFinalLF(std::string_view s) {
    if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
    return s;
}

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Code points of a text; a byte outside valid UTF-8 counts as one code point of its own (never a mark).
std::vector<std::pair<std::string_view, long>> codePoints(std::string_view text) {
    std::vector<std::pair<std::string_view, long>> out;
    for (std::size_t i = 0; i < text.size();) {
        if (auto ch = php::decodeUtf8(text, i)) {
            out.emplace_back(text.substr(i, ch->length), static_cast<long>(ch->codePoint));
            i += ch->length;
        } else {
            out.emplace_back(text.substr(i, 1), -1);
            ++i;
        }
    }
    return out;
}

bool isMark(long cp) {
    if (cp < 0) return false;
    auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
    return category == UTF8PROC_CATEGORY_MN || category == UTF8PROC_CATEGORY_ME || category == UTF8PROC_CATEGORY_MC;
}

constexpr std::int64_t base = 36, tmin = 1, tmax = 26, skew = 38, damp = 700, initialBias = 72, initialN = 128;

// Two's-complement sums: the coder tests no overflow, as the validator's does not.
std::int64_t add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}
std::int64_t mul(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}

std::int64_t adapt(std::int64_t delta, std::int64_t points, bool first) {
    delta = first ? delta / damp : delta / 2;
    delta = add(delta, delta / points);
    std::int64_t k = 0;
    while (delta > ((base - tmin) * tmax) / 2) {
        delta /= base - tmin;
        k += base;
    }
    std::int64_t divisor = add(delta, skew);
    // Only a wrapped (negative) delta can meet a zero divisor.
    return divisor == 0 ? k : add(k, mul(base - tmin + 1, delta) / divisor);
}

// Valid, or asks the caller to stop trying the host as a local name.
struct dnsResult {
    bool valid = false;
    bool stop = false;
};

dnsResult dnsHostname(const std::vector<std::string_view>& labels) {
    static const php::Regex tldPattern(R"(([^.]{2,63})\n?$)");
    std::string_view last = labels.back();
    if (!php::isValidUtf8(last)) return {};
    auto match = tldPattern.Search(last);
    if (!match || !(*match)[1]) return {};
    std::string domain(*(*match)[1]);
    if (domain.starts_with("xn--")) {
        auto decoded = decodePunycode(std::string_view(domain).substr(4));
        if (!decoded) return {false, true};
        domain = *decoded;
    } else {
        domain = asciiUpper(domain);
    }
    if (!tldSet().contains(asciiLower(domain)) && !tldSet().contains(domain)) return {};
    std::string_view lastDomainLabel = labels.size() >= 2 ? labels[labels.size() - 2] : std::string_view();
    for (std::size_t k = 0; k + 1 < labels.size(); ++k) {
        std::string label(labels[k]);
        if (label.starts_with("xn--")) {
            auto decoded = decodePunycode(std::string_view(label).substr(4));
            if (!decoded) return {false, true};
            label = *decoded;
        }
        if (label.empty()) return {};
        std::vector<std::string> g = graphemes(label);
        if (g.front() == "-" || g.back() == "-" || (g.size() > 3 && g[2] == "-" && g[3] == "-")) return {};
        bool subDomain = label != lastDomainLabel;
        // The validator's per-domain tables of internationalised characters are not carried: a label passes
        // when it is ASCII.
        if (!(asciiLabel(label, subDomain) && label.size() < 64)) return {};
    }
    return {true, false};
}

}  // namespace

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    bool afterJoiner = false;
    for (const auto& [bytes, cp] : codePoints(text)) {
        bool joins = !out.empty() && (afterJoiner || isMark(cp) || cp == 0x200D || (cp >= 0xFE00 && cp <= 0xFE0F));
        if (joins) {
            out.back() += bytes;
        } else {
            out.emplace_back(bytes);
        }
        afterJoiner = cp == 0x200D;
    }
    return out;
}

bool asciiLabel(std::string_view label, bool allowUnderscore) {
    label = withoutFinalLF(label);
    if (label.empty() || label.size() > 63) return false;
    for (char c : label) {
        if (!(isAlnum(c) || c == '-' || (allowUnderscore && c == '_'))) return false;
    }
    return true;
}

bool localName(std::string_view host) {
    host = withoutFinalLF(host);
    if (host.empty() || host.front() == '.' || host.find("..") != std::string_view::npos) return false;
    if (host.back() == '.') host.remove_suffix(1);
    long count = 1;
    for (std::string_view label : php::Explode(".", host)) {
        for (char c : label) {
            if (!(isAlnum(c) || c == '-')) return false;
        }
        count += (static_cast<long>(label.size()) - 1) / 63;
    }
    return count < 255;
}

bool hostnameValid(std::string_view host, bool allowLocal) {
    static const php::Regex ipv4Like(R"(^[0-9.]*\n?$)");
    static const php::Regex ipv6Like(R"(^[0-9a-fA-F:.]*\n?$)");
    bool ipLike = (ipv4Like.Matches(host) && host.find('.') != std::string_view::npos) ||
                  (ipv6Like.Matches(host) && host.find(':') != std::string_view::npos);
    if (ipLike && ipValid(host, true, true, false, true)) return false;
    if (allowLocal && !host.empty() && host.back() == '.') {
        if (host.size() > 1 && host[host.size() - 2] == '.') return false;
        host.remove_suffix(1);
    }
    std::vector<std::string_view> labels = php::Explode(".", host);
    if (labels.size() >= 2 && php::isValidUtf8(host)) {
        std::size_t count = graphemes(host).size();
        if (count >= 4 && count <= 254) {
            dnsResult dns = dnsHostname(labels);
            if (dns.valid || dns.stop) return dns.valid;
        }
    }
    return allowLocal && localName(host);
}

std::optional<std::string> decodePunycode(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (!(isAlnum(c) || c == '-')) return std::nullopt;
    }
    std::vector<std::int64_t> output;
    std::size_t dash = text.rfind('-');
    std::size_t start = 0;
    if (dash != std::string_view::npos && dash > 0) {
        for (std::size_t k = 0; k < dash; ++k) output.push_back(static_cast<unsigned char>(text[k]));
        start = dash + 1;
    } else if (dash == 0) {
        start = 1;
    }
    std::int64_t n = initialN, bias = initialBias, i = 0;
    bool first = true;
    std::size_t pos = start;
    while (pos < text.size()) {
        std::int64_t oldi = i, w = 1;
        bool complete = false;
        for (std::int64_t k = base;; k += base) {
            if (pos >= text.size()) break;
            char c = text[pos++];
            std::int64_t digit = (c >= 'A' && c <= 'Z')   ? c - 'A'
                                 : (c >= 'a' && c <= 'z') ? c - 'a'
                                 : (c >= '0' && c <= '9') ? c - '0' + 26
                                                          : 0;
            i = add(i, mul(digit, w));
            std::int64_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
            if (digit < t) {
                complete = true;
                break;
            }
            w = mul(w, base - t);
        }
        if (!complete) break;
        std::int64_t count = static_cast<std::int64_t>(output.size()) + 1;
        bias = adapt(add(i, mul(oldi, -1)), count, first);
        first = false;
        n = add(n, i / count);
        i %= count;
        if (i < 0) i += count;
        output.insert(output.begin() + i, n);
        ++i;
    }
    std::string out;
    for (std::int64_t cp : output) {
        if (cp < 0 || cp > 0x1FFFFF) return std::nullopt;
        auto u = static_cast<unsigned>(cp);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u < 0x10000) {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (u >> 18));
            out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

std::string encodePunycode(std::string_view utf8) {
    std::vector<std::int64_t> input;
    for (const auto& [bytes, cp] : codePoints(utf8))
        input.push_back(cp < 0 ? static_cast<unsigned char>(bytes[0]) : cp);
    std::string out;
    for (std::int64_t cp : input) {
        if (cp < 0x80) out += static_cast<char>(cp);
    }
    std::int64_t handled = static_cast<std::int64_t>(out.size());
    std::int64_t basic = handled;
    if (basic > 0) out += '-';
    std::int64_t n = initialN, delta = 0, bias = initialBias;
    auto digit = [](std::int64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
    while (handled < static_cast<std::int64_t>(input.size())) {
        std::int64_t m = INT64_MAX;
        for (std::int64_t cp : input) {
            if (cp >= n && cp < m) m = cp;
        }
        delta = add(delta, mul(m - n, handled + 1));
        n = m;
        for (std::int64_t cp : input) {
            if (cp < n) delta = add(delta, 1);
            if (cp != n) continue;
            std::int64_t q = delta;
            for (std::int64_t k = base;; k += base) {
                std::int64_t t = k <= bias ? tmin : (k >= bias + tmax ? tmax : k - bias);
                if (q < t) break;
                out += digit(t + (q - t) % (base - t));
                q = (q - t) / (base - t);
            }
            out += digit(q);
            bias = adapt(delta, handled + 1, handled == basic);
            delta = 0;
            ++handled;
        }
        delta = add(delta, 1);
        n = add(n, 1);
    }
    return out;
}

std::string idnToASCII(std::string_view domain) {
    if (!php::isValidUtf8(domain)) return std::string(domain);
    std::string out;
    bool firstLabel = true;
    for (std::string_view label : php::Explode(".", domain)) {
        if (!firstLabel) out += '.';
        firstLabel = false;
        std::string lower;
        bool ascii = true;
        for (const auto& [bytes, cp] : codePoints(label)) {
            php::appendUtf8(lower, static_cast<unsigned>(utf8proc_tolower(static_cast<utf8proc_int32_t>(cp))));
            if (cp >= 0x80) ascii = false;
        }
        out += ascii ? lower : "xn--" + encodePunycode(lower);
    }
    return out;
}

bool validEmailAddress(std::string_view address) {
    static const php::Regex parts(R"(^(.+)@([^@]+)$)");
    static const php::Regex dotAtom(R"(^[a-zA-Z0-9!#$%&'*+\-/=?^_`{|}~]+(?:\.[a-zA-Z0-9!#$%&'*+\-/=?^_`{|}~]+)*$)");
    static const php::Regex dotAtomUtf8(
        R"((*UTF)^[a-zA-Z0-9!#$%&'*+\-/=?^_`{|}~\x{80}-\x{FFFF}]+(?:\.[a-zA-Z0-9!#$%&'*+\-/=?^_`{|}~\x{80}-\x{FFFF}]+)*$)");
    static const php::Regex quoted(R"(^"(?:[\x20\x21\x23-\x5b\x5d-\x7e]|\\[\x20-\x7e])*"$)");
    if (address.find("..") != std::string_view::npos) return false;
    auto m = parts.Search(address);
    if (!m) return false;
    std::string_view local = *(*m)[1];
    std::string domain = idnToASCII(*(*m)[2]);
    bool domainValid = hostnameValid(domain, false);
    bool localValid =
        dotAtom.Matches(local) || (php::isValidUtf8(local) && dotAtomUtf8.Matches(local)) || quoted.Matches(local);
    return localValid && local.size() <= 64 && domain.size() <= 255 && domainValid;
}

}  // namespace ravlin::laminas
