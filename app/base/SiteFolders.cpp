/*
 * Maps a site's host name to the folder that serves it. In each parked folder the lower-case name
 * is tried directly, and only when that fails is the folder listed for spellings with capitals,
 * among which servesBefore picks. The first parked folder with a match ends the search.
 */
#include "app/base/SiteFolders.h"

#include <QFile>

#include <dirent.h>
#include <sys/stat.h>

namespace plix {
namespace {

// stat follows links, so a link to a folder counts as one.
bool isFolder(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QString asciiLower(QString name) {
    for (QChar& c : name)
        if (c >= 'A' && c <= 'Z') c = QChar(c.unicode() + ('a' - 'A'));
    return name;
}

// Between "Shop" and "SHOP" neither is lower case, so bytes decide: H (0x48) sorts before h (0x68)
// and "SHOP" serves.
bool servesBefore(const QString& candidate, const QString& chosen) {
    const bool lower = asciiLower(candidate) == candidate, chosenLower = asciiLower(chosen) == chosen;
    if (lower != chosenLower) return lower;
    return QFile::encodeName(candidate) < QFile::encodeName(chosen);
}

std::optional<ServingFolder> servingSiteFolder(const QString& name, const QStringList& parkedFolders) {
    const QString lower = asciiLower(name);
    if (lower.isEmpty() || lower.startsWith('.') || lower.contains('/') || lower.contains('\\') ||
        lower.contains(QChar(0)))
        return std::nullopt;
    for (QString parked : parkedFolders) {
        while (parked.size() > 1 && parked.endsWith('/')) parked.chop(1);
        // Only "/" still ends in a slash here.
        const QString prefix = parked.endsWith('/') ? parked : parked + '/';
        if (isFolder(prefix + lower)) return ServingFolder{prefix + lower, lower};
        // No folder of the lower-case name: one with capitals whose name in lower case it is.
        std::optional<QString> chosen;
        if (DIR* dir = ::opendir(QFile::encodeName(parked).constData())) {
            while (const dirent* entry = ::readdir(dir)) {
                if (entry->d_name[0] == '.') continue;
                const QString spelled = QFile::decodeName(entry->d_name);
                // Names are compared before isFolder, so only a spelling that would win costs a
                // stat.
                if (asciiLower(spelled) != lower || (chosen && !servesBefore(spelled, *chosen))) continue;
                if (isFolder(prefix + spelled)) chosen = spelled;
            }
            ::closedir(dir);
        }
        if (chosen) return ServingFolder{prefix + *chosen, *chosen};
    }
    return std::nullopt;
}

}  // namespace plix
