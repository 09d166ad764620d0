#pragma once
// The per-site Studio badge choices kept in the configuration file's enabled and disabled lists.
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace plix {

// A site name or host as the key the lists are compared by: lower-cased, without white space, line ends and
// full stops at either end; nothing when empty or holding a character other than a-z, 0-9, "-", "_" and ".".
std::optional<QString> normaliseBadgeSiteKey(const QString& site);

// The key of a request's host under the local top-level domain: shop.test:8080 with "test" is shop, api.shop.test
// is api.shop; nothing without a domain, outside it, or for the domain alone.
std::optional<QString> badgeSiteKey(const QString& host, const QString& topLevelDomain);

struct StudioBadgeRule {
    QString key;
    bool disabled = false;  // from the disabled list
    friend bool operator==(const StudioBadgeRule&, const StudioBadgeRule&) = default;
};

// Every disabled key (off), then every enabled key not also disabled (on), each once; longest key first, keys
// of equal length in ascending order.
QList<StudioBadgeRule> studioBadgeRules(const QStringList& enabled, const QStringList& disabled);

// Whether any site shows the badge: the default is on, or some site is switched on explicitly.
bool anyStudioBadgeEnabled(bool defaultOn, const QStringList& enabled, const QStringList& disabled);

// Whether the badge is on for a key under the rules (studioBadgeRules' order): the first rule that is the key or a
// domain above it decides, else the default. The web server's map of hosts decides alike.
bool studioBadgeOnFor(const QString& key, bool defaultOn, const QList<StudioBadgeRule>& rules);

// Where the badge is on among the hosts a web server's names take ("shop.test", "*.shop.test": each name's last
// label is the top-level domain, as in the web server's map of hosts).
enum class StudioBadgeReach { every, some, none };
StudioBadgeReach studioBadgeReach(const QStringList& serverNames, bool defaultOn, const QList<StudioBadgeRule>& rules);

}  // namespace plix
