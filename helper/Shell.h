#pragma once
// The helper's process runner: one long-lived root command in a given working folder, its output and life
// events published to one subscriber, and its process group killed on request. The operating system's
// callbacks hold the runner weakly, so a released runner publishes nothing more.
#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

#include "helper/messages/HelperMessages.h"
#include "platform/process/Task.h"

namespace plix::helper {

struct ShellEvent {
    enum class Kind { output, error, failed, started, stopped };
    Kind kind;
    QString text;  // output and error
    int code = 0;  // failed: the exit status, or the signal that ended the process

    bool operator==(const ShellEvent&) const = default;
};

class PipeReader;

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

    // "/bin/bash --noprofile --norc --login -c" with "exec " + optional "sudo " + the command.
    std::shared_ptr<platform::Task> makeExecTask(const QString& command, bool sudo);
    // A non-empty environment replaces the helper's own.
    void run(const QString& command, bool sudo, const Environment& environment);
    void forceStop(const std::function<void()>& completion = {});
    void killProcessGroup();

    bool isRunning() const;
    // The task's process number; 0 when its launch failed, -1 without a task.
    int processIdentifier() const;
    const QString& currentWorkingDirectory() const { return currentWorkingDirectory_; }

private:
    explicit Shell(QString currentWorkingDirectory) : currentWorkingDirectory_(std::move(currentWorkingDirectory)) {}
    void publish(const ShellEvent& event);
    void taskEnded(platform::Task& task);
    void killGroupOf(const std::shared_ptr<platform::Task>& task);

    const QString currentWorkingDirectory_;
    mutable std::mutex mutex_;
    bool isRunning_ = false;
    std::shared_ptr<platform::Task> task_;
    std::shared_ptr<PipeReader> outputReader_;
    std::shared_ptr<PipeReader> errorReader_;
    std::mutex subscriberMutex_;
    Subscriber subscriber_;
};

}  // namespace plix::helper
