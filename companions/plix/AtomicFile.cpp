#include "companions/plix/AtomicFile.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace plix::tool {
namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode) {
    const QFileInfo info(path);
    QByteArray temporary = QFile::encodeName(info.absolutePath() + "/." + info.fileName() + ".XXXXXX");
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return QStringLiteral("%1 could not be written: %2").arg(path, errnoText());
    auto fail = [&](const QString& step) {
        const QString reason = errnoText();
        ::close(fd);
        ::unlink(temporary.constData());
        return QStringLiteral("%1 could not be %2: %3").arg(path, step, reason);
    };
    // A replaced file keeps its owner and group.
    struct stat existing {}, made {};
    if (::stat(QFile::encodeName(path).constData(), &existing) == 0 && ::fstat(fd, &made) == 0 &&
        (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) && ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return fail(QStringLiteral("written with its owner"));
    if (::fchmod(fd, mode) != 0) return fail(QStringLiteral("written"));
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(QStringLiteral("written"));
        done += n;
    }
    if (::fsync(fd) != 0) return fail(QStringLiteral("written"));
    if (::close(fd) != 0) {
        const QString reason = errnoText();
        ::unlink(temporary.constData());
        return QStringLiteral("%1 could not be written: %2").arg(path, reason);
    }
    if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0) {
        const QString reason = errnoText();
        ::unlink(temporary.constData());
        return QStringLiteral("%1 could not be replaced: %2").arg(path, reason);
    }
    return std::nullopt;
}

std::optional<QString> removeFile(const QString& path) {
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return QStringLiteral("%1 could not be removed: %2").arg(path, errnoText());
    return std::nullopt;
}

}  // namespace plix::tool
