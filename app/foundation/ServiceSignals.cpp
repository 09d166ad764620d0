#include "app/foundation/ServiceSignals.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <unistd.h>

#include "app/foundation/Paths.h"
#include "app/foundation/ResourceFiles.h"
#include "app/foundation/XPCClientHelper.h"
#include "platform/dispatch/Dispatch.h"

namespace plix {

namespace {

using Reply = std::expected<helper::AllowedCommandReply, XpcError>;

std::optional<QByteArray> readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.read(64 * 1024);
}

// Seconds since the epoch at which the system booted ("btime" of /proc/stat).
std::optional<qint64> bootTime() {
    auto stat = readSmallFile(QStringLiteral("/proc/stat"));
    if (!stat) return std::nullopt;
    for (const QByteArray& line : stat->split('\n')) {
        if (line.startsWith("btime ")) {
            bool ok = false;
            qint64 value = line.mid(6).trimmed().toLongLong(&ok);
            if (ok) return value;
        }
    }
    return std::nullopt;
}

// Start time of a process in seconds since the epoch, from field 22 of /proc/PID/stat.
std::optional<double> processStartTime(qint64 pid) {
    auto stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    auto boot = bootTime();
    if (!stat || !boot) return std::nullopt;
    // The command name may hold blanks and parentheses; the fields after it start behind the last ")".
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0) return std::nullopt;
    const QList<QByteArray> fields = stat->mid(close + 2).split(' ');
    // fields[0] is field 3 (state), so field 22 is fields[19].
    if (fields.size() < 20) return std::nullopt;
    bool ok = false;
    const qint64 ticks = fields[19].toLongLong(&ok);
    if (!ok) return std::nullopt;
    return double(*boot) + double(ticks) / double(::sysconf(_SC_CLK_TCK));
}

void onMainQueue(std::function<void()> completion) {
    if (completion) platform::dispatch::mainAsync(std::move(completion));
}

}  // namespace

std::optional<qint64> trackedPid(const QString& pidFile, const std::function<bool(qint64 pid)>& isExpectedProcess) {
    auto bytes = readSmallFile(pidFile);
    if (!bytes) return std::nullopt;
    auto text = decodeValidUtf8(*bytes);
    if (!text) return std::nullopt;
    const QString trimmed = text->trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 7) return std::nullopt;
    for (QChar c : trimmed) {
        if (!c.isDigit() || c.unicode() > 127) return std::nullopt;
    }
    const qint64 pid = trimmed.toLongLong();
    if (pid < 2) return std::nullopt;
    if (!isExpectedProcess(pid)) return std::nullopt;
    const QFileInfo info(pidFile);
    const double written = double(info.lastModified().toMSecsSinceEpoch()) / 1000.0;
    auto boot = bootTime();
    auto started = processStartTime(pid);
    if (!boot || !started) return std::nullopt;
    // One second of slack for the clock-tick rounding of the start time.
    if (written < double(*boot) || *started > written + 1.0) return std::nullopt;
    return pid;
}

std::optional<qint64> trackedPid(const QString& pidFile, const QString& expectedName) {
    return trackedPid(pidFile, [&](qint64 pid) {
        auto comm = readSmallFile(QStringLiteral("/proc/%1/comm").arg(pid));
        return comm && QString::fromUtf8(comm->trimmed()) == expectedName;
    });
}

void reloadNginx(std::function<void()> completion) {
    const QString pidFile = Paths::ensuredFolder(QStringLiteral(".pid"), Paths::shared().baseDir) + QStringLiteral("nginx.pid");
    const std::optional<qint64> pid = trackedPid(pidFile, QStringLiteral("nginx"));
    if (!pid) {
        printLine(QStringLiteral("nginx reload: no tracked pid file at ") + pidFile);
        onMainQueue(std::move(completion));
        return;
    }
    const QString pidText = QString::number(*pid);
    XPCClientHelper::shared().send(appProcessRoute, processCommandMessage(QStringLiteral("exec /bin/kill -HUP ") + pidText),
                                   [pidText, completion = std::move(completion)](Reply reply) mutable {
                                       printLine(QStringLiteral("nginx reload (SIGHUP ") + pidText +
                                                 QStringLiteral(") response: ") + describeResult(reply));
                                       onMainQueue(std::move(completion));
                                   });
}

void killProcessesByName(const QStringList& names, std::function<void()> completion) {
    XPCClientHelper::shared().send(appProcessRoute, processCommandMessage(byNameKillCommand(names)),
                                   [completion = std::move(completion)](Reply) mutable {
                                       platform::dispatch::globalAsyncAfter(
                                           std::chrono::milliseconds(100),
                                           [completion = std::move(completion)]() mutable { onMainQueue(std::move(completion)); });
                                   });
}

}  // namespace plix
