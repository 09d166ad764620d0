#include "app/sites/SiteModelLinks.h"

#include <mutex>

#include "app/foundation/NodeVersionProbe.h"
#include "app/services/Fpm.h"
#include "app/sites/SiteRootMap.h"
#include "app/sites/TessikSiteLoader.h"

namespace plix {

namespace {

class ShellNodeVersionProbe final : public NodeVersionProbe {
public:
    QString defaultNodeVersion() override { return probeDefaultNodeVersion().value_or(QString()); }
};

}  // namespace

void installSiteModelLinks() {
    static std::once_flag listening;
    std::call_once(listening, [] { TessikConfig::whenSaved([] { updateSiteRootMap(); }); });
    static ShellNodeVersionProbe nodeVersionProbe;
    NodeVersionProbe::setCurrent(&nodeVersionProbe);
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
