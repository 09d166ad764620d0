#pragma once
// The single owner of the insights machinery: it feeds every decoded dump batch, one at a time on its serial queue
// "plix.insights", into the request-insights store, and keeps a one-second timer alive while units are open so
// that quiet units get closed and summarised.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/insights/CompiledViewSources.h"
#include "app/insights/InsightsBatch.h"
#include "app/insights/RequestInsightsStore.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/fswatch/FolderWatch.h"

namespace plix {

class InsightsPipeline {
public:
    using Clock = std::function<InsightsTime()>;

    // The application's: from the saved thresholds, taking them again whenever the configuration file changes
    // (a save of this process or an edit by hand) while it lives. Main thread; the changes arrive on it.
    static std::shared_ptr<InsightsPipeline> followingConfiguration(
        std::chrono::milliseconds settle = std::chrono::milliseconds(50));

    // The clock and the tick interval are the system's and one second outside tests.
    explicit InsightsPipeline(InsightsConfig config = {}, Clock clock = {},
                              std::chrono::milliseconds tickInterval = std::chrono::seconds(1));
    ~InsightsPipeline();
    InsightsPipeline(const InsightsPipeline&) = delete;
    InsightsPipeline& operator=(const InsightsPipeline&) = delete;

    // Returns at once; the batch is applied later on the queue, in the order batches were handed in.
    void ingest(InsightsBatch batch, InsightsTime receivedAt);

    CompiledViewSources views;
    RequestInsightsStore store;

    platform::dispatch::SerialQueue& queue() { return queue_; }
    // Queue only.
    bool timerArmed() const {
        queue_.assertCurrent();
        return timerArmed_;
    }
    // Called on the queue after every tick; for tests.
    std::function<void()> tickObserver;

private:
    void scheduleIdleTimer();
    void closeIdleTick(std::uint64_t generation);
    void scheduleTick(std::uint64_t generation);

    Clock clock_;
    std::chrono::milliseconds tickInterval_;
    bool timerArmed_ = false;
    std::uint64_t timerGeneration_ = 0;
    // The configuration folder's watch of the application's pipeline.
    std::unique_ptr<platform::fswatch::FolderWatch> configurationWatch_;
    // Last, so it finishes its work before anything it touches goes away.
    platform::dispatch::SerialQueue queue_{QStringLiteral("plix.insights")};
};

}  // namespace plix
