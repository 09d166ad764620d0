// The boot path of an app-server site in one run, in turns: the time from a first request through nginx (which
// finds no app, asks the internal API's boot route, which has the manager start the app, waits until it listens
// and has nginx retry the request against it) to the app's answer, against the same app's own start-to-answer
// time measured directly (the command started by hand, its port polled every millisecond, then the same request).
// The difference is the boot path's overhead; the ratio is the median of the per-round ratios.
//
//   plix_app_server_boot_bench [rounds, default 15]
#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <string>

#include "app/api/InternalAPIServer.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "bench/appserver/AppServerLayout.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/TextFiles.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/support/LoopbackPort.h"
#include "app/insights/InsightsPipeline.h"
#include "bench/support/MachineLoad.h"

using namespace plix;
using Clock = std::chrono::steady_clock;

namespace {

using plixbench::readAll;
using plixbench::writeAll;

// One GET with Connection: close; the status, or 0 when nothing answered.
int get(int port, const std::string& host, const std::string& path) {
    // Blocks until the peer closes the connection, so a caller that times this call measures the
    // whole answer, body included.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        // A refused connection gives 0 rather than an error, which lets callers poll a server that
        // is still starting.
        return 0;
    }
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != ssize_t(request.size())) {
        ::close(fd);
        return 0;
    }
    std::string answer;
    char buffer[4096];
    // Connection: close in the request is what ends this loop: read returns 0 once the server has
    // sent everything and closed.
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, size_t(got));
    ::close(fd);
    // In "HTTP/1.1 200 OK" the version takes characters 0 to 7 and a space is at 8, so the three
    // from 9 on are the status, 200.
    return answer.size() > 12 && answer.rfind("HTTP/1.", 0) == 0 ? std::stoi(answer.substr(9, 3)) : 0;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Takes a copy, so sorting leaves the caller's round order alone. An even count gives the upper of
// the two middle values: for 1, 2, 3, 4 the index is 2 and the result 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home(QDir::tempPath() + "/plix-XXXXXX");
    plixbench::usePrivateHome(home);
    QDir().mkpath(home.path() + "/resources");
    for (const QString& entry :
         QDir(QStringLiteral(PLIX_SOURCE_RESOURCES)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot))
        QFile::link(QStringLiteral(PLIX_SOURCE_RESOURCES "/") + entry, home.path() + "/resources/" + entry);
    QCoreApplication application(argc, argv);
    // Text that is no number reads as 0 and is raised to 1, so at least one round is measured.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    if (!QFileInfo::exists("/usr/sbin/nginx") || !QFileInfo::exists(AppServerWebConfig::jsModulePath) ||
        QProcess::execute("sh", {"-c", "command -v php8.2 >/dev/null"}) != 0) {
        std::fprintf(stderr, "needs nginx, libnginx-mod-http-js and php8.2 (scripts/install-deps.sh)\n");
        return 2;
    }
    const QString base = Paths::shared().baseDir;
    // Picked before the layout is written, because the layout stores it in the configuration that
    // the API server starts from.
    const int apiPort = plix::testing::freeLoopbackPort();
    const int nginxPort = plixbench::writeAppServerLayout(apiPort);
    const QString folder = base + "/config/tessik/Sites/shop";
    // The placeholder goes into plix.yml as it is; the direct run below fills it in by hand, so
    // both paths start the same command.
    const QString command = "php8.2 -S 127.0.0.1:{{port}} app.php";
    writeAll(folder + "/plix.yml", "app_server:\n  command: " + command + "\n");
    writeAll(folder + "/app.php", "<?php echo 'product ', $_SERVER['REQUEST_URI'];\n");

    auto manager = AppServerManager::create();
    manager->start();
    InsightsPipeline insights;
    InternalAPIServer api(insights, nullptr);
    api.sendPortToHelper = [](quint16) {};
    // Gives the API server access to this manager, through which a request for a stopped app gets
    // it started.
    api.appServerManager = [&]() -> AppServerManager& { return *manager; };
    api.start();
    QProcess nginx;
    nginx.setProcessChannelMode(QProcess::ForwardedChannels);
    // "daemon off;" keeps nginx in the foreground as this QProcess's own child, so the terminate()
    // at the end reaches it.
    nginx.start("/usr/sbin/nginx",
                {"-e", base + "/Log/nginx-error.log", "-g", "daemon off;", "-c", base + "/config/nginx/nginx.conf"});
    nginx.waitForStarted();
    // Up to 500 tries 10 ms apart, about 5 seconds plus the requests' own time. Any status ends
    // the wait, and the host is not the shop's, so the app under test is not asked for.
    for (int i = 0; i < 500 && get(nginxPort, "plain.test", "/") == 0; ++i) ::usleep(10000);

    // Brings the site back to having no running app. The session is looked up on the manager's
    // queue, and stop() reports through a callback, so the promise turns it into a wait; draining
    // the queue then lets work already queued there finish before the next measurement.
    auto stopApp = [&] {
        std::shared_ptr<DevProcessSession> session;
        manager->queue().syncFor([&] { session = manager->existingSession("shop"); }, std::chrono::seconds(30));
        // Nothing to stop, as before the very first request.
        if (!session) return;
        std::promise<void> stopped;
        session->stop([&] { stopped.set_value(); });
        stopped.get_future().wait_for(std::chrono::seconds(30));
        manager->queue().drain();
    };

    std::vector<double> boots, directs, ratios;
    std::printf("%-6s %16s %16s\n", "round", "boot path ms", "app alone ms");
    // Counts from 0 to rounds inclusive: the default of 15 makes 16 passes, of which the first is
    // thrown away.
    for (int round = 0; round <= rounds; ++round) {
        stopApp();
        const auto bootStart = Clock::now();
        const int status = get(nginxPort, "shop.test", "/products/42");
        const double boot = milliseconds(Clock::now() - bootStart);
        if (status != 200) {
            std::fprintf(stderr, "the first request got %d\n%s\n", status,
                         qPrintable(readAll(base + "/Log/nginx-error.log")));
            return 2;
        }
        // The app started through nginx must be gone before the direct run, or it would compete
        // with it for the processor.
        stopApp();

        // Chosen before the clock starts, so the search for a port is not charged to the app.
        const int port = plix::testing::freeLoopbackPort();
        QProcess app;
        app.setWorkingDirectory(folder);
        const auto directStart = Clock::now();
        // exec replaces the shell with PHP, so terminate() signals the server itself and not a
        // shell in front of it.
        app.start("/bin/sh", {"-c", "exec " + QString(command).replace("{{port}}", QString::number(port))});
        int answered = 0;
        while (answered != 200 && Clock::now() - directStart < std::chrono::seconds(30)) {
            answered = get(port, "shop.test", "/products/42");
            // The pause bounds how late the answer is noticed: roughly a millisecond on top of the
            // request itself.
            if (answered != 200) ::usleep(1000);
        }
        // Read before the app is terminated, so its shutdown is not counted.
        const double direct = milliseconds(Clock::now() - directStart);
        app.terminate();
        app.waitForFinished(10000);
        if (round == 0) continue;  // warm-up
        std::printf("%-6d %16.1f %16.1f (%s)\n", round, boot, direct, plixbench::machineLoadText().c_str());
        boots.push_back(boot);
        directs.push_back(direct);
        // Both times come from the same round, close together, so a slow spell of the machine
        // tends to weigh on both. A boot of 300 ms against 200 ms direct gives 1.5.
        ratios.push_back(boot / direct);
    }
    std::printf("\nmedians of %d rounds: boot path %.1f ms, app alone %.1f ms, boot path / app alone %.2fx (%s)\n",
                rounds, median(boots), median(directs), median(ratios), plixbench::machineLoadText().c_str());

    // Taken down from the front: nginx first, so no request comes through it any more, then the
    // API, and last the manager with its apps, on the manager's own queue.
    nginx.terminate();
    nginx.waitForFinished(10000);
    api.stop();
    manager->queue().syncFor([&] { manager->stopAll(true); }, std::chrono::seconds(30));
    return 0;
}
