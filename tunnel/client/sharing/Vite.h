#pragma once
// Support for a Vite dev server beside the shared site: where it listens (the project's hot file, or its client
// script spotted in a page and probed), which requests belong to it (client script, module paths, the hot-reload
// WebSocket) and their rewriting towards it. Visitors of the public URL cannot reach it otherwise.
#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tunnel/client/sharing/LocalResponse.h"
#include "tunnel/client/sharing/Rewrite.h"
#include "tunnel/php/core/Value.h"
#include "tunnel/php/psr7/Message.h"

namespace ravlin::client {

inline constexpr std::string_view viteProbeRequest =
    "GET /@vite/client HTTP/1.1\r\nHost: localhost\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
inline constexpr std::size_t viteProbeBodyLimit = 262144;
inline constexpr std::chrono::seconds viteProbeTimeout{2};
inline constexpr std::size_t maxRefusedViteCandidates = 3;

class ViteDevServer {
public:
    // Whether an address answers like a Vite dev server.
    using Probe = std::function<task<bool>(ViteServer)>;
    explicit ViteDevServer(Probe probe = {}) : probe_(std::move(probe)) {}

    // Only the first path counts.
    void SetHotFilePath(std::string path);
    // The known dev server; reads the hot file while none is known.
    std::optional<ViteServer> get();
    void set(std::string scheme, std::string host, int port);

    bool ShouldHandle(const psr7::Request& request);
    // The request with Host "localhost" and its target on the dev server.
    std::expected<std::pair<psr7::Request, psr7::URI>, std::string> RewriteRequest(const psr7::Request& request);

    // The local-URL pattern of a local host, compiled once.
    std::shared_ptr<const URLPattern> pattern(const std::string& localHost);
    std::unique_ptr<URLStage> urlRewriter(const std::string& localHost, int localPort, std::string origin,
                                          bool discovering);
    // A URL stage given the whole text as its only, final piece.
    std::string RewriteURLs(std::string_view text, const std::string& localHost, int localPort,
                            const std::string& origin, bool discovering);

    task<bool> probe(ViteServer candidate) const;

private:
    void seedFromHotFile();  // under mu_

    std::mutex mu_;
    std::optional<ViteServer> server_;
    std::string hotFilePath_;
    bool hotFileChecked_ = false;
    std::map<std::string, std::shared_ptr<const URLPattern>> patterns_;
    Probe probe_;
};

std::expected<psr7::URI, std::string> upstreamURI(const psr7::Request& request, const std::string& scheme,
                                                  const std::string& host, int port);
bool isVitePath(std::string_view path);
// The fully percent-decoded path, or none when it is not plainly canonical.
std::optional<std::string> canonicalPath(std::string_view path);
std::string percentDecode(std::string_view text);
bool isViteSocket(const psr7::Request& request);
// Whether any comma-separated part of the values is the token, ignoring case.
bool hasToken(const std::vector<std::string>& values, std::string_view token);
// Whether the five bytes before a match are src= and a quote.
bool isScriptSource(std::string_view before);

// Connects and asks for /@vite/client; a dev server's client script mentions "vite-hmr".
task<bool> probeViteClient(std::string scheme, std::string host, int port, php::Value dns,
                           std::chrono::steady_clock::duration timeout);

}  // namespace ravlin::client
