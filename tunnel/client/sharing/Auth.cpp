#include "tunnel/client/sharing/Auth.h"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <vector>

#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/HTTPClient.h"
#include "tunnel/client/ws/WebSocket.h"
#include "tunnel/php/core/QueryString.h"
#include "tunnel/php/core/Regex.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/psr7/Ascii.h"

namespace ravlin::client {

namespace {

// The first value of the first header of that name in any case; visitors write header names as they like.
std::string firstValue(const psr7::Request& request, std::string_view name) {
    auto values = request.Header(name);
    return values.empty() ? std::string() : values.front();
}

bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Number of groups of 1 to 4 hexadecimal digits separated by ":", or -1 when text is not such a list.
int hexGroups(std::string_view text) {
    if (text.empty()) return 0;
    int n = 0;
    for (auto group : php::Explode(":", text)) {
        if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHex)) return -1;
        ++n;
    }
    return n;
}

int hexDigitsBefore(std::string_view text, std::string_view set) {
    int n = 0;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if (isHex(text[i]) && set.find(text[i + 1]) != std::string_view::npos) ++n;
    return n;
}

bool validIPv4(std::string_view text) {
    static const php::Regex ipv4(
        R"(^(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])(?:\.(?:25[0-5]|2[0-4][0-9]|1[0-9]{2}|[1-9]?[0-9])){3}$)");
    return ipv4.Matches(text);
}

// The longest run of address units before each position, as PHP's e-mail filter bounds them.
bool emailUnits(std::string_view s) {
    const std::size_t n = s.size();
    std::vector<int> best(n + 1, -1);
    best[0] = 0;
    auto raise = [&](std::size_t at, int value) {
        if (at <= n) best[at] = std::max(best[at], value);
    };
    for (std::size_t k = 0; k <= n; ++k) {
        if (best[k] < 0) continue;
        if (best[k] >= 255 || (best[k] >= 65 && k < n && s[k] == '@')) return false;
        for (std::size_t start : {k, k < n && s[k] == '"' ? k + 1 : std::string_view::npos}) {
            if (start >= n) continue;
            std::size_t j = std::string_view::npos;
            if (s[start] == '\\') {
                if (start + 1 < n && static_cast<unsigned char>(s[start + 1]) <= 0x7E) j = start + 2;
            } else if (s[start] != '"') {
                j = start + 1;
            }
            if (j == std::string_view::npos) continue;
            raise(j, best[k] + 1);
            if (j < n && s[j] == '"') raise(j + 1, best[k] + 1);
        }
    }
    return true;
}

}  // namespace

std::string RandomString(std::size_t length) {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<unsigned char> bytes(length);
    if (length > 0 && RAND_bytes(bytes.data(), static_cast<int>(length)) != 1) std::abort();  // no secure randomness
    std::string out;
    for (unsigned char b : bytes) out += alphabet[b % alphabet.size()];
    return out;
}

bool validEmailLiteral(std::string_view literal) {
    if (validIPv4(literal)) return true;
    if (literal.size() <= 4 || literal.size() < 5 || psr7::ASCIIToLower(literal.substr(0, 5)) != "ipv6:") return false;
    std::string_view r = literal.substr(5);
    std::string closed = std::string(r) + "]";
    if (hexGroups(r) == 8) return true;
    if (auto cut = r.find("::"); cut != std::string_view::npos) {
        int left = hexGroups(r.substr(0, cut)), right = hexGroups(r.substr(cut + 2));
        if (left >= 0 && left <= 6 && right >= 0 && right <= 6 && hexDigitsBefore(closed, ":]") < 7) return true;
    }
    auto last = r.rfind(':');
    if (last == std::string_view::npos || !validIPv4(r.substr(last + 1))) return false;
    if (hexGroups(r.substr(0, last)) == 6) return true;
    std::string_view upto = r.substr(0, last + 1);
    auto cut = upto.find("::");
    if (cut == std::string_view::npos) return false;
    int left = hexGroups(upto.substr(0, cut));
    std::string_view right = upto.substr(cut + 2);
    if (right.ends_with(':')) right.remove_suffix(1);
    int rightGroups = hexGroups(right);
    return left >= 0 && left <= 4 && rightGroups >= 0 && rightGroups <= 4 && hexDigitsBefore(closed, ":") < 5;
}

bool validEmail(std::string_view address) {
    static const php::Regex localPart(
        R"(^(?:[\x21\x23-\x27\x2A\x2B\x2D\x2F-\x39\x3D\x3F\x41-\x5A\x5E-\x7E]+|\x22(?:[\x01-\x08\x0B\x0C\x0E-\x1F\x21\x23-\x5B\x5D-\x7F]|\x5C[\x00-\x7F])*\x22)(?:\.(?:[\x21\x23-\x27\x2A\x2B\x2D\x2F-\x39\x3D\x3F\x41-\x5A\x5E-\x7E]+|\x22(?:[\x01-\x08\x0B\x0C\x0E-\x1F\x21\x23-\x5B\x5D-\x7F]|\x5C[\x00-\x7F])*\x22))*$)");
    static const php::Regex domain(
        R"(^(?:(?:[xX][nN]--)?[a-zA-Z0-9]+(?:-+[a-zA-Z0-9]+)*\.)+(?:[a-zA-Z][a-zA-Z0-9]*|[xX][nN]--[a-zA-Z0-9]+)(?:-+[a-zA-Z0-9]+)*$)");
    if (address.size() > 320 || !emailUnits(address)) return false;
    auto at = address.rfind('@');
    if (at == std::string_view::npos) return false;
    if (!localPart.Matches(address.substr(0, at))) return false;
    std::string_view host = address.substr(at + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return validEmailLiteral(host.substr(1, host.size() - 2));
    for (auto label : php::Explode(".", host))
        if (label.size() >= 64) return false;
    return domain.Matches(host);
}

std::string defaultMagicLoginPage(const std::optional<std::string>& error, const std::string& redirect) {
    std::string box;
    if (error && !error->empty() && *error != "0")
        box = "<p class=\"error\">" + php::HTMLSpecialChars(*error, php::InvalidUtf8::keep) + "</p>";
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Sign in</title></head><body>" + box +
           "<form method=\"POST\" action=\"" + std::string(magicLoginPath) +
           "\"><input type=\"email\" name=\"email\" required><input type=\"hidden\" name=\"redirect_url\" value=\"" +
           php::HTMLSpecialChars(redirect, php::InvalidUtf8::keep) +
           "\"><button type=\"submit\">Continue</button></form></body></html>";
}

Authenticator::Authenticator(const Configuration& config, RequestLogger* logger, MagicLoginView view)
    : config_(config), logger_(logger), view_(std::move(view)) {
    if (!view_) view_ = defaultMagicLoginPage;
    if (config_.MagicAuth()) secret_ = RandomString(32);
}

task<std::optional<psr7::Request>> Authenticator::checkBasicAuthentication(psr7::Request request,
                                                                           std::shared_ptr<ResponseSink> sink) const {
    const auto& basic = config_.BasicAuth();
    if (!basic) co_return request;
    auto parts = php::Explode(":", *basic);
    if (parts.size() < 2) co_return request;
    std::string value = firstValue(request, "authorization");
    bool authorized = false;
    if (value.size() > 4 && value.starts_with("Basic")) {
        std::string decoded =
            base64DecodeLenient(std::string_view(value).substr(std::min<std::size_t>(6, value.size())));
        auto colon = decoded.find(':');
        if (colon != std::string::npos) {
            std::string_view user = std::string_view(decoded).substr(0, colon);
            std::string_view password = std::string_view(decoded).substr(colon + 1);
            // Both compared in full so the time taken says nothing about how much was right.
            bool userOK =
                user.size() == parts[0].size() && CRYPTO_memcmp(user.data(), parts[0].data(), user.size()) == 0;
            bool passOK = password.size() == parts[1].size() &&
                          CRYPTO_memcmp(password.data(), parts[1].data(), password.size()) == 0;
            authorized = userOK && passOK;
        }
    }
    if (authorized) co_return request;
    auto answer = psr7::NewResponse(401, {{"WWW-Authenticate", {"Basic realm=Ravlin"}}}, "Unauthorized");
    if (answer) co_await sink->SendText(answer->String());
    sink->Close();
    co_return std::nullopt;
}

task<std::optional<psr7::Request>> Authenticator::checkMagicAuthentication(psr7::Request request,
                                                                           std::shared_ptr<ResponseSink> sink) const {
    if (!config_.MagicAuth()) co_return request;
    if (request.URI().Path() == magicLoginPath && psr7::ASCIIToUpper(request.Method()) == "POST") {
        co_await handleLogin(request, sink);
        co_return std::nullopt;
    }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    if (!hasValidCookie(request, now.count())) {
        std::optional<std::string> none;
        std::optional<std::string> noRedirect;
        co_await showLoginForm(request, sink, none, noRedirect);
        co_return std::nullopt;
    }
    co_return request;
}

task<> Authenticator::handleLogin(const psr7::Request& request, std::shared_ptr<ResponseSink> sink) const {
    php::Object form = php::ParseStr(request.Body());
    std::string address(php::Trim(php::ToString(form.Value("email"))));
    std::string redirect = "/";
    if (form.Has("redirect_url")) {
        std::string target = php::ToString(form.Value("redirect_url"));
        if (target.starts_with('/') && (target.size() < 2 || (target[1] != '/' && target[1] != '\\')))
            redirect = target;
    }
    std::optional<std::string> error;
    if (!validEmail(address))
        error = "Please enter a valid email address.";
    else if (!emailAllowed(address))
        error = "This email address is not authorized to access this site.";
    if (error) {
        std::optional<std::string> target = redirect;
        co_await showLoginForm(request, sink, error, target);
        co_return;
    }
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    std::string cookie = std::string(magicCookieName) + "=" + cookieValue(address, now.count()) +
                         "; Path=/; Max-Age=" + std::to_string(magicCookieLifetime) + "; HttpOnly; SameSite=Lax";
    auto answer = psr7::NewResponse(302, {{"Location", {redirect}}, {"Set-Cookie", {cookie}}}, "");
    if (!answer) {
        sink->Close();
        co_return;
    }
    co_await send(request, sink, answer->String());
}

bool Authenticator::emailAllowed(std::string_view address) const {
    auto patterns = config_.AllowedMagicAuthPatterns();
    if (patterns.empty()) return true;
    std::string lowered = psr7::ASCIIToLower(address);
    for (const auto& p : patterns) {
        std::string pattern = psr7::ASCIIToLower(php::Trim(p));
        if (pattern.starts_with('@') ? lowered.ends_with(pattern) : lowered == pattern) return true;
    }
    return false;
}

std::string Authenticator::signature(std::string_view text) const {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret_.data(), static_cast<int>(secret_.size()),
         reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest, &length);
    std::string out;
    for (unsigned int i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
    return out;
}

std::string Authenticator::cookieValue(std::string_view address, std::int64_t issued) const {
    std::string signed_ = std::string(address) + "|" + std::to_string(issued);
    return ws::base64(signed_ + "|" + signature(signed_));
}

bool Authenticator::hasValidCookie(const psr7::Request& request, std::int64_t now) const {
    std::string header = firstValue(request, "cookie");
    if (header.empty() || secret_.empty()) return false;
    std::string value;
    for (auto part : php::Explode(";", header)) {
        part = php::Trim(part);
        auto eq = part.find('=');
        if (eq == std::string_view::npos) continue;
        if (php::Trim(part.substr(0, eq)) == magicCookieName) value = std::string(php::Trim(part.substr(eq + 1)));
    }
    if (value.empty() || value == "0") return false;
    std::string decoded = base64DecodeLenient(value);
    auto parts = php::Explode("|", decoded);
    if (parts.size() != 3) return false;
    std::string expected = signature(std::string(parts[0]) + "|" + std::string(parts[1]));
    if (expected.size() != parts[2].size() || CRYPTO_memcmp(expected.data(), parts[2].data(), expected.size()) != 0)
        return false;
    return now - php::ToInt(php::Value(std::string(parts[1]))) <= magicCookieLifetime;
}

task<> Authenticator::showLoginForm(const psr7::Request& request, std::shared_ptr<ResponseSink> sink,
                                    std::optional<std::string> error, std::optional<std::string> redirect) const {
    std::string url = redirect ? *redirect : request.URI().Path();
    const std::string& query = request.URI().Query();
    if (!query.empty() && query != "0") url += "?" + query;
    std::string page = view_(error, url);
    auto answer = psr7::NewResponse(
        401, {{"Content-Type", {"text/html; charset=UTF-8"}}, {"Content-Length", {std::to_string(page.size())}}}, page);
    if (!answer) {
        sink->Close();
        co_return;
    }
    co_await send(request, sink, answer->String());
}

task<> Authenticator::send(const psr7::Request& request, std::shared_ptr<ResponseSink> sink, std::string answer) const {
    std::string id = firstValue(request, "x-ravlin-request-id");
    if (!id.empty() && logger_) logger_->LogResponseByID(id, answer);
    co_await sink->SendText(answer);
    sink->Close();
}

}  // namespace ravlin::client
