#pragma once
// The processes of the servers a benchmark started, found by their process groups in /proc, and the CPU time
// they used; the CPU time of a benchmark's own process tree.
#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QHash>
#include <QMap>

#include <unistd.h>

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

// The CPU time of the processes of some groups, in microseconds: what each live one ran (the scheduler's count in
// nanoseconds, where /proc's ticks of 10 ms would make a reading of a few seconds err by a tick for every process)
// and what the children each one waited for ran (a pool's worker ending between two readings takes all it ever ran
// out of the sum, unless its master's share of its children brings it back). Of it the kernel's, from the ticks.
struct CpuTime {
    double microseconds = 0;
    double kernelMicroseconds = 0;
};

inline CpuTime cpuTime(const QList<qint64>& groups) {
    const double perTick = 1e6 / double(::sysconf(_SC_CLK_TCK));
    CpuTime time;
    const QMap<qint64, QList<QByteArray>> stats = processStats(groups);
    for (auto it = stats.begin(); it != stats.end(); ++it) {
        const QList<QByteArray>& fields = it.value();
        if (fields.size() < 15) continue;
        // utime, stime, cutime and cstime.
        const qint64 own = fields[11].toLongLong() + fields[12].toLongLong();
        const qint64 children = fields[13].toLongLong() + fields[14].toLongLong();
        QFile schedule(QStringLiteral("/proc/%1/schedstat").arg(it.key()));
        bool counted = false;
        const double ran = schedule.open(QIODevice::ReadOnly)
                               ? schedule.readAll().split(' ').value(0).trimmed().toDouble(&counted) / 1e3
                               : 0;
        time.microseconds += (counted ? ran : double(own) * perTick) + double(children) * perTick;
        time.kernelMicroseconds += double(fields[12].toLongLong() + fields[14].toLongLong()) * perTick;
    }
    return time;
}

// CPU seconds of this process and all its descendants, from /proc: each live one's own time and that of the
// children it has waited for, so that a renderer ending between two readings still counts (in its parent's
// share). A descendant whose parent ended before it is lost to the count: a negative difference shows it.
inline double treeCpuSeconds() {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    QHash<int, int> parent;
    QHash<int, double> cpu;
    QDirIterator entries("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString entry = entries.next();
        bool numeric = false;
        const int pid = QFileInfo(entry).fileName().toInt(&numeric);
        if (!numeric) continue;
        QFile stat(entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        const qsizetype close = text.lastIndexOf(')');
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (fields.size() < 15) continue;
        parent.insert(pid, fields[1].toInt());
        // utime, stime, cutime and cstime.
        cpu.insert(pid, double(fields[11].toLongLong() + fields[12].toLongLong() + fields[13].toLongLong() +
                               fields[14].toLongLong()) /
                            double(ticks));
    }
    const int self = int(::getpid());
    double total = 0;
    for (auto it = cpu.begin(); it != cpu.end(); ++it) {
        for (int pid = it.key(); pid > 1; pid = parent.value(pid, 0)) {
            if (pid == self) {
                total += it.value();
                break;
            }
        }
    }
    return total;
}

}  // namespace plixbench
