/*
 * Lists the folders that may hold a go command, in order of preference, and picks the first whose
 * go is executable. Nothing is cached, so each call sees the folders as they are now.
 */
#include "app/php/GoToolchain.h"

#include <QFile>

#include <unistd.h>

#include "app/base/Paths.h"
#include "helper/messages/SystemRoot.h"

namespace plix {

QStringList GoToolchain::searchDirectories() {
    const auto root = helper::SystemRoot::fromEnvironment();
    return QStringList{root.path(QStringLiteral("/home/linuxbrew/.linuxbrew/bin")),
                       root.path(QStringLiteral("/usr/local/bin")), officialInstallFolder() + QStringLiteral("bin"),
                       root.path(QStringLiteral("/usr/local/go/bin")), root.path(QStringLiteral("/usr/bin"))};
}

QString GoToolchain::officialInstallFolder() { return Paths::shared().baseDir + QStringLiteral("/shared/go/"); }

QString GoToolchain::binFolder() { return Paths::shared().baseDir + QStringLiteral("/bin"); }

std::optional<GoToolchain> GoToolchain::find(const QStringList& directories) {
    for (const QString& directory : directories) {
        // Trailing slashes go so that executable() joins with exactly one; the size check keeps
        // "/" itself from becoming empty.
        QString folder = directory;
        while (folder.size() > 1 && folder.endsWith(QLatin1Char('/'))) folder.chop(1);
        const QByteArray go = QFile::encodeName(folder + QStringLiteral("/go"));
        // access() follows symbolic links, so a dangling go link is passed over.
        if (::access(go.constData(), X_OK) == 0) return GoToolchain{folder};
    }
    return std::nullopt;
}

}  // namespace plix
