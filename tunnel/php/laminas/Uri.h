#pragma once
// URIs of logged requests and of the location headers, as the PHP URI component's classes keep them: parts,
// per-class validity and host rules, the text form with its percent-encoding, and the factory by scheme.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/php/laminas/Error.h"

namespace ravlin::laminas {

enum class uriClass { generic, http, mailto, file };

// Host types a class accepts, as bits.
inline constexpr int hostIPv4 = 1, hostIPv6 = 2, hostIPvFuture = 4, hostDNS = 8, hostRegName = 16;

inline const char* const uriInvalidPartClass = "Laminas\\Uri\\Exception\\InvalidUriPartException";
inline const char* const uriInvalidArgumentClass = "Laminas\\Uri\\Exception\\InvalidArgumentException";
inline const char* const uriInvalidClass = "Laminas\\Uri\\Exception\\InvalidUriException";

class URI {
public:
    explicit URI(uriClass cls = uriClass::generic) : class_(cls) {}

    std::expected<void, Error> parse(std::string_view text);
    std::expected<void, Error> setScheme(std::optional<std::string> scheme);
    std::expected<void, Error> setHost(std::optional<std::string> host);
    std::expected<URI, Error> copyAs(uriClass cls) const;

    bool IsAbsolute() const { return scheme.has_value(); }
    bool IsValid() const;
    bool IsValidRelative() const;
    std::expected<std::string, Error> String() const;

    uriClass Class() const { return class_; }
    std::string className() const;
    const std::optional<std::string>& Scheme() const { return scheme; }
    const std::optional<std::string>& Host() const { return host; }

    std::optional<std::string> userInfo, path, query, fragment;
    std::optional<std::int64_t> port;

private:
    uriClass class_;
    std::optional<std::string> scheme, host;
};

std::expected<URI, Error> newURI(uriClass cls, std::string_view text);
std::expected<URI, Error> uriFactory(std::string_view text);

std::string encodeURIPart(std::string_view text, std::string_view allowed);
bool validateHost(std::string_view host, int allowed);
bool isValidIPAddress(std::string_view host, int allowed);
bool isValidRegName(std::string_view host);
bool ipValid(std::string_view text, bool ipv4, bool ipv6, bool ipvFuture, bool literal);
bool validateIPv4(std::string_view text);
bool validateIPv6(std::string_view text);

}  // namespace ravlin::laminas
