#include "app/php/PhpVersions.h"

#include "app/foundation/ServiceRestarter.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"

namespace plix {

QList<PhpVersion*> installedPhpVersions() {
    QList<PhpVersion*> installed;
    for (PhpVersion* version : RuntimeCatalogue::phpVersions())
        if (version->isInstalled()) installed.append(version);
    return installed;
}

void restartInstalledFpmServices(ServiceRestarter& restarter) {
    for (PhpVersion* version : installedPhpVersions()) restarter.restartServiceForcibly("FPM-" + version->version());
}

QString phpIniPath(const QString& version) { return PhpConfiguration::phpIniPath(version); }

QString phpIniPath(const PhpVersion& version) { return phpIniPath(version.version()); }

}  // namespace plix
