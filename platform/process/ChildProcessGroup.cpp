#include "platform/process/ChildProcessGroup.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <utility>
#include <vector>

#include "platform/dispatch/Dispatch.h"
#include "platform/process/ChildGroupKeeper.h"
#include "platform/process/SpawnAttributes.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds watchInterval{100};

// Drops a source from inside its own handler safely: the notifier goes at the next turn of the queue's loop.
void dropSource(QSocketNotifier*& source) {
    if (!source) return;
    source->setEnabled(false);
    source->deleteLater();
    source = nullptr;
}

std::optional<double> bootTime() {
    QFile stat(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    for (const QByteArray& line : stat.readAll().split('\n'))
        if (line.startsWith("btime ")) {
            bool ok = false;
            const double value = line.mid(6).trimmed().toDouble(&ok);
            if (ok) return value;
        }
    return std::nullopt;
}

}  // namespace

QString ChildProcessGroup::SpawnError::text() const {
    return (kind == Kind::pipe ? QStringLiteral("pipe(") : QStringLiteral("spawn(")) + QString::number(code) + ')';
}

ChildProcessGroup::ChildProcessGroup(dispatch::SerialQueue& queue, OutputHandler onOutput, ExitHandler onExit)
    : queue_(queue), onOutput_(std::move(onOutput)), onExit_(std::move(onExit)) {}

ChildProcessGroup::~ChildProcessGroup() {
    delete readSource_;
    delete exitSource_;
    if (outputDescriptor_ >= 0) ::close(outputDescriptor_);
    if (exitDescriptor_ >= 0) ::close(exitDescriptor_);
}

std::expected<std::shared_ptr<ChildProcessGroup>, ChildProcessGroup::SpawnError> ChildProcessGroup::start(
    const QString& command, const QString& directory, const QMap<QString, QString>& environment,
    dispatch::SerialQueue& queue, OutputHandler onOutput, ExitHandler onExit) {
    std::shared_ptr<ChildProcessGroup> group(new ChildProcessGroup(queue, std::move(onOutput), std::move(onExit)));

    int fds[2];
    // Close-on-exec, so that a spawn on another thread does not inherit our ends.
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(SpawnError{SpawnError::Kind::pipe, errno});

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    const QByteArray folder = QFile::encodeName(directory);
    posix_spawn_file_actions_addchdir_np(&actions, folder.constData());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    const platform::OwnGroupSpawnAttributes attributes;

    const QByteArray commandBytes = command.toUtf8();
    char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                          const_cast<char*>(commandBytes.constData()), nullptr};
    std::vector<QByteArray> entries;
    for (auto it = environment.begin(); it != environment.end(); ++it)
        entries.push_back(it.key().toUtf8() + '=' + it.value().toUtf8());
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/bin/sh", &actions, attributes.get(), argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return std::unexpected(SpawnError{SpawnError::Kind::spawn, spawned});
    }
    group->pid_ = pid;
    ChildGroupKeeper::groupStarted(pid);
    group->outputDescriptor_ = fds[0];
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    // The shell is our child and only we reap it, so its id cannot be taken by another process before that.
    group->exitDescriptor_ = int(::syscall(SYS_pidfd_open, pid, 0));
    if (group->exitDescriptor_ >= 0) ::fcntl(group->exitDescriptor_, F_SETFD, FD_CLOEXEC);

    // The sources belong to the queue's thread; the first run of the exit handler also catches a shell that
    // ended before its source was armed.
    std::weak_ptr<ChildProcessGroup> weak = group;
    queue.async([weak] {
        if (auto self = weak.lock()) self->arm();
    });
    return group;
}

void ChildProcessGroup::arm() {
    std::weak_ptr<ChildProcessGroup> weak = weak_from_this();
    readSource_ = new QSocketNotifier(outputDescriptor_, QSocketNotifier::Read);
    QObject::connect(readSource_, &QSocketNotifier::activated, readSource_, [weak] {
        auto self = weak.lock();
        if (!self || !self->readSource_) return;
        if (self->readOutput()) self->cancelRead();
    });
    if (exitDescriptor_ >= 0) {
        exitSource_ = new QSocketNotifier(exitDescriptor_, QSocketNotifier::Read);
        QObject::connect(exitSource_, &QSocketNotifier::activated, exitSource_, [weak] {
            if (auto self = weak.lock()) self->handleExit();
        });
    }
    handleExit();
    // Without a pidfd the shell's end is looked for every 0.1 seconds.
    if (exitDescriptor_ < 0 && !exitStatus_) pollExit();
}

void ChildProcessGroup::pollExit() {
    handleExit();
    if (exitStatus_) return;
    std::weak_ptr<ChildProcessGroup> weak = weak_from_this();
    queue_.asyncAfter(watchInterval, [weak] {
        if (auto self = weak.lock()) self->pollExit();
    });
}

bool ChildProcessGroup::readOutput() {
    if (outputDescriptor_ < 0) return true;
    buffer_.resize(chunkSize);
    for (;;) {
        const ssize_t n = ::read(outputDescriptor_, buffer_.data(), size_t(chunkSize));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;  // would block, or an error: the source stays armed
        }
        if (n == 0) {
            if (!partialLine_.isEmpty()) deliver(std::exchange(partialLine_, {}));
            return true;
        }
        partialLine_.append(buffer_.constData(), n);
        qsizetype start = 0;
        for (qsizetype i = 0; i < partialLine_.size(); ++i) {
            const char c = partialLine_[i];
            if (c != '\n' && c != '\r') continue;
            deliver(partialLine_.mid(start, i - start));
            start = i + 1;
        }
        partialLine_.remove(0, start);
        if (partialLine_.size() > chunkSize) deliver(std::exchange(partialLine_, {}));
    }
}

void ChildProcessGroup::deliver(const QByteArray& bytes) {
    const QString line = QString::fromUtf8(bytes);  // invalid sequences become U+FFFD
    if (!line.isEmpty() && onOutput_) onOutput_(line);
}

void ChildProcessGroup::cancelRead() {
    dropSource(readSource_);
    if (outputDescriptor_ >= 0) ::close(outputDescriptor_);
    outputDescriptor_ = -1;
}

void ChildProcessGroup::handleExit() {
    if (exitStatus_) return;
    int status = 0;
    const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
    if (reaped != pid_) return;
    exitStatus_ = status;
    dropSource(exitSource_);
    if (exitDescriptor_ >= 0) ::close(exitDescriptor_);
    exitDescriptor_ = -1;
    if (!killDeadline_) {
        // What the shell left in its group is asked to stop too.
        killDeadline_ = Clock::now() + killGrace;
        ::kill(-pid_, SIGTERM);
    }
    watchGroup();
}

void ChildProcessGroup::terminate() {
    if (reported_ || killDeadline_) return;
    killDeadline_ = Clock::now() + killGrace;
    ::kill(-pid_, SIGTERM);
    watchGroup();
}

void ChildProcessGroup::watchGroup() {
    if (reported_) return;
    const bool empty = ::kill(-pid_, 0) != 0 && errno == ESRCH;
    if (empty && exitStatus_) {
        reportEnd();
        return;
    }
    if (killDeadline_ && Clock::now() >= *killDeadline_) ::kill(-pid_, SIGKILL);
    std::weak_ptr<ChildProcessGroup> weak = weak_from_this();
    queue_.asyncAfter(watchInterval, [weak] {
        if (auto self = weak.lock()) self->watchGroup();
    });
}

void ChildProcessGroup::reportEnd() {
    if (reported_ || !exitStatus_) return;
    if (readSource_) {
        readOutput();
        cancelRead();
    }
    reported_ = true;
    ChildGroupKeeper::groupEnded(pid_);
    // The callback may drop the last reference; the caller's handler holds one until it returns.
    if (onExit_) onExit_(*exitStatus_);
}

std::optional<double> ChildProcessGroup::startTimeOfProcess(pid_t pid) {
    if (pid <= 0) return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray text = stat.readAll();
    // The command name (field 2) is in parentheses and may hold blanks and parentheses itself.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 3 is the first after the name; field 22, the start in clock ticks after boot, is the twentieth.
    if (fields.size() < 20) return std::nullopt;
    bool ok = false;
    const qulonglong ticks = fields[19].toULongLong(&ok);
    const auto boot = bootTime();
    const long perSecond = ::sysconf(_SC_CLK_TCK);
    if (!ok || !boot || perSecond <= 0) return std::nullopt;
    return *boot + double(ticks) / double(perSecond);
}

void ChildProcessGroup::killLeftoverGroup(pid_t pid, double expectedStartTime) {
    // Group ids 0 and 1 would name our own group or every process.
    if (pid <= 1) return;
    if (const auto now = startTimeOfProcess(pid); now && std::abs(*now - expectedStartTime) >= 0.001) return;
    ::kill(-pid, SIGKILL);
}

}  // namespace platform
