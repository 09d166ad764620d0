// The pipeline: batches applied in order on its queue, the idle timer armed by a batch that leaves a unit open,
// never pushed back by later batches, closing units by the injected clock and disarming when nothing is open.
#include <gtest/gtest.h>

#include <QFile>

#include <atomic>
#include <limits>
#include <condition_variable>
#include <mutex>

#include "app/foundation/PlixConfig.h"
#include "app/insights/InsightsPipeline.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using namespace std::chrono;

class PipelineTest : public ::testing::Test {
protected:
    std::mutex mutex;
    std::condition_variable changed;
    int ticks = 0;
    // The clock time the latest finished tick closed units by; a tick reads the clock once, on the queue.
    std::int64_t tickSawSeconds = 0;
    std::atomic<std::int64_t> nowSeconds{1700000000};
    std::int64_t clockRead = 0;  // queue only
    InsightsPipeline pipeline{InsightsConfig{},
                              [this] {
                                  clockRead = nowSeconds.load();
                                  return system_clock::time_point(seconds(clockRead));
                              },
                              milliseconds(5)};

    void SetUp() override {
        pipeline.tickObserver = [this] {
            std::lock_guard guard(mutex);
            ++ticks;
            tickSawSeconds = clockRead;
            changed.notify_all();
        };
    }
    // Waits for the queue to run everything handed to it so far.
    bool armed() {
        bool value = false;
        EXPECT_TRUE(pipeline.queue().syncFor([&] { value = pipeline.timerArmed(); }, seconds(10)));
        return value;
    }
    bool waitForTicks(int count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, seconds(10), [&] { return ticks >= count; });
    }
    // A tick in flight when the clock moves may still have read the old time: waits for one that read this one.
    bool waitForTickAt(std::int64_t clockSeconds) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, seconds(10), [&] { return tickSawSeconds >= clockSeconds; });
    }
    static InsightsBatch cliBatch(const std::string& id) {
        InsightsBatch b;
        b.requestID = id;
        b.envelope = DumpRequestEnvelope::fromDictionary(
            JsonValue::parse(R"({"sapi": "cli", "site_path": "/nonexistent-plix/p"})"));
        return b;
    }
};

TEST_F(PipelineTest, TimerFollowsOpenUnits) {
    const InsightsTime arrival = system_clock::time_point(seconds(nowSeconds.load()));
    pipeline.ingest(cliBatch("a"), arrival);
    EXPECT_TRUE(armed());
    // Ticks while the unit is not idle long enough leave it open and the timer running.
    ASSERT_TRUE(waitForTicks(2));
    EXPECT_TRUE(pipeline.store.hasOpenUnits());
    EXPECT_TRUE(armed());
    pipeline.ingest(cliBatch("b"), arrival);
    EXPECT_TRUE(armed());
    nowSeconds += 5;  // both command-line units are now 5 s idle
    ASSERT_TRUE(waitForTickAt(nowSeconds.load()));
    EXPECT_FALSE(armed());
    auto snap = pipeline.store.snapshot();
    ASSERT_EQ(snap.summaries.size(), 2u);
    EXPECT_EQ(snap.summaries[0].requestID, "a");
    EXPECT_EQ(snap.openUnits, 0);
    // A later batch arms a fresh timer.
    pipeline.ingest(cliBatch("c"), system_clock::time_point(seconds(nowSeconds.load())));
    EXPECT_TRUE(armed());
}

TEST_F(PipelineTest, BatchThatCompletesLeavesNoTimer) {
    InsightsBatch b;
    b.requestID = "w";
    b.envelope = DumpRequestEnvelope::fromDictionary(
        JsonValue::parse(R"({"sapi": "fpm-fcgi", "kind": "web", "final": true, "site_path": "/nonexistent-plix/p"})"));
    pipeline.ingest(b, system_clock::now());
    EXPECT_FALSE(armed());
    EXPECT_EQ(pipeline.store.snapshot().summaries.size(), 1u);
}

// The application's pipeline starts from the saved thresholds and follows the file: each save of this process, and
// an edit by hand, reaches its store; a save that fails changes nothing.
TEST(InsightsPipelineConfig, TheApplicationsStoreFollowsTheConfigurationFile) {
    PlixConfig c;
    c.insights = {5, 6, 250.0, 3000.0};
    PlixConfig::save(c);
    const auto pipeline = InsightsPipeline::followingConfiguration(milliseconds(5));
    auto& store = pipeline->store;
    EXPECT_EQ(store.config(), c.insights);

    c.insights = {7, 8, 50.0, 500.0};
    PlixConfig::save(c);
    EXPECT_TRUE(plix::testing::waitUntil([&] { return store.config() == c.insights; }))
        << store.config().nPlusOneMinRepeats;

    // Another program, or the user, rewrites the file in place.
    c.insights.slowQueryMs = 75.0;
    const QByteArray text = c.encode();
    plix::testing::writeFile(PlixConfig::filePath().toStdString(), text.toStdString());
    EXPECT_TRUE(plix::testing::waitUntil([&] { return store.config() == c.insights; })) << store.config().slowQueryMs;

    // A save that fails (a number JSON cannot hold) writes nothing, so nothing reaches the store: the next save that
    // works is what it takes.
    PlixConfig broken = c;
    broken.insights.slowQueryMs = std::numeric_limits<double>::infinity();
    ::testing::internal::CaptureStdout();
    PlixConfig::save(broken);
    EXPECT_FALSE(::testing::internal::GetCapturedStdout().empty());
    QFile file(PlixConfig::filePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), text);
    c.insights = {4, 4, 20.0, 200.0};
    PlixConfig::save(c);
    EXPECT_TRUE(plix::testing::waitUntil([&] { return store.config() == c.insights; })) << store.config().slowQueryMs;
}

}  // namespace
}  // namespace plix
