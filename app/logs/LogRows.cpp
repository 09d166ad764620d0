/*
 * Derives the visible rows from the fetched entries and moves the selection among them. rows()
 * applies the exclude patterns, then groups duplicates if asked, and is computed anew on each
 * call. The selection methods work on that result, so they step over hidden entries and see a
 * group as one row.
 */
#include <QHash>

#include "app/logs/LogViewerViewModel.h"

namespace plix {

QString displayMessage(const QString& message) {
    // Cuts an appended JSON object off: Payment failed {"order":7} becomes "Payment failed".
    // Exclude patterns and grouping both compare this shortened text.
    qsizetype marker = message.indexOf(QStringLiteral(" {\""));
    // A marker at the very start is the whole message, not an appended context.
    if (marker <= 0) return message;
    return message.left(marker).trimmed();
}

QList<LogRow> LogViewerViewModel::rows() const { return makeLogRows(fetchedLogs_, excludePatterns_, groupDuplicates_); }

QList<LogRow> makeLogRows(const QList<LogEntry>& entries, const QStringList& excludePatterns, bool groupDuplicates) {
    // Pointers into entries spare copies while filtering; the rows made below hold copies of their
    // own.
    QList<const LogEntry*> candidates;
    candidates.reserve(entries.size());
    for (const LogEntry& entry : entries) {
        if (excludePatterns.isEmpty() || !excludePatterns.contains(displayMessage(entry.message)))
            candidates.append(&entry);
    }
    QList<LogRow> result;
    if (!groupDuplicates) {
        result.reserve(candidates.size());
        for (const LogEntry* entry : candidates) result.append({*entry, 1, std::nullopt});
        return result;
    }
    struct Group {
        const LogEntry* entry;
        int count;
        const QString* lastSeen;
    };
    QHash<QString, qsizetype> index;
    QList<Group> groups;
    for (const LogEntry* entry : candidates) {
        // Entries that differ only in their appended context share a key. Level is part of it, so
        // the same message as ERROR and as INFO makes two rows.
        QString key = entry->level + '|' + displayMessage(entry->message);
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, groups.size());
            groups.append({entry, 1, &entry->datetime});
        } else {
            Group& group = groups[*found];
            ++group.count;
            // The row shows the first entry met, while this date moves on to the last one met.
            // With entries sorted newest first, that is the oldest occurrence, as firstSeen
            // requires.
            group.lastSeen = &entry->datetime;
        }
    }
    result.reserve(groups.size());
    for (const Group& group : groups)
        result.append({*group.entry, group.count, group.count >= 2 ? std::optional(*group.lastSeen) : std::nullopt});
    return result;
}

int LogViewerViewModel::hiddenEntryCount() const {
    if (excludePatterns_.isEmpty()) return 0;
    int hidden = 0;
    for (const LogEntry& entry : fetchedLogs_) {
        // Counts entries, not rows: three hidden duplicates count as 3 even with grouping on.
        if (excludePatterns_.contains(displayMessage(entry.message))) ++hidden;
    }
    return hidden;
}

namespace {

qsizetype selectedRow(const QList<LogRow>& rows, const std::optional<QString>& id) {
    if (!id) return -1;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].entry.id == *id) return i;
    }
    return -1;
}

bool isErrorLevel(const QString& level) {
    static const QStringList errors{"ERROR", "CRITICAL", "ALERT", "EMERGENCY"};
    return errors.contains(level.toUpper());
}

}  // namespace

void LogViewerViewModel::selectAdjacentEntry(int offset) {
    QList<LogRow> shown = rows();
    if (shown.isEmpty()) return;
    qsizetype current = selectedRow(shown, selectedLogEntryId_);
    // Without a selected row the first one is chosen whatever the offset. Otherwise the ends hold:
    // in three rows, index 2 plus 1 stays at 2.
    qsizetype target = current < 0 ? 0 : std::clamp<qsizetype>(current + offset, 0, shown.size() - 1);
    setSelectedLogEntryId(shown[target].entry.id);
}

void LogViewerViewModel::selectNextError() {
    QList<LogRow> shown = rows();
    if (shown.isEmpty()) return;
    qsizetype current = selectedRow(shown, selectedLogEntryId_);
    qsizetype start = current < 0 ? 0 : current + 1;
    for (qsizetype i = start; i < shown.size(); ++i) {
        if (isErrorLevel(shown[i].entry.level)) return setSelectedLogEntryId(shown[i].entry.id);
    }
    // Wraps round and ends with the current row: from index 3 of 5 the order is 4, 0, 1, 2, 3.
    for (qsizetype i = 0; i < start && i < shown.size(); ++i) {
        if (isErrorLevel(shown[i].entry.level)) return setSelectedLogEntryId(shown[i].entry.id);
    }
}

}  // namespace plix
