#pragma once
// A child process launched with posix_spawn in a process group of its own, holding none of the application's
// descriptors beyond its three standard streams; its end is watched through a pidfd on one shared termination
// thread, which runs the task's termination handler.
#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include <sys/types.h>

namespace platform {

// A pipe whose ends are closed on exec; the task closes the write end it hands to a child after the launch.
class Pipe {
public:
    static std::shared_ptr<Pipe> create();
    ~Pipe();
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    int readFd() const { return readFd_; }
    int writeFd() const { return writeFd_; }
    void closeRead();
    void closeWrite();

    // Reads until end of file.
    QByteArray readToEnd();

private:
    Pipe(int readFd, int writeFd) : readFd_(readFd), writeFd_(writeFd) {}
    int readFd_;
    int writeFd_;
    friend class Task;
};

// Where a standard stream of the child goes.
struct InheritStream {};
struct NullDevice {};
struct FileDescriptor {
    int fd;
};
using Stdio = std::variant<InheritStream, NullDevice, std::shared_ptr<Pipe>, FileDescriptor>;

enum class TerminationReason { exit, uncaughtSignal };

// Who a child runs as, set in the child between fork and exec (needs root): its supplementary groups, group
// and user, and the capabilities it keeps across the exec as ambient capabilities.
struct ChildIdentity {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
    std::vector<int> ambientCapabilities;
};

struct LaunchError {
    int code;  // errno of the failed spawn
    QString message;
};

class Task : public std::enable_shared_from_this<Task> {
public:
    using TerminationHandler = std::function<void(Task&)>;

    static std::shared_ptr<Task> create() { return std::shared_ptr<Task>(new Task()); }
    ~Task();
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;

    QString launchPath;
    QStringList arguments;
    // When not empty, the arguments as these exact bytes in place of `arguments`: a file's name need not be UTF-8.
    QList<QByteArray> argumentBytes;
    // Replaces the application's environment when set.
    std::optional<QMap<QString, QString>> environment;
    std::optional<QString> currentDirectory;
    Stdio standardInput = InheritStream{};
    Stdio standardOutput = InheritStream{};
    Stdio standardError = InheritStream{};
    // When set, the child drops to this identity before its exec.
    std::optional<ChildIdentity> identity;
    // When open, the child executes this file (opened and checked by the caller) and launchPath is only its
    // argv[0]: nothing can swap the file between the check and the exec. The caller keeps it open until launch.
    int executableFd = -1;

    // Runs on the termination thread once the child has ended.
    TerminationHandler terminationHandler() const;
    void setTerminationHandler(TerminationHandler handler);

    std::expected<void, LaunchError> launch();

    // 0 before launch.
    int processIdentifier() const;
    bool isRunning() const;
    // Valid once the task has ended.
    TerminationReason terminationReason() const;
    int terminationStatus() const;
    // Readable once the child has ended (exited, not yet necessarily reaped); -1 before launch.
    int pidfd() const;

    // SIGTERM to the child alone.
    void terminate();
    bool sendSignal(int signal);
    // The child's process group has the child's PID as its id.
    bool signalProcessGroup(int signal);

    // Blocks until the termination handler has run (so never call it from that handler); false when the time
    // limit passed first.
    void waitUntilExit();
    bool waitUntilExit(std::chrono::milliseconds limit);

private:
    Task() = default;
    void finish(TerminationReason reason, int status);
    // The fork-and-exec form of launch for an identity or an executable descriptor, which posix_spawn lacks.
    std::expected<pid_t, LaunchError> forkAndExec();
    std::expected<void, LaunchError> watchLaunched(pid_t pid);
    // Marks the task as running the child and opens its pidfd (-1 when the kernel has none).
    int recordLaunch(pid_t pid);
    friend class TerminationWatcher;

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    TerminationHandler handler_;
    int pid_ = 0;
    int pidfd_ = -1;
    bool launched_ = false;
    bool running_ = false;
    bool finished_ = false;
    TerminationReason reason_ = TerminationReason::exit;
    int status_ = 0;
};

// Name of a signal number in this system's numbering ("SIGSEGV"); empty for an unknown number.
QString signalName(int signal);

}  // namespace platform
