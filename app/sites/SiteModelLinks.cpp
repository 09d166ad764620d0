#include "app/sites/SiteModelLinks.h"

#include "app/foundation/AppLinks.h"
#include "app/services/Fpm.h"
#include "app/sites/SiteRootMap.h"
#include "app/sites/TessikSiteLoader.h"

namespace plix {

void installSiteModelLinks() {
    AppLinks::shared().siteFoldersChanged = [] { updateSiteRootMap(); };
    TessikConfig::savedHook = [] { updateSiteRootMap(); };
    AppLinks::shared().defaultNodeVersion = [] { return probeDefaultNodeVersion().value_or(QString()); };
    isolatedSitePhpVersions = [] {
        TessikSiteLoader loader;
        const QString tld = TessikConfig::load().tld;
        QStringList versions;
        for (const auto& site : loader.allSites())
            if (isolatedPhpVersion(site->site() + '.' + tld) && !versions.contains(site->phpVersion()))
                versions << site->phpVersion();
        return versions;
    };
}

}  // namespace plix
