#pragma once
// The order of the recent sites, shared by the Applications window and the Studio's build dashboard.
#include <QList>

#include <memory>

#include "app/sites/TessikSite.h"

namespace plix {

// The sites in the order of the recent list: the configuration's last site (its folder path) first, then by the modification
// time of each site's folder, newest first (an unreadable one counts as the distant past).
QList<std::shared_ptr<TessikSite>> recentSiteOrder(const QList<std::shared_ptr<TessikSite>>& sites);

}  // namespace plix
