#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string_view>

#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plix::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderVariable = "PLIX_TEST_ROOT_OWNED_DIR";

// Root alone may write to the folder and to every folder above it, and programs in it may run.
bool onlyRootWrites(const fs::path& folder) {
    struct statvfs mount {};
    if (::statvfs(folder.c_str(), &mount) != 0 || (mount.f_flag & ST_NOEXEC)) return false;
    for (fs::path p = folder;; p = p.parent_path()) {
        struct stat info {};
        if (::lstat(p.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != 0 ||
            (info.st_mode & (S_IWGRP | S_IWOTH))) {
            return false;
        }
        if (p == p.root_path()) return true;
    }
}

std::string& ownFolder() {
    static std::string folder;
    return folder;
}

void removeOwnFolder() {
    std::error_code ec;
    if (ownFolder().empty()) return;
    fs::remove_all(ownFolder(), ec);
    fs::remove(ownFolder() + ".lock", ec);
}

pid_t copyPid = 0;

void forwardSignal(int signal) {
    if (copyPid > 0) ::kill(copyPid, signal);
}

}  // namespace

std::string makeRootOwnedFolder() {
    for (const char* base : {"/run", "/var/lib", "/var/cache"}) {
        if (!onlyRootWrites(base)) continue;
        // Named as the test homes are, so that the copies of killed runs go the same way.
        removeHomesOfEndedProcesses(base);
        std::string pattern = std::string(base) + "/plix-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) {
            holdWhileRunning(pattern);
            return pattern;
        }
    }
    throw std::runtime_error(
        "no folder that only root can write to takes a private test folder (/run, /var/lib, /var/cache)");
}

const std::string& rootOwnedFolder() {
    static const std::string folder = [] {
        if (const char* given = std::getenv(kFolderVariable); given && *given) return std::string(given);
        ownFolder() = makeRootOwnedFolder();
        removeAtProcessEnd(removeOwnFolder);
        return ownFolder();
    }();
    return folder;
}

std::string rootOwnedCopy(const std::string& path, const std::string& relative) {
    const fs::path target = fs::path(rootOwnedFolder()) / relative;
    fs::create_directories(target.parent_path());
    fs::permissions(target.parent_path(), fs::perms(0755));
    // Once placed, a program keeps its path for the whole run: a running helper checks where it runs from.
    if (fs::exists(target)) return target.string();
    const fs::path source = fs::canonical(path);
    struct stat info {};
    if (::stat(source.c_str(), &info) != 0) throw std::runtime_error("cannot inspect " + source.string());
    // A link keeps one inode, so it may be taken only when the file itself already passes the ownership check.
    const bool linkable = info.st_uid == 0 && !(info.st_mode & (S_IWGRP | S_IWOTH));
    if (!linkable || ::link(source.c_str(), target.c_str()) != 0) {
        copyProgram(source.string(), target.string(), info.st_mode & 0700);
        if (::chown(target.c_str(), 0, 0) != 0 || ::chmod(target.c_str(), info.st_mode & 0755) != 0) {
            throw std::runtime_error("cannot hand " + target.string() + " to root: " + std::strerror(errno));
        }
    }
    return target.string();
}

void copyProgram(const std::string& source, const std::string& target, unsigned mode) {
    auto failed = [](const std::string& what) {
        return std::runtime_error("cannot copy the program " + what + ": " + std::strerror(errno));
    };
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw failed(source);
    const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode_t(mode));
    if (out < 0) {
        ::close(in);
        throw failed("to " + target);
    }
    struct stat info {};
    bool ok = ::fstat(in, &info) == 0;
    for (off_t offset = 0; ok && offset < info.st_size;) {
        const ssize_t sent = ::sendfile(out, in, &offset, size_t(info.st_size - offset));
        ok = sent > 0 || (sent < 0 && errno == EINTR);
    }
    int error = errno;
    ::close(in);
    if (::close(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(target.c_str());
        errno = error;
        throw failed("to " + target);
    }
}

void execProgram(const char* path, char* const* argv) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        ::execv(path, argv);
        if (errno != ETXTBSY) return;
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

std::string ownExecutable() { return fs::read_symlink("/proc/self/exe").string(); }

int runFromRootOwnedCopy(int argc, char** argv) {
    if (::geteuid() != 0 || std::getenv(kFolderVariable) != nullptr) return -1;
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--gtest_list_tests") return -1;
    }
    std::string copy;
    try {
        copy = rootOwnedCopy(ownExecutable(), "bin/" + fs::path(ownExecutable()).filename().string());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "cannot run the tests from a root-owned copy: %s\n", e.what());
        return 1;
    }
    ::setenv(kFolderVariable, rootOwnedFolder().c_str(), 1);
    copyPid = ::fork();
    if (copyPid == 0) {
        execProgram(copy.c_str(), argv);
        std::fprintf(stderr, "cannot run %s: %s\n", copy.c_str(), std::strerror(errno));
        ::_exit(127);
    }
    std::signal(SIGTERM, forwardSignal);
    std::signal(SIGINT, forwardSignal);
    std::signal(SIGHUP, forwardSignal);
    int status = 0;
    while (copyPid > 0 && ::waitpid(copyPid, &status, 0) < 0 && errno == EINTR) {}
    removeOwnFolder();
    if (copyPid < 0) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace plix::testing
