// One app-server site served two ways in one run, in turns: through nginx as a launch configures it (the generated
// nginx.conf with the script module, the app-server pieces, the state file that names the site's relay, and the
// relay, in this process as in the application's, that checks the owner of the app's listener on every connection)
// and straight from the app on its own port. The app is PHP's built-in server, launched by a real dev-process
// session from the site's plix.yml, as the application launches it. wrk loads each row; the CPU time per request of
// nginx (master and workers, the script module's lookup included) and of the app come from /proc, the relay's from
// this process's own usage. The ratios (nginx row to the app alone) are the medians of the per-round ratios, each
// round running both rows back to back.
//
//   plix_app_server_proxy_bench [seconds per run, default 5] [rounds, default 3] [connections, default 1] [--strace]
// --strace: instead of wrk and /proc, strace -c is attached to every process of nginx and of the app while 1,000
// requests go one after another, for the system calls per request of each (a figure the machine's load does not
// move).
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <future>
#include <mutex>
#include <sys/resource.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "app/studio/appservers/DevProcessSession.h"
#include "bench/appserver/AppServerLayout.h"
#include "bench/support/ProcessStats.h"
#include "bench/support/TextFiles.h"
#include "bench/support/Wrk.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/ProxyRelay.h"
#include "tests/support/LoopbackPort.h"
#include "bench/support/MachineLoad.h"

using namespace plix;

namespace {

using plixbench::cpuTicks;
using plixbench::processesInGroups;

using plixbench::readAll;
using plixbench::waitTurning;
using plixbench::writeAll;

struct Run {
    double requestsPerSecond = 0, latencyMilliseconds = 0, nginxMicroseconds = 0, appMicroseconds = 0,
           relayMicroseconds = 0;
};

// This process's CPU time: the relay's threads, and a main thread that only waits for wrk.
double ownCpuMicroseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + double(usage.ru_utime.tv_usec) +
           double(usage.ru_stime.tv_usec);
}

Run load(int port, const QString& host, int connections, int duration, qint64 nginxGroup, qint64 appGroup) {
    const qint64 nginxBefore = cpuTicks({nginxGroup}), appBefore = cpuTicks({appGroup});
    const double ownBefore = ownCpuMicroseconds();
    const auto result = plixbench::runWrk(QString("http://127.0.0.1:%1/products/42?page=2").arg(port), host,
                                          connections, duration, host);
    const qint64 nginxAfter = cpuTicks({nginxGroup}), appAfter = cpuTicks({appGroup});
    const double ownAfter = ownCpuMicroseconds();
    Run run;
    if (!result.ok) return run;
    run.requestsPerSecond = result.requestsPerSecond;
    const double perTick = 1e6 / double(::sysconf(_SC_CLK_TCK)) / result.requests;
    run.nginxMicroseconds = double(nginxAfter - nginxBefore) * perTick;
    run.appMicroseconds = double(appAfter - appBefore) * perTick;
    run.relayMicroseconds = (ownAfter - ownBefore) / result.requests;
    run.latencyMilliseconds = result.latencyMilliseconds;
    return run;
}

// System calls per request of each group's processes over `requests` requests one after another.
QList<double> systemCallsPerRequest(int port, const QString& host, const QList<qint64>& groups, const QString& folder) {
    constexpr int requests = 1000;
    QList<double> perRequest;
    QList<QProcess*> tracers;
    for (int i = 0; i < groups.size(); ++i) {
        QStringList arguments{"-c", "-f", "-o", folder + QString("/group-%1.txt").arg(i)};
        for (qint64 pid : processesInGroups({groups[i]})) arguments << "-p" << QString::number(pid);
        auto* tracer = new QProcess;
        tracer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tracer->start("strace", arguments);
        tracer->waitForStarted();
        tracers << tracer;
    }
    ::usleep(300000);  // strace attaches by itself and gives no sign of it
    QProcess curl;
    curl.start("curl", {"-s", "-o", "/dev/null", "-H", "Host: " + host,
                        QString("http://127.0.0.1:%1/products/42?page=[1-%2]").arg(port).arg(requests)});
    waitTurning(curl, 600000);
    for (QProcess* tracer : tracers) {
        ::kill(pid_t(tracer->processId()), SIGINT);
        tracer->waitForFinished(30000);
        delete tracer;
    }
    for (int i = 0; i < groups.size(); ++i) {
        qint64 calls = 0;
        for (const QString& line : readAll(folder + QString("/group-%1.txt").arg(i)).split('\n')) {
            const QStringList fields = line.simplified().split(' ');
            // "% time  seconds  usecs/call  calls  [errors]  syscall"; the total line is left out.
            if (fields.size() < 5 || fields.last() == "total" || !fields[0].at(0).isDigit()) continue;
            calls += fields[3].toLongLong();
        }
        perRequest << double(calls) / requests;
    }
    return perRequest;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int duration = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const int connections = argc > 3 ? std::max(1, atoi(argv[3])) : 1;
    if (!QFileInfo::exists("/usr/sbin/nginx") || !QFileInfo::exists(AppServerWebConfig::jsModulePath) ||
        QProcess::execute("sh", {"-c", "command -v wrk >/dev/null && command -v php8.2 >/dev/null"}) != 0) {
        std::fprintf(stderr, "needs nginx, libnginx-mod-http-js, php8.2 and wrk (scripts/install-deps.sh)\n");
        return 2;
    }
    QTemporaryDir scratch(QDir::tempPath() + "/plix-XXXXXX");
    qputenv("XDG_DATA_HOME", (scratch.path() + "/data").toLocal8Bit());
    const QString base = Paths::shared().baseDir;

    // nginx as the bootstrap configures it, the app-server pieces included.
    const int nginxPort = plixbench::writeAppServerLayout(plix::testing::freeLoopbackPort());

    // The site's app, launched from its project file by a dev-process session.
    const QString folder = base + "/config/tessik/Sites/shop";
    writeAll(folder + "/plix.yml", "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}} app.php\n");
    writeAll(folder + "/app.php",
             "<?php header('Content-Type: text/plain'); echo 'product ', $_SERVER['REQUEST_URI'];\n");
    auto site = AppServerSite::make(folder, AppServerConfig::read(folder));
    auto session =
        DevProcessSession::create("shop", *site, [] { return std::optional<int>(plix::testing::freeLoopbackPort()); },
                                  {{"PATH", "/usr/bin:/bin"}, {"HOME", QDir::homePath()}});
    std::mutex lock;
    std::condition_variable changed;
    DevProcessSession::Snapshot last;
    session->onChange = [&](const DevProcessSession::Snapshot& s) {
        std::lock_guard guard(lock);
        last = s;
        changed.notify_all();
    };
    session->start();
    {
        std::unique_lock guard(lock);
        if (!changed.wait_for(guard, std::chrono::seconds(30),
                              [&] { return last.state == DevProcessSession::State::running; })) {
            std::fprintf(stderr, "the app did not start:\n%s\n", qPrintable(last.output.join('\n')));
            return 2;
        }
    }
    // The site's relay, where the state file sends nginx, as the manager keeps one: every connection's listener is
    // checked before a byte goes to it.
    auto relay = AppServerWebConfig::listenRelay("shop", AppServerWebConfig::runningPortOf(session));
    if (!relay) {
        std::fprintf(stderr, "the relay could not listen: %s\n", relay.error().message().c_str());
        return 2;
    }
    const int appPort = *last.port;
    const qint64 appGroup = *last.pid;  // the app runs in a process group of its own
    // A state file as a running manager keeps it: this app, and a few other sites it knows.
    AppServerWebConfig::writeState(
        {{"blog", std::chrono::system_clock::now()}, {"docs", std::chrono::system_clock::now()}}, {{"shop", session}});

    QProcess nginx;
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    nginx.setChildProcessModifier([] { ::setpgid(0, 0); });
    nginx.start("/usr/sbin/nginx", {"-g", "daemon off;", "-c", base + "/config/nginx/nginx.conf"});
    nginx.waitForStarted();
    for (int i = 0; i < 500 && !DevProcessSession::probeListening(nginxPort); ++i) ::usleep(10000);
    QProcess check;
    check.start("curl", {"-s", "-H", "Host: shop.test", QString("http://127.0.0.1:%1/products/42").arg(nginxPort)});
    waitTurning(check, 30000);
    const QByteArray answer = check.readAllStandardOutput();
    if (answer != "product /products/42") {
        std::fprintf(stderr, "nginx did not reach the app: %s\n%s\n", answer.constData(),
                     qPrintable(readAll(base + "/Log/nginx-error.log")));
        return 2;
    }

    if (QCoreApplication::arguments().contains("--strace")) {
        const QString folder = scratch.path() + "/strace";
        QDir().mkpath(folder);
        const QList<double> proxied =
            systemCallsPerRequest(nginxPort, "shop.test", {nginx.processId(), appGroup}, folder);
        const QList<double> alone = systemCallsPerRequest(appPort, "shop.test", {appGroup}, folder);
        std::printf("system calls per request: through nginx: nginx %.2f, app %.2f; app alone: app %.2f (%s)\n",
                    proxied[0], proxied[1], alone[0], plixbench::machineLoadText().c_str());
        std::printf("through nginx / app alone: system calls per request %.2fx (%s)\n",
                    (proxied[0] + proxied[1]) / alone[0], plixbench::machineLoadText().c_str());
    } else {
        load(nginxPort, "shop.test", connections, 1, nginx.processId(), appGroup);  // warm-up
        QList<double> rate, latency, cpu;
        std::printf("%-14s %12s %12s %16s %16s %16s\n", "row", "requests/s", "latency ms", "nginx CPU us/req",
                    "relay CPU us/req", "app CPU us/req");
        for (int round = 1; round <= rounds; ++round) {
            const Run proxied = load(nginxPort, "shop.test", connections, duration, nginx.processId(), appGroup);
            const Run alone = load(appPort, "shop.test", connections, duration, nginx.processId(), appGroup);
            std::printf("%-14s %12.0f %12.3f %16.1f %16.1f %16.1f (%s)\n", "through nginx", proxied.requestsPerSecond,
                        proxied.latencyMilliseconds, proxied.nginxMicroseconds, proxied.relayMicroseconds,
                        proxied.appMicroseconds, plixbench::machineLoadText().c_str());
            std::printf("%-14s %12.0f %12.3f %16.1f %16.1f %16.1f (%s)\n", "app alone", alone.requestsPerSecond,
                        alone.latencyMilliseconds, alone.nginxMicroseconds, alone.relayMicroseconds,
                        alone.appMicroseconds, plixbench::machineLoadText().c_str());
            if (alone.requestsPerSecond > 0 && alone.latencyMilliseconds > 0 && alone.appMicroseconds > 0) {
                rate << proxied.requestsPerSecond / alone.requestsPerSecond;
                latency << proxied.latencyMilliseconds / alone.latencyMilliseconds;
                cpu << (proxied.nginxMicroseconds + proxied.relayMicroseconds + proxied.appMicroseconds) /
                           alone.appMicroseconds;
            }
        }
        std::printf(
            "\nthrough nginx / app alone (medians of %d rounds, %d connection(s)): requests/s %.2fx, latency %.2fx, "
            "server CPU per request %.2fx (%s)\n",
            rounds, connections, median(rate), median(latency), median(cpu), plixbench::machineLoadText().c_str());
    }

    nginx.terminate();
    nginx.waitForFinished(10000);
    std::promise<void> stopped;
    session->stop([&] { stopped.set_value(); });
    stopped.get_future().wait_for(std::chrono::seconds(30));
    session->queue().drain();
    return 0;
}
