#include "tunnel/client/ws/ServerHandshake.h"

#include <openssl/evp.h>

#include <cctype>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

#include "tunnel/client/ws/WebSocket.h"
#include "tunnel/php/core/Strings.h"
#include "tunnel/php/psr7/Ascii.h"

namespace ravlin::ws {

namespace {

constexpr std::string_view poweredBy = "Ratchet/0.4.4";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of the number at the start of s (after leading white space), 0 when there is none.
std::size_t numberLength(std::string_view s, bool& any) {
    std::size_t i = 0;
    while (i < s.size() && isSpace(s[i])) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        std::size_t j = i + 1, fraction = 0;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++fraction;
        if (digits > 0 || fraction > 0) {
            i = j;
            digits += fraction;
        }
    }
    any = digits > 0;
    if (!any) return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        std::size_t exponent = 0;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j, ++exponent;
        if (exponent > 0) i = j;
    }
    return i;
}

std::string answer(int status, std::string_view reason,
                   const std::vector<std::pair<std::string, std::string>>& headers) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason);
    for (const auto& [name, value] : headers) out += "\r\n" + name + ": " + value;
    return out + "\r\n\r\n";
}

std::vector<std::pair<std::string, std::string>> suggestion() {
    return {{"Connection", "Upgrade"},
            {"Upgrade", "websocket"},
            {"Sec-WebSocket-Version", "13"},
            {"X-Powered-By", std::string(poweredBy)}};
}

std::vector<std::pair<std::string, std::string>> plain() { return {{"X-Powered-By", std::string(poweredBy)}}; }

std::int64_t toInteger(double d) {
    if (std::isnan(d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return static_cast<std::int64_t>(d);
}

}  // namespace

double leadingFloat(std::string_view text) {
    bool any = false;
    std::size_t n = numberLength(text, any);
    if (!any) return 0;
    std::string number(text.substr(0, n));
    return std::strtod(number.c_str(), nullptr);
}

bool validWindowBits(std::string_view text) {
    bool any = false;
    std::size_t n = numberLength(text, any);
    if (!any) return false;
    std::size_t end = n;
    while (end < text.size() && isSpace(text[end])) ++end;
    if (end != text.size()) return false;
    double d = leadingFloat(text);
    return d >= 8 && d <= 15 && std::floor(d) == d;
}

std::string lenientBase64Decode(std::string_view text) {
    std::string kept;
    for (char c : text)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') kept += c;
    if (kept.size() % 4 == 1) kept.pop_back();
    if (kept.empty()) return "";
    std::size_t pad = (4 - kept.size() % 4) % 4;
    kept.append(pad, '=');
    std::string out(kept.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(kept.data()), static_cast<int>(kept.size()));
    if (n < 0) return "";
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

bool hasUpgradeToken(const std::vector<std::string>& values) {
    for (const auto& v : values) {
        std::string lowered = psr7::ASCIIToLower(v);
        for (auto piece : php::Explode(",", lowered))
            if (php::Trim(piece) == "upgrade") return true;
    }
    return false;
}

std::string checkDeflateOptions(const std::vector<std::string>& values) {
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) joined += (i ? ", " : "") + values[i];
    std::string compact;
    for (char c : joined)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') compact += c;
    for (auto offer : php::Explode(",", compact)) {
        auto parts = php::Explode(";", offer);
        if (parts[0] != "permessage-deflate") continue;
        std::set<std::string> seen;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            std::string_view part = parts[i];
            auto eq = part.find('=');
            std::string key(part.substr(0, eq));
            bool hasValue = eq != std::string_view::npos;
            std::string_view value;
            if (hasValue) {
                value = part.substr(eq + 1);
                value = value.substr(0, value.find('='));
            }
            if (key == "client_max_window_bits") {
                if (hasValue && !validWindowBits(value))
                    return key + " must have no value or a value between 8 and 15.";
            } else if (key == "server_max_window_bits") {
                if (!hasValue || !validWindowBits(value)) return key + " must have a value between 8 and 15.";
            } else if (key == "client_no_context_takeover" || key == "server_no_context_takeover") {
                if (hasValue) return key + " must not have a value.";
            } else {
                return "Option \"" + key + "\"is not valid for permessage deflate";
            }
            if (!seen.insert(key).second) return key + " specified more than once. Connection must be declined.";
        }
    }
    return "";
}

std::pair<std::string, bool> ServerHandshake(const psr7::Request& request) {
    if (psr7::ASCIIToLower(request.Method()) != "get")
        return {answer(405, "Method Not Allowed", {{"Allow", "GET"}, {"X-Powered-By", std::string(poweredBy)}}), false};
    if (leadingFloat(request.ProtocolVersion()) < 1.1)
        return {answer(505, "HTTP Version not supported", plain()), false};
    const std::string& path = request.URI().Path();
    bool pathOK = !path.empty() && path[0] == '/' && path.find('#') == std::string::npos &&
                  std::all_of(path.begin(), path.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!pathOK) return {answer(400, "Bad Request", plain()), false};
    if (request.Header("Host").size() != 1) return {answer(400, "Bad Request", plain()), false};
    auto upgrade = request.Header("Upgrade");
    if (upgrade.size() != 1 || psr7::ASCIIToLower(upgrade[0]) != "websocket")
        return {answer(426, "Upgrade header MUST be provided", suggestion()), false};
    if (!hasUpgradeToken(request.Header("Connection")))
        return {answer(400, "Connection Upgrade MUST be requested", plain()), false};
    auto key = request.Header("Sec-WebSocket-Key");
    if (key.size() != 1 || lenientBase64Decode(key[0]).size() != 16)
        return {answer(400, "Invalid Sec-WebSocket-Key", plain()), false};
    auto version = request.Header("Sec-WebSocket-Version");
    if (version.size() != 1 || toInteger(leadingFloat(version[0])) != 13)
        return {answer(426, "Upgrade Required", suggestion()), false};
    if (!request.Header("Sec-WebSocket-Protocol").empty())
        return {answer(426, "No Sec-WebSocket-Protocols requested supported", suggestion()), false};
    std::string refused = checkDeflateOptions(request.Header("Sec-Websocket-Extensions"));
    if (!refused.empty()) return {answer(400, refused, plain()), false};
    return {answer(101, "Switching Protocols",
                   {{"Upgrade", "websocket"},
                    {"Connection", "Upgrade"},
                    {"Sec-WebSocket-Accept", acceptValue(key[0])},
                    {"X-Powered-By", std::string(poweredBy)}}),
            true};
}

}  // namespace ravlin::ws
