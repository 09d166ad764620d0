// 1 GiB through a shared site on loopback (visitor -> tunnel server -> client -> local nginx and back), against a
// plain loopback TCP fetch of the same bytes from the same nginx in the same run. Besides the wall-clock ratio it
// reports the CPU time per MiB of each process on either path, which the machine's load moves much less. The
// loopback tunnel server runs its Go runtime on one processor (GOMAXPROCS=1).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "tests/support/TempHome.h"
#include "tunnel/client/tests/support/InProcessClient.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/TestServer.h"

using namespace ravlin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double MiB = 1 << 20;
// 1 GiB; RAVLIN_TUNNEL_BENCH_MIB makes it smaller, for runs under valgrind.
const long long size = [] {
    const char* mib = getenv("RAVLIN_TUNNEL_BENCH_MIB");
    long long n = mib ? atoll(mib) : 0;
    return (n > 0 ? n : 1024) << 20;
}();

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

double seconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0;
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// CPU seconds of a whole process (every thread), 0 once it is gone.
double processSeconds(pid_t pid) {
    clockid_t clock;
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0) return 0;
    return seconds(clock);
}

// The processes whose parent is pid (nginx's workers).
std::vector<pid_t> children(pid_t pid) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (dirent* e = readdir(proc)) {
        pid_t child = atoi(e->d_name);
        if (child <= 0) continue;
        std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int parent = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid) found.push_back(child);
    }
    closedir(proc);
    return found;
}

double nginxSeconds(pid_t master) {
    double total = processSeconds(master);
    for (pid_t worker : children(master)) total += processSeconds(worker);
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
    // The loopback server stands in for the tunnel service, which runs elsewhere: on one processor its Go runtime
    // hands no goroutine between threads, so what it costs per MiB is the protocol's work, not its scheduler's.
    setenv("GOMAXPROCS", "1", 1);
    ravlin::testing::TestServer server;
    unsetenv("GOMAXPROCS");
    ravlin::testing::InProcessClient bare(server.port());
    auto& io = bare.io;
    auto& tunnel = bare.tunnel;
    io.sync([&] { tunnel->Share("http://127.0.0.1:" + std::to_string(nginx.port()), {"bench"}, std::nullopt); });
    server.waitEvent("line", 1);
    // The file's pages enter the page cache before either path is timed, so neither pays for them.
    rawFetch(nginx.port());
    auto clientSeconds = [&] {
        double s = 0;
        io.sync([&] { s = seconds(CLOCK_THREAD_CPUTIME_ID); });
        return s;
    };

    double rawSeconds = 0, tunnelSeconds = 0;
    double rawReaderCPU = 0, rawNginxCPU = 0, clientCPU = 0, tunnelNginxCPU = 0, serverCPU = 0;
    long long rawBytes = 0, tunnelBytes = 0;
    int id = 0;
    for (auto _ : state) {
        double reader0 = seconds(CLOCK_THREAD_CPUTIME_ID), nginx0 = nginxSeconds(nginx.pid());
        auto start = Clock::now();
        rawBytes = rawFetch(nginx.port());
        rawSeconds += std::chrono::duration<double>(Clock::now() - start).count();
        rawReaderCPU += seconds(CLOCK_THREAD_CPUTIME_ID) - reader0;
        rawNginxCPU += nginxSeconds(nginx.pid()) - nginx0;

        std::string name = "b" + std::to_string(++id);
        double client0 = clientSeconds(), server0 = processSeconds(server.pid());
        nginx0 = nginxSeconds(nginx.pid());
        start = Clock::now();
        server.command({{"cmd", "visit"}, {"conn", 1}, {"id", name}, {"discard", true}, {"nohash", true},
                        {"header", R"({"type":"http","host":"site.test","subdomain":"bench"})"},
                        {"data", ravlin::testing::base64Encode("GET /big.bin HTTP/1.1\r\nHost: site.test\r\n\r\n")}});
        auto response = server.waitFor([&](const ravlin::testing::json& e) { return e.value("id", "") == name; },
                                       std::chrono::seconds(600));
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        tunnelSeconds += elapsed;
        clientCPU += clientSeconds() - client0;
        serverCPU += processSeconds(server.pid()) - server0;
        tunnelNginxCPU += nginxSeconds(nginx.pid()) - nginx0;
        tunnelBytes = response.value("size", 0ll);
        state.SetIterationTime(elapsed);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    double n = static_cast<double>(state.iterations());
    double rawMiB = static_cast<double>(rawBytes) / MiB * n, tunnelMiB = static_cast<double>(tunnelBytes) / MiB * n;
    state.counters["raw_MiB_s"] = rawMiB / rawSeconds;
    state.counters["tunnel_MiB_s"] = tunnelMiB / tunnelSeconds;
    state.counters["ratio"] = (tunnelMiB / tunnelSeconds) / (rawMiB / rawSeconds);
    // CPU milliseconds per MiB: the plain fetch's reader against the tunnel client (which reads nginx and writes
    // the tunnel), nginx on either path, and the loopback tunnel server with its visitor.
    state.counters["raw_reader_cpu_ms_MiB"] = rawReaderCPU * 1000 / rawMiB;
    state.counters["client_cpu_ms_MiB"] = clientCPU * 1000 / tunnelMiB;
    state.counters["raw_nginx_cpu_ms_MiB"] = rawNginxCPU * 1000 / rawMiB;
    state.counters["tunnel_nginx_cpu_ms_MiB"] = tunnelNginxCPU * 1000 / tunnelMiB;
    state.counters["server_cpu_ms_MiB"] = serverCPU * 1000 / tunnelMiB;
    state.counters["client_maxrss_MiB"] = usage.ru_maxrss / 1024.0;
    state.counters["tunnel_bytes"] = static_cast<double>(tunnelBytes);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * tunnelBytes);
    io.stop();
}

}  // namespace

BENCHMARK(TunnelThroughput)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
