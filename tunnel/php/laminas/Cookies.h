#pragma once
// The Cookie header of a logged request and the Set-Cookie header of a logged response, read and rendered as the
// PHP cookie header classes do: a Set-Cookie line may hold several cookies, each one header.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/laminas/Headers.h"

namespace ravlin::laminas {

class setCookieHeader : public Header {
public:
    std::string Class() const override { return "SetCookie"; }
    std::string FieldName() const override { return "Set-Cookie"; }
    std::expected<std::string, Error> FieldValue() const override;
    bool IsMultiple() const override { return true; }

    std::optional<std::string> name;
    std::string value;
    bool encodeValue = true;
    std::optional<std::int64_t> version, maxAge, expires;
    std::optional<std::string> domain, path;
    bool secure = false, httpOnly = false;
    std::optional<std::string> sameSite;
};

std::expected<std::vector<HeaderPtr>, Error> parseCookie(std::string_view line);
std::expected<std::vector<HeaderPtr>, Error> parseSetCookie(std::string_view line);
std::vector<std::string> splitCookies(std::string_view value);
std::expected<setCookieHeader, Error> parseCookieString(std::string_view text);

}  // namespace ravlin::laminas
