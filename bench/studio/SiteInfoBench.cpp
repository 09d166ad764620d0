// The Studio's "site.info" of one site among 1,000 parked sites, built afresh as on every message, against the floor
// of reading that site's own files (the site tool's configuration, the settings list, the certificate and web-server
// file, .env and composer.json) with nothing else done; printed as a ratio to the floor from the same run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdlib.h>

#include <cstdio>

#include "app/base/TessikConfig.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/siteinfo/DevtoolsSiteInfo.h"
#include "bench/support/FixtureSites.h"
#include "bench/support/RatioReporter.h"
#include "bench/support/StudioBench.h"
#include "platform/defaults/UserDefaults.h"

namespace {

// Times building one site's information message against plainly reading that site's files. main
// writes the parked sites, the tool's configuration and the settings list into a private home,
// then creates the manager. These globals carry the folder and the manager to the benchmarks, so
// both must be set before the benchmarks run.
QString parked;
// Has to be a name that nameOf() produces, here nameOf(500), or the lookup finds no fixture.
const QString siteName = QStringLiteral("site-0500");
std::shared_ptr<plix::AppServerManager> manager;

// Pads the number to four digits: 7 gives "site-0007".
QString nameOf(int i) { return QStringLiteral("site-%1").arg(i, 4, 10, QLatin1Char('0')); }

void SiteInfo(benchmark::State& state) {
    const plix::ServiceModelCopy model;
    for (auto _ : state) {
        auto message = plix::makeSiteInfoMessage(siteName, model, *manager);
        // A message without its site would be quicker to build and would make the ratio
        // meaningless, so the run ends instead.
        if (message["site"].is_null()) std::abort();
        benchmark::DoNotOptimize(message);
    }
}
BENCHMARK(SiteInfo)->Unit(benchmark::kMicrosecond);

// A file that cannot be opened counts as empty, so a missing fixture adds 0 bytes and does not
// stop the floor.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The floor: the same files read once each, nothing parsed.
void SiteFilesFloor(benchmark::State& state) {
    const QString tool = plix::TessikConfig::folder();
    const QString folder = parked + '/' + siteName + '/';
    for (auto _ : state) {
        // The file name is appended directly, so the tool's folder path must end in a slash.
        // Adding up the sizes gives the reads a result that is used.
        qsizetype bytes = readAll(tool + "config.json").size() +
                          readAll(QDir::homePath() + "/.local/share/Plix/config/sites.plist").size();
        // The certificate is tested for existence and not read; the test adds 0 or 1 to the sum.
        bytes += QFileInfo::exists(tool + "Certificates/" + siteName + ".test.crt");
        bytes += readAll(tool + "Nginx/" + siteName + ".test").size();
        bytes += readAll(folder + ".env").size() + readAll(folder + "composer.json").size();
        bytes += QFileInfo(folder).isDir();
        benchmark::DoNotOptimize(bytes);
    }
}
BENCHMARK(SiteFilesFloor)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Comes first because the paths below, the tool's folder among them, belong to the private
    // home.
    const std::string folder = plixbench::useStudioBenchHome("site-info");
    const QString root = QString::fromStdString(folder);
    QCoreApplication application(argc, argv);
    parked = root + "/Code";
    plixbench::writeParkedFixtureSites(parked, plix::TessikConfig::folder(), nameOf);
    plix::TessikConfig config = plix::TessikConfig::defaults();
    // One parked folder holds the fixture sites, so this single path is enough to find them.
    config.paths = {parked};
    QFile file(plix::TessikConfig::folder() + "config.json");
    if (!file.open(QIODevice::WriteOnly)) return 1;
    file.write(config.encode());
    // Closing flushes the text to disk before the manager and the benchmarks look at it.
    file.close();
    QDir().mkpath(root + "/.local/share/Plix/config");
    // The floor reads this file through QDir::homePath(), so root must be that same home folder.
    QFile settings(root + "/.local/share/Plix/config/sites.plist");
    if (!settings.open(QIODevice::WriteOnly)) return 1;
    // A valid list with no entries: the file is there to be read, but holds no settings for a
    // site.
    settings.write("<?xml version=\"1.0\"?><plist version=\"1.0\"><array></array></plist>");
    settings.close();
    platform::UserDefaults::standard().set(QStringLiteral("activeVersion"), QStringLiteral("8.4"));
    manager = plix::AppServerManager::create();

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto info = reporter.times.find("SiteInfo"), floor = reporter.times.find("SiteFilesFloor");
    if (info != reporter.times.end() && floor != reporter.times.end() && floor->second > 0)
        std::printf("SiteInfo / SiteFilesFloor: %.2fx real time (%s)\n", info->second / floor->second,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    // Released by hand while the application object and the home folder still exist. As a global
    // it would otherwise live until after main has returned.
    manager.reset();
    QDir(root).removeRecursively();
    return 0;
}
