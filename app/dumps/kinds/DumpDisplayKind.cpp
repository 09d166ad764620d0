/*
 * Maps payload kinds to and from their stored names and their labels, and keeps the set of hidden
 * kinds in the user defaults. One ordered list of kinds drives both the reverse lookups and the
 * visible list, so the switches and that list have to agree. Saving goes from set to sorted names,
 * and loading turns the names back into kinds.
 */
#include "app/dumps/kinds/DumpDisplayKind.h"

#include <QStringList>
#include <algorithm>

#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {
const QString hiddenKindsKey = QStringLiteral("dumps_hidden_kinds");

// The kind whose name, as naming gives it, is text.
std::optional<DumpDisplayKind> kindNamed(QString (*naming)(DumpDisplayKind), const QString& text) {
    for (auto kind : allDumpDisplayKinds())
        if (naming(kind) == text) return kind;
    return std::nullopt;
}
}  // namespace

// A new kind has to be added here as well as to the two switches below. Left out of this list, it
// could not be found by name or label, would never be listed as visible, and would be dropped when
// hidden kinds are loaded.
const QList<DumpDisplayKind>& allDumpDisplayKinds() {
    static const QList<DumpDisplayKind> kinds{DumpDisplayKind::dumps, DumpDisplayKind::queries, DumpDisplayKind::jobs,
                                              DumpDisplayKind::http,  DumpDisplayKind::logs,    DumpDisplayKind::cache};
    return kinds;
}

// These names are written to the user defaults. If one is changed, a value saved under the old
// name is skipped on loading and that kind shows again.
QString storedName(DumpDisplayKind kind) {
    switch (kind) {
    case DumpDisplayKind::dumps: return QStringLiteral("dumps");
    case DumpDisplayKind::queries: return QStringLiteral("queries");
    case DumpDisplayKind::jobs: return QStringLiteral("jobs");
    case DumpDisplayKind::http: return QStringLiteral("http");
    case DumpDisplayKind::logs: return QStringLiteral("logs");
    case DumpDisplayKind::cache: return QStringLiteral("cache");
    }
    return {};
}

std::optional<DumpDisplayKind> dumpDisplayKind(const QString& name) { return kindNamed(storedName, name); }

QString label(DumpDisplayKind kind) {
    switch (kind) {
    case DumpDisplayKind::dumps: return QStringLiteral("Dumps");
    case DumpDisplayKind::queries: return QStringLiteral("Queries");
    case DumpDisplayKind::jobs: return QStringLiteral("Jobs");
    case DumpDisplayKind::http: return QStringLiteral("Requests");
    case DumpDisplayKind::logs: return QStringLiteral("Logs");
    case DumpDisplayKind::cache: return QStringLiteral("Cache");
    }
    return {};
}

std::optional<DumpDisplayKind> dumpDisplayKindFromLabel(const QString& text) { return kindNamed(label, text); }

// The order settles payloads that fit two rules: type "log" with name "query" gives queries,
// because that rule stands first. Only the cache rule tests a prefix, so "Cache_Hit" matches after
// lower-casing.
std::optional<DumpDisplayKind> dumpDisplayKindForPayload(const QString& payloadType, const QString& payloadName) {
    const QString type = payloadType.toLower();
    const QString name = payloadName.toLower();
    if (type == u"dump" || name == u"dump") return DumpDisplayKind::dumps;
    if (type == u"executed_query" || name == u"query") return DumpDisplayKind::queries;
    if (name == u"job") return DumpDisplayKind::jobs;
    if (name == u"request" || name == u"response") return DumpDisplayKind::http;
    if (type == u"log" || name == u"log") return DumpDisplayKind::logs;
    if (type.startsWith(u"cache_")) return DumpDisplayKind::cache;
    return std::nullopt;
}

QList<DumpDisplayKind> visibleDumpKinds(const QSet<DumpDisplayKind>& hidden) {
    QList<DumpDisplayKind> visible;
    for (auto kind : allDumpDisplayKinds()) {
        if (!hidden.contains(kind)) visible.append(kind);
    }
    return visible;
}

QSet<DumpDisplayKind> loadHiddenDumpKinds(const platform::UserDefaults& defaults) {
    QSet<DumpDisplayKind> kinds;
    // Without a saved setting nothing is hidden.
    for (const auto& name : defaults.stringList(hiddenKindsKey).value_or(QStringList())) {
        if (auto kind = dumpDisplayKind(name)) {
            kinds.insert(*kind);
        }
    }
    return kinds;
}

QStringList storedNames(const QSet<DumpDisplayKind>& kinds) {
    QStringList names;
    for (auto kind : kinds) {
        names << storedName(kind);
    }
    // A QSet has no fixed order; sorting makes equal sets give equal lists.
    std::sort(names.begin(), names.end());
    return names;
}

void saveHiddenDumpKinds(platform::UserDefaults& defaults, const QSet<DumpDisplayKind>& kinds) {
    QVariantList stored;
    for (const auto& name : storedNames(kinds)) {
        stored << name;
    }
    defaults.set(hiddenKindsKey, stored);
}

}  // namespace plix
