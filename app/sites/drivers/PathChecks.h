#pragma once
// The existence checks of the drivers: destinations of links are followed; anything that cannot be examined
// counts as absent.
#include <QFile>
#include <QString>

#include <sys/stat.h>

namespace plix::drivers {

inline bool exists(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

inline bool isFolder(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace plix::drivers
