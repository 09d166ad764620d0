// One frame of each illustration of the What's New tour, each at the size of its card's picture area and at a new
// moment of its script every time, against painting an empty widget of the same size:
// - the prompt composer (620 × 220), the cloud deployment and the services (301 × 140), the terminal (620 × 180);
// - the dictation pill and the edit badge of the AI page (210 × 140), and the static AI providers page (392 × 250).
#include <benchmark/benchmark.h>

#include <QImage>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>

#include "app/onboarding/whatsnew/pages/WhatsNewMocks.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/RatioReporter.h"

using namespace plix;

namespace {

// The widget drawn into an image of its size, as the window would, one frame per iteration.
void renderFrames(benchmark::State& state, QWidget& widget) {
    QImage frame(widget.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        frame.fill(Qt::white);
        widget.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

// Each frame a thirtieth of a second later.
void BM_Mock(benchmark::State& state, QSize size, std::function<QWidget*()> make) {
    double now = 800000000;
    illustrationClock = [&now] { return now += 1.0 / 30; };
    std::unique_ptr<QWidget> mock(make());
    mock->setFixedSize(size);
    renderFrames(state, *mock);
    illustrationClock = nullptr;
}

void BM_Empty(benchmark::State& state, QSize size) {
    QWidget empty;
    empty.setFixedSize(size);
    renderFrames(state, empty);
}

const QSize hero(620, 220), side(301, 140), wide(620, 180), small(210, 140), providers(392, 250);

BENCHMARK_CAPTURE(BM_Empty, hero, hero)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Mock, prompt, hero, [] { return new WhatsNewPromptMock; })->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Empty, side, side)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Mock, cloud, side, [] { return new WhatsNewCloudMock; })->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Mock, services, side, [] { return new WhatsNewServicesMock; })->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Empty, wide, wide)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Mock, terminal, wide, [] {
    return new WhatsNewTerminalMock(800000000 + 2.0);
})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Empty, small, small)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Mock, dictation, small, [] { return new WhatsNewDictationMock; })->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Mock, editBadge, small, [] {
    return new WhatsNewEditBadgeMock(800000000);
})->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Empty, providers, providers)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Mock, aiProviders, providers, [] {
    return new WhatsNewAIProvidersMock;
})->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    plixbench::OffscreenApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* subject, const char* baseline) {
        if (reporter.times.count(subject) && reporter.times.count(baseline) && reporter.times[baseline] > 0)
            std::printf("%s / %s: %.2f x (%s)\n", subject, baseline, reporter.times[subject] / reporter.times[baseline],
                        plixbench::machineLoadText().c_str());
    };
    ratio("BM_Mock/prompt", "BM_Empty/hero");
    ratio("BM_Mock/cloud", "BM_Empty/side");
    ratio("BM_Mock/services", "BM_Empty/side");
    ratio("BM_Mock/terminal", "BM_Empty/wide");
    ratio("BM_Mock/dictation", "BM_Empty/small");
    ratio("BM_Mock/editBadge", "BM_Empty/small");
    ratio("BM_Mock/aiProviders", "BM_Empty/providers");
    std::fflush(stdout);
    benchmark::Shutdown();
}
