/*
 * Translates one site's badge choice to and from its text form and to and from the enabled and
 * disabled lists. Following the default has no entry of its own: it is stored by leaving the site
 * out of both lists. Sites are compared by their normalised key, except in the list of failure
 * notices, which is kept in the user defaults and compared as written.
 */
#include "app/studio/badge/StudioBadgeMode.h"

#include <QSet>
#include <algorithm>

#include "app/studio/badge/StudioBadge.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {
// An entry without a key normalises to nothing, which never equals a key, so unusable entries are
// passed over.
bool holdsKey(const QStringList& list, const QString& key) {
    return std::any_of(list.begin(), list.end(),
                       [&](const QString& entry) { return normaliseBadgeSiteKey(entry) == key; });
}
}  // namespace

std::optional<StudioBadgeMode> studioBadgeModeFromRawValue(const QString& text) {
    if (text == QLatin1String("default")) return StudioBadgeMode::followDefault;
    if (text == QLatin1String("on")) return StudioBadgeMode::on;
    if (text == QLatin1String("off")) return StudioBadgeMode::off;
    return std::nullopt;
}

// Gives the texts that studioBadgeModeFromRawValue reads back. The default sits after the switch,
// so the function returns a text for a value outside the enum too.
QString studioBadgeModeRawValue(StudioBadgeMode mode) {
    switch (mode) {
    case StudioBadgeMode::on: return QStringLiteral("on");
    case StudioBadgeMode::off: return QStringLiteral("off");
    case StudioBadgeMode::followDefault: break;
    }
    return QStringLiteral("default");
}

StudioBadgeMode studioBadgeMode(const QString& site, const QStringList& enabled, const QStringList& disabled) {
    auto key = normaliseBadgeSiteKey(site);
    if (!key) {
        return StudioBadgeMode::followDefault;
    }
    // Disabled is asked first, so a site in both lists is off, just as studioBadgeRules decides.
    if (holdsKey(disabled, *key)) {
        return StudioBadgeMode::off;
    }
    return holdsKey(enabled, *key) ? StudioBadgeMode::on : StudioBadgeMode::followDefault;
}

// Setting on for "Shop" with enabled {"blog"} and disabled {"shop.", "a b"} gives {"blog", "shop"}
// and {"a b"}: "shop." has the same key and goes, "a b" has none and stays.
std::pair<QStringList, QStringList> studioBadgeListsAfterSetting(StudioBadgeMode mode, const QString& site,
                                                                 const QStringList& relatedSites,
                                                                 const QStringList& enabled,
                                                                 const QStringList& disabled) {
    auto key = normaliseBadgeSiteKey(site);
    if (!key) {
        return {enabled, disabled};
    }
    // Related sites only lose their entries; the chosen mode is stored for the site's own key
    // alone.
    QSet<QString> removed{*key};
    for (const auto& related : relatedSites) {
        if (auto relatedKey = normaliseBadgeSiteKey(related)) {
            removed.insert(*relatedKey);
        }
    }
    auto kept = [&](const QStringList& list) {
        QStringList result;
        for (const auto& entry : list) {
            auto entryKey = normaliseBadgeSiteKey(entry);
            if (!entryKey || !removed.contains(*entryKey)) {
                result << entry;
            }
        }
        return result;
    };
    QStringList newEnabled = kept(enabled);
    QStringList newDisabled = kept(disabled);
    // followDefault appends nothing, as the removal above has already stored it. Appending after
    // the removal also keeps the key from appearing twice.
    if (mode == StudioBadgeMode::on) {
        newEnabled << *key;
    } else if (mode == StudioBadgeMode::off) {
        newDisabled << *key;
    }
    return {newEnabled, newDisabled};
}

// Names are matched exactly, case included, and not by key, so callers must pass them as they were
// stored. The list is written back even when nothing was removed.
void clearStudioBadgeFailureNotices(const QStringList& sites, platform::UserDefaults& defaults) {
    QStringList notified = defaults.stringList(studioBadgeFailureNoticesKey).value_or(QStringList());
    for (const auto& site : sites) {
        notified.removeAll(site);
    }
    QVariantList stored;
    for (const auto& site : notified) {
        stored << site;
    }
    defaults.set(studioBadgeFailureNoticesKey, stored);
}

}  // namespace plix
