#pragma once
// One SQLite database per shared site in the request-log folder: its location, the site key and token hash that
// name and guard a file, the fixed format, and the handle of one open store.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace ravlin::requestlog {

using Time = std::chrono::system_clock::time_point;

// A failure of the log. sqliteCode is the SQLite result code when SQLite reported it.
struct Error {
    std::string message;
    std::optional<int> sqliteCode;
    bool inUse = false;
    // The PHP exception class when a PHP-style rule failed.
    std::string phpClass;
    const std::string& text() const { return message; }
};

inline const char* const inUseMessage = "the request log is in use";
Error errInUse();
// Prefixes the text of err with context, keeping its SQLite code.
Error wrap(std::string context, const Error& err);

// The current time in UTC; tests may replace the source.
Time now();
void setClock(std::function<Time()> clock);

std::int64_t timestampMs(Time t);
Time fromTimestampMs(std::int64_t ms);

// The request-log folder, created 0700: $XDG_STATE_HOME/ravlin/requests (~/.local/state by default).
std::expected<std::string, Error> Dir();
// The lower-cased host of a host name or URL when it names a site (two or more labels), else empty.
std::string SiteName(std::string_view text);
std::string hashToken(std::string_view token);

// Takes the folder's ".lock" (shared by every process); the returned function releases it. A lock that can't be
// taken leaves the caller unlocked.
std::function<void()> lockDir(const std::string& directory);

// SQLITE_BUSY or SQLITE_LOCKED.
bool busy(const std::optional<Error>& err);
int sqliteCodeOf(const std::optional<Error>& err);

struct Inspection {
    bool busy = false;
    bool failed = false;
    std::string tokenHash;
    bool keep = false;
    std::chrono::seconds maxAge{0};
    Time newest{};
};
// Reads the history rows of a store file nobody should hold; the caller holds the folder lock.
Inspection inspect(const std::string& path);

// Removes a store file with its "-wal" and "-shm", ignoring failures.
void removeStoreFiles(const std::string& path);

// A bound parameter: NULL, a 64-bit integer or text.
using Bind = std::variant<std::monostate, std::int64_t, std::string>;
// A column value: NULL, integer, real, or text (blobs as their bytes).
using Column = std::variant<std::monostate, std::int64_t, double, std::string>;

struct Row {
    std::map<std::string, Column, std::less<>> columns;
    // The column as an integer: doubles truncated, anything else 0.
    std::int64_t integer(std::string_view name) const;
    // The column when it is text (or a blob).
    const std::string* text(std::string_view name) const;
    bool isNull(std::string_view name) const;
};

class Store {
public:
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    static std::expected<std::unique_ptr<Store>, Error> open(const std::string& path, const std::string& site,
                                                             const std::string& tokenHash, bool keep,
                                                             std::chrono::seconds maxAge, bool existing);

    std::expected<std::vector<Row>, Error> query(std::string_view statement, const std::vector<Bind>& values = {});
    std::optional<Error> exec(std::string_view statement, const std::vector<Bind>& values = {});
    // Like query, but stops at the deadline and gives the rows found until then.
    std::expected<std::vector<Row>, Error> queryUntil(std::string_view statement, const std::vector<Bind>& values,
                                                      std::chrono::steady_clock::time_point deadline);
    std::int64_t changes();
    std::optional<Error> transaction(const std::function<std::optional<Error>()>& body);
    void close();
    std::optional<Error> deleteOldest(std::int64_t n);
    std::optional<Error> makeRoom(std::int64_t limit, std::int64_t maxSize);

    const std::string Path;
    const std::string& site() const { return site_; }
    bool keep() const { return keep_; }
    std::int64_t count = 0;

private:
    friend Inspection inspect(const std::string& path);
    Store(sqlite3* conn, std::string path, std::string site, bool keep);
    std::expected<std::vector<Row>, Error> run(std::string_view statement, const std::vector<Bind>& values,
                                               const std::chrono::steady_clock::time_point* deadline);
    void finalizeAll();

    std::mutex mu_;
    sqlite3* conn_;
    std::string site_;
    bool keep_;
    std::unordered_map<std::string, sqlite3_stmt*> statements_;
};

// Reuses the store file at path when it is kept for the same site and token, else replaces it by an empty store;
// runs under the folder lock. errInUse when another process holds the file.
std::expected<std::unique_ptr<Store>, Error> openSite(const std::string& dir, const std::string& site,
                                                      const std::string& tokenHash, bool keepBetweenRuns,
                                                      std::chrono::seconds maxAge, const std::string& path);

// The exact pragmas and schema statements of a store, in order.
extern const std::vector<std::string_view> storePragmas;
extern const std::vector<std::string_view> schemaStatements;

}  // namespace ravlin::requestlog
