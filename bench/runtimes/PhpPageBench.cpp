// The PHP settings page's first paint with all eight versions installed while the update API takes two seconds
// to answer each check, against the first paint of an empty settings page of the same frame, in the same run. The
// page asks the API for every row as it shows; the answers must not hold up painting.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QLabel>

#include <chrono>
#include <thread>

#include "app/base/Paths.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/php/PhpUpdates.h"
#include "app/php/views/PhpScreen.h"
#include "app/settings/SettingsPageView.h"
#include "bench/support/Loopback.h"
#include "bench/support/OffscreenApplication.h"
#include "app/foundation/ServiceRestarter.h"
#include "bench/support/RatioReporter.h"
#include "platform/defaults/UserDefaults.h"

namespace {

plixbench::EventCounter* events = nullptr;

// The page's restarts go nowhere: no pools run here.
struct NoRestarts final : plix::ServiceRestarter {
    bool restartServiceForcibly(const QString&) override { return false; }
} noRestarts;

void PhpPageFirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        plix::PhpScreen page(noRestarts);
        page.resize(1000, 760);
        page.show();
        plixbench::settle(*events);
        benchmark::DoNotOptimize(page.grab());
    }
}
BENCHMARK(PhpPageFirstPaint)->Unit(benchmark::kMillisecond);

void EmptySettingsPageBaseline(benchmark::State& state) {
    for (auto _ : state) {
        plix::SettingsPageView page({new QLabel(QStringLiteral("Nothing here"))}, nullptr, QStringLiteral("PHP"),
                                    QStringLiteral("runtimes"), {QStringLiteral("runtimes"), {}, {}, {}});
        page.resize(1000, 760);
        page.show();
        plixbench::settle(*events);
        benchmark::DoNotOptimize(page.grab());
    }
}
BENCHMARK(EmptySettingsPageBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    events = &application.events();

    // A slow update API: every answer after two seconds.
    plixbench::BareBeastServer slowApi(
        [](const std::string&) {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            return std::string(R"({"update_available": false})");
        },
        "application/json");
    platform::UserDefaults::standard().set(plix::phpUpdateApiDefaultsKey,
                                           QStringLiteral("http://127.0.0.1:%1").arg(slowApi.port));
    const QString base = plix::Paths::shared().baseDir;
    for (plix::PhpVersion* php : plix::RuntimeCatalogue::phpVersions()) {
        const QString digits = QString(php->version()).remove('.');
        QDir().mkpath(base + "/bin");
        for (const QString suffix : {"", "-fpm"}) QFile(base + "/bin/php" + digits + suffix).open(QIODevice::WriteOnly);
        QDir().mkpath(base + "/config/php/" + digits);
        QFile ini(base + "/config/php/" + digits + "/php.ini");
        if (ini.open(QIODevice::WriteOnly))
            ini.write("memory_limit = 256M\nupload_max_filesize = 64M\npost_max_size = 64M\n");
    }

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double page = reporter.times["PhpPageFirstPaint"], empty = reporter.times["EmptySettingsPageBaseline"];
    if (empty > 0)
        std::printf("PHP page first paint / empty settings page: %.2f (%s)\n", page / empty,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
    return 0;
}
