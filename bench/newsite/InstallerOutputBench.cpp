// 20 MB of colourful progress output (coloured labels, bold percentages rewritten with carriage returns, a final
// line per package) reaches the wizard's output buffer as the application hands it child output: 4 KiB chunks
// decoded as they arrive, the main loop run between chunks so that the 0.1 s refresh fires when due, and one
// refresh at once at the end. The baseline splits the same chunks into lines and keeps the newest 1000, as a plain
// text panel would. Counters: CPU time per 20 MB of each (cpu/run, plain_cpu/run, in ms) and their ratio.
// Run: build/default/bin/bench_installer_output
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QStringDecoder>

#include <ctime>
#include <deque>

#include "app/newsite/InstallerOutputBuffer.h"
#include "bench/support/ThreadCpuTime.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

using namespace plix;

constexpr qsizetype targetBytes = 20 * 1024 * 1024;
constexpr qsizetype chunkBytes = 4096;

QByteArray progressOutput() {
    QByteArray out;
    out.reserve(targetBytes + 4096);
    for (int package = 0; out.size() < targetBytes; ++package) {
        const QByteArray name = "vendor/package-" + QByteArray::number(package);
        for (int percent = 0; percent <= 100; percent += 5)
            out += "\x1b[32m  - Downloading\x1b[0m \x1b[36m" + name + "\x1b[0m (\x1b[1m" +
                   QByteArray::number(percent).rightJustified(3) + "%\x1b[0m)\r";
        out += "\x1b[2K\x1b[32m  - Installed\x1b[0m \x1b[33m" + name + "\x1b[0m (\x1b[38;5;208mv1." +
               QByteArray::number(package % 40) + ".0\x1b[0m)\r\n";
    }
    return out;
}

using plixbench::threadCpuSeconds;

const QByteArray& output() {
    static const QByteArray bytes = progressOutput();
    return bytes;
}

qsizetype feedBuffer() {
    InstallerOutputBuffer buffer;
    QStringDecoder decoder(QStringDecoder::Utf8);
    for (qsizetype at = 0; at < output().size(); at += chunkBytes) {
        buffer.append(decoder.decode(QByteArrayView(output()).sliced(at, std::min(chunkBytes, output().size() - at))));
        QCoreApplication::processEvents();
    }
    buffer.flushNow();
    return buffer.lines().size();
}

qsizetype feedSplitter() {
    std::deque<QString> lines;
    QString pending;
    QStringDecoder decoder(QStringDecoder::Utf8);
    for (qsizetype at = 0; at < output().size(); at += chunkBytes) {
        pending += decoder.decode(QByteArrayView(output()).sliced(at, std::min(chunkBytes, output().size() - at)));
        qsizetype start = 0;
        for (qsizetype end; (end = pending.indexOf(QLatin1Char('\n'), start)) >= 0; start = end + 1) {
            lines.push_back(pending.mid(start, end - start));
            if (lines.size() > size_t(InstallerOutputBuffer::maxLines)) lines.pop_front();
        }
        pending.remove(0, start);
        QCoreApplication::processEvents();
    }
    return qsizetype(lines.size());
}

void BM_OutputBuffer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(feedBuffer());
    state.SetBytesProcessed(state.iterations() * output().size());
}

void BM_PlainLineSplitter(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(feedSplitter());
    state.SetBytesProcessed(state.iterations() * output().size());
}

void BM_OutputRatio(benchmark::State& state) {
    double buffer = 0, plain = 0;
    for (auto _ : state) {
        const double start = threadCpuSeconds();
        benchmark::DoNotOptimize(feedBuffer());
        const double middle = threadCpuSeconds();
        benchmark::DoNotOptimize(feedSplitter());
        buffer += middle - start;
        plain += threadCpuSeconds() - middle;
    }
    const double runs = double(state.iterations());
    state.counters["cpu/run"] = benchmark::Counter(buffer / runs * 1e3);
    state.counters["plain_cpu/run"] = benchmark::Counter(plain / runs * 1e3);
    state.counters["ratio"] = plain > 0 ? buffer / plain : 0;
}

BENCHMARK(BM_OutputBuffer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLineSplitter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutputRatio)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
