#include "platform/process/Task.h"

#include "platform/process/ChildGroupKeeper.h"
#include "platform/process/ExecImage.h"
#include "platform/process/SpawnAttributes.h"
#include "platform/process/StandardStreamsOnly.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <unordered_map>
#include <vector>

extern char** environ;

namespace platform {

namespace {

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

}  // namespace

// The one thread on which ends of tasks are reported. Each running task is held here until its handler has run.
class TerminationWatcher {
public:
    static TerminationWatcher& shared() {
        // Leaked on purpose: the thread runs for the life of the process.
        static auto* watcher = new TerminationWatcher();
        return *watcher;
    }

    void watch(std::shared_ptr<Task> task, int pidfd) {
        std::lock_guard lock(mutex_);
        running_[pidfd] = std::move(task);
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = pidfd;
        ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, pidfd, &event);
    }

private:
    TerminationWatcher() {
        epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
        std::thread([this] { loop(); }).detach();
    }

    void loop() {
        epoll_event events[16];
        for (;;) {
            int count = ::epoll_wait(epollFd_, events, 16, -1);
            if (count < 0) {
                continue;
            }
            for (int i = 0; i < count; ++i) {
                reap(events[i].data.fd);
            }
        }
    }

    void reap(int pidfd) {
        siginfo_t info{};
        if (::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(pidfd), &info, WEXITED) != 0) {
            if (errno == EINTR) {
                return;
            }
            // Reaped elsewhere: its status is lost; report a plain exit so waiters are released.
            info.si_code = CLD_EXITED;
            info.si_status = 0;
        }
        std::shared_ptr<Task> task;
        {
            std::lock_guard lock(mutex_);
            ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, pidfd, nullptr);
            auto found = running_.find(pidfd);
            if (found == running_.end()) {
                return;
            }
            task = std::move(found->second);
            running_.erase(found);
        }
        ::close(pidfd);
        bool signaled = info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED;
        task->finish(signaled ? TerminationReason::uncaughtSignal : TerminationReason::exit, info.si_status);
    }

    std::mutex mutex_;
    int epollFd_ = -1;
    std::unordered_map<int, std::shared_ptr<Task>> running_;
};

std::shared_ptr<Pipe> Pipe::create() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    return std::shared_ptr<Pipe>(new Pipe(fds[0], fds[1]));
}

Pipe::~Pipe() {
    closeRead();
    closeWrite();
}

void Pipe::closeRead() { closeFd(readFd_); }

void Pipe::closeWrite() { closeFd(writeFd_); }

QByteArray Pipe::readToEnd() {
    QByteArray data;
    char buffer[65536];
    while (readFd_ >= 0) {
        ssize_t n = ::read(readFd_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        data.append(buffer, n);
    }
    return data;
}

int Task::recordLaunch(pid_t pid) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    std::lock_guard lock(mutex_);
    launched_ = true;
    running_ = true;
    pid_ = pid;
    pidfd_ = pidfd;
    return pidfd;
}

Task::~Task() { closeFd(pidfd_); }

Task::TerminationHandler Task::terminationHandler() const {
    std::lock_guard lock(mutex_);
    return handler_;
}

void Task::setTerminationHandler(TerminationHandler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

namespace {

// The child's end of a stream: the descriptor to duplicate onto `target`, or -1 to leave it inherited.
int childEnd(const Stdio& stdio, int target, int nullFd) {
    if (std::holds_alternative<NullDevice>(stdio)) {
        return nullFd;
    }
    if (auto* pipe = std::get_if<std::shared_ptr<Pipe>>(&stdio)) {
        return target == STDIN_FILENO ? (*pipe)->readFd() : (*pipe)->writeFd();
    }
    if (auto* descriptor = std::get_if<FileDescriptor>(&stdio)) {
        return descriptor->fd;
    }
    return -1;
}

void closeParentEnd(const Stdio& stdio, int target) {
    if (auto* pipe = std::get_if<std::shared_ptr<Pipe>>(&stdio)) {
        if (target == STDIN_FILENO) {
            (*pipe)->closeRead();
        } else {
            (*pipe)->closeWrite();
        }
    }
}

}  // namespace

std::expected<void, LaunchError> Task::launch() {
    auto fail = [](int code) { return std::unexpected(LaunchError{code, QString::fromLocal8Bit(::strerror(code))}); };
    {
        std::lock_guard lock(mutex_);
        if (launched_) {
            return fail(EBUSY);
        }
    }
    if (identity || executableFd >= 0) {
        auto forked = forkAndExec();
        if (!forked) {
            return std::unexpected(forked.error());
        }
        return watchLaunched(*forked);
    }
    int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) {
        return fail(errno);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const Stdio* streams[3] = {&standardInput, &standardOutput, &standardError};
    std::vector<int> copies;
    for (int target = 0; target < 3; ++target) {
        int fd = childEnd(*streams[target], target, nullFd);
        if (fd < 0) {
            continue;
        }
        if (fd == target) {
            // dup2 onto itself would keep close-on-exec set.
            int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            copies.push_back(copy);
            posix_spawn_file_actions_adddup2(&actions, copy, target);
        } else {
            posix_spawn_file_actions_adddup2(&actions, fd, target);
        }
    }
    QByteArray directory;
    if (currentDirectory) {
        directory = currentDirectory->toLocal8Bit();
        posix_spawn_file_actions_addchdir_np(&actions, directory.constData());
    }
    // Only the standard streams cross: whatever the application left open without close-on-exec (a library's
    // sockets, pipes and mapped files) stays with it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    const OwnGroupSpawnAttributes attributes;

    ExecImage image(launchPath, argumentBytes.isEmpty() ? ExecImage::encoded(arguments) : argumentBytes, environment);

    pid_t pid = 0;
    int result =
        ::posix_spawn(&pid, image.path.constData(), &actions, attributes.get(), image.argv(), image.envp(environ));
    posix_spawn_file_actions_destroy(&actions);
    ::close(nullFd);
    for (int copy : copies) {
        ::close(copy);
    }
    if (result != 0) {
        return fail(result);
    }
    for (int target = 0; target < 3; ++target) {
        closeParentEnd(*streams[target], target);
    }
    return watchLaunched(pid);
}

std::expected<void, LaunchError> Task::watchLaunched(pid_t pid) {
    ChildGroupKeeper::groupStarted(pid);
    const int pidfd = recordLaunch(pid);
    if (pidfd < 0) {
        // Without a pidfd the end cannot be watched; fall back to a waiting thread.
        std::thread([self = shared_from_this(), pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
            if (WIFSIGNALED(status)) {
                self->finish(TerminationReason::uncaughtSignal, WTERMSIG(status));
            } else {
                self->finish(TerminationReason::exit, WEXITSTATUS(status));
            }
        }).detach();
    } else {
        TerminationWatcher::shared().watch(shared_from_this(), ::fcntl(pidfd, F_DUPFD_CLOEXEC, 3));
    }
    return {};
}

std::expected<pid_t, LaunchError> Task::forkAndExec() {
    auto fail = [](int code) { return std::unexpected(LaunchError{code, QString::fromLocal8Bit(::strerror(code))}); };
    // Everything the child needs is prepared before the fork: between fork and exec only async-signal-safe calls.
    ExecImage image(launchPath, argumentBytes.isEmpty() ? ExecImage::encoded(arguments) : argumentBytes, environment);
    char* const* childEnvironment = image.envp(environ);
    const QByteArray directory = currentDirectory ? currentDirectory->toLocal8Bit() : QByteArray();
    const bool changeDirectory = currentDirectory.has_value();
    const bool changeIdentity = identity.has_value();
    const ChildIdentity who = identity.value_or(ChildIdentity{});
    __user_cap_header_struct capHeader{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct capData[2] = {};
    for (int capability : who.ambientCapabilities) {
        capData[capability / 32].effective |= 1u << (capability % 32);
        capData[capability / 32].permitted |= 1u << (capability % 32);
        capData[capability / 32].inheritable |= 1u << (capability % 32);
    }
    const int program = executableFd;
    const int programFlags = program >= 0 ? ::fcntl(program, F_GETFD) : -1;
    const int descriptorLimit = int(::sysconf(_SC_OPEN_MAX));

    int nullFd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) {
        return fail(errno);
    }
    const Stdio* streams[3] = {&standardInput, &standardOutput, &standardError};
    int childFds[3];
    for (int target = 0; target < 3; ++target) {
        childFds[target] = childEnd(*streams[target], target, nullFd);
    }
    // The child reports the errno of a failed step through this pipe; a successful exec closes it.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int code = errno;
        ::close(nullFd);
        return fail(code);
    }

    // A fork that holds this thread until the child has exec'd or ended, as vfork does but with the memory copied
    // as a fork copies it: the report is then read once, never waited on to its end of file, which a fork another
    // thread makes meanwhile (one that runs on without exec) would hold for as long as it lives.
    pid_t pid = pid_t(::syscall(SYS_clone, CLONE_VFORK | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
    if (pid == 0) {
        auto die = [&](int code) {
            (void)!::write(report[1], &code, sizeof code);
            ::_exit(127);
        };
        ::setpgid(0, 0);
        sigset_t noSignals;
        sigemptyset(&noSignals);
        ::sigprocmask(SIG_SETMASK, &noSignals, nullptr);
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        for (int signal = 1; signal < NSIG; ++signal) {
            ::sigaction(signal, &byDefault, nullptr);
        }
        // Moved above the standard streams first, so that no dup2 below overwrites a descriptor still to come.
        for (int target = 0; target < 3; ++target) {
            if (childFds[target] >= 0 && childFds[target] < 3) {
                childFds[target] = ::fcntl(childFds[target], F_DUPFD_CLOEXEC, 3);
            }
        }
        for (int target = 0; target < 3; ++target) {
            if (childFds[target] >= 0 && ::dup2(childFds[target], target) < 0) {
                die(errno);
            }
        }
        if (changeDirectory && ::chdir(directory.constData()) != 0) {
            die(errno);
        }
        // Only the standard streams and the program to run cross the exec, as with a spawn; the report pipe is
        // closed on exec already.
        process::closeAboveStandardStreamsOnExec(descriptorLimit);
        if (program >= 0 && programFlags >= 0) {
            ::fcntl(program, F_SETFD, programFlags);
        }
        if (changeIdentity) {
            // Raw system calls: they change this thread alone, which is all the child has, without the C
            // library's all-threads machinery, which a forked child must not enter.
            if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 ||
                ::syscall(SYS_setgroups, who.groups.size(), who.groups.data()) != 0 ||
                ::syscall(SYS_setresgid, who.gid, who.gid, who.gid) != 0 ||
                ::syscall(SYS_setresuid, who.uid, who.uid, who.uid) != 0 ||
                ::syscall(SYS_capset, &capHeader, capData) != 0) {
                die(errno);
            }
            for (int capability : who.ambientCapabilities) {
                if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0) {
                    die(errno);
                }
            }
            if (::prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) {
                die(errno);
            }
        }
        if (program >= 0) {
            ::syscall(SYS_execveat, program, "", image.argv(), childEnvironment, AT_EMPTY_PATH);
        } else {
            ::execve(image.path.constData(), image.argv(), childEnvironment);
        }
        die(errno);
    }
    const int forkError = errno;
    ::close(nullFd);
    ::close(report[1]);
    if (pid < 0) {
        ::close(report[0]);
        return fail(forkError);
    }
    if (int childError = awaitExecReport(report[0], pid)) {
        return fail(childError);
    }
    for (int target = 0; target < 3; ++target) {
        closeParentEnd(*streams[target], target);
    }
    return pid;
}

void Task::finish(TerminationReason reason, int status) {
    ChildGroupKeeper::leaderEnded(processIdentifier());
    TerminationHandler handler;
    {
        std::lock_guard lock(mutex_);
        running_ = false;
        reason_ = reason;
        status_ = status;
        handler = handler_;
    }
    if (handler) {
        handler(*this);
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    ended_.notify_all();
}

int Task::processIdentifier() const {
    std::lock_guard lock(mutex_);
    return pid_;
}

bool Task::isRunning() const {
    std::lock_guard lock(mutex_);
    return running_;
}

TerminationReason Task::terminationReason() const {
    std::lock_guard lock(mutex_);
    return reason_;
}

int Task::terminationStatus() const {
    std::lock_guard lock(mutex_);
    return status_;
}

int Task::pidfd() const {
    std::lock_guard lock(mutex_);
    return pidfd_;
}

void Task::terminate() { sendSignal(SIGTERM); }

bool Task::sendSignal(int signal) {
    std::lock_guard lock(mutex_);
    if (!running_) {
        return false;
    }
    if (pidfd_ >= 0) {
        return ::syscall(SYS_pidfd_send_signal, pidfd_, signal, nullptr, 0) == 0;
    }
    return ::kill(pid_, signal) == 0;
}

bool Task::signalProcessGroup(int signal) {
    std::lock_guard lock(mutex_);
    // The group may outlive its leader, so a finished task's group is still signalled.
    if (!launched_ || pid_ <= 0) {
        return false;
    }
    return ::kill(-pid_, signal) == 0;
}

void Task::waitUntilExit() {
    std::unique_lock lock(mutex_);
    if (!launched_) {
        return;
    }
    ended_.wait(lock, [this] { return finished_; });
}

bool Task::waitUntilExit(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    if (!launched_) {
        return true;
    }
    return ended_.wait_for(lock, limit, [this] { return finished_; });
}

QString signalName(int signal) {
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? QStringLiteral("SIG") + QString::fromLatin1(abbreviation) : QString();
}

}  // namespace platform
