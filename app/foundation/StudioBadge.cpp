/*
 * Merges the enabled and disabled site lists into one ordered list of choices. Both lists pass
 * through the same key function, so differently written names of one site meet as one key and
 * entries without a key drop out. Whether the badge is needed is read from the merged list, so a
 * site in both lists counts as off.
 */
#include "app/foundation/StudioBadge.h"

#include <QSet>
#include <algorithm>

namespace plix {

std::optional<QString> studioBadgeSiteKey(const QString& site) {
    auto strip = [](QChar c) { return c.isSpace() || c == '.'; };
    qsizetype begin = 0, end = site.size();
    while (begin < end && strip(site[begin])) ++begin;
    while (end > begin && strip(site[end - 1])) --end;
    // " Blog.Test." becomes "blog.test"; full stops inside the name stay.
    QString key = site.mid(begin, end - begin).toLower();
    if (key.isEmpty()) return std::nullopt;
    for (QChar c : key) {
        char16_t u = c.unicode();
        bool allowed = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_' || u == '.';
        if (!allowed) return std::nullopt;
    }
    return key;
}

QList<StudioBadgeOverride> studioBadgeOverrides(const QStringList& enabled, const QStringList& disabled) {
    QList<StudioBadgeOverride> list;
    QSet<QString> seen;
    // The disabled list goes first: its keys in the set then keep out enabled entries of the same
    // site.
    for (const auto& site : disabled)
        if (auto key = studioBadgeSiteKey(site); key && !seen.contains(*key)) {
            seen.insert(*key);
            list.append({*key, true});
        }
    for (const auto& site : enabled)
        if (auto key = studioBadgeSiteKey(site); key && !seen.contains(*key)) {
            seen.insert(*key);
            list.append({*key, false});
        }
    std::sort(list.begin(), list.end(), [](const StudioBadgeOverride& a, const StudioBadgeOverride& b) {
        // "api.blog.test" (13) comes before "blog.test" (9).
        if (a.key.size() != b.key.size()) return a.key.size() > b.key.size();
        return a.key < b.key;
    });
    return list;
}

bool studioBadgeNeeded(bool defaultOn, const QStringList& enabled, const QStringList& disabled) {
    if (defaultOn) return true;
    auto overrides = studioBadgeOverrides(enabled, disabled);
    return std::any_of(overrides.begin(), overrides.end(), [](const StudioBadgeOverride& o) { return !o.off; });
}

}  // namespace plix
