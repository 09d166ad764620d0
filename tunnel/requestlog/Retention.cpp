#include "tunnel/requestlog/Retention.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "tunnel/php/core/Json.h"
#include "tunnel/php/core/Regex.h"
#include "tunnel/requestlog/Settings.h"

namespace ravlin::requestlog {

namespace {

// Beyond this many hours the age in nanoseconds no longer fits 64 bits; larger settings keep everything as long.
constexpr std::int64_t maxAgeHoursLimit = 2562047;

std::string shown(const php::Value& value) {
    auto json = php::JSONEncode(value, php::jsonInvalidUtf8Ignore);
    // An infinity or NaN has no JSON text; PHP's own spelling stands in.
    return json ? *json : php::ToString(value);
}

bool endsWith(std::string_view s, std::string_view suffix) { return s.ends_with(suffix); }

std::vector<std::string> entries(const std::string& directory) {
    std::vector<std::string> names;
    DIR* d = ::opendir(directory.c_str());
    if (!d) return names;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

struct closedLog {
    std::string path;
    Time newest;
};

}  // namespace

std::expected<History, Error> NewHistory(const php::Value& maxAgeHours, const php::Value& maxRequests,
                                         const php::Value& maxSize, const php::Value& maxTotalSize,
                                         const php::Value& keepBetweenRuns) {
    History h;
    std::int64_t hours = php::ToInt(maxAgeHours);
    h.MaxRequests = php::ToInt(maxRequests);
    h.KeepBetweenRuns = php::ToBool(keepBetweenRuns);
    const std::pair<const char*, const php::Value*> sizes[] = {{"max_size", &maxSize},
                                                               {"max_total_size", &maxTotalSize}};
    for (const auto& [key, value] : sizes) {
        auto size = configSize(*value);
        if (!size || *size < 1)
            return std::unexpected(
                Error{"request_history." + std::string(key) + " must be a size such as '512MB', not " + shown(*value)});
        (std::string_view(key) == "max_size" ? h.MaxSize : h.MaxTotalSize) = *size;
    }
    if (hours < 1)
        return std::unexpected(Error{"request_history.max_age_hours must be at least 1, not " + shown(maxAgeHours)});
    if (h.MaxRequests < 1)
        return std::unexpected(Error{"request_history.max_requests must be at least 1, not " + shown(maxRequests)});
    h.MaxAge = std::chrono::hours(std::min(hours, maxAgeHoursLimit));
    return h;
}

std::vector<std::string> Sites(const std::string& directory) {
    std::vector<std::string> out;
    for (const std::string& name : entries(directory)) {
        if (!endsWith(name, ".sqlite")) continue;
        std::string key = name.substr(0, name.size() - 7);
        if (!key.empty() && SiteName(key) == key) out.push_back(key);
    }
    return out;
}

std::vector<std::string> Remove(const std::string& directory, const std::vector<std::string>& siteKeys, bool all) {
    auto release = lockDir(directory);
    std::vector<std::pair<std::string, std::string>> candidates;  // path, site key (empty for process stores)
    for (const std::string& key : siteKeys) candidates.emplace_back(directory + "/" + key + ".sqlite", key);
    if (all) {
        static const php::Regex processStore(R"(^process-.*\.sqlite$)");
        for (const std::string& name : entries(directory))
            if (processStore.Matches(name)) candidates.emplace_back(directory + "/" + name, "");
    }
    std::vector<std::string> held;
    for (const auto& [path, key] : candidates) {
        if (!exists(path)) continue;
        if (inspect(path).busy) {
            if (!key.empty()) held.push_back(key);
            continue;
        }
        removeStoreFiles(path);
    }
    release();
    std::sort(held.begin(), held.end());
    held.erase(std::unique(held.begin(), held.end()), held.end());
    return held;
}

std::string sysGetTempDir() {
    const char* env = std::getenv("TMPDIR");
    if (!env || !*env) return "/var/tmp/";
    std::string dir = env;
    if (dir.back() == '/') dir.pop_back();
    return dir;
}

bool isSQLite(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    char head[16];
    std::size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = ::read(fd, head + got, sizeof head - got);
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return got == sizeof head && std::memcmp(head, "SQLite format 3\0", 16) == 0;
}

void sweepTemporaryLogs(Time cutoff) {
    std::string dir = sysGetTempDir();
    if (dir.empty()) return;
    static const php::Regex clientFile(R"(^ravlin-client-[0-9A-Za-z]+$)");
    static const php::Regex tmpFile(R"((?i)^rav[0-9a-f]{1,4}\.tmp$)");
    for (const std::string& name : entries(dir)) {
        bool client = clientFile.Matches(name);
        if (!client && !tmpFile.Matches(name)) continue;
        std::string path = dir + "/" + name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        // Only the user's own files: the temporary folder is shared with every account.
        if (st.st_uid != ::geteuid()) continue;
        Time modified(std::chrono::duration_cast<Time::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                 std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (modified >= cutoff) continue;
        if ((client && st.st_size == 0) || isSQLite(path)) ::unlink(path.c_str());
    }
}

std::int64_t logsSize(const std::string& directory) {
    std::int64_t total = 0;
    for (const std::string& name : entries(directory)) {
        if (name.find(".sqlite") == std::string::npos) continue;
        struct stat st {};
        if (::lstat((directory + "/" + name).c_str(), &st) == 0) total += st.st_size;
    }
    return total;
}

void Logger::Maintain(std::chrono::steady_clock::duration tick, int sweepEvery) {
    auto next = std::chrono::steady_clock::now() + tick;
    for (int ticks = 1;; ++ticks, next += tick) {
        {
            std::unique_lock lock(mu_);
            if (closing_.wait_until(lock, next, [&] { return closed_; })) return;
        }
        Prune();
        if (sweepEvery > 0 && ticks % sweepEvery == 0) Sweep();
    }
}

void Logger::Prune() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    std::int64_t cutoff = timestampMs(now() - options_.History.MaxAge);
    for (const auto& store : distinctStores()) {
        if (!store->exec(R"(delete from "request_logs" where "start_time" < ?)", {cutoff}))
            store->count -= store->changes();
        (void)store->exec("PRAGMA incremental_vacuum");
    }
}

void Logger::Sweep() {
    std::lock_guard lock(mu_);
    if (closed_) return;
    const std::string& dir = options_.Dir;
    Time current = now();
    auto release = lockDir(dir);
    std::vector<std::string> own;
    for (const auto& store : distinctStores()) own.push_back(store->Path);
    std::vector<closedLog> closed;
    for (const std::string& name : entries(dir)) {
        std::string path = dir + "/" + name;
        if (endsWith(name, "-wal") || endsWith(name, "-shm")) {
            if (!exists(path.substr(0, path.size() - 4))) ::unlink(path.c_str());
            continue;
        }
        if (!endsWith(name, ".sqlite") || std::find(own.begin(), own.end(), path) != own.end()) continue;
        Inspection found = inspect(path);
        if (found.busy) continue;
        auto maxAge = found.maxAge.count() > 0 ? found.maxAge : options_.History.MaxAge;
        if (found.failed || !found.keep || found.newest < current - maxAge) {
            removeStoreFiles(path);
            continue;
        }
        closed.push_back({path, found.newest});
    }
    std::int64_t total = logsSize(dir);
    if (total > options_.History.MaxTotalSize) {
        std::stable_sort(closed.begin(), closed.end(),
                         [](const closedLog& a, const closedLog& b) { return a.newest < b.newest; });
        for (std::size_t i = 0; i < closed.size() && total > options_.History.MaxTotalSize; ++i) {
            removeStoreFiles(closed[i].path);
            total = logsSize(dir);
        }
        release();
        release = [] {};
        shrinkOwnLogs([&] { return logsSize(dir) > options_.History.MaxTotalSize; });
    }
    release();
    sweepTemporaryLogs(current - options_.History.MaxAge);
}

void Logger::shrinkOwnLogs(const std::function<bool()>& condition) {
    while (condition()) {
        std::shared_ptr<Store> oldest;
        std::int64_t oldestStart = 0;
        for (const auto& store : distinctStores()) {
            auto rows = store->query(R"(select min("start_time") as "oldest" from "request_logs")");
            if (!rows || rows->empty() || rows->front().isNull("oldest")) continue;
            std::int64_t start = rows->front().integer("oldest");
            if (!oldest || start < oldestStart) {
                oldest = store;
                oldestStart = start;
            }
        }
        if (!oldest) return;
        if (oldest->deleteOldest(std::max<std::int64_t>(oldest->count / 10, 1))) return;
        (void)oldest->exec("PRAGMA incremental_vacuum");
        (void)oldest->exec("PRAGMA wal_checkpoint(TRUNCATE)");
    }
}

}  // namespace ravlin::requestlog
