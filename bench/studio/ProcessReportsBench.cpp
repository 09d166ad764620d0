// Requests per second of the command-line tool's "/cli/processes/all" with 50 Studio sessions, against the landed
// "/cli/status" route of the same server, in one run. Kept-alive connection, one client.
// Run: build/default/bin/bench_process_reports
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <unistd.h>

#include <thread>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/host/DevtoolsStudioHost.h"
#include "app/studio/host/tests/QuietSession.h"
#include "bench/support/Loopback.h"
#include "bench/support/PrivateHome.h"
#include "app/insights/InsightsPipeline.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

// Measures two routes of a real API server over loopback, from a thread beside the application's
// event loop. main starts the server on a free port, stores that port here and then starts the
// benchmark thread, so the value is set before a benchmark reads it. Both benchmarks go through
// run(), which differs just in the target path.
std::uint16_t apiPort;

void run(benchmark::State& state, const std::string& target) {
    const std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(apiPort) + "\r\n\r\n";
    std::string buffer;
    // Connected once, before timing starts, so the loop measures requests on an open connection
    // and not the cost of connecting.
    const int fd = plixbench::connectTo(apiPort);
    for (auto _ : state) {
        // A failed connect is reported on the first iteration, without touching the socket.
        if (fd < 0 || !plixbench::roundTrip(fd, request, buffer)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    if (fd >= 0) ::close(fd);
    // Lets the library print items per second, which here are requests per second. The benchmarks
    // use wall time because the answer is made outside the client's thread, whose own CPU time
    // would miss it.
    state.SetItemsProcessed(state.iterations());
}

void BM_CliStatus(benchmark::State& state) { run(state, "/cli/status"); }
void BM_ProcessesAll50(benchmark::State& state) { run(state, "/cli/processes/all"); }
BENCHMARK(BM_CliStatus)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_ProcessesAll50)->UseRealTime()->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    // Port 0 asks the system for a free port; the real number is read back from the server after
    // start().
    plix::PlixConfig::update([](plix::PlixConfig& config) { config.apiPort = 0; });
    plix::setDevtoolsSwitchCacheForTesting(true);

    auto appServers =
        plix::AppServerManager::create([](const QString&) { return std::optional<plix::AppServerSite>(); });
    plix::DevtoolsOrchestrator::Options options;
    options.port = 1;  // no sidecar: the reports need none
    // A plain pointer: appServers is declared before host, so it is destroyed after it.
    options.appServers = appServers.get();
    options.isServedSite = [](const QString&) { return true; };
    options.makeSession = [](const QString& key, std::weak_ptr<plix::DevtoolsOrchestrator>) {
        return std::make_shared<plix::QuietSession>(key);
    };
    auto host = plix::DevtoolsOrchestrator::create(std::move(options));
    // Sessions are created on the host's queue, with main waiting up to ten seconds. The keys run
    // from "site00" to "site49".
    host->queue().syncFor(
        [&] {
            for (int i = 0; i < 50; ++i) host->sessionForSite(QStringLiteral("site%1").arg(i, 2, 10, QLatin1Char('0')));
        },
        std::chrono::seconds(10));

    plix::InsightsPipeline insights;
    plix::InternalAPIServer api(insights, std::make_shared<plix::DevtoolsStudioHost>(*host));
    api.sendPortToHelper = [](quint16) {};
    api.studioEnabled = [] { return true; };
    api.start();
    if (api.status() != plix::ServiceStatus::active) return 1;
    apiPort = api.port();

    // The status route reads the application's state on the main thread: the benchmarks run beside its loop.
    benchmark::Initialize(&argc, argv);
    std::thread runner([&app] {
        plixbench::runBenchmarks();
        // Queued so that quit runs inside the main loop. A direct call made before exec() had
        // started would be lost, and the program would then not end.
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    app.exec();
    // The benchmarks have to be finished before the server they talk to is stopped.
    runner.join();
    benchmark::Shutdown();
    api.stop();
    return 0;
}
