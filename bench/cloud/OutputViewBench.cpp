// The raw output view fed 100,000 lines of CLI output in 4 KB chunks, each chunk run through the transcript and
// applied to the view as its change, against one setPlainText of the final text, measured in the same run. The
// view is shown (offscreen), so it lays out what it holds as it would on screen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <cstdlib>

#include "app/integrations/CloudDeployOutput.h"
#include "app/integrations/views/CloudDeployPopover.h"
#include "bench/support/RatioReporter.h"

namespace {

const QStringList& chunks() {
    static const QStringList pieces = [] {
        const QString esc = QStringLiteral("\x1b");
        QString output;
        for (int i = 0; i < 100000; ++i) {
            // Every tenth line a spinner redrawn in place, the others plain build output, some coloured.
            if (i % 10 == 0)
                output +=
                    "\r" + esc + "[2K" + QChar(0x2800 + i % 256) + " 0:" + QString::number(i % 60) + " Build running";
            output += (i % 7 == 0 ? esc + "[32m" : QString()) + "│ composer: installing package " + QString::number(i) +
                      (i % 7 == 0 ? esc + "[0m" : QString()) + "\n";
        }
        QStringList list;
        for (qsizetype at = 0; at < output.size(); at += 4096) list << output.mid(at, 4096);
        return list;
    }();
    return pieces;
}

const QString& finalText() {
    static const QString text = [] {
        plix::TerminalTranscript transcript;
        for (const QString& chunk : chunks()) transcript.append(chunk);
        return QString(transcript.text()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    }();
    return text;
}

void BM_ChunksIntoTheView(benchmark::State& state) {
    for (auto _ : state) {
        plix::CloudDeployOutputView view;
        view.resize(560, 360);
        view.show();
        plix::TerminalTranscript transcript;
        for (const QString& chunk : chunks()) {
            transcript.append(chunk);
            view.apply(transcript.takeChange(), transcript.text());
        }
        QApplication::processEvents();
        benchmark::DoNotOptimize(view.document()->blockCount());
    }
}
BENCHMARK(BM_ChunksIntoTheView)->Unit(benchmark::kMillisecond);

void BM_OneSetPlainText(benchmark::State& state) {
    for (auto _ : state) {
        plix::CloudDeployOutputView view;
        view.resize(560, 360);
        view.show();
        view.setPlainText(finalText());
        view.scrollToBottom();
        QApplication::processEvents();
        benchmark::DoNotOptimize(view.document()->blockCount());
    }
}
BENCHMARK(BM_OneSetPlainText)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
    (void)finalText();
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double chunked = reporter.times["BM_ChunksIntoTheView"], whole = reporter.times["BM_OneSetPlainText"];
    if (whole > 0)
        std::printf("100,000 lines in 4 KB chunks into the view / one setPlainText: %.2f (%s)\n", chunked / whole,
                    plixbench::machineLoadText().c_str());
    return 0;
}
