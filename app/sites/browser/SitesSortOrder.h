#pragma once
// The orders of the sites browser, stored under "sites_sort_order", and the one comparison the sections and
// the families sort with. Main thread only.
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace plix {

class TessikSite;

enum class SitesSortOrder { none, name, phpVersion, nodeVersion, path, dateModified, dateCreated };

QList<SitesSortOrder> allSitesSortOrders();
QString rawValue(SitesSortOrder order);
QString title(SitesSortOrder order);
// {none} and then the six that sort.
QList<QList<SitesSortOrder>> sortMenuGroups();
// Exact stored value; anything else is none.
SitesSortOrder sitesSortOrderFromRaw(const QString& raw);

struct SiteSortMetadata {
    std::optional<QDateTime> modified;
    std::optional<QDateTime> created;
};

// Folder dates by path, read once per run (a failed read too) and never forgotten.
class SiteSortMetadataCache {
public:
    static SiteSortMetadataCache& shared();
    SiteSortMetadata metadata(const TessikSite& site);

private:
    QHash<QString, SiteSortMetadata> cache_;
};

// Whether a belongs before b; never true for none.
bool areInIncreasingOrder(const TessikSite& a, const TessikSite& b, SitesSortOrder order);

// Stable; none keeps the given order.
template <typename Sites>
void sortSites(Sites& sites, SitesSortOrder order) {
    if (order == SitesSortOrder::none) return;
    std::stable_sort(sites.begin(), sites.end(),
                     [order](const auto& x, const auto& y) { return areInIncreasingOrder(*x, *y, order); });
}

}  // namespace plix
