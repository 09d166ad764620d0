#pragma once
// Maps the file of a compiled template to the location of the template it was compiled from, read from the
// marker the compiler leaves at its end. Answers are cached per file while its modification time is unchanged.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace plix {

class CompiledViewSources {
public:
    static constexpr std::size_t maxCacheEntries = 2000;
    static constexpr std::size_t tailBytes = 4096;

    std::optional<std::string> sourceLocation(const std::string& sitePath, const std::string& compiledPath);
    std::size_t cacheSize();

private:
    struct Entry {
        std::chrono::nanoseconds modified;
        std::optional<std::string> source;
    };
    std::mutex lock_;
    std::unordered_map<std::string, Entry> cache_;
};

// The last 4096 bytes of a regular file as text (invalid UTF-8 replaced). Opened without blocking, so a FIFO or
// device a payload names cannot stall the caller; anything but a regular file gives nothing.
std::optional<std::string> readFileTail(const std::string& path);

}  // namespace plix
