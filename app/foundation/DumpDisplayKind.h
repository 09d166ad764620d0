#pragma once
// The kind of a captured payload as the dumps window shows it, and the kinds the user hid.
#include <QSet>
#include <QString>
#include <optional>

namespace platform {
class UserDefaults;
}

namespace plix {

enum class DumpDisplayKind { dumps, queries, jobs, http, logs, cache };
inline size_t qHash(DumpDisplayKind kind, size_t seed = 0) { return ::qHash(static_cast<int>(kind), seed); }

QString storedName(DumpDisplayKind kind);
std::optional<DumpDisplayKind> dumpDisplayKind(const QString& storedName);

// "dumps_hidden_kinds": a list of stored names; names of no kind are skipped.
QSet<DumpDisplayKind> loadHiddenDumpKinds(const platform::UserDefaults& defaults);
void saveHiddenDumpKinds(platform::UserDefaults& defaults, const QSet<DumpDisplayKind>& kinds);

}  // namespace plix
