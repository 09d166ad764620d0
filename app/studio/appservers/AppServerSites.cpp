#include "app/studio/appservers/AppServerSites.h"

#include <QDir>

#include "app/foundation/LoginShell.h"
#include "app/foundation/TessikConfig.h"
#include "app/services/PlixDevtools.h"

namespace plix {

std::optional<AppServerSite> AppServerSites::lookup(const QString& name) {
    const TessikConfig config = TessikConfig::load(TessikConfig::folder());
    return AppServerSite::lookup(name, config.paths, [] { return loginShellPath(); });
}

QStringList AppServerSites::searchPath(const std::optional<QString>& loginShellPath, const QString& home) {
    return PlixDevtools::toolSearchPath(loginShellPath, home).split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

const QStringList& AppServerSites::loginShellPath() {
    // A function-local static: one probe of the login shell (10 s at most), however many threads ask first.
    static const QStringList path = searchPath(plix::loginShellPath(), QDir::homePath());
    return path;
}

}  // namespace plix
