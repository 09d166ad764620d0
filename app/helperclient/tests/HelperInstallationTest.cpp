// The cached installation answer and the dotted-version comparison.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "app/helperclient/HelperInstallation.h"

using namespace plix;

TEST(HelperInstallationCache, AnswersFromTheCacheForOneSecondAfterTheProbeFinished) {
    double now = 100.0;
    int probes = 0;
    HelperInstallationCache cache([&] { return now; },
                                  [&] {
                                      ++probes;
                                      now += 0.5;  // the probe itself takes time; the second starts counting after it
                                      return HelperInstallationCache::Status{true, probes > 1};
                                  });
    EXPECT_EQ(cache.status(false), (HelperInstallationCache::Status{true, false}));
    now += 0.99;
    EXPECT_EQ(cache.status(false), (HelperInstallationCache::Status{true, false}));
    EXPECT_EQ(probes, 1);
    now += 0.01;
    EXPECT_EQ(cache.status(false), (HelperInstallationCache::Status{true, true}));
    EXPECT_EQ(probes, 2);
    cache.status(true);
    EXPECT_EQ(probes, 3) << "a forced call always probes";
    cache.invalidate();
    cache.status(false);
    EXPECT_EQ(probes, 4) << "an emptied cache probes again";
}

TEST(HelperInstallationCache, ConcurrentCallersWaitForTheOneProbe) {
    std::atomic<int> probes = 0;
    HelperInstallationCache cache(
        [] { return 5.0; },
        [&] {
            ++probes;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a probe waits for systemctl
            return HelperInstallationCache::Status{true, true};
        });
    std::vector<std::thread> callers;
    for (int i = 0; i < 8; ++i) callers.emplace_back([&] { EXPECT_TRUE(cache.status(false).upToDate); });
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(probes, 1);
}

TEST(VersionComparison, DottedPiecesCountByTheirLeadingDigits) {
    struct Case {
        const char* first;
        const char* second;
        bool lower;
    };
    for (auto [first, second, lower] :
         {Case{"1.2", "1.2.0", false}, Case{"1.2", "1.10", true}, Case{"2", "1.99.99", false},
          Case{"3-beta", "3.1", true}, Case{"rc1", "0.0.1", true}, Case{"1..2", "1.3", true}, Case{"", "0", false},
          Case{"1.0.53", "1.0.53", false}, Case{"1.0.52", "1.0.53", true}}) {
        EXPECT_EQ(isVersionLower(first, second), lower) << first << " < " << second;
    }
}
