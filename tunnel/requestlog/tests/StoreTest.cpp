/*
 * These tests run the request-log store against real SQLite files in fresh temporary folders and
 * read the results back through the store, the sqlite3 shell or the file system. The first groups
 * pin plain functions: site keys, token hashes, timestamps and the log folder. The rest share a
 * fixture that opens one site's file, fills it by plain SQL and opens it again to see what
 * survived. A store holds its file until it is closed or destroyed, so tests that reopen the path
 * end the earlier store's scope first. Where two owners must meet, the second one runs in a
 * Holder.
 */
#include "tunnel/requestlog/Store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tests/support/TempHome.h"
#include "tunnel/requestlog/tests/Holder.h"

namespace ravlin::requestlog {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Returns what the shell command wrote to standard output. The exit status is dropped, so a
// failing command shows up only as text that differs from the expected text; if popen fails, the
// result is empty.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    ::pclose(p);
    return out;
}

// The ten values bind by position to the ten named columns, so both lists must change together.
// The ASSERT leaves only this helper: after a failed insert the count stays as it was and the
// calling test goes on.
void insertRequest(Store& store, const std::string& id, std::int64_t startMs,
                   const std::string& raw = "GET / HTTP/1.1") {
    ASSERT_FALSE(store.exec(
        R"(insert into "request_logs" ("request_id", "subdomain", "raw_request", "request_method", "request_uri", "start_time", "stop_time", "performed_at", "duration", "plugin_data") values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?))",
        {id, std::monostate{}, raw, std::string("GET"), std::string("http://a.test/"), startMs, std::monostate{},
         std::string("2026-01-01 00:00:00"), std::int64_t{0}, std::monostate{}}));
    // The row went in by plain SQL, so the count is raised by hand to match the table; the
    // makeRoom test compares both.
    store.count++;
}

// Lists the request ids from the earliest start time to the latest. Equal start times have no
// fixed order, so tests that depend on the order insert distinct ones. A failed query is recorded
// as a test failure and gives an empty list.
std::vector<std::string> ids(Store& store) {
    std::vector<std::string> out;
    auto rows = store.query(R"(select "request_id" from "request_logs" order by "start_time")");
    EXPECT_TRUE(rows.has_value());
    if (rows)
        for (const Row& r : *rows) out.push_back(*r.text("request_id"));
    return out;
}

// A key is the lower-cased host without scheme, port, path or surrounding blanks, and an empty key
// means the name is refused. The length limit is on the whole name: 249 + 4 = 253 bytes pass and
// 250 + 4 = 254 do not, while a single label of 249 bytes is accepted.
TEST(SiteNameTest, KeysOfHostsAndUrls) {
    struct Case {
        std::string in, key;
    } cases[] = {
        {"https://Shop.Example.TEST:8443/path?q", "shop.example.test"},
        {"  a.b  ", "a.b"},
        {"sub.domain.share.example:443", "sub.domain.share.example"},
        {"localhost", ""},
        {"example.test.", ""},
        {"-bad.test", ""},
        {"a_b.test", ""},
        {std::string(250, 'a') + ".com", ""},  // 254 bytes
        {std::string(249, 'a') + ".com", std::string(249, 'a') + ".com"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(SiteName(c.in), c.key) << c.in;
}

TEST(StoreBasicsTest, TokenHashTimestampsAndBusyCodes) {
    EXPECT_EQ(hashToken(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hashToken("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Rounds to the nearest millisecond, with halves going away from zero: 123.5 becomes 124,
    // 1.499 becomes 1 and -1.5 becomes -2.
    Time t = Time(std::chrono::microseconds(1'700'000'000'123'500));
    EXPECT_EQ(timestampMs(t), 1'700'000'000'124);
    EXPECT_EQ(timestampMs(Time(std::chrono::microseconds(1'499))), 1);
    EXPECT_EQ(timestampMs(Time(std::chrono::microseconds(-1'500))), -2);
    EXPECT_EQ(fromTimestampMs(1'700'000'000'124).time_since_epoch(), 1'700'000'000'124ms);
    EXPECT_FALSE(busy(std::nullopt));
    EXPECT_EQ(sqliteCodeOf(Error{"plain"}), SQLITE_ERROR);
    // An extended code must count as busy too: SQLITE_BUSY_SNAPSHOT is 517, and its low byte is 5,
    // SQLITE_BUSY.
    EXPECT_TRUE(busy(Error{"b", SQLITE_BUSY_SNAPSHOT}));
    EXPECT_TRUE(busy(Error{"l", SQLITE_LOCKED}));
    EXPECT_FALSE(busy(Error{"c", SQLITE_CORRUPT}));
}

TEST(StoreDirTest, PrivateFolderUnderTheStateHome) {
    std::string state = plix::testing::makeTempDir("state");
    ::setenv("XDG_STATE_HOME", state.c_str(), 1);
    fs::create_directories(state + "/ravlin/requests");
    // The folder exists already and is open to others, so Dir() has to tighten its mode and not
    // merely create it; the check below expects 0700.
    fs::permissions(state + "/ravlin/requests", fs::perms(0755));
    auto dir = Dir();
    ::unsetenv("XDG_STATE_HOME");
    // Asserted only after the variable is unset, so a failure here can't leak the setting into
    // later tests.
    ASSERT_TRUE(dir.has_value()) << dir.error().message;
    EXPECT_EQ(*dir, state + "/ravlin/requests");
    struct stat st {};
    ASSERT_EQ(::stat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Without XDG_STATE_HOME the folder is below the home folder; a file in the way is the Part's error.
    std::string home = plix::testing::makeTempDir("home");
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    std::string oldHome = std::getenv("HOME");
    ::setenv("HOME", home.c_str(), 1);
    // A plain file where a folder is needed makes the mkdir of .local/state fail.
    plix::testing::writeFile(home + "/.local", "not a folder");
    auto failed = Dir();
    ::setenv("HOME", oldHome.c_str(), 1);
    ASSERT_FALSE(failed.has_value());
    // rfind with position 0 is a prefix test; it stops before the system's own wording of the
    // error.
    EXPECT_EQ(failed.error().message.rfind("can't keep the request log: mkdir " + home + "/.local/state: ", 0), 0u)
        << failed.error().message;
}

// GoogleTest builds a new fixture object for each test, so no file carries over between tests. The
// order of the fields matters: path is built from dir.
class StoreTest : public ::testing::Test {
protected:
    std::string dir = plix::testing::makeTempDir("requests");
    std::string path = dir + "/shop.test.sqlite";
    std::string hash = hashToken("token");

    // A failed open is recorded and returned as null, so callers assert the pointer before they
    // use it.
    std::unique_ptr<Store> open(const std::string& tokenHash, bool keep, std::chrono::seconds maxAge = 72h) {
        auto store = openSite(dir, "shop.test", tokenHash, keep, maxAge, path);
        EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message);
        return store ? std::move(*store) : nullptr;
    }
};

TEST_F(StoreTest, NewFileHasTheExactSchemaMigrationsHistoryAndModes) {
    auto store = open(hash, true, 3h);
    ASSERT_TRUE(store);
    EXPECT_EQ(store->count, 0);
    // Closed before the file is examined from outside; the keep flag is true, so the file stays.
    store->close();

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir + "/.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string expected;
    // SQLite keeps each statement's wording, upper-casing only its leading keywords.
    for (std::size_t i : {0, 1, 2, 3, 4, 7}) {
        std::string statement(schemaStatements[i]);
        // Twelve characters are the length of "create table", which SQLite stores as "CREATE
        // TABLE"; the rest of the statement must match letter for letter.
        for (std::size_t c = 0; c < 12; ++c) statement[c] = static_cast<char>(std::toupper(statement[c]));
        expected += statement + "\n";
    }
    // Ordering by rowid lists the objects as they were created, and the name filter drops SQLite's
    // internal ones.
    EXPECT_EQ(run(std::string(SQLITE3_CLI) + " " + path +
                  " \"select sql from sqlite_master where name not like 'sqlite_%' order by rowid\""),
              expected);
    EXPECT_EQ(run(std::string(SQLITE3_CLI) + " " + path + " 'select * from migrations'"),
              "1|2025_01_07_161507_create_request_logs_table|1\n2|2025_01_08_150322_create_response_logs_table|1\n");
    // The maximum age is stored in seconds: 3h is 10800.
    EXPECT_EQ(run(std::string(SQLITE3_CLI) + " " + path + " 'select name, value from ravlin_history order by name'"),
              "keep_between_runs|true\nmax_age_seconds|10800\nsite|shop.test\ntoken_hash|" + hash + "\n");
    // In SQLite, 2 means incremental auto-vacuum. Both settings persist in the file, which is why
    // a separate process can read them.
    EXPECT_EQ(run(std::string(SQLITE3_CLI) + " " + path + " 'pragma auto_vacuum; pragma journal_mode'"), "2\nwal\n");
}

TEST_F(StoreTest, KeptFileIsReusedOnlyForTheSameTokenAndKeepFlag) {
    {
        auto store = open(hash, true, 1h);
        ASSERT_TRUE(store);
        // Two hours old against a limit of one hour, so the next open drops it and keeps "new".
        insertRequest(*store, "old", timestampMs(now() - 2h));
        insertRequest(*store, "new", timestampMs(now()));
    }
    // Reused with its requests, less those past the maximum age.
    {
        auto store = open(hash, true, 1h);
        ASSERT_TRUE(store);
        EXPECT_EQ(ids(*store), std::vector<std::string>{"new"});
        // The reopened store takes its count from the rows that are left, not from zero.
        EXPECT_EQ(store->count, 1);
    }
    {
        // Another token gets an empty store, so it never sees the requests logged under the first
        // one.
        auto store = open(hashToken("other"), true);
        ASSERT_TRUE(store);
        EXPECT_TRUE(ids(*store).empty());
        insertRequest(*store, "x", timestampMs(now()));
    }
    // A file whose keep flag is "false" is not reused even for its own token.
    ASSERT_EQ(std::system((std::string(SQLITE3_CLI) + " " + path +
                           " \"update ravlin_history set value = 'false' where name = 'keep_between_runs'\"")
                              .c_str()),
              0);
    {
        // The token is the one that wrote "x", so only the changed flag can explain the empty
        // result.
        auto store = open(hashToken("other"), true);
        ASSERT_TRUE(store);
        EXPECT_TRUE(ids(*store).empty());
    }
    // A run that does not keep its log deletes the files at close.
    {
        auto store = open(hashToken("other"), false);
        ASSERT_TRUE(store);
        insertRequest(*store, "y", timestampMs(now()));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(path + "-wal"));
}

TEST_F(StoreTest, UnusableFilesAreReplacedByAnEmptyStore) {
    // The first text has no SQLite header, while SQLite opens a file of no bytes as an empty
    // database, so the two cases fail at different points.
    for (const std::string& contents : {std::string("not a database at all"), std::string()}) {
        plix::testing::writeFile(path, contents);
        auto store = open(hash, true);
        ASSERT_TRUE(store);
        EXPECT_TRUE(ids(*store).empty());
    }
    // A database without the history table.
    fs::remove(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "create table t (x)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    auto inspected = inspect(path);
    // The two flags lead to different outcomes: a failed file may be replaced, while a busy one
    // belongs to a running store and must stay.
    EXPECT_TRUE(inspected.failed);
    EXPECT_FALSE(inspected.busy);
    auto store = open(hash, true);
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->query(R"(select * from "ravlin_history")").has_value());
}

TEST_F(StoreTest, FailedCreationLeavesNoFile) {
    std::string missing = dir + "/missing/shop.test.sqlite";
    // The last argument says whether the file is expected to exist. With false it must be created,
    // which can't work in a folder that isn't there.
    auto store = Store::open(missing, "shop.test", hash, true, 1h, false);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message.rfind("create database " + missing + ": ", 0), 0u) << store.error().message;
    // A file that is there already fails the exclusive creation and stays as it was.
    plix::testing::writeFile(path, "kept");
    EXPECT_FALSE(Store::open(path, "shop.test", hash, true, 1h, false).has_value());
    // Unlike openSite in the test above, Store::open does not replace a file it can't use.
    EXPECT_EQ(plix::testing::readFile(path), "kept");
    // A non-database opened as existing fails in the pragmas or the transaction and is left alone.
    auto bad = Store::open(path, "shop.test", hash, true, 1h, true);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message.rfind("open database " + path + ": ", 0), 0u) << bad.error().message;
    EXPECT_EQ(plix::testing::readFile(path), "kept");
}

TEST_F(StoreTest, StoreHeldByAnotherProcessIsInUseAndUntouched) {
    {
        // Leaves a valid file with the same token and keep flag, so the refusal below can come
        // only from the other holder.
        auto store = open(hash, true);
        insertRequest(*store, "mine", timestampMs(now()));
    }
    Holder other([&] {
        auto store = openSite(dir, "shop.test", hash, true, 72h, path);
        if (!store) return false;
        store->release();  // held open until the process ends
        return true;
    });
    ASSERT_TRUE(other.held);
    auto inspected = inspect(path);
    EXPECT_TRUE(inspected.busy);
    auto store = openSite(dir, "shop.test", hash, true, 72h, path);
    ASSERT_FALSE(store.has_value());
    EXPECT_TRUE(store.error().inUse);
    EXPECT_EQ(store.error().message, "the request log is in use");
    // An unusable file would have been replaced; one in use has to survive the refused open.
    EXPECT_TRUE(fs::exists(path));
}

TEST_F(StoreTest, FolderLockIsSharedWithOtherProcesses) {
    auto release = lockDir(dir);
    Holder other([&] {
        int fd = ::open((dir + "/.lock").c_str(), O_RDWR);
        // LOCK_NB makes flock fail at once instead of waiting. The lock file is opened anew
        // because a flock belongs to the open file description, and an inherited descriptor would
        // share the lock rather than meet it.
        bool blocked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        return blocked;
    });
    EXPECT_TRUE(other.held);
    release();
    // The same attempt succeeds once the lock is released.
    Holder after([&] {
        int fd = ::open((dir + "/.lock").c_str(), O_RDWR);
        return fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    });
    EXPECT_TRUE(after.held);
    // A folder that can't hold the lock file leaves the caller unlocked, without failing.
    lockDir(dir + "/missing")();
}

TEST_F(StoreTest, MakeRoomBoundsCountAndSize) {
    auto store = open(hash, false);
    ASSERT_TRUE(store);
    for (int i = 0; i < 10; ++i) insertRequest(*store, "r" + std::to_string(i), 1000 + i);
    // The limit of 2^40 bytes is out of reach, so only the count acts. Ten rows at a limit of 10
    // become nine, which leaves room for the next request; the second call finds nine and removes
    // nothing.
    ASSERT_FALSE(store->makeRoom(10, 1LL << 40));
    EXPECT_EQ(store->count, 9);
    EXPECT_EQ(ids(*store).front(), "r1");
    ASSERT_FALSE(store->makeRoom(10, 1LL << 40));
    EXPECT_EQ(store->count, 9);

    // Responses go with their requests by the cascade, and changes() leaves them out.
    ASSERT_FALSE(
        store->exec(R"(insert into "response_logs" ("request_id", "status_code", "raw_response") values (?, ?, ?))",
                    {std::string("r1"), std::int64_t{200}, std::string("HTTP/1.1 200 OK\r\n\r\n")}));
    // r1 is now the oldest, so the count goes from 9 to 8; counting its cascaded response as well
    // would give 7.
    ASSERT_FALSE(store->deleteOldest(1));
    EXPECT_EQ(store->count, 8);
    auto responses = store->query(R"(select count(*) as "n" from "response_logs")");
    ASSERT_TRUE(responses.has_value());
    EXPECT_EQ(responses->front().integer("n"), 0);

    // Below the database's fixed pages nothing fits: the store empties and stops.
    std::string body(20000, 'x');
    // Eight rows plus 20 stay far below the limit of 1000, so here only the size limit acts.
    for (int i = 0; i < 20; ++i) insertRequest(*store, "big" + std::to_string(i), 2000 + i, body);
    ASSERT_FALSE(store->makeRoom(1000, 1024));
    EXPECT_EQ(store->count, 0);
    EXPECT_TRUE(ids(*store).empty());
}

TEST_F(StoreTest, TransactionRollsBackOnFailureAndRowsKeepTheirKinds) {
    auto store = open(hash, false);
    ASSERT_TRUE(store);
    // The callback's error is handed back as it is, and the row inserted before it must be gone.
    auto err = store->transaction([&]() -> std::optional<Error> {
        insertRequest(*store, "gone", 1);
        return Error{"stop"};
    });
    ASSERT_TRUE(err);
    EXPECT_EQ(err->message, "stop");
    EXPECT_TRUE(ids(*store).empty());
    // One column for each SQLite kind. Read as integers, reals are cut toward zero (2.7 gives 2,
    // -2.7 gives -2), and text that is no number or a column that doesn't exist gives 0.
    auto rows = store->query("select 1 as i, 2.7 as d, -2.7 as n, 'x' as t, x'00ff' as b, null as z");
    ASSERT_TRUE(rows.has_value());
    const Row& r = rows->front();
    EXPECT_EQ(r.integer("i"), 1);
    EXPECT_EQ(r.integer("d"), 2);
    EXPECT_EQ(r.integer("n"), -2);
    EXPECT_EQ(r.integer("t"), 0);
    EXPECT_EQ(r.integer("missing"), 0);
    // The explicit length is needed: without it the expected string would end at the leading null
    // byte.
    EXPECT_EQ(*r.text("b"), std::string("\0\xff", 2));
    EXPECT_TRUE(r.isNull("z"));
    auto bad = store->query("select nope from nowhere");
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error().message.find("no such table"), std::string::npos);
}

}  // namespace
}  // namespace ravlin::requestlog
