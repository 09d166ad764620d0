#include "app/insights/InsightsPipeline.h"

#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/foundation/PlixConfig.h"

namespace plix {

std::shared_ptr<InsightsPipeline> InsightsPipeline::followingConfiguration() {
    auto made = std::make_shared<InsightsPipeline>(PlixConfig::load().insights);
    PlixConfig::whenSaved([weak = std::weak_ptr<InsightsPipeline>(made)](const PlixConfig& saved) {
        if (const auto pipeline = weak.lock()) pipeline->store.setConfig(saved.insights);
    });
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
