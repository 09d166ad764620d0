#pragma once
// What a killed run of a test left in a shared folder: folders of a name pattern, this user's, older than any
// that a running program still uses.
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QString>

#include <chrono>

#include <unistd.h>

namespace plix::testing {

inline void removeLeftoverFolders(const QString& folder, const QString& pattern, std::chrono::seconds age) {
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-age.count());
    for (const QFileInfo& found :
         QDir(folder).entryInfoList({pattern}, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
        if (found.isSymLink() || found.ownerId() != ::geteuid() || found.lastModified() > before) continue;
        QDir(found.absoluteFilePath()).removeRecursively();
    }
}

}  // namespace plix::testing
