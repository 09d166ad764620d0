// Run as root: build/default/bin/idle_memory_bench [settle seconds] [the build folder of an earlier Plix]
//          or: build/default/bin/idle_memory_bench --windows <screenshot folder> [dumps stored before the launch]
//
// The memory an idle Plix holds in the tray. In a private home and system root, in a network namespace of its own,
// on a virtual X display with a tray host (tint2) and a session bus: Plix is started once as a returning user
// (the helper installed through a yes-saying prompt, the web stack started) and quit, then started a second time;
// once the launch is done and its resident size has settled, its resident and proportional set size
// (/proc/<pid>/smaps_rollup) and its threads are read, and whether the web engine or a GL stack is mapped. The same
// is read of a bare Qt tray program (a tray icon and its menu) in the same session. Each measurement runs in a
// child of its own (its own home, display and namespace); with an earlier build named, its Plix is measured the
// same way, alternating with this build's. Printed: the figures, and this build's second start as a ratio to the
// bare tray program, to the earlier build's (or, without one, to the 141 MiB measured before) and to the goal of
// 60 MiB. With --windows, the second start also opens the Mail window and the Insights window (their screenshots
// saved in the folder), closes them and 60 s later weighs the application with its child processes against the same
// tree idle before the windows opened: the web engine is let go a while after they closed (goal: within 10 % of
// idle). Each process of the tree is printed at each step with its anonymous and file-backed pages, and the
// application's largest mappings.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPoint>
#include <QProcess>
#include <QRegularExpression>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <unistd.h>

#include "app/mail/PersistenceController.h"
#include "bench/support/CloseRequest.h"
#include "bench/support/DesktopRun.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/RootOwnedPlix.h"
#include "bench/support/ScriptingCommand.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/integration/ReturningUser.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"
#include "tests/support/TrayIcon.h"

namespace {

using plixbench::childrenByParent;
using plixbench::fieldMiB;
using plixbench::readProc;

constexpr double goalMiB = 60;
constexpr double previousMiB = 141;

using plixbench::Launched;

[[noreturn]] void fail(const QString& message) { plixbench::failRun("idle_memory_bench", message); }

struct Footprint {
    double rssMiB = 0, pssMiB = 0;
    int threads = 0;
    bool webEngine = false, gl = false;
};

Footprint footprintOf(qint64 pid) {
    Footprint footprint;
    const QByteArray rollup = readProc(pid, "smaps_rollup");
    footprint.rssMiB = fieldMiB(rollup, "Rss");
    footprint.pssMiB = fieldMiB(rollup, "Pss");
    for (const QByteArray& line : readProc(pid, "status").split('\n'))
        if (line.startsWith("Threads:")) footprint.threads = line.mid(8).trimmed().toInt();
    const QByteArray maps = readProc(pid, "maps");
    footprint.webEngine = maps.contains("libQt6WebEngineCore");
    footprint.gl = maps.contains("libLLVM") || maps.contains("libGLX_mesa") || maps.contains("swrast_dri") ||
                   maps.contains("libgallium");
    if (footprint.rssMiB < 0 || footprint.pssMiB < 0) fail(QStringLiteral("no smaps_rollup of process %1").arg(pid));
    return footprint;
}

// Waits until the process's resident size has held within 1 % for three readings a second apart, after at
// least the settle time, reading its output meanwhile; the last reading.
Footprint settled(Launched& program, int settleSeconds) {
    program.readFor(settleSeconds * 1000);
    Footprint last = footprintOf(program.process.processId());
    int steady = 0;
    for (int second = 0; second < 60 && steady < 3; ++second) {
        program.readFor(1000);
        const Footprint now = footprintOf(program.process.processId());
        steady = std::abs(now.rssMiB - last.rssMiB) <= last.rssMiB * 0.01 ? steady + 1 : 0;
        last = now;
    }
    return last;
}

// The process and every process below it (the web engine's helpers).
using Tree = plixbench::TreeMemory;

// What a process of the tree is: the web engine's helpers by their --type (and a utility's sub-type), others by name.
QString roleOf(qint64 pid) {
    // The web engine's helpers write their arguments over their command line as one text.
    const QList<QByteArray> arguments = readProc(pid, "cmdline").replace('\0', ' ').split(' ');
    QString role = QFileInfo(QString::fromLocal8Bit(arguments.value(0))).fileName();
    for (const QByteArray& argument : arguments) {
        if (argument.startsWith("--type=")) role += ' ' + QString::fromLatin1(argument.mid(7));
        if (argument.startsWith("--utility-sub-type=")) role += ' ' + QString::fromLatin1(argument.mid(19));
    }
    return role;
}

// Every process of the tree: resident size split into anonymous pages and the rest (files and shared memory), so
// that what the web engine leaves behind shows as heap or as mapped code.
void printTree(const char* when, qint64 pid) {
    const QHash<qint64, QList<qint64>> childrenOf = childrenByParent();
    QList<qint64> pending{pid};
    while (!pending.isEmpty()) {
        const qint64 id = pending.takeFirst();
        const QByteArray rollup = readProc(id, "smaps_rollup");
        const double rss = fieldMiB(rollup, "Rss"), anonymous = fieldMiB(rollup, "Anonymous");
        if (rss >= 0)
            std::printf("  %-22s %7lld %-36s RSS %7.1f  anon %7.1f  file+shmem %7.1f MiB\n", when, id,
                        qPrintable(roleOf(id).left(36)), rss, anonymous, rss - anonymous);
        pending << childrenOf.value(id);
    }
    // The application's own largest mappings: the web engine's code and heap, the GL stack.
    QHash<QString, double> byPath;
    QString path;
    for (const QByteArray& line : readProc(pid, "smaps").split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (!fields.isEmpty() && fields[0].contains('-') && !fields[0].endsWith(':'))
            path = fields.size() > 5 ? QString::fromLocal8Bit(fields.mid(5).join(' ')) : QStringLiteral("[anonymous]");
        else if (line.startsWith("Rss:"))
            byPath[path] += fieldMiB(line, "Rss");
    }
    QList<std::pair<double, QString>> largest;
    for (auto entry = byPath.cbegin(); entry != byPath.cend(); ++entry) largest.append({entry.value(), entry.key()});
    std::sort(largest.begin(), largest.end(), std::greater<>());
    for (const auto& [rss, name] : largest.mid(0, 6))
        std::printf("    %-22s %7.1f MiB  %s\n", when, rss,
                    qPrintable(QFileInfo(name).fileName().isEmpty() ? name : QFileInfo(name).fileName()));
}

// Started in the run's environment, until it prints the line.
void startOrFail(plixbench::DesktopRun& run, Launched& program, const QProcessEnvironment& environment,
                 const QString& executable, const QString& line) {
    if (!run.start(program.process, environment, executable)) fail(executable + QStringLiteral(" did not start"));
    if (!program.waitFor(line, 120000))
        fail(executable + QStringLiteral(" did not print \"") + line + QStringLiteral("\":\n") + program.output);
}

void print(const char* name, const Footprint& f) {
    std::printf("%-24s RSS %7.1f MiB  PSS %7.1f MiB  threads %3d  web engine %-3s  GL %s\n", name, f.rssMiB, f.pssMiB,
                f.threads, f.webEngine ? "yes" : "no", f.gl ? "yes" : "no");
}

using plix::testing::trayIconIn;

using plixbench::xdotool;

// Picks the entry that many steps down the tray menu, until the application prints what it shows.
void chooseFromTrayMenu(Launched& app, const plix::testing::VirtualDisplay& display, const QPoint& icon, int steps,
                        const QString& shown) {
    QStringList keys{QStringLiteral("key")};
    for (int step = 0; step < steps; ++step) keys << QStringLiteral("Down");
    keys << QStringLiteral("Return");
    const qsizetype before = app.output.size();
    for (int attempt = 0; attempt < 5 && app.output.indexOf(shown, before) < 0; ++attempt) {
        const qsizetype asked = app.output.size();
        xdotool(display, {"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "3"});
        if (!app.waitFor(QStringLiteral("[menu] StatusMenu shown"), 5000, asked)) continue;
        xdotool(display, keys);
        app.waitFor(shown, 20000, before);
    }
}

// The window of that title mapped, then the screen once it has settled with it.
QImage shownAndSettled(Launched& app, const plix::testing::VirtualDisplay& display, const QString& title) {
    if (!plixbench::waitForWindow(display, app, title, true, 30000))
        fail(QStringLiteral("the window ") + title + QStringLiteral(" is not on the screen"));
    return plixbench::settledScreen(display, app);
}

// With a screenshots folder: a mail is sent to Plix's mail server, the Mail window is opened from the tray menu
// (its body is the first web view: the module and the web engine come with it), and the screen is saved with the
// footprint while the window is open.
void showWebWindows(Launched& app, const plix::testing::VirtualDisplay& display, const QString& screenshots) {
    static const QRegularExpression listening(QStringLiteral("Mail server listening on 127.0.0.1:(\\d+)"));
    app.waitFor(QStringLiteral("Mail server listening on "), 30000);
    app.waitFor(QStringLiteral("\n"), 1000, app.output.indexOf(QStringLiteral("Mail server listening on ")));
    const int port = listening.match(app.output).captured(1).toInt();
    QProcess mail;
    mail.start(
        QStringLiteral("python3"),
        {QStringLiteral("-c"),
         QStringLiteral(
             "import smtplib,sys\nfrom email.message import EmailMessage\nm=EmailMessage()\nm['From']='Ann <ann@example.test>'\n"
             "m['To']='bob@example.test'\nm['Subject']='Your order shipped'\nm.set_content('Plain part')\n"
             "m.add_alternative('<h1 style=\"color:#2255aa\">Order shipped</h1><p>Thank you, <b>Bob</b>.</p>',subtype='html')\n"
             "smtplib.SMTP('127.0.0.1',int(sys.argv[1])).send_message(m)\n"),
         QString::number(port)});
    // Without the mail server running the window opens all the same, without a mail.
    if (!mail.waitForFinished(30000) || mail.exitCode() != 0)
        std::fprintf(stderr, "no mail sent: %s\n", mail.readAllStandardError().right(200).constData());
    const QPoint icon = trayIconIn(display.screenshot());
    if (icon.isNull()) fail(QStringLiteral("no tray icon in the panel"));
    // The tray menu: Applications, New Application, Insights, Mail.
    chooseFromTrayMenu(app, display, icon, 4, QStringLiteral("[window] Mails shown"));
    app.waitFor(QStringLiteral("[webviews] "), 20000);
    if (!app.output.contains(QStringLiteral("[webviews] loaded")))
        fail(QStringLiteral("the web views did not load:\n") + app.output);
    // The list, then its first mail: the body is drawn once the screen holds still after the key.
    const QImage listed = shownAndSettled(app, display, QStringLiteral("Mails"));
    xdotool(display, {"key", "Down"});
    app.readUntil([&] { return display.screenshot() != listed; }, 10000);
    plixbench::settledScreen(display, app).save(screenshots + QStringLiteral("/mail-window.png"));
    // The Insights window over it, asked over the scripting socket: with a window focused, the keys meant for
    // the tray menu would go to the window (no window manager runs here).
    const std::string socket = platform::scripting::scriptingSocketPath(qgetenv("XDG_RUNTIME_DIR").toStdString());
    const qsizetype asked = app.output.size();
    QElapsedTimer opening;
    opening.start();
    const std::optional<plixbench::Json> answer = plixbench::sendCommand(socket, "OpenDumpsCommand");
    if (!app.waitFor(QStringLiteral("[window] Dumps shown"), 20000, asked))
        fail(QStringLiteral("the Insights window did not open: ") +
             QString::fromStdString(answer ? answer->dump() : std::string("no answer")) + QStringLiteral("\n") +
             app.output.right(3000));
    std::printf("the Insights window shown %lld ms after it was asked for (%s)\n",
                static_cast<long long>(opening.elapsed()), qPrintable(plixbench::machineLoad()));
    shownAndSettled(app, display, QStringLiteral("Insights"))
        .save(screenshots + QStringLiteral("/insights-window.png"));
    const Footprint open = footprintOf(app.process.processId());
    std::printf("footprint-open %.3f %.3f %d %d %d\n", open.rssMiB, open.pssMiB, open.threads, int(open.webEngine),
                int(open.gl));
}

// Both windows closed; 60 s later the application and its children against the same tree idle before they opened
// (the goal: within 10 %).
void closeWebWindows(Launched& app, const plix::testing::VirtualDisplay& display, const QString& screenshots,
                     const Tree& idle) {
    const qint64 pid = app.process.processId();
    const Tree open = plixbench::treeMemory(pid);
    printTree("Mail, Insights open", pid);
    // Asked again until the application tells it, in case the window was still on its way.
    for (const auto& [title, closed] :
         {std::pair{QStringLiteral("Mails"), QStringLiteral("[window] Mails closed")},
          std::pair{QStringLiteral("Insights"), QStringLiteral("[window] Dumps closed")}}) {
        for (int attempt = 0; attempt < 5 && !app.output.contains(closed); ++attempt) {
            if (plixbench::askToClose(display, title) == 0)
                fail(QStringLiteral("no window ") + title + QStringLiteral(" to close"));
            app.waitFor(closed, 5000);
        }
        if (!app.output.contains(closed))
            fail(QStringLiteral("the window ") + title + QStringLiteral(" did not close:\n") + app.output.right(3000));
    }
    QElapsedTimer clock;
    clock.start();
    const bool released = app.waitFor(QStringLiteral("[window] web windows released"), 45000);
    std::printf("web windows released: %s\n", released ? "yes" : "no");
    if (!released) std::fprintf(stderr, "the application printed:\n%s\n", qPrintable(app.output.right(3000)));
    // The figure is the tree 60 s after the close.
    app.readFor(int(std::max<qint64>(0, 60000 - clock.elapsed())));
    display.screenshot().save(screenshots + QStringLiteral("/windows-closed.png"));
    const Tree closed = plixbench::treeMemory(pid);
    printTree("60 s after close", pid);
    if (closed.rssMiB <= 0 || idle.rssMiB <= 0) fail(QStringLiteral("no resident size of the application"));
    std::printf("tree idle:            RSS %7.1f MiB  PSS %7.1f MiB  children %d\n", idle.rssMiB, idle.pssMiB,
                idle.processes - 1);
    std::printf("tree, windows open:     RSS %7.1f MiB  PSS %7.1f MiB  children %d\n", open.rssMiB, open.pssMiB,
                open.processes - 1);
    std::printf("tree, 60 s after close: RSS %7.1f MiB  PSS %7.1f MiB  children %d\n", closed.rssMiB, closed.pssMiB,
                closed.processes - 1);
    const double ratio = closed.rssMiB / idle.rssMiB;
    std::printf("60 s after closing: RSS %.2fx idle (PSS %.2fx), goal 1.10x (%s)  (%s)\n", ratio,
                closed.pssMiB / idle.pssMiB, ratio <= 1.10 ? "met" : "missed", qPrintable(plixbench::machineLoad()));
    std::fflush(stdout);
}

// One measurement, in this process: the Plix of the build folder, then the bare tray program.
// Dumps in the store before the launch, as an earlier version's store may hold them.
void storeDumps(int count) {
    platform::store::Context& context = plix::PersistenceController::shared().container.viewContext();
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-1);
    for (int i = 0; i < count; ++i) {
        auto dump = context.insert<plix::CDDump>();
        dump->setDump_id(QStringLiteral("dump_%1").arg(i));
        dump->setContent(QStringLiteral("array:1 [\n  \"order\" => %1\n]").arg(i));
        dump->setDate(start.addSecs(i));
        if ((i + 1) % 5000 == 0 && !context.save()) fail(QStringLiteral("the dumps could not be stored"));
    }
    if (!context.save()) fail(QStringLiteral("the dumps could not be stored"));
}

int measureBuild(const QString& build, int settleSeconds, const QString& screenshots, int storedDumps = 0) {
    plix::testing::isolateHome();
    std::string error;
    if (!plix::testing::enterOwnNetwork(&error)) fail(QString::fromStdString(error));
    const QString plix = plixbench::rootOwnedPlix(build);
    const QString systemRoot = QString::fromStdString(plix::testing::makeTempDir("sys"));
    plixbench::DesktopRun run;
    run.whenEnded([systemRoot] { plix::testing::killRecordedHelper(systemRoot); });
    if (const QString error = run.start(); !error.isEmpty()) fail(error);
    const plix::testing::VirtualDisplay& display = run.display();
    QProcessEnvironment environment = plix::testing::desktopRunEnvironment(
        QProcessEnvironment::systemEnvironment(), display.display(), run.busAddress(), systemRoot);
    environment.insert(QStringLiteral("PLIX_RESOURCES_DIR"), build + QStringLiteral("/share/plix"));

    Launched tray;
    startOrFail(run, tray, environment, QStringLiteral("tint2"), QStringLiteral("uses scale"));

    // A returning user on PHP 8.2 with no window at launch: the tray icon alone.
    const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Plix");
    plix::testing::returningUserOnPhp82(base);
    if (storedDumps > 0) storeDumps(storedDumps);
    platform::UserDefaults::standard().set("show_dock_icon", false);

    Footprint first, second, floor;
    for (Footprint* start : {&first, &second}) {
        Launched app;
        startOrFail(run, app, environment, plix, QStringLiteral("[launch] running\n"));
        *start = settled(app, settleSeconds);
        if (start == &second && !screenshots.isEmpty()) {
            const Tree idle = plixbench::treeMemory(app.process.processId());
            printTree("idle", app.process.processId());
            showWebWindows(app, display, screenshots);
            closeWebWindows(app, display, screenshots, idle);
        }
        run.end(app.process);
    }
    {
        Launched bare;
        startOrFail(run, bare, environment, QStringLiteral(PLIX_TRAY_FLOOR), QStringLiteral("tray shown"));
        floor = settled(bare, settleSeconds);
        run.end(bare.process);
    }
    run.end();
    for (const Footprint& f : {first, second, floor})
        std::printf("footprint %.3f %.3f %d %d %d\n", f.rssMiB, f.pssMiB, f.threads, int(f.webEngine), int(f.gl));
    std::fflush(stdout);
    return 0;
}

struct Measured {
    Footprint first, second, floor;
};

// A child of this program measures the build; its three lines.
Measured measuredInChild(const char* self, const QString& build, int settleSeconds) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QString::fromLocal8Bit(self), {QStringLiteral("--measure"), build, QString::number(settleSeconds)});
    if (!child.waitForFinished(900000) || child.exitCode() != 0)
        fail(QStringLiteral("the measurement of ") + build + QStringLiteral(" failed"));
    QList<Footprint> found;
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        if (!line.startsWith("footprint ")) continue;
        const QList<QByteArray> v = line.split(' ');
        found.append(Footprint{v[1].toDouble(), v[2].toDouble(), v[3].toInt(), v[4] == "1", v[5] == "1"});
    }
    if (found.size() != 3)
        fail(QStringLiteral("the measurement of ") + build + QStringLiteral(" printed no footprints"));
    return {found[0], found[1], found[2]};
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) fail(QStringLiteral("run as root: the launch installs and runs the real helper"));
    QCoreApplication application(argc, argv);
    if (argc >= 4 && std::strcmp(argv[1], "--measure") == 0)
        return measureBuild(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]),
                            argc > 4 ? QString::fromLocal8Bit(argv[4]) : QString());
    // One measurement that also opens the Mail window and saves its screenshot in the folder; a store of that
    // many dumps when a number follows.
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--windows") == 0)
        return measureBuild(QStringLiteral(PLIX_BUILD_DIR), 5, QString::fromLocal8Bit(argv[2]),
                            argc == 4 ? std::atoi(argv[3]) : 0);
    const int settleSeconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const QString earlier = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const QString build = QStringLiteral(PLIX_BUILD_DIR);
    // Alternately, so that a change of the machine's load weighs on both alike.
    QList<Measured> ours, theirs;
    for (int round = 0; round < (earlier.isEmpty() ? 1 : 2); ++round) {
        ours.append(measuredInChild(argv[0], build, settleSeconds));
        if (!earlier.isEmpty()) theirs.append(measuredInChild(argv[0], earlier, settleSeconds));
    }
    for (const Measured& m : ours) {
        print("Plix, first start", m.first);
        print("Plix, second start", m.second);
        print("bare Qt tray program", m.floor);
    }
    for (const Measured& m : theirs) {
        print("earlier Plix, first", m.first);
        print("earlier Plix, second", m.second);
    }
    QList<double> rss, pss, floorRss, floorPss, earlierRss;
    for (const Measured& m : ours) {
        rss << m.second.rssMiB;
        pss << m.second.pssMiB;
        floorRss << m.floor.rssMiB;
        floorPss << m.floor.pssMiB;
    }
    for (const Measured& m : theirs) earlierRss << m.second.rssMiB;
    std::printf("second start (median): RSS %.1f MiB, %.2fx the bare tray program (PSS %.2fx)\n", median(rss),
                median(rss) / median(floorRss), median(pss) / median(floorPss));
    if (!earlierRss.isEmpty()) {
        std::printf("second start: RSS %.2fx the earlier build's %.1f MiB\n", median(rss) / median(earlierRss),
                    median(earlierRss));
    } else {
        std::printf("second start: RSS %.2fx the %.0f MiB measured before\n", median(rss) / previousMiB, previousMiB);
    }
    std::printf("second start: RSS %.2fx the goal of %.0f MiB (%s)  (%s)\n", median(rss) / goalMiB, goalMiB,
                median(rss) <= goalMiB ? "met" : "missed", qPrintable(plixbench::machineLoad()));
    return 0;
}
