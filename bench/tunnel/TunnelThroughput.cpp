// 1 GiB from one nginx on loopback, in the same run along three paths: a plain loopback fetch, a bare copying
// relay (one thread: read from nginx, write to the reader), and a shared site (visitor -> loopback tunnel server
// -> `ravlin share` in a process of its own, as users start it, with its request log -> nginx and back). It prints each path's rate and the ratios tunnel ÷ relay, tunnel ÷ plain and
// relay ÷ plain (over the whole run and as the median of the rounds'), and the CPU time per MiB of every stage,
// which the machine's load moves much less than the rates.
// The loopback tunnel server runs its Go runtime on one processor (GOMAXPROCS=1). A path that delivers fewer bytes
// than the file holds ends the run with a failure, never with a ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/support/TempHome.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "bench/support/LoadConsoleReporter.h"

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

[[noreturn]] void cannotMeasure(const std::string& why) {
    std::fprintf(stderr, "TunnelThroughput cannot measure: %s\n", why.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// Fetches the file over a plain connection to that port and counts the bytes (head and body).
long long fetch(int port) {
    int fd = connectLoopback(port);
    if (fd < 0) return 0;
    std::string request = "GET /big.bin HTTP/1.0\r\nHost: site.test\r\n\r\n";
    if (!writeAll(fd, request.data(), request.size())) {
        close(fd);
        return 0;
    }
    static char buf[1 << 16];
    long long total = 0;
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) total += n;
    close(fd);
    return total;
}

// The floor of any relay on this machine: one thread that takes a connection, opens one to nginx, passes the
// request on and copies the answer back through one buffer until nginx closes.
class BareRelay {
public:
    explicit BareRelay(int upstream) : upstream_(upstream) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 4) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            cannotMeasure("the bare relay cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~BareRelay() {
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }
    int port() const { return port_; }
    // CPU seconds of the relay's thread so far.
    double cpuSeconds() {
        clockid_t clock;
        timespec t{};
        if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 || clock_gettime(clock, &t) != 0) return 0;
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    }

private:
    void run() {
        std::vector<char> buf(1 << 16);
        for (int visitor; (visitor = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            int site = connectLoopback(upstream_);
            ssize_t n = site < 0 ? -1 : read(visitor, buf.data(), buf.size());
            if (n > 0 && writeAll(site, buf.data(), static_cast<std::size_t>(n)))
                while ((n = read(site, buf.data(), buf.size())) > 0)
                    if (!writeAll(visitor, buf.data(), static_cast<std::size_t>(n))) break;
            if (site >= 0) close(site);
            close(visitor);
        }
    }
    int upstream_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
};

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

// CPU seconds of that process's threads with that name.
double threadSeconds(pid_t pid, const std::string& name) {
    double total = 0;
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* tasks = opendir(base.c_str());
    if (!tasks) return 0;
    while (dirent* e = readdir(tasks)) {
        if (e->d_name[0] == '.') continue;
        std::string dir = base + "/" + std::string(e->d_name);
        std::ifstream comm(dir + "/comm");
        std::string found;
        std::getline(comm, found);
        if (found != name) continue;
        std::ifstream stat(dir + "/stat");
        std::string line;
        std::getline(stat, line);
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        unsigned long long user = 0, system = 0;
        if (sscanf(line.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &user,
                   &system) == 2)
            total += static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    closedir(tasks);
    return total;
}

double nginxSeconds(pid_t master) {
    double total = processSeconds(master);
    for (pid_t worker : children(master)) total += processSeconds(worker);
    return total;
}

// The peak resident size of a process in MiB, from its status file.
double peakMiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

// `ravlin share` of the site through the loopback tunnel server, with a private home, started as a user starts it.
class LaunchedShare {
public:
    LaunchedShare(int serverPort, int sitePort) : home_(plix::testing::makeTempDir("share")) {
        std::vector<std::string> args{RAVLIN_EXECUTABLE,
                                      "share",
                                      "http://127.0.0.1:" + std::to_string(sitePort),
                                      "--auth=secret",
                                      "--server-host=127.0.0.1",
                                      "--server-port=" + std::to_string(serverPort),
                                      "--subdomain=bench"};
        std::vector<std::string> env{"PATH=/usr/bin:/bin",
                                     "HOME=" + home_,
                                     "XDG_CONFIG_HOME=" + home_ + "/config",
                                     "XDG_STATE_HOME=" + home_ + "/state",
                                     "RAVLIN_CONFIG_FILE=" + home_ + "/config.yml",
                                     "RAVLIN_DISABLE_AUTOUPDATE=1",
                                     "COLUMNS=100",
                                     "LINES=40"};
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (home_ + "/output").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) cannotMeasure(std::string("cannot start ") + argv[0]);
    }
    ~LaunchedShare() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status;
        // An ending signal closes the request log first; a share that does not end in time is killed.
        for (int i = 0; i < 200 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    pid_t pid() const { return pid_; }
    std::string output() const {
        std::ifstream in(home_ + "/output");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::string home_;
    pid_t pid_ = -1;
};

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    std::size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// Wall seconds, CPU seconds of the reading side (reader, relay or tunnel client) and of nginx, and the bytes.
struct Path {
    double wall = 0, cpu = 0, nginxCPU = 0, serverCPU = 0;
    long long bytes = 0;
    double mib() const { return static_cast<double>(bytes) / MiB; }
    double rate() const { return mib() / wall; }
};

void TunnelThroughput(benchmark::State& state) {
    plix::testing::isolateHome();
    std::string root = plix::testing::makeTempDir("www");
    int file = open((root + "/big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    if (file < 0 || ftruncate(file, size) != 0) cannotMeasure("no room for the file");
    close(file);
    ravlin::testing::Nginx nginx(root, "");
    if (!nginx.running()) cannotMeasure("nginx is needed");
    BareRelay relay(nginx.port());
    // The loopback server stands in for the tunnel service, which runs elsewhere: on one processor its Go runtime
    // hands no goroutine between threads, so what it costs per MiB is the protocol's work, not its scheduler's.
    setenv("GOMAXPROCS", "1", 1);
    ravlin::testing::TestServer server;
    unsetenv("GOMAXPROCS");
    if (server.port() <= 0) cannotMeasure("the loopback tunnel server did not start");
    LaunchedShare client(server.port(), nginx.port());
    if (server.waitEvent("line", 1).empty()) cannotMeasure("ravlin share did not connect: " + client.output());
    server.command({{"cmd", "send"},
                    {"conn", 1},
                    {"line", R"({"event":"authenticated","data":{"subdomain":"bench","server_host":"share.test"}})"}});
    // A visit as the tunnel service forwards it: with its request id, so that the share logs it like any other.
    auto visit = [&](const std::string& name) -> long long {
        std::string request =
            "GET /big.bin HTTP/1.1\r\nHost: site.test\r\nX-Original-Host: bench.share.test\r\n"
            "x-ravlin-request-id: " +
            name + "\r\n\r\n";
        server.command({{"cmd", "visit"},
                        {"conn", 1},
                        {"id", name},
                        {"discard", true},
                        {"nohash", true},
                        {"header", R"({"type":"http","host":"site.test","subdomain":"bench"})"},
                        {"data", ravlin::testing::base64Encode(request)}});
        auto response = server.waitFor([&](const ravlin::testing::json& e) { return e.value("id", "") == name; },
                                       std::chrono::seconds(600));
        if (response.empty() || response.contains("error"))
            cannotMeasure("the visit failed: " + response.dump() + "\n" + client.output());
        return response.value("size", 0ll);
    };
    // The file's pages enter the page cache, and the share opens its request log, before any path is timed.
    if (fetch(nginx.port()) < size) cannotMeasure("nginx did not serve the file");
    if (visit("warm") < size) cannotMeasure("the share did not relay the file");

    Path plain, bare, tunnel;
    auto measure = [&](Path& path, auto run, auto cpu) {
        double cpu0 = cpu(), nginx0 = nginxSeconds(nginx.pid()), server0 = processSeconds(server.pid());
        auto start = Clock::now();
        long long got = run();
        double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        if (got < size)
            cannotMeasure("a path delivered " + std::to_string(got) + " of " + std::to_string(size) + " bytes");
        path.wall += elapsed;
        path.cpu += cpu() - cpu0;
        path.nginxCPU += nginxSeconds(nginx.pid()) - nginx0;
        path.serverCPU += processSeconds(server.pid()) - server0;
        path.bytes += got;
        return elapsed;
    };
    auto thisThread = [] { return seconds(CLOCK_THREAD_CPUTIME_ID); };
    auto clientCPU = [&] { return processSeconds(client.pid()); };
    double reads0 = threadSeconds(client.pid(), "relay reads"), writes0 = threadSeconds(client.pid(), "relay writes");
    int id = 0;
    // Ratios of each round's three paths, taken one right after the other: the machine's load moves less between
    // them than across the run.
    std::vector<double> perRelay, perPlain;
    for (auto _ : state) {
        double plainSeconds = measure(
            plain, [&] { return fetch(nginx.port()); }, thisThread);
        double relaySeconds = measure(
            bare, [&] { return fetch(relay.port()); }, [&] { return relay.cpuSeconds(); });
        std::string name = "b" + std::to_string(++id);
        double elapsed = measure(
            tunnel, [&] { return visit(name); }, clientCPU);
        state.SetIterationTime(elapsed);
        perRelay.push_back(relaySeconds / elapsed);
        perPlain.push_back(plainSeconds / elapsed);
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["plain_MiB_s"] = plain.rate();
    state.counters["relay_MiB_s"] = bare.rate();
    state.counters["tunnel_MiB_s"] = tunnel.rate();
    state.counters["tunnel_per_relay"] = tunnel.rate() / bare.rate();
    state.counters["tunnel_per_plain"] = tunnel.rate() / plain.rate();
    state.counters["relay_per_plain"] = bare.rate() / plain.rate();
    // CPU milliseconds per MiB: the plain fetch's reader, the bare relay's thread and the tunnel client (which
    // reads nginx and writes the tunnel), nginx on the plain and tunnel paths, and the loopback tunnel server with
    // its visitor.
    state.counters["plain_reader_cpu_ms_MiB"] = plain.cpu * 1000 / plain.mib();
    state.counters["relay_cpu_ms_MiB"] = bare.cpu * 1000 / bare.mib();
    state.counters["client_cpu_ms_MiB"] = tunnel.cpu * 1000 / tunnel.mib();
    state.counters["plain_nginx_cpu_ms_MiB"] = plain.nginxCPU * 1000 / plain.mib();
    state.counters["tunnel_nginx_cpu_ms_MiB"] = tunnel.nginxCPU * 1000 / tunnel.mib();
    state.counters["server_cpu_ms_MiB"] = tunnel.serverCPU * 1000 / tunnel.mib();
    // The share's CPU by thread: the relay threads' copying system calls, and the rest (its executor, which frames
    // and schedules, the request log's worker and the terminal).
    double reads = threadSeconds(client.pid(), "relay reads") - reads0;
    double writes = threadSeconds(client.pid(), "relay writes") - writes0;
    state.counters["client_relay_reads_cpu_ms_MiB"] = reads * 1000 / tunnel.mib();
    state.counters["client_relay_writes_cpu_ms_MiB"] = writes * 1000 / tunnel.mib();
    state.counters["client_other_cpu_ms_MiB"] = (tunnel.cpu - reads - writes) * 1000 / tunnel.mib();
    state.counters["client_peak_rss_MiB"] = peakMiB(client.pid());
    state.counters["bench_maxrss_MiB"] = usage.ru_maxrss / 1024.0;
    state.SetBytesProcessed(tunnel.bytes);
    state.counters["median_tunnel_per_relay"] = median(perRelay);
    state.counters["median_tunnel_per_plain"] = median(perPlain);
    std::printf(
        "tunnel ÷ bare relay %.3f× (rounds' median %.3f×), tunnel ÷ plain fetch %.3f× (median %.3f×), "
        "bare relay ÷ plain fetch %.3f× (%s)\n",
        tunnel.rate() / bare.rate(), median(perRelay), tunnel.rate() / plain.rate(), median(perPlain),
        bare.rate() / plain.rate(), plixbench::machineLoadText().c_str());
}

}  // namespace

BENCHMARK(TunnelThroughput)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
int main(int argc, char** argv) { return plixbench::benchmarkMain(argc, argv); }
