#pragma once
// The edits of the stored site groups ("custom_site_groups" of AppState) and the check of an alias name. A site is
// in a group by its path; every edit first takes the path out of every other group, and a group emptied stays.
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

#include "app/foundation/AppState.h"
#include "app/sites/browser/SitesViewModel.h"

namespace plix {

class TessikSite;

// The site a group edit acts on: the parked site whose links hold this one (same id), else the site itself.
std::shared_ptr<TessikSite> groupTarget(const SitesViewModel::Sites& parkedSites,
                                        const std::shared_ptr<TessikSite>& site);

bool isInGroup(const SiteGroups& groups, const QString& path, const QString& group);
// Out of every other group; then out of this one when it was in it, else into it (the group made when missing).
SiteGroups toggledGroupMembership(SiteGroups groups, const QString& path, const QString& group);
// Out of every group, then into the named one (as typed: untrimmed, and "" is a name).
SiteGroups movedToGroup(SiteGroups groups, const QString& path, const QString& group);
// Every group name, by code point after canonical composition (capitals before lower case).
QStringList sortedGroupNames(const SiteGroups& groups);

inline const QString aliasRefusalMessage =
    QStringLiteral("Site alias can only contain letters, numbers, hyphens, underscores, and periods.");
// The message when the name may not be an alias: a character outside letters, marks, numbers, "-", "_" and ".";
// or a name the command-line tool would read as an option or a folder ("-x", ".", ".."). None for an empty name,
// which is not checked.
std::optional<QString> aliasRefusal(const QString& name);

}  // namespace plix
