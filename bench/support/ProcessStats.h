#pragma once
// The processes of the servers a benchmark started, found by their process groups in /proc, and the CPU time
// they used.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QMap>

namespace plixbench {

// The fields after the command of every process whose process group is one of the groups, by process id.
inline QMap<qint64, QList<QByteArray>> processStats(const QList<qint64>& groups) {
    QMap<qint64, QList<QByteArray>> found;
    QDirIterator entries("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString folder = entries.next();
        QFile stat(folder + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        // Field 3 (state) is fields[0]: process group is field 5, utime 14, stime 15.
        if (fields.size() < 13 || !groups.contains(fields[2].toLongLong())) continue;
        found.insert(QFileInfo(folder).fileName().toLongLong(), fields);
    }
    return found;
}

inline QList<qint64> processesInGroups(const QList<qint64>& groups) { return processStats(groups).keys(); }

// CPU ticks (user + system) of every process whose process group is one of the groups.
inline qint64 cpuTicks(const QList<qint64>& groups) {
    qint64 ticks = 0;
    for (const QList<QByteArray>& fields : processStats(groups))
        ticks += fields[11].toLongLong() + fields[12].toLongLong();
    return ticks;
}

}  // namespace plixbench
