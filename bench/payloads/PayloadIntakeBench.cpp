// Payloads per second: dump batches posted on a kept-alive connection to a bare Boost.Beast handler that reads
// and discards them (the baseline), and to the internal API server's "/payloads", timed until every payload is
// ingested, stored on the main thread and pushed to a page listening on "/ws".
// Run: build/default/bin/payload_intake_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/PlixConfig.h"
#include "bench/support/Loopback.h"
#include "bench/support/PrivateHome.h"

namespace {

using plixbench::connectTo;
using plixbench::roundTrip;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

using plixbench::BareBeastServer;

constexpr int payloadsPerBatch = 50;
constexpr int batchesPerRound = 20;

// A batch like the loader's: dumps and queries of one web request.
std::string batchBody(int round) {
    plix::JsonValue payloads = plix::JsonValue::array();
    for (int i = 0; i < payloadsPerBatch; ++i) {
        plix::JsonValue payload{{"payload_type", i % 3 ? "dump" : "executed_query"},
                                {"payload_name", i % 3 ? "dump" : "query"},
                                {"request_id", "r" + std::to_string(round)},
                                {"site_path", "/home/dev/Sites/shop"},
                                {"date", "2025-01-31T10:20:30Z"},
                                {"location", "/home/dev/Sites/shop/app/Http/Controller.php:42"},
                                {"data", {{"sql", "select * from users where id = ? and status = ?"},
                                          {"bindings", {i, "active"}},
                                          {"time", 1.25},
                                          {"dump", "Array\n(\n    [id] => 42\n    [name] => Ann\n)\n"}}}};
        payloads.push_back(payload.dump());
    }
    return plix::JsonValue{{"version", 1}, {"request_id", "r" + std::to_string(round)}, {"payloads", payloads},
                           {"request", {{"sapi", "fpm-fcgi"}, {"kind", "web"}, {"final", false}}}}
        .dump();
}

std::string request(std::uint16_t port, const std::string& body) {
    return "POST /payloads HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::uint16_t barePort;
plix::InternalAPIServer* api;
std::atomic<long> storedCalls{0};

void BM_BareBeastDiscards(benchmark::State& state) {
    std::vector<std::string> requests;
    for (int i = 0; i < batchesPerRound; ++i) requests.push_back(request(barePort, batchBody(i)));
    int fd = connectTo(barePort);
    std::string buffer;
    for (auto _ : state) {
        for (const std::string& r : requests)
            if (!roundTrip(fd, r, buffer)) {
                state.SkipWithError("request failed");
                break;
            }
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * batchesPerRound * payloadsPerBatch);
}

void BM_PayloadsIntoTheStore(benchmark::State& state) {
    std::vector<std::string> requests;
    for (int i = 0; i < batchesPerRound; ++i) requests.push_back(request(api->port(), batchBody(i)));
    int fd = connectTo(api->port());
    std::string buffer;
    for (auto _ : state) {
        const long before = storedCalls.load();
        for (const std::string& r : requests)
            if (!roundTrip(fd, r, buffer)) {
                state.SkipWithError("request failed");
                break;
            }
        // Until every batch has been ingested, pushed and stored on the main thread.
        while (storedCalls.load() < before + batchesPerRound)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    ::close(fd);
    state.SetItemsProcessed(state.iterations() * batchesPerRound * payloadsPerBatch);
}

BENCHMARK(BM_BareBeastDiscards)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PayloadsIntoTheStore)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    plix::PlixConfig::update([](plix::PlixConfig& config) { config.apiPort = 0; });

    BareBeastServer bare(R"({"accepted":50})", "application/json");
    barePort = bare.port;

    plix::InternalAPIServer server;
    server.sendPortToHelper = [](quint16) {};
    server.start();
    if (server.status() != plix::ServiceStatus::active) return 1;
    api = &server;
    QObject::connect(&server, &plix::InternalAPIServer::storedPayloadsChanged, [] { ++storedCalls; });

    // A page on the dumps socket that reads and drops what it is sent.
    asio::io_context ioc;
    beast::websocket::stream<tcp::socket> page(ioc);
    asio::connect(page.next_layer(), std::vector{tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port())});
    page.handshake("127.0.0.1:" + std::to_string(server.port()), ("/ws?token=" + server.dumpsToken()).toStdString());
    std::thread reader([&] {
        for (;;) {
            beast::flat_buffer buffer;
            boost::system::error_code ec;
            page.read(buffer, ec);
            if (ec) return;
        }
    });

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    boost::system::error_code ec;
    page.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    reader.join();
    server.stop();
    return 0;
}
