/*
 * Reads the files of a mail that was handed over as a folder. A folder path is first checked to be
 * a direct, private child of the mail folder; each file is then opened relative to its folder and
 * checked again on the open descriptor, so that the size and bytes belong to the very file
 * examined. mailPart joins this with the store: it prefers the stored text and turns to the folder
 * only when that is missing or empty.
 */
#include "app/mail/MailSourceFiles.h"

#include <QDir>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "app/mail/PersistenceController.h"
#include "app/mail/MailModel.h"
#include "app/services/Mailservice.h"

namespace plix {
namespace {

QString errnoText() { return QString::fromLocal8Bit(std::strerror(errno)); }

// No permission at all for group and others: 0700 and 0600 pass, 0750 does not, since 0750 & 077
// leaves 050.
bool onlyOurs(const struct stat& info) { return info.st_uid == ::geteuid() && (info.st_mode & 077) == 0; }

class Descriptor {
public:
    // Takes ownership, and accepts -1 from a failed open, for which nothing is closed.
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::expected<QString, QString> checkedMailFolder(const QString& folder, const QString& mailFolder) {
    const QString root = QFileInfo(mailFolder).canonicalFilePath();
    const QFileInfo given(folder);
    if (root.isEmpty() || !given.isAbsolute())
        return std::unexpected(QStringLiteral("The mail folder ") + folder + " is not in " + mailFolder);
    // Canonical and given alike: no link anywhere on the way.
    const QString canonical = given.canonicalFilePath();
    // With the root /b/Log/mail, "/b/Log/mail/7" passes. "/b/Log/mail/7/sub" fails as its parent
    // is not the root, and "/b/Log/mail/../x" as it resolves to /b/Log/x. cleanPath lets a
    // trailing slash through. A path that does not exist has an empty canonical form.
    if (canonical.isEmpty() || canonical != QDir::cleanPath(folder) || QFileInfo(canonical).path() != root)
        return std::unexpected(QStringLiteral("The mail folder ") + folder + " is not a folder of " + root);
    struct stat parent {};
    // Looser than for the mail's own folder: others may read the root but not write to it, so 0755
    // passes and 0775 does not.
    if (::lstat(root.toLocal8Bit().constData(), &parent) != 0 || parent.st_uid != ::geteuid() ||
        (parent.st_mode & 022) != 0)
        return std::unexpected(QStringLiteral("The mail folder ") + root + " is not this user's alone");
    struct stat own {};
    if (::lstat(canonical.toLocal8Bit().constData(), &own) != 0 || !S_ISDIR(own.st_mode) || !onlyOurs(own))
        return std::unexpected(QStringLiteral("The mail folder ") + canonical + " is not this user's alone");
    return canonical;
}

namespace {

struct OpenedFile {
    std::unique_ptr<Descriptor> fd;  // null: there is no file of that name
    qint64 size = 0;
};

std::expected<OpenedFile, QString> openMailFolderFile(const QString& folder, const char* name) {
    const QString path = folder + '/' + QLatin1String(name);
    const Descriptor directory(
        ::open(folder.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    // Checked again although checkedMailFolder did so by path, because the path may lead to
    // another folder by now; from here on the descriptor is what counts.
    if (directory.get() < 0 || ::fstat(directory.get(), &info) != 0 || !onlyOurs(info))
        return std::unexpected(QStringLiteral("The mail folder ") + folder + " is not this user's alone");
    // Non-blocking: a FIFO put there must not hold the reader.
    auto file =
        std::make_unique<Descriptor>(::openat(directory.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file->get() < 0) {
        // A missing file is a normal answer, given as a null descriptor. A link under that name
        // fails with another code and is an error.
        if (errno == ENOENT) return OpenedFile{};
        return std::unexpected(QStringLiteral("Could not read ") + path + ": " + errnoText());
    }
    // A link count other than 1 means the same file also has a name elsewhere, so it is refused
    // along with folders, FIFOs and devices.
    if (::fstat(file->get(), &info) != 0 || !S_ISREG(info.st_mode) || !onlyOurs(info) || info.st_nlink != 1)
        return std::unexpected(QStringLiteral("The mail file ") + path + " is not this user's alone");
    return OpenedFile{std::move(file), qint64(info.st_size)};
}

}  // namespace

std::expected<std::optional<qint64>, QString> mailFolderFileSize(const QString& folder, const char* name) {
    auto opened = openMailFolderFile(folder, name);
    if (!opened) return std::unexpected(opened.error());
    return opened->fd ? std::optional<qint64>(opened->size) : std::nullopt;
}

std::expected<std::optional<QByteArray>, QString> readMailFolderFile(const QString& folder, const char* name,
                                                                     qint64 limit) {
    auto opened = openMailFolderFile(folder, name);
    if (!opened) return std::unexpected(opened.error());
    if (!opened->fd) return std::optional<QByteArray>();
    const QString path = folder + '/' + QLatin1String(name);
    // Checked before the buffer is allocated, so an oversized file costs no memory.
    if (opened->size > limit)
        return std::unexpected(QStringLiteral("The mail file ") + path + " is larger than " + QString::number(limit) +
                               " bytes");
    QByteArray bytes(qsizetype(opened->size), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(opened->fd->get(), bytes.data() + done, std::size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(QStringLiteral("Could not read ") + path + ": " + errnoText());
        // The file shrank since its size was taken. If 1000 bytes were expected and 600 came,
        // truncate below cuts off the 400 that were never initialized. Bytes added after the size
        // was taken are not read.
        if (n == 0) break;
        done += n;
    }
    bytes.truncate(done);
    return std::optional<QByteArray>(std::move(bytes));
}

std::optional<QString> mailPart(const CDMail& mail, MailPart part) {
    std::optional<QString> stored;
    const char* name = nullptr;
    switch (part) {
    case MailPart::html: stored = mail.html(), name = mailfiles::html; break;
    case MailPart::text: stored = mail.text(), name = mailfiles::text; break;
    case MailPart::textAsHtml: stored = mail.textAsHtml(), name = mailfiles::textAsHtml; break;
    case MailPart::raw: stored = mail.raw(), name = mailfiles::source; break;
    }
    const std::optional<QString> folder = mail.sourceFolder();
    // Text in the record wins. From here on each failure returns `stored`, which is empty or
    // nothing, so a caller cannot tell an unreadable folder from a mail without that part.
    if ((stored && !stored->isEmpty()) || !folder || folder->isEmpty()) return stored;
    const auto checked = checkedMailFolder(*folder, Mailservice::attachmentFolder());
    if (!checked) return stored;
    const auto bytes = readMailFolderFile(*checked, name);
    if (!bytes || !*bytes) return stored;
    // Bytes that are not valid UTF-8 become replacement characters, so a source in another
    // encoding does not come back byte for byte.
    return QString::fromUtf8(**bytes);
}

}  // namespace plix
