// The cards' pictures: 200 cached site pictures at the capture size asked for by the cards, once from the disk
// (a fresh memory cache), then from memory; the baseline decodes the same JPEG files with QImageReader alone.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

#include "app/sites/previews/SitePreviewSnapshotService.h"
#include "bench/support/OffscreenApplication.h"
#include "bench/support/LoadConsoleReporter.h"

namespace {

constexpr int pictureCount = 200;
// Points at a local of main, which sets it before writePictures runs and keeps the directory alive
// until the benchmarks are done.
QTemporaryDir* folder = nullptr;
QStringList keys;

// Pictures with some structure, so that the JPEG files weigh what a page's picture weighs.
void writePictures() {
    plix::SitePreviewSnapshotService service(folder->path());
    for (int i = 0; i < pictureCount; ++i) {
        QImage image(plix::SitePreviewSnapshotService::captureSize, QImage::Format_RGB32);
        // The hue steps by 7 degrees and wraps at 360: picture 51 gets 357, picture 52 gets 4.
        image.fill(QColor::fromHsv(i * 7 % 360, 40, 245));
        QPainter p(&image);
        p.fillRect(0, 0, 1280, 120, QColor::fromHsv(i * 7 % 360, 160, 120));
        p.setPen(Qt::black);
        QFont font = p.font();
        font.setPixelSize(28);
        p.setFont(font);
        // Text baselines run from 180 down to 180 + 13 * 38 = 674.
        for (int line = 0; line < 14; ++line)
            p.drawText(60, 180 + line * 38, QStringLiteral("Project %1, line %2 of the start page").arg(i).arg(line));
        // The painter must let go of the image before it is saved.
        p.end();
        // The number padded with zeros to 64 characters: picture 7 becomes 63 zeros and a 7.
        const QString key = QStringLiteral("%1").arg(i, 64, 10, QChar('0'));
        // The baseline builds its own path, the folder plus key and ".jpg", so pictureFile has to
        // name that same file for both to decode the same bytes.
        image.save(service.pictureFile(key), "JPG", 82);
        keys << key;
    }
}

void DecodeWithImageReaderBaseline(benchmark::State& state) {
    for (auto _ : state) {
        for (const QString& key : keys) {
            QImageReader reader(folder->path() + u'/' + key + QStringLiteral(".jpg"));
            QImage image;
            benchmark::DoNotOptimize(reader.read(&image));
        }
    }
}
BENCHMARK(DecodeWithImageReaderBaseline)->Unit(benchmark::kMillisecond);

void CardsFromDisk(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A new service each iteration starts with nothing in memory; making and destroying it
        // stay outside the timing. The system may still serve the files from its page cache.
        auto service = std::make_unique<plix::SitePreviewSnapshotService>(folder->path());
        state.ResumeTiming();
        for (const QString& key : keys) benchmark::DoNotOptimize(service->cachedImage(key));
        state.PauseTiming();
        service.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(CardsFromDisk)->Unit(benchmark::kMillisecond);

void CardsFromMemory(benchmark::State& state) {
    plix::SitePreviewSnapshotService service(folder->path());
    // Loads every picture once before timing starts.
    for (const QString& key : keys) service.cachedImage(key);
    for (auto _ : state)
        for (const QString& key : keys) benchmark::DoNotOptimize(service.cachedImage(key));
    // A count below 200 means some pictures were not kept in memory, so the loop did not time
    // memory hits alone.
    state.counters["inMemory"] = double(service.cache.count());
}
BENCHMARK(CardsFromMemory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Comes first because drawing text in writePictures needs a running GUI application.
    plixbench::OffscreenApplication application(argc, argv);
    QTemporaryDir pictures;
    folder = &pictures;
    writePictures();
    benchmark::Initialize(&argc, argv);
    plixbench::runBenchmarks();
    benchmark::Shutdown();
    return 0;
}
