#pragma once
// Runs a function in a forked child under another uid (as root) and gives what it returned, so that a test can see
// what a second account gets from a listener of ours.
#include <fcntl.h>
#include <grp.h>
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
    if (child == 0) {
        ::close(pipefd[0]);
        if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(2);
        std::string answer = work();
        (void)!::write(pipefd[1], answer.data(), answer.size());
        ::_exit(0);
    }
    ::close(pipefd[1]);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return out;
}

}  // namespace plix::testing
