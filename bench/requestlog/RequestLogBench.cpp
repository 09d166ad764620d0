// Run: build/default/bench/requestlog/ravlin_requestlog_bench (it works in a fresh folder below /tmp).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tunnel/requestlog/Logger.h"
#include "bench/support/LoadConsoleReporter.h"

using namespace ravlin::requestlog;

namespace {

// Both message builders append this body and state its length as a literal 2048 in Content-Length,
// so a change of size here has to be made in both header texts too.
const std::string body2k(2048, 'b');

// The number makes the request's id and URI distinct: 7 gives id-7 and /orders/7. The
// X-Original-Host value is also the name of the database file that BareLikeQuery opens, so the two
// have to change together.
std::string requestText(int i) {
    return "POST /orders/" + std::to_string(i) +
           " HTTP/1.1\r\nHost: localhost\r\nX-Original-Host: bench.share.test\r\nx-ravlin-request-id: id-" +
           std::to_string(i) + "\r\nContent-Type: application/json\r\nContent-Length: 2048\r\n\r\n" + body2k;
}

std::string responseText(int i) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 2048\r\nX-N: " + std::to_string(i) +
           "\r\n\r\n" + body2k;
}

std::string freshDir() {
    // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
    // pointer to a literal. The caller removes the folder.
    char name[] = "/tmp/ravlin-bench-XXXXXX";
    if (!::mkdtemp(name)) std::abort();
    return name;
}

Options benchOptions(const std::string& dir) {
    Options o;
    o.Dir = dir;
    o.Token = "bench";
    return o;
}

void ThroughQueue(benchmark::State& state) {
    std::string dir = freshDir();
    int n = 0;
    {
        // The inner block ends the queue first and then the logger it was built on, both before
        // the folder is removed below.
        Logger logger(benchOptions(dir));
        Queue queue(logger, 256);
        for (auto _ : state) {
            for (int k = 0; k < 100; ++k, ++n) {
                auto handle = queue.LogRequest(requestText(n));
                queue.LogResponse(handle, responseText(n));
            }
            if (!queue.LogRequestAndWait(requestText(++n))) state.SkipWithError("not stored");
        }
    }
    // 100 requests, their 100 responses and the one closing request make 201 items an iteration.
    state.SetItemsProcessed(state.iterations() * 201);
    std::filesystem::remove_all(dir);
}
BENCHMARK(ThroughQueue)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same rows with the same pragmas, one transaction per row as the logger writes them.
void BarePreparedInsert(benchmark::State& state) {
    std::string dir = freshDir();
    std::string path = dir + "/bare.sqlite";
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    for (auto pragma : storePragmas) sqlite3_exec(db, std::string(pragma).c_str(), nullptr, nullptr, nullptr);
    for (auto statement : schemaStatements) sqlite3_exec(db, std::string(statement).c_str(), nullptr, nullptr, nullptr);
    sqlite3_stmt *request = nullptr, *response = nullptr;
    // Both inserts are prepared once, outside the timed loop, which then pays for binding,
    // stepping and the transactions.
    sqlite3_prepare_v2(
        db,
        R"(insert into "request_logs" ("request_id", "subdomain", "raw_request", "request_method", "request_uri", "start_time", "stop_time", "performed_at", "duration", "plugin_data") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
        -1, &request, nullptr);
    sqlite3_prepare_v2(db,
                       R"(insert into "response_logs" ("request_id", "status_code", "raw_response") values (?, ?, ?))",
                       -1, &response, nullptr);
    int n = 0;
    auto text = [](sqlite3_stmt* st, int i, const std::string& s) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Several callers pass temporaries,
        // such as the "/orders/" text, that are gone before the statement is stepped.
        sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    };
    for (auto _ : state) {
        for (int k = 0; k < 100; ++k, ++n) {
            std::string id = "id-" + std::to_string(n), raw = requestText(n), answer = responseText(n);
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            text(request, 1, id);
            text(request, 2, "bench.share.test");
            text(request, 3, raw);
            text(request, 4, "POST");
            text(request, 5, "/orders/" + std::to_string(n));
            sqlite3_bind_int64(request, 6, 1'700'000'000'000 + n);
            sqlite3_bind_null(request, 7);
            text(request, 8, "2026-01-01 00:00:00");
            sqlite3_bind_int64(request, 9, 0);
            sqlite3_bind_null(request, 10);
            sqlite3_step(request);
            // A stepped statement has to be reset before SQLite accepts new bindings for the next
            // row.
            sqlite3_reset(request);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            text(response, 1, id);
            sqlite3_bind_int64(response, 2, 200);
            text(response, 3, answer);
            sqlite3_step(response);
            sqlite3_reset(response);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    // Both statements are finalized first, since sqlite3_close refuses to close a connection that
    // still has prepared statements.
    sqlite3_finalize(request);
    sqlite3_finalize(response);
    sqlite3_close(db);
    // Each of the 100 passes stores one request and one response, hence 200 items.
    state.SetItemsProcessed(state.iterations() * 200);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BarePreparedInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

// A kept site log of 10,000 requests with their responses, made once.
const std::string& searchFolder() {
    // The static is filled by whichever call comes first, and later calls return the same folder.
    // The logger that filled it is destroyed as the lambda returns, before a search opens the
    // files.
    static const std::string dir = [] {
        std::string d = freshDir();
        Logger logger(benchOptions(d));
        for (int i = 0; i < 10000; ++i) {
            auto record = logger.LogRequest(requestText(i));
            if (record) logger.LogResponse(*record, responseText(i));
        }
        return d;
    }();
    return dir;
}

void LoggerSearch(benchmark::State& state) {
    Logger logger(benchOptions(searchFolder()));
    logger.OpenSite("bench.share.test", "bench");
    for (auto _ : state) {
        // The generated requests and responses do not contain this word, so the search is timed on
        // a term that their text cannot match.
        auto found = logger.Search("needle");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(LoggerSearch)->Unit(benchmark::kMillisecond);

void BareLikeQuery(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open((searchFolder() + "/bench.share.test.sqlite").c_str(), &db);
    sqlite3_stmt* st = nullptr;
    // One bound value serves all three uses of ?1. The pattern's leading % rules out an index
    // lookup, and a request whose own columns do not match still has its response text looked at,
    // so a term without matches costs a pass over the whole log.
    sqlite3_prepare_v2(
        db,
        R"(select "request_id" from "request_logs" where "request_uri" like ?1 or "plugin_data" like ?1 or exists (select 1 from "response_logs" where "response_logs"."request_id" = "request_logs"."request_id" and cast("raw_response" as text) like ?1) order by "start_time" desc limit 100)",
        -1, &st, nullptr);
    for (auto _ : state) {
        // The pattern is a literal that outlives the statement, so SQLITE_STATIC can spare the
        // copy.
        sqlite3_bind_text(st, 1, "%needle%", -1, SQLITE_STATIC);
        int rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) ++rows;
        sqlite3_reset(st);
        benchmark::DoNotOptimize(rows);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
}
BENCHMARK(BareLikeQuery)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    // The two search benchmarks share this folder, so it goes only after the last of them has run.
    std::filesystem::remove_all(searchFolder());
    return 0;
}
