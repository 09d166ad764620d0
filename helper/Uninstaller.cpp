/*
 * Removes the installed helper in two stages, since a process cannot wait for its own end. A
 * request makes the serving process start a detached copy of its executable with its own PID as
 * argument and then exit; the copy polls until that PID is gone and does the removal. The removal
 * first checks that it runs from the installed path, then disables the units, deletes their files,
 * reloads the service manager, and deletes the executable and the client record. Failures come
 * back as values while success ends the process, so a caller that regains control holds an error.
 */
#include "helper/Uninstaller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "helper/HelperLog.h"
#include "helper/messages/HelperIdentity.h"

extern char** environ;

namespace plix::helper {

namespace {

// Ends the process at once: static destructors would stop the supervised processes, which outlive the helper.
[[noreturn]] void endProcess() {
    // _Exit does not flush the standard streams, so buffered log lines would be lost without these
    // two calls.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(EXIT_SUCCESS);
}

// The directory exists while systemd is the running init system. Any root but the real one counts
// as having no systemd, so work on such a root leaves the units of the running system alone.
bool systemdRuns(const SystemRoot& root) {
    return root.isRealRoot() && QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

// Starts a program, in a session of its own when detached; -1 when it cannot start.
pid_t spawnProgram(const QStringList& arguments, bool detached) {
    std::vector<QByteArray> bytes;
    for (const QString& a : arguments) bytes.push_back(QFile::encodeName(a));
    // These pointers refer to the text owned by bytes, which must stay alive and unchanged until
    // posix_spawn has returned.
    std::vector<char*> argv;
    for (auto& b : bytes) argv.push_back(b.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (detached) posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so the first argument has to be a path to the program. It
    // returns an error number instead of setting errno.
    const int spawned = ::posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return spawned == 0 ? pid : -1;
}

// Answers as a shell does: the program's own exit status, 127 when it cannot start, and 128 plus
// the signal number when a signal ended it, so SIGTERM (15) gives 143.
int runAndWait(const QStringList& arguments) {
    const pid_t pid = spawnProgram(arguments, false);
    if (pid < 0) return 127;
    int status = 0;
    // A signal can interrupt the wait before the child has ended; status is only filled once
    // waitpid returns the child.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A file that is already gone counts as removed, so a run after a partly finished one gets past
// the files deleted before.
std::expected<void, UninstallError> removeFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT) {
        return std::unexpected(
            UninstallError{UninstallErrorKind::fileRemovalFailed,
                           path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno))});
    }
    return {};
}

UninstallError identityError(const QString& detail) { return {UninstallErrorKind::identityUnavailable, detail}; }

}  // namespace

QString UninstallError::description() const {
    switch (kind) {
    case UninstallErrorKind::notRunningFromBlessedLocation:
        return QStringLiteral("notRunningFromBlessedLocation(location: ") + detail + QLatin1Char(')');
    case UninstallErrorKind::launchctlFailure: return QStringLiteral("launchctlFailure(statusCode: %1)").arg(status);
    case UninstallErrorKind::notProcessId:
        return QStringLiteral("notProcessId(invalidArgument: ") + detail + QLatin1Char(')');
    case UninstallErrorKind::fileRemovalFailed: return QStringLiteral("The file could not be removed: ") + detail;
    case UninstallErrorKind::identityUnavailable: return detail;
    }
    return detail;
}

namespace Uninstaller {

// For PID 812 the copy's arguments are the location, "uninstall" and "812"; under systemd the same
// three follow systemd-run and its two options.
QStringList secondCopyCommandLine(const QString& location, pid_t pid, bool underSystemd) {
    const QStringList copy{location, QStringLiteral("uninstall"), QString::number(pid)};
    // Outside the helper's unit: stopping the unit must not take the second copy with it.
    if (underSystemd)
        return QStringList{QStringLiteral("/usr/bin/systemd-run"), QStringLiteral("--collect"),
                           QStringLiteral("--quiet")} +
               copy;
    return copy;
}

UninstallError uninstallFromRequest(const SystemRoot& root) {
    helperLog(QStringLiteral("uninstall requested, PID %1").arg(::getpid()));
    auto location = CodeInfo::currentCodeLocation();
    if (!location) return identityError(location.error().description());
    // Under systemd the program spawned here is systemd-run, and the service manager starts the
    // copy. Otherwise the copy is a direct child, whose own session keeps it out of this process's
    // group and terminal.
    if (spawnProgram(secondCopyCommandLine(*location, ::getpid(), systemdRuns(root)), true) < 0) {
        helperLog(QStringLiteral("the second copy could not be started"));
    }
    helperLog(QStringLiteral("about to exit..."));
    endProcess();
}

std::expected<pid_t, UninstallError> parseProcessId(const QString& text) {
    const UninstallError invalid{UninstallErrorKind::notProcessId, text};
    QString digits = text;
    if (digits.startsWith(QLatin1Char('+')) || digits.startsWith(QLatin1Char('-'))) digits.remove(0, 1);
    if (digits.isEmpty()) return std::unexpected(invalid);
    // toInt alone would also take surrounding spaces, so the characters are checked first. "+812"
    // gives 812, while "-812" passes this loop and is refused by the range check below.
    for (QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::unexpected(invalid);
    }
    bool ok = false;
    // The sign is converted too, so a negative number stays negative for the range check. Text
    // beyond 32 bits, such as "4294967296", clears ok.
    const qint32 number = text.toInt(&ok, 10);
    if (!ok) return std::unexpected(invalid);
    // 0 and negative numbers name process groups that include this process, 1 never ends, nor does this
    // process while it waits: each would make the wait endless.
    if (number <= 1 || number == ::getpid()) return std::unexpected(invalid);
    return static_cast<pid_t>(number);
}

UninstallError uninstallFromCommandLine(const QStringList& arguments, const SystemRoot& root) {
    // Without a PID the removal starts at once. A PID that does not parse ends the call before
    // anything is touched.
    if (arguments.size() >= 2) {
        auto pid = parseProcessId(arguments.at(1));
        if (!pid) return pid.error();
        // Signal 0 delivers nothing and only asks whether the process exists. EPERM means that it
        // exists but may not be signalled, so the wait goes on; errno is read only after kill has
        // failed.
        while (::kill(*pid, 0) == 0 || errno == EPERM) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            helperLog(QStringLiteral("PID %1 waited 50ms for PID %2").arg(::getpid()).arg(*pid));
        }
        helperLog(QStringLiteral("PID %1 done waiting for PID %2").arg(::getpid()).arg(*pid));
    }
    return uninstall(root, systemctlCommand(root));
}

ServiceManagerCommand systemctlCommand(const SystemRoot& root) {
    // An empty command makes uninstall skip both of its service manager calls and still delete the
    // files.
    if (!systemdRuns(root)) return {};
    return [](const QStringList& arguments) {
        return runAndWait(QStringList{QStringLiteral("/bin/systemctl")} + arguments);
    };
}

UninstallError uninstall(const SystemRoot& root, const ServiceManagerCommand& serviceManager) {
    auto constants = SharedConstants::fromEmbeddedPropertyLists(root);
    if (!constants) return identityError(constants.error().description());
    auto location = CodeInfo::currentCodeLocation();
    if (!location) return identityError(location.error().description());
    // Canonical paths are compared so that a symbolic link on the way to the installed file does
    // not count as a difference. The check stands before the first change, so a copy run from
    // another folder removes nothing.
    if (QFileInfo(*location).canonicalFilePath() != QFileInfo(constants->blessedLocation).canonicalFilePath()) {
        return {UninstallErrorKind::notRunningFromBlessedLocation, *location};
    }
    // systemctl is given unit names, not paths: the file name of "/etc/systemd/system/x.service"
    // is "x.service".
    const QString serviceUnit = QFileInfo(constants->blessedPropertyListLocation).fileName();
    const QString socketUnit = QFileInfo(constants->blessedSocketUnitLocation).fileName();
    if (serviceManager) {
        helperLog(QStringLiteral("about to wait for launchctl..."));
        // The units are stopped while their files still exist. The socket goes along with the
        // service, as a listening socket could start the service again. A failure here returns
        // with every file still in place.
        const int status =
            serviceManager({QStringLiteral("disable"), QStringLiteral("--now"), socketUnit, serviceUnit});
        if (status != 0) return {UninstallErrorKind::launchctlFailure, {}, status};
    }
    helperLog(QStringLiteral("unloaded from launchctl"));
    for (const QString& unit : {constants->blessedSocketUnitLocation, constants->blessedPropertyListLocation}) {
        if (auto removed = removeFile(unit); !removed) return removed.error();
    }
    // The reload has to follow the deletion, so that systemd drops the units whose files are gone.
    // Its status does not stop the removal.
    if (serviceManager) serviceManager({QStringLiteral("daemon-reload")});
    helperLog(QStringLiteral("property list deleted"));
    // Linux lets a running executable be unlinked; its contents stay available to this process
    // until it ends.
    if (auto removed = removeFile(constants->blessedLocation); !removed) return removed.error();
    helperLog(QStringLiteral("helper tool deleted"));
    // The record of authorized clients is the install's too; its folder goes when nothing else is in it.
    if (auto removed = removeFile(constants->authorizedClientsLocation); !removed) return removed.error();
    QDir().rmdir(QFileInfo(constants->authorizedClientsLocation).absolutePath());
    helperLog(QStringLiteral("uninstall completed, exiting..."));
    endProcess();
}

}  // namespace Uninstaller

}  // namespace plix::helper
