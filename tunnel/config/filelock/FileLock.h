#pragma once
// Advisory whole-file locks, shared by the configuration editor and the request log.
#include <system_error>

namespace ravlin::filelock {

// Waits for and takes the exclusive lock of an open file.
std::error_code Lock(int fd);
// Releases it; the outcome is ignored.
void Unlock(int fd);

}  // namespace ravlin::filelock
