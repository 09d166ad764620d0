#pragma once
// The kind of a captured payload as the dumps window shows it, and the kinds the user hid.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

namespace platform {
class UserDefaults;
}

namespace plix {

enum class DumpDisplayKind { dumps, queries, jobs, http, logs, cache };
inline size_t qHash(DumpDisplayKind kind, size_t seed = 0) { return ::qHash(static_cast<int>(kind), seed); }

// Every kind, in the order the kind picker lists them.
const QList<DumpDisplayKind>& allDumpDisplayKinds();
QString storedName(DumpDisplayKind kind);
// The kinds' stored names, sorted.
QStringList storedNames(const QSet<DumpDisplayKind>& kinds);
std::optional<DumpDisplayKind> dumpDisplayKind(const QString& storedName);
// The title of the kind picker ("Requests" for http).
QString label(DumpDisplayKind kind);
std::optional<DumpDisplayKind> dumpDisplayKindFromLabel(const QString& label);
// The kind of a payload by its "payload_type" and "payload_name", compared lower-cased; the first rule wins.
std::optional<DumpDisplayKind> dumpDisplayKindForPayload(const QString& type, const QString& name);
// The kinds not hidden, in picker order.
QList<DumpDisplayKind> visibleDumpKinds(const QSet<DumpDisplayKind>& hidden);

// "dumps_hidden_kinds": a list of stored names; names of no kind are skipped.
QSet<DumpDisplayKind> loadHiddenDumpKinds(const platform::UserDefaults& defaults);
void saveHiddenDumpKinds(platform::UserDefaults& defaults, const QSet<DumpDisplayKind>& kinds);

}  // namespace plix
