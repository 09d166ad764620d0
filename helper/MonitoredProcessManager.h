#pragma once
// The helper's record of supervised root processes: their collected output by name, and the application's
// internal API port. Handlers run on many threads at once, so every field is read and written under one lock.
#include <QHash>
#include <QString>

#include <mutex>

namespace plix::helper {

class MonitoredProcessManager {
public:
    static MonitoredProcessManager& shared();

    // The output collected from the process of that name since it was last started; "" for an unknown name.
    QString logText(const QString& name) const;
    void appendLog(const QString& name, const QString& text);

    // Stores the port and answers "Port set to " followed by it.
    QString setInternalApiPort(qint64 port);
    qint64 internalApiPort() const;

private:
    mutable std::mutex mutex_;
    qint64 internalApiPort_ = 0;
    QHash<QString, QString> processLogs_;
};

}  // namespace plix::helper
