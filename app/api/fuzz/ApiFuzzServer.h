#pragma once
// The API server of a fuzzer's run on 127.0.0.1 with the API's Host check and guards, and one client connection
// per fuzz input. Included by one source of each fuzzer, which defines plix::fuzz::addRoutes.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "app/api/RouteTable.h"
#include "app/api/ServedOrigin.h"
#include "tests/support/FuzzFolder.h"

namespace plix::fuzz {

// The port the checks take as the server's: the samples name it in Host, whatever port the run bound.
constexpr std::uint16_t apiPort = 2304;

}  // namespace plix::fuzz

namespace plix {

// The fuzzer's process has no user's sites: the samples' sites stand in for them, read by the guards and the socket
// check alike. Any other name is a page of no site.
ServedOrigins localServedOrigins() {
    return ServedOrigins{QStringLiteral("test"), 80, 443, [](const QString& name) {
                             return name == QLatin1String("shop") || name == QLatin1String("blog");
                         }};
}

}  // namespace plix

namespace plix::fuzz {

inline const GuardContext& guardContext() {
    static const GuardContext context{
        [] { return apiPort; }, [] { return QStringLiteral("0123456789abcdef0123456789abcdef"); }, localServedOrigins};
    return context;
}

// Adds a route with the guard the API server gives it.
inline void addGuardedRoute(platform::http::Router& router, const char* method, const char* path,
                            platform::http::Handler handler) {
    const RouteAccess access = routeAccessFor(method, path);
    platform::http::RouteOptions options;
    options.bodyLimit = access.bodyLimit;
    options.guard = [access](const platform::http::Request& request) {
        return checkRequest(request, access, guardContext());
    };
    router.add(method, path, std::move(handler), options);
}

// The run's server, started by the first input.
inline platform::http::HttpServer*& server() {
    static platform::http::HttpServer* running = nullptr;
    return running;
}

// Starts the server once, after addRoutes has given it its routes; its bound port.
inline std::uint16_t startServer(const std::function<void(platform::http::Router&)>& addRoutes) {
    // The server's own folders (the site tool's configuration it reads the domain from) in a folder of the run.
    // Made before the server's stop is registered, so that it is removed after the server has stopped.
    const char* home = plix::fuzz::ownFolder("api").c_str();
    ::setenv("HOME", home, 1);
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) ::setenv(name, home, 1);
    auto* server = plix::fuzz::server() = new platform::http::HttpServer();
    server->limits.headerTimeout = std::chrono::milliseconds(2000);
    server->limits.bodyTimeout = std::chrono::milliseconds(2000);
    platform::http::Router& router = server->router();
    router.filter = [](const platform::http::Request& request) -> std::optional<platform::http::Response> {
        if (!isAllowedHost(request, apiPort)) return platform::http::Response::empty(403);
        return std::nullopt;
    };
    router.unmatched = [&router](platform::http::Request& request) {
        return answerUnmatched(router, request, guardContext());
    };
    addRoutes(router);
    if (!server->start(0)) std::abort();
    // Stopped at the run's end, before the leak check: it ends the connection threads and frees what they hold.
    std::atexit([] { plix::fuzz::server()->stop(); });
    return *server->boundPort();
}

// A client connection to the server. libFuzzer's timer signal can interrupt the connect; the connection then goes
// on by itself and is waited for. Any other failure is a fault.
inline int connectToServer(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        error = errno;
        if (error == EINTR) {
            pollfd ready{fd, POLLOUT, 0};
            while (::poll(&ready, 1, -1) < 0 && errno == EINTR) {}
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        }
    }
    if (error != 0) {
        std::fprintf(stderr, "fuzz client: no connection to the server: %s\n", std::strerror(error));
        std::abort();
    }
    return fd;
}

// Writes the bytes (then shuts the sending side) and reads what the server writes back until it closes, which
// must be HTTP responses or nothing.
inline void exchange(std::uint16_t port, const std::uint8_t* data, std::size_t size) {
    const int fd = connectToServer(port);
    std::thread writer([&] {
        for (std::size_t sent = 0; sent < size;) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            sent += std::size_t(n);
        }
        ::shutdown(fd, SHUT_WR);
    });
    std::string answer;
    char chunk[16384];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, 5000);
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) break;  // a server that neither answers nor closes is caught by -timeout
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer.append(chunk, std::size_t(n));
    }
    writer.join();
    ::close(fd);
    if (!answer.empty() && !answer.starts_with("HTTP/1.")) std::abort();
    // The client saw the close, but the connection's thread may still be freeing what it held: the leak check
    // after each input must not catch it half way. A thread that does not end is caught by -timeout.
    while (server()->openConnections() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The fuzzer's routes, given to the server before it starts.
void addRoutes(platform::http::Router& router);

}  // namespace plix::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::uint16_t port = plix::fuzz::startServer(plix::fuzz::addRoutes);
    plix::fuzz::exchange(port, data, size);
    return 0;
}
