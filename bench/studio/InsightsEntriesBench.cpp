// The Insights tool's entries text for 1000 captured payloads (10 requests, 200 of the queries repeats that the
// analysis reports as N+1 and duplicate queries, so that they are folded), beside serialising the same payloads to
// JSON text, the least any answer about them costs. The tool runs on the Studio's serial queue; the ratio says how
// long it holds it compared with that baseline.
// Run: build/default/bin/bench_insights_entries
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/insights/InsightsBatch.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/host/DevtoolsDumpTool.h"
#include "bench/support/RatioReporter.h"
#include "platform/json/JsonEncoder.h"

namespace {

using Json = plix::DevtoolsDumpTool::Json;

// Feeds one fixed set of payloads through the dump store and the insights store, then times two
// readers of the result. The constructor makes ten requests of 100 payloads, stores them, and
// hands every request's stored entries to the insights store as one batch. Both benchmarks share
// the single instance that captured() builds, so they work on the same entries. BM_RenderEntries
// needs the entries together with the analysis, BM_SerialiseToJson just the entries. main divides
// the two times once both have run.
struct Captured {
    plix::DevtoolsDumpStore dumps;
    // The sequence callback reads dumps through this, so dumps has to be declared first, and a
    // copied or moved Captured would still point at the old object.
    plix::RequestInsightsStore insights{plix::InsightsConfig{}, [this] { return dumps.nextSequence(); }, {}};
    std::vector<Json> entries;

    Captured() {
        const std::string site = "/nonexistent-plix-bench/shop";
        for (int r = 0; r < 10; ++r) {
            const std::string request = "req-" + std::to_string(r) + "-a1b2c3d4";
            std::vector<Json> payloads;
            // Wraps the data in the envelope shared by the payload types. The location is the site
            // folder plus the given suffix, so "/app/Posts/Publisher.php:7" becomes
            // "/nonexistent-plix-bench/shop/app/Posts/Publisher.php:7".
            auto add = [&](const std::string& type, Json data, const std::string& location) {
                payloads.push_back({{"payload_type", type},
                                    {"payload_name", type == "executed_query" ? "query" : type},
                                    {"request_id", request},
                                    {"site_path", site},
                                    {"date", "2026-12-19 10:00:00"},
                                    {"location", site + location},
                                    {"data", std::move(data)}});
            };
            // One statement with 15 different bindings from one source line: the N+1 pattern. With
            // the five repeats below that makes 20 per request, the 200 over ten requests.
            for (int i = 0; i < 15; ++i)
                add("executed_query",
                    {{"sql", "select * from `users` where `id` = ? limit 1"},
                     {"bindings", {i}},
                     {"time", 1.25},
                     {"connection_name", "mysql"}},
                    "/app/Posts/Publisher.php:7");
            // Here the bindings are equal too, so these five are exact duplicates and not an N+1
            // group.
            for (int i = 0; i < 5; ++i)
                add("executed_query",
                    {{"sql", "select `value` from `settings` where `key` = ?"},
                     {"bindings", {"mail.from"}},
                     {"time", 0.5},
                     {"connection_name", "mysql"}},
                    "/app/Support/Settings.php:18");
            // Also one repeated statement with equal bindings, but its location lies under
            // /vendor/ and not in the site's own app folder.
            for (int i = 0; i < 20; ++i)
                add("executed_query",
                    {{"sql", "select * from `sessions` where `id` = ?"},
                     {"bindings", {"s"}},
                     {"time", 0.2},
                     {"connection_name", "mysql"}},
                    "/vendor/quandor/framework/src/Session/Store.php:96");
            // The number is part of the SQL text and the source line moves along with it, from 10
            // to 29, so these 20 queries differ from one another.
            for (int i = 0; i < 20; ++i)
                add("executed_query",
                    {{"sql", "select * from `orders` where `total` > " + std::to_string(i)},
                     {"time", 2.5},
                     {"connection_name", "mysql"}},
                    "/app/Orders/Report.php:" + std::to_string(10 + i));
            // The 200-character filler gives the dumps some bulk, so that the text is not made up
            // of short entries alone.
            for (int i = 0; i < 20; ++i)
                add("dump",
                    {{"cli_content", "array:2+[%0A++%22id%22+=%3E+" + std::to_string(i) + "%0A++%22note%22+=%3E+%22" +
                                         std::string(200, 'x') + "%22%0A]"}},
                    "/app/Orders/Report.php:80");
            for (int i = 0; i < 20; ++i)
                add("log", {{"level", "warning"}, {"message", "Order " + std::to_string(i) + " is late"}},
                    "/app/Orders/Report.php:90");
            plix::InsightsBatch batch;
            batch.requestID = request;
            // The batch takes the entries as the store returned them, not the raw payloads,
            // because the sequence number is read from the stored entry. The same entry goes into
            // both lists, which keeps the rendered entries and the analysed ones in step.
            for (auto& result : dumps.add(payloads, true, true)) {
                entries.push_back(result->second);
                batch.payloads.push_back({plix::dumpSequence(result->second), result->second});
            }
            // Set after the loop so that it matches what was stored: 100 when the store returns
            // one result per payload (15 + 5 + 20 + 20 + 20 + 20).
            batch.count = std::int64_t(batch.payloads.size());
            batch.envelope = plix::DumpRequestEnvelope::fromDictionary({{"sapi", "fpm-fcgi"},
                                                                        {"kind", "web"},
                                                                        {"method", "GET"},
                                                                        {"uri", "/orders"},
                                                                        {"status", 200},
                                                                        {"final", true},
                                                                        {"site_path", site}});
            // Runs once per request, after its batch is complete with payloads, count and
            // envelope.
            insights.ingest(batch, std::chrono::system_clock::now());
        }
    }
};

// A function-local static is built on first use and then kept. The library may call a benchmark
// function several times to settle the iteration count, and the payloads must not be stored again
// on those calls.
Captured& captured() {
    static Captured shared;
    return shared;
}

void BM_RenderEntries(benchmark::State& state) {
    Captured& c = captured();
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Built inside the loop, so the cost of gathering the analysis counts towards the measured
        // time along with the rendering.
        const plix::InsightsContext context = plix::DevtoolsDumpTool::insightsContext(c.entries, false, c.insights);
        const std::string text = plix::DevtoolsDumpTool::renderEntries(c.entries, "shop", &context, true);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    // The size of the last rendered text, reported beside the time so that a change in speed can
    // be told from a change in output.
    state.counters["text_bytes"] = double(bytes);
}

void BM_SerialiseToJson(benchmark::State& state) {
    Captured& c = captured();
    // The array is put together before the loop, so the baseline times the encoding and not the
    // copying of the entries.
    const Json all(c.entries);
    for (auto _ : state) benchmark::DoNotOptimize(platform::json::encode(all));
}

}  // namespace

BENCHMARK(BM_RenderEntries)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SerialiseToJson)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto text = reporter.times.find("BM_RenderEntries"), json = reporter.times.find("BM_SerialiseToJson");
    // A command-line filter can leave out either benchmark, in which case there is no ratio to
    // print. The last test keeps the division from a zero time.
    if (text != reporter.times.end() && json != reporter.times.end() && json->second > 0)
        std::printf("BM_RenderEntries / BM_SerialiseToJson: %.2fx real time (%s)\n", text->second / json->second,
                    plixbench::machineLoadText().c_str());
    benchmark::Shutdown();
}
