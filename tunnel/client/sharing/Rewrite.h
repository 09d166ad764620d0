#pragma once
// Rewriting of the local site's own addresses in what it answers: "Location" and "Link" values, and bodies of
// pages, scripts and style sheets, streamed through stages that hold back only what may still become a match.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel/client/dial/Conn.h"
#include "tunnel/php/core/Value.h"
#include "tunnel/php/psr7/ReactResponse.h"

namespace ravlin::client {

class Configuration;
class ViteDevServer;

// Where a Vite dev server listens.
struct ViteServer {
    std::string scheme;  // "http" or "https"
    std::string host;  // as written; an IPv6 address in square brackets
    int port = 0;
    bool operator==(const ViteServer&) const = default;
};

// The compiled local-URL pattern of one local host.
struct URLPattern;
std::shared_ptr<const URLPattern> compileURLPattern(const std::string& host);

inline constexpr std::int64_t maxRewrittenInMemory = 8388608;

struct ShareInfo {
    std::string subdomain;
    std::string localHost;
    int localPort = 80;
    std::string publicHost;
    std::string publicHostname;
    bool secure = false;
    std::string origin;
};

// Host (and port where needed) under which visitors reach the share, and whether that is https.
std::pair<std::string, bool> publicHost(const php::Object& header, const Configuration& config);
// None for streams without host or subdomain (replays have no header at all).
std::optional<ShareInfo> share(const php::Object& header, const Configuration& config);

std::string mediaType(const psr7::ReactResponse& head);
bool shouldRewriteResponseBody(const psr7::ReactResponse& head, const php::Object& header);

class RewriteStage {
public:
    virtual ~RewriteStage() = default;
    // The text that can be passed on; with final set, everything held back as well.
    virtual std::string write(std::string_view piece, bool final) = 0;
};

// Replaces local URLs (scheme, one of the local host names, port) by the share's origin. A discovering stage
// also collects the addresses of Vite client scripts that a page loads; `discoverPending` probes them.
class URLStage : public RewriteStage {
public:
    URLStage(ViteDevServer& vite, const std::string& localHost, int localPort, std::string shareOrigin,
             bool discovering);
    std::string write(std::string_view piece, bool final) override;
    // Whether rest, the end of the text so far, could still grow into a local URL.
    bool cutShort(std::string_view rest) const;
    std::size_t window() const { return window_; }
    bool discovering() const { return discovering_; }
    // Probes the candidates found so far, in page order, until one is the dev server.
    dial::task<> discoverPending();

private:
    void discover(std::string_view text, std::size_t start, std::size_t end, std::string_view scheme,
                  std::string_view host, std::string_view port);

    ViteDevServer& vite_;
    std::shared_ptr<const URLPattern> pattern_;
    std::vector<std::string> hosts_;
    std::size_t window_;
    int localPort_;
    std::string shareOrigin_;
    bool discovering_;
    std::vector<ViteServer> pending_;
    std::vector<ViteServer> rejected_;
    std::string carry_;
    std::string history_;
};

class LiteralStage : public RewriteStage {
public:
    LiteralStage(std::string old, std::string replacement) : old_(std::move(old)), new_(std::move(replacement)) {}
    std::string write(std::string_view piece, bool final) override;

private:
    std::string old_, new_, carry_;
};

class BodyRewriter {
public:
    std::vector<std::unique_ptr<RewriteStage>> stages;
    // The first stage when it is a URL stage.
    URLStage* urls = nullptr;
    std::string write(std::string_view piece);
    std::string flush();
    // Vite discovery of what went through so far; before the output is sent.
    dial::task<> discover();
};

BodyRewriter newBodyRewriter(const php::Object& header, const Configuration& config, ViteDevServer& vite, bool viaVite,
                             bool discovering);

std::string rewriteHeaderValue(std::string value, const php::Object& header, const Configuration& config,
                               ViteDevServer& vite);
// Replaces "://" + old host where no further host character follows it.
std::string replaceURLHost(std::string_view text, std::string_view oldHost, std::string_view newHost);
std::string upgradeShareOriginScheme(std::string text, const ShareInfo& share);
// "Location" and "Link" rewritten; unchanged without a stream header.
psr7::ReactResponse rewriteResponseHeaders(const psr7::ReactResponse& head, const php::Object* header,
                                           const Configuration& config, ViteDevServer& vite);

// Simple Unicode case folding, as the URL pattern matches.
char32_t simpleFold(char32_t c);
bool foldsTo(char32_t c, char32_t prefixCharacter);
// The rest of text after prefix (compared by folding), or none; a text that ends first is a possible beginning
// and gives an empty rest.
std::optional<std::string_view> foldPrefix(std::string_view text, std::string_view prefix);
std::size_t foldLen(std::string_view text);
std::size_t urlWindow(const std::string& host);
std::string urlPattern(const std::string& host);

}  // namespace ravlin::client
