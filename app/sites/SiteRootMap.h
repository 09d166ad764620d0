#pragma once
// The hosts whose document root nginx looks up by itself, so that existing files of those sites are served
// without the site router: a map block's entries, "<name>.<tld>" and "*.<name>.<tld>" to the real path of the
// document root the router would choose for them. A host the map leaves out still reaches the router, so the map only ever holds answers the
// router would give; entries it cannot write safely in nginx's syntax are left to the router.
#include <QByteArray>
#include <QString>

#include "app/foundation/TessikConfig.h"

namespace plix {

// The map entries for the configuration's parked folders as they are on disk now.
QByteArray siteRootMapText(const TessikConfig& config);
// <base>/config/nginx/site-roots/sites.map, the file plix.conf's map block includes.
QString siteRootMapPath();
// Writes the map for the current site-tool configuration when its text changed; true when it did.
bool writeSiteRootMap();
// The same, reloading a running nginx after a change so that it serves the new site list.
void updateSiteRootMap();

}  // namespace plix
