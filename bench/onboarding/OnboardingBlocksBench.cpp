// Onboarding blocks against their plainest counterparts, in one run:
// - one smoke frame of the hero (700 × 480, computed on the CPU) against a cleared image of that size;
// - the gem texture built from the logo against reading the prepared resource;
// - a backdrop paint of a 1280 × 760 window against a plain QLinearGradient fill of it;
// - one frame of the Studio demonstration (520 × 380, a new moment of its loop each time) against painting an empty
//   widget of that size.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>

#include <cstdio>

#include "app/base/Paths.h"
#include "app/onboarding/pieces/GemSmokeView.h"
#include "app/onboarding/pieces/GemTextureBuilder.h"
#include "app/onboarding/pieces/StudioSiteDemo.h"
#include "app/sites/views/MeshGradientBackground.h"
#include "bench/support/RatioReporter.h"

using namespace plix;

namespace {

constexpr int frameWidth = 700, frameHeight = 480;

// The hero's smoke as the welcome pages draw it, its texture read once.
GemSmokeRaster& raster() {
    static GemSmokeRaster* shared = [] {
        auto pixels = loadGemTexturePixels(QStringLiteral("GemSmokePlix"), GemSmokeHeroView::logoImage());
        return pixels ? new GemSmokeRaster(std::make_shared<const GemTexturePixels>(std::move(*pixels))) : nullptr;
    }();
    return *shared;
}

void BM_ClearFrame(benchmark::State& state) {
    for (auto _ : state) {
        QImage frame(frameWidth, frameHeight, QImage::Format_ARGB32_Premultiplied);
        frame.fill(Qt::transparent);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_ClearFrame)->Unit(benchmark::kMillisecond);

void BM_SmokeFrame(benchmark::State& state) {
    GemSmokeParameters parameters = GemSmokeParameters::clearBackground();
    parameters.scale = 0.38f;
    const QList<std::pair<double, double>> mask{{0.0, 0.0}, {0.15, 1.0}, {0.85, 1.0}, {1.0, 0.0}};
    float time = 0;
    for (auto _ : state) {
        const QImage frame = raster().render(QSize(frameWidth, frameHeight), parameters, time += 0.0066f, mask);
        benchmark::DoNotOptimize(frame.constBits());
    }
}
BENCHMARK(BM_SmokeFrame)->Unit(benchmark::kMillisecond);

void BM_GemTextureFromImage(benchmark::State& state) {
    const QImage logo = GemSmokeHeroView::logoImage();
    for (auto _ : state) benchmark::DoNotOptimize(buildGemTexturePixels(logo));
}
BENCHMARK(BM_GemTextureFromImage)->Unit(benchmark::kMillisecond);

void BM_GemTextureFromResource(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(loadGemTexturePixels(QStringLiteral("GemSmokePlix"), QImage()));
}
BENCHMARK(BM_GemTextureFromResource)->Unit(benchmark::kMillisecond);

void BM_PlainGradientPaint(benchmark::State& state) {
    QImage window(1280, 760, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QPainter painter(&window);
        QLinearGradient fill(0, 0, 0, 760);
        fill.setColorAt(0, Qt::transparent);
        fill.setColorAt(1, QColor::fromRgbF(0.992f, 0.298f, 0.218f, 0.6f));
        painter.fillRect(window.rect(), fill);
    }
}
BENCHMARK(BM_PlainGradientPaint)->Unit(benchmark::kMillisecond);

void BM_BackdropPaint(benchmark::State& state) {
    QImage window(1280, 760, QImage::Format_ARGB32_Premultiplied);
    MeshGradientBackground backdrop({true, true, true});
    double progress = 0;
    for (auto _ : state) {
        QPainter painter(&window);
        backdrop.paintBackdrop(painter, window.size(), progress = std::fmod(progress + 0.01, 1.0));
    }
}
BENCHMARK(BM_BackdropPaint)->Unit(benchmark::kMillisecond);

// Both widgets drawn the same way, into an image of their size.
void renderFrames(benchmark::State& state, QWidget& widget) {
    QImage frame(widget.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        frame.fill(Qt::white);
        widget.render(&frame);
        benchmark::DoNotOptimize(frame.constBits());
    }
}

void BM_EmptyWidgetPaint(benchmark::State& state) {
    QWidget empty;
    empty.setFixedSize(520, 380);
    renderFrames(state, empty);
}
BENCHMARK(BM_EmptyWidgetPaint)->Unit(benchmark::kMillisecond);

void BM_StudioDemonstrationFrame(benchmark::State& state) {
    double now = 1000;
    illustrationClock = [&now] { return now += 0.033; };
    WhatsNewDevtoolsSiteMock demo;
    renderFrames(state, demo);
    illustrationClock = nullptr;
}
BENCHMARK(BM_StudioDemonstrationFrame)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Offscreen, as the other widget benches: a run needs no display, and paints the same without one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    plixbench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto ratio = [&](const char* what, const char* subject, const char* baseline) {
        if (reporter.times.count(subject) && reporter.times.count(baseline) && reporter.times[baseline] > 0)
            std::printf("%s: %.2f x (%s)\n", what, reporter.times[subject] / reporter.times[baseline],
                        plixbench::machineLoadText().c_str());
    };
    ratio("smoke frame / clear frame", "BM_SmokeFrame", "BM_ClearFrame");
    ratio("gem texture built / read", "BM_GemTextureFromImage", "BM_GemTextureFromResource");
    ratio("backdrop paint / linear gradient fill", "BM_BackdropPaint", "BM_PlainGradientPaint");
    ratio("Studio demonstration frame / empty widget paint", "BM_StudioDemonstrationFrame", "BM_EmptyWidgetPaint");
    std::fflush(stdout);
    benchmark::Shutdown();
    return 0;
}
