/*
 * Numbers entries from one shared, locked counter and brings project paths to one spelling; the
 * path function uses no shared state.
 */
#include "app/studio/dumpstore/DevtoolsDumpStore.h"

#include <cstdlib>
#include <filesystem>

namespace plix {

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
    // Only the caller's own home is expanded: "~/shop" keeps its slash after the home folder,
    // while "~bob" stays as written.
    if (path == "~" || path.starts_with("~/")) {
        const char* home = std::getenv("HOME");
        if (home && *home) path = std::string(home) + path.substr(1);
    }
    std::error_code error;
    // Fails for a path that does not exist; the expanded text is then used unresolved.
    std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (!error) path = resolved.string();
    if (path.size() >= 2 && path.back() == '/') path.pop_back();
    return path;
}

std::int64_t DevtoolsDumpStore::nextSequence() {
    std::lock_guard guard(lock_);
    return ++sequence_;
}

std::int64_t DevtoolsDumpStore::currentSequence() {
    std::lock_guard guard(lock_);
    return sequence_;
}

}  // namespace plix
