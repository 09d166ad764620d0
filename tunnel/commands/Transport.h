#pragma once
// The one way platform requests and server-list fetches go out: up to five followed redirects, a cookie jar per
// call, the proxy chosen for every hop, a connect and an overall deadline, failures in a PHP HTTP client's words.
#include <chrono>
#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/commands/Exception.h"
#include "tunnel/commands/TransferError.h"
#include "tunnel/php/core/Value.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::commands {

struct guzzleResponse {
    int status = 0;
    std::string body;
};

using headerMap = std::map<std::string, std::vector<std::string>>;

// The time limits of one transfer and the largest answer read; tests shorten them.
struct transportLimits {
    std::chrono::milliseconds connect{10000};
    std::chrono::milliseconds overall{30000};
    std::size_t maxBody = 8 << 20;
};
transportLimits& limits();

std::expected<guzzleResponse, Exception> send(const std::string& method, const std::string& url,
                                              const headerMap& headers, const std::optional<std::string>& body);
// A GET with only the client's user agent; a body that is not JSON gives null.
std::expected<php::Value, Exception> getJSON(const std::string& url);

struct receivedHead {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::int64_t> contentLength;
    std::vector<std::string> values(const std::string& name) const;
};

std::expected<psr7::URI, Exception> requestURI(const std::string& url);
std::optional<Exception> assertRequestHost(const psr7::URI& uri);
std::expected<psr7::URI, Exception> redirectURI(const psr7::URI& current, const std::string& location);
std::expected<psr7::URI, Exception> resolveURI(const psr7::URI& base, const psr7::URI& reference);
std::expected<psr7::URI, Exception> composeURI(const std::string& scheme, const std::string& authority,
                                               const std::string& path, const std::string& query,
                                               const std::string& fragment);
std::string removeDotSegments(const std::string& path);
bool isNumericIPv4Host(const std::string& text);
std::string escapeHost(const std::string& text);
Exception uriException(const psr7::Error& error);

}  // namespace ravlin::commands
