// The log viewer's costs, each beside its floor in the same run:
// - the first page of a 100,000-entry log through the log reader (counting every entry for the total and the level
//   counts), against a bare php8.2 script that reads the same file's last megabyte and prints its last 100 lines;
// - the grouped rows of 10,000 loaded entries, against a plain copy of the list.
// Run: build/default/bin/log_viewer_bench
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/process/Shell.h"
#include "app/logs/LogReader.h"
#include "app/logs/LogViewerViewModel.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

using namespace plix;

QString site;
QString php = QStringLiteral("/usr/bin/php8.2");

void writeFixtureLog() {
    QDir().mkpath(site + "/storage/logs");
    QFile file(site + "/storage/logs/app.log");
    file.open(QIODevice::WriteOnly);
    const char* levels[] = {"INFO", "DEBUG", "WARNING", "ERROR"};
    for (int i = 0; i < 100000; ++i) {
        QByteArray line =
            QString("[2024-01-%1 %2:%3:%4] local.%5: Request %6 handled in %7 ms {\"route\":\"/orders\"}\n")
                .arg(1 + i / 86400 % 28, 2, 10, QChar('0'))
                .arg(i / 3600 % 24, 2, 10, QChar('0'))
                .arg(i / 60 % 60, 2, 10, QChar('0'))
                .arg(i % 60, 2, 10, QChar('0'))
                .arg(levels[i % 4])
                .arg(i)
                .arg(i % 97)
                .toUtf8();
        file.write(line);
    }
}

void BM_ReaderFirstPage(benchmark::State& state) {
    int entries = 0;
    for (auto _ : state) {
        auto reply = readLogEntries(site, QStringLiteral("app.log"), 1, 100, {}, {});
        entries = reply ? int(reply->entries.size()) : 0;
        benchmark::DoNotOptimize(reply);
    }
    if (entries != 100) state.SkipWithError("the reader gave no full page");
}

void BM_BarePhpLastMegabyte(benchmark::State& state) {
    QString script = site + "/tail.php";
    QFile file(script);
    file.open(QIODevice::WriteOnly);
    file.write(
        "<?php $f = fopen($argv[1], 'rb'); fseek($f, -1048576, SEEK_END); $lines = explode(\"\\n\", "
        "rtrim(fread($f, 1048576))); echo json_encode(array_reverse(array_slice($lines, -100)));");
    file.close();
    for (auto _ : state) {
        ProgramRun run = runProgramToEnd(php, {script, site + "/storage/logs/app.log"});
        benchmark::DoNotOptimize(run.output);
    }
}

QList<LogEntry> loadedEntries() {
    QList<LogEntry> entries;
    for (int i = 0; i < 10000; ++i) {
        LogEntry entry;
        entry.level = i % 5 ? "INFO" : "ERROR";
        entry.datetime = QString("2024-01-01 10:%1:%2").arg(i / 60 % 60).arg(i % 60);
        entry.message = QString("Job %1 finished {\"queue\":\"default\"}").arg(i % 400);
        entry.id = entry.datetime + entry.level + QString::number(i);
        entries.append(entry);
    }
    return entries;
}

void BM_RowsGrouped(benchmark::State& state) {
    QList<LogEntry> entries = loadedEntries();
    for (auto _ : state) benchmark::DoNotOptimize(makeLogRows(entries, {QStringLiteral("Job 7 finished")}, true));
}

void BM_PlainCopy(benchmark::State& state) {
    QList<LogEntry> entries = loadedEntries();
    for (auto _ : state) {
        QList<LogEntry> copy = entries;
        copy.detach();
        benchmark::DoNotOptimize(copy);
    }
}

BENCHMARK(BM_ReaderFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BarePhpLastMegabyte)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RowsGrouped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    qunsetenv("PLIX_RESOURCES_DIR");
    QCoreApplication app(argc, argv);
    // The reader runs on the PHP linked into the base folder, as on a first start.
    QDir().mkpath(Paths::shared().baseDir + "/bin");
    linkDistributionPhpVersions();
    site = home.path() + "/site";
    writeFixtureLog();
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
