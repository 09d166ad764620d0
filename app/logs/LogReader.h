#pragma once
// The client of the PHP log reader carried in the resources as "logs.phar". Every operation blocks until the
// reader has ended; the log viewer runs them on its own queue, never on the main thread. Each takes an optional
// error text that names why a reply is missing or unusable (no PHP, no valid JSON), for the model to show.
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <optional>

#include "app/logs/LogRecords.h"

namespace plix {

struct LogEntriesReply {
    QList<LogEntry> entries;
    int total = 0;
    bool hasNextPage = false;
    QList<LevelCount> levelCounts;
};

// The newest installed PHP from 8.1 to 8.5; none (with the cause printed and given) when there is none.
std::optional<QString> logReaderPhpBinary(QString* error = nullptr);
QString logReaderArchivePath();

// None without PHP or when the reply is not valid JSON.
std::optional<QList<LogFile>> readLogFiles(const QString& sitePath, QString* error = nullptr);
// None only without PHP; a reply that is not valid JSON reads as empty (and sets the error).
std::optional<LogEntriesReply> readLogEntries(const QString& sitePath, const QString& logFileId, int page, int perPage,
                                              const QString& query, const QString& levels, QString* error = nullptr);
// Page 1 of every file, newest 300 entries of all, totals and counts summed; hasNextPage is always false.
std::optional<LogEntriesReply> readLogEntriesAcrossFiles(const QString& sitePath, const QList<LogFile>& files,
                                                         int perPage, const QString& query, const QString& levels,
                                                         QString* error = nullptr);
// The names of the sites, of the (name, path) pairs, that have logs.
QSet<QString> checkForLogs(const QList<QPair<QString, QString>>& sites, const QString& phpBinary,
                           QString* error = nullptr);

// The most entries an across-files reply keeps.
inline constexpr int acrossFilesEntryLimit = 300;

}  // namespace plix
