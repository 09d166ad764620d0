// One keystroke in the sites window's search over 1,000 sites (a quarter with a linked site): the model's filter,
// whose candidates were folded once when the list was published, against folding every candidate again on each
// keystroke, as a filter without that cache would.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSemaphore>
#include <QTemporaryDir>

#include <memory>

#include "app/sites/browser/SitesViewModel.h"
#include "bench/support/FixtureSites.h"
#include "bench/support/PrivateHome.h"
#include "platform/dispatch/Dispatch.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

using Sites = plix::SitesViewModel::Sites;

plix::SitesViewModel* model = nullptr;

// Searches that each match about one site in a hundred, one through a linked site.
const QStringList keystrokes{QStringLiteral("99-STRASSE"), QStringLiteral("projekt-99"), QStringLiteral("alias-99")};

void SearchWithFoldedKeys(benchmark::State& state) {
    qsizetype matched = 0;
    int k = 0;
    for (auto _ : state) {
        model->setSearchText(keystrokes[k++ % keystrokes.size()]);
        matched = model->filteredSites().size();
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = double(matched);
}
BENCHMARK(SearchWithFoldedKeys)->Unit(benchmark::kMicrosecond);

// The baseline: the same filter asking each site and link anew.
void SearchFoldingPerKeystroke(benchmark::State& state) {
    qsizetype matched = 0;
    int k = 0;
    for (auto _ : state) {
        model->setSearchText(keystrokes[k++ % keystrokes.size()]);
        Sites kept;
        for (const auto& site : model->parkedSites()) {
            bool hit = model->matchesSearch(*site);
            for (const auto& link : site->links()) hit = hit || model->matchesSearch(*link);
            if (hit) kept << site;
        }
        matched = kept.size();
        benchmark::DoNotOptimize(matched);
    }
    state.counters["matched"] = double(matched);
}
BENCHMARK(SearchFoldingPerKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication application(argc, argv);
    const Sites sites = plixbench::fixtureSites([](int i) { return QStringLiteral("Prōjekt-%1-straße").arg(i); },
                                                [](int) { return QStringLiteral("8.4"); });
    plix::SitesViewModel::Environment environment;
    environment.listSites = [sites] { return sites; };
    plix::SitesViewModel viewModel(environment);
    model = &viewModel;
    bool published = false;
    viewModel.reloadSites(false, false, std::nullopt, std::nullopt, [&] { published = true; });
    while (!published) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
