#pragma once
// Every outgoing TCP or TLS connection of the tunnel client: both address families resolved at once, attempts
// racing in the happy-eyeballs manner, and every failure reported as one line in PHP's socket and TLS wording.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/client/dial/Conn.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::dial {

struct ConnectError {
    std::string message;
    bool invalidArgument = false;  // refused before any network activity
    const std::string& Error() const { return message; }
};

struct TLSSettings {
    std::string serverName;
    bool skipVerify = false;
    // Trusted roots in PEM; empty for the system's.
    std::string caFile;
};

// Where names are resolved: the system's resolver, nowhere (DNS turned off), or one configured name server.
struct Resolver {
    enum class Kind { system, off, nameserver } kind = Kind::system;
    std::string scheme;  // "tcp", "udp" or empty (nameserver only)
    std::string address;  // host:port of the name server
};

// The resolver of the `dns` setting: false turns DNS off, a non-empty text names a server, anything else is the
// system's resolver.
Resolver ResolverFor(const php::Value& dns);
// (scheme, address) of a name-server setting.
std::pair<std::string, std::string> nameserver(std::string_view text);

// A failed lookup, as the resolver reported it.
enum class LookupFailure { noSuchName, noData, timeout, serverFailure };
using LookupResult = std::expected<std::vector<asio::ip::address>, std::pair<LookupFailure, std::string>>;
// A lookup of "ip4" (A) or "ip6" (AAAA) addresses of a host; tests replace the resolver's with their own.
using LookupFunc = std::function<task<LookupResult>(std::string network, std::string host)>;

task<std::expected<std::shared_ptr<Conn>, ConnectError>> DialWith(std::string scheme, std::string host,
                                                                  std::string port,
                                                                  std::chrono::steady_clock::duration timeout,
                                                                  TLSSettings tls, Resolver resolver,
                                                                  LookupFunc lookup);

// The lookup a resolver performs (system resolver or the stub client of a name server).
LookupFunc lookupOf(const Resolver& resolver);

// "Connection to URI timed out after N seconds (ETIMEDOUT)".
std::string timedOut(std::string_view uri, std::chrono::steady_clock::duration timeout);

}  // namespace ravlin::dial
