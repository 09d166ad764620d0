/*
 * Asks the PHP archive for log files, entries and sites with logs, and turns the JSON it prints
 * into records. The three reading functions look for a PHP binary first, while checkForLogs gets
 * one from its caller. The arguments then go to runReader, which starts one process and waits for
 * its output. Failures travel as a missing value plus an optional error text. No state is kept
 * here between calls.
 */
#include "app/logs/LogReader.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>

#include <algorithm>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/process/Shell.h"
#include "app/logs/Logging.h"

namespace plix {

namespace {

// The error pointer may be null. Success never writes to it, so a caller must pass an empty text
// to tell success from failure.
void setError(QString* error, const QString& text) {
    if (error) *error = text;
}

// Runs the reader from an argument vector: no shell sees any argument, so a search text arrives as it was typed.
std::optional<QJsonDocument> runReader(const QString& php, QStringList arguments, bool errorsToStderr, QString* error) {
    // PHP's own options must stand before the archive path, because whatever follows the script
    // belongs to the script. Deprecation notices are switched off, as text printed among the JSON
    // would make it unreadable.
    QStringList argv{QStringLiteral("-d"), QStringLiteral("error_reporting=E_ALL & ~E_DEPRECATED")};
    // Sends PHP's own error messages to standard error instead of mixing them with the reply on
    // standard output.
    if (errorsToStderr) argv << QStringLiteral("-d") << QStringLiteral("display_errors=stderr");
    argv << logReaderArchivePath();
    argv += arguments;
    ProgramRun run = runProgramToEnd(php, argv);
    if (!run.launched) {
        setError(error, QStringLiteral("The log reader could not be started with ") + php + ".");
        return std::nullopt;
    }
    QString output = run.output.trimmed();
    QJsonParseError parse;
    QJsonDocument document = QJsonDocument::fromJson(output.toUtf8(), &parse);
    // Whether the output parses decides success; an empty output fails here too. The first line,
    // cut to 200 characters, goes into the message because a PHP error text often stands there.
    if (parse.error != QJsonParseError::NoError) {
        QString first = output.section('\n', 0, 0).left(200);
        setError(error, QStringLiteral("The log reader gave no valid JSON (") + parse.errorString() + ")" +
                            (first.isEmpty() ? QString() : ": " + first));
        return std::nullopt;
    }
    return document;
}

// Reads a missing or non-numeric value as 0 and drops a fraction, so 12.0 gives 12 and "12" as
// text gives 0.
int lenientInt(const QJsonValue& value) { return value.isDouble() ? int(value.toDouble()) : 0; }

QList<LevelCount> levelCountsOf(const QJsonObject& levels) {
    QList<LevelCount> counts;
    // Expects an object of objects such as {"ERROR":{"count":3}}. A level without a readable count
    // stays in the list with 0.
    for (auto it = levels.begin(); it != levels.end(); ++it)
        counts.append({it.key(), lenientInt(it.value().toObject().value("count"))});
    sortLevelCounts(counts);
    return counts;
}

QStringList readLogArguments(const QString& sitePath, const QString& id, int page, int perPage, const QString& query,
                             const QString& levels) {
    // Values follow the first "=" unescaped, and an empty query or level list is still passed as
    // "query=" or "levels=".
    return {QStringLiteral("read-log"),
            "sitePath=" + sitePath,
            "logFile=" + id,
            "page=" + QString::number(page),
            "perPage=" + QString::number(perPage),
            "query=" + query,
            "levels=" + levels};
}

}  // namespace

std::optional<QString> logReaderPhpBinary(QString* error) {
    auto found = PhpConfiguration::phpBinaryForVersionRange(QStringLiteral("8.1"), QStringLiteral("8.5"));
    if (!found) {
        qCInfo(lcLogs).noquote() << found.error().message;
        setError(error, found.error().message);
        return std::nullopt;
    }
    return *found;
}

QString logReaderArchivePath() { return Paths::resourcesDir() + QStringLiteral("/logs.phar"); }

std::optional<QList<LogFile>> readLogFiles(const QString& sitePath, QString* error) {
    auto php = logReaderPhpBinary(error);
    if (!php) return std::nullopt;
    auto document = runReader(*php, {QStringLiteral("read-logs"), "sitePath=" + sitePath}, false, error);
    if (!document) return std::nullopt;
    QList<LogFile> files;
    // A reply that is valid JSON but no array gives an empty list, not a failure. Fields missing
    // from an element read as empty text or 0.
    for (const QJsonValue& value : document->array()) {
        QJsonObject object = value.toObject();
        files.append({object.value("id").toString(), object.value("name").toString(), object.value("path").toString(),
                      float(object.value("size").toDouble())});
    }
    return files;
}

std::optional<LogEntriesReply> readLogEntries(const QString& sitePath, const QString& logFileId, int page, int perPage,
                                              const QString& query, const QString& levels, QString* error) {
    auto php = logReaderPhpBinary(error);
    if (!php) return std::nullopt;
    LogEntriesReply reply;
    auto document = runReader(*php, readLogArguments(sitePath, logFileId, page, perPage, query, levels), false, error);
    // PHP was found but the reply was unusable: the empty reply alone looks like a log without
    // entries, so callers must look at the error text as well.
    if (!document) return reply;
    QJsonObject object = document->object();
    for (const QJsonValue& value : object.value("logs").toArray()) reply.entries.append(LogEntry::fromJson(value));
    reply.total = lenientInt(object.value("total"));
    reply.hasNextPage = object.value("hasNextPage").toBool();
    reply.levelCounts = levelCountsOf(object.value("levels").toObject());
    return reply;
}

std::optional<LogEntriesReply> readLogEntriesAcrossFiles(const QString& sitePath, const QList<LogFile>& files,
                                                         int perPage, const QString& query, const QString& levels,
                                                         QString* error) {
    auto php = logReaderPhpBinary(error);
    if (!php) return std::nullopt;
    LogEntriesReply merged;
    QMap<QString, int> counts;
    for (const LogFile& file : files) {
        auto document = runReader(*php, readLogArguments(sitePath, file.id, 1, perPage, query, levels), false, error);
        // A file that cannot be read is skipped and the others still count. The error text stays
        // set even if later files succeed, so a partial result can be recognised.
        if (!document) continue;
        QJsonObject object = document->object();
        for (const QJsonValue& value : object.value("logs").toArray())
            merged.entries.append(LogEntry::fromJson(value, file.name));
        // Totals are summed before the list is cut: two files with 400 matches each report 800,
        // though at most 300 entries are kept.
        merged.total += lenientInt(object.value("total"));
        QJsonObject levelsObject = object.value("levels").toObject();
        for (auto it = levelsObject.begin(); it != levelsObject.end(); ++it)
            counts[it.key()] += lenientInt(it.value().toObject().value("count"));
    }
    // Dates are compared as text, newest first. Entries with the same date keep the order of the
    // files and their order within the file.
    std::stable_sort(merged.entries.begin(), merged.entries.end(),
                     [](const LogEntry& a, const LogEntry& b) { return a.datetime > b.datetime; });
    if (merged.entries.size() > acrossFilesEntryLimit) merged.entries.resize(acrossFilesEntryLimit);
    for (auto it = counts.begin(); it != counts.end(); ++it) merged.levelCounts.append({it.key(), it.value()});
    sortLevelCounts(merged.levelCounts);
    return merged;
}

QSet<QString> checkForLogs(const QList<QPair<QString, QString>>& sites, const QString& phpBinary, QString* error) {
    QJsonObject names;
    // The site name is the key, so of two pairs with the same name the later path replaces the
    // earlier one.
    for (const auto& [name, path] : sites) names.insert(name, path);
    QString sitesJson = QString::fromUtf8(QJsonDocument(names).toJson(QJsonDocument::Compact));
    auto document = runReader(phpBinary, {QStringLiteral("check-for-logs"), "sites=" + sitesJson}, true, error);
    QSet<QString> found;
    // The reply's keys are the names of sites with logs. An array, which is how PHP writes an
    // empty result by default, reads as no sites.
    if (!document || !document->isObject()) return found;
    for (const QString& name : document->object().keys()) found.insert(name);
    return found;
}

}  // namespace plix
