// The internal API server's reading of requests from arbitrary client bytes: the real HTTP server and router with
// the API's routes and their guards (Host, Origin, token, media type, body limit). No crash; a handler runs only for
// a request its guard let through, with a body within the route's limit; every answer is one HTTP response.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/api/RouteTable.h"
#include "app/api/fuzz/LoopbackExchange.h"
#include "platform/json/JsonEncoder.h"

namespace {

using platform::http::Request;
using platform::http::Response;

const char* const routes[][2] = {
    {"", "/ws"}, {"", "/ai/ws"}, {"POST", "/ai/dev-ensure"}, {"POST", "/ai-context"}, {"POST", "/cli-prompt"},
    {"POST", "/cli-exit"}, {"POST", "/v2/email/outbound-emails"}, {"GET", "/dumps"}, {"POST", "/service-status"},
    {"GET", "/app-server/boot"}, {"GET", "/app-server/status"}, {"POST", "/app-server/restart"}, {"POST", "/fpm/repair"},
    {"POST", "/workspaces/serve"}, {"POST", "/workspaces/engine"}, {"GET", "/fpm/status"}, {"POST", "/studio/token"},
    {"POST", "/payload"}, {"POST", "/payloads"}, {"GET", "/cli/dumps"}, {"GET", "/cli/mail/:id"},
    {"POST", "/cli/mail/delete"}, {"GET", "/cli/status"}, {"POST", "/cli/processes"}, {"GET", "/cli/processes/output"},
};

const QString token = QStringLiteral("0123456789abcdef0123456789abcdef");
// The port the checks take as the server's: the samples name it in Host, whatever port the run bound.
constexpr std::uint16_t apiPort = 2304;

std::uint16_t startServer() {
    // The server's own folders (the site tool's configuration it reads the domain from) in a folder of the run.
    char home[] = "/tmp/plix-fuzz-api-XXXXXX";
    if (::mkdtemp(home) == nullptr) std::abort();
    ::setenv("HOME", home, 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::setenv(name, home, 1);
    static auto* server = new platform::http::HttpServer();
    server->limits.headerTimeout = std::chrono::milliseconds(2000);
    server->limits.bodyTimeout = std::chrono::milliseconds(2000);
    const plix::GuardContext context{[] { return apiPort; }, [] { return token; }, [] { return QStringLiteral("test"); }};
    platform::http::Router& router = server->router();
    router.filter = [](const Request& request) -> std::optional<Response> {
        if (!plix::isAllowedHost(request, apiPort)) return Response::empty(403);
        return std::nullopt;
    };
    router.unmatched = [&router, context](Request& request) { return plix::answerUnmatched(router, request, context); };
    for (const auto& [method, path] : routes) {
        const plix::RouteAccess access = plix::routeAccessFor(method, path);
        platform::http::RouteOptions options;
        options.bodyLimit = access.bodyLimit;
        options.guard = [access, context](const Request& request) { return plix::checkRequest(request, access, context); };
        router.add(method, path, [access, context](Request& request) {
            // What the guard let through holds what it checked.
            if (plix::checkRequest(request, access, context) || !plix::isAllowedHost(request, apiPort)) std::abort();
            if (request.body.size() > access.bodyLimit) std::abort();
            if (request.isWebSocketUpgrade) return Response::empty(400);
            if (access.body == plix::BodyType::json) (void)platform::json::parse(request.body);
            Response response;
            response.body = request.method + " " + request.path;
            plix::allowReadingBy(request, response);
            return response;
        }, options);
    }
    if (!server->start(0)) std::abort();
    return *server->boundPort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint16_t port = startServer();
    const std::string answer = plix::fuzz::exchange(port, data, size);
    if (!answer.empty() && !answer.starts_with("HTTP/1.")) std::abort();
    return 0;
}
