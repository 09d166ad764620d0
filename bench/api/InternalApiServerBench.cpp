// Requests per second: a bare Boost.Beast server (thread per connection, as Beast's synchronous example), our
// embedded server with a trivial route, and the internal API server's guard path (Host, Origin with the site
// tool's domain read per request, cross-origin reply header). Kept-alive connections and a new connection per
// request. Run: build/default/bin/internal_api_bench
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <string>
#include <thread>

#include "app/api/ApiReplies.h"
#include "app/api/InternalAPIServer.h"
#include "app/foundation/PlixConfig.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// The baseline: Beast's synchronous server, one thread per connection, one fixed reply.
class BareBeastServer {
public:
    BareBeastServer() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port = acceptor_.local_endpoint().port();
        thread_ = std::thread([this] {
            for (;;) {
                boost::system::error_code ec;
                tcp::socket socket(ioc_);
                acceptor_.accept(socket, ec);
                if (ec) return;
                std::thread([s = std::move(socket)]() mutable { serve(std::move(s)); }).detach();
            }
        });
    }
    ~BareBeastServer() {
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        thread_.join();
    }
    std::uint16_t port;

private:
    static void serve(tcp::socket socket) {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        for (;;) {
            bhttp::request<bhttp::string_body> request;
            bhttp::read(socket, buffer, request, ec);
            if (ec) break;
            bhttp::response<bhttp::string_body> response{bhttp::status::ok, request.version()};
            response.body() = "ok";
            response.keep_alive(request.keep_alive());
            response.prepare_payload();
            bhttp::write(socket, response, ec);
            if (ec || !request.keep_alive()) break;
        }
        socket.shutdown(tcp::socket::shutdown_send, ec);
    }
    asio::io_context ioc_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

int connectTo(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends one request and reads its whole reply (head, then Content-Length bytes); false on any failure.
bool roundTrip(int fd, const std::string& request, std::string& buffer) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return false;
    buffer.clear();
    char chunk[4096];
    std::size_t headEnd = std::string::npos, total = 0;
    for (;;) {
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        if (headEnd == std::string::npos) {
            headEnd = buffer.find("\r\n\r\n");
            if (headEnd == std::string::npos) continue;
            std::size_t length = 0;
            auto at = buffer.find("Content-Length: ");
            if (at != std::string::npos && at < headEnd) length = std::stoul(buffer.substr(at + 16));
            total = headEnd + 4 + length;
        }
        if (buffer.size() >= total) return buffer.compare(0, 12, "HTTP/1.1 200") == 0;
    }
}

std::uint16_t barePort, trivialPort, guardPort;

void run(benchmark::State& state, std::uint16_t port, const std::string& extraHeaders) {
    const bool keepAlive = state.range(0) == 1;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string request = "GET /fpm/status HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders +
                                (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
    std::string buffer;
    int fd = keepAlive ? connectTo(port) : -1;
    for (auto _ : state) {
        if (!keepAlive) fd = connectTo(port);
        if (fd < 0 || !roundTrip(fd, request, buffer)) {
            state.SkipWithError("request failed");
            break;
        }
        if (!keepAlive) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd >= 0) ::close(fd);
    state.SetItemsProcessed(state.iterations());
}

void BM_BareBeast(benchmark::State& state) { run(state, barePort, ""); }
void BM_TrivialRoute(benchmark::State& state) { run(state, trivialPort, ""); }
void BM_GuardPath(benchmark::State& state) { run(state, guardPort, "Origin: http://myapp.test\r\n"); }

#define PLIX_CASES(fn) \
    BENCHMARK(fn)->ArgName("keepAlive")->Arg(1)->Arg(0)->Threads(1)->Threads(4)->UseRealTime()->MinTime(1.0)
PLIX_CASES(BM_BareBeast);
PLIX_CASES(BM_TrivialRoute);
PLIX_CASES(BM_GuardPath);

}  // namespace

int main(int argc, char** argv) {
    // A private home, so the server's files (configuration, key) stay out of the user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
    qputenv("XDG_RUNTIME_DIR", home.path().toUtf8());
    qputenv("PLIX_RESOURCES_DIR", (home.path() + "/resources").toUtf8());
    QCoreApplication app(argc, argv);
    plix::PlixConfig::update([](plix::PlixConfig& config) { config.apiPort = 0; });

    BareBeastServer bare;
    barePort = bare.port;

    platform::http::HttpServer trivial;
    trivial.router().add("GET", "/fpm/status", [](platform::http::Request&) {
        platform::http::Response r;
        r.body = "ok";
        return r;
    });
    if (!trivial.start(0)) return 1;
    trivialPort = *trivial.boundPort();

    plix::InternalAPIServer api;
    api.sendPortToHelper = [](quint16) {};
    api.addRoute("GET", "/fpm/status", [](platform::http::Request&) { return plix::api::textReply("ok"); });
    api.start();
    if (api.status() != plix::ServiceStatus::active) return 1;
    guardPort = api.port();

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    api.stop();
    trivial.stop();
    return 0;
}
