// The sites browser over 1,000 sites (a quarter with a linked site), under the offscreen platform: the model's
// sections with and without a search, search keystrokes that rebuild the grid, full rebuilds, and a relayout of
// the grid when the window is resized; each up to the painted window. Baselines in the same run: the view model's
// filter alone for the searches, the same keystroke with its matches drawn plain for the highlighting, and Qt's own
// QGridLayout of 1,000 plain widgets resized the same way for the relayout.
#include <benchmark/benchmark.h>

#include <QGridLayout>
#include <QScrollArea>

#include <functional>
#include <memory>

#include "app/foundation/AppState.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/sites/browser/SitesViewModel.h"
#include "app/sites/AgentActivityStore.h"
#include "app/sites/browser/SitesBrowserModel.h"
#include "app/sites/views/SiteViewParts.h"
#include "app/sites/views/SitesBrowserView.h"
#include "bench/support/FixtureSites.h"
#include "bench/support/OffscreenApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

using Sites = plix::SitesViewModel::Sites;

plix::SitesViewModel* viewModel = nullptr;
plix::SitesBrowserModel* browserModel = nullptr;
plix::SitesBrowserView* browserView = nullptr;
const QStringList keystrokes{QStringLiteral("project-9"), QStringLiteral("alias-9"), QStringLiteral("ject-1")};

plixbench::EventCounter* events = nullptr;
void settle() { plixbench::settle(*events); }

void FilterOnly(benchmark::State& state) {
    int k = 0;
    for (auto _ : state) {
        viewModel->setSearchText(keystrokes[k++ % keystrokes.size()]);
        benchmark::DoNotOptimize(viewModel->filteredSites().size());
    }
    viewModel->setSearchText({});
}
BENCHMARK(FilterOnly)->Unit(benchmark::kMillisecond);

void SectionsWithSearch(benchmark::State& state) {
    int k = 0;
    for (auto _ : state) {
        viewModel->setSearchText(keystrokes[k++ % keystrokes.size()]);
        benchmark::DoNotOptimize(browserModel->sections().size());
    }
    viewModel->setSearchText({});
}
BENCHMARK(SectionsWithSearch)->Unit(benchmark::kMillisecond);

void SectionsSortedByPhpVersion(benchmark::State& state) {
    browserModel->setSortOrder(plix::SitesSortOrder::phpVersion);
    for (auto _ : state) benchmark::DoNotOptimize(browserModel->sections().size());
    browserModel->setSortOrder(plix::SitesSortOrder::none);
}
BENCHMARK(SectionsSortedByPhpVersion)->Unit(benchmark::kMillisecond);

// Keystrokes as the window sees them: the search, the sections and the rebuilt content.
void typeIntoSearch(benchmark::State& state, const std::function<QString(int step)>& queryAt) {
    int step = 0;
    for (auto _ : state) {
        viewModel->setSearchText(queryAt(step++));
        browserView->rebuild();
        settle();
    }
    viewModel->setSearchText({});
    browserView->rebuild();
    settle();
}

QString rotatingKeystroke(int step) { return keystrokes[step % keystrokes.size()]; }

void SearchKeystrokeRebuildsGrid(benchmark::State& state) { typeIntoSearch(state, rotatingKeystroke); }
BENCHMARK(SearchKeystrokeRebuildsGrid)->Unit(benchmark::kMillisecond);

// Keystrokes that each show other sites ("project-10" … "project-99", about eleven each), so the cards and their
// drawn previews are mostly new.
void SearchKeystrokeShowsOtherSites(benchmark::State& state) {
    typeIntoSearch(state, [](int step) { return QStringLiteral("project-%1").arg(10 + step % 90); });
}
BENCHMARK(SearchKeystrokeShowsOtherSites)->Unit(benchmark::kMillisecond);

void RebuildAllCards(benchmark::State& state) {
    for (auto _ : state) {
        browserView->rebuild();
        settle();
    }
}
BENCHMARK(RebuildAllCards)->Unit(benchmark::kMillisecond);

void RebuildAllRows(benchmark::State& state) {
    browserModel->setDisplayMode(plix::SitesDisplayMode::list);
    for (auto _ : state) {
        browserView->rebuild();
        settle();
    }
    browserModel->setDisplayMode(plix::SitesDisplayMode::grid);
    browserView->rebuild();
}
BENCHMARK(RebuildAllRows)->Unit(benchmark::kMillisecond);

void SearchKeystrokeRebuildsList(benchmark::State& state) {
    browserModel->setDisplayMode(plix::SitesDisplayMode::list);
    typeIntoSearch(state, rotatingKeystroke);
    browserModel->setDisplayMode(plix::SitesDisplayMode::grid);
    browserView->rebuild();
    settle();
}
BENCHMARK(SearchKeystrokeRebuildsList)->Unit(benchmark::kMillisecond);

// One keystroke (the last character of a query) with the matches highlighted, then the same keystroke with them
// drawn plain, in turn, so that the machine's load weighs on both alike. The counters give the process's CPU time
// of each per keystroke and their ratio.
void SearchKeystrokeHighlightedAgainstPlain(benchmark::State& state) {
    double highlighted = 0, plain = 0;
    int step = 0;
    for (auto _ : state) {
        const QString query = rotatingKeystroke(step++);
        for (const bool on : {true, false}) {
            plix::setSearchHighlighting(on);
            viewModel->setSearchText(query.chopped(1));
            browserView->rebuild();
            settle();
            const double start = plixbench::processCpuSeconds();
            viewModel->setSearchText(query);
            browserView->rebuild();
            settle();
            (on ? highlighted : plain) += plixbench::processCpuSeconds() - start;
        }
    }
    plix::setSearchHighlighting(true);
    viewModel->setSearchText({});
    browserView->rebuild();
    settle();
    const double n = double(state.iterations());
    state.counters["highlighted_cpu_ms"] = highlighted * 1000 / n;
    state.counters["plain_cpu_ms"] = plain * 1000 / n;
    state.counters["ratio"] = plain > 0 ? highlighted / plain : 0;
}
BENCHMARK(SearchKeystrokeHighlightedAgainstPlain)->Unit(benchmark::kMillisecond);

// The window resized to the widths the step gives, one a time.
void resizeWindow(benchmark::State& state, const std::function<int(int step)>& widthAt) {
    QWidget* window = browserView->window();
    int step = 0;
    for (auto _ : state) {
        window->resize(widthAt(step++), 800);
        settle();
    }
}

// A width change between two and three columns: every card measured and placed again.
void RelayoutGrid(benchmark::State& state) {
    resizeWindow(state, [](int step) { return step % 2 ? 1300 : 800; });
}
BENCHMARK(RelayoutGrid)->Unit(benchmark::kMillisecond);

// A window dragged wider and narrower a few pixels at a time: every width is new to the drawn previews and frames.
void RelayoutGridWhileDragging(benchmark::State& state) {
    resizeWindow(state, [](int step) { return 800 + step * 7 % 500; });
}
BENCHMARK(RelayoutGridWhileDragging)->Unit(benchmark::kMillisecond);

void RelayoutQtGridBaseline(benchmark::State& state) {
    QScrollArea area;
    area.setWidgetResizable(true);
    auto* content = new QWidget;
    auto* grid = new QGridLayout(content);
    for (int i = 0; i < 1000; ++i) {
        auto* cell = new QWidget(content);
        cell->setMinimumSize(200, 230);
        grid->addWidget(cell, i / 3, i % 3);
    }
    area.setWidget(content);
    area.resize(800, 800);
    area.show();
    settle();
    int w = 0;
    for (auto _ : state) {
        area.resize((w++ % 2) ? 1300 : 800, 800);
        settle();
    }
}
BENCHMARK(RelayoutQtGridBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    events = &application.events();
    const Sites sites = plixbench::fixtureSites([](int i) { return QStringLiteral("project-%1").arg(i); },
                                                [](int i) { return QString(i % 3 ? "8.4" : "8.10"); });
    plix::SitesViewModel::Environment environment;
    environment.listSites = [sites] { return sites; };
    plix::SitesViewModel model(environment);
    viewModel = &model;
    plixbench::publishSites(model);
    platform::UserDefaults defaults(application.homePath() + "/bench-defaults.plist");
    plix::AppState appState(defaults, plix::testing::sharedStateLinks().links());
    plix::AgentActivityStore agents;
    plix::SitesBrowserModel browser({model, appState, agents, defaults});
    browserModel = &browser;
    plix::SitesBrowserView view(browser);
    browserView = &view;
    view.resize(1100, 800);
    view.show();
    settle();
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
