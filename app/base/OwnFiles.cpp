/*
 * Reads and rewrites files that belong to the user running the process. An edit starts with
 * openOwnFileForEdit, which resolves a link, checks the owners and returns the path to write to
 * along with the old bytes. The new bytes then go to that path through replaceFileAtomically, or
 * through rewriteOwnFile, which keeps hard links together. Failures come back as a text that names
 * the path, built from errno.
 */
#include "app/base/OwnFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plix {
namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

}  // namespace

std::expected<std::optional<RegularFile>, QString> readRegularFile(const QString& path) {
    // Without O_NONBLOCK, opening a named pipe that has no writer would wait here, before the file
    // type can be checked.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is no error: the result holds an empty optional, distinct from a file
        // with no bytes.
        if (errno == ENOENT) return std::optional<RegularFile>();
        return std::unexpected(path + QStringLiteral(" could not be read: ") + errnoText());
    }
    RegularFile file;
    auto fail = [&](const QString& reason) {
        ::close(fd);
        return std::unexpected(reason);
    };
    // Asked of the descriptor, not the path, so the type and owner are those of the very file that
    // is read.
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
    // stat follows links, so a linked folder is judged by the owner of the folder it leads to.
    if (::stat(QFile::encodeName(folder).constData(), &info) != 0)
        return std::unexpected(folder + QStringLiteral(" could not be opened: ") + errnoText());
    if (info.st_uid != ::geteuid()) return std::unexpected(folder + QStringLiteral(" belongs to another user"));
    return {};
}

std::expected<EditedFile, QString> openOwnFileForEdit(const QString& folder, const QString& name) {
    if (auto own = ownFolder(folder); !own) return std::unexpected(own.error());
    QString target = folder + QLatin1Char('/') + name;
    // The link's end becomes the target, because a rename onto the link itself would replace the
    // link with a plain file. The folder at that end must pass the owner check too.
    if (const QFileInfo link(target); link.isSymLink()) {
        const QString end = link.canonicalFilePath();
        if (end.isEmpty()) return std::unexpected(target + QStringLiteral(" is a link to a file that does not exist"));
        target = end;
        if (auto own = ownFolder(QFileInfo(target).absolutePath()); !own) return std::unexpected(own.error());
    }
    auto file = readRegularFile(target);
    if (!file) return std::unexpected(file.error());
    EditedFile edited{target, std::nullopt};
    // No bytes tell the caller that the file does not exist yet.
    if (!*file) return edited;
    if ((*file)->info.st_uid != ::geteuid())
        return std::unexpected(target + QStringLiteral(" belongs to another user"));
    // A rename needs write permission on the folder only, so a read-only file would be replaced
    // despite its mode unless it is refused here.
    if (((*file)->info.st_mode & S_IWUSR) == 0) return std::unexpected(target + QStringLiteral(" is read-only"));
    edited.bytes = std::move((*file)->bytes);
    return edited;
}

std::expected<void, QString> replaceFileAtomically(const QString& path, const QByteArray& bytes,
                                                   std::optional<mode_t> mode) {
    const QByteArray name = QFile::encodeName(path);
    struct stat existing {};
    const bool replacing = ::stat(name.constData(), &existing) == 0;
    // A mode given by the caller comes first, then the replaced file's, then the default for new
    // files: with a umask of 022, 0666 gives 0644.
    if (!mode && replacing) mode = existing.st_mode & 07777;
    if (!mode) {
        // The umask can only be read by setting it, so it is put back at once.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    const QFileInfo info(path);
    // Made in the target's own folder, because rename works only within one file system.
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                             QStringLiteral(".plix-XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(path + QStringLiteral(" could not be written: ") + errnoText());
    auto fail = [&](const QString& step) {
        // The text is built before close and unlink, which may change errno.
        const QString reason = path + QStringLiteral(" could not be ") + step + QStringLiteral(": ") + errnoText();
        ::close(fd);
        ::unlink(temporary.constData());
        return std::unexpected(reason);
    };
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(QStringLiteral("written"));
        written += n;
    }
    // The replaced file's owner and group stay (a group the folder or the user gave it).
    struct stat made {};
    if (replacing && ::fstat(fd, &made) == 0 && (made.st_uid != existing.st_uid || made.st_gid != existing.st_gid) &&
        ::fchown(fd, existing.st_uid, existing.st_gid) != 0)
        return fail(QStringLiteral("written with its owner"));
    // Set after the owner, since a change of owner can clear the set-user-ID and set-group-ID
    // bits. Until here the file has the 0600 that mkostemp gives it.
    if (::fchmod(fd, *mode) != 0) return fail(QStringLiteral("given its mode"));
    // Flushed before the rename, so that after a crash the name does not lead to a file whose
    // content never reached the disk.
    if (::fsync(fd) != 0) return fail(QStringLiteral("flushed"));
    // The descriptor is closed from here on: only the temporary file is left to remove.
    auto failClosed = [&](const char* step) {
        const QString reason =
            path + QStringLiteral(" could not be ") + QLatin1String(step) + QStringLiteral(": ") + errnoText();
        ::unlink(temporary.constData());
        return std::unexpected(reason);
    };
    if (::close(fd) != 0) return failClosed("written");
    // Whoever opens the path gets either the whole old file or the whole new one.
    if (::rename(temporary.constData(), name.constData()) != 0) return failClosed("replaced");
    return {};
}

std::expected<void, QString> rewriteOwnFile(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    // A file with several hard links is written in place below, as a rename would give this name a
    // new file and leave the other names with the old content. This path is not atomic: a failure
    // midway leaves the file partly written.
    if (::stat(name.constData(), &info) != 0 || info.st_nlink < 2) return replaceFileAtomically(path, bytes, mode);
    const int fd = ::open(name.constData(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(path + QStringLiteral(" could not be written: ") + errnoText());
    const auto fail = [&](const QString& reason) {
        ::close(fd);
        return std::unexpected(path + reason);
    };
    struct stat opened {};
    // The path could lead elsewhere by the time it is opened, so inode and device must match the
    // file that stat saw.
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != info.st_ino ||
        opened.st_dev != info.st_dev || opened.st_uid != ::geteuid())
        return fail(QStringLiteral(" changed while it was edited"));
    // Before the new bytes go in, so a secret never stands in a file others may read.
    if (mode && ::fchmod(fd, *mode) != 0) return fail(QStringLiteral(" could not be written: ") + errnoText());
    for (qsizetype written = 0; written < bytes.size();) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + written, size_t(bytes.size() - written), off_t(written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(QStringLiteral(" could not be written: ") + errnoText());
        written += n;
    }
    // Cuts off the old tail: 10 new bytes over 25 old ones would otherwise leave 15 behind.
    if (::ftruncate(fd, off_t(bytes.size())) != 0 || ::fsync(fd) != 0)
        return fail(QStringLiteral(" could not be written: ") + errnoText());
    if (::close(fd) != 0) return std::unexpected(path + QStringLiteral(" could not be written: ") + errnoText());
    return {};
}

}  // namespace plix
