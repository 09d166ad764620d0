// The machine's processes as /proc lists them: each one's id, parent and state, and the tree they make.
#pragma once

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>
#include <QStringList>

#include "tests/support/ProcFile.h"

namespace plix::testing {

struct ProcessEntry {
    int pid = 0;
    int parent = 0;
    char state = '?';
};

inline QList<ProcessEntry> processTable() {
    QList<ProcessEntry> table;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const int pid = entry.toInt(&number);
        if (!number) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state ppid …": the name may hold spaces, so the fields are read after its last ")".
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() < 2 || fields[0].isEmpty()) continue;
        table.append({pid, fields[1].toInt(), fields[0][0]});
    }
    return table;
}

// Each process's children, by the parent fields of /proc.
inline QHash<qint64, QList<qint64>> childrenByParent() {
    QHash<qint64, QList<qint64>> childrenOf;
    for (const ProcessEntry& entry : processTable()) childrenOf[entry.parent] << entry.pid;
    return childrenOf;
}

// The command lines of this machine's processes that hold the text (unreadable or gone ones count as not).
inline QStringList commandLinesHolding(const QString& text) {
    QStringList found;
    for (const ProcessEntry& entry : processTable()) {
        const QString line = QString::fromStdString(commandLineOf(std::to_string(entry.pid)));
        if (line.contains(text)) found << line;
    }
    return found;
}

}  // namespace plix::testing
