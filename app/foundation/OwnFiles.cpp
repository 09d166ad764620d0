/*
 * Reads files that are about to be edited and refuses those that are not the user's own.
 * openOwnFileForEdit checks the folder, follows a link to its end, checks that folder too, and
 * then reads through readRegularFile. Failures come back as sentences that start with the path; a
 * file that does not exist is no failure but an empty optional.
 */
#include "app/foundation/OwnFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plix {
namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

std::expected<std::optional<RegularFile>, QString> readRegularFile(const QString& path) {
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one; both are then turned away by the type check.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return std::optional<RegularFile>();
        return std::unexpected(path + QStringLiteral(" could not be read: ") + errnoText());
    }
    RegularFile file;
    // The reason is built before the call, so closing the descriptor cannot change the errno it
    // quotes.
    auto fail = [&](const QString& reason) {
        ::close(fd);
        return std::unexpected(reason);
    };
    // Asked of the open descriptor, not the path, so type, owner and mode belong to the very file
    // whose bytes are read.
    if (::fstat(fd, &file.info) != 0) return fail(path + QStringLiteral(" could not be read: ") + errnoText());
    if (!S_ISREG(file.info.st_mode)) return fail(path + QStringLiteral(" is not a regular file"));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(path + QStringLiteral(" could not be read: ") + errnoText());
        if (n == 0) break;
        file.bytes.append(buffer, qsizetype(n));
    }
    ::close(fd);
    return std::optional<RegularFile>(std::move(file));
}

std::expected<void, QString> ownFolder(const QString& folder) {
    struct stat info {};
    // stat follows links, so the owner of the folder a link leads to is what counts.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return std::unexpected(folder + QStringLiteral(" could not be opened: ") + errnoText());
    if (info.st_uid != ::geteuid()) return std::unexpected(folder + QStringLiteral(" belongs to another user"));
    return {};
}

std::expected<EditedFile, QString> openOwnFileForEdit(const QString& folder, const QString& name) {
    if (auto own = ownFolder(folder); !own) return std::unexpected(own.error());
    QString target = folder + QLatin1Char('/') + name;
    if (const QFileInfo link(target); link.isSymLink()) {
        const QString end = link.canonicalFilePath();
        if (end.isEmpty()) return std::unexpected(target + QStringLiteral(" is a link to a file that does not exist"));
        // From here on the link's end is the target, and it is also the path handed back to the
        // caller.
        target = end;
        if (auto own = ownFolder(QFileInfo(target).absolutePath()); !own) return std::unexpected(own.error());
    }
    auto file = readRegularFile(target);
    if (!file) return std::unexpected(file.error());
    EditedFile edited{target, std::nullopt};
    // Nothing there yet: the path is returned without bytes, which differs from an existing empty
    // file.
    if (!*file) return edited;
    if ((*file)->info.st_uid != ::geteuid()) return std::unexpected(target + QStringLiteral(" belongs to another user"));
    if (((*file)->info.st_mode & S_IWUSR) == 0) return std::unexpected(target + QStringLiteral(" is read-only"));
    edited.bytes = std::move((*file)->bytes);
    return edited;
}

}  // namespace plix
