#pragma once
// Files other programs read (the web server, the application, the tunnel client) appear whole or not at all.
#include <QByteArray>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace plix::tool {

// replaceFileAtomically with the given mode (none: the replaced file's); the error text when it fails, the old file
// then left as it was.
std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           std::optional<mode_t> mode = mode_t(0644));

// Removes the file when it is there; a missing file is no error.
std::optional<QString> removeFile(const QString& path);

}  // namespace plix::tool
