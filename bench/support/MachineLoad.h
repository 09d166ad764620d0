#pragma once
// The machine's load, printed beside every figure a benchmark gives: a figure taken on a loaded machine says so.
#include <QFile>
#include <QString>

namespace plixbench {

// The one-minute load average as "load 3.21"; "load ?" where /proc does not tell.
inline QString machineLoad() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("load ?");
    const QByteArray first = file.readAll().split(' ').value(0);
    return QStringLiteral("load ") + (first.isEmpty() ? QStringLiteral("?") : QString::fromLatin1(first));
}

}  // namespace plixbench
