#pragma once
// The helper trusts only executables that lie in folders root alone can write to. A checkout may lie anywhere (CI
// clones below /tmp), so the root tests run the executables under test from a private root-owned folder instead.
#include <string>

namespace plix::testing {

// In a test executable built with ROOT_OWNED_COPY: as root, runs this executable from its copy in a fresh private
// root-owned folder with the same arguments, removes the folder afterwards and gives the copy's exit status.
// Gives -1 when this process should run the tests itself (not root, already the copy, or only listing tests).
int runFromRootOwnedCopy(int argc, char** argv);

// The private root-owned folder of this run: the one the copy runs from, else one made on first use and removed
// when the process ends.
const std::string& rootOwnedFolder();

// Places the executable or file at path into rootOwnedFolder()/relative (a hard link where it can, else a copy
// with root's ownership and without write access for others) and gives the new path. A path placed once is kept.
std::string rootOwnedCopy(const std::string& path, const std::string& relative);

// Copies the program at source to target (which must not exist) with the given mode through descriptors closed on
// exec: a program another thread starts during the copy would otherwise keep the copy open for writing, and running
// the copy would fail with "Text file busy" for as long as that program lives. Throws on failure.
void copyProgram(const std::string& source, const std::string& target, unsigned mode);

// Runs the program at path with argv, as execv does, trying again for up to a second while it is still open for
// writing by a process forked during its copy, before that process's exec closed it. For a forked child: it only
// makes system calls. Returns only on failure, with errno set.
void execProgram(const char* path, char* const* argv);

// Makes a fresh private folder (0700) that only root can write to, nor any folder above it, on a file system that
// runs programs. The caller removes it.
std::string makeRootOwnedFolder();

// The test executable's path: its copy when running from one.
std::string ownExecutable();

}  // namespace plix::testing
