#include "helper/MonitoredProcessManager.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <csignal>

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "helper/HelperLog.h"
#include "platform/dispatch/Dispatch.h"

namespace plix::helper {

namespace {

// The 22nd field of /proc/PID/stat: when the process began, in clock ticks since boot; 0 when it is gone.
quint64 processStartTime(qint64 pid) {
    if (pid < 2) return 0;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return 0;
    const QByteArray text = stat.read(4096);
    // The command name in parentheses may hold blanks and parentheses: the fields start after the last ')'.
    const qsizetype close = text.lastIndexOf(')');
    if (close < 0) return 0;
    const QList<QByteArray> fields = text.mid(close + 2).split(' ');
    // Field 3 (the state) is the first after the name, so field 22 is the 20th from there.
    return fields.size() > 19 ? fields[19].toULongLong() : 0;
}

QByteArray bootId() {
    QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
}

}  // namespace

MonitoredProcessManager& MonitoredProcessManager::shared() {
    static MonitoredProcessManager manager(scriptingNotifier(SystemRoot::fromEnvironment()));
    return manager;
}

MonitoredProcessManager::MonitoredProcessManager(ApplicationNotifier notifier)
    : notifier_(std::move(notifier)), self_(std::make_shared<MonitoredProcessManager*>(this)) {}

// The supervised processes are left running: they outlive their supervisor.
MonitoredProcessManager::~MonitoredProcessManager() = default;

std::optional<MonitorProcessReply> MonitoredProcessManager::start(const MonitorProcessCommand& command,
                                                                  const ProgramLaunch& launch, uid_t requester) {
    helperLog(QStringLiteral("Starting %1 with command: %2").arg(command.name, command.command));
    std::lock_guard lock(mutex_);
    if (auto previous = takenOver_.find(command.name); previous != takenOver_.end()) {
        if (!mayReach(command.name, requester) && runs(*previous)) {
            helperLog(QStringLiteral("Refused to take over %1 of another user").arg(command.name));
            return std::nullopt;
        }
        endTakenOver(command.name);
    }
    if (auto previous = monitoredProcesses_.find(command.name); previous != monitoredProcesses_.end()) {
        // One user's restart must not end another user's running service; an ended one may be taken over.
        if (!mayReach(command.name, requester) && (*previous)->isRunning()) {
            helperLog(QStringLiteral("Refused to take over %1 of another user").arg(command.name));
            return std::nullopt;
        }
        (*previous)->forceStop();
    }
    auto shell = Shell::create(command.launchPathURL.toLocalFile());
    const std::uint64_t run = ++lastRun_;
    monitoredProcesses_.insert(command.name, shell);
    currentRuns_.insert(command.name, run);
    requesters_.insert(command.name, requester);
    subscribeToEvents(command.name, shell, run);
    processLogs_.insert(command.name, QString());
    shell->run(launch);
    saveRecord();
    return MonitorProcessReply{0, shell->isRunning(), processLogs_.value(command.name), shell->processIdentifier()};
}

MonitorProcessReply MonitoredProcessManager::stop(const MonitorProcessCommand& command, uid_t requester) {
    helperLog(QStringLiteral("stopping %1").arg(command.name));
    std::lock_guard lock(mutex_);
    if (takenOver_.contains(command.name) && mayReach(command.name, requester)) {
        const bool running = runs(takenOver_.value(command.name));
        endTakenOver(command.name);
        saveRecord();
        if (!running) return MonitorProcessReply{1, false, QStringLiteral("Process not found"), std::nullopt};
        return MonitorProcessReply{0, true, QString(), std::nullopt};
    }
    auto found = monitoredProcesses_.find(command.name);
    if (found == monitoredProcesses_.end() || !mayReach(command.name, requester)) return MonitorProcessReply{1, false, QStringLiteral("Process not found"), std::nullopt};
    const std::shared_ptr<Shell> shell = *found;
    shell->forceStop();
    processLogs_.remove(command.name);
    monitoredProcesses_.erase(found);
    currentRuns_.remove(command.name);
    saveRecord();
    return MonitorProcessReply{0, !shell->isRunning(), QString(), std::nullopt};
}

void MonitoredProcessManager::setRecordFile(const QString& path) {
    std::lock_guard lock(mutex_);
    recordFile_ = path;
}

bool MonitoredProcessManager::runs(const TakenOver& process) const {
    return process.startTime != 0 && processStartTime(process.pid) == process.startTime;
}

void MonitoredProcessManager::endTakenOver(const QString& name) {
    const TakenOver process = takenOver_.take(name);
    processStatus_.remove(name);
    if (!runs(process)) return;
    // Its leader's group, as the helper that started it would have ended it: workers go with their master.
    const int exit = int(::syscall(SYS_pidfd_open, pid_t(process.pid), 0));
    ::kill(-pid_t(process.pid), SIGKILL);
    if (exit >= 0) {
        // Not our child, so no wait: the pidfd turns readable once it is gone and its port is free again.
        pollfd ended{exit, POLLIN, 0};
        ::poll(&ended, 1, 5000);
        ::close(exit);
    }
    helperLog(QStringLiteral("Ended %1 (PID %2), taken over from the helper before").arg(name).arg(process.pid));
}

void MonitoredProcessManager::saveRecord() const {
    if (recordFile_.isEmpty()) return;
    QJsonArray services;
    auto add = [&](const QString& name, qint64 pid) {
        const quint64 started = processStartTime(pid);
        if (started == 0) return;
        services.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("pid"), pid},
                                    {QStringLiteral("uid"), qint64(requesters_.value(name, 0))},
                                    {QStringLiteral("start"), QString::number(started)}});
    };
    for (auto entry = monitoredProcesses_.cbegin(); entry != monitoredProcesses_.cend(); ++entry)
        if ((*entry)->isRunning()) add(entry.key(), (*entry)->processIdentifier());
    for (auto entry = takenOver_.cbegin(); entry != takenOver_.cend(); ++entry) add(entry.key(), entry->pid);
    const QJsonObject record{{QStringLiteral("boot"), QString::fromLatin1(bootId())}, {QStringLiteral("services"), services}};
    QSaveFile file(recordFile_);
    if (!file.open(QIODevice::WriteOnly)) return;
    file.write(QJsonDocument(record).toJson(QJsonDocument::Compact));
    if (!file.commit() || ::chmod(QFile::encodeName(recordFile_).constData(), 0600) != 0)
        helperLog(QStringLiteral("Could not write ") + recordFile_);
}

void MonitoredProcessManager::takeOverRecorded() {
    std::lock_guard lock(mutex_);
    if (recordFile_.isEmpty()) return;
    // Believed only as the helper wrote it: the helper's own file, which nobody else may change.
    struct stat info {};
    const QByteArray path = QFile::encodeName(recordFile_);
    if (::lstat(path.constData(), &info) != 0) return;
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 0077) != 0 || info.st_size > 1024 * 1024) {
        helperLog(QStringLiteral("Ignored the record of services ") + recordFile_ + QStringLiteral(": not the helper's own file"));
        return;
    }
    QFile file(recordFile_);
    if (!file.open(QIODevice::ReadOnly)) return;
    const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
    if (record.value(QStringLiteral("boot")).toString().toLatin1() != bootId()) return;
    for (const QJsonValue& value : record.value(QStringLiteral("services")).toArray()) {
        const QJsonObject service = value.toObject();
        const QString name = service.value(QStringLiteral("name")).toString();
        const TakenOver process{qint64(service.value(QStringLiteral("pid")).toDouble()),
                                service.value(QStringLiteral("start")).toString().toULongLong()};
        const qint64 uid = qint64(service.value(QStringLiteral("uid")).toDouble(-1));
        if (name.isEmpty() || uid < 0 || monitoredProcesses_.contains(name) || !runs(process)) continue;
        takenOver_.insert(name, process);
        requesters_.insert(name, uid_t(uid));
        processStatus_.insert(name, Status::active);
        helperLog(QStringLiteral("Took over %1 (PID %2) of user %3 from the helper before").arg(name).arg(process.pid).arg(uid));
    }
    saveRecord();
}

void MonitoredProcessManager::subscribeToEvents(const QString& name, const std::shared_ptr<Shell>& shell, std::uint64_t run) {
    std::weak_ptr<MonitoredProcessManager*> self = self_;
    shell->setSubscriber([self, name, run](const ShellEvent& event) {
        platform::dispatch::mainAsync([self, name, run, event] {
            if (auto manager = self.lock()) (*manager)->handleShellEvent(event, name, run);
        });
    });
}

void MonitoredProcessManager::handleShellEvent(const ShellEvent& event, const QString& name, std::uint64_t run) {
    std::lock_guard lock(mutex_);
    if (currentRuns_.value(name, 0) != run) return;
    switch (event.kind) {
    case ShellEvent::Kind::output:
        appendLog(name, event.text);
        helperLog(QStringLiteral("Process %1 output: %2").arg(name, event.text));
        break;
    case ShellEvent::Kind::error:
        appendLog(name, event.text);
        helperLog(QStringLiteral("Process %1 error: %2").arg(name, event.text));
        break;
    case ShellEvent::Kind::failed:
        helperLog(QStringLiteral("Process %1 failed with exit code: %2").arg(name, QString::number(event.code)));
        processStatus_.insert(name, Status::error);
        notifyApplicationOfService(name, Status::error);
        saveRecord();
        break;
    case ShellEvent::Kind::started:
        processStatus_.insert(name, Status::active);
        notifyApplicationOfService(name, Status::active);
        helperLog(QStringLiteral("Process %1 started").arg(name));
        break;
    case ShellEvent::Kind::stopped:
        if (processStatus_.value(name, Status::inactive) != Status::error) {
            processStatus_.insert(name, Status::inactive);
            notifyApplicationOfService(name, Status::inactive);
        }
        helperLog(QStringLiteral("Process %1 stopped").arg(name));
        saveRecord();
        break;
    }
}

void MonitoredProcessManager::appendLog(const QString& name, const QString& text) {
    if (!monitoredProcesses_.contains(name)) return;
    QString& log = processLogs_[name];
    log += text;
    // A server that runs for weeks must not fill the helper's memory: the oldest text goes first.
    if (log.size() > kMaxLogSize) log.remove(0, log.size() - kMaxLogSize);
}

void MonitoredProcessManager::notifyApplicationOfService(const QString& name, Status status) {
    if (notifier_) notifier_(requesters_.value(name, 0), name, status);
}

QString MonitoredProcessManager::logText(const QString& name, uid_t requester) const {
    std::lock_guard lock(mutex_);
    return mayReach(name, requester) ? processLogs_.value(name) : QString();
}

bool MonitoredProcessManager::mayReach(const QString& name, uid_t requester) const {
    return requester == 0 || requesters_.value(name, 0) == requester;
}

std::optional<Status> MonitoredProcessManager::status(const QString& name) const {
    std::lock_guard lock(mutex_);
    if (auto found = processStatus_.find(name); found != processStatus_.end()) return *found;
    return std::nullopt;
}

QString MonitoredProcessManager::setInternalApiPort(qint64 port) {
    std::lock_guard lock(mutex_);
    internalApiPort_ = port;
    return QStringLiteral("Port set to ") + QString::number(port);
}

qint64 MonitoredProcessManager::internalApiPort() const {
    std::lock_guard lock(mutex_);
    return internalApiPort_;
}

}  // namespace plix::helper
