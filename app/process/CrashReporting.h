#pragma once
// The application's crash reporting of child processes: the two reports the child-process monitor hands over,
// and the start that wires them up while the application launches.
#include <QMap>
#include <QString>
#include <QStringList>

#include "app/process/ChildProcessMonitor.h"
#include "platform/crashreport/CrashReporter.h"

namespace platform {
class UserDefaults;
}

namespace plix {

// User-defaults key of the collector's address; nothing is sent while it is unset.
inline const QString crashReportCollectorKey = QStringLiteral("crashReportCollectorURL");

platform::crashreport::Event childProcessCrashEvent(const ChildProcessMonitor::Report& report);
platform::crashreport::Event workerDeathEvent(const QString& logFileName, const QMap<QString, int>& counts,
                                              const QStringList& recentLines);

// The hooks: hand the event to the shared crash reporter; they return nothing and report no failure.
void reportChildProcessCrash(const ChildProcessMonitor::Report& report);
void reportWorkerDeath(const QString& logFileName, const QMap<QString, int>& counts, const QStringList& recentLines,
                       const QString& lastLine);

// Starts the shared crash reporter (events kept in the base folder's "CrashReports"), sets the monitor's hooks,
// replacing earlier ones, and schedules the worker-death scan of the log folder once, after `scanDelay`.
void startCrashReporting(platform::UserDefaults& defaults,
                         std::chrono::milliseconds scanDelay = std::chrono::seconds(30));

}  // namespace plix
