#pragma once
// The one way to list the served sites and look one up. Nothing is kept between calls: every listing reads the
// parked folders, certificates, per-site files and settings again and returns new site objects, so what it gives
// always reflects the disk, changes of the command-line tool included.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/base/TessikConfig.h"
#include "app/sites/SiteConfiguration.h"
#include "app/sites/TessikSite.h"

namespace plix {

class TessikSiteLoader {
public:
    using Sites = QList<std::shared_ptr<TessikSite>>;

    // The active PHP version once this loader has worked it out.
    std::optional<QString> defaultPhpVersion;

    Sites sitesUsingPhpVersion(const QString& phpVersion);
    // The path with or without its trailing "/".
    std::shared_ptr<TessikSite> findSiteAtPath(const QString& path);
    std::shared_ptr<TessikSite> findSiteNamed(const QString& name);
    // The "activeVersion" setting when it holds a text, else the preferred installed version.
    QString activePhpVersion();
    // "8.3" for a host ("blog.test"): the isolated version, else the active one.
    QString phpVersionForHost(const QString& host);
    // The sites of one parked folder, unsorted, without links.
    Sites scanParkedFolder(const TessikConfig& config, const QString& folder, const QStringList& securedNames,
                           const SiteConfigurations& settings);
    // Every site of every parked folder, links folded into their sites, sorted by name.
    Sites allSites();
    // Several links to one project folder become one site carrying the others as its links.
    Sites resolveLinkedSites(const Sites& sites);

private:
    QString phpVersionForHost(const QString& host, const QString& nginxFolder);
    static QString normalisedPhpVersion(QString text);
};

// An entry of that name exists in the "Sites" folder of the site tool or in a parked folder, or a folder there
// serves it as a host name (servingSiteFolder: MyApp for "myapp").
bool siteFolderExists(const QString& name);

// The "activeVersion" setting as text, or "none".
QString storedActivePhpVersion();

}  // namespace plix
