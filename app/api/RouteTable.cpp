#include "app/api/RouteTable.h"

#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>

#include "app/api/StudioSocketAuth.h"
#include "platform/net/LoopbackAddress.h"
#include "platform/net/SocketOwner.h"

namespace plix {
namespace {

using platform::http::Request;
using platform::http::Response;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

struct Entry {
    const char* method;
    const char* path;
    RouteAccess access;
};

// The routes of the server in registration order. Intake carries whole dumps and mails, so its limits are wide.
const Entry table[] = {
    {"", "/ws", {OriginRule::tokenOnly, BodyType::none, true, 64 * KiB}},
    // The Studio's socket and token, on this port for the user's own programs alone: no browser (a browser always
    // sends an Origin there) gets either but through the web server's page listener.
    {"", "/ai/ws", {OriginRule::noOrigin, BodyType::none, false, 64 * KiB}},
    {"POST", "/ai/dev-ensure", {OriginRule::allowedOrigin, BodyType::json, false, 64 * KiB}},
    {"POST", "/ai-context", {OriginRule::allowedOrigin, BodyType::json, false, 8 * MiB}},
    {"POST", "/cli-prompt", {OriginRule::noOrigin, BodyType::json, false, 4 * MiB}},
    {"POST", "/cli-exit", {OriginRule::noOrigin, BodyType::json, false, 64 * KiB}},
    {"POST", "/v2/email/outbound-emails", {OriginRule::noOrigin, BodyType::json, false, 64 * MiB}},
    {"GET", "/dumps", {OriginRule::tokenOnly, BodyType::none, true, 64 * KiB}},
    {"POST", "/service-status", {OriginRule::noOrigin, BodyType::form, false, 64 * KiB}},
    {"GET", "/app-server/boot", {OriginRule::anyOrigin, BodyType::none, false, 64 * KiB}},
    {"GET", "/app-server/status", {OriginRule::allowedOrigin, BodyType::none, false, 64 * KiB}},
    {"POST", "/app-server/restart", {OriginRule::allowedOrigin, BodyType::none, false, 64 * KiB}},
    {"POST", "/fpm/repair", {OriginRule::allowedOrigin, BodyType::none, false, 64 * KiB}},
    {"POST", "/workspaces/serve", {OriginRule::allowedOrigin, BodyType::json, false, 64 * KiB}},
    {"POST", "/workspaces/engine", {OriginRule::noOrigin, BodyType::json, false, 64 * KiB}},
    {"POST", "/workspaces/engine/release", {OriginRule::noOrigin, BodyType::json, false, 64 * KiB}},
    {"POST", "/workspaces/event", {OriginRule::noOrigin, BodyType::json, false, 64 * KiB}},
    {"GET", "/fpm/status", {OriginRule::allowedOrigin, BodyType::none, false, 64 * KiB}},
    {"POST", "/studio/badge-failed", {OriginRule::allowedOrigin, BodyType::json, false, 64 * KiB}},
    {"POST", "/studio/token", {OriginRule::noOrigin, BodyType::none, false, 64 * KiB}},
    {"POST", "/payload", {OriginRule::noOrigin, BodyType::form, false, 64 * MiB}},
    {"POST", "/payloads", {OriginRule::noOrigin, BodyType::json, false, 64 * MiB}},
};

struct PageEntry {
    const char* method;
    const char* path;
    PageAccess access;
};

// The Studio's token and socket act for the user, from the Studio's origin alone; the page's reports are data; the error pages' and the badge's routes have always
// been open to every visitor of a site. The app-server routes are the web server's own boot request and the boot
// page's status and restart, which check the site's page token themselves.
const PageEntry pageTable[] = {
    {"POST", "/studio/token", {true, true}},
    {"", "/ai/ws", {true, true}},
    {"GET", "/studio/window", {.window = true}},
    {"POST", "/ai-context", {true}},
    {"POST", "/studio/badge-failed", {false}},
    {"POST", "/fpm/repair", {false}},
    {"GET", "/fpm/status", {false}},
    {"GET", "/app-server/boot", {false}},
    {"GET", "/app-server/status", {false}},
    {"POST", "/app-server/restart", {false}},
};

// An address and port as nginx writes them ("127.0.0.1", "::1", "::ffff:127.0.0.1"); an IPv4 address mapped
// into IPv6 is taken as IPv4, as the browser's socket is one.
std::optional<sockaddr_storage> socketAddress(const QString& address, const QString& port) {
    bool valid = false;
    const uint number = port.toUInt(&valid);
    if (!valid || number == 0 || number > 65535) return std::nullopt;
    sockaddr_storage storage{};
    const QByteArray text = address.toLatin1();
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, text.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(quint16(number));
        return storage;
    }
    in6_addr six{};
    if (::inet_pton(AF_INET6, text.constData(), &six) != 1) return std::nullopt;
    if (IN6_IS_ADDR_V4MAPPED(&six)) {
        v4->sin_family = AF_INET;
        std::memcpy(&v4->sin_addr, &six.s6_addr[12], 4);
        v4->sin_port = htons(quint16(number));
        return storage;
    }
    v6->sin6_family = AF_INET6;
    v6->sin6_addr = six;
    v6->sin6_port = htons(quint16(number));
    return storage;
}

// The lower-case site host of a page route's Host header, when the web server serves it.
std::optional<QString> servedHost(const Request& request, const ServedOrigins& served) {
    const std::string* host = request.header("host");
    if (!host || host->empty()) return std::nullopt;
    const QString name = QString::fromStdString(*host).toLower();
    const QString origin = QStringLiteral("http://") + name +
                           (served.httpPort == 80 ? QString() : QLatin1Char(':') + QString::number(served.httpPort));
    std::optional<QString> found = servedOriginHost(origin, served);
    if (!found || *found != name) return std::nullopt;
    return found;
}

bool hasBody(const Request& request) {
    if (const std::string* length = request.header("content-length")) return *length != "0";
    return request.header("transfer-encoding") != nullptr;
}

}  // namespace

RouteAccess routeAccessFor(const std::string& method, const std::string& path) {
    for (const Entry& entry : table)
        if (method == entry.method && path == entry.path) return entry.access;
    RouteAccess access;
    if (path.rfind("/cli/", 0) == 0) {
        access.origin = OriginRule::noOrigin;
        access.body = method == "POST" ? BodyType::json : BodyType::none;
    }
    return access;
}

std::vector<std::pair<std::string, std::string>> listedRoutes() {
    std::vector<std::pair<std::string, std::string>> routes;
    for (const Entry& entry : table) routes.emplace_back(entry.method, entry.path);
    return routes;
}

bool isAllowedHost(const Request& request, std::uint16_t port) {
    const std::string* host = request.header("host");
    if (!host) return false;
    QString value = QString::fromStdString(*host).toLower();
    const QString suffix = ':' + QString::number(port);
    return value == "127.0.0.1" + suffix || value == "[::1]" + suffix || value == "localhost" + suffix;
}

bool isAllowedOrigin(const Request& request, std::uint16_t port, const ServedOrigins& served) {
    const std::string* origin = request.header("origin");
    if (!origin) return true;
    const QString text = QString::fromStdString(*origin);
    // The server's own page; another program's page on a loopback port is not this server.
    const QString own = QStringLiteral(":") + QString::number(port);
    for (const char* name : {"http://127.0.0.1", "http://localhost", "http://[::1]"})
        if (text.compare(QLatin1String(name) + own, Qt::CaseInsensitive) == 0) return true;
    // The Studio's own page; its token route mints for nothing else.
    if (text == studioOrigin(served)) return true;
    // The workspace serve route is asked by pages of workspaces not served yet; the routes that give or take more
    // check the origin again themselves.
    return servedOriginHost(text, served, UnservedWorkspaces::accepted).has_value();
}

std::optional<PageAccess> pageAccessFor(const std::string& method, const std::string& path) {
    for (const PageEntry& entry : pageTable)
        if (method == entry.method && path == entry.path) return entry.access;
    return std::nullopt;
}

std::optional<uid_t> peerOwner(const Request& request) {
    const std::string* peer = request.header("x-plix-peer");
    if (!peer) return std::nullopt;
    const QStringList parts = QString::fromStdString(*peer).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    const std::optional<sockaddr_storage> client = socketAddress(parts[0], parts[1]);
    const std::optional<sockaddr_storage> server = socketAddress(parts[2], parts[3]);
    if (!client || !server || !platform::net::isLoopback(*client)) return std::nullopt;
    // The socket asked about is the client's: its own end is the client end, its peer the web server's.
    const auto owner = platform::net::remoteSocketOwner(*server, *client);
    if (!owner) return std::nullopt;
    return *owner;
}

bool peerIsOwnUser(const Request& request) {
    const std::optional<uid_t> owner = peerOwner(request);
    return owner && *owner == ::geteuid();
}

std::optional<Response> checkPageRequest(const Request& request, const RouteAccess& access, const PageAccess& page,
                                         const ServedOrigins& served) {
    // The web server's own question before it serves the Studio window's document: under the Studio's host; who
    // the browser is, the route asks itself.
    if (page.window) {
        const std::string* host = request.header("host");
        if (!host || QString::fromStdString(*host).toLower() != QLatin1String(studioHostName))
            return Response::empty(403);
        return std::nullopt;
    }
    if (page.studio) {
        const std::string* host = request.header("host");
        const std::string* origin = request.header("origin");
        if (!host || QString::fromStdString(*host).toLower() != QLatin1String(studioHostName) || !origin ||
            QString::fromStdString(*origin) != studioOrigin(served))
            return Response::empty(403);
        const std::optional<uid_t> owner = peerOwner(request);
        if (!owner) return Response::empty(403);
        // Another account's browser: the web server at this address is this account's, so that account's Studio
        // says the address is not its own (its Plix serves nowhere here). Nothing else is told.
        if (*owner != ::geteuid())
            return Response{.status = 403,
                            .headers = {{"Content-Type", "application/json"}},
                            .body = R"({"error":"another account's web server"})"};
        return std::nullopt;
    }
    const std::optional<QString> host = servedHost(request, served);
    if (!host) return Response::empty(403);
    const std::string* origin = request.header("origin");
    if (origin && servedOriginHost(QString::fromStdString(*origin), served) != *host) return Response::empty(403);
    if (page.ownBrowser && (!origin || !peerIsOwnUser(request))) return Response::empty(403);
    if (access.body != BodyType::none && hasBody(request)) {
        const QString want = access.body == BodyType::json ? QStringLiteral("application/json")
                                                           : QStringLiteral("application/x-www-form-urlencoded");
        if (mediaType(request) != want) return Response::empty(415);
    }
    return std::nullopt;
}

QString mediaType(const Request& request) {
    const std::string* type = request.header("content-type");
    if (!type) return {};
    QString value = QString::fromStdString(*type);
    return value.left(value.indexOf(';')).trimmed().toLower();
}

std::optional<Response> checkRequest(const Request& request, const RouteAccess& access, const GuardContext& context) {
    switch (access.origin) {
    case OriginRule::noOrigin:
        if (request.header("origin")) return Response::empty(403);
        break;
    case OriginRule::allowedOrigin:
        if (!isAllowedOrigin(request, context.port(), context.servedOrigins())) return Response::empty(403);
        break;
    case OriginRule::tokenOnly:
    case OriginRule::anyOrigin: break;
    }
    if (access.needsToken) {
        const std::string* given = request.queryValue("token");
        QString expected = context.token();
        if (!given || expected.isEmpty() || !constantTimeEqual(QByteArray::fromStdString(*given), expected.toUtf8()))
            return Response::empty(403);
    }
    if (access.body != BodyType::none && hasBody(request)) {
        const QString want = access.body == BodyType::json ? QStringLiteral("application/json")
                                                           : QStringLiteral("application/x-www-form-urlencoded");
        if (mediaType(request) != want) return Response::empty(415);
    }
    return std::nullopt;
}

Response answerUnmatched(const platform::http::Router& router, const Request& request, const GuardContext& context) {
    const std::string* origin = request.header("origin");
    const std::string* wanted = request.header("access-control-request-method");
    if (request.method != "OPTIONS" || !origin || !wanted) return Response::empty(404);
    auto routes = router.routesForPath(request.path);
    if (routes.empty()) return Response::empty(404);
    for (const platform::http::Route* route : routes) {
        if (!route->method.empty() && route->method != *wanted) continue;
        RouteAccess access = routeAccessFor(route->method, route->pattern);
        if (access.origin != OriginRule::allowedOrigin || access.needsToken) continue;
        if (!isAllowedOrigin(request, context.port(), context.servedOrigins())) break;
        Response response = Response::empty(204);
        response.headers = {{"Access-Control-Allow-Origin", *origin},
                            {"Access-Control-Allow-Methods", *wanted},
                            {"Access-Control-Allow-Headers", "content-type, x-plix-host"},
                            {"Access-Control-Max-Age", "600"},
                            {"Vary", "Origin"}};
        return response;
    }
    return Response::empty(403);
}

void allowReadingBy(const Request& request, Response& response) {
    if (const std::string* origin = request.header("origin")) {
        response.headers.emplace_back("Access-Control-Allow-Origin", *origin);
        response.headers.emplace_back("Vary", "Origin");
    }
}

QString localTopLevelDomain() { return localServedOrigins().topLevelDomain; }

}  // namespace plix
