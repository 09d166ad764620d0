/*
 * Turns the enabled and disabled site lists into one ordered list of rules and answers from it
 * whether the badge shows for a host or a group of hosts. List entries and hosts are reduced by
 * normaliseBadgeSiteKey, so different spellings of a site meet in one key. The lookup stops at the
 * first matching rule and therefore relies on the order studioBadgeRules sorts into.
 */
#include "app/studio/badge/StudioBadge.h"

#include <QSet>
#include <algorithm>

namespace plix {

// " Shop.Blog. " becomes "shop.blog", while "my shop" gives nothing because of the inner space.
// Full stops are stripped at the ends only; inside they separate labels.
std::optional<QString> normaliseBadgeSiteKey(const QString& site) {
    auto strip = [](QChar c) { return c.isSpace() || c == '.'; };
    qsizetype begin = 0, end = site.size();
    while (begin < end && strip(site[begin])) ++begin;
    while (end > begin && strip(site[end - 1])) --end;
    QString key = site.mid(begin, end - begin).toLower();
    if (key.isEmpty()) return std::nullopt;
    for (QChar c : key) {
        char16_t u = c.unicode();
        bool allowed = (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_' || u == '.';
        if (!allowed) return std::nullopt;
    }
    return key;
}

std::optional<QString> badgeSiteKey(const QString& host, const QString& topLevelDomain) {
    // Cuts off a port. Empty parts are skipped, so an empty host leaves no pieces and first() must
    // not be called.
    const QStringList pieces = host.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    const QString name = pieces.isEmpty() ? QString() : pieces.first();
    if (topLevelDomain.isEmpty()) return std::nullopt;
    // The leading full stop makes the domain match as a whole label: "mytest" does not end with
    // ".test".
    const QString ending = QLatin1Char('.') + topLevelDomain.toLower();
    if (!name.endsWith(ending)) return std::nullopt;
    return normaliseBadgeSiteKey(name.chopped(ending.size()));
}

QList<StudioBadgeRule> studioBadgeRules(const QStringList& enabled, const QStringList& disabled) {
    QList<StudioBadgeRule> list;
    QSet<QString> seen;
    // Disabled sites go first, so seen drops the same key from the enabled list and off wins.
    for (const auto& site : disabled)
        if (auto key = normaliseBadgeSiteKey(site); key && !seen.contains(*key)) {
            seen.insert(*key);
            list.append({*key, true});
        }
    for (const auto& site : enabled)
        if (auto key = normaliseBadgeSiteKey(site); key && !seen.contains(*key)) {
            seen.insert(*key);
            list.append({*key, false});
        }
    // Longest first puts "api.shop" ahead of "shop", so the more specific rule decides. The second
    // criterion makes the result independent of the order in the lists.
    std::sort(list.begin(), list.end(), [](const StudioBadgeRule& a, const StudioBadgeRule& b) {
        if (a.key.size() != b.key.size()) return a.key.size() > b.key.size();
        return a.key < b.key;
    });
    return list;
}

bool anyStudioBadgeEnabled(bool defaultOn, const QStringList& enabled, const QStringList& disabled) {
    if (defaultOn) return true;
    // Going through the rules keeps a site that is in both lists from counting as switched on.
    auto overrides = studioBadgeRules(enabled, disabled);
    return std::any_of(overrides.begin(), overrides.end(), [](const StudioBadgeRule& o) { return !o.disabled; });
}

bool studioBadgeOnFor(const QString& key, bool defaultOn, const QList<StudioBadgeRule>& rules) {
    // The added full stop limits matches to real subdomains: the rule "shop" covers "api.shop" but
    // not "myshop".
    for (const StudioBadgeRule& rule : rules)
        if (key == rule.key || key.endsWith(QLatin1Char('.') + rule.key)) return !rule.disabled;
    return defaultOn;
}

// With the default on and "api.shop" disabled, "*.shop.test" has the key "shop", which is on by
// itself; the rule below it says off, so the answer is some. An empty list of names gives none.
StudioBadgeReach studioBadgeReach(const QStringList& serverNames, bool defaultOn, const QList<StudioBadgeRule>& rules) {
    bool on = false, off = false;
    for (const QString& name : serverNames) {
        const bool wildcard = name.startsWith(QLatin1String("*."));
        const QString key = name.mid(wildcard ? 2 : 0).section(QLatin1Char('.'), 0, -2).toLower();
        const bool own = studioBadgeOnFor(key, defaultOn, rules);
        (own ? on : off) = true;
        // Below a wildcard, a rule of a host under the key that says otherwise decides that host.
        if (wildcard)
            for (const StudioBadgeRule& rule : rules)
                if (rule.key.endsWith(QLatin1Char('.') + key) && rule.disabled == own) (own ? off : on) = true;
    }
    if (on && off) return StudioBadgeReach::some;
    return on ? StudioBadgeReach::every : StudioBadgeReach::none;
}

}  // namespace plix
