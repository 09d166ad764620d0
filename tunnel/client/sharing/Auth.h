#pragma once
// The share's access checks: basic authentication with one user and password, and magic authentication, where a
// visitor names an allowed e-mail address and gets a signed cookie for seven days. The magic check proves nothing
// about the address typed: it is a soft gate in front of a share, not access control.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/client/sharing/LocalResponse.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/client/ws/ServerHandshake.h"
#include "tunnel/php/psr7/Message.h"

namespace ravlin::client {

class Configuration;
class RequestLogger;

// The login page from an optional error text and the redirect URL.
using MagicLoginView = std::function<std::string(const std::optional<std::string>& error, const std::string& redirect)>;

inline constexpr std::string_view magicCookieName = "ravlin_magic_auth";
inline constexpr std::string_view magicLoginPath = "/__ravlin_magic_login";
inline constexpr std::int64_t magicCookieLifetime = 604800;

class Authenticator {
public:
    Authenticator(const Configuration& config, RequestLogger* logger, MagicLoginView view);

    // The request to continue with, or none when the check has answered the visitor.
    task<std::optional<psr7::Request>> checkBasicAuthentication(psr7::Request request,
                                                                std::shared_ptr<ResponseSink> sink) const;
    task<std::optional<psr7::Request>> checkMagicAuthentication(psr7::Request request,
                                                                std::shared_ptr<ResponseSink> sink) const;

    bool emailAllowed(std::string_view address) const;
    bool hasValidCookie(const psr7::Request& request, std::int64_t now) const;
    std::string cookieValue(std::string_view address, std::int64_t issued) const;
    std::string signature(std::string_view text) const;

private:
    task<> handleLogin(const psr7::Request& request, std::shared_ptr<ResponseSink> sink) const;
    task<> showLoginForm(const psr7::Request& request, std::shared_ptr<ResponseSink> sink,
                         std::optional<std::string> error, std::optional<std::string> redirect) const;
    task<> send(const psr7::Request& request, std::shared_ptr<ResponseSink> sink, std::string answer) const;

    const Configuration& config_;
    RequestLogger* logger_;
    MagicLoginView view_;
    std::string secret_;
};

std::string RandomString(std::size_t length);
inline std::string base64DecodeLenient(std::string_view text) { return ws::lenientBase64Decode(text); }
bool validEmail(std::string_view address);
bool validEmailLiteral(std::string_view literal);
// A plain login page: a form posting email and redirect_url, with the error shown above it.
std::string defaultMagicLoginPage(const std::optional<std::string>& error, const std::string& redirect);

}  // namespace ravlin::client
