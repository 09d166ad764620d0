#pragma once
// Signals to service processes: the web server's reload through the helper, which started it; the processes of
// this user by the application itself.
#include <QString>
#include <QList>
#include <QStringList>

#include <functional>
#include <optional>

namespace plix {

// Sends SIGHUP to the web server named by <base>/.pid/nginx.pid once its master catches the signal (it does so
// after it has read its configuration and bound its ports; before, a hangup ends it): a master still starting is
// signalled when it is ready, one that ends first or is not ready within 10 s is not. The completion runs once, on
// the main queue.
void reloadNginx(std::function<void()> completion = {});
// Whether the process has a handler of its own for SIGHUP (SigCgt of /proc/<pid>/status).
bool catchesHangup(qint64 pid);
// The same, answered once the web server serves what it read: a worker of the new configuration runs and the
// earlier ones are gone or shutting down. False when that did not happen within servedWaitLimit (the web server
// kept its configuration, say one with an error); true at once when no web server runs. On the main queue.
void reloadNginxUntilServed(std::function<void(bool served)> completion);
// Ends every process of ownProcessesNamed itself: SIGTERM, then SIGKILL to what is left after processGroupGrace.
// The completion runs once, on the main queue, when they have ended.
void killProcessesByName(const QStringList& names, std::function<void()> completion = {});
// The processes of this user, this one left out, whose arguments joined by blanks contain one of the names; for a
// name that is no absolute path, only those that run for the base folder: their arguments or working folder, or
// those of their parent, name it.
QList<qint64> ownProcessesNamed(const QStringList& names);
// The processes of this user, this one left out, whose executable (/proc/<pid>/exe, without the " (deleted)" of
// a replaced file) the test accepts. What a process's arguments name does not count.
QList<qint64> ownProcessesRunning(const std::function<bool(const QString& executable)>& isExecutable);
// Ends them as killProcessesByName does: SIGTERM, then SIGKILL to what is left after processGroupGrace.
void killOwnProcessesRunning(std::function<bool(const QString& executable)> isExecutable,
                             std::function<void()> completion = {});
// The process a PID file names, when it still is that process: its command name is expectedName, it started
// before the file was last written and the file was written after the system booted. A file left over from
// before a reboot, or naming a process number reused since, gives none.
std::optional<qint64> trackedPid(const QString& pidFile, const QString& expectedName);
// The same rules with another test of what the process must be.
std::optional<qint64> trackedPid(const QString& pidFile, const std::function<bool(qint64 pid)>& isExpectedProcess);

}  // namespace plix
