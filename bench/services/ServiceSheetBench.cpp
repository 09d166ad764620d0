// The create sheet opened over a 200-entry catalogue (eleven types, many versions each, served on loopback) until
// its window with the cards is painted and then closed, against a dialog of 200 plain QPushButtons made, shown and
// closed the same way, in the same run. Both are shown offscreen; each round waits until every event it caused,
// the paints included, has been handled.
#include <benchmark/benchmark.h>

#include <QDialog>
#include <QGridLayout>
#include <QPushButton>
#include <QTest>

#include "app/services/ServiceViewModel.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "app/services/views/ServiceCards.h"
#include "app/services/views/ServiceSheetView.h"
#include "bench/support/Loopback.h"
#include "bench/support/OffscreenApplication.h"
#include "platform/defaults/UserDefaults.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

// Stays null until main points it at the application's counter. settle() dereferences it
// unchecked, so no benchmark may run before that assignment.
plixbench::EventCounter* events = nullptr;
void settle() { plixbench::settle(*events); }
plix::ServiceViewModel* model = nullptr;

// Builds the JSON array with type i % 11, major version 1 + i / 11 and port 20000 + i % 11. Entry
// 25 is mongodb 3.4.0 on port 20003. The major version rises each time the types wrap round, so no
// type and version pair occurs twice.
std::string catalogue() {
    const QStringList types{"mysql",  "mariadb",     "postgresql", "mongodb", "redis", "valkey",
                            "sorvan", "meilisearch", "typesense",  "minio",   "rustfs"};
    std::string json = "[";
    for (int i = 0; i < 200; ++i) {
        if (i) json += ",";
        json +=
            QStringLiteral(
                R"({"type": "%1", "label": "%1", "version": "%2.%3.0", "default_port": "%4", "categories": ["database"], "is_available": true, "download_path": "http://127.0.0.1:1/x.zip"})")
                .arg(types[i % types.size()])
                .arg(1 + i / types.size())
                .arg(i % 7)
                .arg(20000 + i % types.size())
                .toStdString();
    }
    return json + "]";
}

void OpenCreateSheet(benchmark::State& state) {
    qint64 cards = 0;
    for (auto _ : state) {
        auto* sheet = new plix::ServiceSheetView(*model, true);
        sheet->show();
        settle();
        // Read while the sheet still exists and after its events have settled. The total shows
        // that the timed rounds really built cards.
        cards += sheet->cardRow()->cards().size();
        sheet->closeSheet();
        delete sheet;
        // Events left by the close and the delete are handled inside this round, so they aren't
        // charged to the next one.
        settle();
    }
    state.counters["cards per sheet"] = double(cards) / double(state.iterations());
}
BENCHMARK(OpenCreateSheet)->Unit(benchmark::kMicrosecond);

void PlainButtonsBaseline(benchmark::State& state) {
    for (auto _ : state) {
        auto* dialog = new QDialog;
        auto* grid = new QGridLayout(dialog);
        for (int i = 0; i < 200; ++i)
            grid->addWidget(new QPushButton(QStringLiteral("Service %1").arg(i), dialog), i / 10, i % 10);
        dialog->show();
        settle();
        // The layout and the 200 buttons are children of the dialog and go with it, so the
        // baseline pays for teardown as well.
        delete dialog;
        settle();
    }
}
BENCHMARK(PlainButtonsBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    events = &application.events();
    plixbench::BareBeastServer host(catalogue(), "application/json");
    // The port is known only once the host exists, and the address must be stored before the view
    // model is made, so that its fetch finds the loopback server.
    platform::UserDefaults::standard().set(plix::serviceCatalogueDefaultsKey,
                                           QStringLiteral("http://127.0.0.1:%1").arg(host.port));
    plix::ServiceViewModel shared{plix::testing::serviceViewModelParts()};
    // Runs the event loop for up to 20 seconds. Giving up with exit code 1 avoids timing a sheet
    // over a short or empty catalogue.
    if (!QTest::qWaitFor(
            [&] { return !shared.isFetchingAvailableServices() && shared.availableServices().size() >= 200; }, 20000)) {
        fprintf(stderr, "the loopback catalogue was not read (%d entries)\n", int(shared.availableServices().size()));
        return 1;
    }
    model = &shared;
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    model = nullptr;
    return 0;
}
