// The log text view given a 5 MB log (stack traces and request lines, one PHP file reference in every second
// line) with its editor links made, beside a plain QPlainTextEdit given the same text with setPlainText, in the
// same run. Each iteration replaces the text (two texts in turn, so every call is a real change) and lays the
// visible part out with a paint of the viewport, as the window would.
// Counters: CPU time per text of each view (cpu/text, plain_cpu/text), the links made and their ratio in
// BM_TextRatio.
// Run: build/default/bin/log_text_bench
#include <benchmark/benchmark.h>

#include <QPlainTextEdit>

#include <ctime>

#include "app/logs/views/LogTextView.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/ThreadCpuTime.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

using namespace plix;

QString fixtureText(int variant) {
    QString text;
    text.reserve(5 * 1024 * 1024 + 256);
    for (int i = 0; text.size() < 5 * 1024 * 1024; ++i) {
        if (i % 2 == 0)
            text += QStringLiteral(
                        "#%1 /srv/www/shop/vendor/tolvane/framework/src/Tolvane/Pipeline/Pipeline.php(%2): "
                        "Tolvane\\Pipeline\\Pipeline->handle(Object(Tolvane\\Http\\Request))\n")
                        .arg(i % 60)
                        .arg(100 + i % 900);
        else
            text += QStringLiteral(
                        "[2024-01-01 10:%1:%2] local.INFO: Request %3 handled in %4 ms {\"route\":\"/orders\"}\n")
                        .arg(i / 60 % 60, 2, 10, QChar('0'))
                        .arg(i % 60, 2, 10, QChar('0'))
                        .arg(i)
                        .arg(i % 97);
    }
    text += QString::number(variant);
    return text;
}

using plixbench::threadCpuSeconds;

struct Views {
    QString texts[2] = {fixtureText(0), fixtureText(1)};
    LogTextView log{texts[1]};
    QPlainTextEdit plain;
    Views() {
        plain.setReadOnly(true);
        plain.setFont(log.font());
        plain.setLineWrapMode(QPlainTextEdit::NoWrap);
        plain.setPlainText(texts[1]);
        for (QPlainTextEdit* view : {static_cast<QPlainTextEdit*>(&log), &plain}) {
            view->resize(900, 700);
            view->show();
        }
        QCoreApplication::processEvents();
    }
};

void BM_TextRatio(benchmark::State& state) {
    Views views;
    double log = 0, plain = 0;
    int turn = 0;
    for (auto _ : state) {
        const QString& text = views.texts[turn++ % 2];
        const double start = threadCpuSeconds();
        views.log.setText(text);
        views.log.viewport()->repaint();
        const double middle = threadCpuSeconds();
        views.plain.setPlainText(text);
        views.plain.viewport()->repaint();
        log += middle - start;
        plain += threadCpuSeconds() - middle;
    }
    const double texts = double(state.iterations());
    state.counters["cpu/text"] = benchmark::Counter(log / texts * 1e3);
    state.counters["plain_cpu/text"] = benchmark::Counter(plain / texts * 1e3);
    state.counters["links"] = double(views.log.links().size());
    state.counters["ratio"] = plain > 0 ? log / plain : 0;
    if (views.log.links().isEmpty()) state.SkipWithError("no links were made");
}

BENCHMARK(BM_TextRatio)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
