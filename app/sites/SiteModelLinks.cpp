/*
 * Reduces the Node probe and the loaded sites to plain strings for callers that know no site
 * types.
 */
#include "app/sites/SiteModelLinks.h"

#include "app/base/TessikConfig.h"
#include "app/sites/TessikSite.h"
#include "app/sites/TessikSiteLoader.h"

namespace plix {

// A probe without a result becomes an empty string.
QString ShellNodeVersionProbe::defaultNodeVersion() { return probeDefaultNodeVersion().value_or(QString()); }

QStringList isolatedSitePhpVersions() {
    TessikSiteLoader loader;
    const QString tld = TessikConfig::load().tld;
    QStringList versions;
    // Isolation is looked up by full host: site "blog" with tld "test" asks for "blog.test".
    for (const auto& site : loader.allSites())
        if (isolatedPhpVersion(site->site() + '.' + tld) && !versions.contains(site->phpVersion()))
            versions << site->phpVersion();
    return versions;
}

}  // namespace plix
