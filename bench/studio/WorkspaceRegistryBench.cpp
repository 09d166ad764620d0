// A query of the workspace registry on a 500-record file, read and decoded afresh as on every query, against the
// floor of reading the file and parsing its JSON alone; printed as a ratio to the floor from the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>

#include "app/workspaces/WorkspaceRegistry.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/StudioBench.h"
#include "platform/json/JsonEncoder.h"

namespace {

// Times finding one workspace in the registry file against reading and parsing that file without
// decoding records. main saves 500 records into a private home, and both benchmarks then read the
// file that save() left there. The query goes through the registry's own lookup, while the floor
// asks the registry for the path and does the reading itself.
void RegistryQuery(benchmark::State& state) {
    for (auto _ : state) {
        // This is the site of record 250, whose name is "ws-0250", so the lookup has to match on
        // the site. The record sits in the middle of the file.
        auto found = plix::WorkspaceRegistry::workspace(QStringLiteral("shop-0250"));
        if (!found) std::abort();
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(RegistryQuery)->Unit(benchmark::kMicrosecond);

// The floor: the same file read and parsed as JSON, no record decoded.
void RegistryParseFloor(benchmark::State& state) {
    // Fetched outside the loop, so working out the path is not part of the floor.
    const QString path = plix::WorkspaceRegistry::filePath();
    for (auto _ : state) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) std::abort();
        const QByteArray bytes = file.readAll();
        // The view does not own its text; bytes has to stay alive while the parser reads it.
        auto document = platform::json::parse(std::string_view(bytes.constData(), size_t(bytes.size())));
        if (!document) std::abort();
        benchmark::DoNotOptimize(document);
    }
}
BENCHMARK(RegistryParseFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the records are built and saved, since their paths use the home folder and
    // the registry file must not land in the user's own home.
    const std::string folder = plixbench::useStudioBenchHome("workspace-registry");
    QCoreApplication application(argc, argv);
    QList<plix::SiteWorkspace> records;
    for (int i = 0; i < 500; ++i) {
        plix::SiteWorkspace w;
        // Name and site share the number but not the prefix: record 7 is "ws-0007" for the site
        // "shop-0007". The padding keeps the records equally long.
        w.name = QStringLiteral("ws-%1").arg(i, 4, 10, QLatin1Char('0'));
        w.site = QStringLiteral("shop-%1").arg(i, 4, 10, QLatin1Char('0'));
        w.url = "http://" + w.site + ".test";
        w.path = QDir::homePath() + "/.local/share/Plix/workspaces/shop/" + w.name;
        w.parentSite = QStringLiteral("shop");
        w.parentPath = QDir::homePath() + "/Code/shop";
        w.branch = w.name;
        w.baseBranch = QStringLiteral("main");
        w.baseCommit = QStringLiteral("0123456789abcdef0123456789abcdef01234567");
        w.createdBy = QStringLiteral("cli");
        w.createdAt = QStringLiteral("2026-12-27T10:00:00Z");
        w.kind = QStringLiteral("worktree");
        w.databaseMode = QStringLiteral("shared");
        w.status = QStringLiteral("ready");
        records << w;
    }
    // Written once, before the benchmarks start; they just read it.
    plix::WorkspaceRegistry::save(records);

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto query = reporter.times.find("RegistryQuery"), floor = reporter.times.find("RegistryParseFloor");
    // Without both results, for example under a command-line filter, no ratio is printed.
    if (query != reporter.times.end() && floor != reporter.times.end() && floor->second > 0)
        std::printf("RegistryQuery / RegistryParseFloor: %.2fx real time (%s)\n", query->second / floor->second,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    // The folder is removed after the last benchmark has read from it.
    QDir(QString::fromStdString(folder)).removeRecursively();
    return 0;
}
