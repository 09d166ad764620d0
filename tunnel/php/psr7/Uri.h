#pragma once
// URIs as the PHP message library parses and composes them, PHP's parse_url, and PHP's IPv6 address filter.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/php/core/QueryString.h"
#include "tunnel/php/psr7/Error.h"

namespace ravlin::psr7 {

using php::RawURLEncode;
using php::URLDecode;
using php::URLEncode;

// The parts of parse_url; each is present or absent, a present part may be empty.
struct URLParts {
    std::optional<std::string> scheme, host, user, pass, path, query, fragment;
    std::optional<int> port;
    bool operator==(const URLParts&) const = default;
};

// PHP's parse_url; nullopt where PHP returns false.
std::optional<URLParts> ParseURL(std::string_view text);

// PHP's FILTER_VALIDATE_IP with the IPv6 flag.
bool ValidIPv6(std::string_view text);

class URI {
public:
    URI() = default;

    const std::string& Scheme() const { return scheme_; }
    const std::string& UserInfo() const { return userInfo_; }
    const std::string& Host() const { return host_; }
    std::optional<int> Port() const { return port_; }
    const std::string& Path() const { return path_; }
    const std::string& Query() const { return query_; }
    const std::string& Fragment() const { return fragment_; }

    std::string Authority() const;
    std::string String() const;
    std::expected<URI, Error> WithScheme(std::string_view scheme) const;

    bool operator==(const URI&) const = default;

private:
    friend std::expected<URI, Error> NewURI(std::string_view text);
    std::string scheme_, userInfo_, host_, path_, query_, fragment_;
    std::optional<int> port_;
};

std::expected<URI, Error> NewURI(std::string_view text);

// The port a scheme implies (http 80, https 443, ...), or nullopt.
std::optional<int> defaultPort(std::string_view scheme);

}  // namespace ravlin::psr7
