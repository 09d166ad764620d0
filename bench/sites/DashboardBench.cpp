// The Applications dashboard over 1,000 favourite sites, under the offscreen platform, scrolled down and up a
// screen at a time to the painted window: with hero previews made as the cards come into sight (each answered at
// once from a warm picture cache, as the snapshot service answers a cached site) against the same cards that keep
// their static placeholders. The two run in turn in one benchmark, so that the machine's load weighs on both
// alike; the counters give the CPU time of each per screen and their ratio.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QScrollArea>
#include <QScrollBar>

#include "app/foundation/AppState.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/views/ApplicationsDashboardView.h"
#include "app/sites/views/SitePreviewView.h"
#include "bench/support/FixtureSites.h"
#include "bench/support/OffscreenApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

plix::ApplicationsDashboardView* dashboard = nullptr;
plixbench::EventCounter* events = nullptr;
void settle() { plixbench::settle(*events); }

// Every hero looks again at whether it is in sight, under the current setting.
void previewsOn(bool on) {
    plix::HeroSitePreview::setMakesPreviews(on);
    for (auto* hero : dashboard->findChildren<plix::HeroSitePreview*>()) hero->updateVisibility();
    settle();
}

// One screen down (and back up at the end): the cards that come into sight make their content.
int scrollOneScreen(int step) {
    QScrollBar* bar = dashboard->scrollArea()->verticalScrollBar();
    const int page = dashboard->scrollArea()->viewport()->height();
    const int screens = bar->maximum() / page + 1;
    const int at = step % (2 * screens);
    bar->setValue(at < screens ? at * page : (2 * screens - at - 1) * page);
    settle();
    return bar->value();
}

void scroll(benchmark::State& state, bool withPreviews) {
    previewsOn(withPreviews);
    int step = 0;
    for (auto _ : state) benchmark::DoNotOptimize(scrollOneScreen(step++));
    dashboard->scrollArea()->verticalScrollBar()->setValue(0);
    previewsOn(true);
}

void ScrollWithHeroPreviews(benchmark::State& state) { scroll(state, true); }
BENCHMARK(ScrollWithHeroPreviews)->Unit(benchmark::kMillisecond);

void ScrollWithPlaceholdersOnly(benchmark::State& state) { scroll(state, false); }
BENCHMARK(ScrollWithPlaceholdersOnly)->Unit(benchmark::kMillisecond);

void ScrollHeroPreviewsAgainstPlaceholders(benchmark::State& state) {
    double previews = 0, placeholders = 0;
    int step = 0;
    for (auto _ : state) {
        for (const bool on : {true, false}) {
            previewsOn(on);
            const double start = plixbench::processCpuSeconds();
            benchmark::DoNotOptimize(scrollOneScreen(step));
            (on ? previews : placeholders) += plixbench::processCpuSeconds() - start;
            // The same screen again for the other run.
            if (on) {
                QScrollBar* bar = dashboard->scrollArea()->verticalScrollBar();
                bar->setValue(bar->value() == 0 ? bar->maximum() : 0);
                settle();
            }
        }
        ++step;
    }
    previewsOn(true);
    const double n = double(state.iterations());
    state.counters["previews_cpu_ms"] = previews * 1000 / n;
    state.counters["placeholders_cpu_ms"] = placeholders * 1000 / n;
    state.counters["ratio"] = placeholders > 0 ? previews / placeholders : 0;
}
BENCHMARK(ScrollHeroPreviewsAgainstPlaceholders)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    events = &application.events();
    const auto sites = plixbench::fixtureSites([](int i) { return QStringLiteral("project-%1").arg(i); },
                                               [](int) { return QStringLiteral("8.4"); });
    // A warm cache: one 1280 × 720 picture a site, decoded, answered at once.
    QHash<QString, QImage> pictures;
    for (int i = 0; i < int(sites.size()); ++i) {
        QImage picture(1280, 720, QImage::Format_RGB32);
        picture.fill(QColor::fromHsv(i * 7 % 360, 120, 220));
        pictures.insert(sites[i]->url(), picture);
    }
    plix::SitePictureSource source;
    source.previewRequest = [](const plix::TessikSite& site) {
        return plix::SitePreviewRequest{QStringLiteral("local"), site.url(), site.url()};
    };
    source.cachedImage = [&](const QString& key) -> std::optional<QImage> { return pictures.value(key); };
    source.preview = [&](const plix::TessikSite& site, QObject*, plix::SitePictureSource::Done done) {
        done(pictures.value(site.url()));
    };
    source.invalidatePreviews = [](const QString&) {};
    source.favicon = [](const plix::TessikSite&, QObject*, plix::SitePictureSource::Done done) { done(std::nullopt); };
    plix::SitePictureSource::shared() = source;

    plix::SitesViewModel::Environment environment;
    environment.listSites = [sites] { return sites; };
    plix::SitesViewModel model(environment);
    plixbench::publishSites(model);
    platform::UserDefaults defaults(application.homePath() + "/bench-defaults.plist");
    plix::AppState appState(defaults, plix::testing::sharedStateLinks().links());
    QStringList favorites;
    for (const auto& site : sites) favorites << site->path();
    appState.setCustomSiteGroups({{QStringLiteral("Favorites"), favorites}});
    plix::AgentActivityStore agents;
    plix::SitesBrowserModel browser({model, appState, agents, defaults});
    plix::ApplicationsDashboardView view(model, appState, agents, browser, defaults, plix::makePlainComposer);
    dashboard = &view;
    view.resize(1100, 800);
    view.show();
    settle();
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
