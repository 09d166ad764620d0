#pragma once
// The records of the log viewer: a site's log files, parsed entries, per-level counts and the rows of the list.
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace plix {

struct LogFile {
    QString id;
    QString name;
    QString path;
    // In mebibytes, as the reader reports it.
    float size = 0;
    bool operator==(const LogFile&) const = default;
};

struct LogEntry {
    QString id;
    QString level;
    QString datetime;
    QString message;
    QString context;
    QString prettyContext;
    QJsonObject contextData;
    QString stringContext;
    std::optional<QString> fileName;
    bool operator==(const LogEntry&) const = default;

    // One element of the reader's "logs" array; entries read across files carry their file's name.
    static LogEntry fromJson(const QJsonValue& json, const std::optional<QString>& fileName = std::nullopt);
};

struct LevelCount {
    QString level;
    int count = 0;
    bool operator==(const LevelCount&) const = default;
};

struct LogRow {
    LogEntry entry;
    int count = 1;
    // The oldest occurrence's date and time, only when the row stands for two or more entries.
    std::optional<QString> firstSeen;
    bool operator==(const LogRow&) const = default;
};

// 0 for EMERGENCY down to 7 for DEBUG, whatever the case; 8 for anything else.
int levelSeverityRank(const QString& level);
// By rank, then by level text (case-sensitive), so ERROR comes before error.
void sortLevelCounts(QList<LevelCount>& counts);

}  // namespace plix
