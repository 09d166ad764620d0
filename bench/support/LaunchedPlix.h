#pragma once
// The launched application as the memory benches weigh it (run as root): a build's Plix and its helper from a
// private root-owned folder, in a home, a system root and a network namespace of their own, on a virtual X display
// with a tray host (tint2) and a session bus, for a returning user on PHP 8.2 with no window at launch. What it
// reads of a process: its resident and proportional sizes, its threads, and its resident pages by mapping, so that
// two readings say which library, file or kind of anonymous memory grew.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QList>
#include <QProcessEnvironment>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include <unistd.h>

#include "bench/support/CloseRequest.h"
#include "bench/support/DesktopRun.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/RootOwnedPlix.h"
#include "bench/support/ScriptingCommand.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/integration/ReturningUser.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

namespace plixbench {

struct Footprint {
    double rssMiB = 0, pssMiB = 0, anonymousMiB = 0;
    int threads = 0;
};

inline Footprint footprintOf(qint64 pid) {
    Footprint footprint;
    const QByteArray rollup = readProc(pid, "smaps_rollup");
    footprint.rssMiB = fieldMiB(rollup, "Rss");
    footprint.pssMiB = fieldMiB(rollup, "Pss");
    footprint.anonymousMiB = fieldMiB(rollup, "Anonymous");
    for (const QByteArray& line : readProc(pid, "status").split('\n'))
        if (line.startsWith("Threads:")) footprint.threads = line.mid(8).trimmed().toInt();
    return footprint;
}

// Resident MiB by what is mapped: a file by its name, the heap, and anonymous memory as a thread's malloc arena (a
// heap aligned to the 64 MiB it reserves), a thread's stack (below a guard page) or other (large allocations,
// shared memory of the X server).
using Mappings = QHash<QString, double>;

inline Mappings mappingsOf(qint64 pid) {
    constexpr unsigned long long arenaReserve = 64ull << 20;
    Mappings byName;
    QString name;
    unsigned long long lastEnd = 0, lastSize = 0;
    bool lastWasGuard = false;
    for (const QByteArray& line : readProc(pid, "smaps").split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!fields.isEmpty() && fields[0].contains('-') && !fields[0].endsWith(':')) {
            const QList<QByteArray> range = fields[0].split('-');
            const unsigned long long begin = range.value(0).toULongLong(nullptr, 16),
                                     end = range.value(1).toULongLong(nullptr, 16);
            const bool anonymous = fields.size() <= 5, guard = anonymous && fields.value(1).startsWith("---");
            if (!anonymous) {
                name = QFileInfo(QString::fromLocal8Bit(fields.mid(5).join(' '))).fileName();
                if (name.isEmpty()) name = QString::fromLocal8Bit(fields.mid(5).join(' '));
            } else if (begin % arenaReserve == 0) {
                name = QStringLiteral("[anonymous: a thread's malloc arena]");
            } else if (lastWasGuard && lastEnd == begin && lastSize <= 64ull * 1024) {
                name = QStringLiteral("[anonymous: a thread's stack]");
            } else {
                name = QStringLiteral("[anonymous: other]");
            }
            lastWasGuard = guard;
            lastEnd = end;
            lastSize = end - begin;
        } else if (line.startsWith("Rss:")) {
            byName[name] += fieldMiB(line, "Rss");
        }
    }
    return byName;
}

// The process's threads by name (/proc/<pid>/task/*/comm), so that two readings say which pool or engine stayed.
inline Mappings threadsOf(qint64 pid) {
    Mappings byName;
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks + QLatin1Char('/') + task + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly)) byName[QString::fromLocal8Bit(comm.readAll().trimmed())] += 1;
    }
    return byName;
}

// The names whose value differs by at least `least` between two readings, largest change first.
inline QList<std::pair<double, QString>> changesBetween(const Mappings& before, const Mappings& after, double least) {
    QList<std::pair<double, QString>> changes;
    QHash<QString, bool> names;
    for (auto entry = before.cbegin(); entry != before.cend(); ++entry) names[entry.key()] = true;
    for (auto entry = after.cbegin(); entry != after.cend(); ++entry) names[entry.key()] = true;
    for (auto entry = names.cbegin(); entry != names.cend(); ++entry) {
        const double change = after.value(entry.key()) - before.value(entry.key());
        if (std::abs(change) >= least) changes.append({change, entry.key()});
    }
    std::sort(changes.begin(), changes.end(),
              [](const auto& a, const auto& b) { return std::abs(a.first) > std::abs(b.first); });
    return changes;
}

// The threads whose count differs between two readings of threadsOf.
inline void printThreadGrowth(const char* what, const Mappings& before, const Mappings& after) {
    const auto changes = changesBetween(before, after, 1);
    std::printf("  %s, threads by name:%s\n", what, changes.isEmpty() ? " the same" : "");
    for (const auto& [change, name] : changes)
        std::printf("    %+3.0f  %s (%.0f -> %.0f)\n", change, qPrintable(name), before.value(name), after.value(name));
}

// The mappings that differ most between two readings.
inline void printGrowth(const char* what, const Mappings& before, const Mappings& after, int count = 10) {
    std::printf("  %s, by mapping:\n", what);
    for (const auto& [change, name] : changesBetween(before, after, 0.05).mid(0, count))
        std::printf("    %+7.2f MiB  %s (%.2f -> %.2f)\n", change, qPrintable(name), before.value(name),
                    after.value(name));
}

// Waits until a reading's resident size has held within 1 % for three readings a second apart, after at least the
// settle time, reading the program's output meanwhile; the last reading.
template <typename Reading>
Reading settled(Launched& program, int settleSeconds, Reading (*read)(qint64 pid)) {
    program.readFor(settleSeconds * 1000);
    Reading last = read(program.process.processId());
    for (int second = 0, steady = 0; second < 60 && steady < 3; ++second) {
        program.readFor(1000);
        const Reading now = read(program.process.processId());
        steady = std::abs(now.rssMiB - last.rssMiB) <= last.rssMiB * 0.01 ? steady + 1 : 0;
        last = now;
    }
    return last;
}

// The process's own footprint, settled.
inline Footprint settledFootprint(Launched& program, int settleSeconds) {
    return settled(program, settleSeconds, &footprintOf);
}

// The same for the process and everything below it (the windows' process and the web engine's helpers).
inline TreeMemory settledTree(Launched& program, int settleSeconds) {
    return settled(program, settleSeconds, &treeMemory);
}

// One build's Plix on a desktop of its own. Made once per process: it enters a network namespace and a private
// home, which stay for the rest of the process.
class PlixDesktop {
public:
    // `fail` ends the program; it is called with what went wrong.
    PlixDesktop(const QString& build, std::function<void(const QString&)> fail) : fail_(std::move(fail)) {
        plix::testing::isolateHome();
        std::string error;
        if (!plix::testing::enterOwnNetwork(&error)) fail_(QString::fromStdString(error));
        executable_ = plixbench::rootOwnedPlix(build);
        const QString systemRoot = QString::fromStdString(plix::testing::makeTempDir("sys"));
        run_.whenEnded([systemRoot] { plix::testing::killRecordedHelper(systemRoot); });
        if (const QString error = run_.start(); !error.isEmpty()) fail_(error);
        environment_ = plix::testing::desktopRunEnvironment(QProcessEnvironment::systemEnvironment(),
                                                            run_.display().display(), run_.busAddress(), systemRoot);
        environment_.insert(QStringLiteral("PLIX_RESOURCES_DIR"), build + QStringLiteral("/share/plix"));
        start(tray_, QStringLiteral("tint2"), QStringLiteral("uses scale"));
        // A returning user on PHP 8.2 with no window at launch: the tray icon alone.
        base_ = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Plix");
        plix::testing::returningUserOnPhp82(base_);
        platform::UserDefaults::standard().set("show_dock_icon", false);
    }

    // Started in the run's environment, until it prints the line.
    void start(Launched& program, const QString& executable, const QString& line) {
        if (!run_.start(program.process, environment_, executable))
            fail_(executable + QStringLiteral(" did not start"));
        if (!program.waitFor(line, 120000))
            fail_(executable + QStringLiteral(" did not print \"") + line + QStringLiteral("\":\n") + program.output);
    }
    // Plix, until its launch is done.
    void launch(Launched& app) { start(app, executable_, QStringLiteral("[launch] running\n")); }
    void end(Launched& program) { run_.end(program.process); }

    DesktopRun& run() { return run_; }
    const plix::testing::VirtualDisplay& display() const { return run_.display(); }
    const QProcessEnvironment& environment() const { return environment_; }
    // The Plix base folder (sites, pictures, tools).
    QString base() const { return base_; }

private:
    std::function<void(const QString&)> fail_;
    DesktopRun run_;
    QProcessEnvironment environment_;
    QString executable_, base_;
    Launched tray_;
};

// A parked site per colour, each a page of its own colour under the base folder's sites.
inline void parkColouredSites(const QString& base, int count) {
    for (int site = 0; site < count; ++site) {
        const QString folder = base + QStringLiteral("/config/tessik/Sites/site%1").arg(site);
        QDir().mkpath(folder);
        const QString colour =
            QStringLiteral("#%1").arg(qlonglong((site * 0x0b3d91 + 0x204060) & 0xffffff), 6, 16, QChar(u'0'));
        plix::testing::writeFile((folder + QStringLiteral("/index.html")).toStdString(),
                                 QStringLiteral("<html><body style=\"margin:0;background:%1\"><h1>Site %2</h1>"
                                                "<p>Its start page.</p></body></html>")
                                     .arg(colour)
                                     .arg(site)
                                     .toStdString());
    }
}

// The script command sent to the launched application's socket; false when it was not answered.
inline bool askApplication(const std::string& command, const Json& arguments = Json::object()) {
    const std::string socket = platform::scripting::scriptingSocketPath(qgetenv("XDG_RUNTIME_DIR").toStdString());
    return sendCommand(socket, command, arguments).has_value();
}

// The Applications window opened over the scripting socket, `whileOpen` run, then the window asked to close as a
// window manager asks until the application tells it; what failed, or empty.
inline QString openAndCloseApplications(Launched& app, const PlixDesktop& desktop,
                                        const std::function<void()>& whileOpen) {
    const qsizetype before = app.output.size();
    if (!askApplication("OpenSitesCommand")) return QStringLiteral("OpenSitesCommand was not answered");
    if (!app.waitFor(QStringLiteral("[window] Applications shown"), 30000, before) ||
        !waitForWindow(desktop.display(), app, QStringLiteral("Applications"), true, 30000))
        return QStringLiteral("the Applications window did not show:\n") + app.output.mid(before);
    settledScreen(desktop.display(), app);
    whileOpen();
    const QString closed = QStringLiteral("[window] Applications closed");
    for (int attempt = 0; attempt < 5 && app.output.indexOf(closed, before) < 0; ++attempt) {
        askToClose(desktop.display(), QStringLiteral("Applications"));
        app.waitFor(closed, 5000, before);
    }
    if (app.output.indexOf(closed, before) < 0)
        return QStringLiteral("the Applications window did not close:\n") + app.output.mid(before).right(3000);
    return {};
}

}  // namespace plixbench
