// Run as root: build/default/bin/mail_window_burst_bench [mails, 1000]
//
// A burst of mails into an open Mail window, in a real desktop run: this build's Plix launched as a returning user
// (the real helper, its web stack and its mail server) in a private home and system root, in a network namespace of
// its own, on a virtual X display with a window manager (openbox) and a session bus. 20 mails are sent to Plix's
// mail server and the Mail window is opened (the scripting socket's "OpenMailsCommand", as the tray's menu asks
// for it); once it has settled, a trivial command (answered on the application's main thread) goes through the
// scripting socket 100 times, and the window is asked to close as a window manager asks (WM_DELETE_WINDOW): the
// baselines. The window is opened again and, once settled, its web engine's renderer processes are counted; then
// the mails come over 4 SMTP connections while the command goes every 20 ms and the renderers are counted every
// 100 ms, until the store holds every mail; then the window is asked to close again, the command still going.
// Printed, each with its ratio to
// its baseline and the machine's load: the command's latency (median, 99th percentile, worst; goal: worst < 50 ms),
// the time from the close request to the window's close (goal: within 1 s) and the renderers (goal: at most one
// more than with the window open at rest).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <unistd.h>

#include <cmath>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/CloseRequest.h"
#include "bench/support/DesktopRun.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/MailIntake.h"
#include "bench/support/ProcessMemory.h"
#include "bench/support/ScriptingCommand.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/scripting/ScriptingSocket.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/integration/ReturningUser.h"
#include "tests/support/OwnNetwork.h"
#include "tests/support/TempHome.h"
#include "tests/support/VirtualDisplay.h"

namespace {

constexpr int connections = 4;
constexpr int storedFirst = 20;
constexpr double goalLatencyMs = 50;
constexpr double goalCloseSeconds = 1;

[[noreturn]] void fail(const QString& message) { plixbench::failRun("mail_window_burst_bench", message); }

using plixbench::Json;
using plixbench::Launched;

// The web engine's renderer processes below the application (in the Mail window's process).
int renderersBelow(qint64 pid) {
    const QHash<qint64, QList<qint64>> childrenOf = plixbench::childrenByParent();
    int renderers = 0;
    QList<qint64> pending = childrenOf.value(pid);
    while (!pending.isEmpty()) {
        const qint64 id = pending.takeLast();
        // The web engine's helpers write their arguments over their command line as one text.
        if (plixbench::readProc(id, "cmdline").replace('\0', ' ').contains("--type=renderer")) ++renderers;
        pending << childrenOf.value(id);
    }
    return renderers;
}

// A round trip of a command answered on the application's main thread, in milliseconds; negative when it failed.
double ping(const std::string& socket) {
    return plixbench::commandRoundTripMs(socket, "GetAppStateValueCommand", Json{{"", "keepDumpsOnTop"}},
                                         [](const Json& answer) { return answer.is_string(); });
}

bool openMails(const std::string& socket) { return bool(plixbench::sendCommand(socket, "OpenMailsCommand")); }

// One SMTP connection sending `count` small mails one after another; the mails accepted.
int sendMails(int port, int first, int count) {
    plixbench::SmtpSession session(port);
    int accepted = 0;
    if (session.open()) {
        for (int i = first; i < first + count; ++i) {
            const std::string mail = "From: Shop <orders@example.test>\r\nTo: dev@example.test\r\nSubject: Order " +
                                     std::to_string(i) + " shipped\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
                                     "<h1>Order " + std::to_string(i) + "</h1><p>Thank you, it is on its way.</p>\r\n";
            if (!session.deliver("orders@example.test", "dev@example.test", mail)) break;
            ++accepted;
        }
        session.quit();
    }
    return accepted;
}

// The mails the application's store holds, read beside it.
int storedMails(const QString& base) {
    QProcess query;
    query.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), base + QStringLiteral("/PlixCoreData.sqlite"),
                                            QStringLiteral("SELECT count(*) FROM \"CDMail\"")});
    if (!query.waitForFinished(10000) || query.exitCode() != 0) return -1;
    bool number = false;
    const int count = query.readAllStandardOutput().trimmed().toInt(&number);
    return number ? count : -1;
}

bool waitForStored(const QString& base, int mails, int milliseconds, Launched& app) {
    return app.readUntil([&] { return storedMails(base) >= mails; }, milliseconds);
}

// Opens the Mail window and waits until it is shown and its renderers have held for 3 readings 500 ms apart; their
// number then.
int openAndSettle(Launched& app, const plix::testing::VirtualDisplay& display, const std::string& socket) {
    const qsizetype from = app.output.size();
    if (!openMails(socket)) fail(QStringLiteral("OpenMailsCommand failed"));
    if (!app.waitFor(QStringLiteral("[window] Mails shown"), 60000, from))
        fail(QStringLiteral("the Mail window did not open:\n") + app.output.right(3000));
    QElapsedTimer clock;
    clock.start();
    if (!plixbench::waitForWindow(display, app, QStringLiteral("Mails"), true, 30000))
        fail(QStringLiteral("the Mail window is not on the screen"));
    int last = -1;
    for (int steady = 0; steady < 3 && clock.elapsed() < 60000;) {
        app.process.waitForReadyRead(500);
        app.read();
        const int now = renderersBelow(app.process.processId());
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    return last;
}

struct Close {
    double closedSeconds = 0;  // until the window's process closed it
    double goneSeconds = 0;  // until it left the screen
};

// Asks the Mail window to close; the times until it closed and left the screen.
Close closeAndTime(Launched& app, const plix::testing::VirtualDisplay& display) {
    const qsizetype from = app.output.size();
    QElapsedTimer clock;
    clock.start();
    if (plixbench::askToClose(display, QStringLiteral("Mails")) == 0) fail(QStringLiteral("no Mail window to close"));
    if (!app.waitFor(QStringLiteral("[window] Mails closed"), 120000, from))
        fail(QStringLiteral("the Mail window did not close within 120 s:\n") + app.output.right(3000));
    Close close;
    close.closedSeconds = double(clock.nsecsElapsed()) / 1e9;
    if (!plixbench::waitForWindow(display, app, QStringLiteral("Mails"), false, 120000))
        fail(QStringLiteral("the closed Mail window stayed on the screen"));
    close.goneSeconds = double(clock.nsecsElapsed()) / 1e9;
    return close;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, static_cast<std::size_t>(std::lround(p * double(values.size() - 1))))];
}

}  // namespace

int main(int argc, char** argv) {
    if (::geteuid() != 0) fail(QStringLiteral("run as root: the launch installs and runs the real helper"));
    QCoreApplication application(argc, argv);
    const int mails = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (mails < connections) fail(QStringLiteral("give at least 4 mails"));
    plix::testing::isolateHome();
    std::string error;
    if (!plix::testing::enterOwnNetwork(&error)) fail(QString::fromStdString(error));
    const QString installer = plix::testing::helperInstallerUnderTest();
    const QString binary = QFileInfo(installer).absolutePath() + QStringLiteral("/Plix");
    const QString systemRoot = QString::fromStdString(plix::testing::makeTempDir("sys"));
    plixbench::DesktopRun run;
    run.whenEnded([systemRoot] { plix::testing::killRecordedHelper(systemRoot); });
    if (const QString error = run.start(); !error.isEmpty()) fail(error);
    const plix::testing::VirtualDisplay& display = run.display();
    const QProcessEnvironment environment = plix::testing::desktopRunEnvironment(
        QProcessEnvironment::systemEnvironment(), display.display(), run.busAddress(), systemRoot);
    QProcess windowManager;
    if (!run.start(windowManager, environment, QStringLiteral("openbox")))
        fail(QStringLiteral("openbox did not start"));

    const QString base = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Plix");
    plix::testing::returningUserOnPhp82(base);
    platform::UserDefaults::standard().set("show_dock_icon", false);
    const std::string socket = platform::scripting::scriptingSocketPath(qgetenv("XDG_RUNTIME_DIR").toStdString());

    Launched app;
    if (!run.start(app.process, environment, binary)) fail(QStringLiteral("Plix did not start"));
    if (!app.waitFor(QStringLiteral("[launch] running\n"), 180000))
        fail(QStringLiteral("Plix did not start:\n") + app.output.right(3000));
    static const QRegularExpression listening(QStringLiteral("Mail server listening on 127.0.0.1:(\\d+)\n"));
    if (!app.waitFor(QStringLiteral("Mail server listening on "), 60000) ||
        !app.waitFor(QStringLiteral("\n"), 5000, app.output.indexOf(QStringLiteral("Mail server listening on "))))
        fail(QStringLiteral("the mail server did not start:\n") + app.output.right(3000));
    const int smtpPort = listening.match(app.output).captured(1).toInt();
    if (smtpPort <= 0) fail(QStringLiteral("no mail server port in:\n") + app.output.right(3000));

    if (sendMails(smtpPort, 0, storedFirst) != storedFirst) fail(QStringLiteral("the first mails were refused"));
    if (!waitForStored(base, storedFirst, 60000, app))
        fail(QStringLiteral("the first mails were not stored:\n") + app.output.right(3000));

    // The baselines: the command with the window open and nothing arriving, and the close of that window.
    openAndSettle(app, display, socket);
    std::vector<double> idle;
    for (int i = 0; i < 100; ++i) {
        const double ms = ping(socket);
        if (ms < 0) fail(QStringLiteral("the command failed with nothing arriving"));
        idle.push_back(ms);
        app.process.waitForReadyRead(5);
        app.read();
    }
    const Close idleClose = closeAndTime(app, display);
    const QString idleLoad = plixbench::machineLoad();

    // The burst into the window opened again.
    const int atRest = openAndSettle(app, display, socket);
    std::atomic<bool> done{false};
    std::atomic<bool> failedPing{false};
    std::vector<double> loaded;
    std::thread pinger([&] {
        while (!done) {
            const double ms = ping(socket);
            if (ms < 0)
                failedPing = true;
            else
                loaded.push_back(ms);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    std::atomic<int> sent{0};
    QElapsedTimer burst;
    burst.start();
    std::vector<std::thread> senders;
    for (int c = 0; c < connections; ++c) {
        const int share = mails / connections + (c < mails % connections ? 1 : 0);
        const int first = storedFirst + c * (mails / connections) + std::min(c, mails % connections);
        senders.emplace_back([&, first, share] { sent += sendMails(smtpPort, first, share); });
    }
    int mostRenderers = atRest;
    bool storedAll = false;
    for (QElapsedTimer sample; !storedAll && burst.elapsed() < 300000;) {
        sample.start();
        mostRenderers = std::max(mostRenderers, renderersBelow(app.process.processId()));
        storedAll = storedMails(base) >= storedFirst + mails;
        app.process.waitForReadyRead(int(std::max<qint64>(1, 100 - sample.elapsed())));
        app.read();
    }
    const double burstSeconds = double(burst.elapsed()) / 1000.0;
    for (std::thread& sender : senders) sender.join();
    mostRenderers = std::max(mostRenderers, renderersBelow(app.process.processId()));
    const QString burstLoad = plixbench::machineLoad();
    // Asked to close as soon as the last mail is in, while the window still takes them in; the command goes on.
    const Close burstClose = closeAndTime(app, display);
    const QString closeLoad = plixbench::machineLoad();
    mostRenderers = std::max(mostRenderers, renderersBelow(app.process.processId()));
    done = true;
    pinger.join();
    if (!storedAll)
        fail(QStringLiteral("%1 of %2 mails stored after 300 s (%3 accepted)")
                 .arg(storedMails(base) - storedFirst)
                 .arg(mails)
                 .arg(sent.load()));
    if (failedPing || loaded.empty()) fail(QStringLiteral("the command failed while the mails arrived"));
    run.end();

    const double base50 = percentile(idle, 0.5), base99 = percentile(idle, 0.99),
                 baseWorst = *std::max_element(idle.begin(), idle.end());
    const double median = percentile(loaded, 0.5), p99 = percentile(loaded, 0.99),
                 worst = *std::max_element(loaded.begin(), loaded.end());
    std::printf(
        "%d mails over %d connections into the open Mail window (%d stored before), all stored in %.2f s, "
        "%.0f mails/s (%s)\n",
        mails, connections, storedFirst, burstSeconds, mails / burstSeconds, qPrintable(burstLoad));
    std::printf("command, window open, nothing arriving: median %.2f ms  p99 %.2f ms  worst %.2f ms  (%zu, %s)\n",
                base50, base99, baseWorst, idle.size(), qPrintable(idleLoad));
    std::printf("command, mails arriving:                median %.2f ms  p99 %.2f ms  worst %.2f ms  (%zu, %s)\n",
                median, p99, worst, loaded.size(), qPrintable(burstLoad));
    std::printf(
        "command: ratio to nothing arriving: median %.2fx  p99 %.2fx  worst %.2fx; worst %.2f ms against "
        "the goal of %.0f ms (%s)\n",
        median / base50, p99 / base99, worst / baseWorst, worst, goalLatencyMs,
        worst < goalLatencyMs ? "met" : "missed");
    std::printf("close, idle window:  closed %.3f s, off the screen %.3f s after the request (%s)\n",
                idleClose.closedSeconds, idleClose.goneSeconds, qPrintable(idleLoad));
    std::printf("close, after the burst: closed %.3f s, off the screen %.3f s after the request (%s)\n",
                burstClose.closedSeconds, burstClose.goneSeconds, qPrintable(closeLoad));
    std::printf("close: %.2fx the idle window's (off the screen %.2fx); goal within %.0f s (%s)\n",
                burstClose.closedSeconds / idleClose.closedSeconds, burstClose.goneSeconds / idleClose.goneSeconds,
                goalCloseSeconds, burstClose.goneSeconds <= goalCloseSeconds ? "met" : "missed");
    std::printf("renderers: %d with the window open at rest, at most %d during the burst (+%d); goal at most +1 (%s)\n",
                atRest, mostRenderers, mostRenderers - atRest, mostRenderers - atRest <= 1 ? "met" : "missed");
    return 0;
}
