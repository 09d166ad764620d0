/*
 * Thin wrappers that turn a failed file replacement or removal into an error text, so that an
 * empty optional means success in both functions.
 */
#include "companions/plix/AtomicFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "app/base/OwnFiles.h"

namespace plix::tool {

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes, std::optional<mode_t> mode) {
    if (auto written = replaceFileAtomically(path, bytes, mode); !written) return written.error();
    return std::nullopt;
}

std::optional<QString> removeFile(const QString& path) {
    // A missing file counts as removed, so a repeated call succeeds too.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return QStringLiteral("%1 could not be removed: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

}  // namespace plix::tool
