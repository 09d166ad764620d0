// The test homes a killed or crashed test process left behind are removed by a later one; live and young ones stay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/support/TempHome.h"
#include "tests/support/TestIsolation.h"

namespace plix::testing {
namespace {

namespace fs = std::filesystem;

TEST(TestHomes, AHomeWhoseProcessEndedGoesLiveYoungAndForeignOnesStay) {
    const fs::path folder = makeTempDir("homes");
    enum class Lock { none, free, held };
    struct Case {
        const char* name;
        Lock lock;
        std::chrono::minutes age;
        bool removed;
    };
    using std::chrono::minutes;
    const Case cases[] = {
        {"plix-test-ended", Lock::free, minutes(2), true},
        {"plix-test-live", Lock::held, minutes(120), false},
        {"plix-test-young", Lock::free, minutes(0), false},
        {"plix-test-unlocked-old", Lock::none, minutes(7 * 60), true},
        {"plix-test-unlocked", Lock::none, minutes(2 * 60), false},
        {"other-ended", Lock::free, minutes(120), false},
    };
    std::vector<int> held;
    for (const Case& c : cases) {
        const fs::path home = folder / c.name;
        fs::create_directories(home / "run");
        writeFile((home / "run" / "state").string(), "x");
        if (c.lock != Lock::none) {
            const int fd = ::open((home.string() + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
            ASSERT_GE(fd, 0);
            // A lock of another open file stands in for another process's: flock locks of two opens conflict.
            if (c.lock == Lock::held) {
                ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
                held.push_back(fd);
            } else {
                ::close(fd);
            }
        }
        fs::last_write_time(home, fs::file_time_type::clock::now() - c.age);
    }
    // Locks whose folders their processes removed: an ended one's goes, a live one's stays.
    writeFile((folder / "plix-test-gone.lock").string(), "");
    const int goneButLive = ::open((folder / "plix-test-gone-live.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(goneButLive, LOCK_EX | LOCK_NB), 0);
    held.push_back(goneButLive);
    removeHomesOfEndedProcesses(folder.string());
    EXPECT_FALSE(fs::exists(folder / "plix-test-gone.lock"));
    EXPECT_TRUE(fs::exists(folder / "plix-test-gone-live.lock"));
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(folder / c.name), c.removed) << c.name;
        if (c.removed) {
            EXPECT_FALSE(fs::exists(folder / (std::string(c.name) + ".lock"))) << c.name;
        }
    }
    EXPECT_TRUE(fs::exists(folder / "plix-test-live.lock"));
    for (int fd : held) ::close(fd);
}

TEST(TestHomes, TheProcessHoldsItsOwnHome) {
    const std::string lock = processHome() + ".lock";
    const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << lock;
    EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << "held by this process's own open";
    ::close(fd);
}

}  // namespace
}  // namespace plix::testing
