/*
 * Converts dump kinds to and from their saved names, and keeps the hidden set in the user defaults
 * as a list of those names. Both directions rest on storedName, so loading recognises exactly the
 * names that saving writes.
 */
#include "app/foundation/DumpDisplayKind.h"

#include <QStringList>
#include <algorithm>

#include "platform/defaults/UserDefaults.h"

namespace plix {

namespace {
const QString hiddenKindsKey = QStringLiteral("dumps_hidden_kinds");
// The lookup by name walks this array: a kind left out would still be saved, but dropped on the
// next load.
constexpr DumpDisplayKind allKinds[] = {DumpDisplayKind::dumps, DumpDisplayKind::queries, DumpDisplayKind::jobs,
                                        DumpDisplayKind::http,  DumpDisplayKind::logs,    DumpDisplayKind::cache};
}  // namespace

QString storedName(DumpDisplayKind kind)
{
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

std::optional<DumpDisplayKind> dumpDisplayKind(const QString& name)
{
    for (auto kind : allKinds) {
        // The match is case-sensitive: "logs" is found, "Logs" gives nullopt.
        if (storedName(kind) == name) {
            return kind;
        }
    }
    return std::nullopt;
}

QSet<DumpDisplayKind> loadHiddenDumpKinds(const platform::UserDefaults& defaults)
{
    QSet<DumpDisplayKind> kinds;
    // A missing list counts as empty, so nothing is hidden; repeated names collapse in the set.
    for (const auto& name : defaults.stringList(hiddenKindsKey).value_or(QStringList())) {
        if (auto kind = dumpDisplayKind(name)) {
            kinds.insert(*kind);
        }
    }
    return kinds;
}

void saveHiddenDumpKinds(platform::UserDefaults& defaults, const QSet<DumpDisplayKind>& kinds)
{
    QStringList names;
    for (auto kind : kinds) {
        names << storedName(kind);
    }
    // QSet iterates in no fixed order; sorting makes equal sets store equal lists, so logs and
    // cache are always written as cache, logs.
    std::sort(names.begin(), names.end());
    QVariantList stored;
    for (const auto& name : names) {
        stored << name;
    }
    defaults.set(hiddenKindsKey, stored);
}

}  // namespace plix
