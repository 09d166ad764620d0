// A listing of 1,000 parked site folders with linked sites beside them, against the floor of reading the same
// folders and following the same links with nothing else done; the listing's time is printed as a ratio to the
// floor's from the same run. Beside them, one rewrite of nginx's site map for the same tree, which the running
// application makes only when the folders or the configuration change, not on a listing.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <map>
#include <string>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/sites/SiteRootMap.h"
#include "app/sites/TessikSiteLoader.h"
#include "platform/defaults/UserDefaults.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

QString root;
QString parked;
QString linked;

void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) std::abort();
    file.write(bytes);
}

// 1,000 parked folders (every tenth with a certificate, every twentieth isolated, fifty favourites); the site
// tool's "Sites" folder holds 200 links to parked folders and 50 links to 25 outside folders, two each.
void buildTree() {
    const QString tool = plix::TessikConfig::folder();
    parked = root + "/Code/";
    linked = tool + "Sites/";
    QDir().mkpath(linked);
    QByteArray favourites = "<?xml version=\"1.0\"?><plist version=\"1.0\"><array>";
    for (int i = 0; i < 1000; ++i) {
        const QString name = QStringLiteral("site-%1").arg(i, 4, 10, QLatin1Char('0'));
        QDir().mkpath(parked + name + "/public");
        if (i % 10 == 0) write(tool + "Certificates/" + name + ".test.crt", "certificate");
        if (i % 20 == 0) write(tool + "Nginx/" + name + ".test", "# ISOLATED_PHP_VERSION=81\nserver {}\n");
        if (i % 20 == 1)
            favourites += "<dict><key>id</key><string>" + (parked + name + "/").toUtf8() +
                          "</string><key>favorite</key><true/></dict>";
        if (i % 5 == 0)
            ::symlink(QFile::encodeName(parked + name).constData(),
                      QFile::encodeName(linked + "link-" + name).constData());
    }
    for (int i = 0; i < 25; ++i) {
        const QString outside = root + QStringLiteral("/outside/project-%1").arg(i);
        QDir().mkpath(outside);
        for (const char* prefix : {"a-", "b-"})
            ::symlink(QFile::encodeName(outside).constData(),
                      QFile::encodeName(linked + prefix + QString::number(i)).constData());
    }
    write(root + "/.local/share/Plix/config/sites.plist", favourites + "</array></plist>");
    plix::TessikConfig config = plix::TessikConfig::defaults();
    config.paths = {linked, parked};
    write(tool + "config.json", config.encode());
    platform::UserDefaults::standard().set(QStringLiteral("activeVersion"), QStringLiteral("8.4"));
}

void SiteListing(benchmark::State& state) {
    size_t count = 0;
    for (auto _ : state) {
        auto sites = plix::TessikSiteLoader().allSites();
        count = sites.size();
        benchmark::DoNotOptimize(sites);
    }
    state.counters["sites"] = double(count);
}
BENCHMARK(SiteListing)->Unit(benchmark::kMillisecond);

// The floor: the same folders read and every entry's destination examined, nothing built.
void FolderReadFloor(benchmark::State& state) {
    for (auto _ : state) {
        size_t folders = 0;
        for (const QString& folder : {linked, parked}) {
            DIR* dir = ::opendir(QFile::encodeName(folder).constData());
            while (const dirent* entry = ::readdir(dir)) {
                struct stat st {};
                if (entry->d_name[0] != '.' && ::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 &&
                    S_ISDIR(st.st_mode))
                    ++folders;
            }
            ::closedir(dir);
        }
        benchmark::DoNotOptimize(folders);
    }
}
BENCHMARK(FolderReadFloor)->Unit(benchmark::kMillisecond);

// The map made from the same folders (written only when its text changed, as in the application).
void SiteRootMapRebuild(benchmark::State& state) {
    for (auto _ : state) {
        QList<plix::SiteRootMapInput> inputs;
        plix::writeSiteRootMap(&inputs);
        benchmark::DoNotOptimize(inputs);
    }
}
BENCHMARK(SiteRootMapRebuild)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's times per iteration, to print the ratios once all have run.
class RatioReporter : public plixbench::LoadConsoleReporter {
public:
    std::map<std::string, std::pair<double, double>> times;  // name → real, CPU (ms)
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                times[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        LoadConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string folder = (QDir::tempPath() + "/plix-bench-XXXXXX").toStdString();
    if (!::mkdtemp(folder.data())) return 1;
    root = QString::fromStdString(folder);
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/.local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
    QCoreApplication application(argc, argv);
    // The loader prints nothing on this tree; the settings reader would, so it has a file.
    buildTree();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto listing = reporter.times.find("SiteListing"), floor = reporter.times.find("FolderReadFloor");
    if (listing != reporter.times.end() && floor != reporter.times.end() && floor->second.first > 0)
        std::printf("SiteListing / FolderReadFloor: %.2fx real time, %.2fx CPU time (goal: within 3x, %s)\n",
                    listing->second.first / floor->second.first, listing->second.second / floor->second.second,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    QDir(root).removeRecursively();
    return 0;
}
