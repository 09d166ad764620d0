#include "app/insights/InsightsPipeline.h"

#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/Logging.h"

#include <QDir>
#include <QFileInfo>

namespace plix {

std::shared_ptr<InsightsPipeline> InsightsPipeline::followingConfiguration(std::chrono::milliseconds settle) {
    // In the clean form the watch names its paths in.
    const QFileInfo saved(PlixConfig::filePath());
    const QString folder = QDir::cleanPath(saved.path());
    const QString file = folder + QLatin1Char('/') + saved.fileName();
    auto made = std::make_shared<InsightsPipeline>(PlixConfig::load().insights);
    // The watch belongs to the pipeline and ends with it; the file is read again after each burst of changes that
    // touched it (a save replaces it whole).
    made->configurationWatch_ = std::make_unique<platform::fswatch::FolderWatch>(
        folder,
        [pipeline = made.get(), file, folder](const QStringList& paths) {
            if (paths.contains(file) || paths.contains(folder)) pipeline->store.setConfig(PlixConfig::load().insights);
        },
        settle, platform::fswatch::FolderWatchOptions{.recursive = false});
    if (!made->configurationWatch_->start())
        qCInfo(lcFoundation).noquote() << QStringLiteral(
                                              "%1 cannot be watched: Insights keeps its thresholds until the "
                                              "next start")
                                              .arg(file);
    return made;
}

InsightsPipeline::InsightsPipeline(InsightsConfig config, Clock clock, std::chrono::milliseconds tickInterval)
    : store(
          config, [] { return DevtoolsDumpStore::shared().nextSequence(); },
          [this](const std::string& root, const std::string& path) { return views.sourceLocation(root, path); }),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })),
      tickInterval_(tickInterval) {}

InsightsPipeline::~InsightsPipeline() {
    // Stop the timer chain before the queue drains its last work.
    queue_.syncFor(
        [this] {
            ++timerGeneration_;
            timerArmed_ = false;
        },
        std::chrono::seconds(5));
}

void InsightsPipeline::ingest(InsightsBatch batch, InsightsTime receivedAt) {
    queue_.async([this, batch = std::move(batch), receivedAt] {
        store.ingest(batch, receivedAt);
        scheduleIdleTimer();
    });
}

void InsightsPipeline::scheduleIdleTimer() {
    if (!store.hasOpenUnits()) {
        ++timerGeneration_;
        timerArmed_ = false;
        return;
    }
    if (timerArmed_) return;  // a running timer keeps its deadline
    timerArmed_ = true;
    scheduleTick(++timerGeneration_);
}

void InsightsPipeline::scheduleTick(std::uint64_t generation) {
    queue_.asyncAfter(tickInterval_, [this, generation] { closeIdleTick(generation); });
}

void InsightsPipeline::closeIdleTick(std::uint64_t generation) {
    if (generation != timerGeneration_ || !timerArmed_) return;  // cancelled
    store.closeIdleUnits(clock_());
    if (!store.hasOpenUnits()) {
        ++timerGeneration_;
        timerArmed_ = false;
    } else {
        scheduleTick(generation);
    }
    if (tickObserver) tickObserver();
}

}  // namespace plix
