// Start-up of the command-line tools as they are installed (the build staged with cmake --install into a private
// folder, as make install lays it out): `ravlin --version`, `ravlin plugins` and `plix tld -v` (commands that need no
// network) and /bin/true, the floor of starting any program. They are started in turn, in random order, in one run,
// so the machine's load falls on all of them alike; the figures are each tool's wall time, CPU time and peak memory
// per start and their ratios to /bin/true. Beside each tool, a program that does nothing linked with the same
// libraries shows how much of the start is loading them. Under callgrind (children followed, so a helper program a
// tool starts counts too) one start of each gives an instruction count that does not depend on the load.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/LoadConsoleReporter.h"

extern char** environ;

namespace {

struct Tool {
    std::string name;
    std::vector<std::string> argv;
};

std::vector<Tool> all;
const std::vector<Tool>& tools() { return all; }

struct Totals {
    long starts = 0;
    double wallMs = 0, cpuMs = 0;
    long peakKiB = 0;
};
std::map<std::string, Totals> totals;

// Runs argv with all three standard streams on the null device; its exit status (or -1) and resource use.
int run(const std::vector<std::string>& argv, rusage& usage) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    while (::wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double ms(const timeval& t) { return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3; }

void Start(benchmark::State& state, const Tool* tool) {
    Totals& sum = totals[tool->name];
    for (auto _ : state) {
        rusage usage{};
        auto begun = std::chrono::steady_clock::now();
        int status = run(tool->argv, usage);
        auto took = std::chrono::steady_clock::now() - begun;
        if (status != 0) {
            state.SkipWithError((tool->name + " did not exit with 0").c_str());
            return;
        }
        ++sum.starts;
        sum.wallMs += std::chrono::duration<double, std::milli>(took).count();
        sum.cpuMs += ms(usage.ru_utime) + ms(usage.ru_stime);
        sum.peakKiB = std::max(sum.peakKiB, usage.ru_maxrss);
    }
}

// Instructions of one start under callgrind, the tool's children included; none when they cannot be counted.
std::optional<long long> instructions(const Tool& tool, const std::filesystem::path& folder) {
    std::filesystem::path logs = folder / "callgrind";
    std::filesystem::remove_all(logs);
    std::filesystem::create_directories(logs);
    std::vector<std::string> argv{"/usr/bin/valgrind", "--tool=callgrind", "--trace-children=yes",
                                  "--callgrind-out-file=" + (logs / "out.%p").string(),
                                  "--log-file=" + (logs / "log.%p").string()};
    argv.insert(argv.end(), tool.argv.begin(), tool.argv.end());
    rusage usage{};
    if (run(argv, usage) != 0) return std::nullopt;
    long long total = 0;
    int processes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(logs)) {
        if (!entry.path().filename().string().starts_with("log.")) continue;
        std::ifstream log(entry.path());
        std::string line;
        bool counted = false;
        while (std::getline(log, line)) {
            auto at = line.find("Collected : ");
            if (at == std::string::npos) continue;
            total += std::atoll(line.c_str() + at + 12);
            counted = true;
        }
        if (!counted) return std::nullopt;
        ++processes;
    }
    if (processes == 0 || total == 0) return std::nullopt;
    return total;
}

}  // namespace

int main(int argc, char** argv) {
    // A private home, so that the tools read no configuration of the user's.
    std::string pattern = (std::filesystem::temp_directory_path() / "tool-start-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return 1;
    const std::filesystem::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);

    // The installed layout: what make install puts under its prefix, staged in the private folder.
    const std::filesystem::path stage = home / "stage";
    {
        rusage usage{};
        ::setenv("DESTDIR", stage.c_str(), 1);
        const int installed = run({CMAKE_COMMAND, "--install", PLIX_BUILD_DIR, "--prefix", "/opt/plix"}, usage);
        ::unsetenv("DESTDIR");
        if (installed != 0) {
            std::fprintf(stderr, "cmake --install %s did not succeed\n", PLIX_BUILD_DIR);
            std::filesystem::remove_all(home);
            return 1;
        }
    }
    const std::string share = (stage / "opt/plix/share/plix").string();
    all = {{"/bin/true", {"/bin/true"}},
           {"ravlin --version", {share + "/ravlin", "--version"}},
           {"ravlin plugins", {share + "/ravlin", "plugins"}},
           {"ravlin's libraries", {RAVLIN_LIBRARIES}},
           {"plix tld -v", {share + "/plix", "tld", "-v"}},
           {"plix's libraries", {PLIX_LIBRARIES}}};

    // Repetitions in random order are what spread the load over the three alike; a command line may override both.
    std::vector<char*> args(argv, argv + argc);
    std::string interleave = "--benchmark_enable_random_interleaving=true", repeat = "--benchmark_repetitions=10";
    bool ordered = false, repeated = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        ordered |= a.starts_with("--benchmark_enable_random_interleaving");
        repeated |= a.starts_with("--benchmark_repetitions");
    }
    if (!ordered) args.push_back(interleave.data());
    if (!repeated) args.push_back(repeat.data());
    int count = int(args.size());
    for (const Tool& tool : tools())
        benchmark::RegisterBenchmark(tool.name.c_str(), Start, &tool)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->Iterations(20)
            ->ReportAggregatesOnly(true);
    benchmark::Initialize(&count, args.data());
    plixbench::runBenchmarks();
    benchmark::Shutdown();

    int failed = 0;
    const Totals& floor = totals["/bin/true"];
    if (floor.starts == 0) {
        std::fprintf(stderr, "/bin/true was not measured: no ratios\n");
        failed = 1;
    } else {
        std::printf("\n%-20s %7s %9s %8s %9s %9s %8s %9s\n", "per start", "starts", "wall ms", "cpu ms", "peak MiB",
                    "wall/true", "cpu/true", "peak/true");
        for (const Tool& tool : tools()) {
            const Totals& t = totals[tool.name];
            if (t.starts == 0) {
                std::printf("%-20s not measured\n", tool.name.c_str());
                failed = 1;
                continue;
            }
            double wall = t.wallMs / double(t.starts), cpu = t.cpuMs / double(t.starts);
            std::printf("%-20s %7ld %9.2f %8.2f %9.1f %8.2fx %7.2fx %8.2fx (%s)\n", tool.name.c_str(), t.starts, wall,
                        cpu, double(t.peakKiB) / 1024.0, wall / (floor.wallMs / double(floor.starts)),
                        cpu / (floor.cpuMs / double(floor.starts)), double(t.peakKiB) / double(floor.peakKiB),
                        plixbench::machineLoadText().c_str());
        }
    }

    if (::access("/usr/bin/valgrind", X_OK) != 0) {
        std::printf("\nvalgrind is not installed: no instruction counts\n");
    } else {
        std::printf("\n%-20s %14s %10s\n", "callgrind", "instructions", "/true");
        std::optional<long long> base = instructions(tools()[0], home);
        for (const Tool& tool : tools()) {
            auto counted = tool.name == tools()[0].name ? base : instructions(tool, home);
            if (!counted || !base) {
                std::printf("%-20s could not be counted\n", tool.name.c_str());
                failed = 1;
                continue;
            }
            std::printf("%-20s %14lld %9.1fx (%s)\n", tool.name.c_str(), *counted, double(*counted) / double(*base),
                        plixbench::machineLoadText().c_str());
        }
    }
    std::filesystem::remove_all(home);
    return failed;
}
