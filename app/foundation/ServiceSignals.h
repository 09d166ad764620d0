#pragma once
// Signals to service processes, sent as root through the helper's "process" route.
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace plix {

// Sends SIGHUP to the web server named by <base>/.pid/nginx.pid. The completion runs once, on the main queue.
void reloadNginx(std::function<void()> completion = {});
// Kills every process whose command line matches one of the names (none empty, none with a single quote).
// The completion runs once, on the main queue, 0.1 seconds after the reply.
void killProcessesByName(const QStringList& names, std::function<void()> completion = {});
// The process a PID file names, when it still is that process: its command name is expectedName, it started
// before the file was last written and the file was written after the system booted. A file left over from
// before a reboot, or naming a process number reused since, gives none.
std::optional<qint64> trackedPid(const QString& pidFile, const QString& expectedName);
// The same rules with another test of what the process must be.
std::optional<qint64> trackedPid(const QString& pidFile, const std::function<bool(qint64 pid)>& isExpectedProcess);

}  // namespace plix
