// A following service log pane given 100,000 lines in bursts of 1,000 (the owner hands it the whole text each
// time, as a service's published log does) beside a bare QPlainTextEdit that appends each burst, in the same run;
// then the pane's filter over the whole text.
// Counters: CPU time of the 100 bursts per view (cpu, plain_cpu) and their ratio; the filter's time per run beside a
// plain main-thread filter (filter_ms, plain_filter_ms, ratio) and the matching lines.
// Run: build/default/bin/service_log_pane_bench
#include <benchmark/benchmark.h>

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalSpy>

#include <chrono>
#include <ctime>

#include "app/logs/panes/LogTextRepresentable.h"
#include "app/logs/panes/ServiceLogContentView.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/ThreadCpuTime.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

using namespace plix;

constexpr int bursts = 100;
constexpr int burstLines = 1000;

QString burst(int index) {
    QString text;
    for (int i = 0; i < burstLines; ++i) {
        const int n = index * burstLines + i;
        text += QStringLiteral(
                    "2025/03/07 14:%1:%2 [%3] 4711#0: *%4 client 127.0.0.1, request \"GET /orders/%4 HTTP/1.1\"\n")
                    .arg(n / 60 % 60, 2, 10, QChar('0'))
                    .arg(n % 60, 2, 10, QChar('0'))
                    .arg(n % 13 == 0 ? "error" : "notice")
                    .arg(n);
    }
    return text;
}

using plixbench::threadCpuSeconds;

void BM_AppendRatio(benchmark::State& state) {
    QStringList parts;
    for (int i = 0; i < bursts; ++i) parts << burst(i);
    double pane = 0, plain = 0;
    for (auto _ : state) {
        ServiceLogContentView view(QStringLiteral("Nginx"));
        QPlainTextEdit bare;
        bare.setReadOnly(true);
        bare.setFont(LogTextRepresentable::font());
        for (QWidget* widget : {static_cast<QWidget*>(&view), static_cast<QWidget*>(&bare)}) {
            widget->resize(900, 700);
            widget->show();
        }
        QCoreApplication::processEvents();
        QString whole;
        for (const QString& part : parts) {
            whole += part;
            const double start = threadCpuSeconds();
            view.setText(whole);
            view.textView()->viewport()->repaint();
            const double middle = threadCpuSeconds();
            QTextCursor end(bare.document());
            end.movePosition(QTextCursor::End);
            end.insertText(part);
            bare.verticalScrollBar()->setValue(bare.verticalScrollBar()->maximum());
            bare.viewport()->repaint();
            pane += middle - start;
            plain += threadCpuSeconds() - middle;
        }
        if (view.textView()->replaceCount() != 1) state.SkipWithError("the pane replaced its text");
    }
    const double runs = double(state.iterations());
    state.counters["cpu"] = benchmark::Counter(pane / runs * 1e3);
    state.counters["plain_cpu"] = benchmark::Counter(plain / runs * 1e3);
    state.counters["ratio"] = plain > 0 ? pane / plain : 0;
}

// Wall time from the keystroke to the applied filter, less the pane's 0.15 s wait, beside the same lines found
// with a plain split and contains and set into a bare QPlainTextEdit on the main thread.
void BM_FilterRatio(benchmark::State& state) {
    QString whole;
    for (int i = 0; i < bursts; ++i) whole += burst(i);
    ServiceLogContentView view(QStringLiteral("Nginx"));
    QPlainTextEdit bare;
    for (QWidget* widget : {static_cast<QWidget*>(&view), static_cast<QWidget*>(&bare)}) {
        widget->resize(900, 700);
        widget->show();
    }
    view.setText(whole);
    QCoreApplication::processEvents();
    int round = 0;
    double pane = 0, plain = 0;
    for (auto _ : state) {
        const QString query = round++ % 2 ? QStringLiteral("[error]") : QStringLiteral("[ERROR] 4711");
        QSignalSpy applied(&view, &ServiceLogContentView::filterApplied);
        auto start = std::chrono::steady_clock::now();
        view.filterField()->setText(query);
        applied.wait(30000);
        view.textView()->viewport()->repaint();
        pane += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() -
                ServiceLogContentView::filterDelayMs / 1000.0;
        start = std::chrono::steady_clock::now();
        QStringList kept;
        for (const QString& line : whole.split(u'\n'))
            if (line.contains(query, Qt::CaseInsensitive)) kept << line;
        bare.setPlainText(kept.join(u'\n'));
        bare.viewport()->repaint();
        plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double runs = double(state.iterations());
    state.counters["filter_ms"] = benchmark::Counter(pane / runs * 1e3);
    state.counters["plain_filter_ms"] = benchmark::Counter(plain / runs * 1e3);
    state.counters["ratio"] = plain > 0 ? pane / plain : 0;
    state.counters["matches"] = view.matchCount();
}

BENCHMARK(BM_AppendRatio)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FilterRatio)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
