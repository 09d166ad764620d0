// A 4 MB cloud CLI transcript (spinner redraws, colours, frames, JSON events) fed in 4 KB chunks: the transcript
// against plain concatenation of the same chunks, measured in the same run. Each chunk should cost its own
// length, so the ratio stays small and does not grow with the transcript.
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>

#include <cstdio>

#include "app/integrations/CloudDeployOutput.h"
#include "bench/support/RatioReporter.h"

namespace {

const QStringList& chunks() {
    static const QStringList pieces = [] {
        const QString esc = QStringLiteral("\x1b");
        QString output;
        for (int i = 0; output.size() < 4 * 1024 * 1024; ++i) {
            output += "\r" + esc + "[2K" + esc + "[36m" + QChar(0x2800 + i % 256) + esc + "[0m " +
                      QString("0:%1 Build running").arg(i % 60, 2, 10, QChar('0'));
            if (i % 8 == 0)
                output += "\n{\"event\":\"build\",\"line\":" + QString::number(i) +
                          "}\n│ composer: installing package " + QString::number(i) + "\n";
            if (i % 64 == 0) output += esc + "[1A" + esc + "[2K" + "╰──────────╯\n";
        }
        QStringList list;
        for (qsizetype at = 0; at < output.size(); at += 4096) list << output.mid(at, 4096);
        return list;
    }();
    return pieces;
}

void BM_Transcript(benchmark::State& state) {
    for (auto _ : state) {
        plix::TerminalTranscript transcript;
        for (const QString& chunk : chunks()) transcript.append(chunk);
        benchmark::DoNotOptimize(transcript.text().size());
    }
}
BENCHMARK(BM_Transcript)->Unit(benchmark::kMillisecond);

void BM_Concatenation(benchmark::State& state) {
    for (auto _ : state) {
        QString text;
        for (const QString& chunk : chunks()) text += chunk;
        benchmark::DoNotOptimize(text.size());
    }
}
BENCHMARK(BM_Concatenation)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    (void)chunks();
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double transcript = reporter.times["BM_Transcript"], plain = reporter.times["BM_Concatenation"];
    if (plain > 0)
        std::printf("4 MB in 4 KB chunks, transcript / concatenation: %.2f (%s)\n", transcript / plain,
                    plixbench::machineLoadText().c_str());
    return 0;
}
