/*
 * Keeps recent dumps per site in memory, each numbered from one counter shared by all sites. Paths
 * are normalised to a key before the lock is taken, so file system calls do not hold up other
 * threads. Filing adds a dump to its site's buffer, drops the oldest beyond the bound, and may
 * move the site's Studio mark. The Studio view shows only dumps numbered at or after that mark,
 * while the other readers return everything still buffered. Readers hand out copies, so their
 * results stay valid after the lock is released.
 */
#include "app/dumps/store/DevtoolsDumpStore.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <type_traits>

#include <fcntl.h>
#include <unistd.h>

namespace plix {
namespace {

// The path with its links resolved, as the kernel names the file it opens: one walk of the path, where
// std::filesystem::canonical reads every leading part of it as a link on its own (a batch names its site twice,
// for the Studio and for the insights). Nothing when the kernel cannot say.
std::optional<std::string> resolvedByKernel(const std::string& path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    // O_PATH gives a descriptor that only stands for the file: it needs no read permission on the
    // file itself and does not open its contents.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string resolved(PATH_MAX, '\0');
    const ssize_t size = ::readlink(link, resolved.data(), resolved.size());
    ::close(fd);
    // readlink adds no terminator and cuts a long target without an error, so a result that fills
    // the buffer counts as possibly cut. The fallback in normalizedSitePath then takes over.
    if (size <= 0 || std::size_t(size) >= resolved.size() || resolved.front() != '/') return std::nullopt;
    resolved.resize(std::size_t(size));
    // A file removed meanwhile, or one outside this process's root, is named otherwise.
    if (resolved.ends_with(" (deleted)")) return std::nullopt;
    return resolved;
}

}  // namespace

DevtoolsDumpStore& DevtoolsDumpStore::shared() {
    static DevtoolsDumpStore store;
    return store;
}

std::string DevtoolsDumpStore::normalizedSitePath(std::string_view text) {
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    if (text.empty()) return {};
    std::string path(text);
    // Only "~" alone or before a slash is expanded; "~name/x" stays as typed, and so does "~" when
    // HOME is unset or empty.
    if (path == "~" || path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home && *home) path = std::string(home) + path.substr(1);
    }
    // Relative paths and those the kernel cannot name go to canonical. If that fails too, for
    // example because the folder does not exist, the text itself serves as the key.
    if (std::optional<std::string> resolved = resolvedByKernel(path)) {
        path = std::move(*resolved);
    } else {
        std::error_code error;
        std::filesystem::path canonical = std::filesystem::canonical(path, error);
        if (!error) path = canonical.string();
    }
    // Makes /srv/app/ and /srv/app one key even when the path could not be resolved; "/" alone
    // keeps its slash.
    if (path.size() >= 2 && path.back() == '/') path.pop_back();
    return path;
}

std::vector<std::optional<std::pair<std::string, DevtoolsDumpStore::Json>>> DevtoolsDumpStore::add(
    const std::vector<Json>& payloads, bool isPageRequest, bool preserveLogs) {
    return file(payloads, isPageRequest, preserveLogs);
}

// The caller's payloads are moved from once filed, so only the returned dumps may be used
// afterwards. add passes a const vector, which makes file copy instead.
std::vector<std::optional<std::pair<std::string, DevtoolsDumpStore::Json>>> DevtoolsDumpStore::take(
    std::vector<Json>& payloads, bool isPageRequest, bool preserveLogs) {
    return file(payloads, isPageRequest, preserveLogs);
}

template <typename Payloads>
std::vector<std::optional<std::pair<std::string, DevtoolsDumpStore::Json>>> DevtoolsDumpStore::file(Payloads& payloads,
                                                                                                    bool isPageRequest,
                                                                                                    bool preserveLogs) {
    auto text = [](const Json& payload, const char* key) {
        auto it = payload.is_object() ? payload.find(key) : payload.end();
        return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    // Resolved once per distinct path, before the lock.
    std::map<std::string, std::string> keyOfPath;
    // One key for each payload, at the same index.
    std::vector<std::string> keys;
    for (const Json& payload : payloads) {
        const std::string raw = text(payload, "site_path");
        auto known = keyOfPath.find(raw);
        if (known == keyOfPath.end()) known = keyOfPath.emplace(raw, normalizedSitePath(raw)).first;
        keys.push_back(known->second);
    }
    std::vector<std::optional<std::pair<std::string, Json>>> results;
    std::lock_guard guard(lock_);
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        // A payload without a site path still gets an empty result, so results line up with
        // payloads by index. It uses up no sequence number.
        if (keys[i].empty()) {
            results.emplace_back();
            continue;
        }
        // Read before the payload is moved from below.
        const std::string requestID = text(payloads[i], "request_id");
        const std::int64_t sequence = ++sequence_;
        // A payload lent for keeps is moved, else copied; the buffer keeps a copy of what is returned.
        Json dump = std::is_const_v<Payloads> ? Json(payloads[i]) : Json(std::move(payloads[i]));
        dump["id"] = "d" + std::to_string(sequence);
        SiteBuffer& buffer = buffers_[keys[i]];
        if (isPageRequest) {
            // The mark moves on the first dump of a new request only. After request "a", the first
            // dump of "b", say number 8, sets the mark to 8; later dumps of "b" match the last id
            // and leave it. The site's first request has nothing to compare with and moves
            // nothing.
            if (!preserveLogs && !buffer.lastRequestID.empty() && requestID != buffer.lastRequestID)
                buffer.studioStart = sequence;
            // Updated even while logs are preserved, so once preserving ends, the comparison is
            // with the latest page request.
            buffer.lastRequestID = requestID;
        }
        buffer.entries.push_back({sequence, dump});
        while (buffer.entries.size() > maxPerSite) buffer.entries.pop_front();
        results.emplace_back(std::pair{keys[i], std::move(dump)});
    }
    return results;
}

std::vector<DevtoolsDumpStore::Json> DevtoolsDumpStore::entries(std::string_view projectPath) {
    return dumpsOf(projectPath, false);
}

std::vector<DevtoolsDumpStore::Json> DevtoolsDumpStore::studioDumps(std::string_view projectPath) {
    return dumpsOf(projectPath, true);
}

std::vector<DevtoolsDumpStore::Json> DevtoolsDumpStore::dumpsOf(std::string_view projectPath, bool fromStudioMark) {
    const std::string key = normalizedSitePath(projectPath);
    std::vector<Json> dumps;
    if (key.empty()) return dumps;
    std::lock_guard guard(lock_);
    // find, unlike the index operator, creates no buffer for a site that has sent nothing, so a
    // mere read does not add a site key.
    auto buffer = buffers_.find(key);
    if (buffer == buffers_.end()) return dumps;
    for (const Entry& entry : buffer->second.entries)
        if (!fromStudioMark || entry.sequence >= buffer->second.studioStart) dumps.push_back(entry.dump);
    return dumps;
}

void DevtoolsDumpStore::clearStudio(std::string_view projectPath) {
    const std::string key = normalizedSitePath(projectPath);
    if (key.empty()) return;
    std::lock_guard guard(lock_);
    auto buffer = buffers_.find(key);
    // With the counter at 7 the mark becomes 8: everything filed so far is hidden from the Studio
    // view, and the next dump shows. The entries stay in the buffer for the other readers.
    if (buffer != buffers_.end()) buffer->second.studioStart = sequence_ + 1;
}

std::vector<DevtoolsDumpStore::Json> DevtoolsDumpStore::allEntries() {
    // These pointers lead into the buffers and hold only under the lock, so the dumps are copied
    // out before it is released. Sorting pointers avoids moving whole JSON trees.
    std::vector<const Entry*> all;
    std::vector<Json> dumps;
    std::lock_guard guard(lock_);
    for (const auto& [key, buffer] : buffers_)
        for (const Entry& entry : buffer.entries) all.push_back(&entry);
    std::sort(all.begin(), all.end(), [](const Entry* a, const Entry* b) { return a->sequence < b->sequence; });
    for (const Entry* entry : all) dumps.push_back(entry->dump);
    return dumps;
}

std::vector<std::string> DevtoolsDumpStore::siteKeys() {
    std::vector<std::string> keys;
    std::lock_guard guard(lock_);
    for (const auto& [key, buffer] : buffers_) keys.push_back(key);
    return keys;
}

void DevtoolsDumpStore::clear(std::string_view projectPath) {
    const std::string key = normalizedSitePath(projectPath);
    if (key.empty()) return;
    std::lock_guard guard(lock_);
    // The site's mark and last request id go with its buffer. The counter is kept, here and in
    // clearAll, so later ids do not repeat earlier ones.
    buffers_.erase(key);
}

void DevtoolsDumpStore::clearAll() {
    std::lock_guard guard(lock_);
    buffers_.clear();
}

// Takes a number from the counter that also numbers dumps, so ids can have gaps: after d7 this
// returns 8, and the next dump is d9.
std::int64_t DevtoolsDumpStore::nextSequence() {
    std::lock_guard guard(lock_);
    return ++sequence_;
}

std::int64_t DevtoolsDumpStore::currentSequence() {
    std::lock_guard guard(lock_);
    return sequence_;
}

// The duration comes in seconds and is sent in milliseconds: 0.5 becomes 500.
nlohmann::ordered_json makeDumpsStatusMessage(bool enabled, double minimumQueryDurationSeconds, bool preserveLogs) {
    return {{"type", "dumps.status"},
            {"enabled", enabled},
            {"minQueryDuration", minimumQueryDurationSeconds * 1000.0},
            {"preserveLogs", preserveLogs}};
}

}  // namespace plix
