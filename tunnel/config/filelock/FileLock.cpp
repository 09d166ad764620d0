#include "tunnel/config/filelock/FileLock.h"

#include <sys/file.h>

#include <cerrno>

namespace ravlin::filelock {

std::error_code Lock(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) return {errno, std::system_category()};
    }
    return {};
}

void Unlock(int fd) { (void)::flock(fd, LOCK_UN); }

}  // namespace ravlin::filelock
