#pragma once
// One shell command line in a process group of its own: standard output and standard error come back together as
// text lines, and the end is reported exactly once, after every process of the group is gone and all output has
// been delivered. Terminating asks the whole group with SIGTERM and kills it 5 seconds later.
//
// Everything (the output and exit handlers, the group watch, both callbacks, terminate()) runs on the one serial
// queue the creator passes; the creator makes, uses and drops the object on that queue. Handlers hold the object
// weakly: once the creator drops it, no callback follows.
#include <QByteArray>
#include <QMap>
#include <QString>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include <sys/types.h>

class QSocketNotifier;

namespace platform::dispatch {
class SerialQueue;
}

namespace platform {

class ChildProcessGroup : public std::enable_shared_from_this<ChildProcessGroup> {
public:
    struct SpawnError {
        enum class Kind { pipe, spawn };
        Kind kind;
        int code;  // errno of pipe(), or the code posix_spawn returned
        // "pipe(24)", "spawn(2)".
        QString text() const;
        bool operator==(const SpawnError&) const = default;
    };

    using OutputHandler = std::function<void(const QString& line)>;
    using ExitHandler = std::function<void(int rawWaitStatus)>;

    // Runs `/bin/sh -c command` in `directory` with exactly `environment`; the child inherits descriptors 0 to 2
    // only (standard input from /dev/null). On success the command runs and is watched.
    static std::expected<std::shared_ptr<ChildProcessGroup>, SpawnError> start(
        const QString& command, const QString& directory, const QMap<QString, QString>& environment,
        dispatch::SerialQueue& queue, OutputHandler onOutput, ExitHandler onExit);

    ~ChildProcessGroup();
    ChildProcessGroup(const ChildProcessGroup&) = delete;
    ChildProcessGroup& operator=(const ChildProcessGroup&) = delete;

    pid_t pid() const { return pid_; }
    // SIGTERM to the group now, SIGKILL from 5 seconds on; nothing once termination began or the end was reported.
    void terminate();

    // Seconds since 1970 at which the process started, from /proc/<pid>/stat and the boot time; none when no such
    // process is readable. The leftover check compares values of this one source only.
    static std::optional<double> startTimeOfProcess(pid_t pid);
    // SIGKILL to the group of pid unless another process (another start time) holds the id by now.
    static void killLeftoverGroup(pid_t pid, double expectedStartTime);

    static constexpr std::chrono::seconds killGrace{5};
    static constexpr qsizetype chunkSize = 16384;

private:
    ChildProcessGroup(dispatch::SerialQueue& queue, OutputHandler onOutput, ExitHandler onExit);

    void arm();
    void pollExit();
    // Reads what is there; true when the output has ended.
    bool readOutput();
    void deliver(const QByteArray& bytes);
    void cancelRead();
    void handleExit();
    void watchGroup();
    void reportEnd();

    dispatch::SerialQueue& queue_;
    OutputHandler onOutput_;
    ExitHandler onExit_;
    pid_t pid_ = -1;
    int outputDescriptor_ = -1;
    int exitDescriptor_ = -1;  // pidfd of the shell
    QSocketNotifier* readSource_ = nullptr;
    QSocketNotifier* exitSource_ = nullptr;
    QByteArray partialLine_;
    QByteArray buffer_;
    std::optional<int> exitStatus_;
    bool reported_ = false;
    std::optional<std::chrono::steady_clock::time_point> killDeadline_;
};

}  // namespace platform
