// Payloads per second: dump batches posted on a kept-alive connection to a bare Boost.Beast handler that reads
// them and parses the batch and each of its payloads (the baseline), and to the internal API server's "/payloads"
// with the Studio store and the insights pipeline connected as in the application, timed until every payload is
// ingested, stored on the main thread, pushed to a page listening on "/ws" and taken in by the insights queue.
// Beside the wall-clock figures each side reports the CPU time of the whole process per payload (all threads),
// which the load of other programs moves less than the wall clock; the last lines give both as ratios of intake to
// baseline.
// Run: build/default/bin/payload_intake_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/PlixConfig.h"
#include "app/insights/InsightsPipeline.h"
#include "bench/support/Loopback.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/LoadConsoleReporter.h"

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
                                {"data",
                                 {{"sql", "select * from users where id = ? and status = ?"},
                                  {"bindings", {i, "active"}},
                                  {"time", 1.25},
                                  {"dump", "Array\n(\n    [id] => 42\n    [name] => Ann\n)\n"}}}};
        payloads.push_back(payload.dump());
    }
    return plix::JsonValue{{"version", 1},
                           {"request_id", "r" + std::to_string(round)},
                           {"payloads", payloads},
                           {"request", {{"sapi", "fpm-fcgi"}, {"kind", "web"}, {"final", false}}}}
        .dump();
}

std::string request(std::uint16_t port, const std::string& body) {
    return "POST /payloads HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::uint16_t barePort;
plix::InternalAPIServer* api;
plix::InsightsPipeline* insights;
std::atomic<long> storedCalls{0};
std::atomic<long> pushedRecords{0};

// What the bare handler does with a body: the batch and each payload text read as JSON.
std::string parseBatch(const std::string& body) {
    const auto batch = nlohmann::ordered_json::parse(body);
    std::size_t objects = 0;
    for (const auto& text : batch.at("payloads"))
        objects += nlohmann::ordered_json::parse(text.get_ref<const std::string&>()).is_object();
    return R"({"accepted":)" + std::to_string(objects) + "}";
}

double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One side's totals over all its iterations, for the ratios printed at the end.
struct Totals {
    double wallSeconds = 0, cpuSeconds = 0;
    long payloads = 0;
    double perSecond() const { return wallSeconds > 0 ? double(payloads) / wallSeconds : 0; }
    double cpuNanosPerPayload() const { return payloads ? cpuSeconds * 1e9 / double(payloads) : 0; }
};
Totals bareTotals, intakeTotals;

// Times the iterations on the wall clock and in process CPU time; the figures of the last run are kept.
template <typename Round>
void measure(benchmark::State& state, Totals& totals, Round round) {
    const int payloads = batchesPerRound * payloadsPerBatch;
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    for (auto _ : state)
        if (!round()) {
            state.SkipWithError("request failed");
            break;
        }
    totals.cpuSeconds = processCpuSeconds() - cpuStart;
    totals.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    totals.payloads = long(state.iterations()) * payloads;
    state.SetItemsProcessed(totals.payloads);
    state.counters["cpu_ns_per_payload"] = totals.cpuNanosPerPayload();
}

void BM_BareBeastParses(benchmark::State& state) {
    std::vector<std::string> requests;
    for (int i = 0; i < batchesPerRound; ++i) requests.push_back(request(barePort, batchBody(i)));
    int fd = connectTo(barePort);
    std::string buffer;
    measure(state, bareTotals, [&] {
        for (const std::string& r : requests)
            if (!roundTrip(fd, r, buffer)) return false;
        return true;
    });
    ::close(fd);
}

void BM_PayloadsIntoTheStore(benchmark::State& state) {
    std::vector<std::string> requests;
    for (int i = 0; i < batchesPerRound; ++i) requests.push_back(request(api->port(), batchBody(i)));
    int fd = connectTo(api->port());
    std::string buffer;
    measure(state, intakeTotals, [&] {
        const long stored = storedCalls.load(), pushed = pushedRecords.load();
        for (const std::string& r : requests)
            if (!roundTrip(fd, r, buffer)) return false;
        // Until every batch has been stored on the main thread, every payload pushed to the page, and the insights
        // queue has taken in what it was handed. The waits sleep, so that waiting costs no CPU time.
        while (storedCalls.load() < stored + batchesPerRound)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        for (long n; (n = pushedRecords.load()) < pushed + batchesPerRound * payloadsPerBatch;) pushedRecords.wait(n);
        insights->queue().drain();
        return true;
    });
    ::close(fd);
}

BENCHMARK(BM_BareBeastParses)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_PayloadsIntoTheStore)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    plix::PlixConfig::update([](plix::PlixConfig& config) { config.apiPort = 0; });

    BareBeastServer bare(parseBatch, "application/json");
    barePort = bare.port;

    // The server hands every batch to its pipeline, as the application's does.
    plix::InsightsPipeline pipeline;
    plix::InternalAPIServer server(pipeline, nullptr);
    server.sendPortToHelper = [](quint16) {};
    server.start();
    if (server.status() != plix::ServiceStatus::active) return 1;
    api = &server;
    insights = &pipeline;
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
            ++pushedRecords;
            pushedRecords.notify_all();
        }
    });

    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    int status = 0;
    if (!bareTotals.payloads || !intakeTotals.payloads || bareTotals.cpuSeconds <= 0 || intakeTotals.cpuSeconds <= 0) {
        std::printf("cannot measure: a side ran no payloads or spent no CPU time\n");
        status = 1;
    } else {
        std::printf("payloads/s: intake %.0f, bare parsing handler %.0f, ratio %.3f (%s)\n", intakeTotals.perSecond(),
                    bareTotals.perSecond(), intakeTotals.perSecond() / bareTotals.perSecond(),
                    plixbench::machineLoadText().c_str());
        std::printf("CPU ns per payload: intake %.0f, bare parsing handler %.0f, bare / intake %.3f (%s)\n",
                    intakeTotals.cpuNanosPerPayload(), bareTotals.cpuNanosPerPayload(),
                    bareTotals.cpuNanosPerPayload() / intakeTotals.cpuNanosPerPayload(),
                    plixbench::machineLoadText().c_str());
    }
    boost::system::error_code ec;
    page.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    reader.join();
    server.stop();
    return status;
}
