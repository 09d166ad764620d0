#pragma once
// The Studio's store of captured dumps: per site (keyed by the normalised project path) the newest 1000 payloads
// PHP posted, and the one sequence that numbers stored dumps and closed insights units alike. Nothing is kept on
// disk. Safe from any thread; paths are normalised before the lock is taken.
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace plix {

class DevtoolsDumpStore {
public:
    static DevtoolsDumpStore& shared();

    // Trims white space, expands a leading "~", resolves symbolic links and drops one trailing "/"; a blank text
    // gives "". Touches the file system: call it before taking any store's lock.
    static std::string normalizedSitePath(std::string_view path);

    using Json = nlohmann::ordered_json;
    static constexpr std::size_t maxPerSite = 1000;

    // Files each payload that names a site ("site_path") under its site with the next sequence and "id" "d<seq>";
    // one result per payload, in input order: (site key, stored dump) or nothing. A page request's payloads start
    // the Studio panel afresh at a new request unless earlier ones are preserved.
    std::vector<std::optional<std::pair<std::string, Json>>> add(const std::vector<Json>& payloads, bool isPageRequest,
                                                                 bool preserveLogs);
    // The same, moving each payload it files into its result (those that name no site stay as they are), so that
    // a stored dump costs one copy.
    std::vector<std::optional<std::pair<std::string, Json>>> take(std::vector<Json>& payloads, bool isPageRequest,
                                                                  bool preserveLogs);
    // The site's dumps, oldest first; empty for a blank path or a site without a buffer.
    std::vector<Json> entries(std::string_view projectPath);
    // Those the Studio shows: from the site's Studio mark on, which a new page request (unless earlier ones are
    // preserved) and clearStudio move.
    std::vector<Json> studioDumps(std::string_view projectPath);
    // Moves the mark past every dump filed so far; the dumps stay for the other readers.
    void clearStudio(std::string_view projectPath);
    // Every site's dumps by sequence.
    std::vector<Json> allEntries();
    // The site keys that hold a buffer, sorted.
    std::vector<std::string> siteKeys();
    void clear(std::string_view projectPath);
    void clearAll();

    // Raises the sequence by one and returns it; the first number is 1.
    std::int64_t nextSequence();
    std::int64_t currentSequence();

private:
    template <typename Payloads>
    std::vector<std::optional<std::pair<std::string, Json>>> file(Payloads& payloads, bool isPageRequest,
                                                                  bool preserveLogs);
    // The site's dumps, all of them or those from its Studio mark on.
    std::vector<Json> dumpsOf(std::string_view projectPath, bool fromStudioMark);
    struct Entry {
        std::int64_t sequence;
        Json dump;
    };
    struct SiteBuffer {
        std::string lastRequestID;
        std::deque<Entry> entries;  // oldest first
        std::int64_t studioStart = 0;
    };

    std::mutex lock_;
    std::map<std::string, SiteBuffer> buffers_;
    std::int64_t sequence_ = 0;
};

// The dumps panel's state for the browser widget: {"type": "dumps.status", "enabled", "minQueryDuration" (in
// milliseconds), "preserveLogs"}.
nlohmann::ordered_json makeDumpsStatusMessage(bool enabled, double minimumQueryDurationSeconds, bool preserveLogs);

}  // namespace plix
