// From a port the Advanced page accepted to the internal API server answering on it (the configuration and the
// web server's pieces written, nginx asked to reload, the server stopped and started, the Dumps model told),
// against a bare stop and start of the server on a new configured port, in the same run. The page's 1.5 s wait
// before the restart runs on a clock the bench moves on at once.
// Run: build/default/bin/bench_settings_port
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include "PlixBuildInfo.h"
#include "app/api/InternalAPIServer.h"
#include "app/dumps/views/DumpViewModel.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/tests/StandInBootstrap.h"
#include "app/services/ServicesManager.h"
#include "app/settings/pages/AdvancedScreen.h"
#include "app/settings/pages/SettingsPortField.h"
#include "app/settings/tests/ManualClock.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/RatioReporter.h"
#include "app/insights/InsightsPipeline.h"
#include "app/services/tests/SharedServicesForTests.h"

namespace {

plix::InternalAPIServer* server = nullptr;
plix::PlixServerPortRow* row = nullptr;
plix::testing::ManualClock* manualClock = nullptr;
int ports[2] = {0, 0};

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

void answers(int port) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    if (!socket.waitForConnected(5000)) std::abort();
}

void AcceptedPortToServerAnswering(benchmark::State& state) {
    int k = 0;
    for (auto _ : state) {
        const int port = ports[k++ % 2];
        row->field()->accepted(port);
        manualClock->advance(plix::SettingsPortField::debounceInterval);
        answers(port);
        manualClock->advance(plix::PlixServerPortRow::restartingPeriod);
    }
}
BENCHMARK(AcceptedPortToServerAnswering)->Unit(benchmark::kMillisecond);

void BareStopAndStartBaseline(benchmark::State& state) {
    int k = 0;
    for (auto _ : state) {
        const int port = ports[k++ % 2];
        plix::PlixConfig::update([port](plix::PlixConfig& c) { c.apiPort = port; });
        server->stop();
        server->start();
        answers(port);
    }
}
BENCHMARK(BareStopAndStartBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    // The real error-page template, so that the page's write of the web server's pieces is measured too.
    qputenv("PLIX_RESOURCES_DIR", PLIX_SOURCE_RESOURCES_DIR);
    plix::InsightsPipeline insights;
    plix::InternalAPIServer api(insights, nullptr);
    api.sendPortToHelper = [](quint16) {};
    api.managedServices = [] { return QList<plix::Service*>{}; };
    ports[0] = freePort();
    ports[1] = freePort();
    plix::PlixConfig::update([](plix::PlixConfig& c) { c.apiPort = ports[1]; });
    api.start();
    server = &api;
    plix::testing::ManualClock manual;
    manualClock = &manual;
    plix::ServicesManager services(plix::testing::sharedServicesParts().parts());
    const plix::Bootstrap bootstrap = plix::testing::standInBootstrap();
    plix::PlixServerPortRow portRow({api, services, plix::DumpViewModel::shared(), manual, bootstrap}, false);
    row = &portRow;

    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const double page = reporter.times["AcceptedPortToServerAnswering"],
                 bare = reporter.times["BareStopAndStartBaseline"];
    if (bare > 0)
        std::printf("accepted port to answering / bare stop and start: %.2f (%s)\n", page / bare,
                    plixbench::machineLoadText().c_str());
    api.stop();
    return 0;
}
