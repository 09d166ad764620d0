#include "app/sites/RecentSiteOrder.h"

#include <QDateTime>
#include <QFileInfo>

#include <algorithm>
#include <limits>

#include "app/foundation/PlixConfig.h"
#include "app/sites/SiteTexts.h"

namespace plix {

QList<std::shared_ptr<TessikSite>> recentSiteOrder(const QList<std::shared_ptr<TessikSite>>& sites) {
    const std::optional<QString> lastSite = PlixConfig::load().lastSite;
    QList<std::pair<qint64, std::shared_ptr<TessikSite>>> dated;
    for (const auto& site : sites) {
        // The folder the site serves: a linked site's destination, else its own path.
        const QFileInfo folder(siteDisplayPath(*site));
        const QDateTime modified = folder.exists() ? folder.lastModified() : QDateTime();
        dated.append({modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min(), site});
    }
    // The configuration keeps the last site's folder path; a bare name, as earlier files held, still counts.
    auto isLast = [&](const TessikSite& site) {
        if (!lastSite) return false;
        QString path = site.path(), last = *lastSite;
        while (path.size() > 1 && path.endsWith(u'/')) path.chop(1);
        while (last.size() > 1 && last.endsWith(u'/')) last.chop(1);
        return path == last || site.site() == *lastSite;
    };
    std::stable_sort(dated.begin(), dated.end(), [&](const auto& a, const auto& b) {
        const bool aLast = isLast(*a.second);
        const bool bLast = isLast(*b.second);
        if (aLast != bLast) return aLast;
        return a.first > b.first;
    });
    QList<std::shared_ptr<TessikSite>> ordered;
    for (const auto& entry : dated) ordered << entry.second;
    return ordered;
}

}  // namespace plix
