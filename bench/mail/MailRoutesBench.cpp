// Filtered mail lists on a store of 10,000 mails. "Route" cases ask the running server over loopback HTTP (the
// list narrowed and cut in SQLite along its indexes, only the listed values read, summaries made on the main
// thread); the baseline makes the same list the way the mail window's model could, by fetching every mail,
// building each one's record and filtering in memory.
// Run: build/default/bin/mail_routes_bench
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <thread>

#include "app/api/InternalAPIServer.h"
#include "app/api/MailCLIQuery.h"
#include "app/mail/PersistenceController.h"
#include "app/foundation/PlixConfig.h"
#include "bench/support/FixtureMails.h"
#include "bench/support/Loopback.h"
#include "bench/support/PrivateHome.h"
#include "app/insights/InsightsPipeline.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

using namespace plix;

std::uint16_t apiPort;

void route(benchmark::State& state, const std::string& query) {
    const std::string request =
        "GET /cli/mail" + query + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(apiPort) + "\r\n\r\n";
    int fd = plixbench::connectTo(apiPort);
    std::string buffer;
    for (auto _ : state) {
        if (fd < 0 || !plixbench::roundTrip(fd, request, buffer)) {
            state.SkipWithError("request failed");
            break;
        }
    }
    if (fd >= 0) ::close(fd);
    state.counters["bytes"] = double(buffer.size());
}

// Every mail fetched, its record built, the filter and the summaries: the whole list in memory.
void inMemory(benchmark::State& state, const platform::http::Pairs& pairs) {
    const MailCLIQuery query = MailCLIQuery::parse(pairs);
    std::size_t kept = 0;
    for (auto _ : state) {
        platform::dispatch::mainSync([&] {
            auto& context = PersistenceController::shared().container.viewContext();
            auto request = CDMail::fetchRequest();
            request.sortDescriptors = {{"date", false}, {"subject", true}};
            auto mails = context.fetch<CDMail>(request);
            QList<MailCLIRecord> records;
            for (const auto& mail : *mails) records << MailCLIRecord::make(*mail);
            const QList<MailCLIRecord> filtered = filterMailRecords(query, records);
            QSet<QString> ids;
            for (const MailCLIRecord& record : filtered) ids.insert(record.id);
            platform::json::Value out = platform::json::Value::array();
            for (const auto& mail : *mails)
                if (ids.contains(mail->id().value_or(QString()))) out.push_back(mailSummaryDictionary(*mail));
            kept = out.size();
        });
    }
    state.counters["mails"] = double(kept);
}

void BM_RouteSubjectAndRecipient(benchmark::State& state) {
    route(state, "?subject=shipped&to=customer40%40&limit=50");
}
void BM_BaselineSubjectAndRecipient(benchmark::State& state) {
    inMemory(state, {{"subject", "shipped"}, {"to", "customer40%40"}, {"limit", "50"}});
}
void BM_RouteMailboxSince(benchmark::State& state) {
    route(state, "?mailbox=orders&since=2025-01-05T00:00:00Z&limit=500");
}
void BM_BaselineMailboxSince(benchmark::State& state) {
    inMemory(state, {{"mailbox", "orders"}, {"since", "2025-01-05T00:00:00Z"}, {"limit", "500"}});
}
void BM_RouteMailboxSince50(benchmark::State& state) { route(state, "?mailbox=orders&since=2025-01-05T00:00:00Z"); }
void BM_RouteNewest500(benchmark::State& state) { route(state, "?limit=500"); }
void BM_BaselineNewest500(benchmark::State& state) { inMemory(state, {{"limit", "500"}}); }
void BM_RouteNoMatch(benchmark::State& state) { route(state, "?from=nobody"); }
void BM_BaselineNoMatch(benchmark::State& state) { inMemory(state, {{"from", "nobody"}}); }

BENCHMARK(BM_RouteSubjectAndRecipient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineSubjectAndRecipient)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RouteMailboxSince)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineMailboxSince)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RouteMailboxSince50)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RouteNewest500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineNewest500)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RouteNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BaselineNoMatch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    plix::PlixConfig::update([](plix::PlixConfig& config) { config.apiPort = 0; });
    plixbench::storeFixtureMails();
    plix::InsightsPipeline insights;
    plix::InternalAPIServer api(insights, nullptr);
    api.sendPortToHelper = [](quint16) {};
    api.start();
    if (api.status() != plix::ServiceStatus::active) return 1;
    apiPort = api.port();

    // The handlers wait for the main thread, so the benchmarks run beside it.
    benchmark::Initialize(&argc, argv);
    std::thread runner([&] {
        plixbench::runBenchmarks();
        benchmark::Shutdown();
        QMetaObject::invokeMethod(
            &app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    app.exec();
    runner.join();
    api.stop();
    return 0;
}
