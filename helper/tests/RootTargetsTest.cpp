#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/RootCommands.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

using plix::helper::belongsToRequester;
using plix::helper::processesNamed;

namespace {

constexpr uid_t kOwner = 65534;  // nobody
constexpr uid_t kStranger = 65533;

bool running(pid_t pid) {
    const std::string stat = plix::testing::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto end = stat.rfind(')');
    return end != std::string::npos && end + 2 < stat.size() && stat[end + 2] != 'Z';
}

// A sleeping process under a distinctive name that is no descendant of this process: the child forks it and
// exits, so it is re-parented away from us. Runs as the given user. Gives its PID.
pid_t orphanedSleeper(const char* name, uid_t uid) {
    int ends[2];
    // The write end closes on exec: the end of the stream says the new program runs (or the child died).
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    pid_t child = ::fork();
    if (child == 0) {
        pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::close(ends[0]);
            if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(1);
            pid_t self = ::getpid();
            [[maybe_unused]] auto n = ::write(ends[1], &self, sizeof self);
            ::close(ends[1]);
            ::execl("/bin/sleep", name, "60", static_cast<char*>(nullptr));
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    ::waitpid(child, nullptr, 0);
    pid_t pid = -1;
    if (::read(ends[0], &pid, sizeof pid) != sizeof pid) pid = -1;
    char rest;
    while (pid > 0 && ::read(ends[0], &rest, 1) < 0 && errno == EINTR) {}
    ::close(ends[0]);
    // The exec is past its point of no return; its arguments show in a moment, unless it failed.
    while (pid > 0 && processesNamed({name}, 0).isEmpty() && running(pid)) ::sched_yield();
    return pid;
}

struct Sleeper {
    pid_t pid;
    ~Sleeper() {
        if (pid > 1) ::kill(pid, SIGKILL);
    }
};

}  // namespace

TEST(RootTargets, OnlyTheRequestersOwnProcessesQualifyNeverTheHelper) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root to start processes of other users";
    const std::string tag = "plix-target-" + std::to_string(::getpid());
    const std::string rootName = tag + "-root", ownName = tag + "-own";
    Sleeper systemService{orphanedSleeper(rootName.c_str(), 0)};
    Sleeper owned{orphanedSleeper(ownName.c_str(), kOwner)};
    ASSERT_GT(systemService.pid, 1);
    ASSERT_GT(owned.pid, 1);

    // Someone else's root process (the distribution's service, or a stale PID taken over after a restart).
    EXPECT_FALSE(belongsToRequester(systemService.pid, kOwner));
    EXPECT_TRUE(processesNamed({QString::fromStdString(rootName)}, kOwner).isEmpty());
    // The requester's own process, and only for the requester.
    EXPECT_TRUE(belongsToRequester(owned.pid, kOwner));
    EXPECT_FALSE(belongsToRequester(owned.pid, kStranger));
    EXPECT_EQ(processesNamed({QString::fromStdString(tag)}, kOwner), QList<pid_t>{owned.pid});
    // Root may reach both.
    EXPECT_EQ(processesNamed({QString::fromStdString(tag)}, 0).size(), 2);

    // A root process this helper started belongs to nobody but root; the helper itself to no one.
    pid_t child = ::fork();
    if (child == 0) {
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        ::_exit(1);
    }
    Sleeper started{child};
    EXPECT_FALSE(belongsToRequester(child, kStranger));
    EXPECT_TRUE(belongsToRequester(child, 0));
    EXPECT_FALSE(belongsToRequester(::getpid(), kStranger));
    EXPECT_FALSE(belongsToRequester(::getpid(), 0));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    started.pid = -1;

    // Never the first process or the helper itself, whatever the name.
    EXPECT_FALSE(processesNamed({"sleep"}, 0).contains(1));
    EXPECT_FALSE(processesNamed({"helper_tests"}, 0).contains(::getpid()));
}
