/*
 * Finds resource files, reads them as text and writes configuration files so that readers never
 * meet a half-written one. Both text readers go through readBytes and differ in how they treat
 * invalid UTF-8. Both writers fill a temporary file in the target's folder first:
 * createFileUnlessExists then links it to the final name and leaves an existing file alone, while
 * replaceFile renames it over the old one.
 */
#include "app/base/ResourceFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/base/Logging.h"

namespace plix {

// Unlike Paths::appResourcePath, which ends the program, a missing resource gives no value here. A
// folder of that name counts as missing too.
std::optional<QString> resourcePath(const QString& folder, const QString& fileName) {
    QString path = Paths::resourcesDir() + "/" + (folder.isEmpty() ? fileName : folder + "/" + fileName);
    if (fileName.isEmpty() || !QFileInfo(path).isFile()) return std::nullopt;
    return path;
}

namespace {
std::optional<QByteArray> readBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    QByteArray bytes = file.readAll();
    // readAll() also returns what it got before an error, so only error() tells a partly read file
    // from a whole one.
    if (file.error() != QFileDevice::NoError) return std::nullopt;
    return bytes;
}
}  // namespace

std::optional<QString> readTextRepairing(const QString& path) {
    auto bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    return QString::fromUtf8(*bytes);
}

std::optional<QString> readValidUtf8(const QString& path) {
    auto bytes = readBytes(path);
    if (!bytes) return std::nullopt;
    return decodeValidUtf8(*bytes);
}

std::optional<QString> decodeValidUtf8(const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error; otherwise the decoder
    // would keep it back for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) return std::nullopt;
    return text;
}

CreateResult createFileUnlessExists(const QString& path, const QByteArray& bytes, QString* error) {
    QFileInfo info(path);
    // exists() follows links and is false for a link to nothing, hence the second test: such a
    // link also counts as existing.
    if (info.exists() || info.isSymLink()) return CreateResult::existed;
    // Written under a private name first, then linked into place: link() refuses an existing target, so a file
    // that appeared meanwhile is kept, and readers never see a half-written file.
    QString temp = info.absolutePath() + "/." + info.fileName() + ".XXXXXX";
    // mkstemp writes the name it chose over the XXXXXX, so link and unlink below must use this
    // same buffer.
    QByteArray pattern = QFile::encodeName(temp);
    int fd = mkstemp(pattern.data());
    auto fail = [&](const QString& reason) {
        if (error) *error = reason;
        return CreateResult::failed;
    };
    if (fd < 0) return fail(QString::fromLocal8Bit(std::strerror(errno)));
    qsizetype written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += n;
    }
    // mkstemp creates the file with mode 0600; fchmod sets 0644 whatever the umask. The flush
    // comes before the link, so the final name never appears ahead of its data.
    bool ok = written == bytes.size() && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    // Taken before close(), which may change errno.
    QString reason = ok ? QString() : QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    CreateResult result = CreateResult::created;
    if (!ok) {
        result = fail(reason);
    } else if (::link(pattern.constData(), QFile::encodeName(path).constData()) != 0) {
        // EEXIST means another writer came first since the check above: its file stays and error
        // is not set.
        result = errno == EEXIST ? CreateResult::existed : fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    ::unlink(pattern.constData());
    return result;
}

namespace {

bool replace(const QString& path, const QByteArray& bytes, std::optional<QFileDevice::Permissions> mode,
             QString* error) {
    // Without a successful commit, the destructor discards the temporary file and the old one
    // stays.
    QSaveFile file(path);
    // The buffered bytes go out at the flush: a write cut short there (a full disk) is an error the commit does not
    // look at, and would rename part of the file into place.
    if (file.open(QIODevice::WriteOnly) && (!mode || file.setPermissions(*mode)) && file.write(bytes) == bytes.size() &&
        file.flush() && file.commit())
        return true;
    if (error) *error = file.errorString();
    return false;
}

}  // namespace

bool replaceFile(const QString& path, const QByteArray& bytes, QString* error) {
    return replace(path, bytes, std::nullopt, error);
}

bool replaceFile(const QString& path, const QByteArray& bytes, QFileDevice::Permissions mode, QString* error) {
    return replace(path, bytes, mode, error);
}

}  // namespace plix
