/*
 * Turns the monitor's two kinds of findings into warning events and passes them to the shared
 * crash reporter. Building an event is kept apart from capturing it, so its content can be
 * examined without a running reporter. The start routine connects the two sides: it starts the
 * reporter first, then sets the hooks that capture through it, and schedules the log scan last.
 */
#include "app/process/CrashReporting.h"

#include <QVariantMap>

#include "PlixBuildInfo.h"
#include "app/base/Paths.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

using platform::crashreport::CrashReporter;
using platform::crashreport::Event;
using platform::crashreport::Level;

Event childProcessCrashEvent(const ChildProcessMonitor::Report& report) {
    Event event;
    event.message =
        QStringLiteral("Child process ") + report.command + QStringLiteral(" died with ") + report.signalName;
    event.level = Level::warning;
    // The same pair of command and signal forms the monitor's throttle key. Site, pid and runtime
    // stay out, so they do not set two deaths of one command apart here.
    event.fingerprint = {QStringLiteral("child-process-death"), report.command, report.signalName};
    event.tags = {{QStringLiteral("child.command"), report.command},
                  {QStringLiteral("child.signal"), report.signalName},
                  {QStringLiteral("child.site"), report.site}};
    event.extra = {{QStringLiteral("child.from_exit_status"), report.fromExitStatus},
                   {QStringLiteral("child.runtime_seconds"), static_cast<qint64>(report.runtime)},
                   {QStringLiteral("child.pid"), report.pid}};
    return event;
}

Event workerDeathEvent(const QString& logFileName, const QMap<QString, int>& counts, const QStringList& recentLines) {
    Event event;
    event.message = QStringLiteral("Workers in ") + logFileName + QStringLiteral(" exited on a crash signal");
    event.level = Level::warning;
    // Only the log's name is used, so deaths by different signals in one log share a fingerprint;
    // the signals are listed in the extra data.
    event.fingerprint = {QStringLiteral("worker-death"), logFileName};
    event.tags = {{QStringLiteral("child.log"), logFileName}};
    QVariantMap signalCounts;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        signalCounts.insert(it.key(), it.value());
    }
    event.extra = {{QStringLiteral("child.signals"), signalCounts}, {QStringLiteral("child.lines"), recentLines}};
    return event;
}

void reportChildProcessCrash(const ChildProcessMonitor::Report& report) {
    (void)CrashReporter::shared().capture(childProcessCrashEvent(report));
}

// The unnamed last parameter is needed to match WorkerDeathHook. It is the uncut marker line; the
// event carries the shortened lines instead.
void reportWorkerDeath(const QString& logFileName, const QMap<QString, int>& counts, const QStringList& recentLines,
                       const QString&) {
    (void)CrashReporter::shared().capture(workerDeathEvent(logFileName, counts, recentLines));
}

void startCrashReporting(platform::UserDefaults& defaults, std::chrono::milliseconds scanDelay) {
    const QString base = Paths::shared().baseDir;
    CrashReporter::shared().start({Paths::ensuredFolder(QStringLiteral("CrashReports"), base),
                                   QUrl(defaults.string(crashReportCollectorKey).value_or(QString())),
                                   QStringLiteral(PLIX_VERSION)});
    ChildProcessMonitor::setCrashHook(reportChildProcessCrash);
    // Has to come before the scan runs: a scan without this hook would still move the marker, and
    // the deaths it found would not be reported again.
    ChildProcessMonitor::setWorkerDeathHook(reportWorkerDeath);
    // The base path is copied because the local is gone when the scan runs; the defaults are held
    // by reference and must outlive the delay.
    platform::dispatch::globalAsyncAfter(scanDelay, [base, &defaults] {
        ChildProcessMonitor::scanWorkerDeaths(Paths::ensuredFolder(QStringLiteral("Log"), base), defaults);
    });
}

}  // namespace plix
