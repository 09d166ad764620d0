#pragma once
// What the server keeps beside each payload (its display kind and query time), the message that pushes a payload
// to the Dumps page, and the site key a command-line request names.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

#include "app/dumps/DumpPayloadBatch.h"
#include "app/dumps/kinds/DumpDisplayKind.h"

namespace plix {

struct DumpPayloadInfo {
    std::optional<DumpDisplayKind> kind;
    std::optional<double> queryTime;  // only for queries with a numeric "time"
    bool operator==(const DumpPayloadInfo&) const = default;

    // Nothing (no object) gives neither field.
    static DumpPayloadInfo fromPayload(const JsonValue* object);
    // True unless a query is faster than the minimum (seconds; the time is in milliseconds).
    bool passesQueryThreshold(double minimum) const;
    bool isKind(DumpDisplayKind other) const { return kind && *kind == other; }
    bool isVisible(const QSet<DumpDisplayKind>& hidden) const { return !kind || !hidden.contains(*kind); }
};

struct WebSocketPayload {
    QString type;
    QString data;  // the payload's JSON text, as a string
    std::optional<bool> keepsView;

    // Pretty-printed, "keeps_view" only when present.
    std::string encoded() const;
    // The same for a "payload" message whose text is UTF-8 already.
    static std::string encodedPayload(std::string_view data, std::optional<bool> keepsView);
    static std::optional<WebSocketPayload> decode(const QByteArray& json);
};

// Trims white space, expands "~", resolves symbolic links and drops one trailing "/"; blank gives "".
QString normalizedSitePath(const QString& text);
// The key of the known site keys that the asked text names: the key itself, the longest key the path lies in,
// else the key whose folder name matches, ignoring case.
std::optional<QString> resolveSiteFilter(const QString& asked, const QStringList& siteKeys);

}  // namespace plix
