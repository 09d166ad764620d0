#include "tunnel/requestlog/Store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/sha.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "tunnel/config/filelock/FileLock.h"
#include "tunnel/php/core/Regex.h"

namespace ravlin::requestlog {

namespace {

std::mutex clockMu;
std::function<Time()> clockSource;

// A store waits this long for another connection of the same process; another process's store is exclusive and
// is found busy by the inspection instead.
constexpr int storeBusyTimeoutMs = 5000;

std::string errnoText(int err) { return std::system_category().message(err); }

Error sqliteError(sqlite3* conn, int code) {
    const char* msg = conn ? sqlite3_errmsg(conn) : sqlite3_errstr(code);
    return Error{msg ? msg : sqlite3_errstr(code), code};
}

}  // namespace

const std::vector<std::string_view> storePragmas = {
    "PRAGMA auto_vacuum = INCREMENTAL", "PRAGMA locking_mode = EXCLUSIVE", "PRAGMA journal_mode = WAL",
    "PRAGMA synchronous = NORMAL",      "PRAGMA secure_delete = ON",       "PRAGMA journal_size_limit = 4194304",
    "PRAGMA foreign_keys = ON",
};

const std::vector<std::string_view> schemaStatements = {
    R"(create table "migrations" ("id" integer primary key autoincrement not null, "migration" varchar not null, "batch" integer not null))",
    R"(create table "request_logs" ("request_id" varchar not null, "subdomain" varchar, "raw_request" text not null, "request_method" varchar not null, "request_uri" varchar not null, "start_time" integer not null, "stop_time" integer, "performed_at" datetime not null, "duration" integer not null, "plugin_data" text, primary key ("request_id")))",
    R"(create table "response_logs" ("id" integer primary key autoincrement not null, "request_id" varchar not null, "status_code" integer not null, "raw_response" blob, foreign key("request_id") references "request_logs"("request_id") on delete cascade))",
    R"(create index "request_logs_start_time_index" on "request_logs" ("start_time"))",
    R"(create index "response_logs_request_id_index" on "response_logs" ("request_id"))",
    R"(insert into "migrations" ("migration", "batch") values ('2025_01_07_161507_create_request_logs_table', 1))",
    R"(insert into "migrations" ("migration", "batch") values ('2025_01_08_150322_create_response_logs_table', 1))",
    R"(create table "ravlin_history" ("name" varchar primary key not null, "value" varchar not null))",
};

Error errInUse() { return Error{inUseMessage, std::nullopt, true}; }

Error wrap(std::string context, const Error& err) {
    Error e = err;
    e.message = std::move(context) + err.message;
    return e;
}

Time now() {
    std::lock_guard lock(clockMu);
    if (clockSource) return clockSource();
    return std::chrono::system_clock::now();
}

void setClock(std::function<Time()> clock) {
    std::lock_guard lock(clockMu);
    clockSource = std::move(clock);
}

std::int64_t timestampMs(Time t) {
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
    return static_cast<std::int64_t>(std::llround(static_cast<long double>(us) / 1000.0L));
}

Time fromTimestampMs(std::int64_t ms) { return Time(std::chrono::milliseconds(ms)); }

std::expected<std::string, Error> Dir() {
    auto fail = [](std::string text) { return std::unexpected(Error{"can't keep the request log: " + text}); };
    std::string base;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        base = state;
    } else {
        std::string home;
        if (const char* h = std::getenv("HOME"); h && *h) {
            home = h;
        } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) {
            home = pw->pw_dir;
        } else {
            return fail("$HOME is not defined");
        }
        base = home + "/.local/state";
    }
    std::string dir = base + "/ravlin/requests";
    // Parents the user lacks are made private as well; the log holds visitors' cookies and credentials.
    std::string partial;
    for (std::size_t pos = 1; pos != std::string::npos;) {
        pos = dir.find('/', pos + 1);
        partial = dir.substr(0, pos);
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST)
            return fail("mkdir " + partial + ": " + errnoText(errno));
    }
    if (::chmod(dir.c_str(), 0700) != 0) return fail("chmod " + dir + ": " + errnoText(errno));
    return dir;
}

std::string SiteName(std::string_view input) {
    static const php::Regex siteNamePattern(R"(^[a-z0-9]([a-z0-9-]*[a-z0-9])?(\.[a-z0-9]([a-z0-9-]*[a-z0-9])?)+$)");
    auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!input.empty() && isSpace(input.front())) input.remove_prefix(1);
    while (!input.empty() && isSpace(input.back())) input.remove_suffix(1);
    std::string s(input);
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (auto p = s.find("://"); p != std::string::npos) s = s.substr(p + 3);
    if (auto p = s.find('/'); p != std::string::npos) s = s.substr(0, p);
    if (auto p = s.rfind(':'); p != std::string::npos) s = s.substr(0, p);
    if (s.size() > 253 || !siteNamePattern.Matches(s)) return {};
    return s;
}

std::string hashToken(std::string_view token) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(token.data()), token.size(), digest);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

std::function<void()> lockDir(const std::string& directory) { return filelock::LockPath(directory + "/.lock"); }

int sqliteCodeOf(const std::optional<Error>& err) {
    if (!err) return 0;
    return err->sqliteCode ? *err->sqliteCode : SQLITE_ERROR;
}

bool busy(const std::optional<Error>& err) {
    int primary = sqliteCodeOf(err) & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

void removeStoreFiles(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) ::unlink((path + suffix).c_str());
}

Inspection inspect(const std::string& path) {
    Inspection result;
    sqlite3* conn = nullptr;
    std::optional<Error> err;
    int rc = sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr);
    std::map<std::string, std::string> history;
    std::int64_t newest = 0;
    if (rc != SQLITE_OK) {
        err = sqliteError(conn, rc);
        sqlite3_close(conn);
    } else {
        // A lock held by another connection fails at once instead of waiting.
        sqlite3_busy_timeout(conn, 0);
        // Kept, so that closing the probe leaves the file as it is.
        Store probe(conn, path, "", true);
        auto rows = probe.query(R"(select "name", "value" from "ravlin_history")");
        if (rows) {
            for (const Row& row : *rows) {
                const std::string *name = row.text("name"), *value = row.text("value");
                history[name ? *name : std::string()] = value ? *value : std::string();
            }
            rows = probe.query(R"(select max("start_time") as "newest" from "request_logs")");
        }
        if (!rows)
            err = rows.error();
        else if (!rows->empty())
            newest = rows->front().integer("newest");
    }
    if (err) {
        (busy(err) ? result.busy : result.failed) = true;
        return result;
    }
    result.tokenHash = history["token_hash"];
    result.keep = history["keep_between_runs"] == "true";
    {
        const std::string& age = history["max_age_seconds"];
        char* end = nullptr;
        errno = 0;
        long long v = age.empty() ? 0 : std::strtoll(age.c_str(), &end, 10);
        if (age.empty() || errno != 0 || *end != '\0') v = 0;
        result.maxAge = std::chrono::seconds(v);
    }
    if (newest != 0) {
        result.newest = fromTimestampMs(newest);
    } else {
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0)
            result.newest = Time(std::chrono::duration_cast<Time::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    }
    return result;
}

std::int64_t Row::integer(std::string_view name) const {
    auto it = columns.find(name);
    if (it == columns.end()) return 0;
    if (auto* i = std::get_if<std::int64_t>(&it->second)) return *i;
    if (auto* d = std::get_if<double>(&it->second)) {
        if (!std::isfinite(*d) || std::fabs(*d) >= 9.2233720368547758e18) return 0;
        return static_cast<std::int64_t>(*d);
    }
    return 0;
}

const std::string* Row::text(std::string_view name) const {
    auto it = columns.find(name);
    return it == columns.end() ? nullptr : std::get_if<std::string>(&it->second);
}

bool Row::isNull(std::string_view name) const {
    auto it = columns.find(name);
    return it == columns.end() || std::holds_alternative<std::monostate>(it->second);
}

Store::Store(sqlite3* conn, std::string path, std::string site, bool keep)
    : Path(std::move(path)), conn_(conn), site_(std::move(site)), keep_(keep) {}

Store::~Store() { close(); }

std::expected<std::unique_ptr<Store>, Error> Store::open(const std::string& path, const std::string& site,
                                                         const std::string& tokenHash, bool keep,
                                                         std::chrono::seconds maxAge, bool existing) {
    if (!existing) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) return std::unexpected(Error{"create database " + path + ": " + errnoText(errno)});
        ::close(fd);
    }
    auto failOpen = [&](const Error& err) {
        if (!existing) removeStoreFiles(path);
        return std::unexpected(wrap("open database " + path + ": ", err));
    };
    sqlite3* conn = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &conn, SQLITE_OPEN_READWRITE, nullptr);
    if (rc != SQLITE_OK) {
        Error err = sqliteError(conn, rc);
        sqlite3_close(conn);
        return failOpen(err);
    }
    sqlite3_busy_timeout(conn, storeBusyTimeoutMs);
    std::unique_ptr<Store> store(new Store(conn, path, site, keep));
    // A failed opening leaves an existing file as it was; only a new one disappears (in failOpen).
    auto fail = [&](const Error& err) {
        store->keep_ = true;
        store->close();
        store.reset();
        return failOpen(err);
    };
    for (std::string_view pragma : storePragmas)
        if (auto err = store->exec(pragma)) return fail(*err);
    auto err = store->transaction([&]() -> std::optional<Error> {
        if (!existing)
            for (std::string_view statement : schemaStatements)
                if (auto e = store->exec(statement)) return e;
        const std::pair<const char*, std::string> history[] = {
            {"site", site},
            {"token_hash", tokenHash},
            {"max_age_seconds", std::to_string(maxAge.count())},
            {"keep_between_runs", keep ? "true" : "false"},
        };
        for (const auto& [name, value] : history)
            if (auto e = store->exec(R"(insert or replace into "ravlin_history" ("name", "value") values (?, ?))",
                                     {std::string(name), value}))
                return e;
        if (auto e = store->exec(R"(delete from "request_logs" where "start_time" < ?)", {timestampMs(now() - maxAge)}))
            return e;
        auto rows = store->query(R"(select count(*) as "count" from "request_logs")");
        if (!rows) return rows.error();
        store->count = rows->empty() ? 0 : rows->front().integer("count");
        return std::nullopt;
    });
    if (err) return fail(*err);
    return store;
}

std::expected<std::vector<Row>, Error> Store::run(std::string_view statement, const std::vector<Bind>& values,
                                                  const std::chrono::steady_clock::time_point* deadline) {
    std::lock_guard lock(mu_);
    if (!conn_) return std::unexpected(Error{"sql: database is closed"});
    sqlite3_stmt*& st = statements_[std::string(statement)];
    if (!st) {
        int rc = sqlite3_prepare_v3(conn_, statement.data(), static_cast<int>(statement.size()),
                                    SQLITE_PREPARE_PERSISTENT, &st, nullptr);
        if (rc != SQLITE_OK) {
            Error err = sqliteError(conn_, rc);
            sqlite3_finalize(st);
            statements_.erase(std::string(statement));
            return std::unexpected(err);
        }
    }
    struct Reset {
        sqlite3_stmt* st;
        sqlite3* conn;
        ~Reset() {
            sqlite3_reset(st);
            sqlite3_clear_bindings(st);
            sqlite3_progress_handler(conn, 0, nullptr, nullptr);
        }
    } reset{st, conn_};
    for (std::size_t i = 0; i < values.size(); ++i) {
        int index = static_cast<int>(i + 1);
        int rc = SQLITE_OK;
        if (auto* n = std::get_if<std::int64_t>(&values[i])) {
            rc = sqlite3_bind_int64(st, index, *n);
        } else if (auto* s = std::get_if<std::string>(&values[i])) {
            rc = sqlite3_bind_text64(st, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        } else {
            rc = sqlite3_bind_null(st, index);
        }
        if (rc != SQLITE_OK) return std::unexpected(sqliteError(conn_, rc));
    }
    if (deadline) {
        sqlite3_progress_handler(
            conn_, 1000,
            [](void* arg) -> int {
                return std::chrono::steady_clock::now() >= *static_cast<std::chrono::steady_clock::time_point*>(arg);
            },
            const_cast<std::chrono::steady_clock::time_point*>(deadline));
    }
    std::vector<Row> rows;
    int columns = sqlite3_column_count(st);
    for (;;) {
        int rc = sqlite3_step(st);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_INTERRUPT && deadline) break;
        if (rc != SQLITE_ROW) return std::unexpected(sqliteError(conn_, rc));
        Row row;
        for (int i = 0; i < columns; ++i) {
            Column value;
            switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER: value = static_cast<std::int64_t>(sqlite3_column_int64(st, i)); break;
            case SQLITE_FLOAT: value = sqlite3_column_double(st, i); break;
            case SQLITE_TEXT:
            case SQLITE_BLOB: {
                const void* data = sqlite3_column_blob(st, i);
                int size = sqlite3_column_bytes(st, i);
                value =
                    data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size)) : std::string();
                break;
            }
            default: break;
            }
            row.columns.emplace(sqlite3_column_name(st, i), std::move(value));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::expected<std::vector<Row>, Error> Store::query(std::string_view statement, const std::vector<Bind>& values) {
    return run(statement, values, nullptr);
}

std::expected<std::vector<Row>, Error> Store::queryUntil(std::string_view statement, const std::vector<Bind>& values,
                                                         std::chrono::steady_clock::time_point deadline) {
    return run(statement, values, &deadline);
}

std::optional<Error> Store::exec(std::string_view statement, const std::vector<Bind>& values) {
    auto rows = query(statement, values);
    if (!rows) return rows.error();
    return std::nullopt;
}

std::int64_t Store::changes() {
    std::lock_guard lock(mu_);
    return conn_ ? sqlite3_changes64(conn_) : 0;
}

std::optional<Error> Store::transaction(const std::function<std::optional<Error>()>& body) {
    if (auto err = exec("BEGIN IMMEDIATE")) return err;
    if (auto err = body()) {
        (void)exec("ROLLBACK");
        return err;
    }
    return exec("COMMIT");
}

void Store::finalizeAll() {
    for (auto& [text, st] : statements_) sqlite3_finalize(st);
    statements_.clear();
}

void Store::close() {
    {
        std::lock_guard lock(mu_);
        if (!conn_) return;
        finalizeAll();
        sqlite3_close_v2(conn_);
        conn_ = nullptr;
    }
    if (!keep_) removeStoreFiles(Path);
}

std::optional<Error> Store::deleteOldest(std::int64_t n) {
    if (auto err = exec(
            R"(delete from "request_logs" where "request_id" in (select "request_id" from "request_logs" order by "start_time" asc limit ?))",
            {n}))
        return err;
    count -= changes();
    return std::nullopt;
}

std::optional<Error> Store::makeRoom(std::int64_t limit, std::int64_t maxSize) {
    if (count >= limit)
        if (auto err = deleteOldest(count - limit + 1)) return err;
    while (count > 0) {
        auto rows = query(
            R"(select ("page_count" - "freelist_count") * "page_size" as "size" from pragma_page_count(), pragma_freelist_count(), pragma_page_size())");
        if (!rows) return rows.error();
        std::int64_t size = rows->empty() ? 0 : rows->front().integer("size");
        if (size <= maxSize) break;
        if (auto err = deleteOldest(std::max<std::int64_t>(count / 10, 1))) return err;
    }
    return std::nullopt;
}

std::expected<std::unique_ptr<Store>, Error> openSite(const std::string& dir, const std::string& site,
                                                      const std::string& tokenHash, bool keepBetweenRuns,
                                                      std::chrono::seconds maxAge, const std::string& path) {
    auto release = lockDir(dir);
    struct Release {
        std::function<void()>& fn;
        ~Release() { fn(); }
    } unlock{release};
    bool keep = keepBetweenRuns && !site.empty();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        Inspection found = inspect(path);
        if (found.busy) return std::unexpected(errInUse());
        if (!site.empty() && !tokenHash.empty() && !found.failed && found.keep && found.tokenHash == tokenHash) {
            if (auto store = Store::open(path, site, tokenHash, keep, maxAge, true)) return store;
        }
    }
    removeStoreFiles(path);
    return Store::open(path, site, tokenHash, keep, maxAge, false);
}

}  // namespace ravlin::requestlog
