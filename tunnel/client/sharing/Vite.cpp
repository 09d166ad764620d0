#include "tunnel/client/sharing/Vite.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tunnel/client/dial/Connector.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/psr7/Ascii.h"
#include "tunnel/php/psr7/ReactResponse.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::client {

namespace {

std::vector<std::string_view> segmentsOf(std::string_view path) {
    std::vector<std::string_view> out;
    path.remove_prefix(1);
    for (;;) {
        auto slash = path.find('/');
        out.push_back(path.substr(0, slash));
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return out;
}

bool hidden(std::string_view segment) { return segment.starts_with('.'); }

// Whether a segment before the first "node_modules" (or any, without one) begins with ".".
bool hiddenBeforeModules(const std::vector<std::string_view>& rest) {
    for (auto s : rest) {
        if (s == "node_modules") return false;
        if (hidden(s)) return true;
    }
    return false;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool refusedEncoding(std::string_view path) {
    return path.find('\\') != std::string_view::npos || psr7::ASCIIToLower(path).find("%2f") != std::string::npos;
}

}  // namespace

// ---- the record ----

void ViteDevServer::SetHotFilePath(std::string path) {
    std::lock_guard lock(mu_);
    if (hotFilePath_.empty()) hotFilePath_ = std::move(path);
}

void ViteDevServer::seedFromHotFile() {
    if (hotFileChecked_ || hotFilePath_.empty()) return;
    std::error_code ec;
    // Tried again on every request until it exists: the dev server may start after the share.
    if (!std::filesystem::exists(hotFilePath_, ec)) return;
    hotFileChecked_ = true;
    std::ifstream in(hotFilePath_, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    auto url = psr7::ParseURL(std::string(php::Trim(content.str())));
    if (!url || !url->scheme || !url->host || !url->port) return;
    if (*url->scheme != "http" && *url->scheme != "https") return;
    server_ = ViteServer{*url->scheme, *url->host, *url->port};
}

std::optional<ViteServer> ViteDevServer::get() {
    std::lock_guard lock(mu_);
    if (!server_) seedFromHotFile();
    return server_;
}

void ViteDevServer::set(std::string scheme, std::string host, int port) {
    std::lock_guard lock(mu_);
    server_ = ViteServer{std::move(scheme), std::move(host), port};
}

bool ViteDevServer::ShouldHandle(const psr7::Request& request) {
    if (!get()) return false;
    return isViteSocket(request) || isVitePath(request.URI().Path());
}

std::expected<std::pair<psr7::Request, psr7::URI>, std::string> ViteDevServer::RewriteRequest(
    const psr7::Request& request) {
    auto server = get();
    if (!server) return std::unexpected("No Vite dev server is known.");
    auto target = upstreamURI(request, server->scheme, server->host, server->port);
    if (!target) return std::unexpected(target.error());
    auto rewritten = request.WithHeader("Host", {"localhost"});
    if (!rewritten) return std::unexpected(rewritten.error().Message);
    return std::pair{std::move(*rewritten), std::move(*target)};
}

std::shared_ptr<const URLPattern> ViteDevServer::pattern(const std::string& localHost) {
    std::lock_guard lock(mu_);
    auto& slot = patterns_[localHost];
    if (!slot) slot = compileURLPattern(localHost);
    return slot;
}

std::unique_ptr<URLStage> ViteDevServer::urlRewriter(const std::string& localHost, int localPort, std::string origin,
                                                     bool discovering) {
    return std::make_unique<URLStage>(*this, localHost, localPort, std::move(origin), discovering);
}

std::string ViteDevServer::RewriteURLs(std::string_view text, const std::string& localHost, int localPort,
                                       const std::string& origin, bool discovering) {
    return urlRewriter(localHost, localPort, origin, discovering)->write(text, true);
}

task<bool> ViteDevServer::probe(ViteServer candidate) const {
    if (!probe_) co_return false;
    co_return co_await probe_(std::move(candidate));
}

// ---- requests ----

std::expected<psr7::URI, std::string> upstreamURI(const psr7::Request& request, const std::string& scheme,
                                                  const std::string& host, int port) {
    const psr7::URI& uri = request.URI();
    std::string text = scheme + "://" + host + ":" + std::to_string(port) + uri.Path();
    if (!uri.Query().empty()) text += "?" + uri.Query();
    auto parsed = psr7::NewURI(text);
    if (!parsed) return std::unexpected(parsed.error().Message);
    return *parsed;
}

std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::optional<std::string> canonicalPath(std::string_view path) {
    std::string current(path);
    for (;;) {
        if (refusedEncoding(current)) return std::nullopt;
        std::string decoded = percentDecode(current);
        if (decoded == current) break;
        current = std::move(decoded);
    }
    for (unsigned char c : current)
        if (c < 32 || c == 127) return std::nullopt;
    if (!current.starts_with('/')) return std::nullopt;
    for (auto segment : segmentsOf(current))
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
    return current;
}

bool isVitePath(std::string_view raw) {
    auto path = canonicalPath(raw);
    if (!path) return false;
    if (*path == "/@vite/client" || *path == "/@vite/env" || *path == "/@react-refresh") return true;
    auto segments = segmentsOf(*path);
    if (segments.size() < 2) return false;
    std::string_view first = segments[0];
    std::vector<std::string_view> rest(segments.begin() + 1, segments.end());
    if (first == "@fs") {
        return std::find(rest.begin(), rest.end(), "node_modules") != rest.end() && !hiddenBeforeModules(rest);
    }
    if (first == "@id") {
        std::string_view second = rest[0];
        bool drive = second.size() >= 2 && std::isalpha(static_cast<unsigned char>(second[0])) && second[1] == ':';
        if (drive) return false;
        return !hiddenBeforeModules(rest);
    }
    if (first == "resources" || first == "__quandor_vite_plugin__")
        return std::none_of(rest.begin(), rest.end(), hidden);
    return first == "node_modules";
}

bool hasToken(const std::vector<std::string>& values, std::string_view token) {
    std::string wanted = psr7::ASCIIToLower(token);
    for (const auto& value : values) {
        std::string_view rest = value;
        for (;;) {
            auto comma = rest.find(',');
            if (psr7::ASCIIToLower(php::Trim(rest.substr(0, comma))) == wanted) return true;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return false;
}

bool isViteSocket(const psr7::Request& request) {
    if (request.Method() != "GET" || request.URI().Path() != "/") return false;
    if (!hasToken(request.Header("Upgrade"), "websocket") || !hasToken(request.Header("Connection"), "upgrade"))
        return false;
    if (php::Trim(request.HeaderLine("Sec-WebSocket-Key")).empty() ||
        php::Trim(request.HeaderLine("Sec-WebSocket-Version")).empty())
        return false;
    std::string protocol = psr7::ASCIIToLower(php::Trim(request.HeaderLine("Sec-WebSocket-Protocol")));
    return protocol == "vite-hmr" || protocol == "vite-ping";
}

bool isScriptSource(std::string_view before) {
    return before.size() == 5 && psr7::ASCIIToLower(before.substr(0, 4)) == "src=" &&
           (before[4] == '"' || before[4] == '\'');
}

// ---- the probe ----

task<bool> probeViteClient(std::string scheme, std::string host, int port, php::Value dns,
                           std::chrono::steady_clock::duration timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    if (host.starts_with('[')) host.erase(0, 1);
    if (host.ends_with(']')) host.pop_back();
    dial::TLSSettings tls;
    tls.serverName = host;
    tls.skipVerify = true;
    dial::LookupFunc lookup;
    auto connected = co_await dial::DialWith(scheme == "https" ? "tls" : "tcp", host, std::to_string(port), timeout,
                                             tls, dial::ResolverFor(dns), lookup);
    if (!connected) co_return false;
    std::shared_ptr<dial::Conn> conn = *connected;
    conn->setDeadline(deadline);
    error_code ec;
    co_await conn->write(viteProbeRequest, ec);
    if (ec) {
        conn->close();
        co_return false;
    }
    // The head, then as much of the body as the limit allows.
    constexpr std::size_t headLimit = 65536;
    std::string received;
    std::size_t scanned = 0;
    std::optional<psr7::ReactResponse> head;
    std::string body;
    char buf[4096];
    for (;;) {
        std::size_t n = co_await conn->readSome(boost::asio::buffer(buf), ec);
        if (ec) break;
        received.append(buf, n);
        auto split = psr7::SplitReactResponse(received, scanned);
        if (!split) break;
        if (split->found) {
            head = *split->response;
            body = std::string(split->body);
            break;
        }
        scanned = received.size();
        if (received.size() > headLimit) break;
    }
    if (!head || head->StatusCode() != 200) {
        conn->close();
        co_return false;
    }
    bool chunked = psr7::ASCIIToLower(head->HeaderLine("Transfer-Encoding")) == "chunked";
    std::optional<std::int64_t> length;
    if (!chunked && head->HasHeader("Content-Length")) length = php::ToInt(head->HeaderLine("Content-Length"));
    ChunkedDecoder decoder;
    std::string decoded;
    bool finished = false;
    auto take = [&](std::string_view bytes) {
        if (!chunked) {
            decoded.append(bytes);
            if (length && static_cast<std::int64_t>(decoded.size()) >= *length) finished = true;
            return;
        }
        std::vector<std::string> pieces;
        auto r = decoder.handleData(bytes, pieces);
        for (auto& p : pieces) decoded += p;
        if (!r || *r) finished = true;
    };
    take(body);
    while (!finished && decoded.size() < viteProbeBodyLimit) {
        std::size_t n = co_await conn->readSome(boost::asio::buffer(buf), ec);
        if (n > 0) take(std::string_view(buf, n));
        if (ec) break;
    }
    conn->close();
    if (decoded.size() > viteProbeBodyLimit) decoded.resize(viteProbeBodyLimit);
    co_return decoded.find("vite-hmr") != std::string::npos;
}

}  // namespace ravlin::client
