#pragma once
// The per-site Studio badge choice and the list changes that store it.
#include <QString>
#include <QStringList>
#include <utility>

namespace platform {
class UserDefaults;
}

namespace plix {

enum class StudioBadgeMode { followDefault, on, off };

// off when the site's key is the key of a disabled entry, else on when of an enabled entry, else followDefault.
StudioBadgeMode studioBadgeMode(const QString& site, const QStringList& enabled, const QStringList& disabled);

// The enabled and disabled lists after storing the mode for the site: entries of the site and of the related
// sites are removed (entries without a key stay), the key is appended for on or off, both lists sorted. A site
// without a key leaves both lists as they are.
std::pair<QStringList, QStringList> updatedStudioBadgeLists(StudioBadgeMode mode, const QString& site,
                                                            const QStringList& relatedSites,
                                                            const QStringList& enabled, const QStringList& disabled);

// The sites already warned about a badge failure.
inline const QString studioBadgeFailureNoticesKey = QStringLiteral("studioBadgeFailureNotifiedSites");

// Removes the sites from that list, so that a later failure on them is reported again.
void clearStudioBadgeFailureNotices(const QStringList& sites, platform::UserDefaults& defaults);

}  // namespace plix
