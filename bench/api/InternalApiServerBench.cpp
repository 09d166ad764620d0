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
#include "bench/support/Loopback.h"
#include "bench/support/PrivateHome.h"
#include "app/insights/InsightsPipeline.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

using plixbench::connectTo;
using plixbench::roundTrip;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

using plixbench::BareBeastServer;

// Filled in by main before the benchmarks start and only read after that, so the benchmark threads
// share them without a lock.
std::uint16_t barePort, trivialPort, guardPort;

// Runs in each benchmark thread with a socket and buffer of its own. With keepAlive 1 it connects
// once, before the timed loop; with 0 the connect and close happen inside the loop and count
// towards each request's time.
void run(benchmark::State& state, std::uint16_t port, const std::string& extraHeaders) {
    const bool keepAlive = state.range(0) == 1;
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // extraHeaders must be empty or end in CRLF, since the next header or the closing blank line
    // follows it directly.
    const std::string request = "GET /app-server/status HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders +
                                (keepAlive ? "" : "Connection: close\r\n") + "\r\n";
    std::string buffer;
    int fd = keepAlive ? connectTo(port) : -1;
    for (auto _ : state) {
        if (!keepAlive) fd = connectTo(port);
        if (fd < 0 || !roundTrip(fd, request, buffer)) {
            // SkipWithError does not leave a range-for loop by itself, hence the break.
            state.SkipWithError("request failed");
            break;
        }
        if (!keepAlive) {
            ::close(fd);
            // Forgetting the descriptor keeps the close after the loop from hitting a number that
            // another thread may have been given since.
            fd = -1;
        }
    }
    // Closes the kept connection, or a new one whose round trip failed before the loop could close
    // it.
    if (fd >= 0) ::close(fd);
    state.SetItemsProcessed(state.iterations());
}

void BM_BareBeast(benchmark::State& state) { run(state, barePort, ""); }
void BM_TrivialRoute(benchmark::State& state) { run(state, trivialPort, ""); }
void BM_GuardPath(benchmark::State& state) { run(state, guardPort, "Origin: http://myapp.test\r\n"); }

// Four cases per function: kept or new connections, each with 1 and 4 threads. Real time is used
// because a client thread mostly waits for the answer, and waiting costs it no CPU time.
#define PLIX_CASES(fn) \
    BENCHMARK(fn)->ArgName("keepAlive")->Arg(1)->Arg(0)->Threads(1)->Threads(4)->UseRealTime()->MinTime(1.0)
PLIX_CASES(BM_BareBeast);
PLIX_CASES(BM_TrivialRoute);
PLIX_CASES(BM_GuardPath);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    plix::PlixConfig::update([](plix::PlixConfig& config) { config.apiPort = 0; });

    BareBeastServer bare("ok");
    barePort = bare.port;

    platform::http::HttpServer trivial;
    trivial.router().add("GET", "/app-server/status", [](platform::http::Request&) {
        platform::http::Response r;
        r.body = "ok";
        return r;
    });
    if (!trivial.start(0)) return 1;
    trivialPort = *trivial.boundPort();

    plix::InsightsPipeline insights;
    plix::InternalAPIServer api(insights, nullptr);
    api.sendPortToHelper = [](quint16) {};
    // Same path and body as the trivial route, so the two rows differ by the servers' work, not
    // the handler's.
    api.addRoute("GET", "/app-server/status", [](platform::http::Request&) { return plix::api::textReply("ok"); });
    api.start();
    // start() is used without a result here, so the status tells whether the port can be read.
    if (api.status() != plix::ServiceStatus::active) return 1;
    guardPort = api.port();

    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    api.stop();
    trivial.stop();
    return 0;
}
