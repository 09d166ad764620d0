/*
 * Starts a task's program on a new pseudo-terminal and returns the terminal's primary descriptor.
 * The child's standard output and standard error stay on the terminal, while its standard input is
 * replaced by /dev/null. The parent prepares the arguments and environment, forks, records the
 * process in the task, then leaves a detached thread to pass the end to finish().
 */
#include "platform/process/Task.h"

#include "platform/process/ExecImage.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <vector>

extern char** environ;

namespace platform {

std::expected<int, LaunchError> Task::launchInPseudoTerminal(unsigned short columns, unsigned short rows)
{
    auto fail = [](int code) {
        return std::unexpected(LaunchError{code, QString::fromLocal8Bit(::strerror(code))});
    };
    {
        std::lock_guard lock(mutex_);
        if (launched_) {
            return fail(EBUSY);
        }
    }
    // Everything the child needs is prepared before the fork: between fork and exec only async-signal-safe calls.
    ExecImage image(launchPath, arguments, environment);
    char* const* childEnvironment = image.envp(environ);
    QByteArray directory = currentDirectory ? currentDirectory->toLocal8Bit() : QByteArray();
    const bool changeDirectory = currentDirectory.has_value();

    int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (nullFd < 0) {
        return fail(errno);
    }
    // The child reports a failed chdir or exec through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        // Saved first, since close() may overwrite errno.
        int code = errno;
        ::close(nullFd);
        return fail(code);
    }

    winsize size{};
    size.ws_col = columns;
    size.ws_row = rows;
    int primary = -1;
    // forkpty makes the child leader of a new session and so of its own process group, which lets
    // signalProcessGroup() address the group by this pid.
    pid_t pid = ::forkpty(&primary, nullptr, nullptr, &size);
    if (pid == 0) {
        // Blocked and ignored signals survive an exec, so both are reset here.
        sigset_t noSignals;
        sigemptyset(&noSignals);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) {
            ::sigaction(signal, &byDefault, nullptr);
        }
        ::dup2(nullFd, STDIN_FILENO);
        int code = 0;
        if (changeDirectory && ::chdir(directory.constData()) != 0) {
            code = errno;
        } else {
            ::execve(image.path.constData(), image.argv(), childEnvironment);
            // Reached only when execve fails, as a successful one does not return.
            code = errno;
        }
        (void)!::write(report[1], &code, sizeof code);
        ::_exit(127);
    }
    int forkError = errno;
    ::close(nullFd);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return fail(forkError);
    }
    if (int childError = awaitExecReport(report[0], pid)) {
        ::close(primary);
        return fail(childError);
    }
    ::fcntl(primary, F_SETFD, FD_CLOEXEC);

    // Recorded before the waiter starts, so finish() finds the pid set. The task keeps the pidfd,
    // and the waiter's reference to the task keeps it open.
    const int pidfd = recordLaunch(pid);
    // Terminal sessions are few; each gets a waiter of its own, which reaps only this child.
    std::thread([self = shared_from_this(), pid, pidfd] {
        siginfo_t info{};
        int result;
        do {
            result = pidfd >= 0 ? ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED)
                                : ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED);
        } while (result != 0 && errno == EINTR);
        // si_status is a signal number or an exit code accordingly: death by SIGTERM gives
        // uncaughtSignal with 15, exit(3) gives exit with 3.
        bool signaled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        self->finish(signaled ? TerminationReason::uncaughtSignal : TerminationReason::exit, info.si_status);
    }).detach();
    // The caller owns this descriptor; the task keeps no copy.
    return primary;
}

}  // namespace platform
