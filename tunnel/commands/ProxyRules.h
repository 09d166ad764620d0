#pragma once
// The readers of proxy texts and no-proxy lists, with curl's schemes, default ports and matching rules.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tunnel/commands/Exception.h"
#include "tunnel/commands/TransferError.h"
#include "tunnel/php/psr7/Uri.h"

namespace ravlin::commands {

// Why a proxy text was refused: malformed scheme, unsupported scheme, or a URL that does not parse.
using proxyError = std::variant<Exception, curlError, psr7::Error>;
std::expected<std::optional<proxyURI>, proxyError> proxyURL(const std::string& text);

struct noProxyRule {
    enum class Kind { ip, domain, wildcard, cidr };
    Kind kind = Kind::domain;
    std::string value;  // packed address bytes, or the lower-case name
    int port = -1;  // -1: any port
    bool exact = true;
    int prefix = 0;
    bool valid = false;
};

std::vector<std::string> splitNoProxy(std::string_view text);
bool uriInNoProxy(const psr7::URI& uri, const std::vector<std::string>& rules);
noProxyRule parseNoProxyRule(std::string_view text);
noProxyRule parseNoProxyHost(std::string_view text, int port, bool exact);
noProxyRule parseNoProxyCIDR(std::string_view text);
struct hostAndPort {
    std::string host;
    int port = -1;
    bool valid = false;
};
hostAndPort splitNoProxyHostAndPort(std::string_view text);
std::optional<std::uint64_t> boundedUnsignedInteger(std::string_view text, std::uint64_t bound);
std::optional<std::string> packIPAddress(std::string_view text);
bool noProxyRuleMatches(const noProxyRule& host, const noProxyRule& rule);

}  // namespace ravlin::commands
