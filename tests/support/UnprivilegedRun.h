#pragma once
// Checks of file permissions mean nothing to root. Run as root, such a test runs itself again in a child process as
// the unprivileged user "nobody" and takes that run's outcome.

#include <string>

namespace plix::testing {

// As root: runs the current test in a child process as "nobody", records a failure unless it passed there, and
// gives true (the caller returns). Otherwise gives false and the caller runs the test itself.
bool rerunAsUnprivilegedUser();

// A copy of this test executable that the unprivileged user can run wherever the checkout lies: in a root-owned
// folder others may pass through, made once per process. Throws when it cannot be made.
std::string unprivilegedExecutable();

// The same for another program (kept under its own name beside that copy), for a process a test starts as another
// account. Made once per program and process. Throws when it cannot be made.
std::string unprivilegedCopy(const std::string& program);

}  // namespace plix::testing
