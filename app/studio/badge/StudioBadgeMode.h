#pragma once
// The per-site Studio badge choice and the list changes that store it.
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace platform {
class UserDefaults;
}

namespace plix {

enum class StudioBadgeMode { followDefault, on, off };

// "default", "on" and "off"; any other text is no mode.
std::optional<StudioBadgeMode> studioBadgeModeFromRawValue(const QString& text);
QString studioBadgeModeRawValue(StudioBadgeMode mode);

// off when the site's key is the key of a disabled entry, else on when of an enabled entry, else followDefault.
StudioBadgeMode studioBadgeMode(const QString& site, const QStringList& enabled, const QStringList& disabled);

// The enabled and disabled lists after storing the mode for the site: entries of the site and of the related
// sites are removed (the others stay in order and as written, those without a key too), the key is appended for
// on or off. A site without a key leaves both lists as they are.
std::pair<QStringList, QStringList> studioBadgeListsAfterSetting(StudioBadgeMode mode, const QString& site,
                                                                 const QStringList& relatedSites,
                                                                 const QStringList& enabled,
                                                                 const QStringList& disabled);

// The sites already warned about a badge failure.
inline const QString studioBadgeFailureNoticesKey = QStringLiteral("studioBadgeFailureNotifiedSites");

// Removes the sites from that list, so that a later failure on them is reported again.
void clearStudioBadgeFailureNotices(const QStringList& sites, platform::UserDefaults& defaults);

}  // namespace plix
