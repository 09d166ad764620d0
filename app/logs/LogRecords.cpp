/*
 * Turns the reader's loosely typed JSON into log entries and orders levels by severity.
 * LogEntry::fromJson passes the fields through two lenient converters, so a missing or oddly typed
 * field gives a fallback text instead of a failure. The entry's id is built from its content,
 * which lets the same entry be found again after a reload.
 */
#include "app/logs/LogRecords.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace plix {

namespace {

// A number asked for as text gives its decimal text; anything but text and numbers reads as empty.
QString lenientText(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    // Going through a variant writes whole numbers without a fraction: 42 gives "42".
    if (value.isDouble()) return QJsonValue(value.toDouble()).toVariant().toString();
    return {};
}

QString jsonText(const QJsonValue& value, QJsonDocument::JsonFormat format) {
    // Trimmed because the indented form ends in a line break. A string comes back without quotes,
    // and a missing value gives "null" like a real null.
    if (value.isObject()) return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(format)).trimmed();
    if (value.isArray()) return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(format)).trimmed();
    if (value.isString()) return value.toString();
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) return lenientText(value);
    return QStringLiteral("null");
}

}  // namespace

LogEntry LogEntry::fromJson(const QJsonValue& json, const std::optional<QString>& fileName) {
    QJsonObject object = json.toObject();
    LogEntry entry;
    entry.level = lenientText(object.value("level"));
    entry.datetime = lenientText(object.value("formattedDatetime"));
    entry.message = lenientText(object.value("message"));
    QString digest =
        QString::fromLatin1(QCryptographicHash::hash(entry.message.toUtf8(), QCryptographicHash::Sha1).toHex());
    // Equal date, level and message give equal ids. The file name in front keeps the same line in
    // two files apart.
    entry.id = entry.datetime + entry.level + digest;
    if (fileName) entry.id = *fileName + "-" + entry.id;
    QJsonValue context = object.value("context");
    entry.context = jsonText(context, QJsonDocument::Compact);
    // For display: escaped line breaks become real ones, so the result need not be valid JSON any
    // more.
    entry.prettyContext = jsonText(context, QJsonDocument::Indented)
                              .replace(QStringLiteral("\\n"), QStringLiteral("\n"))
                              .replace(QStringLiteral("\\/"), QStringLiteral("/"));
    if (context.isObject()) entry.contextData = context.toObject();
    // Objects, arrays and null leave stringContext empty; an object goes to contextData instead.
    if (context.isString() || context.isDouble() || context.isBool())
        entry.stringContext = (context.isBool() ? jsonText(context, QJsonDocument::Compact) : lenientText(context))
                                  .replace(QStringLiteral("\\/"), QStringLiteral("/"));
    entry.fileName = fileName;
    return entry;
}

int levelSeverityRank(const QString& level) {
    static const QStringList order{"EMERGENCY", "ALERT", "CRITICAL", "ERROR", "WARNING", "NOTICE", "INFO", "DEBUG"};
    qsizetype rank = order.indexOf(level.toUpper());
    // Unknown levels rank after DEBUG: "info", "custom" and "ERROR" have ranks 6, 8 and 3 and sort
    // as ERROR, info, custom.
    return rank < 0 ? 8 : int(rank);
}

void sortLevelCounts(QList<LevelCount>& counts) {
    std::stable_sort(counts.begin(), counts.end(), [](const LevelCount& a, const LevelCount& b) {
        int ra = levelSeverityRank(a.level), rb = levelSeverityRank(b.level);
        if (ra != rb) return ra < rb;
        return a.level < b.level;
    });
}

}  // namespace plix
