// The log table scrolled through 10,000 rows, each step one viewport further down and painted (the model's data
// calls, the level badges, tags and elided messages), beside a bare QTableView over the same strings with the
// default delegate, in the same run. The rows reach the table as in the application: a 10,000-entry log read
// through the log reader into the shared model's kind of model, page by page as the table's last row came into view.
// Counters: CPU time per step of each table (cpu/step, bare_cpu/step) and their ratio in BM_ScrollRatio.
// Run: build/default/bin/log_table_bench
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <ctime>

#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/logs/LogViewerViewModel.h"
#include "app/logs/views/LogEntryExport.h"
#include "app/logs/views/LogTableView.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/ThreadCpuTime.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

using namespace plix;

constexpr int entries = 10000;
LogViewerViewModel* model = nullptr;

void writeFixtureLog(const QString& site) {
    QDir().mkpath(site + "/storage/logs");
    QFile file(site + "/storage/logs/app.log");
    file.open(QIODevice::WriteOnly);
    const char* levels[] = {"INFO", "DEBUG", "WARNING", "ERROR"};
    for (int i = 0; i < entries; ++i) {
        file.write(QString("[2024-01-%1 %2:%3:%4] local.%5: Request %6 handled in %7 ms {\"route\":\"/orders\"}\n")
                       .arg(1 + i / 86400 % 28, 2, 10, QChar('0'))
                       .arg(i / 3600 % 24, 2, 10, QChar('0'))
                       .arg(i / 60 % 60, 2, 10, QChar('0'))
                       .arg(i % 60, 2, 10, QChar('0'))
                       .arg(levels[i % 4])
                       .arg(i)
                       .arg(i % 97)
                       .toUtf8());
    }
}

// The same three texts per row, shown by the default delegate.
class BareModel : public QAbstractTableModel {
public:
    explicit BareModel(const QList<LogRow>& rows) {
        for (const LogRow& row : rows)
            texts_.append(
                {capitalizedLevel(row.entry.level), timeText(row.entry.datetime), displayMessage(row.entry.message)});
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(texts_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole) return {};
        return texts_[index.row()][index.column()];
    }

private:
    QList<std::array<QString, 3>> texts_;
};

using plixbench::threadCpuSeconds;

// One step: a viewport further down (back to the top after the end), painted at once.
void step(QTableView& table) {
    QScrollBar* bar = table.verticalScrollBar();
    const int next = bar->value() + table.viewport()->height();
    bar->setValue(next > bar->maximum() ? 0 : next);
    table.viewport()->repaint();
}

struct Tables {
    LogTableView log{*model, nullptr};
    BareModel bareModel{model->rows()};
    QTableView bare;
    Tables() {
        bare.setModel(&bareModel);
        bare.verticalHeader()->hide();
        bare.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        bare.verticalHeader()->setDefaultSectionSize(log.verticalHeader()->defaultSectionSize());
        bare.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        bare.horizontalHeader()->setStretchLastSection(true);
        bare.setColumnWidth(0, 78);
        bare.setColumnWidth(1, 78);
        for (QTableView* table : {static_cast<QTableView*>(&log), &bare}) {
            table->resize(900, 700);
            table->show();
        }
        QCoreApplication::processEvents();
    }
};

void BM_LogTableScroll(benchmark::State& state) {
    Tables tables;
    if (tables.log.model()->rowCount() != entries) state.SkipWithError("the table did not get every row");
    for (auto _ : state) step(tables.log);
}

void BM_BareTableScroll(benchmark::State& state) {
    Tables tables;
    for (auto _ : state) step(tables.bare);
}

// Both tables in every iteration, each step timed on the thread's CPU clock.
void BM_ScrollRatio(benchmark::State& state) {
    Tables tables;
    double log = 0, bare = 0;
    for (auto _ : state) {
        double start = threadCpuSeconds();
        step(tables.log);
        const double middle = threadCpuSeconds();
        step(tables.bare);
        log += middle - start;
        bare += threadCpuSeconds() - middle;
    }
    const double steps = double(state.iterations());
    state.counters["cpu/step"] = benchmark::Counter(log / steps * 1e6);
    state.counters["bare_cpu/step"] = benchmark::Counter(bare / steps * 1e6);
    state.counters["ratio"] = bare > 0 ? log / bare : 0;
}

BENCHMARK(BM_LogTableScroll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareTableScroll)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScrollRatio)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication app(argc, argv);
    qunsetenv("PLIX_RESOURCES_DIR");
    QDir().mkpath(Paths::shared().baseDir + "/bin");
    linkDistributionPhpVersions();
    const QString site = app.homePath() + "/site";
    writeFixtureLog(site);
    // The model pages as the application's table makes it page: the last row's id, one page at a time.
    model = new LogViewerViewModel;
    model->setGroupDuplicates(false);
    model->setSelectedSite(site);
    while (model->fetchedLogs().size() < entries) {
        model->drainFetchQueue();
        QCoreApplication::processEvents();
        const auto rows = model->rows();
        if (!rows.isEmpty()) model->loadMoreIfNeeded(rows.last().entry.id);
        if (!model->errorMessage().isEmpty()) {
            fprintf(stderr, "%s\n", qPrintable(model->errorMessage()));
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    delete model;
    return 0;
}
