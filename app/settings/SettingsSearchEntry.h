#pragma once
// The catalogue of searchable settings and the search over it. The catalogue is fixed; a query's words must
// all occur in an entry's title, help text or keywords, and the entries come back best first.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

#include "app/settings/SettingsNavigationLocation.h"
#include "app/settings/SettingsSearchAnchor.h"

namespace plix {

struct SettingsSearchEntry {
    // When an entry is offered: always, with the Studio switch on, or where on-device dictation exists.
    enum class Requirement { none, studio, dictation };

    QString title;
    QString helpText;
    QString pageTitle;
    SettingsNavigationLocation location;
    std::optional<SettingsSearchAnchor> anchor;
    QStringList keywords;
    Requirement requirement = Requirement::none;

    // Page title, "/", title; distinct across the catalogue.
    QString id() const { return pageTitle + QLatin1Char('/') + title; }

    static const QList<SettingsSearchEntry>& all();
    // dictationAvailable (whether this system can dictate, as the AI page asks it) is asked only for an entry that
    // needs it while the Studio is on.
    static QList<SettingsSearchEntry> search(const QString& query, bool studioEnabled,
                                             const std::function<bool()>& dictationAvailable);
};

// Case and diacritics folded without a locale, white space trimmed.
QString normalizedForSearch(const QString& text);

}  // namespace plix
