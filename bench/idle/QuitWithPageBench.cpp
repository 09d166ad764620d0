// Run as root: build/default/bin/quit_with_page_bench [rounds, default 3]
//
// How long the launched application takes to quit while a browser tab shows one of its sites' pages, against the
// same quit with no page open, in one run and in turns. On a desktop of its own (see bench/support/LaunchedPlix.h)
// Plix is started a first time as a returning user (the helper installed, the web stack started) and quit; then each
// round starts it twice, once quitting with no browser running and once while headless Chromium shows a parked
// site's page with the Studio widget (each such quit says whether the application or a process below it held one
// connection more once the page had loaded, as the Studio frame's socket). The quit is a SIGTERM, which runs the
// same quit sequence as the tray's Quit; it is timed to the line saying the application is quitting and to the end
// of its process. Printed: each quit, the medians, and the quit with the page as a ratio to the one without, against
// the aim (a page open adds nothing the user waits for: within 1.1x) with "met" or "missed".
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

#include "bench/support/LaunchedPlix.h"

namespace {

using plixbench::Launched;

[[noreturn]] void fail(const QString& message) { plixbench::failRun("quit_with_page_bench", message); }

constexpr double aim = 1.1;
constexpr int settleSeconds = 5;

// The connections the process holds: its sockets' inodes as /proc/net/tcp and tcp6 of its network namespace list
// them established, and as /proc/net/unix lists them connected (nginx reaches the application's pages through a
// Unix socket).
int establishedConnections(qint64 pid) {
    QSet<QByteArray> inodes;
    const QString fds = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString& fd : QDir(fds).entryList(QDir::Files | QDir::System)) {
        const QString target = QFile::symLinkTarget(fds + QLatin1Char('/') + fd);
        if (target.startsWith(QLatin1String("socket:["))) inodes.insert(target.mid(8, target.size() - 9).toLatin1());
    }
    int count = 0;
    for (const char* table : {"net/tcp", "net/tcp6"})
        for (const QByteArray& line : plixbench::readProc(pid, table).split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 9 && fields[3] == "01" && inodes.contains(fields[9])) ++count;
        }
    for (const QByteArray& line : plixbench::readProc(pid, "net/unix").split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 6 && fields[5] == "03" && inodes.contains(fields[6])) ++count;
    }
    return count;
}

// The same over the application and every process below it (the Studio's helper among them).
int treeConnections(qint64 pid) {
    const QHash<qint64, QList<qint64>> childrenOf = plixbench::childrenByParent();
    int count = 0;
    for (QList<qint64> pending{pid}; !pending.isEmpty();) {
        const qint64 id = pending.takeLast();
        count += establishedConnections(id);
        pending << childrenOf.value(id);
    }
    return count;
}

struct Quit {
    double sayingMs = -1, endedMs = 0;
};

// SIGTERM, then the times to the quitting line and to the process's end.
Quit quit(Launched& app) {
    const qsizetype before = app.output.size();
    QElapsedTimer clock;
    clock.start();
    ::kill(pid_t(app.process.processId()), SIGTERM);
    Quit timed;
    if (!app.readUntil(
            [&] {
                if (timed.sayingMs < 0 && app.output.indexOf(QStringLiteral("[launch] quitting"), before) >= 0)
                    timed.sayingMs = double(clock.nsecsElapsed()) / 1e6;
                return app.process.state() == QProcess::NotRunning;
            },
            120000, 5))
        fail(QStringLiteral("the application had not ended 120 s after SIGTERM:\n") +
             app.output.mid(before).right(3000));
    timed.endedMs = double(clock.nsecsElapsed()) / 1e6;
    return timed;
}

QByteArray fetched(const QString& url) {
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("10"),
                                        QStringLiteral("--resolve"), QStringLiteral("site0.test:80:127.0.0.1"), url});
    curl.waitForFinished(20000);
    return curl.readAllStandardOutput();
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) fail(QStringLiteral("run as root: the launch installs and runs the real helper"));
    QCoreApplication application(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const QString needed = QStringLiteral("command -v chromium && command -v curl");
    if (QProcess::execute(QStringLiteral("sh"), {QStringLiteral("-c"), needed}) != 0)
        fail(QStringLiteral("needs chromium and curl (scripts/install-deps.sh)"));
    plixbench::PlixDesktop desktop(QStringLiteral(PLIX_BUILD_DIR), fail);
    // A parked site whose page has a head, where nginx writes the Studio's widget in.
    const QString site = desktop.base() + QStringLiteral("/config/tessik/Sites/site0");
    QDir().mkpath(site);
    plix::testing::writeFile((site + QStringLiteral("/index.html")).toStdString(),
                             "<!DOCTYPE html>\n<html><head><title>Site 0</title></head><body><h1>Site 0</h1>"
                             "<p>Its start page.</p></body></html>\n");
    const QString url = QStringLiteral("http://site0.test/");
    {
        Launched first;
        desktop.launch(first);
        // The web stack and the widget come up after the launch says it runs.
        QByteArray page;
        first.readUntil(
            [&] {
                page = fetched(url);
                return page.contains("/plix-studio/loader.js");
            },
            90000, 500);
        if (!page.contains("/plix-studio/loader.js"))
            fail(QStringLiteral("the site's page carries no Studio widget: ") + QString::fromUtf8(page.left(600)) +
                 QStringLiteral("\n") + first.output.right(2000));
        desktop.end(first);
    }
    QList<double> with, without;
    std::printf("%-6s %-18s %14s %14s  (load)\n", "round", "quit", "says so, ms", "ended, ms");
    for (int round = 0; round < rounds; ++round)
        for (int turn = 0; turn < 2; ++turn) {
            const bool page = (turn + round) % 2 == 0;
            Launched app;
            desktop.launch(app);
            app.readFor(settleSeconds * 1000);
            QProcess browser;
            QTemporaryDir profile;
            bool holding = false;
            if (page) {
                const int held = treeConnections(app.process.processId());
                browser.setChildProcessModifier([] { ::setpgid(0, 0); });
                browser.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                browser.setStandardOutputFile(QProcess::nullDevice());
                browser.start(
                    QStringLiteral("chromium"),
                    {QStringLiteral("--headless"), QStringLiteral("--no-sandbox"), QStringLiteral("--disable-gpu"),
                     QStringLiteral("--no-first-run"), QStringLiteral("--host-resolver-rules=MAP *.test 127.0.0.1"),
                     QStringLiteral("--remote-debugging-port=0"), QStringLiteral("--user-data-dir=") + profile.path(),
                     url});
                if (!browser.waitForStarted()) fail(QStringLiteral("chromium did not start"));
                // Ended with the run should the measuring fail, which ends the program on the spot.
                desktop.run().own(browser);
                // The Studio frame the widget makes keeps a socket to the application or its helper; the page is
                // open once its load settled, whether or not it holds one (said beside the row).
                holding = app.readUntil([&] { return treeConnections(app.process.processId()) > held; }, 20000);
                app.readFor(1000);
            }
            const Quit timed = quit(app);
            if (browser.processId() > 0) {
                ::kill(-pid_t(browser.processId()), SIGKILL);
                browser.waitForFinished(10000);
                desktop.run().end(browser);
            }
            (page ? with : without) << timed.endedMs;
            std::printf("%-6d %-18s %14.0f %14.0f  (%s)%s\n", round + 1, page ? "with the page open" : "no page open",
                        timed.sayingMs, timed.endedMs, qPrintable(plixbench::machineLoad()),
                        !page     ? ""
                        : holding ? " the page held a connection to the application's tree"
                                  : " the page held no connection to the application's tree");
            std::fflush(stdout);
        }
    desktop.run().end();
    const double ratio = median(without) > 0 ? median(with) / median(without) : 0;
    std::printf(
        "quit with a page open %.0f ms against %.0f ms with none (medians of %d rounds): %.2fx; aim %.1fx or less: %s "
        "(%s)\n",
        median(with), median(without), rounds, ratio, aim, ratio > 0 && ratio <= aim ? "met" : "missed",
        qPrintable(plixbench::machineLoad()));
    return 0;
}
