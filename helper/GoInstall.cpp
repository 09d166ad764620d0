/*
 * Runs the Go install script as root on an archive that lies in a folder of the requesting user.
 * installGo opens that folder once, checks owner and mode on the open descriptor, and reaches the
 * archive, the log and the status file relative to it, so swapping the path afterwards changes
 * nothing. The script's result is both returned and written back through writeInto, the log before
 * the status. A refusal returns status 1 with the reason and writes nothing into the folder.
 */
#include "helper/GoInstall.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helper/GoInstallScript.h"
#include "helper/HelperLog.h"
#include "helper/RootCommandRunner.h"
#include "helper/messages/SystemRoot.h"

namespace plix::helper {
namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// Owns one descriptor and closes it on every return path. It cannot be copied, because two owners
// would close the same number twice, and the second close could hit a descriptor opened in the
// meantime.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

private:
    int fd_;
};

// Root writes inside the requester's folder only through the folder's descriptor, so nothing placed on the way
// (a link in place of the folder or of a file) can send a write elsewhere; the files become the requester's.
bool writeInto(int folder, const QString& name, const QByteArray& bytes, uid_t owner, gid_t group) {
    const QByteArray file = QFile::encodeName(name);
    ::unlinkat(folder, file.constData(), 0);
    // The unlink clears a leftover of an earlier run; O_EXCL then insists on a file created here,
    // so a name that reappears in between, even as a link, makes the open fail.
    Descriptor fd(::openat(folder, file.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) return false;
    if (::fchown(fd.get(), owner, group) != 0) return false;
    qsizetype written = 0;
    // A write may take only part of the bytes: if 4 of 10 are taken, the next call starts at
    // offset 4 and asks for 6. A result of 0 counts as failure, since the loop would otherwise
    // make no progress.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        written += n;
    }
    return ::fsync(fd.get()) == 0;
}

RootCommandResult refused(const QString& reason) {
    helperLog(QStringLiteral("Refused to install Go: ") + reason);
    return {1, std::nullopt, reason};
}

}  // namespace

const char* goInstallScript() { return kGoInstallScript; }

RootCommandResult installGo(const GoInstallCommand& command, uid_t requester) {
    helperLog(QStringLiteral("Installing Go from ") + command.archivePath());
    Descriptor folder(::open(QFile::encodeName(command.folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return refused(command.folder + QStringLiteral(" cannot be opened: ") + errnoText());
    struct stat info {};
    if (::fstat(folder.get(), &info) != 0 || !S_ISDIR(info.st_mode)) return refused(command.folder + QStringLiteral(" is not a folder"));
    // Any permission bit for group or others refuses the folder: 0700 passes, while 0750 leaves
    // 050 after the mask.
    if (info.st_uid != requester || (info.st_mode & 077) != 0)
        return refused(command.folder + QStringLiteral(" is not a private folder of the requesting user"));
    const uid_t owner = info.st_uid;
    const gid_t group = info.st_gid;

    Descriptor archive(::openat(folder.get(), QFile::encodeName(command.archiveName).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat archiveInfo {};
    if (!archive.valid() || ::fstat(archive.get(), &archiveInfo) != 0 || !S_ISREG(archiveInfo.st_mode))
        return refused(command.archivePath() + QStringLiteral(" is not a file"));

    const QString prefix = SystemRoot::fromEnvironment().path(QStringLiteral("/usr/local"));
    // After -c and the script, bash takes "install-go" as $0, the checksum as $1 and the prefix as
    // $2. The environment is spelled out here instead of being passed on from the helper.
    const RootProgramResult run =
        runProgram({QStringLiteral("/bin/bash"), QStringLiteral("-c"), QString::fromUtf8(goInstallScript()), QStringLiteral("install-go"),
                    command.sha256, prefix},
                   Environment{{QStringLiteral("PATH"), QString::fromLatin1(kSystemPath)}, {QStringLiteral("LANG"), QStringLiteral("C.UTF-8")}},
                   QStringLiteral("/"), archive.get());
    RootCommandResult result{run.status, readPipeText(run.output), readPipeText(run.error)};
    QByteArray log = run.output + run.error;
    // A program that never ran has no output, so the reason takes the log's place and the status
    // becomes -1.
    if (!run.launchFailure.isEmpty()) {
        result = {-1, std::nullopt, run.launchFailure};
        log = run.launchFailure.toUtf8() + '\n';
    }
    logRootCommandResult(result);
    // The log first: the status is what the application waits for, and it reads the log once the status is there.
    if (!writeInto(folder.get(), GoInstallCommand::logName, log, owner, group))
        helperLog(QStringLiteral("Could not write the Go installer's log: ") + errnoText());
    const QString temporary = GoInstallCommand::statusName + QStringLiteral(".tmp");
    // Written under a temporary name and renamed within the folder, so a reader sees a complete
    // status and never half a number.
    if (!writeInto(folder.get(), temporary, QByteArray::number(result.terminationStatus) + '\n', owner, group) ||
        ::renameat(folder.get(), QFile::encodeName(temporary).constData(), folder.get(),
                   QFile::encodeName(GoInstallCommand::statusName).constData()) != 0)
        helperLog(QStringLiteral("Could not write the Go installer's status: ") + errnoText());
    return result;
}

}  // namespace plix::helper
