#include "tests/support/UnprivilegedRun.h"

#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace plix::testing {
namespace {

namespace fs = std::filesystem;

std::string& unprivilegedFolder() {
    static std::string folder;
    return folder;
}

void removeUnprivilegedFolder() {
    std::error_code ec;
    if (!unprivilegedFolder().empty()) fs::remove_all(unprivilegedFolder(), ec);
}

}  // namespace

// The checkout, and the root-owned copy the tests may run from, may lie below a folder the unprivileged user cannot
// enter (CI clones into a folder of mktemp -d). So it runs a copy of its own, in a root-owned folder that others may
// pass through but neither list nor write to. Made once per process, removed when the process ends.
std::string unprivilegedExecutable() {
    static const std::string copy = unprivilegedCopy(ownExecutable());
    return copy;
}

std::string unprivilegedCopy(const std::string& program) {
    static const std::string folder = [] {
        unprivilegedFolder() = makeRootOwnedFolder();
        removeAtProcessEnd(removeUnprivilegedFolder);
        fs::permissions(unprivilegedFolder(), fs::perms(0711));
        return unprivilegedFolder();
    }();
    const fs::path source = fs::canonical(program);
    const fs::path target = fs::path(folder) / source.filename();
    if (fs::exists(target)) return target.string();
    copyProgram(source.string(), target.string(), 0755);
    fs::permissions(target, fs::perms(0755));
    return target.string();
}

bool rerunAsUnprivilegedUser() {
    if (::geteuid() != 0) return false;
    const passwd* user = ::getpwnam("nobody");
    if (user == nullptr) {
        ADD_FAILURE() << "no user \"nobody\" to run the permission check as";
        return true;
    }
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string executable;
    try {
        executable = unprivilegedExecutable();
    } catch (const std::exception& e) {
        ADD_FAILURE() << "no copy of the test executable for \"nobody\": " << e.what();
        return true;
    }
    const std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::vector<char*> argv{const_cast<char*>(executable.c_str()), const_cast<char*>(filter.c_str()), nullptr};
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return true;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(126);
        // The working folder (the build tree) may be closed to this user too.
        if (::chdir("/") != 0) ::_exit(126);
        execProgram(executable.c_str(), argv.data());
        const char* why = std::strerror(errno);
        (void)!::write(STDOUT_FILENO, why, std::strlen(why));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            output.append(buffer, size_t(n));
        else if (errno != EINTR)
            break;
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    const bool passed = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                        output.find("[  PASSED  ] 1 test.") != std::string::npos &&
                        output.find("[  SKIPPED ]") == std::string::npos;
    EXPECT_TRUE(passed) << "run as nobody (" << executable << "), status " << status << ":\n" << output;
    return true;
}

}  // namespace plix::testing
