// Opening the JavaScript page of the settings: the check that nvm is there (a login shell asked for NVM_DIR) and
// the listing through nvm in a login bash, which is what the page waits for before its table shows, against a bare
// "bash --login -c true" in the same run. Wall time counts here: the work is other processes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "app/php/records/NodeVersionManager.h"
#include "app/php/records/NodeInstallation.h"
#include "app/process/ShellStartup.h"
#include "app/process/Shell.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/RatioReporter.h"

namespace {

void BareLoginShell(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(plix::runProgramToEnd("/bin/bash", {"--login", "-c", "true"}).exitStatus);
}
BENCHMARK(BareLoginShell)->Unit(benchmark::kMillisecond)->UseRealTime();

void OpeningTheNodePage(benchmark::State& state) {
    for (auto _ : state) {
        if (!plix::NodeInstallation::isNvmInstalled()) std::abort();
        const plix::NodeVersions versions = plix::listInstalledNodeVersions();
        if (versions.size() != 6) std::abort();
    }
}
BENCHMARK(OpeningTheNodePage)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    qputenv("PLIX_RESOURCES_DIR", PLIX_SOURCE_RESOURCES);
    QCoreApplication application(argc, argv);
    plix::ShellStartup::userShellPath = [] { return QStringLiteral("/bin/bash"); };
    plix::NodeInstallation::installNvm(QStringLiteral("/bin/bash"));
    // Four installed releases: two of one major, one of a major outside the supported five.
    for (const char* version : {"v18.17.0", "v18.20.4", "v21.1.0", "v22.11.0"})
        QDir().mkpath(plix::NodeInstallation::nvmFolder() + "/versions/node/" + version + "/bin");

    // The steps print what they run; the figures go to standard error.
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double bare = reporter.times["BareLoginShell/real_time"],
                 page = reporter.times["OpeningTheNodePage/real_time"];
    if (bare > 0)
        std::fprintf(stderr, "OpeningTheNodePage / BareLoginShell: %.2fx wall time (%s)\n", page / bare,
                     plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    return 0;
}
