#pragma once
// All of data to a file descriptor, through short writes and interruptions; false once a write fails.
#include <unistd.h>

#include <cerrno>
#include <string>

namespace devtools {

inline bool writeAll(int fd, const std::string& data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += std::size_t(n);
    }
    return true;
}

}  // namespace devtools
