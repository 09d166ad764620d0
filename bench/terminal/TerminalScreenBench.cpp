// Recorded colour output of real tools (ls, grep and git log with colours, git clone's carriage-return progress)
// repeated to 16 MB, in the 16 KiB reads of the pseudo-terminal runner: fed to a 24-row, 1000-line screen as the
// installer output keeps it, with the styled lines taken every 64 reads (the output's 0.1 s refresh at full speed)
// and at the end. The baseline decodes the same reads as UTF-8 and nothing more. Counters: CPU time of each per
// 16 MB (screen_ms, decode_ms) and their ratio, from one run of both.
// Run: build/default/bin/bench_terminal_screen
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QStringDecoder>

#include <ctime>

#include "app/terminal/TerminalScreen.h"
#include "bench/support/ThreadCpuTime.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

constexpr qsizetype targetBytes = 16 * 1024 * 1024;
constexpr qsizetype readBytes = 16384;
constexpr int readsPerRefresh = 64;

const QByteArray& recordedOutput() {
    static const QByteArray bytes = [] {
        QByteArray sample;
        for (const char* name : {"ls-color.out", "grep-color.out", "git-log-color.out", "git-clone-progress.out"}) {
            QFile file(QStringLiteral(PLIX_TERMINAL_RECORDED "/") + QLatin1String(name));
            if (!file.open(QIODevice::ReadOnly)) qFatal("missing recorded output %s", name);
            sample += file.readAll();
        }
        QByteArray out;
        out.reserve(targetBytes + sample.size());
        while (out.size() < targetBytes) out += sample;
        return out;
    }();
    return bytes;
}

using plixbench::threadCpuSeconds;

QByteArrayView readAt(qsizetype at) {
    const QByteArray& all = recordedOutput();
    return QByteArrayView(all).sliced(at, std::min(readBytes, all.size() - at));
}

qsizetype feedScreen() {
    plix::TerminalScreen screen(24, 1000);
    QStringDecoder decoder(QStringDecoder::Utf8);
    qsizetype runs = 0;
    int reads = 0;
    for (qsizetype at = 0; at < recordedOutput().size(); at += readBytes) {
        screen.feed(decoder.decode(readAt(at)));
        if (++reads % readsPerRefresh == 0) runs += screen.styledLines().size();
    }
    return runs + screen.styledLines().size();
}

qsizetype decodeOnly() {
    QStringDecoder decoder(QStringDecoder::Utf8);
    qsizetype characters = 0;
    for (qsizetype at = 0; at < recordedOutput().size(); at += readBytes)
        characters += QString(decoder.decode(readAt(at))).size();
    return characters;
}

void BM_TerminalScreen(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(feedScreen());
    state.SetBytesProcessed(state.iterations() * recordedOutput().size());
}

void BM_PlainUtf8Decode(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(decodeOnly());
    state.SetBytesProcessed(state.iterations() * recordedOutput().size());
}

void BM_ScreenAgainstDecode(benchmark::State& state) {
    double screen = 0, decode = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        benchmark::DoNotOptimize(feedScreen());
        const double middle = threadCpuSeconds();
        benchmark::DoNotOptimize(decodeOnly());
        screen += middle - start;
        decode += threadCpuSeconds() - middle;
    }
    const double runs = double(state.iterations());
    state.counters["screen_ms"] = benchmark::Counter(screen / runs * 1e3);
    state.counters["decode_ms"] = benchmark::Counter(decode / runs * 1e3);
    state.counters["ratio"] = decode > 0 ? screen / decode : 0;
}

BENCHMARK(BM_TerminalScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainUtf8Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScreenAgainstDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
