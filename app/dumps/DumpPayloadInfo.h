#pragma once
// What the server keeps beside each payload (its display kind and query time), the message that pushes a payload
// to the Dumps page, and the site key a command-line request names.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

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
    // A text as the JSON string the serialiser writes, quotes included.
    static std::string quoted(std::string_view data);
    // Several payloads of one call in one "payloads" message, "data" the array of their texts (each given as
    // `quoted` makes it): a page takes a burst in a few messages instead of one each.
    static std::string encodedPayloads(const std::vector<std::string>& quotedTexts, std::optional<bool> keepsView);
    static std::optional<WebSocketPayload> decode(const QByteArray& json);
};

// Trims white space, expands "~", resolves symbolic links and drops one trailing "/"; blank gives "".
QString normalizedSitePath(const QString& text);
// The key of the known site keys that the asked text names: the key itself, the longest key the path lies in,
// else the key whose folder name matches, ignoring case.
std::optional<QString> resolveSiteFilter(const QString& asked, const QStringList& siteKeys);

}  // namespace plix
