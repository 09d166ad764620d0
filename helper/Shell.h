#pragma once
// The helper's process runner: one long-lived root command in a given working folder, its output and life
// events published to one subscriber, and its process group killed on request. The operating system's
// callbacks never hold the runner itself, only the part they publish through, which its release closes: once the
// owner has let go of the runner, no event is under way and none follows.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "helper/messages/HelperMessages.h"
#include "platform/process/Task.h"

namespace plix::helper {

struct ShellEvent {
    enum class Kind { output, error, failed, started, stopped };
    Kind kind;
    QString text;  // output and error
    int code = 0;  // failed: the exit status, or the signal that ended the process
    bool signalled = false;  // failed: code is the signal

    bool operator==(const ShellEvent&) const = default;
};

class PipeReader;

// An executable opened once; the descriptor is what gets checked and what gets executed.
class ExecutableFile {
public:
    // Opened without following a final symbolic link swap: the descriptor names one file from here on.
    static std::shared_ptr<ExecutableFile> open(const QString& path);
    ~ExecutableFile();
    ExecutableFile(const ExecutableFile&) = delete;
    ExecutableFile& operator=(const ExecutableFile&) = delete;

    int fd() const { return fd_; }
    // The path of the opened file as the kernel knows it.
    QString resolvedPath() const;

private:
    explicit ExecutableFile(int fd) : fd_(fd) {}
    int fd_;
};

// What a runner starts: a program with its arguments, run from an opened file when one is given, as another
// user when an identity is given; a set environment replaces the helper's own.
struct ProgramLaunch {
    QString executable;
    QStringList arguments;
    std::shared_ptr<ExecutableFile> file;
    std::optional<Environment> environment;
    std::optional<platform::ChildIdentity> identity;

    // The runner's shell form: "/bin/bash --noprofile --norc --login -c" with "exec " + optional "sudo " + the
    // command; a non-empty environment replaces the helper's own.
    static ProgramLaunch shellCommand(const QString& command, bool sudo, const Environment& environment);
};

// Splits off the tail of a chunk that ends inside a UTF-8 sequence, to be read with the next chunk.
qsizetype incompleteUtf8Tail(const QByteArray& bytes);

class Shell : public std::enable_shared_from_this<Shell> {
public:
    using Subscriber = std::function<void(const ShellEvent&)>;

    static std::shared_ptr<Shell> create(QString currentWorkingDirectory);
    ~Shell();
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    // Events arrive on the thread that produced them: the caller's for started, the termination thread for
    // failed and stopped, a reader thread for output and error.
    void setSubscriber(Subscriber subscriber);

    std::shared_ptr<platform::Task> makeTask(const ProgramLaunch& launch);
    void run(const ProgramLaunch& launch);
    void run(const QString& command, bool sudo, const Environment& environment) {
        run(ProgramLaunch::shellCommand(command, sudo, environment));
    }
    void forceStop(const std::function<void()>& completion = {});
    void killProcessGroup();

    // The read ends of the running process's output and error pipes, for a helper that takes the process over;
    // this runner reads no more from them and the caller owns both descriptors (-1 for a pipe already ended).
    struct Output {
        int output = -1;
        int error = -1;
    };
    Output releaseOutput();

    bool isRunning() const;
    // The task's process number; 0 when its launch failed, -1 without a task.
    int processIdentifier() const;
    const QString& currentWorkingDirectory() const { return currentWorkingDirectory_; }

private:
    struct Core;
    friend class PipeReader;
    explicit Shell(QString currentWorkingDirectory);
    void killGroupOf(const std::shared_ptr<platform::Task>& task);

    const QString currentWorkingDirectory_;
    // Shared with the callbacks; its lock also guards the task and readers below.
    const std::shared_ptr<Core> core_;
    std::shared_ptr<platform::Task> task_;
    std::shared_ptr<PipeReader> outputReader_;
    std::shared_ptr<PipeReader> errorReader_;
};

}  // namespace plix::helper
