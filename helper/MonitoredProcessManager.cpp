#include "helper/MonitoredProcessManager.h"

#include "helper/HelperLog.h"
#include "platform/dispatch/Dispatch.h"

namespace plix::helper {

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
    return MonitorProcessReply{0, shell->isRunning(), processLogs_.value(command.name), shell->processIdentifier()};
}

MonitorProcessReply MonitoredProcessManager::stop(const MonitorProcessCommand& command, uid_t requester) {
    helperLog(QStringLiteral("stopping %1").arg(command.name));
    std::lock_guard lock(mutex_);
    auto found = monitoredProcesses_.find(command.name);
    if (found == monitoredProcesses_.end() || !mayReach(command.name, requester)) return MonitorProcessReply{1, false, QStringLiteral("Process not found"), std::nullopt};
    const std::shared_ptr<Shell> shell = *found;
    shell->forceStop();
    processLogs_.remove(command.name);
    monitoredProcesses_.erase(found);
    currentRuns_.remove(command.name);
    return MonitorProcessReply{0, !shell->isRunning(), QString(), std::nullopt};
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
