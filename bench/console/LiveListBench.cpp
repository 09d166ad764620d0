// The live request list at tunnel load: how many rows a redraw renders per second, the bytes one frame writes,
// and how many request updates per second the list absorbs at its frame rate. The baseline formats the same
// rows through the style-tag formatter alone, without the list.
#include <benchmark/benchmark.h>

#include "tunnel/console/screen/CliLogger.h"
#include "bench/support/LoadConsoleReporter.h"

using namespace ravlin::console;

namespace {

LoggedRequest request(int i, bool answered) {
    static const char* methods[] = {"GET", "POST", "PUT", "DELETE", "HEAD"};
    LoggedRequest r;
    r.ID = "r" + std::to_string(i);
    r.Method = methods[i % 5];
    r.URI = "/api/v1/orders/" + std::to_string(i) + "?page=" + std::to_string(i % 13);
    r.Duration = i % 900;
    r.Time = "14:05:09";
    if (answered) r.StatusCode = 200 + (i % 4) * 100;
    return r;
}

struct Screen {
    std::size_t bytes = 0;
    std::size_t writes = 0;
    std::shared_ptr<Output> output = std::make_shared<Output>(
        [this](std::string_view t) {
            bytes += t.size();
            ++writes;
        },
        VerbosityNormal, std::make_shared<Formatter>(NewFormatter(true, ColorMode::Ansi24, false)));
    std::unique_ptr<CliLogger> logger;

    explicit Screen(int height) {
        Termwind termwind;
        termwind.Width = 120;
        termwind.Output = output.get();
        logger = NewCliLogger(*output, termwind, 120, height);
    }
};

// Every update redrawn at once: rows rendered per second and bytes per frame.
void BM_RedrawEveryUpdate(benchmark::State& state) {
    Screen s(int(state.range(0)));
    s.logger->FrameInterval = Clock::duration::zero();
    for (int i = 0; i < 200; ++i) (void)s.logger->SynchronizeRequest(request(i, true));
    std::size_t rows = 0, frames = 0, bytesBefore = s.bytes;
    int i = 200;
    for (auto _ : state) {
        const int n = i++;
        (void)s.logger->SynchronizeRequest(request(n, (n & 1) != 0));
        rows += s.logger->requests.size();
        ++frames;
    }
    state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
    state.counters["bytes/frame"] = double(s.bytes - bytesBefore) / double(frames);
    state.counters["rows/frame"] = double(s.logger->requests.size());
}
BENCHMARK(BM_RedrawEveryUpdate)->Arg(50)->Arg(100);

// 1,000 requests per second, each started and answered, on a clock that advances one millisecond per update:
// the list draws at its frame rate, and the time per update is what the tunnel's worker pays.
void BM_ThousandRequestsPerSecond(benchmark::State& state) {
    Screen s(50);
    Clock::time_point t{};
    s.logger->now = [&] { return t; };
    std::size_t frames = 0, updates = 0;
    int i = 0;
    for (auto _ : state) {
        std::size_t before = s.writes;
        (void)s.logger->SynchronizeRequest(request(i, false));
        t += std::chrono::microseconds(500);
        (void)s.logger->SynchronizeRequest(request(i, true));
        t += std::chrono::microseconds(500);
        frames += s.writes - before;
        updates += 2;
        ++i;
    }
    state.counters["updates/s"] = benchmark::Counter(double(updates), benchmark::Counter::kIsRate);
    state.counters["frames per 1000 requests"] = 1000.0 * double(frames) / double(i);
}
BENCHMARK(BM_ThousandRequestsPerSecond);

// Baseline: the rows of one frame through the formatter alone.
void BM_BaselineFormatRows(benchmark::State& state) {
    Formatter formatter = NewFormatter(true, ColorMode::Ansi24, false);
    std::vector<std::string> lines;
    for (int i = 0; i < 39; ++i)
        lines.push_back(RequestLine("GET", "/api/v1/orders/" + std::to_string(i), 12, "14:05:09", 200, "", 120, 6, 3));
    std::size_t rows = 0;
    for (auto _ : state) {
        for (const auto& line : lines) benchmark::DoNotOptimize(formatter.Format(line));
        rows += lines.size();
    }
    state.counters["rows/s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BaselineFormatRows);

}  // namespace

int main(int argc, char** argv) { return plixbench::benchmarkMain(argc, argv); }
