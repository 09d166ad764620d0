#pragma once
// Who may reach each route of the internal API server, and the checks that keep web pages from driving it:
// the Host of every request must name this server (no DNS rebinding); a browser's Origin must be the server
// itself or a page the web server serves for a site, and command-line and intake routes take no Origin at all;
// the Dumps page's routes need the per-start token; bodies are read only as the media type the route expects.
#include <QString>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "app/api/ServedOrigin.h"
#include "platform/http/HttpServer.h"

namespace plix {

enum class OriginRule {
    allowedOrigin,  // none, the server's own origin, or a page the web server serves for a site
    noOrigin,  // clients that are not browsers: any Origin header is refused
    tokenOnly,  // the application's own page: the per-start token stands in for the origin
    anyOrigin,  // nginx on behalf of a site's visitor, whose Origin it passes on; the Host check still holds
};

enum class BodyType { none, json, form };

struct RouteAccess {
    OriginRule origin = OriginRule::allowedOrigin;
    BodyType body = BodyType::none;
    bool needsToken = false;
    std::size_t bodyLimit = std::size_t(64) << 10;
};

// The access of a route of the table by method ("" for any) and path; routes outside the table get the
// default, and every "/cli/" route takes no Origin.
RouteAccess routeAccessFor(const std::string& method, const std::string& path);

// What the checks need to know of the running server.
struct GuardContext {
    std::function<std::uint16_t()> port;  // the bound port
    std::function<QString()> token;  // the per-start token of the Dumps page
    std::function<ServedOrigins()> servedOrigins;  // read at each request
};

// The Host header names 127.0.0.1, [::1] or localhost with the server's port.
bool isAllowedHost(const platform::http::Request& request, std::uint16_t port);
// No Origin, the server's own (http on a loopback name with its port), or a page of the web server's sites
// (`servedOriginHost`, workspace-shaped names under a site included).
bool isAllowedOrigin(const platform::http::Request& request, std::uint16_t port, const ServedOrigins& served);
// The media type before ";", lower-cased.
QString mediaType(const platform::http::Request& request);

// The head check of one route (refusal with its status, or none).
std::optional<platform::http::Response> checkRequest(const platform::http::Request& request, const RouteAccess& access,
                                                     const GuardContext& context);
// Answers a browser's preflight for a route that pages may call; anything else is refused or not found.
platform::http::Response answerUnmatched(const platform::http::Router& router, const platform::http::Request& request,
                                         const GuardContext& context);
// A page whose Origin passed may read the reply.
void allowReadingBy(const platform::http::Request& request, platform::http::Response& response);

// The top-level domain in the site tool's configuration ("test" when it cannot be read).
QString localTopLevelDomain();

}  // namespace plix
