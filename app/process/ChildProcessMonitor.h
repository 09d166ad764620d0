#pragma once
// Observes every child process the application launches: a crash end becomes a log line and, at most once per
// 600 seconds for the same command and signal, a report to the crash reporting. Once after launch it also scans
// the FPM and web-server logs for workers that died of a crash signal. It never restarts, kills or changes a process.
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/process/Task.h"

namespace platform {
class UserDefaults;
}

namespace plix {

class ChildProcessMonitor {
public:
    struct Record {
        QString command;
        QString site;  // label of the launching component ("shell", "login-shell", a tool's name)
        QDateTime started;
    };

    struct Report {
        QString command;
        QString site;
        std::int32_t signal = 0;
        QString signalName;
        bool fromExitStatus = false;  // inferred from an exit status of 128 plus the signal
        double runtime = 0;  // seconds from registration to the end
        std::int32_t pid = 0;
    };

    struct Crash {
        int signal;
        bool fromExitStatus;
    };

    struct LogTailScan {
        QMap<QString, int> counts;  // by signal name
        QStringList recentLines;  // the last 20 crash lines, each cut to 200 characters
        QString lastLine;  // the last crash line in full: the next scan's marker
    };

    using CrashHook = std::function<void(const Report&)>;
    using WorkerDeathHook = std::function<void(const QString& logFileName, const QMap<QString, int>& counts,
                                               const QStringList& recentLines, const QString& lastLine)>;

    static constexpr double reportInterval = 600;
    static constexpr qint64 logTailLimit = 262144;
    static inline const QString lastWorkerDeathKeyPrefix = QStringLiteral("childProcessMonitor.lastWorkerDeath.");

    // Registers a configured, not yet launched task. Call after its own termination handler is set: that handler
    // keeps running, after the crash check. Without a command the task's executable and first argument describe it.
    static void track(const std::shared_ptr<platform::Task>& task, const QString& site,
                      const std::optional<QString>& command = std::nullopt);
    // The crash check; a component that replaces a tracked task's termination handler calls it first thing.
    static void handleTermination(platform::Task& task);
    static QString describeReport(const Report& report);
    static void scanWorkerDeaths(const QString& folder, platform::UserDefaults& defaults);

    // Set once while the application launches; a new hook replaces the previous one.
    static void setCrashHook(CrashHook hook);
    static void setWorkerDeathHook(WorkerDeathHook hook);

    // Signal number (this system's numbering) to name, for the signals that count as crashes.
    static const QMap<int, QString>& crashSignals();
    static QStringList splitCommandWords(const QString& command);
    static QString summarizeCommand(const QString& command);
    static QString describeTask(const platform::Task& task);
    static std::optional<Crash> classifyExit(platform::TerminationReason reason, int status);
    // Records `now` for the key unless a report with that key was passed on less than 600 seconds before.
    static bool shouldReport(const QString& key, const QDateTime& now);
    static std::optional<LogTailScan> scanLogTail(const QString& filePath, const std::optional<QString>& marker,
                                                  qint64 byteLimit);
    // Number of tracked tasks that have not ended and are still alive.
    static int trackedCount();
};

}  // namespace plix
