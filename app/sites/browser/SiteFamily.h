#pragma once
// A site with the linked sites the browser shows with it: one card in the grid, a parent row (and its linked
// rows) in the list. Rebuilt on every evaluation, never stored.
#include <QList>
#include <QSet>
#include <QString>

#include <memory>

#include "app/sites/browser/SitesSortOrder.h"

namespace plix {

class SitesViewModel;
class TessikSite;

enum class SitesDisplayMode { grid, list };
// "list" is list; anything else grid.
SitesDisplayMode sitesDisplayModeFromRaw(const QString& raw);
QString rawValue(SitesDisplayMode mode);

struct SiteFamily {
    std::shared_ptr<TessikSite> parent;
    QList<std::shared_ptr<TessikSite>> linkedSites;
    bool showsLinkedSites = false;
    bool allowsLinkedSiteToggle = false;

    QString id() const;
};

struct SiteFamilyInputs {
    const SitesViewModel& viewModel;  // its search text and search test
    SitesDisplayMode displayMode;
    bool showLinkedApplications;
    const QSet<QString>& expandedSiteIDs;
    SitesSortOrder sortOrder;
};

SiteFamily family(const std::shared_ptr<TessikSite>& site, const SiteFamilyInputs& inputs);

}  // namespace plix
