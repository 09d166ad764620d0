// build/default/bin/bench_script_round_trip [round trips per round] [rounds] [script|echo]
//
// Round trips of a trivial script command as the command-line tool sends it (sendScriptCommand: connect, check the
// server's user, one line out, one line back) through the application's scripting server (its connection thread,
// the hop to the main thread, where the command runs, and the answer from there), against a bare Unix-socket echo
// of the same line, one connection per request, in the same process and run. The rounds alternate the two, so a
// change of the machine's load reaches both alike. Per side: wall time and CPU time of the whole process (client,
// server threads and main thread) per round trip, the median of the rounds with their spread, round trips per
// second, and the ratio of the script command to the echo of the same round. Naming one side runs only that one,
// for an instruction count of each under valgrind --tool=callgrind.
#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "app/scripting/ScriptCommand.h"
#include "bench/support/PrivateHome.h"
#include "platform/dispatch/Dispatch.h"
#include "bench/support/MachineLoad.h"

namespace {

using Clock = std::chrono::steady_clock;

class NoopCommand : public plix::ScriptCommand {
public:
    std::optional<plix::ScriptJson> performDefaultImplementation() override { return plix::ScriptJson("ok"); }
};

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "bench_script_round_trip: %s\n", what);
    std::exit(1);
}

double processCpuMicros() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e6 + double(now.tv_nsec) / 1e3;
}

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) die("cannot connect to the echo");
    return fd;
}

// One line in, the same line out, then the connection ends: the socket's own cost, without framing, JSON or hops.
class Echo {
public:
    explicit Echo(std::string path) : path_(std::move(path)) {
        ::unlink(path_.c_str());
        listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof(address.sun_path) - 1);
        if (::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listening_, 128) != 0)
            die("cannot listen for the echo");
        thread_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                char buffer[512];
                const ssize_t n = ::read(fd, buffer, sizeof(buffer));
                if (n == 1 && buffer[0] == 'q') {
                    ::close(fd);
                    return;
                }
                if (n > 0) (void)!::write(fd, buffer, std::size_t(n));
                ::close(fd);
            }
        });
    }
    ~Echo() {
        const int quit = connectTo(path_);
        (void)!::write(quit, "q", 1);
        ::close(quit);
        thread_.join();
        ::close(listening_);
    }
    void roundTrip(const std::string& line) const {
        const int fd = connectTo(path_);
        if (::write(fd, line.data(), line.size()) != ssize_t(line.size())) die("echo: cannot send");
        char buffer[512];
        std::size_t got = 0;
        while (got < line.size()) {
            const ssize_t n = ::read(fd, buffer + got, sizeof(buffer) - got);
            if (n <= 0) die("echo: no answer");
            got += std::size_t(n);
        }
        ::close(fd);
    }

private:
    std::string path_;
    int listening_ = -1;
    std::thread thread_;
};

struct Sample {
    double wall = 0;  // µs per round trip
    double cpu = 0;
};

template <class Step>
Sample timeRound(int count, const Step& step) {
    const double cpuStart = processCpuMicros();
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) step();
    const double wall = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
    return {wall / count, (processCpuMicros() - cpuStart) / count};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void report(const char* name, const std::vector<Sample>& samples) {
    std::vector<double> wall, cpu;
    for (const Sample& s : samples) {
        wall.push_back(s.wall);
        cpu.push_back(s.cpu);
    }
    std::printf("  %-15s wall %7.1f µs (%.1f–%.1f)  cpu %7.1f µs (%.1f–%.1f)  %8.0f round trips/s (%s)\n", name,
                median(wall), *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()),
                median(cpu), *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()),
                1e6 / median(wall), plixbench::machineLoadText().c_str());
}

void ratios(const std::vector<Sample>& script, const std::vector<Sample>& echo) {
    std::vector<double> wall, cpu;
    for (std::size_t i = 0; i < script.size(); ++i) {
        wall.push_back(script[i].wall / echo[i].wall);
        cpu.push_back(script[i].cpu / echo[i].cpu);
    }
    std::printf("  script ÷ echo, per round: wall %.2f× (%.2f–%.2f)  cpu %.2f× (%.2f–%.2f) (%s)\n", median(wall),
                *std::min_element(wall.begin(), wall.end()), *std::max_element(wall.begin(), wall.end()), median(cpu),
                *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()),
                plixbench::machineLoadText().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    const int perRound = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    const std::string only = argc > 3 ? argv[3] : "";
    if (!only.empty() && only != "script" && only != "echo") die("the third argument is script or echo");
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    const std::string runtime = home.path().toStdString();
    QCoreApplication application(argc, argv);

    const std::string path = platform::scripting::scriptingSocketPath(runtime);
    auto server = platform::scripting::ScriptingServer::listen(path);
    if (!server) die(server.error().c_str());
    plix::registerScriptCommand<NoopCommand>(**server, "NoopCommand");
    (*server)->start();
    const Echo echo(runtime + "/echo.sock");
    const platform::scripting::ClientOptions options{path, ::geteuid(), std::chrono::milliseconds(3000), true};
    const platform::scripting::ScriptCommand command{"NoopCommand", {{"", "x"}}};
    const std::string line = platform::scripting::encodeCommand(command);

    // The commands run on the main thread's event loop, as in the application; the rounds run beside it.
    std::vector<Sample> script, bare;
    std::thread runner([&] {
        auto scriptTrip = [&] {
            if (!platform::scripting::sendScriptCommand(options, command)) die("the script command was not answered");
        };
        auto echoTrip = [&] { echo.roundTrip(line); };
        const bool both = only.empty();
        if (both || only == "script") timeRound(perRound / 10 + 1, scriptTrip);  // warm the paths
        if (both || only == "echo") timeRound(perRound / 10 + 1, echoTrip);
        for (int round = 0; round < rounds; ++round) {
            if (both || only == "script") script.push_back(timeRound(perRound, scriptTrip));
            if (both || only == "echo") bare.push_back(timeRound(perRound, echoTrip));
        }
        platform::dispatch::mainAsync([] { QCoreApplication::quit(); });
    });
    application.exec();
    runner.join();
    (*server)->stop();

    std::printf("%d rounds of %d round trips, median (min–max) per round trip; cpu: the whole process\n", rounds,
                perRound);
    if (!script.empty()) report("script command", script);
    if (!bare.empty()) report("bare echo", bare);
    if (!script.empty() && !bare.empty()) ratios(script, bare);
    return 0;
}
