#pragma once
// The helper removes itself: its systemd units go (disabled and stopped first), then its executable and the
// record of authorized clients. A serving helper hands the work to a second copy of itself, started outside its
// unit, which waits for the first to end.
#include <QString>
#include <QStringList>

#include <expected>

#include <sys/types.h>

#include "helper/CodeInfo.h"
#include "helper/messages/SystemRoot.h"

namespace plix::helper {

enum class UninstallErrorKind {
    notRunningFromBlessedLocation,  // detail: the running executable
    launchctlFailure,  // status: the exit status of systemctl
    notProcessId,  // detail: the argument given
    fileRemovalFailed,  // detail: the path and the reason
    identityUnavailable,  // detail: why the embedded lists or the own location cannot be read
};

struct UninstallError {
    UninstallErrorKind kind;
    QString detail;
    int status = 0;
    QString description() const;
};

// Runs the service manager with its arguments and answers its exit status; tests replace it.
using ServiceManagerCommand = std::function<int(const QStringList& arguments)>;

namespace Uninstaller {

// The second copy of the helper with "uninstall" and the PID of the first.
QStringList secondCopyCommandLine(const QString& location, pid_t pid, bool underSystemd);

// The handler of route "uninstall": never returns unless the own location cannot be found.
UninstallError uninstallFromRequest(const SystemRoot& root);

// arguments[0] is "uninstall"; returns only with an error.
UninstallError uninstallFromCommandLine(const QStringList& arguments, const SystemRoot& root);

// A 32-bit decimal process number ("+" or "-" allowed); refused when it could never end for the wait.
std::expected<pid_t, UninstallError> parseProcessId(const QString& text);

// Returns only with an error; on success the process ends with status 0.
UninstallError uninstall(const SystemRoot& root, const ServiceManagerCommand& serviceManager);

// The real service manager, on the real system root with systemd running; otherwise nothing to unload.
ServiceManagerCommand systemctlCommand(const SystemRoot& root);

}  // namespace Uninstaller

}  // namespace plix::helper
