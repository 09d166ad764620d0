#pragma once
// A file of /proc read whole, with nothing but the C library: the run's leftover watcher and the command-line
// watcher, which stands alone, both read them. A process that is gone, or one the caller may not read, gives "".
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace plix::testing {

inline std::string readProcFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(got));
    ::close(fd);
    return text;
}

// A process's command line, its arguments parted by blanks; "" once it is gone.
inline std::string commandLineOf(const std::string& pid) {
    std::string line = readProcFile("/proc/" + pid + "/cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    return line;
}

// Whether this process maps the TLS library or Qt's TLS plugin (a check that should make its handshake in the fetch
// child); an unreadable map counts as mapped.
inline bool mapsTlsLibrary() {
    const std::string mapped = readProcFile("/proc/self/maps");
    return mapped.empty() || mapped.find("libssl.so") != std::string::npos ||
           mapped.find("opensslbackend") != std::string::npos;
}

}  // namespace plix::testing
