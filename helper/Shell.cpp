#include "helper/Shell.h"

#include <QStringDecoder>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <thread>
#include <utility>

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

// What a runner shares with the callbacks it hands out. They hold this part and never the runner, so the owner's
// release ends the runner at once; the release closes this part under its lock, which also serialises the
// events, so after it no event is under way and none begins. Recursive: a subscriber may ask the runner's state,
// or let go of it, from inside an event.
struct Shell::Core {
    std::recursive_mutex mutex;
    bool released = false;
    bool isRunning = false;
    const platform::Task* current = nullptr;  // the runner's task, for telling its end from an earlier one's
    Subscriber subscriber;
    std::thread::id publishing;

    // With the lock held.
    void publish(const ShellEvent& event) {
        if (released || !subscriber) return;
        const std::thread::id outer = publishing;
        publishing = std::this_thread::get_id();
        subscriber(event);
        publishing = outer;
    }
    void publishLocking(const ShellEvent& event) {
        std::lock_guard lock(mutex);
        publish(event);
    }
    void taskEnded(const platform::Task& task) {
        std::lock_guard lock(mutex);
        if (released) return;
        const int status = task.terminationStatus();
        if (status != 0)
            publish(ShellEvent{ShellEvent::Kind::failed,
                               {},
                               status,
                               task.terminationReason() == platform::TerminationReason::uncaughtSignal});
        if (current == &task) isRunning = false;
        publish(ShellEvent{ShellEvent::Kind::stopped, {}, 0});
    }
};

// Reads one pipe on a thread of its own until end of stream or until cancelled; the thread keeps the reader
// alive, the reader holds its runner's shared part only weakly.
class PipeReader : public std::enable_shared_from_this<PipeReader> {
public:
    static std::shared_ptr<PipeReader> start(std::shared_ptr<platform::Pipe> pipe, std::weak_ptr<Shell::Core> core,
                                             ShellEvent::Kind kind) {
        auto reader = std::shared_ptr<PipeReader>(new PipeReader(std::move(pipe), std::move(core), kind));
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
    // Stops reading and gives a descriptor of the pipe's read end, once no read is under way: what the pipe
    // still holds stays there for whoever reads next. -1 when the pipe had already ended.
    int release() {
        const int kept = ::fcntl(pipe_->readFd(), F_DUPFD_CLOEXEC, 0);
        cancel();
        std::unique_lock lock(finishMutex_);
        finishedChanged_.wait_for(lock, std::chrono::seconds(5), [this] { return finished_; });
        if (!finished_ || endOfStream_) {
            if (kept >= 0) ::close(kept);
            return -1;
        }
        return kept;
    }

private:
    PipeReader(std::shared_ptr<platform::Pipe> pipe, std::weak_ptr<Shell::Core> core, ShellEvent::Kind kind)
        : pipe_(std::move(pipe)), core_(std::move(core)), kind_(kind), cancelFd_(::eventfd(0, EFD_CLOEXEC)) {}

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
            if (n <= 0) {
                endOfStream_ = true;
                break;
            }
            pending.append(buffer, n);
            const qsizetype tail = incompleteUtf8Tail(pending);
            const QByteArray chunk = pending.left(pending.size() - tail);
            pending = pending.right(tail);
            if (chunk.isEmpty()) continue;
            QStringDecoder decoder(QStringDecoder::Utf8);
            const QString text = decoder(chunk);
            // A chunk that is not UTF-8 is dropped; reading goes on.
            if (decoder.hasError()) continue;
            auto core = core_.lock();
            if (!core) break;
            core->publishLocking(ShellEvent{kind_, text, 0});
        }
        pipe_->closeRead();
        std::lock_guard lock(finishMutex_);
        finished_ = true;
        finishedChanged_.notify_all();
    }

    std::shared_ptr<platform::Pipe> pipe_;
    std::weak_ptr<Shell::Core> core_;
    ShellEvent::Kind kind_;
    int cancelFd_;
    std::mutex finishMutex_;
    std::condition_variable finishedChanged_;
    bool finished_ = false;
    bool endOfStream_ = false;
};

std::shared_ptr<Shell> Shell::create(QString currentWorkingDirectory) {
    return std::shared_ptr<Shell>(new Shell(std::move(currentWorkingDirectory)));
}

Shell::Shell(QString currentWorkingDirectory)
    : currentWorkingDirectory_(std::move(currentWorkingDirectory)), core_(std::make_shared<Core>()) {}

Shell::~Shell() {
    std::lock_guard lock(core_->mutex);
    core_->released = true;
    // The subscriber goes with the runner, unless this is its own event letting go of it.
    if (core_->publishing != std::this_thread::get_id()) core_->subscriber = {};
    if (outputReader_) outputReader_->cancel();
    if (errorReader_) errorReader_->cancel();
}

void Shell::setSubscriber(Subscriber subscriber) {
    std::lock_guard lock(core_->mutex);
    core_->subscriber = std::move(subscriber);
}

std::shared_ptr<ExecutableFile> ExecutableFile::open(const QString& path) {
    const int fd = ::open(path.toLocal8Bit().constData(), O_PATH | O_CLOEXEC);
    if (fd < 0) return nullptr;
    return std::shared_ptr<ExecutableFile>(new ExecutableFile(fd));
}

ExecutableFile::~ExecutableFile() { ::close(fd_); }

QString ExecutableFile::resolvedPath() const {
    char target[PATH_MAX];
    const ssize_t n =
        ::readlink(QByteArray("/proc/self/fd/" + QByteArray::number(fd_)).constData(), target, sizeof(target));
    return n > 0 ? QString::fromLocal8Bit(target, n) : QString();
}

ProgramLaunch ProgramLaunch::shellCommand(const QString& command, bool sudo, const Environment& environment) {
    ProgramLaunch launch;
    launch.executable = kLaunchPath;
    launch.arguments = {QStringLiteral("--noprofile"), QStringLiteral("--norc"), QStringLiteral("--login"),
                        QStringLiteral("-c"),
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
    std::weak_ptr<Core> weak = core_;
    task->setTerminationHandler([weak](platform::Task& ended) {
        // Whatever the ended leader left in its group (workers of a crashed server) would keep its sockets.
        const int pid = ended.processIdentifier();
        if (pid > 1) ::kill(-pid, SIGKILL);
        if (auto core = weak.lock()) core->taskEnded(ended);
    });
    return task;
}

void Shell::run(const ProgramLaunch& launch) {
    auto task = makeTask(launch);
    auto output = platform::Pipe::create();
    auto error = platform::Pipe::create();
    std::lock_guard lock(core_->mutex);
    task_ = task;
    core_->current = task.get();
    if (!output || !error) {
        core_->isRunning = false;
        return;
    }
    task->standardOutput = output;
    task->standardError = error;
    if (!task->launch()) {
        core_->isRunning = false;
        return;
    }
    core_->isRunning = true;
    // Still under the lock, so that the end of a short-lived process is published after its start.
    core_->publish(ShellEvent{ShellEvent::Kind::started, {}, 0});
    errorReader_ = PipeReader::start(error, core_, ShellEvent::Kind::error);
    outputReader_ = PipeReader::start(output, core_, ShellEvent::Kind::output);
}

void Shell::killGroupOf(const std::shared_ptr<platform::Task>& task) {
    if (!task) return;
    // Signalled directly: 0 would be the helper's own group and 1 every process; -pid addresses the group.
    const int pid = task->processIdentifier();
    if (pid > 1) ::kill(-pid, SIGKILL);
}

void Shell::killProcessGroup() {
    std::lock_guard lock(core_->mutex);
    killGroupOf(task_);
}

void Shell::forceStop(const std::function<void()>& completion) {
    {
        std::lock_guard lock(core_->mutex);
        if (core_->isRunning) {
            killGroupOf(task_);
            task_.reset();
            core_->current = nullptr;
            if (outputReader_) outputReader_->cancel();
            if (errorReader_) errorReader_->cancel();
            outputReader_.reset();
            errorReader_.reset();
            core_->isRunning = false;
        } else {
            std::puts("Process is not running - won't stop");
            std::fflush(stdout);
        }
    }
    if (completion) completion();
}

Shell::Output Shell::releaseOutput() {
    std::shared_ptr<PipeReader> output, error;
    {
        std::lock_guard lock(core_->mutex);
        if (!core_->isRunning) return {};
        output = std::exchange(outputReader_, nullptr);
        error = std::exchange(errorReader_, nullptr);
    }
    // Outside the lock: a reader that is publishing holds it until its event is out.
    return {output ? output->release() : -1, error ? error->release() : -1};
}

bool Shell::isRunning() const {
    std::lock_guard lock(core_->mutex);
    return core_->isRunning;
}

int Shell::processIdentifier() const {
    std::lock_guard lock(core_->mutex);
    return task_ ? task_->processIdentifier() : -1;
}

}  // namespace plix::helper
