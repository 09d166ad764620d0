// Normalising SQL stays linear on text with many unclosed quotes: 1 MB and 2 MB with 10,000 escaped (never
// closing) quotes per MB, beside well-formed SQL of the same size as the baseline. Then whole units per second:
// web-request batches (queries with an N+1 pattern, duplicates, a log error) through the pipeline's queue into
// the store, each closed and summarised.
// Run: build/default/bin/insights_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <chrono>
#include <string>

#include "app/insights/InsightsPipeline.h"
#include "app/insights/QueryShape.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

// One opening quote, then chunks each holding one escaped quote: every quote is unclosed.
std::string unclosedQuotes(std::size_t megabytes) {
    const std::size_t size = megabytes << 20;
    const std::size_t quotes = 10000 * megabytes;
    // Integer division rounds down: 1,048,576 / 10,000 gives 104 bytes, and 2 MB with 20,000
    // quotes gives 104 too, so both sizes repeat the same piece.
    const std::size_t chunk = size / quotes;
    std::string sql = "insert into notes (body) values ('";
    std::string piece = "it\\'s ";
    // The escaped text takes 6 bytes and the padding the other 98. Pieces are added while a whole
    // one still fits: 10,082 of them at 1 MB, a little over 10,000 because the chunk was rounded
    // down.
    piece += std::string(chunk - piece.size(), 'x');
    while (sql.size() + piece.size() <= size) sql += piece;
    return sql;
}

// The same size of ordinary statements: closed literals, numbers and lists.
std::string wellFormed(std::size_t megabytes) {
    const std::size_t size = megabytes << 20;
    std::string sql = "insert into notes (id, body, rank) values ";
    // Stops once the size is reached, so the text may run over by part of a tuple. The doubled
    // quote stays inside its literal, which the next single quote closes.
    for (int i = 0; sql.size() < size; ++i)
        sql += "(" + std::to_string(i) + ", 'it''s note " + std::to_string(i) + "', 1.5), ";
    return sql;
}

void BM_NormalizeUnclosedQuotes(benchmark::State& state) {
    const std::string sql = unclosedQuotes(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(plix::normalizeSQL(sql));
    // Linear work shows about the same bytes per second at 1 MB and 2 MB; quadratic work would
    // halve the rate at 2 MB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
}

void BM_NormalizeWellFormed(benchmark::State& state) {
    const std::string sql = wellFormed(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(plix::normalizeSQL(sql));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * sql.size()));
}

// n goes into the request id, the path and the log message, so requests differ while their SQL
// texts stay alike.
plix::InsightsBatch webRequest(std::int64_t n) {
    using plix::JsonValue;
    plix::InsightsBatch batch;
    batch.requestID = "bench-" + std::to_string(n);
    batch.envelope = plix::DumpRequestEnvelope::fromDictionary(JsonValue::parse(
        R"({"sapi": "fpm-fcgi", "kind": "web", "final": true, "method": "GET", "uri": "/posts/)" + std::to_string(n) +
        R"(", "site_path": "/nonexistent-plix-bench/site", "status": 200, "duration_ms": 84.5})"));
    auto query = [&](const std::string& sql, JsonValue bindings, const std::string& location) {
        JsonValue p{{"payload_type", "executed_query"},
                    {"location", "/nonexistent-plix-bench/site/" + location},
                    {"date", "2026-12-19 10:00:00"},
                    {"data", {{"sql", sql}, {"bindings", bindings}, {"time", 0.7}, {"connection_name", "mysql"}}}};
        batch.payloads.push_back({std::nullopt, std::move(p)});
    };
    query("select * from `posts` where `id` = ? limit 1", {n}, "app/Http/Controllers/PostController.php:20");
    // The N+1 pattern: one text from one location, with bindings 0 to 19.
    for (int i = 0; i < 20; ++i)
        query("select * from `users` where `users`.`id` = ? limit 1", {i}, "app/Models/Post.php:41");
    // The duplicates: here the binding is the same all four times too.
    for (int i = 0; i < 4; ++i)
        query("select `value` from `settings` where `key` = ? limit 1", {"theme"}, "app/Providers/View.php:12");
    batch.payloads.push_back(
        {std::nullopt,
         JsonValue{{"payload_type", "log"},
                   {"location", "/nonexistent-plix-bench/site/app/A.php:9"},
                   {"data", {{"level", "error"}, {"message", "Post " + std::to_string(n) + " has no author"}}}}});
    // Taken once everything is added: 1 + 20 + 4 + 1 = 26 payloads.
    batch.count = static_cast<std::int64_t>(batch.payloads.size());
    batch.bytes = 8000;
    return batch;
}

void BM_UnitsThroughThePipeline(benchmark::State& state) {
    plix::InsightsPipeline pipeline;
    std::vector<plix::InsightsBatch> batches;
    for (int i = 0; i < 1000; ++i) batches.push_back(webRequest(i));
    std::int64_t units = 0, round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Each batch is moved into the pipeline, so every iteration needs a fresh copy; the
        // copying falls in the paused stretch.
        std::vector<plix::InsightsBatch> round_ = batches;
        ++round;
        // The pipeline lives through all iterations, so the round keeps ids apart: bench-7 becomes
        // bench-7-1, then bench-7-2.
        for (auto& batch : round_) batch.requestID += "-" + std::to_string(round);
        state.ResumeTiming();
        for (auto& batch : round_) pipeline.ingest(std::move(batch), std::chrono::system_clock::now());
        // An empty task on the pipeline's own queue, with a limit of one minute, so that the timed
        // stretch covers the queued work and not just the handing over.
        pipeline.queue().syncFor([] {}, std::chrono::minutes(1));
        units += static_cast<std::int64_t>(batches.size());
    }
    state.counters["units/s"] = benchmark::Counter(static_cast<double>(units), benchmark::Counter::kIsRate);
    state.counters["payloads/unit"] = static_cast<double>(batches.front().payloads.size());
}

BENCHMARK(BM_NormalizeUnclosedQuotes)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NormalizeWellFormed)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
// Measured in wall-clock time, so the rate takes in the wait on the queue, which this thread's CPU
// time would leave out.
BENCHMARK(BM_UnitsThroughThePipeline)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
