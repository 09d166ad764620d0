/*
 * Checks how long request logs live: which history settings are accepted, what pruning and
 * sweeping delete, and what listing and removing sites leave alone. The fixture gives each test
 * its own directory, where a Logger writes its own stores, leftStore plants the stores of an ended
 * process and Holder keeps some in use. After a sweep the tests look at which files exist and
 * which requests the logger still lists. Total-size limits are taken from the measured size of the
 * directory, so all data must be written before the limit is computed.
 */
#include "tunnel/requestlog/Retention.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "tests/support/TempHome.h"
#include "tunnel/requestlog/tests/Holder.h"

namespace ravlin::requestlog {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(HistoryTest, SettingsAreReadByPhpRulesAndCheckedInOrder) {
    // An empty error marks accepted settings. The message quotes the rejected value as JSON, so
    // the text "0" appears in quotes, the number 0 bare and an empty list as [].
    struct Case {
        php::Value age, requests, size, total, keep;
        std::string error;
    };
    // "0MB" is refused although it is well-formed, because a limit of zero bytes is not allowed in
    // the settings. Where several values are bad, the first failing check decides the message: age
    // 0 and count 0 together blame the age.
    const Case cases[] = {
        {72, 10000, "512MB", "2GB", true, ""},
        {0, 10000, "512MB", "2GB", true, "request_history.max_age_hours must be at least 1, not 0"},
        {"soon", 10000, "512MB", "2GB", true, R"(request_history.max_age_hours must be at least 1, not "soon")"},
        {72, "0", "512MB", "2GB", true, R"(request_history.max_requests must be at least 1, not "0")"},
        {72, 10, "0MB", "2GB", true, R"(request_history.max_size must be a size such as '512MB', not "0MB")"},
        {72, 10, "big", "2GB", true, R"(request_history.max_size must be a size such as '512MB', not "big")"},
        {72, 10, "1MB", php::List{}, true, "request_history.max_total_size must be a size such as '512MB', not []"},
        // The sizes are checked before the age and the count.
        {0, 0, "512MB", -1, true, "request_history.max_total_size must be a size such as '512MB', not -1"},
        {0, 0, "512MB", "1GB", true, "request_history.max_age_hours must be at least 1, not 0"},
    };
    for (const Case& c : cases) {
        auto h = NewHistory(c.age, c.requests, c.size, c.total, c.keep);
        if (c.error.empty()) {
            EXPECT_TRUE(h.has_value());
        } else {
            ASSERT_FALSE(h.has_value()) << c.error;
            EXPECT_EQ(h.error().message, c.error);
        }
    }
    // Loose PHP values are converted: "5" to 5 hours, 3.9 is cut to 3, a bare 2048 counts bytes,
    // "1KB" is 1024 and the text "0" is false.
    auto h = NewHistory("5", 3.9, 2048, "1KB", "0");
    ASSERT_TRUE(h.has_value());
    EXPECT_EQ(h->MaxAge, 5h);
    EXPECT_EQ(h->MaxRequests, 3);
    EXPECT_EQ(h->MaxSize, 2048);
    EXPECT_EQ(h->MaxTotalSize, 1024);
    EXPECT_FALSE(h->KeepBetweenRuns);
    // In PHP a non-empty text other than "0" is true, so even "false" keeps the logs, while null
    // does not.
    EXPECT_TRUE(NewHistory(72, 1, "1MB", "1MB", "false")->KeepBetweenRuns);
    EXPECT_FALSE(NewHistory(72, 1, "1MB", "1MB", php::Value())->KeepBetweenRuns);
    // An age whose nanoseconds overflow is kept as the longest representable one instead of wrapping.
    auto huge = NewHistory(std::int64_t{1} << 60, 1, "1MB", "1MB", true);
    // 2^60 hours times 3.6e12 nanoseconds is a multiple of 2^64, so wrapping would give an age of
    // 0 and expire everything at once. The longest 64-bit span is about 2.56 million hours, well
    // above the bound checked here.
    ASSERT_TRUE(huge.has_value());
    EXPECT_GT(huge->MaxAge, 100000h);
    EXPECT_LT(std::chrono::duration_cast<std::chrono::nanoseconds>(huge->MaxAge).count(), INT64_MAX);
}

// Sets an environment variable for the lifetime of the object and then restores it, or removes it
// if it was unset before. Later setenv calls on the same name are undone too.
struct ScopedEnv {
    std::string name;
    std::optional<std::string> old;
    ScopedEnv(std::string n, const std::string& value) : name(std::move(n)) {
        // The old value is copied before setenv runs, since the pointer from getenv may not stay
        // valid after it.
        if (const char* v = std::getenv(name.c_str())) old = v;
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnv() { old ? ::setenv(name.c_str(), old->c_str(), 1) : ::unsetenv(name.c_str()); }
};

// The id is used as the path as well, which lets count() recognise requests in the list by the
// start of their URI.
std::string raw(const std::string& id, const std::string& site) {
    return "GET /" + id + " HTTP/1.1\r\nHost: localhost\r\nX-Original-Host: " + site +
           "\r\nx-ravlin-request-id: " + id + "\r\n\r\n";
}

// Shared ground for the retention tests. The directory is made anew for each test object, so
// stores from one test cannot affect the sizes or file lists of another.
class RetentionTest : public ::testing::Test {
protected:
    std::string dir = plix::testing::makeTempDir("log");

    // The token is fixed, and leftStore uses a different one, so planted stores do not pass for
    // the logger's own.
    Options options(History history = {}) {
        Options o;
        o.Dir = dir;
        o.Token = "token";
        o.History = history;
        return o;
    }
    std::string path(const std::string& name) { return dir + "/" + name; }
    // A kept store left behind by an ended process, its newest request at newest.
    void leftStore(const std::string& site, bool keep, std::chrono::seconds maxAge, Time newest, int requests = 1,
                   std::size_t bodySize = 10) {
        auto store = Store::open(path(site + ".sqlite"), site, hashToken("other"), true, maxAge, false);
        ASSERT_TRUE(store.has_value()) << store.error().message;
        // Request i starts i milliseconds before newest, so request 0 is the newest one and
        // decides the age of the log. The body size sets how much room the store takes.
        for (int i = 0; i < requests; ++i)
            ASSERT_FALSE((*store)->exec(
                R"(insert into "request_logs" ("request_id", "raw_request", "request_method", "request_uri", "start_time", "performed_at", "duration") values (?, ?, 'GET', '/', ?, '', 0))",
                {site + std::to_string(i), std::string(bodySize, 'x'), timestampMs(newest) - i}));
        // A process that crashed leaves a store that was not to be kept.
        if (!keep) {
            ASSERT_FALSE(
                (*store)->exec(R"(update "ravlin_history" set "value" = 'false' where "name" = 'keep_between_runs')"));
        }
    }
    // Counts by URI prefix, not by site: "a" finds /a0 to /a29. It works only while the sites of a
    // test use ids with different beginnings.
    std::int64_t count(Logger& logger, const std::string& site) {
        auto list = logger.RequestList();
        std::int64_t n = 0;
        for (const auto& e : *list)
            if (php::ToString(e.asObject().Value("request_uri")).starts_with("/" + site)) ++n;
        return n;
    }
};

TEST_F(RetentionTest, PruneDeletesOnlyRequestsOlderThanTheMaximumAge) {
    History history;
    history.MaxAge = 1h;
    Logger logger(options(history));
    // With a limit of one hour, 61 minutes is out and 59 minutes is in. The third request lies in
    // the store of another site, so pruning has to visit every store the logger has open.
    ASSERT_TRUE(logger.logRequestAt(raw("old", "shop.test"), now() - 61min));
    ASSERT_TRUE(logger.logRequestAt(raw("new", "shop.test"), now() - 59min));
    ASSERT_TRUE(logger.logRequestAt(raw("older", "blog.test"), now() - 2h));
    logger.Prune();
    auto list = logger.RequestList();
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->front().asObject().Value("id"), php::Value("new"));
    logger.Close();
    logger.Prune();  // after Close it does nothing
}

TEST_F(RetentionTest, SweepDeletesExpiredAbandonedAndOrphanedFilesAndLeavesHeldOnes) {
    Logger logger(options());  // MaxAge 72h
    ASSERT_TRUE(logger.logRequestAt(raw("mine", "mine.test"), now()));
    // 96 hours exceed both the three days (259200 s) stored in some logs and the 72 hours of this
    // logger, but not the week (604800 s) of long-age.test.
    Time fourDays = now() - 96h;
    leftStore("own-age.test", true, 259200s, fourDays);  // its own three days decide
    leftStore("process-age.test", true, 0s, fourDays);  // no own age: the running 72h decide
    leftStore("long-age.test", true, 604800s, fourDays);  // kept a week
    leftStore("fresh.test", true, 259200s, now() - 1h);
    // Its newest request is from this moment, so age cannot explain its deletion; only the cleared
    // keep flag does.
    leftStore("crashed.test", false, 259200s, now());
    plix::testing::writeFile(path("broken.sqlite"), "not a database at all, not even close to one");
    plix::testing::writeFile(path("gone.test.sqlite-wal"), "orphan");
    plix::testing::writeFile(path("gone.test.sqlite-shm"), "orphan");
    plix::testing::writeFile(path("notes.txt"), "left alone");
    // It has the same age and limit as own-age.test, which is deleted, so nothing but the hold
    // keeps it.
    leftStore("held.test", true, 259200s, fourDays);
    // The hold has to outlast the lambda, which is why release() is called and its result dropped
    // instead of letting the store close on return.
    Holder other([&] {
        auto store = openSite(dir, "held.test", hashToken("other"), true, 720h, path("held.test.sqlite"));
        if (!store) return false;
        (void)store->release();
        return true;
    });
    // Without a real hold, the check on held.test below would say nothing about held stores.
    ASSERT_TRUE(other.held);

    logger.Sweep();
    for (const char* gone : {"own-age.test.sqlite", "process-age.test.sqlite", "crashed.test.sqlite", "broken.sqlite",
                             "gone.test.sqlite-wal", "gone.test.sqlite-shm"})
        EXPECT_FALSE(fs::exists(path(gone))) << gone;
    for (const char* kept : {"long-age.test.sqlite", "fresh.test.sqlite", "held.test.sqlite", "notes.txt", ".lock",
                             "mine.test.sqlite", "mine.test.sqlite-wal"})
        EXPECT_TRUE(fs::exists(path(kept))) << kept;
    EXPECT_EQ(count(logger, "mine"), 1);
}

TEST_F(RetentionTest, OverTheTotalClosedLogsGoOldestFirstBeforeAnyOwnRequest) {
    // Each planted log holds 50 bodies of 2000 bytes, about 100 kB, so deleting one frees far more
    // than the single byte needed.
    leftStore("older.test", true, 259200s, now() - 2h, 50, 2000);
    leftStore("newer.test", true, 259200s, now() - 1h, 50, 2000);
    History history;
    history.MaxTotalSize = 0;
    Logger logger(options(history));
    // These requests are three hours old, older than both closed logs. Their survival shows that
    // closed logs are given up before own requests, whatever the ages.
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(logger.logRequestAt(raw("a" + std::to_string(i), "a.test"), now() - 3h + 1s * i));
    // Over the limit by one byte: the closed log with the oldest newest request goes, nothing else.
    Logger limited(options([&] {
        History h;
        h.MaxTotalSize = logsSize(dir) - 1;
        return h;
    }()));
    // This second logger has opened no site itself, and a.test is still in use by the first one,
    // so the sweep passes over it.
    limited.Sweep();
    EXPECT_FALSE(fs::exists(path("older.test.sqlite")));
    EXPECT_TRUE(fs::exists(path("newer.test.sqlite")));
    EXPECT_EQ(count(logger, "a"), 30);
}

TEST_F(RetentionTest, OverTheTotalEveryClosedLogGoesBeforeTheOwnStoresEmpty) {
    leftStore("older.test", true, 259200s, now() - 2h, 20, 500);
    leftStore("newer.test", true, 259200s, now() - 1h, 20, 500);
    History history;
    // One byte is below the size of even an empty store, so the sweep must end when nothing is
    // left to delete rather than when the limit is met.
    history.MaxTotalSize = 1;
    Logger logger(options(history));
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(logger.logRequestAt(raw("a" + std::to_string(i), "a.test"), now() - 3h + 1s * i));
        ASSERT_TRUE(logger.logRequestAt(raw("b" + std::to_string(i), "b.test"), now() - 1h + 1s * i));
    }
    // A limit no store can meet: the closed logs go, then the own requests until none is left.
    logger.Sweep();
    EXPECT_FALSE(fs::exists(path("older.test.sqlite")));
    EXPECT_FALSE(fs::exists(path("newer.test.sqlite")));
    EXPECT_EQ(count(logger, "a"), 0);
    EXPECT_EQ(count(logger, "b"), 0);
    // The requests are deleted but the file of an own store stays, as the logger still has it
    // open.
    EXPECT_TRUE(fs::exists(path("a.test.sqlite")));
}

TEST_F(RetentionTest, OwnStoreWithTheOldestRequestLosesATenthPerPass) {
    {
        // The inner scope ends the writer before the size is measured, so the limit is computed
        // from closed stores. Twenty bodies of 20000 bytes per site make each deleted request
        // count.
        Logger writer(options());
        const std::string big(20000, 'x');
        for (int i = 0; i < 20; ++i) {
            ASSERT_TRUE(writer.logRequestAt(raw("a" + std::to_string(i), "a.test") + big, now() - 3h + 1s * i));
            ASSERT_TRUE(writer.logRequestAt(raw("b" + std::to_string(i), "b.test") + big, now() - 1h + 1s * i));
        }
    }
    // The same stores, reopened under a limit one byte below their size: one pass on the store with the oldest
    // request frees enough.
    History history;
    history.MaxTotalSize = logsSize(dir) - 1;
    Logger logger(options(history));
    // Opening both sites first makes them own stores, which lose single requests. As closed logs
    // they would be deleted whole.
    for (const char* site : {"a.test", "b.test"}) logger.OpenSite(site, "token");
    ASSERT_EQ(count(logger, "a"), 20);
    logger.Sweep();
    // Passes of a tenth each (2, then 1 at a time) on the store with the oldest request; the other stays whole.
    EXPECT_LE(count(logger, "a"), 18);
    EXPECT_GT(count(logger, "a"), 10);
    EXPECT_EQ(count(logger, "b"), 20);
    EXPECT_LE(logsSize(dir), history.MaxTotalSize);
}

TEST_F(RetentionTest, OldTemporaryLogFilesOfTheUserAreDeleted) {
    std::string tmp = plix::testing::makeTempDir("tmp");
    ScopedEnv env("TMPDIR", tmp + "/");
    // The trailing slash of TMPDIR is cut off.
    EXPECT_EQ(sysGetTempDir(), tmp);
    // The length is explicit because the SQLite signature contains a NUL: 16 bytes of signature
    // and 16 of filler make 32.
    const std::string sqlite = std::string("SQLite format 3\0rest of the page", 32);
    // The flag old means the file is dated back by 100 hours, past the 72-hour limit; deleted is
    // the expected outcome.
    struct File {
        std::string name, content;
        bool old, deleted;
    };
    // Name, age and content must all fit. ravlin-client-Ab12 is old and empty and goes, Ab13 has
    // other text and stays, Ab15 is too recent, and A_1 fails on its name alone. RAV1F.TMP goes as
    // an SQLite file, while RAVG.TMP and rav12345.tmp stay despite the same content and age.
    const File files[] = {
        {"ravlin-client-Ab12", "", true, true},     {"ravlin-client-Ab13", "text", true, false},
        {"ravlin-client-Ab14", sqlite, true, true}, {"ravlin-client-Ab15", "", false, false},
        {"ravlin-client-A_1", "", true, false},     {"RAV1F.TMP", sqlite, true, true},
        {"rav1f.tmp", "text", true, false},         {"rav12345.tmp", sqlite, true, false},
        {"RAVG.TMP", sqlite, true, false},          {"short.tmp", "SQLite format 3", true, false},
    };
    for (const File& f : files) {
        plix::testing::writeFile(tmp + "/" + f.name, f.content);
        if (f.old) {
            // The count is divided down to seconds, which relies on Time counting nanoseconds.
            // Both access and modification time are set to the same moment, 360000 seconds ago.
            timespec times[2] = {{now().time_since_epoch().count() / 1000000000 - 100 * 3600, 0}, {0, 0}};
            times[1] = times[0];
            ASSERT_EQ(::utimensat(AT_FDCWD, (tmp + "/" + f.name).c_str(), times, 0), 0);
        }
    }
    EXPECT_TRUE(isSQLite(tmp + "/RAV1F.TMP"));
    // Its 15 characters lack the closing NUL of the signature, so the file is too short to count.
    // A missing file gives false as well, not an error.
    EXPECT_FALSE(isSQLite(tmp + "/short.tmp"));
    EXPECT_FALSE(isSQLite(tmp + "/missing"));
    sweepTemporaryLogs(now() - 72h);
    for (const File& f : files) EXPECT_EQ(!fs::exists(tmp + "/" + f.name), f.deleted) << f.name;
    ::setenv("TMPDIR", "/", 1);
    // Cutting the slash from "/" leaves an empty path.
    EXPECT_EQ(sysGetTempDir(), "");
    ::setenv("TMPDIR", "", 1);
    // An empty TMPDIR counts as unset, and the fallback keeps its trailing slash.
    EXPECT_EQ(sysGetTempDir(), "/var/tmp/");
}

TEST_F(RetentionTest, SitesAndRemoveLeaveWhatARunningProcessHolds) {
    leftStore("shop.test", true, 259200s, now());
    leftStore("blog.test", true, 259200s, now());
    leftStore("held.test", true, 259200s, now());
    // These three must not be listed as sites: a process store, a name with capitals and a side
    // file without its database.
    plix::testing::writeFile(path("process-1.sqlite"), "");
    plix::testing::writeFile(path("Upper.Test.sqlite"), "");
    plix::testing::writeFile(path("process-2.sqlite-wal"), "");
    Holder other([&] {
        auto a = openSite(dir, "held.test", hashToken("other"), true, 720h, path("held.test.sqlite"));
        // An empty site with keep set to false gives a process store, so one store of each kind is
        // in use.
        auto b = openSite(dir, "", "", false, 720h, path("process-9.sqlite"));
        if (!a || !b) return false;
        (void)a->release();
        (void)b->release();
        return true;
    });
    ASSERT_TRUE(other.held);
    // The list is sorted and includes sites in use. A missing directory yields an empty list.
    EXPECT_EQ(Sites(dir), (std::vector<std::string>{"blog.test", "held.test", "shop.test"}));
    EXPECT_TRUE(Sites(dir + "/missing").empty());

    // The result names the sites that could not be removed because they are in use. none.test has
    // no log and is not reported, and with the flag false process stores are left alone.
    EXPECT_EQ(Remove(dir, {"shop.test", "held.test", "none.test"}, false), (std::vector<std::string>{"held.test"}));
    EXPECT_FALSE(fs::exists(path("shop.test.sqlite")));
    EXPECT_TRUE(fs::exists(path("blog.test.sqlite")));
    EXPECT_TRUE(fs::exists(path("process-1.sqlite")));

    // With no sites named and the flag true, only process stores nobody holds are deleted. The
    // held process-9 stays without being reported.
    EXPECT_EQ(Remove(dir, {}, true), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(path("process-1.sqlite")));
    EXPECT_TRUE(fs::exists(path("process-9.sqlite")));
    EXPECT_TRUE(fs::exists(path("held.test.sqlite")));
    EXPECT_TRUE(fs::exists(path("blog.test.sqlite")));
}

TEST_F(RetentionTest, MaintainPrunesAndSweepsOnItsTicksUntilClose) {
    History history;
    history.MaxAge = 1h;
    Logger logger(options(history));
    ASSERT_TRUE(logger.logRequestAt(raw("new", "shop.test"), now()));
    ASSERT_TRUE(logger.logRequestAt(raw("old", "shop.test"), now() - 2h));
    plix::testing::writeFile(path("gone.test.sqlite-wal"), "orphan");
    // From here on two threads use the logger at once: Maintain deletes while the test thread
    // keeps reading the list.
    std::thread maintenance([&] { logger.Maintain(1ms, 3); });
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // Both effects are awaited, the orphan gone by sweeping and the old request gone by pruning.
    // The deadline turns a stalled Maintain into a failed check instead of an endless loop.
    while ((fs::exists(path("gone.test.sqlite-wal")) || logger.RequestList()->size() != 1) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_FALSE(fs::exists(path("gone.test.sqlite-wal")));
    EXPECT_EQ(logger.RequestList()->size(), 1u);
    // Close has to come before join, since Maintain returns only once the logger is closed.
    logger.Close();
    maintenance.join();
}

}  // namespace
}  // namespace ravlin::requestlog
