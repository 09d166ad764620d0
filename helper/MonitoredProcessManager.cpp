#include "helper/MonitoredProcessManager.h"

namespace plix::helper {

MonitoredProcessManager& MonitoredProcessManager::shared() {
    static MonitoredProcessManager manager;
    return manager;
}

QString MonitoredProcessManager::logText(const QString& name) const {
    std::lock_guard lock(mutex_);
    return processLogs_.value(name);
}

void MonitoredProcessManager::appendLog(const QString& name, const QString& text) {
    std::lock_guard lock(mutex_);
    processLogs_[name] += text;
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
