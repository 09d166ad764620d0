#pragma once
// Opening a path that someone else named, for reading by root: whatever lies there, the open neither waits (a FIFO
// without a writer, a device) nor makes a terminal the helper's controlling terminal, and only a regular file is
// kept. The descriptor is blocking again when it is handed back.
#include <QByteArray>
#include <QString>

#include <expected>

#include <sys/stat.h>

namespace plix::helper {

struct OpenedFile {
    int fd = -1;  // the caller closes it
    struct stat info {};  // as checked at the open, so callers need not stat again
};

// Extra flags such as O_NOFOLLOW are added to O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK. The error names the
// path and why it was refused.
std::expected<OpenedFile, QString> openRegularFile(const QString& path, int extraFlags = 0);

// The whole file, opened as above.
std::expected<QByteArray, QString> readRegularFile(const QString& path, int extraFlags = 0);

}  // namespace plix::helper
