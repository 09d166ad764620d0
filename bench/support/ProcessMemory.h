#pragma once
// The memory of a process and of the processes below it, from /proc: resident (Rss) and proportional (Pss) sizes.
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QList>
#include <QString>

#include <algorithm>

#include "tests/support/ProcessTable.h"

namespace plixbench {

// /proc/<pid>/<name>; empty when the process is gone or the file cannot be read.
inline QByteArray readProc(qint64 pid, const char* name) {
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The "<field>: <n> kB" line of a /proc file, in MiB; negative when missing.
inline double fieldMiB(const QByteArray& text, const QByteArray& field) {
    for (const QByteArray& line : text.split('\n')) {
        if (!line.startsWith(field + ':')) continue;
        return line.mid(field.size() + 1).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

using plix::testing::childrenByParent;

struct TreeMemory {
    double rssMiB = 0, pssMiB = 0;
    int processes = 0;  // the process itself included
};

// The process and every process below it, their sizes summed; one that ends while it is read counts nothing.
inline TreeMemory treeMemory(qint64 pid) {
    const QHash<qint64, QList<qint64>> childrenOf = childrenByParent();
    TreeMemory tree;
    QList<qint64> pending{pid};
    while (!pending.isEmpty()) {
        const qint64 id = pending.takeLast();
        const QByteArray rollup = readProc(id, "smaps_rollup");
        tree.rssMiB += std::max(0.0, fieldMiB(rollup, "Rss"));
        tree.pssMiB += std::max(0.0, fieldMiB(rollup, "Pss"));
        ++tree.processes;
        pending << childrenOf.value(id);
    }
    return tree;
}

}  // namespace plixbench
