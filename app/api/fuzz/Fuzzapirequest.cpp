// The internal API server's reading of requests from arbitrary client bytes: the real HTTP server and router with
// the API's routes and their guards (Host, Origin, token, media type, body limit). No crash; a handler runs only for
// a request its guard let through, with a body within the route's limit; every answer is one HTTP response.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/api/RouteTable.h"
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
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < size;) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    std::string answer;
    char chunk[16384];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 5000) <= 0) break;  // a server that neither answers nor closes is caught by -timeout
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, std::size_t(n));
    }
    writer.join();
    ::close(fd);
    if (!answer.empty() && !answer.starts_with("HTTP/1.")) std::abort();
    return 0;
}
