#pragma once
// Who may reach each route of the internal API server, and the checks that keep web pages from driving it:
// the Host of every request must name this server (no DNS rebinding); a browser's Origin must be the server
// itself or a page the web server serves for a site, and command-line and intake routes take no Origin at all;
// the Dumps page's routes need the per-start token; bodies are read only as the media type the route expects.
#include <QString>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// The routes the table names, by method ("" for any) and path, in its order; the "/cli/" routes it does not name
// take the rule of all of them.
std::vector<std::pair<std::string, std::string>> listedRoutes();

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

// The routes pages reach through their own site: the web server forwards them to the page listener's Unix socket,
// with the site's Host and, in "X-Plix-Peer", the two ends of the browser's connection to it
// ("<client address> <client port> <server address> <server port>").
struct PageAccess {
    // Only a connection of this user's own programs (the browser) may call it: the kernel's owner of the client end
    // is checked, and the request must carry its page's Origin. Otherwise any account of the machine may, as
    // through the web server before.
    bool ownBrowser = false;
    // The Studio's own routes (its token and socket): asked under the Studio's host by its own origin alone, never
    // by a site's page, where any of the site's scripts runs.
    bool studio = false;
    // The record of a Studio window's document (`StudioWindowGrants`), asked by the web server before it serves
    // one, under the Studio's host. Served on the page listener alone, never on the API port.
    bool window = false;
};
std::optional<PageAccess> pageAccessFor(const std::string& method, const std::string& path);

// The head check of a page route: the Host is a site (or workspace, or the build dashboard) the web server
// serves, or for the Studio's routes the Studio's host with its origin, an Origin is that very site's page (so a page of one site never acts for another), the browser is this
// user's where the route needs it, and the body is of the route's media type.
std::optional<platform::http::Response> checkPageRequest(const platform::http::Request& request,
                                                         const RouteAccess& access, const PageAccess& page,
                                                         const ServedOrigins& served);
// The owner of the client end of the connection "X-Plix-Peer" names, while it is open; none otherwise.
std::optional<uid_t> peerOwner(const platform::http::Request& request);
// Whether the connection "X-Plix-Peer" names is open and its client end belongs to this process's user.
bool peerIsOwnUser(const platform::http::Request& request);

// The top-level domain in the site tool's configuration ("test" when it cannot be read).
QString localTopLevelDomain();

}  // namespace plix
