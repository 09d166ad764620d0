#include "tunnel/config/filelock/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace ravlin::filelock {

std::error_code Lock(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return {errno, std::system_category()};
    }
    return {};
}

void Unlock(int fd) { (void)::flock(fd, LOCK_UN); }

std::function<void()> LockPath(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return [] {};
    if (Lock(fd)) {
        ::close(fd);
        return [] {};
    }
    return [fd] {
        Unlock(fd);
        ::close(fd);
    };
}

}  // namespace ravlin::filelock
