#include "helper/Shell.h"

#include <QStringDecoder>

#include <csignal>
#include <cstdio>
#include <thread>

#include <climits>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace plix::helper {

namespace {
const QString kLaunchPath = QStringLiteral("/bin/bash");
}

qsizetype incompleteUtf8Tail(const QByteArray& bytes) {
    // Looks back over at most three continuation bytes for the lead byte of the last sequence.
    for (qsizetype back = 1; back <= 4 && back <= bytes.size(); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((byte & 0xC0) == 0x80) continue;
        const qsizetype length = byte >= 0xF8 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

// Reads one pipe on a thread of its own until end of stream or until cancelled; the thread keeps the reader
// alive, the reader holds its runner only weakly.
class PipeReader : public std::enable_shared_from_this<PipeReader> {
public:
    static std::shared_ptr<PipeReader> start(std::shared_ptr<platform::Pipe> pipe, std::weak_ptr<Shell> shell,
                                             ShellEvent::Kind kind, std::function<void(Shell&, const ShellEvent&)> publish) {
        auto reader = std::shared_ptr<PipeReader>(new PipeReader(std::move(pipe), std::move(shell), kind, std::move(publish)));
        std::thread([reader] { reader->loop(); }).detach();
        return reader;
    }
    ~PipeReader() {
        if (cancelFd_ >= 0) ::close(cancelFd_);
    }
    void cancel() {
        const std::uint64_t one = 1;
        (void)!::write(cancelFd_, &one, sizeof(one));
    }

private:
    PipeReader(std::shared_ptr<platform::Pipe> pipe, std::weak_ptr<Shell> shell, ShellEvent::Kind kind,
               std::function<void(Shell&, const ShellEvent&)> publish)
        : pipe_(std::move(pipe)), shell_(std::move(shell)), kind_(kind), publish_(std::move(publish)),
          cancelFd_(::eventfd(0, EFD_CLOEXEC)) {}

    void loop() {
        QByteArray pending;
        char buffer[65536];
        for (;;) {
            pollfd fds[2] = {{pipe_->readFd(), POLLIN, 0}, {cancelFd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                break;
            }
            if (fds[1].revents) break;
            ssize_t n = ::read(pipe_->readFd(), buffer, sizeof(buffer));
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) break;
            pending.append(buffer, n);
            const qsizetype tail = incompleteUtf8Tail(pending);
            const QByteArray chunk = pending.left(pending.size() - tail);
            pending = pending.right(tail);
            if (chunk.isEmpty()) continue;
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder(chunk);
            // A chunk that is not UTF-8 is dropped; reading goes on.
            if (decoder.hasError()) continue;
            auto shell = shell_.lock();
            if (!shell) break;
            publish_(*shell, ShellEvent{kind_, text, 0});
        }
        pipe_->closeRead();
    }

    std::shared_ptr<platform::Pipe> pipe_;
    std::weak_ptr<Shell> shell_;
    ShellEvent::Kind kind_;
    std::function<void(Shell&, const ShellEvent&)> publish_;
    int cancelFd_;
};

std::shared_ptr<Shell> Shell::create(QString currentWorkingDirectory) {
    return std::shared_ptr<Shell>(new Shell(std::move(currentWorkingDirectory)));
}

Shell::~Shell() {
    if (outputReader_) outputReader_->cancel();
    if (errorReader_) errorReader_->cancel();
}

void Shell::setSubscriber(Subscriber subscriber) {
    std::lock_guard lock(subscriberMutex_);
    subscriber_ = std::move(subscriber);
}

void Shell::publish(const ShellEvent& event) {
    std::lock_guard lock(subscriberMutex_);
    if (subscriber_) subscriber_(event);
}

std::shared_ptr<ExecutableFile> ExecutableFile::open(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::shared_ptr<ExecutableFile>(new ExecutableFile(fd));
}

ExecutableFile::~ExecutableFile() { ::close(fd_); }

QString ExecutableFile::resolvedPath() const {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd_)).constData(), target, sizeof(target));
    return n > 0 ? QString::fromLocal8Bit(target, n) : QString();
}

ProgramLaunch ProgramLaunch::shellCommand(const QString& command, bool sudo, const Environment& environment) {
    ProgramLaunch launch;
    launch.executable = kLaunchPath;
    launch.arguments = {QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("--login"), QStringLiteral("-c"),
                        QStringLiteral("exec ") + (sudo ? QStringLiteral("sudo ") : QString()) + command};
    if (!environment.isEmpty()) launch.environment = environment;
    return launch;
}

std::shared_ptr<platform::Task> Shell::makeTask(const ProgramLaunch& launch) {
    auto task = platform::Task::create();
    task->launchPath = launch.executable;
    task->arguments = launch.arguments;
    task->environment = launch.environment;
    task->identity = launch.identity;
    task->executableFd = launch.file ? launch.file->fd() : -1;
    task->currentDirectory = currentWorkingDirectory_;
    task->standardInput = platform::NullDevice{};
    std::weak_ptr<Shell> weak = weak_from_this();
    task->setTerminationHandler([weak](platform::Task& ended) {
        // Whatever the ended leader left in its group (workers of a crashed server) would keep its sockets.
        const int pid = ended.processIdentifier();
        if (pid > 1) ::kill(-pid, SIGKILL);
        if (auto shell = weak.lock()) shell->taskEnded(ended);
    });
    return task;
}

void Shell::run(const ProgramLaunch& launch) {
    auto task = makeTask(launch);
    auto output = platform::Pipe::create();
    auto error = platform::Pipe::create();
    std::lock_guard lock(mutex_);
    task_ = task;
    if (!output || !error) {
        isRunning_ = false;
        return;
    }
    task->standardOutput = output;
    task->standardError = error;
    if (!task->launch()) {
        isRunning_ = false;
        return;
    }
    isRunning_ = true;
    // Still under the lock, so that the end of a short-lived process is published after its start.
    publish(ShellEvent{ShellEvent::Kind::started, {}, 0});
    const auto forward = [](Shell& shell, const ShellEvent& event) { shell.publish(event); };
    errorReader_ = PipeReader::start(error, weak_from_this(), ShellEvent::Kind::error, forward);
    outputReader_ = PipeReader::start(output, weak_from_this(), ShellEvent::Kind::output, forward);
}

void Shell::taskEnded(platform::Task& task) {
    std::lock_guard lock(mutex_);
    const int status = task.terminationStatus();
    if (status != 0) publish(ShellEvent{ShellEvent::Kind::failed, {}, status});
    if (task_.get() == &task) isRunning_ = false;
    publish(ShellEvent{ShellEvent::Kind::stopped, {}, 0});
}

void Shell::killGroupOf(const std::shared_ptr<platform::Task>& task) {
    if (!task) return;
    // Signalled directly: 0 would be the helper's own group and 1 every process; -pid addresses the group.
    const int pid = task->processIdentifier();
    if (pid > 1) ::kill(-pid, SIGKILL);
}

void Shell::killProcessGroup() {
    std::lock_guard lock(mutex_);
    killGroupOf(task_);
}

void Shell::forceStop(const std::function<void()>& completion) {
    {
        std::lock_guard lock(mutex_);
        if (isRunning_) {
            killGroupOf(task_);
            task_.reset();
            if (outputReader_) outputReader_->cancel();
            if (errorReader_) errorReader_->cancel();
            outputReader_.reset();
            errorReader_.reset();
            isRunning_ = false;
        } else {
            std::puts("Process is not running - won't stop");
            std::fflush(stdout);
        }
    }
    if (completion) completion();
}

bool Shell::isRunning() const {
    std::lock_guard lock(mutex_);
    return isRunning_;
}

int Shell::processIdentifier() const {
    std::lock_guard lock(mutex_);
    return task_ ? task_->processIdentifier() : -1;
}

}  // namespace plix::helper
