// The launch's tool step after an update of the application: the bundled quandor, ravlin and mail server of the
// build differ from the installed copies, so each decision runs both copies' --version. The three tools' probes
// at once, as the launch runs them, against the same decisions one after another in the same run; beside them the
// whole step (tools, PATH and PHP lines of a start-up file that has them already), which the launch runs off the
// main thread. Wall time counts here: the probes are other processes. The tools are the installed ones (the build
// staged with cmake --install into a private folder); the floor is /bin/true started as many times, the same way
// (one after another, and three chains at once), in the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "app/foundation/ToolCopier.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/RatioReporter.h"

extern char** environ;

namespace {

QString bin, tools;

// Starts the program with its output on a pipe that is read to the end, as a probe reads a tool's version.
int runToEnd(const char* program, const std::vector<const char*>& arguments) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const char* argument : arguments) argv.push_back(const_cast<char*>(argument));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int started = ::posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char buffer[4096];
    while (::read(out[0], buffer, sizeof buffer) > 0) {}
    ::close(out[0]);
    if (started != 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each decision probes two copies of its tool; three decisions.
constexpr int probesPerTool = 2, probedTools = 3;

void TrueOneAfterAnother(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < probesPerTool * probedTools; ++i)
            benchmark::DoNotOptimize(runToEnd("/bin/true", {"--version"}));
}
BENCHMARK(TrueOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

void TrueAtOnce(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<std::thread> chains;
        for (int t = 0; t < probedTools; ++t)
            chains.emplace_back([] {
                for (int i = 0; i < probesPerTool; ++i) benchmark::DoNotOptimize(runToEnd("/bin/true", {"--version"}));
            });
        for (auto& chain : chains) chain.join();
    }
}
BENCHMARK(TrueAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

QList<plix::ToolCopier::VersionedTool> versionedTools() {
    return {{QStringLiteral("quandor"), {QStringLiteral("--version")}, bin},
            {QStringLiteral("ravlin"), {QStringLiteral("--version"), QStringLiteral("--no-ansi")}, bin},
            {QStringLiteral("mailserver"), {QStringLiteral("--version")}, tools}};
}

void ProbesOneAfterAnother(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& tool : versionedTools())
            benchmark::DoNotOptimize(
                plix::ToolCopier::shouldCopyVersionedTool(tool.name, tool.probeArguments, tool.targetFolder));
}
BENCHMARK(ProbesOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

void ProbesAtOnce(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& decision : plix::ToolCopier::shouldCopyVersionedTools(versionedTools()))
            benchmark::DoNotOptimize(decision());
}
BENCHMARK(ProbesAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

void LinkBundledBinaries(benchmark::State& state) {
    for (auto _ : state) plix::ToolCopier::linkBundledBinaries([] {});
}
BENCHMARK(LinkBundledBinaries)->Unit(benchmark::kMillisecond)->UseRealTime();

// An installed copy that differs from the bundled one only past its image, as after an update.
void installDiffering(const QString& resource, const QString& target) {
    QFile::remove(target);
    if (!QFile::copy(resource, target)) std::abort();
    QFile file(target);
    if (!file.open(QIODevice::Append)) std::abort();
    file.write("installed before");
    file.close();
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    // The installed layout: what make install puts under its prefix, staged in the private home.
    const QString stage = home.path() + "/stage";
    qputenv("DESTDIR", QFile::encodeName(stage));
    const int installed = runToEnd(CMAKE_COMMAND, {"--install", PLIX_BUILD_DIR, "--prefix", "/opt/plix"});
    qunsetenv("DESTDIR");
    if (installed != 0) {
        std::fprintf(stderr, "cmake --install %s did not succeed\n", PLIX_BUILD_DIR);
        return 1;
    }
    const QString share = stage + "/opt/plix/share/plix";
    qputenv("PLIX_RESOURCES_DIR", QFile::encodeName(share));
    qputenv("SHELL", "/bin/bash");
    QCoreApplication application(argc, argv);
    bin = home.path() + "/data/Plix/bin/";
    tools = bin + "tools/";
    QDir().mkpath(tools);
    for (const char* name : {"quandor", "ravlin"}) installDiffering(share + "/" + name, bin + name);
    installDiffering(share + "/mailserver", tools + "mailserver");
    // The start-up file as a launch before this one left it, so that no login shell is asked for its PATH.
    plix::ToolCopier::linkBundledBinaries([] {});
    QFile profile(home.path() + "/.bashrc");
    if (!profile.open(QIODevice::Append)) return 1;
    profile.write("\n# Plix injected PHP binary.\n");
    profile.close();
    plix::ToolCopier::linkBundledBinaries([] {});
    for (const char* name : {"quandor", "ravlin"}) installDiffering(share + "/" + name, bin + name);
    installDiffering(share + "/mailserver", tools + "mailserver");

    // The decisions print their reasons; the figures go to standard error.
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double before = reporter.times["ProbesOneAfterAnother/real_time"],
                 now = reporter.times["ProbesAtOnce/real_time"];
    const double trueBefore = reporter.times["TrueOneAfterAnother/real_time"],
                 trueNow = reporter.times["TrueAtOnce/real_time"];
    if (before > 0)
        std::fprintf(stderr, "ProbesAtOnce / ProbesOneAfterAnother: %.2fx wall time (%s)\n", now / before,
                     plixbench::machineLoadText().c_str());
    int failed = 0;
    if (before > 0 && now > 0 && trueBefore > 0 && trueNow > 0) {
        std::fprintf(stderr, "ProbesOneAfterAnother / TrueOneAfterAnother: %.2fx wall time (%s)\n", before / trueBefore,
                     plixbench::machineLoadText().c_str());
        std::fprintf(stderr, "ProbesAtOnce / TrueAtOnce: %.2fx wall time (%s)\n", now / trueNow,
                     plixbench::machineLoadText().c_str());
    } else {
        std::fprintf(stderr, "the probes or /bin/true were not measured: no ratios\n");
        failed = 1;
    }
    benchmark::Shutdown();
    return failed;
}
