#define PCRE2_CODE_UNIT_WIDTH 8
#include "tunnel/client/sharing/Rewrite.h"

#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>

#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/Vite.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/psr7/Ascii.h"
#include "tunnel/php/psr7/Uri.h"
#include "tunnel/php/core/Utf8.h"

namespace ravlin::client {

namespace {

struct FoldEntry {
    char32_t from, to;
};
constexpr FoldEntry foldTable[] = {
#include "CaseFoldTable.inc"
};

std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::string encode(char32_t c) {
    std::string out;
    php::appendUtf8(out, unsigned(c));
    return out;
}

enum class Decoded { ok, partial, invalid };

// One character at the start of s; partial when s ends inside a character whose bytes so far are valid.
Decoded decode(std::string_view s, char32_t& c, std::size_t& length) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) {
        c = b;
        length = 1;
        return Decoded::ok;
    }
    if (b < 0xC2 || b > 0xF4) return Decoded::invalid;
    length = b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    c = b & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= s.size()) return Decoded::partial;
        auto k = static_cast<unsigned char>(s[i]);
        if ((k & 0xC0) != 0x80) return Decoded::invalid;
        c = (c << 6) | (k & 0x3F);
    }
    return Decoded::ok;
}

// The character and every character with the same folding.
std::vector<char32_t> orbit(char32_t p) {
    char32_t target = simpleFold(p);
    std::vector<char32_t> out{p};
    if (target != p) out.push_back(target);
    for (const auto& e : foldTable)
        if (e.to == target && e.from != p) out.push_back(e.from);
    return out;
}

}  // namespace

// The compiled local-URL pattern of one local host, shared by all responses.
struct URLPattern {
    pcre2_code* code = nullptr;
    ~URLPattern() { pcre2_code_free(code); }
};

std::shared_ptr<const URLPattern> compileURLPattern(const std::string& host) {
    auto p = std::make_shared<URLPattern>();
    std::string text = urlPattern(host);
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Case-insensitive by Unicode's simple folding; \d and \b stay ASCII; bytes that are not UTF-8 are text that
    // cannot match, not an error.
    p->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                            PCRE2_CASELESS | PCRE2_UTF | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
    if (p->code) pcre2_jit_compile(p->code, PCRE2_JIT_COMPLETE);
    return p;
}

namespace {

struct Match {
    std::size_t start, end;
    std::string_view scheme, host, port;
};

// Non-overlapping matches, left to right, with their groups.
std::vector<Match> matches(const URLPattern& pattern, std::string_view text) {
    std::vector<Match> out;
    if (!pattern.code) return out;
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
        pcre2_match_data_create_from_pattern(pattern.code, nullptr), &pcre2_match_data_free);
    std::size_t offset = 0;
    while (offset <= text.size()) {
        int rc = pcre2_match(pattern.code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), offset, 0,
                             data.get(), nullptr);
        if (rc < 0) break;
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data.get());
        auto group = [&](int g) { return text.substr(ov[2 * g], ov[2 * g + 1] - ov[2 * g]); };
        out.push_back(Match{ov[0], ov[1], group(1), group(2), group(3)});
        offset = ov[1] > ov[0] ? ov[1] : ov[1] + 1;
    }
    return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    if (from.empty()) return std::string(text);
    std::string out;
    std::size_t at = 0;
    for (;;) {
        auto hit = text.find(from, at);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(at, hit - at));
        out.append(to);
        at = hit + from.size();
    }
    out.append(text.substr(at));
    return out;
}

}  // namespace

char32_t simpleFold(char32_t c) {
    auto it = std::lower_bound(std::begin(foldTable), std::end(foldTable), c,
                               [](const FoldEntry& e, char32_t v) { return e.from < v; });
    if (it != std::end(foldTable) && it->from == c) return it->to;
    return c;
}

bool foldsTo(char32_t c, char32_t prefixCharacter) { return simpleFold(c) == simpleFold(prefixCharacter); }

std::optional<std::string_view> foldPrefix(std::string_view text, std::string_view prefix) {
    while (!prefix.empty()) {
        char32_t p = 0;
        std::size_t plen = 0;
        if (decode(prefix, p, plen) != Decoded::ok) {
            p = static_cast<unsigned char>(prefix[0]);
            plen = 1;
        }
        prefix.remove_prefix(plen);
        if (text.empty()) return std::string_view{};
        char32_t c = 0;
        std::size_t clen = 0;
        Decoded d = decode(text, c, clen);
        if (d == Decoded::partial) {
            for (char32_t o : orbit(p))
                if (encode(o).starts_with(text)) return std::string_view{};
            return std::nullopt;
        }
        if (d == Decoded::invalid || !foldsTo(c, p)) return std::nullopt;
        text.remove_prefix(clen);
    }
    return text;
}

std::size_t foldLen(std::string_view text) {
    std::size_t n = 0;
    while (!text.empty()) {
        char32_t c = 0;
        std::size_t len = 0;
        if (decode(text, c, len) != Decoded::ok) {
            n += 1;
            text.remove_prefix(1);
            continue;
        }
        std::size_t widest = 0;
        for (char32_t o : orbit(c)) widest = std::max(widest, utf8Length(o));
        n += widest;
        text.remove_prefix(len);
    }
    return n;
}

namespace {
std::array<std::string, 4> hostsOf(const std::string& host) { return {"127.0.0.1", "localhost", "[::1]", host}; }
}  // namespace

std::size_t urlWindow(const std::string& host) {
    std::size_t widest = 0;
    for (const auto& h : hostsOf(host)) widest = std::max(widest, foldLen(h));
    return foldLen("https://") + widest + 19;
}

std::string urlPattern(const std::string& host) {
    std::string escaped;
    for (char c : host) {
        if (std::string_view("\\^$.|?*+()[]{}-/#").find(c) != std::string_view::npos) escaped += '\\';
        escaped += c;
    }
    return R"((https?)://(127\.0\.0\.1|localhost|\[::1\]|)" + escaped + R"():(\d{1,5})\b)";
}

URLStage::URLStage(ViteDevServer& vite, const std::string& localHost, int localPort, std::string shareOrigin,
                   bool discovering)
    : vite_(vite),
      pattern_(vite.pattern(localHost)),
      window_(urlWindow(localHost)),
      localPort_(localPort),
      shareOrigin_(std::move(shareOrigin)),
      discovering_(discovering) {
    auto hosts = hostsOf(localHost);
    hosts_.assign(hosts.begin(), hosts.end());
}

bool URLStage::cutShort(std::string_view rest) const {
    auto afterHttp = foldPrefix(rest, "http");
    if (!afterHttp) return false;
    if (afterHttp->empty()) return true;
    std::string_view r = *afterHttp;
    if (auto s = foldPrefix(r, "s")) {
        if (s->empty()) return true;
        r = *s;
    }
    auto afterScheme = foldPrefix(r, "://");
    if (!afterScheme) return false;
    if (afterScheme->empty()) return true;
    for (const auto& host : hosts_) {
        auto afterHost = foldPrefix(*afterScheme, host);
        if (!afterHost) continue;
        std::string_view tail = *afterHost;
        if (tail.empty()) return true;
        if (tail[0] != ':') continue;
        tail.remove_prefix(1);
        if (tail.size() <= 5 && std::all_of(tail.begin(), tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return true;
    }
    return false;
}

std::string URLStage::write(std::string_view piece, bool final) {
    static constexpr std::string_view viteClient = "/@vite/client";
    std::string text = carry_;
    text.append(piece);
    const auto n = static_cast<std::int64_t>(text.size());
    const std::int64_t limit = n - static_cast<std::int64_t>(window_) + 1;
    std::string out;
    std::size_t passed = 0;
    std::size_t holdAt = text.size();
    for (const Match& m : matches(*pattern_, text)) {
        if (!final && static_cast<std::int64_t>(m.start) >= limit) {
            // Discovery needs to see whether the client script's path follows.
            std::string_view after = std::string_view(text).substr(m.end);
            if (m.end == text.size() ||
                (discovering_ && after.size() < viteClient.size() && viteClient.starts_with(after))) {
                holdAt = m.start;
                break;
            }
        }
        if (discovering_) discover(text, m.start, m.end, m.scheme, m.host, m.port);
        out.append(text, passed, m.start - passed);
        out.append(shareOrigin_);
        passed = m.end;
    }
    if (!final) {
        std::int64_t from = std::max<std::int64_t>({limit, static_cast<std::int64_t>(passed), 0});
        for (auto pos = static_cast<std::size_t>(from); pos < holdAt; ++pos) {
            if (cutShort(std::string_view(text).substr(pos))) {
                holdAt = pos;
                break;
            }
        }
    } else {
        holdAt = text.size();
    }
    holdAt = std::max(holdAt, passed);
    out.append(text, passed, holdAt - passed);
    std::string sent = history_ + text.substr(0, holdAt);
    history_ = sent.size() > 5 ? sent.substr(sent.size() - 5) : sent;
    carry_ = text.substr(holdAt);
    return out;
}

void URLStage::discover(std::string_view text, std::size_t start, std::size_t end, std::string_view scheme,
                        std::string_view host, std::string_view port) {
    // Links to the site itself are no dev server.
    if (php::ToInt(std::string(port)) == localPort_) return;
    if (!text.substr(end).starts_with("/@vite/client")) return;
    std::string before =
        start >= 5 ? std::string(text.substr(start - 5, 5)) : history_ + std::string(text.substr(0, start));
    if (before.size() > 5) before.erase(0, before.size() - 5);
    if (!isScriptSource(before)) return;
    ViteServer candidate{psr7::ASCIIToLower(scheme), psr7::ASCIIToLower(host),
                         static_cast<int>(php::ToInt(std::string(port)))};
    pending_.push_back(std::move(candidate));
}

dial::task<> URLStage::discoverPending() {
    std::vector<ViteServer> candidates = std::move(pending_);
    pending_.clear();
    for (const auto& candidate : candidates) {
        if (!discovering_) break;
        if (vite_.get() == candidate) {
            discovering_ = false;
            break;
        }
        if (std::find(rejected_.begin(), rejected_.end(), candidate) != rejected_.end()) continue;
        if (rejected_.size() >= maxRefusedViteCandidates) {
            discovering_ = false;
            break;
        }
        // The page waits for the probe; it is bounded by its own time-out.
        if (co_await vite_.probe(candidate)) {
            vite_.set(candidate.scheme, candidate.host, candidate.port);
            discovering_ = false;
        } else {
            rejected_.push_back(candidate);
        }
    }
}

std::string LiteralStage::write(std::string_view piece, bool final) {
    std::string text = carry_;
    text.append(piece);
    const std::size_t n = text.size();
    std::size_t safe = n;
    if (!final && !old_.empty()) {
        std::size_t from = n + 1 > old_.size() ? n + 1 - old_.size() : 0;
        for (std::size_t p = from; p < n; ++p) {
            if (std::string_view(old_).starts_with(std::string_view(text).substr(p))) {
                safe = p;
                break;
            }
        }
    }
    std::string out;
    std::size_t at = 0;
    if (!old_.empty()) {
        for (;;) {
            auto hit = text.find(old_, at);
            if (hit == std::string::npos || hit >= safe) break;
            out.append(text, at, hit - at);
            out.append(new_);
            at = hit + old_.size();
        }
    }
    std::size_t end = std::max(safe, at);
    out.append(text, at, end - at);
    carry_ = text.substr(end);
    return out;
}

std::string BodyRewriter::write(std::string_view piece) {
    std::string text(piece);
    for (auto& stage : stages) text = stage->write(text, false);
    return text;
}

std::string BodyRewriter::flush() {
    std::string text;
    for (auto& stage : stages) text = stage->write(text, true);
    return text;
}

dial::task<> BodyRewriter::discover() {
    if (urls) co_await urls->discoverPending();
}

std::pair<std::string, bool> publicHost(const php::Object& header, const Configuration& config) {
    std::string lan = php::ToString(header.Value("lan_host"));
    if (!lan.empty()) return {lan, false};
    return {config.URL(php::ToString(header.Value("subdomain"))), config.Port() == 443};
}

std::optional<ShareInfo> share(const php::Object& header, const Configuration& config) {
    std::string host = php::ToString(header.Value("host"));
    std::string subdomain = php::ToString(header.Value("subdomain"));
    if (host.empty() || subdomain.empty()) return std::nullopt;
    ShareInfo info;
    info.subdomain = subdomain;
    auto parsed = psr7::ParseURL("http://" + host);
    info.localHost = parsed && parsed->host && !parsed->host->empty() ? *parsed->host : host;
    if (parsed && parsed->port && *parsed->port != 0)
        info.localPort = *parsed->port;
    else
        info.localPort = config.IsSecureSharedURL() ? 443 : 80;
    auto [pub, secure] = publicHost(header, config);
    info.publicHost = pub;
    info.secure = secure;
    auto split = psr7::ParseURL("http://" + pub);
    info.publicHostname = split && split->host && !split->host->empty() ? *split->host : pub;
    info.origin = (secure ? "https://" : "http://") + pub;
    return info;
}

std::string mediaType(const psr7::ReactResponse& head) {
    std::string value = head.HeaderLine("Content-Type");
    std::string_view type = std::string_view(value).substr(0, value.find(';'));
    return psr7::ASCIIToLower(php::Trim(type));
}

bool shouldRewriteResponseBody(const psr7::ReactResponse& head, const php::Object& header) {
    if (php::ToString(header.Value("host")).empty() || php::ToString(header.Value("subdomain")).empty()) return false;
    if (head.StatusCode() == 206) return false;
    std::string disposition = head.HeaderLine("Content-Disposition");
    if (psr7::ASCIIToLower(php::Trim(disposition)).starts_with("attachment")) return false;
    std::string encoding = psr7::ASCIIToLower(head.HeaderLine("Content-Encoding"));
    if (!encoding.empty() && encoding != "identity") return false;
    std::string type = mediaType(head);
    return type == "text/html" || type == "application/javascript" || type == "text/javascript" || type == "text/css";
}

BodyRewriter newBodyRewriter(const php::Object& header, const Configuration& config, ViteDevServer& vite, bool viaVite,
                             bool discovering) {
    BodyRewriter rewriter;
    auto info = share(header, config);
    if (!info) return rewriter;
    auto urls = vite.urlRewriter(info->localHost, info->localPort, info->origin, discovering);
    rewriter.urls = urls.get();
    rewriter.stages.push_back(std::move(urls));
    if (info->secure)
        rewriter.stages.push_back(
            std::make_unique<LiteralStage>("http://" + info->publicHost, "https://" + info->publicHost));
    if (viaVite)
        rewriter.stages.push_back(
            std::make_unique<LiteralStage>("\"" + info->localHost + "\"", "\"" + info->publicHostname + "\""));
    return rewriter;
}

std::string replaceURLHost(std::string_view text, std::string_view oldHost, std::string_view newHost) {
    std::string needle = "://" + std::string(oldHost);
    std::string out;
    std::size_t at = 0;
    for (;;) {
        auto hit = text.find(needle, at);
        if (hit == std::string_view::npos) break;
        std::size_t end = hit + needle.size();
        bool more = end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                          text[end] == '.' || text[end] == '_');
        out.append(text.substr(at, hit - at));
        if (more) {
            out.append(needle);
        } else {
            out.append("://");
            out.append(newHost);
        }
        at = end;
    }
    out.append(text.substr(at));
    return out;
}

std::string upgradeShareOriginScheme(std::string text, const ShareInfo& info) {
    if (!info.secure) return text;
    return replaceAll(text, "http://" + info.publicHost, "https://" + info.publicHost);
}

std::string rewriteHeaderValue(std::string value, const php::Object& header, const Configuration& config,
                               ViteDevServer& vite) {
    auto info = share(header, config);
    if (info) value = vite.RewriteURLs(value, info->localHost, info->localPort, info->origin, false);
    std::string h = php::ToString(header.Value("host"));
    if (h.ends_with(":443")) h.resize(h.size() - 4);
    std::string p = publicHost(header, config).first;
    if (!h.empty() && value.find(h) != std::string::npos)
        value = replaceAll(value, h, p);
    else if (info && info->localHost != info->publicHostname)
        value = replaceURLHost(value, info->localHost, p);
    if (info) value = upgradeShareOriginScheme(std::move(value), *info);
    return value;
}

psr7::ReactResponse rewriteResponseHeaders(const psr7::ReactResponse& head, const php::Object* header,
                                           const Configuration& config, ViteDevServer& vite) {
    if (!header) return head;
    psr7::ReactResponse out = head;
    for (std::string_view name : {"Location", "Link"}) {
        if (!out.HasHeader(name)) continue;
        std::vector<std::string> values = out.Header(name);
        for (auto& v : values) v = rewriteHeaderValue(std::move(v), *header, config, vite);
        out = out.WithHeader(name, values);
    }
    return out;
}

}  // namespace ravlin::client
