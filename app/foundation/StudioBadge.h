#pragma once
// The per-site Studio badge choices kept in the configuration file's enabled and disabled lists.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace plix {

// A site name or host as the key the lists are compared by: lower-cased, without white space, line ends and
// full stops at either end; nothing when empty or holding a character other than a-z, 0-9, "-", "_" and ".".
std::optional<QString> studioBadgeSiteKey(const QString& site);

struct StudioBadgeOverride {
    QString key;
    bool off = false;
    friend bool operator==(const StudioBadgeOverride&, const StudioBadgeOverride&) = default;
};

// Every disabled key (off), then every enabled key not also disabled (on), each once; longest key first, keys
// of equal length in ascending order.
QList<StudioBadgeOverride> studioBadgeOverrides(const QStringList& enabled, const QStringList& disabled);

// Whether any site shows the badge: the default is on, or some site is switched on explicitly.
bool studioBadgeNeeded(bool defaultOn, const QStringList& enabled, const QStringList& disabled);

}  // namespace plix
