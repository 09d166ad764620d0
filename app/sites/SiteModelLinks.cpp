#include "app/sites/SiteModelLinks.h"

#include <mutex>

#include "app/sites/SiteRootMap.h"
#include "app/sites/TessikSite.h"
#include "app/sites/TessikSiteLoader.h"

namespace plix {

QString ShellNodeVersionProbe::defaultNodeVersion() { return probeDefaultNodeVersion().value_or(QString()); }

void installSiteModelLinks() {
    static std::once_flag listening;
    std::call_once(listening, [] { TessikConfig::whenSaved([] { updateSiteRootMap(); }); });
}

QStringList isolatedSitePhpVersions() {
    TessikSiteLoader loader;
    const QString tld = TessikConfig::load().tld;
    QStringList versions;
    for (const auto& site : loader.allSites())
        if (isolatedPhpVersion(site->site() + '.' + tld) && !versions.contains(site->phpVersion()))
            versions << site->phpVersion();
    return versions;
}

}  // namespace plix
