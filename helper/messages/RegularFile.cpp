#include "helper/messages/RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plix::helper {

std::expected<OpenedFile, QString> openRegularFile(const QString& path, int extraFlags) {
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | extraFlags);
    if (fd < 0) return std::unexpected(path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno)));
    OpenedFile opened{fd};
    if (::fstat(fd, &opened.info) != 0 || !S_ISREG(opened.info.st_mode)) {
        ::close(fd);
        return std::unexpected(path + QStringLiteral(": not a regular file"));
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const QString reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return std::unexpected(path + QStringLiteral(": ") + reason);
    }
    return opened;
}

std::expected<QByteArray, QString> readRegularFile(const QString& path, int extraFlags) {
    auto opened = openRegularFile(path, extraFlags);
    if (!opened) return std::unexpected(opened.error());
    QFile file;
    if (!file.open(opened->fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(opened->fd);
        return std::unexpected(path + QStringLiteral(": ") + file.errorString());
    }
    return file.readAll();
}

}  // namespace plix::helper
