// Two app-server sites, each served three ways in one run, in turns: through Plix's nginx as a launch configures it
// (the generated nginx.conf with the script module and Plix's own module, the app-server pieces, the site list's
// servers and upstreams, the state file and the state folder that name the sites' apps and their ports; nginx
// connects to each app itself and checks the owner of the listener of every new connection, or, where the installed
// nginx cannot load the module, goes through the relays, in this process as in the application's), through a bare
// nginx that keeps connections to the same app (an upstream with keepalive 8, nothing else), and straight from the
// app on its own port. One app keeps its connections (a Node http server), the other closes every one and logs a
// line a request (PHP's built-in server); both are launched by real dev-process sessions from the sites' plix.yml,
// as the application launches them. wrk loads each row; the CPU time per request of each nginx (master and
// workers) and of the app come from /proc (the scheduler's nanoseconds of each live process and what its ended
// children ran, so a worker or an app process that ends during a run keeps its time), with their kernel's share
// from its ticks, and the relay's from its own thread's clock alone (which does not tell the kernel's share). Both
// nginx, the apps and this process (the relays) share the servers' processors and wrk has others: one processor for
// all of them by default, or one each with --spread. The rows of a round run back to back, in an order turned every
// round; the ratios (Plix to bare nginx) are the medians of the per-round ratios, printed with the aim (Plix at 0.9x
// bare nginx's requests per second or better) and whether it was met, and the kernel's share's ratio.
//
//   plix_app_server_proxy_bench [seconds per run, default 5] [rounds, default 3] [connections, default 1] [--spread]
//                               [--strace]
// --strace: instead of wrk and /proc, strace -c is attached to every process of each nginx and of the app while
// 1,000 requests go one after another, for the system calls per request of each (a figure the machine's load does
// not move), with the calls in which the two nginx differ.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sched.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/foundation/NginxAppModule.h"
#include "app/sites/SiteRootMap.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "app/studio/appservers/DevProcessSession.h"
#include "bench/appserver/AppServerLayout.h"
#include "bench/support/MachineLoad.h"
#include "bench/support/ProcessStats.h"
#include "bench/support/TextFiles.h"
#include "bench/support/Wrk.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/ProxyRelay.h"
#include "tests/support/LoopbackPort.h"

using namespace plix;

namespace {

using plixbench::CpuTime;
using plixbench::cpuTime;
using plixbench::processesInGroups;
using plixbench::readAll;
using plixbench::waitTurning;
using plixbench::writeAll;

struct Run {
    double requestsPerSecond = 0, latencyMilliseconds = 0, nginxMicroseconds = 0, relayMicroseconds = 0,
           appMicroseconds = 0;
    double kernelMicroseconds = 0;  // of nginx's and the app's, the kernel's
    double serverMicroseconds() const { return nginxMicroseconds + relayMicroseconds + appMicroseconds; }
};

// One site's app, its session and its relay.
struct App {
    QString kind, site, command, file, script;
    std::shared_ptr<DevProcessSession> session;
    std::unique_ptr<platform::net::ProxyRelay> relay;
    int port = 0, barePort = 0;
    qint64 group = 0;
};

double relayMicroseconds(App& app) { return app.relay ? double(app.relay->cpuTime().count()) / 1000.0 : 0; }

// What wrk is started with: its processors.
QStringList wrkWrapper;

Run load(int port, const App& target, App& app, int connections, int duration, qint64 nginxGroup) {
    const CpuTime nginxBefore = nginxGroup ? cpuTime({nginxGroup}) : CpuTime{}, appBefore = cpuTime({app.group});
    const double relayBefore = relayMicroseconds(app);
    const auto result = plixbench::runWrk(QString("http://127.0.0.1:%1/products/42?page=2").arg(port),
                                          target.site + ".test", connections, duration, target.site, wrkWrapper);
    const CpuTime nginxAfter = nginxGroup ? cpuTime({nginxGroup}) : CpuTime{}, appAfter = cpuTime({app.group});
    const double relayAfter = relayMicroseconds(app);
    Run run;
    if (!result.ok) return run;
    run.requestsPerSecond = result.requestsPerSecond;
    run.latencyMilliseconds = result.latencyMilliseconds;
    run.nginxMicroseconds = (nginxAfter.microseconds - nginxBefore.microseconds) / result.requests;
    run.appMicroseconds = (appAfter.microseconds - appBefore.microseconds) / result.requests;
    run.kernelMicroseconds = (nginxAfter.kernelMicroseconds - nginxBefore.kernelMicroseconds +
                              appAfter.kernelMicroseconds - appBefore.kernelMicroseconds) /
                             result.requests;
    run.relayMicroseconds = (relayAfter - relayBefore) / result.requests;
    return run;
}

// System calls per request of each group's processes over `requests` requests one after another, by call.
using Calls = QMap<QString, double>;
QList<Calls> systemCallsPerRequest(int port, const QString& host, const QList<qint64>& groups, const QString& folder) {
    constexpr int requests = 1000;
    QList<Calls> perRequest;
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
        Calls calls;
        for (const QString& line : readAll(folder + QString("/group-%1.txt").arg(i)).split('\n')) {
            const QStringList fields = line.simplified().split(' ');
            // "% time  seconds  usecs/call  calls  [errors]  syscall"; the total line is left out.
            if (fields.size() < 5 || fields.last() == "total" || !fields[0].at(0).isDigit()) continue;
            calls[fields.last()] += fields[3].toDouble() / requests;
        }
        perRequest << calls;
    }
    return perRequest;
}

double total(const Calls& calls) {
    double sum = 0;
    for (double each : calls) sum += each;
    return sum;
}

// The calls whose counts a request differ between Plix's nginx and the bare one, by at least a hundredth.
QString differing(const Calls& plix, const Calls& bare) {
    QStringList names = plix.keys() + bare.keys();
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    QStringList parts;
    for (const QString& name : names)
        if (std::abs(plix.value(name) - bare.value(name)) >= 0.01)
            parts << QString::asprintf("%s %.2f/%.2f", qPrintable(name), plix.value(name), bare.value(name));
    return parts.isEmpty() ? QString("none") : parts.join(", ");
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

// Per app, the medians of the per-round ratios of Plix to bare nginx, with the aim and whether it was met.
void printRatios(const std::vector<App>& apps, std::vector<QList<double>>& rate,
                 const std::vector<QList<double>>& latency, const std::vector<QList<double>>& cpu,
                 const std::vector<QList<double>>& kernel, int rounds, int connections) {
    constexpr double aim = 0.9;
    for (std::size_t a = 0; a < apps.size(); ++a) {
        std::sort(rate[a].begin(), rate[a].end());
        std::printf(
            "%s: Plix / bare nginx with keepalive (medians of %d rounds, %d connection(s)): requests/s %.2fx "
            "(rounds %.2f-%.2fx; aim %.1fx or more: %s), latency %.2fx, server CPU per request %.2fx, of it the "
            "kernel's %.2fx (%s)\n",
            qPrintable(apps[a].kind), rounds, connections, median(rate[a]), rate[a].isEmpty() ? 0.0 : rate[a].first(),
            rate[a].isEmpty() ? 0.0 : rate[a].last(), aim, median(rate[a]) >= aim ? "met" : "missed",
            median(latency[a]), median(cpu[a]), median(kernel[a]), plixbench::machineLoadText().c_str());
    }
}

bool startApp(App& app, const QString& base) {
    const QString folder = base + "/config/tessik/Sites/" + app.site;
    writeAll(folder + "/plix.yml", "app_server:\n  command: " + app.command + "\n");
    writeAll(folder + "/" + app.file, app.script);
    auto site = AppServerSite::make(folder, AppServerConfig::read(folder));
    if (!site) return false;
    app.session =
        DevProcessSession::create(app.site, *site, [] { return std::optional<int>(plix::testing::freeLoopbackPort()); },
                                  {{"PATH", "/usr/bin:/bin"}, {"HOME", QDir::homePath()}});
    // Shared with the observer, which the session may still call after the start was seen.
    struct Seen {
        std::mutex lock;
        std::condition_variable changed;
        DevProcessSession::Snapshot last;
    };
    auto seen = std::make_shared<Seen>();
    app.session->onChange = [seen](const DevProcessSession::Snapshot& s) {
        std::lock_guard guard(seen->lock);
        seen->last = s;
        seen->changed.notify_all();
    };
    app.session->start();
    std::unique_lock guard(seen->lock);
    if (!seen->changed.wait_for(guard, std::chrono::seconds(30),
                                [&] { return seen->last.state == DevProcessSession::State::running; })) {
        std::fprintf(stderr, "the %s app did not start:\n%s\n", qPrintable(app.kind),
                     qPrintable(seen->last.output.join('\n')));
        return false;
    }
    app.port = *seen->last.port;
    app.group = *seen->last.pid;  // the app runs in a process group of its own
    // The site's relay, where the state file sends nginx, as the manager keeps one: every connection it opens to the
    // app is checked before a byte goes to it.
    auto relay = AppServerWebConfig::listenRelay(app.site, AppServerWebConfig::runningPortOf(app.session));
    if (!relay) {
        std::fprintf(stderr, "the relay could not listen: %s\n", relay.error().message().c_str());
        return false;
    }
    app.relay = std::move(*relay);
    return true;
}

// nginx with nothing but an upstream with kept connections to each app, as its documentation sets one up.
QString bareNginxConfig(const QString& folder, const std::vector<App>& apps) {
    QString servers;
    for (const App& app : apps)
        servers += QString(
                       "    upstream app_%1 {\n        server 127.0.0.1:%2;\n        keepalive 8;\n    }\n"
                       "    server {\n        listen 127.0.0.1:%3;\n        location / {\n"
                       "            proxy_pass http://app_%1;\n            proxy_http_version 1.1;\n"
                       "            proxy_set_header Connection \"\";\n            proxy_set_header Host $host;\n"
                       "        }\n    }\n")
                       .arg(app.site)
                       .arg(app.port)
                       .arg(app.barePort);
    return QString(
               "worker_processes auto;\npid \"%1/bare.pid\";\nerror_log \"%1/bare-error.log\";\n"
               "events {\n    worker_connections 1024;\n}\nhttp {\n    access_log off;\n"
               "    client_body_temp_path \"%1/body\";\n    proxy_temp_path \"%1/proxy\";\n"
               "    fastcgi_temp_path \"%1/fastcgi\";\n    uwsgi_temp_path \"%1/uwsgi\";\n"
               "    scgi_temp_path \"%1/scgi\";\n")
               .arg(folder) +
           servers + "}\n";
}

bool answers(int port, const App& app) {
    QProcess check;
    check.start("curl",
                {"-s", "-H", "Host: " + app.site + ".test", QString("http://127.0.0.1:%1/products/42").arg(port)});
    waitTurning(check, 30000);
    const QByteArray answer = check.readAllStandardOutput();
    if (answer == "product /products/42") return true;
    std::fprintf(stderr, "port %d did not reach the %s app: %s\n", port, qPrintable(app.kind), answer.constData());
    return false;
}

// The processors of the servers: both nginx, each app and this process (the relays' threads).
struct Processors {
    QString nginx, app, relay, wrk;
};

// From the processors this process may use: the first one or three for the servers, the next one or two for wrk.
std::optional<Processors> chooseProcessors(bool spread) {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return std::nullopt;
    QStringList free;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) free << QString::number(cpu);
    const qsizetype servers = spread ? 3 : 1;
    if (free.size() < servers + 1) return std::nullopt;
    Processors chosen{free[0], free[spread ? 1 : 0], free[spread ? 2 : 0], free.mid(servers, 2).join(',')};
    return chosen;
}

void pinThisProcess(const QString& cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu.toInt(), &set);
    ::sched_setaffinity(0, sizeof set, &set);
}

// Every thread of every process of the group on those processors.
void pinGroup(qint64 group, const QString& cpus) {
    for (qint64 pid : processesInGroups({group}))
        QProcess::execute("taskset", {"-a", "-p", "-c", cpus, QString::number(pid)});
}

void startNginx(QProcess& nginx, const QStringList& arguments, const QString& cpus) {
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    nginx.setChildProcessModifier([] { ::setpgid(0, 0); });
    nginx.start("taskset", QStringList{"-c", cpus, "/usr/sbin/nginx"} + arguments);
    nginx.waitForStarted();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const int duration = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int rounds = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
    const int connections = argc > 3 && argv[3][0] != '-' ? std::max(1, atoi(argv[3])) : 1;
    const bool spread = QCoreApplication::arguments().contains("--spread");
    const auto processors = chooseProcessors(spread);
    if (!processors || QProcess::execute("sh", {"-c", "command -v taskset >/dev/null"}) != 0) {
        std::fprintf(stderr, "needs taskset and %d processors this process may use\n", spread ? 4 : 2);
        return 2;
    }
    // The relays run in this process's threads; the apps' sessions start their processes from here too.
    pinThisProcess(processors->relay);
    wrkWrapper = {"taskset", "-c", processors->wrk};
    if (!QFileInfo::exists("/usr/sbin/nginx") || !QFileInfo::exists(AppServerWebConfig::jsModulePath) ||
        QProcess::execute("sh", {"-c", "command -v wrk && command -v php8.2 && command -v node"}) != 0) {
        std::fprintf(stderr, "needs nginx, libnginx-mod-http-js, php8.2, node and wrk (scripts/install-deps.sh)\n");
        return 2;
    }
    QTemporaryDir scratch(QDir::tempPath() + "/plix-XXXXXX");
    qputenv("XDG_DATA_HOME", (scratch.path() + "/data").toLocal8Bit());
    const QString base = Paths::shared().baseDir;

    // nginx as the bootstrap configures it, the app-server pieces included.
    const int nginxPort = plixbench::writeAppServerLayout(plix::testing::freeLoopbackPort());

    std::vector<App> apps;
    apps.push_back(App{"node", "catalog", "node server.js {{port}}", "server.js",
                       "require('http').createServer((request, response) => {\n"
                       "    response.setHeader('Content-Type', 'text/plain');\n"
                       "    response.end('product ' + request.url.split('?')[0]);\n"
                       "}).listen(Number(process.argv[2]), '127.0.0.1');\n"});
    apps.push_back(
        App{"php -S", "shop", "php8.2 -S 127.0.0.1:{{port}} app.php", "app.php",
            "<?php header('Content-Type: text/plain'); echo 'product ', strtok($_SERVER['REQUEST_URI'], '?');\n"});
    QProcess nginx, bare;
    // Everything started is stopped however the measuring ends.
    const int status = [&] {
        for (App& app : apps) {
            if (!startApp(app, base)) return 2;
            app.barePort = plix::testing::freeLoopbackPort();
        }
        // The site list's servers and relay upstreams, and a state file as a running manager keeps it: these apps, and
        // a few other sites it knows.
        writeSiteRootMap();
        AppServerWebConfig::writeState(
            {{"blog", std::chrono::system_clock::now()}, {"docs", std::chrono::system_clock::now()}},
            {{apps[0].site, apps[0].session}, {apps[1].site, apps[1].session}});
        startNginx(nginx, {"-g", "daemon off;", "-c", base + "/config/nginx/nginx.conf"}, processors->nginx);
        const QString bareFolder = scratch.path() + "/bare";
        QDir().mkpath(bareFolder);
        writeAll(bareFolder + "/nginx.conf", bareNginxConfig(bareFolder, apps));
        startNginx(bare, {"-e", bareFolder + "/bare-error.log", "-g", "daemon off;", "-c", bareFolder + "/nginx.conf"},
                   processors->nginx);
        for (const App& app : apps) pinGroup(app.group, processors->app);
        for (int i = 0; i < 500 && !(DevProcessSession::probeListening(nginxPort) &&
                                     DevProcessSession::probeListening(apps.back().barePort));
             ++i)
            ::usleep(10000);
        for (const App& app : apps)
            if (!answers(nginxPort, app) || !answers(app.barePort, app)) {
                std::fprintf(stderr, "%s\n", qPrintable(readAll(base + "/Log/nginx-error.log")));
                return 2;
            }

        if (QCoreApplication::arguments().contains("--strace")) {
            const QString folder = scratch.path() + "/strace";
            QDir().mkpath(folder);
            for (const App& app : apps) {
                const QList<Calls> plixRow =
                    systemCallsPerRequest(nginxPort, app.site + ".test", {nginx.processId(), app.group}, folder);
                const QList<Calls> bareRow =
                    systemCallsPerRequest(app.barePort, app.site + ".test", {bare.processId(), app.group}, folder);
                std::printf(
                    "%s: system calls per request: Plix: nginx %.2f, app %.2f; bare nginx: nginx %.2f, app %.2f "
                    "(%s)\n  nginx's calls that differ, Plix/bare: %s\n",
                    qPrintable(app.kind), total(plixRow[0]), total(plixRow[1]), total(bareRow[0]), total(bareRow[1]),
                    plixbench::machineLoadText().c_str(), qPrintable(differing(plixRow[0], bareRow[0])));
            }
        } else {
            std::printf(
                "servers on processor(s) %s (nginx), %s (apps), %s (relays), wrk on %s; nginx reaches the apps "
                "%s\n",
                qPrintable(processors->nginx), qPrintable(processors->app), qPrintable(processors->relay),
                qPrintable(processors->wrk), NginxAppModule::inUse() ? "itself (Plix's module)" : "through the relays");
            std::printf("%-20s %12s %12s %16s %16s %16s %16s\n", "row", "requests/s", "latency ms", "nginx CPU us/req",
                        "relay CPU us/req", "app CPU us/req", "of it kernel");
            for (App& app : apps) {
                load(nginxPort, app, app, connections, 1, 0);  // warm-up
                load(app.barePort, app, app, connections, 1, 0);
            }
            // Per app: the per-round ratios of Plix to bare nginx.
            std::vector<QList<double>> rate(apps.size()), latency(apps.size()), cpu(apps.size()), kernel(apps.size());
            for (int round = 0; round < rounds; ++round) {
                for (std::size_t a = 0; a < apps.size(); ++a) {
                    const std::size_t index = (a + std::size_t(round)) % apps.size();
                    App& app = apps[index];
                    // Turned every round, so that no row always meets the machine as another left it.
                    Run runs[3];
                    for (int k = 0; k < 3; ++k) {
                        const int row = (k + round) % 3;
                        runs[row] = row == 0   ? load(nginxPort, app, app, connections, duration, nginx.processId())
                                    : row == 1 ? load(app.barePort, app, app, connections, duration, bare.processId())
                                               : load(app.port, app, app, connections, duration, 0);
                    }
                    const char* names[3] = {"Plix", "bare nginx", "app alone"};
                    for (int row = 0; row < 3; ++row)
                        std::printf("%-20s %12.0f %12.3f %16.1f %16.1f %16.1f %16.1f (%s)\n",
                                    qPrintable(app.kind + " " + names[row]), runs[row].requestsPerSecond,
                                    runs[row].latencyMilliseconds, runs[row].nginxMicroseconds,
                                    runs[row].relayMicroseconds, runs[row].appMicroseconds,
                                    runs[row].kernelMicroseconds, plixbench::machineLoadText().c_str());
                    const Run& plixRun = runs[0];
                    const Run& bareRun = runs[1];
                    if (bareRun.requestsPerSecond > 0 && bareRun.latencyMilliseconds > 0 &&
                        bareRun.serverMicroseconds() > 0) {
                        rate[index] << plixRun.requestsPerSecond / bareRun.requestsPerSecond;
                        latency[index] << plixRun.latencyMilliseconds / bareRun.latencyMilliseconds;
                        cpu[index] << plixRun.serverMicroseconds() / bareRun.serverMicroseconds();
                        if (bareRun.kernelMicroseconds > 0)
                            kernel[index] << plixRun.kernelMicroseconds / bareRun.kernelMicroseconds;
                    }
                }
            }
            std::printf("\n");
            printRatios(apps, rate, latency, cpu, kernel, rounds, connections);
        }
        return 0;
    }();

    for (QProcess* server : {&nginx, &bare}) {
        server->terminate();
        server->waitForFinished(10000);
    }
    for (App& app : apps) {
        app.relay.reset();
        if (!app.session) continue;
        std::promise<void> stopped;
        app.session->stop([&] { stopped.set_value(); });
        stopped.get_future().wait_for(std::chrono::seconds(30));
        app.session->queue().drain();
    }
    return status;
}
