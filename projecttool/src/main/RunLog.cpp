#include "projecttool/src/main/RunLog.h"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

namespace quandor::log {
namespace {
std::mutex slot_mutex;
std::atomic<int> slot_fd{-1};

void write_all(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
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

}  // namespace quandor::log
