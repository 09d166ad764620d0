/*
 * Keeps at most one log descriptor for the whole process and appends lines to it. create_log_file
 * opens a file and passes it to install; until a descriptor is installed, append_line drops its
 * text.
 */
#include "projecttool/src/main/RunLog.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <atomic>
#include <mutex>
#include <string>

#include "projecttool/src/main/Files.h"

namespace quandor::log {
namespace {
std::mutex slot_mutex;
// Atomic so that is_active can read it without the mutex; install and append_line hold the mutex.
std::atomic<int> slot_fd{-1};

void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // A write may take only part of the data, so the loop goes on from the first unwritten
        // byte.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}
}  // namespace

bool is_active() { return slot_fd.load() >= 0; }

void install(int fd) {
    std::lock_guard lock(slot_mutex);
    if (slot_fd.load() >= 0) {
        ::close(fd);
        return;
    }
    slot_fd.store(fd);
}

void append_line(std::string_view line) {
    std::lock_guard lock(slot_mutex);
    int fd = slot_fd.load();
    if (fd < 0) return;
    std::string data(line);
    data += '\n';
    write_all(fd, data);
}

Result<std::filesystem::path> create_log_file() {
    // mkostemps overwrites the six X in this buffer, which then holds the real name; its argument
    // 4 is the length of ".log".
    std::string path =
        (fs::temporary_directory() / ("quandor-cli-" + std::to_string(::getpid()) + "-XXXXXX.log")).string();
    // mkostemps opens with O_CREAT | O_EXCL and mode 0600.
    int fd = ::mkostemps(path.data(), 4, O_CLOEXEC | O_APPEND | O_NOFOLLOW);
    if (fd < 0) return std::unexpected(Error::io(errno));
    install(fd);
    return std::filesystem::path(path);
}

}  // namespace quandor::log
