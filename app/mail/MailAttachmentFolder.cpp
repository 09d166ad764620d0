/*
 * Deletes the attachment folder of one mail, working from open descriptors rather than from paths.
 * The stored id is first reduced to one plain name, then the mail folder is opened, the named
 * folder is opened relative to it, emptied depth first, and finally removed through the parent's
 * descriptor. Errors are returned as text. Inside the tree a failed entry does not stop the rest,
 * and the first failure is the one reported.
 */
#include "app/mail/MailAttachmentFolder.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/services/Mailservice.h"

namespace plix {
namespace {

QString reason(const QString& what, int error) { return what + ": " + QString::fromLocal8Bit(std::strerror(error)); }

// Empties the open folder: every entry is looked at without following it, folders are entered by descriptor, so a
// link swapped in meanwhile is never walked. Deep trees stop at a bound instead of running out of descriptors.
std::expected<void, QString> emptyFolder(int folder, const QString& path, int depth) {
    // Each level holds two descriptors, the folder's own and the copy it is listed through, so
    // levels 0 to 32 take about 66 at the deepest.
    if (depth > 32) return std::unexpected(path + " is nested too deeply");
    // closedir closes the descriptor its stream was made from, while `folder` belongs to the
    // caller and is still needed for the calls below. The copy shares its read position, so
    // `folder` must come freshly opened.
    const int listed = ::dup(folder);
    if (listed < 0) return std::unexpected(reason(path, errno));
    DIR* entries = ::fdopendir(listed);
    if (!entries) {
        // Saved first, as close may change errno.
        const int error = errno;
        ::close(listed);
        return std::unexpected(reason(path, error));
    }
    std::expected<void, QString> result;
    // Keeps the first failure and lets the loop go on, so that one stubborn entry does not keep
    // the others from being removed.
    auto keep = [&](std::expected<void, QString> step) {
        if (!step && result) result = std::move(step);
    };
    while (dirent* entry = ::readdir(entries)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        const QString entryPath = path + '/' + QString::fromLocal8Bit(name);
        struct stat info {};
        if (::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            keep(std::unexpected(reason(entryPath, errno)));
            continue;
        }
        if (S_ISDIR(info.st_mode)) {
            const int inner = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (inner < 0) {
                keep(std::unexpected(reason(entryPath, errno)));
                continue;
            }
            keep(emptyFolder(inner, entryPath, depth + 1));
            ::close(inner);
            // Tried even when emptying failed. It then fails too, but the earlier and more telling
            // reason is kept.
            if (::unlinkat(folder, name, AT_REMOVEDIR) != 0) keep(std::unexpected(reason(entryPath, errno)));
        } else if (::unlinkat(folder, name, 0) != 0) {
            keep(std::unexpected(reason(entryPath, errno)));
        }
    }
    ::closedir(entries);
    return result;
}

}  // namespace

std::optional<QString> mailAttachmentFolderName(const QString& storedID) {
    // The checks come after the removal because it can produce a refused name: "id_" becomes empty
    // and ".id_." becomes "..".
    const QString name = QString(storedID).remove(QStringLiteral("id_"));
    if (name.isEmpty() || name == u"." || name == u".." || name.contains('/') || name.contains(QChar(0)))
        return std::nullopt;
    return name;
}

std::expected<void, QString> removeMailAttachmentFolder(const QString& storedID) {
    const std::optional<QString> name = mailAttachmentFolderName(storedID);
    if (!name) return std::unexpected(QStringLiteral("The mail's id names no attachment folder of its own"));
    const QString mailFolder = Mailservice::attachmentFolder();  // <base>/Log/mail/, made when missing
    const QString path = mailFolder + *name;
    const int parent = ::open(QFile::encodeName(mailFolder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) return std::unexpected(reason(mailFolder, errno));
    const QByteArray entry = QFile::encodeName(*name);
    const int folder = ::openat(parent, entry.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        const int error = errno;
        ::close(parent);
        // These two codes are what opening a link or a plain file as a folder gives here. Any
        // other failure, a missing folder included, is reported with the system's text.
        return std::unexpected(error == ELOOP || error == ENOTDIR ? path + " is not a folder" : reason(path, error));
    }
    std::expected<void, QString> emptied = emptyFolder(folder, path, 0);
    ::close(folder);
    // Only an emptied folder is removed, by name in the parent still held open. AT_REMOVEDIR
    // refuses anything that is not a folder, such as a link put in its place.
    if (emptied && ::unlinkat(parent, entry.constData(), AT_REMOVEDIR) != 0)
        emptied = std::unexpected(reason(path, errno));
    ::close(parent);
    return emptied;
}

}  // namespace plix
