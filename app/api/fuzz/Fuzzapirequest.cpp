// The internal API server's reading of requests from arbitrary client bytes: the real HTTP server and router with
// the API's routes and their guards (Host, Origin, token, media type, body limit). No crash; a handler runs only for
// a request its guard let through, with a body within the route's limit; every answer is one HTTP response.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/api/fuzz/ApiFuzzServer.h"
#include "platform/json/JsonEncoder.h"

namespace {

using platform::http::Request;
using platform::http::Response;

const char* const routes[][2] = {
    {"", "/ws"},
    {"", "/ai/ws"},
    {"POST", "/ai/dev-ensure"},
    {"POST", "/ai-context"},
    {"POST", "/cli-prompt"},
    {"POST", "/cli-exit"},
    {"POST", "/v2/email/outbound-emails"},
    {"GET", "/dumps"},
    {"POST", "/service-status"},
    {"GET", "/app-server/boot"},
    {"GET", "/app-server/status"},
    {"POST", "/app-server/restart"},
    {"POST", "/fpm/repair"},
    {"POST", "/workspaces/serve"},
    {"POST", "/workspaces/engine"},
    {"GET", "/fpm/status"},
    {"POST", "/studio/token"},
    {"POST", "/payload"},
    {"POST", "/payloads"},
    {"GET", "/cli/dumps"},
    {"GET", "/cli/mail/:id"},
    {"POST", "/cli/mail/delete"},
    {"GET", "/cli/status"},
    {"POST", "/cli/processes"},
    {"GET", "/cli/processes/output"},
};

}  // namespace

void plix::fuzz::addRoutes(platform::http::Router& router) {
    for (const auto& [method, path] : routes) {
        const plix::RouteAccess access = plix::routeAccessFor(method, path);
        plix::fuzz::addGuardedRoute(router, method, path, [access](Request& request) {
            // What the guard let through holds what it checked.
            if (plix::checkRequest(request, access, plix::fuzz::guardContext()) ||
                !plix::isAllowedHost(request, plix::fuzz::apiPort))
                std::abort();
            if (request.body.size() > access.bodyLimit) std::abort();
            if (request.isWebSocketUpgrade) return Response::empty(400);
            if (access.body == plix::BodyType::json) (void)platform::json::parse(request.body);
            Response response;
            response.body = request.method + " " + request.path;
            plix::allowReadingBy(request, response);
            return response;
        });
    }
}
