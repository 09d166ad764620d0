// The sidecar tools' step of every launch when all three are current (the common start): seeding finds each
// recorded archive installed, nothing is staged, pruning lists each versions folder. Against the least any launch
// does to learn the same, a stat of each tool's link, in the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <sys/stat.h>

#include "app/studio/updates/BundledToolUpdater.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"

namespace {

plix::updates::BundledToolUpdater* updater = nullptr;
QList<QByteArray> links;

void PrepareAllAtLaunch(benchmark::State& state) {
    for (auto _ : state) updater->prepareAllAtLaunch();
}
BENCHMARK(PrepareAllAtLaunch)->Unit(benchmark::kMicrosecond)->UseRealTime();

void StatOfTheThreeLinks(benchmark::State& state) {
    struct stat attributes {};
    for (auto _ : state)
        for (const QByteArray& link : links) benchmark::DoNotOptimize(::stat(link.constData(), &attributes));
}
BENCHMARK(StatOfTheThreeLinks)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    QCoreApplication application(argc, argv);
    platform::UserDefaults defaults(home.path() + "/defaults.plist");
    plix::updates::BundledToolUpdater::Options options;
    options.base = home.path() + "/base";
    options.resources = home.path() + "/resources";
    options.defaults = &defaults;
    options.observeWake = false;
    plix::updates::BundledToolUpdater tools(options);
    updater = &tools;
    // Each tool installed at the version its archive carries, as a launch after seeding leaves it.
    for (const plix::updates::BundledTool& tool : tools.options().tools) {
        const QString executable = tools.layout().installedExecutable(tool, tool.bundledVersion);
        QDir().mkpath(QFileInfo(executable).absolutePath());
        QFile file(executable);
        if (!file.open(QIODevice::WriteOnly)) return 1;
        file.write("#!/bin/sh\n");
        file.close();
        plix::updates::BundledToolState state;
        if (!tools.switchActiveVersion(tool, tool.bundledVersion, state)) return 1;
        defaults.set("installed_resource_internal_" + tool.executableName, tool.bundledInternalVersion);
        links.append(QFile::encodeName(tools.layout().link(tool)));
    }
    QCoreApplication::processEvents();

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double stat = reporter.times["StatOfTheThreeLinks/real_time"],
                 prepare = reporter.times["PrepareAllAtLaunch/real_time"];
    if (stat > 0)
        std::fprintf(stdout, "PrepareAllAtLaunch / StatOfTheThreeLinks: %.1fx wall time (%s)\n", prepare / stat,
                     plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    return 0;
}
