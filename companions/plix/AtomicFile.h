#pragma once
// Files other programs read (the web server, the application, the tunnel client) appear whole or not at all.
#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace plix::tool {

// Writes the bytes to a private temporary file in the same folder with the given mode, flushes it and renames it
// over path. The error text when it fails; the old file is then left as it was.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes, mode_t mode = 0644);

// Removes the file when it is there; a missing file is no error.
std::optional<QString> removeFile(const QString& path);

}  // namespace plix::tool
