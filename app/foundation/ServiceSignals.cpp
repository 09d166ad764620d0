#include "app/foundation/ServiceSignals.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <thread>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/base/ResourceFiles.h"
#include "app/process/Shell.h"
#include "app/helperclient/HelperClient.h"
#include "platform/dispatch/Dispatch.h"
#include "app/foundation/Logging.h"
#include "app/foundation/ProxyRelays.h"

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

// Runs, or ended and not yet reaped by its parent (which counts as ended).
bool isLiveProcess(qint64 pid) {
    auto stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat) return false;
    const qsizetype close = stat->lastIndexOf(')');
    return close > 0 && stat->size() > close + 2 && stat->at(close + 2) != 'Z' && stat->at(close + 2) != 'X';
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

bool catchesHangup(qint64 pid) {
    auto status = readSmallFile(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status) return false;
    for (const QByteArray& row : status->split('\n')) {
        if (!row.startsWith("SigCgt:")) continue;
        bool ok = false;
        const quint64 caught = row.mid(7).trimmed().toULongLong(&ok, 16);
        return ok && (caught & (quint64(1) << (SIGHUP - 1))) != 0;
    }
    return false;
}

namespace {

constexpr std::chrono::seconds readyWaitLimit{10};

void sendHangup(qint64 pid, std::function<void()> completion) {
    const QString pidText = QString::number(pid);
    HelperClient::shared().send(
        appProcessRoute, processCommandMessage(QStringLiteral("exec /bin/kill -HUP ") + pidText),
        [pidText, completion = std::move(completion)](Reply reply) mutable {
            qCInfo(lcFoundation).noquote() << QStringLiteral("nginx reload (SIGHUP ") + pidText +
                                                  QStringLiteral(") response: ") + describeResult(reply);
            onMainQueue(std::move(completion));
        });
}

}  // namespace

void reloadNginx(std::function<void()> completion) {
    // A proxy host the command-line tool just wrote gets its relay before nginx reads its file.
    ProxyRelays::shared().refresh();
    const QString pidFile =
        Paths::ensuredFolder(QStringLiteral(".pid"), Paths::shared().baseDir) + QStringLiteral("nginx.pid");
    const std::optional<qint64> pid = trackedPid(pidFile, QStringLiteral("nginx"));
    if (!pid) {
        qCInfo(lcFoundation).noquote() << QStringLiteral("nginx reload: no tracked pid file at ") + pidFile;
        onMainQueue(std::move(completion));
        return;
    }
    if (catchesHangup(*pid)) return sendHangup(*pid, std::move(completion));
    // A master that has not yet read its configuration dies of a hangup (the signal's default): it is sent once the
    // master's handler is in place, so that what changed while it started is read as well.
    std::thread([pid = *pid, completion = std::move(completion)]() mutable {
        const auto deadline = std::chrono::steady_clock::now() + readyWaitLimit;
        bool ready = catchesHangup(pid);
        while (!ready && isLiveProcess(pid) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ready = catchesHangup(pid);
        }
        if (ready) return sendHangup(pid, std::move(completion));
        qCInfo(lcFoundation).noquote() << QStringLiteral(
                                              "nginx reload: PID %1 never took its configuration; no "
                                              "signal sent")
                                              .arg(pid);
        onMainQueue(std::move(completion));
    }).detach();
}

namespace {

struct ProcessLook {
    uid_t user = 0;
    qint64 parent = 0;
    bool ended = false;
    QString arguments;  // joined by blanks
    QString directory;
};

std::optional<ProcessLook> lookAt(qint64 pid) {
    auto status = readSmallFile(QStringLiteral("/proc/%1/status").arg(pid));
    auto arguments = readSmallFile(QStringLiteral("/proc/%1/cmdline").arg(pid));
    // Kernel threads have no command line; a process that ended meanwhile has neither file.
    if (!status || !arguments || arguments->isEmpty()) return std::nullopt;
    ProcessLook look;
    for (const QByteArray& row : status->split('\n')) {
        if (row.startsWith("Uid:")) look.user = row.mid(4).trimmed().split('\t').value(0).toUInt();
        if (row.startsWith("PPid:")) look.parent = row.mid(5).trimmed().toLongLong();
        // An ended process waiting to be reaped needs no signal.
        if (row.startsWith("State:")) look.ended = row.mid(6).trimmed().startsWith('Z');
    }
    arguments->replace('\0', ' ');
    look.arguments = QString::fromLocal8Bit(*arguments);
    look.directory = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
    return look;
}

// The live processes of this user other than this one, with their look, in /proc's order.
QList<qint64> ownProcessesWhere(const std::function<bool(qint64 pid, const ProcessLook& look)>& accepts) {
    QList<qint64> found;
    const qint64 self = ::getpid();
    const uid_t user = ::getuid();
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid < 2 || pid == self) continue;
        const std::optional<ProcessLook> look = lookAt(pid);
        if (!look || look->ended || look->user != user) continue;
        if (accepts(pid, *look)) found.append(pid);
    }
    return found;
}

}  // namespace

namespace {

constexpr std::chrono::seconds servedWaitLimit{8};

// The processes whose parent is `parent`, of any user: nginx's workers run as another user than its master.
QSet<qint64> childrenOf(qint64 parent) {
    QSet<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        if (!numeric || pid < 2) continue;
        const std::optional<ProcessLook> look = lookAt(pid);
        if (look && !look->ended && look->parent == parent) found.insert(pid);
    }
    return found;
}

// A new worker runs, and every worker of before has ended or says it is shutting down (which it does once it no
// longer takes connections).
bool servesNewConfiguration(qint64 master, const QSet<qint64>& before) {
    const QSet<qint64> now = childrenOf(master);
    bool fresh = false;
    for (qint64 pid : now) {
        if (!before.contains(pid)) {
            fresh = true;
            continue;
        }
        const std::optional<ProcessLook> look = lookAt(pid);
        if (look && !look->ended && !look->arguments.contains(QStringLiteral("shutting down"))) return false;
    }
    return fresh;
}

}  // namespace

void reloadNginxUntilServed(std::function<void(bool served)> completion) {
    const QString pidFile =
        Paths::ensuredFolder(QStringLiteral(".pid"), Paths::shared().baseDir) + QStringLiteral("nginx.pid");
    const std::optional<qint64> master = trackedPid(pidFile, QStringLiteral("nginx"));
    const QSet<qint64> before = master ? childrenOf(*master) : QSet<qint64>();
    reloadNginx([master, before, completion = std::move(completion)]() mutable {
        if (!master) return completion(true);
        // Watched off the main thread; the answer goes back to the main queue.
        std::thread([master = *master, before, completion = std::move(completion)]() mutable {
            const auto deadline = std::chrono::steady_clock::now() + servedWaitLimit;
            bool served = servesNewConfiguration(master, before);
            while (!served && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                served = servesNewConfiguration(master, before);
            }
            if (!served)
                qCInfo(lcFoundation).noquote()
                    << QStringLiteral("nginx reload: no worker of the new configuration within %1 s")
                           .arg(servedWaitLimit.count());
            platform::dispatch::mainAsync([served, completion = std::move(completion)] { completion(served); });
        }).detach();
    });
}

QList<qint64> ownProcessesNamed(const QStringList& names) {
    if (names.isEmpty()) return {};
    const uid_t user = ::getuid();
    const QString base = Paths::shared().baseDir;
    auto inBase = [&](const ProcessLook& look) {
        return look.arguments.contains(base) || look.directory == base ||
               look.directory.startsWith(base + QLatin1Char('/'));
    };
    return ownProcessesWhere([&](qint64, const ProcessLook& look) {
        bool named = false, byPath = false;
        for (const QString& name : names) {
            if (name.isEmpty() || !look.arguments.contains(name)) continue;
            named = true;
            byPath = byPath || name.startsWith(QLatin1Char('/'));
        }
        if (!named) return false;
        // A whole path names one program. Names such as "php-fpm" are everyone's: only what runs for this base
        // folder (its command line or working folder names it, or its parent's does, as for the workers of a pool)
        // is the application's; the system's or a second base folder's processes of that name are left alone.
        bool ours = byPath || inBase(look);
        if (!ours && look.parent > 1) {
            const std::optional<ProcessLook> parent = lookAt(look.parent);
            ours = parent && parent->user == user && inBase(*parent);
        }
        return ours;
    });
}

QList<qint64> ownProcessesRunning(const std::function<bool(const QString& executable)>& isExecutable) {
    return ownProcessesWhere([&](qint64 pid, const ProcessLook&) {
        QString executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
        if (executable.endsWith(QStringLiteral(" (deleted)"))) executable.chop(10);
        return !executable.isEmpty() && isExecutable(executable);
    });
}

namespace {

void endFound(std::function<QList<qint64>()> find, std::function<void()> completion) {
    // Blocks a worker for up to the grace period; the completion goes back to the main queue.
    std::thread([find = std::move(find), completion = std::move(completion)]() mutable {
        QSet<qint64> signalled;
        for (int round = 0; round < 10; ++round) {
            QList<qint64> fresh;
            for (qint64 pid : find())
                if (!signalled.contains(pid)) fresh.append(pid);
            if (fresh.isEmpty()) break;
            for (qint64 pid : fresh) signalled.insert(pid);
            endProcesses(
                [&fresh](int signal) {
                    for (qint64 pid : fresh)
                        if (signal != SIGKILL || isLiveProcess(pid)) ::kill(pid_t(pid), signal);
                    return 0;
                },
                processGroupGrace,
                [&fresh] {
                    return std::any_of(fresh.begin(), fresh.end(), [](qint64 pid) { return isLiveProcess(pid); });
                });
        }
        onMainQueue(std::move(completion));
    }).detach();
}

}  // namespace

void killOwnProcessesRunning(std::function<bool(const QString& executable)> isExecutable,
                             std::function<void()> completion) {
    endFound([isExecutable = std::move(isExecutable)] { return ownProcessesRunning(isExecutable); },
             std::move(completion));
}

void killProcessesByName(const QStringList& names, std::function<void()> completion) {
    // A master that forks while it is being ended (a pool respawning a worker) leaves a child the first scan
    // missed: endFound scans again until a scan finds nothing new.
    endFound([names] { return ownProcessesNamed(names); }, std::move(completion));
}

}  // namespace plix
