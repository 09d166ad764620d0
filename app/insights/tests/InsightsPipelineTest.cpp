// The pipeline: batches applied in order on its queue, the idle timer armed by a batch that leaves a unit open,
// never pushed back by later batches, closing units by the injected clock and disarming when nothing is open.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "app/foundation/PlixConfig.h"
#include "app/insights/InsightsPipeline.h"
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

// The application's pipeline starts from the saved thresholds and takes every later save of them.
TEST(InsightsPipelineConfig, SavingHandsTheThresholdsToTheApplicationsStore) {
    PlixConfig c;
    c.insights = {5, 6, 250.0, 3000.0};
    PlixConfig::save(c);
    const auto pipeline = InsightsPipeline::followingConfiguration();
    auto& store = pipeline->store;
    EXPECT_EQ(store.config(), c.insights);
    c.insights = {7, 8, 50.0, 500.0};
    PlixConfig::save(c);
    EXPECT_EQ(store.config(), c.insights);
    // A failed save leaves the store alone: the config folder is replaced by a file.
    QString configDir = QFileInfo(PlixConfig::filePath()).absolutePath();
    // The folder is back for the later tests of this process, however this one ends.
    struct Unblock {
        QString path;
        ~Unblock() {
            QFile::remove(path);
            QDir().mkpath(path);
        }
    } unblock{configDir};
    ASSERT_TRUE(QDir(configDir).removeRecursively());
    plix::testing::writeFile(configDir.toStdString(), "blocks the folder");
    PlixConfig other;
    other.insights = {9, 9, 1.0, 2.0};
    ::testing::internal::CaptureStdout();
    PlixConfig::save(other);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(printed.empty());
    EXPECT_EQ(store.config(), c.insights);
}

}  // namespace
}  // namespace plix
