// The launch's tool step after an update of the application: the bundled quandor, ravlin and mail server of the
// build differ from the installed copies, so each decision runs both copies' --version. The three tools' probes
// at once, as the launch runs them, against the same decisions one after another in the same run; beside them the
// whole step (tools, PATH and PHP lines of a start-up file that has them already), which the launch runs off the
// main thread. Wall time counts here: the probes are other processes.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <iostream>
#include <map>
#include <string>

#include "app/foundation/Plix.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/RatioReporter.h"

namespace {

QString bin, tools;

QList<plix::Plix::VersionedTool> versionedTools() {
    return {{QStringLiteral("quandor"), {QStringLiteral("--version")}, bin},
            {QStringLiteral("ravlin"), {QStringLiteral("--version"), QStringLiteral("--no-ansi")}, bin},
            {QStringLiteral("mailserver"), {QStringLiteral("--version")}, tools}};
}

void ProbesOneAfterAnother(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& tool : versionedTools())
            benchmark::DoNotOptimize(plix::Plix::shouldCopyVersionedTool(tool.name, tool.probeArguments, tool.targetFolder));
}
BENCHMARK(ProbesOneAfterAnother)->Unit(benchmark::kMillisecond)->UseRealTime();

void ProbesAtOnce(benchmark::State& state) {
    for (auto _ : state)
        for (const auto& decision : plix::Plix::shouldCopyVersionedTools(versionedTools())) benchmark::DoNotOptimize(decision());
}
BENCHMARK(ProbesAtOnce)->Unit(benchmark::kMillisecond)->UseRealTime();

void LinkBundledBinaries(benchmark::State& state) {
    for (auto _ : state) plix::Plix::linkBundledBinaries();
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
    qputenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE);
    qputenv("SHELL", "/bin/bash");
    QCoreApplication application(argc, argv);
    bin = home.path() + "/data/Plix/bin/";
    tools = bin + "tools/";
    QDir().mkpath(tools);
    for (const char* name : {"quandor", "ravlin"}) installDiffering(QStringLiteral(PLIX_BUILD_SHARE "/") + name, bin + name);
    installDiffering(QStringLiteral(PLIX_BUILD_SHARE "/mailserver"), tools + "mailserver");
    // The start-up file as a launch before this one left it, so that no login shell is asked for its PATH.
    plix::Plix::linkBundledBinaries();
    QFile profile(home.path() + "/.bashrc");
    if (!profile.open(QIODevice::Append)) return 1;
    profile.write("\n# Plix injected PHP binary.\n");
    profile.close();
    plix::Plix::linkBundledBinaries();
    for (const char* name : {"quandor", "ravlin"}) installDiffering(QStringLiteral(PLIX_BUILD_SHARE "/") + name, bin + name);
    installDiffering(QStringLiteral(PLIX_BUILD_SHARE "/mailserver"), tools + "mailserver");

    // The decisions print their reasons; the figures go to standard error.
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    reporter.SetOutputStream(&std::cerr);
    reporter.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double before = reporter.times["ProbesOneAfterAnother/real_time"], now = reporter.times["ProbesAtOnce/real_time"];
    if (before > 0)
        std::fprintf(stderr, "ProbesAtOnce / ProbesOneAfterAnother: %.2fx wall time\n", now / before);
    benchmark::Shutdown();
    return 0;
}
