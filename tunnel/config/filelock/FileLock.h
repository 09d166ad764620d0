#pragma once
// Advisory whole-file locks, shared by the configuration editor and the request log.
#include <functional>
#include <string>
#include <system_error>

namespace ravlin::filelock {

// Waits for and takes the exclusive lock of an open file.
std::error_code Lock(int fd);
// Releases it; the outcome is ignored.
void Unlock(int fd);
// Opens (creating it 0600) and locks the lock file at path; the returned function unlocks and closes it. A file
// that can't be opened or locked leaves the caller unlocked: the function then does nothing.
std::function<void()> LockPath(const std::string& path);

}  // namespace ravlin::filelock
