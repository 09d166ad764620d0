/*
 * Resolves a compiled template to its template's location by checking the file's modification
 * time, then answering from the cache or parsing the marker in the file's tail. The stat happens
 * before the lock is taken, while lookup, read and store happen under it, so concurrent callers
 * take turns. A file without a marker is cached with an empty answer, which spares reading it
 * again; a path that is no regular file returns before the cache is touched.
 */
#include "app/insights/CompiledViewSources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "app/insights/InsightsText.h"

namespace plix {
namespace {

// Closes the descriptor on each return path of readFileTail, and skips the close when open failed.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<std::chrono::nanoseconds> modificationTime(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
}

}  // namespace

std::optional<std::string> readFileTail(const std::string& path) {
    FileDescriptor file{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0) return std::nullopt;
    struct stat info {};
    // Checked on the open descriptor, so the file tested is the one read even if the path is
    // replaced meanwhile.
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const off_t size = info.st_size;
    // A file of 10000 bytes is read from offset 5904, one of 300 bytes from 0.
    const off_t start = size > static_cast<off_t>(CompiledViewSources::tailBytes)
                            ? size - static_cast<off_t>(CompiledViewSources::tailBytes)
                            : 0;
    std::string bytes(static_cast<std::size_t>(size - start), '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // pread may deliver fewer bytes than asked, so each round continues at start + filled.
        ssize_t n = ::pread(file.fd, bytes.data() + filled, bytes.size() - filled, start + static_cast<off_t>(filled));
        if (n < 0) return std::nullopt;
        // The file shrank after fstat; the resize below then drops the unfilled zero bytes.
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    // The cut can fall inside a multi-byte character, so the first bytes may be invalid on their
    // own.
    return validUtf8(bytes);
}

std::optional<std::string> CompiledViewSources::sourceLocation(const std::string& sitePath,
                                                               const std::string& compiledPath) {
    std::string root = sitePath;
    std::replace(root.begin(), root.end(), '\\', '/');
    const std::string filePath =
        compiledPath.starts_with("/") || isDrivePath(compiledPath) ? compiledPath : root + "/" + compiledPath;
    const auto modified = modificationTime(filePath);
    if (!modified) return std::nullopt;

    std::lock_guard guard(lock_);
    // Times are compared for equality, so a file put back with an older time is read again too.
    if (auto it = cache_.find(filePath); it != cache_.end() && it->second.modified == *modified)
        return it->second.source;
    std::optional<std::string> answer;
    if (auto tail = readFileTail(filePath))
        if (auto marker = compiledViewSourcePath(*tail)) {
            // The line number is split off so that only the path is made relative, then it is
            // appended again.
            PathLine parts = splitPathLine(*marker);
            std::replace(parts.path.begin(), parts.path.end(), '\\', '/');
            answer = relativeLocation(parts.path, sitePath);
            if (parts.line) *answer += ":" + *parts.line;
        }
    // Clearing everything bounds the map without tracking use; a dropped file is just read again
    // when next asked for.
    if (cache_.size() > maxCacheEntries) cache_.clear();
    cache_[filePath] = Entry{*modified, answer};
    return answer;
}

std::size_t CompiledViewSources::cacheSize() {
    std::lock_guard guard(lock_);
    return cache_.size();
}

}  // namespace plix
