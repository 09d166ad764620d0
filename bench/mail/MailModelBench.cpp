// The Mail window's model reloading over 10,000 stored mails (the counts of the mailboxes from the store, the
// mailbox list and the filter; the list's rows are read later, a page at a time, as shown), against the bare SQLite select of the same rows in the same
// order, every column read, on the same file in the same run.
// Run: build/default/bin/mail_model_bench
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include "app/mail/PersistenceController.h"
#include "app/mail/MailViewModel.h"
#include "bench/support/FixtureMails.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

using namespace plix;

void BM_ModelReload(benchmark::State& state) {
    MailViewModel model(PersistenceController::shared().container.viewContext());
    for (auto _ : state) {
        model.fetchMails();
        benchmark::DoNotOptimize(model.filteredMailCount());
    }
    state.counters["mails"] = double(model.fetchedMailCount());
    // The list blinks queued by every reload.
    QCoreApplication::processEvents();
}

void BM_BareSelect(benchmark::State& state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(PersistenceController::shared().container.storePath().toUtf8().constData(), &db,
                        SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the store");
        return;
    }
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(
        db,
        "SELECT Z_PK, id, messageId, subject, date, date_formatted, html, text, textAsHtml, raw, mailbox "
        "FROM CDMail ORDER BY date DESC, subject ASC",
        -1, &select, nullptr);
    std::size_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            for (int column = 0; column < sqlite3_column_count(select); ++column)
                benchmark::DoNotOptimize(sqlite3_column_text(select, column));
            ++rows;
        }
        sqlite3_reset(select);
    }
    state.counters["mails"] = double(rows);
    sqlite3_finalize(select);
    sqlite3_close(db);
}

BENCHMARK(BM_ModelReload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    QCoreApplication app(argc, argv);
    plixbench::storeFixtureMails();
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
