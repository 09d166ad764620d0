// 1 GiB through a shared site on loopback (visitor -> tunnel server -> client -> local nginx and back), against a
// plain loopback TCP fetch of the same bytes from the same nginx in the same run.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/TempHome.h"
#include "tunnel/client/client/Client.h"
#include "tunnel/client/client/HTTPClient.h"
#include "tunnel/client/client/Proxy.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/Recording.h"
#include "tunnel/client/tests/support/TestServer.h"

using namespace ravlin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr long long size = 1ll << 30;

// Fetches the file straight from nginx and counts the bytes.
long long rawFetch(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
    std::string request = "GET /big.bin HTTP/1.0\r\nHost: site.test\r\n\r\n";
    write(fd, request.data(), request.size());
    static char buf[1 << 16];
    long long total = 0;
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) total += n;
    close(fd);
    return total;
}

void TunnelThroughput(benchmark::State& state) {
    plix::testing::isolateHome();
    std::string root = plix::testing::makeTempDir("www");
    int file = open((root + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    if (ftruncate(file, size) != 0) state.SkipWithError("no room for the file");
    close(file);
    ravlin::testing::Nginx nginx(root, "");
    if (!nginx.running()) {
        state.SkipWithError("nginx is needed");
        return;
    }
    ravlin::testing::IoThread io;
    ravlin::testing::TestServer server;
    ravlin::testing::RecordingUI ui;
    client::Configuration config("127.0.0.1", server.port(), "secret");
    client::State shared;
    client::HTTPClient http(config, nullptr);
    client::ProxyManager proxy(config, http);
    auto tunnel = client::Client::New(io.executor(), config, ui, proxy, shared);
    tunnel->Exit = [](int) {};
    io.sync([&] { tunnel->Share("http://127.0.0.1:" + std::to_string(nginx.port()), {"bench"}, std::nullopt); });
    server.waitEvent("line", 1);

    double rawSeconds = 0, tunnelSeconds = 0;
    long long rawBytes = 0, tunnelBytes = 0;
    int id = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        rawBytes = rawFetch(nginx.port());
        rawSeconds += std::chrono::duration<double>(Clock::now() - start).count();

        std::string name = "b" + std::to_string(++id);
        start = Clock::now();
        server.command({{"cmd", "visit"}, {"conn", 1}, {"id", name}, {"discard", true}, {"nohash", true},
                        {"header", R"({"type":"http","host":"site.test","subdomain":"bench"})"},
                        {"data", ravlin::testing::base64Encode("GET /big.bin HTTP/1.1\r\nHost: site.test\r\n\r\n")}});
        auto response = server.waitFor([&](const ravlin::testing::json& e) { return e.value("id", "") == name; },
                                       std::chrono::seconds(600));
        tunnelSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        tunnelBytes = response.value("size", 0ll);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double n = static_cast<double>(state.iterations());
    state.counters["raw_MiB_s"] = rawBytes / (1 << 20) / (rawSeconds / n);
    state.counters["tunnel_MiB_s"] = tunnelBytes / (1 << 20) / (tunnelSeconds / n);
    state.counters["ratio"] = (rawSeconds / n) / (tunnelSeconds / n);
    state.counters["client_maxrss_MiB"] = usage.ru_maxrss / 1024.0;
    state.counters["tunnel_bytes"] = static_cast<double>(tunnelBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * tunnelBytes);
    io.stop();
}

}  // namespace

BENCHMARK(TunnelThroughput)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
