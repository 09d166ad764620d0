#include "app/api/RouteTable.h"

#include "app/api/StudioSocketAuth.h"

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
    {"", "/ai/ws", {OriginRule::allowedOrigin, BodyType::none, false, 64 * KiB}},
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
    {"POST", "/studio/token", {OriginRule::allowedOrigin, BodyType::none, false, 64 * KiB}},
    {"POST", "/payload", {OriginRule::noOrigin, BodyType::form, false, 64 * MiB}},
    {"POST", "/payloads", {OriginRule::noOrigin, BodyType::json, false, 64 * MiB}},
};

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
    // The workspace serve route is asked by pages of workspaces not served yet; the routes that give or take more
    // check the origin again themselves.
    return servedOriginHost(text, served, UnservedWorkspaces::accepted).has_value();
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
