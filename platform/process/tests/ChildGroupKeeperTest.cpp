// A parent like the application, killed with SIGKILL: every process of the groups it started through Task and
// ChildProcessGroup ends, the grandchildren and the ones that ignore SIGTERM included.
#include "platform/process/ChildGroupKeeper.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The processes whose process group is one of the given ones, from /proc.
std::set<pid_t> membersOf(const std::set<pid_t>& groups) {
    std::set<pid_t> members;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number) continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // pid (comm) state ppid pgrp ...: the name may hold blanks, so the fields count from its closing bracket.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && groups.count(pid_t(fields[2].toInt()))) members.insert(pid);
    }
    return members;
}

// Whether the process is gone: reaped here (orphans come to this process, which is their subreaper) or absent.
bool gone(pid_t pid) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    return !QFile::exists(QStringLiteral("/proc/%1").arg(pid));
}

TEST(ChildGroupKeeper, TheGroupsOfAKilledParentEndWithItGrandchildrenAndTermIgnorersIncluded) {
    // Orphans come here, where they are reaped, and not to an init that may not reap in a container.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    // However the case ends (an assertion may stop it anywhere), this process is no subreaper any more for the
    // cases after it, and what it started or what came to it is ended and reaped.
    pid_t parent = -1;
    std::set<pid_t> members;
    const auto cleanUp = qScopeGuard([&] {
        if (parent > 0 && ::waitpid(parent, nullptr, WNOHANG) == 0) {
            ::kill(parent, SIGKILL);
            ::waitpid(parent, nullptr, 0);
        }
        for (pid_t pid : members)
            if (!gone(pid)) ::kill(pid, SIGKILL);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {}
    });
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_addclose(&actions, output[0]);
    char* const argv[] = {const_cast<char*>(KEPT_PARENT), nullptr};
    const int spawned = ::posix_spawn(&parent, KEPT_PARENT, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    FILE* lines = ::fdopen(output[0], "r");
    const auto closeLines = qScopeGuard([&] {
        if (lines) std::fclose(lines);
    });
    ASSERT_EQ(spawned, 0);

    std::set<pid_t> groups;
    char line[64];
    while (std::fgets(line, sizeof line, lines) && std::string(line) != "ready\n")
        groups.insert(pid_t(std::atoi(line)));
    ASSERT_EQ(groups.size(), 3u);
    // Both shells' backgrounded sleeps have started once their groups hold two processes each.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
         (members = membersOf(groups)).size() < 5 && std::chrono::steady_clock::now() < deadline;)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GE(members.size(), 5u);

    ASSERT_EQ(::kill(parent, SIGKILL), 0);
    ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
    // SIGTERM at once, SIGKILL for those that ignore it after the grace period.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(platform::ChildGroupKeeper::killGraceSeconds + 15);
    std::set<pid_t> left = members;
    while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
        std::erase_if(left, gone);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(left.empty()) << left.size() << " of " << members.size() << " processes outlived their parent";
    // The watcher itself ends after its work; the guard reaps it and whatever else came here.
}

}  // namespace
