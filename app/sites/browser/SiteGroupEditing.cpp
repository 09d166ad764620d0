/*
 * Works on copies of the stored groups: each edit takes the map by value and returns the changed
 * one, so the caller has to store the result. The lookup of a link's parked site and the alias
 * check change nothing either.
 */
#include "app/sites/browser/SiteGroupEditing.h"

#include <algorithm>

#include "app/sites/TessikSite.h"

namespace plix {

std::shared_ptr<TessikSite> groupTarget(const SitesViewModel::Sites& parkedSites,
                                        const std::shared_ptr<TessikSite>& site) {
    if (!site) return site;
    const QString id = site->id();
    for (const auto& parked : parkedSites) {
        // Ids are compared, not pointers, because each listing of the sites makes new objects; a
        // site that is no link falls through and is returned itself.
        for (const auto& link : parked->links())
            if (link->id() == id) return parked;
    }
    return site;
}

bool isInGroup(const SiteGroups& groups, const QString& path, const QString& group) {
    const auto found = groups.constFind(group);
    return found != groups.constEnd() && found->contains(path);
}

namespace {
void removeFromOthers(SiteGroups& groups, const QString& path, const QString& except) {
    for (auto it = groups.begin(); it != groups.end(); ++it)
        if (it.key() != except) it->removeAll(path);
}
}  // namespace

SiteGroups toggledGroupMembership(SiteGroups groups, const QString& path, const QString& group) {
    removeFromOthers(groups, path, group);
    // The lookup creates a missing group. With a path in A and B, toggling B empties both;
    // toggling C leaves it in C alone.
    QStringList& members = groups[group];
    if (members.contains(path)) {
        members.removeAll(path);
    } else {
        members.append(path);
    }
    return groups;
}

SiteGroups movedToGroup(SiteGroups groups, const QString& path, const QString& group) {
    for (QStringList& members : groups) members.removeAll(path);
    QStringList& members = groups[group];
    if (!members.contains(path)) members.append(path);
    return groups;
}

QStringList sortedGroupNames(const SiteGroups& groups) {
    QStringList names = groups.keys();
    // QString compares UTF-16 units, which would put U+1F600 (a surrogate pair) before U+FF21;
    // whole code points give the numeric order.
    const auto codePoints = [](const QString& name) { return name.normalized(QString::NormalizationForm_C).toUcs4(); };
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString& a, const QString& b) { return codePoints(a) < codePoints(b); });
    return names;
}

std::optional<QString> aliasRefusal(const QString& name) {
    if (name.isEmpty()) return std::nullopt;
    for (const char32_t scalar : name.toUcs4()) {
        if (scalar == U'-' || scalar == U'_' || scalar == U'.') continue;
        // Marks are let through so that an accent typed as its own code point, such as "e"
        // followed by U+0301, passes like the composed letter.
        if (QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar)) continue;
        return aliasRefusalMessage;
    }
    // The tool takes the name after "--", yet it still becomes a folder entry: neither an option nor a path step.
    if (name.startsWith(u'-') || name == QLatin1String(".") || name == QLatin1String("..")) return aliasRefusalMessage;
    return std::nullopt;
}

}  // namespace plix
