#pragma once
// Runs a function in a forked child under another uid (as root) and gives what it returned, so that a test can see
// what a second account gets from a listener of ours.
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace plix::testing {

inline std::string outputAsUser(uid_t uid, const std::function<std::string()>& work) {
    int pipefd[2];
    // Close-on-exec: a program another thread starts meanwhile must not hold the write end, or the read never ends.
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return "<pipe>";
    pid_t child = ::fork();
    if (child < 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return "<fork>";
    }
    if (child == 0) {
        ::close(pipefd[0]);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
        std::string answer = work();
        (void)!::write(pipefd[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    // The answer ends when the child does, not at the pipe's end: a child another thread forked meanwhile (without an
    // exec) holds a copy of the writing end until it exits itself, which may wait on this very call.
    const int exited = int(::syscall(SYS_pidfd_open, child, 0));
    std::string out;
    char buf[4096];
    for (bool gone = false;;) {
        pollfd watched[2] = {{pipefd[0], POLLIN, 0}, {exited, POLLIN, 0}};
        if (!gone && ::poll(watched, exited >= 0 ? 2 : 1, -1) < 0) continue;
        if (!gone && (watched[1].revents & POLLIN) != 0) {
            gone = true;
            ::fcntl(pipefd[0], F_SETFL, O_NONBLOCK);
        }
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    if (exited >= 0) ::close(exited);
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

}  // namespace plix::testing
