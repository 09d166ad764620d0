// A site page's load in headless Chromium with the Studio widget, against the same page on a site whose badge is
// off, in one run and in turns. nginx and php-fpm 8.2 run the configuration a launch writes (nginx on a loopback
// port of the run), the widget is seeded from the build's signed archive and the internal API server with a Studio
// host takes the widget's socket (no sidecar: the page's load does not wait for one). Each sample is one headless
// Chromium run that loads the page and dumps it; the figures are the medians per variant and the widget's extra
// time over the page without it.
//
//   plix_studio_widget_bench [runs per variant, default 10]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cstdio>

#include "app/api/InternalAPIServer.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/host/tests/StudioServer.h"
#include "app/studio/session/DevtoolsSession.h"
#include "app/studio/updates/WidgetUpdater.h"
#include "bench/support/PrivateHome.h"
#include "bench/support/TextFiles.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/LoopbackPort.h"

using namespace plix;

namespace {

[[noreturn]] void fail(const QString& why) {
    std::fprintf(stderr, "%s\n", qPrintable(why));
    std::exit(1);
}

QByteArray fetch(int port, const QString& host, const QString& path) {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", quint16(port));
    if (!socket.waitForConnected(2000)) return {};
    socket.write("GET " + path.toUtf8() + " HTTP/1.1\r\nHost: " + host.toUtf8() + "\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.waitForReadyRead(5000)) answer += socket.readAll();
    return answer;
}

// One load of the page: the wall time of a headless Chromium that loads it and prints its document.
double loadOnce(const QString& chromium, const QString& url, QByteArray* document) {
    QTemporaryDir profile;
    QProcess browser;
    QElapsedTimer timer;
    timer.start();
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
                             "--host-resolver-rules=MAP *.test 127.0.0.1", "--user-data-dir=" + profile.path(),
                             "--dump-dom", url});
    if (!browser.waitForFinished(60000)) fail("Chromium did not finish loading " + url);
    const double milliseconds = double(timer.nsecsElapsed()) / 1e6;
    *document = browser.readAllStandardOutput();
    return milliseconds;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    plixbench::usePrivateHome(home);
    qputenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE);
    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString(argv[1]).toInt()) : 10;
    const QString chromium = QStandardPaths::findExecutable("chromium");
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    const QString fpm = QStandardPaths::findExecutable("php-fpm8.2", {"/usr/sbin", "/usr/bin"});
    if (chromium.isEmpty() || nginx.isEmpty() || fpm.isEmpty())
        fail("chromium, nginx and php-fpm8.2 are needed (scripts/install-deps.sh)");

    // The internal API server with a Studio host, then the launch's files for its port.
    const QString base = Paths::shared().baseDir;
    auto orchestrator =
        DevtoolsOrchestrator::create({.port = plix::testing::freeLoopbackPort(), .makeSession = makeDevtoolsSession});
    std::unique_ptr<InternalAPIServer> started = hosttest::startStudioServer(orchestrator);
    InternalAPIServer& server = *started;
    if (server.status() != ServiceStatus::active) fail("The internal API server did not start");
    // Two sites with the same page; the badge is off for "plain".
    PlixConfig::update([&](PlixConfig& c) {
        c.apiPort = server.port();
        c.aiAssistant.disabledSites = {"plain"};
    });
    QDir().mkpath(base + "/bin");
    QFile::link("/usr/sbin/php-fpm8.2", base + "/bin/php82-fpm");
    QFile::link("/usr/bin/php8.2", base + "/bin/php82");
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::writeNginxBaseConfig();
    ServerConfiguration::writeSitesToolConfig();
    ServerConfiguration::writeErrorPages();
    ServerConfiguration::writeStudioNginxSnippet();
    PhpConfiguration::writeFpmConfig("8.2");
    PhpConfiguration::writePhpConfiguration("8.2");
    QFile::link(base + "/plix82.sock", base + "/plix.sock");
    const int port = plix::testing::freeLoopbackPort();
    QString site = plixbench::readAll(base + "/config/nginx/plix.conf");
    site.replace("listen 127.0.0.1:80 ", QString("listen 127.0.0.1:%1 ").arg(port));
    plixbench::writeAll(base + "/config/nginx/plix.conf", site);
    const QString page =
        "<!doctype html><html><head><title>Shop</title><link rel=\"stylesheet\" href=\"data:text/css,h1{}\"></head>"
        "<body><h1>Shop</h1><p>" +
        QString("A page of a served site. ").repeated(40) + "</p></body></html>\n";
    for (const char* name : {"shop", "plain"}) {
        QDir().mkpath(base + "/config/tessik/Sites/" + QString(name));
        plixbench::writeAll(base + "/config/tessik/Sites/" + QString(name) + "/index.php", page);
    }
    updates::WidgetUpdater::Options widgetOptions;
    widgetOptions.base = base;
    widgetOptions.resources = PLIX_BUILD_SHARE;
    widgetOptions.broadcastBundleVersion = [](const QString&) {};
    widgetOptions.fetchRemoteResource = [](const QString&, qint64) {
        return updates::ToolResult<std::optional<updates::RemoteAnswer>>{};
    };
    updates::WidgetUpdater widget(std::move(widgetOptions));
    widget.seedWidget();
    if (!widget.currentWidgetVersion()) fail("The widget could not be seeded from " PLIX_BUILD_SHARE);

    QProcess pool, web;
    pool.start(fpm, {"-y", base + "/config/fpm/8.2-fpm.conf", "-c", base + "/config/php/82/php.ini", "-R"});
    web.setProcessChannelMode(QProcess::MergedChannels);
    web.start(nginx,
              {"-e", base + "/Log/nginx-error.log", "-g", "daemon off;", "-c", base + "/config/nginx/nginx.conf"});
    QElapsedTimer waiting;
    waiting.start();
    while (!fetch(port, "shop.test", "/").contains("loader.js") ||
           !fetch(port, "plain.test", "/").contains("<h1>Shop")) {
        if (waiting.elapsed() > 30000) fail("The sites are not served: " + QString::fromUtf8(web.readAll()));
        QThread::msleep(50);
    }

    struct Variant {
        const char* label;
        QString url;
        QList<double> times;
    } variants[] = {{"page with the Studio widget", QString("http://shop.test:%1/").arg(port), {}},
                    {"same page, badge off", QString("http://plain.test:%1/").arg(port), {}}};
    QByteArray document;
    for (Variant& variant : variants) loadOnce(chromium, variant.url, &document);  // warm the caches
    for (int run = 0; run < runs; ++run)
        for (Variant& variant : variants) {
            variant.times.append(loadOnce(chromium, variant.url, &document));
            if (variant.times.size() == 1 && document.contains("loader.js") != (&variant == &variants[0]))
                fail(QString("The page of %1 has the wrong injection").arg(variant.label));
        }
    std::printf("%-32s %10s %10s %10s   (%d runs each, in turns)\n", "headless Chromium load", "median ms", "min ms",
                "max ms", runs);
    for (const Variant& variant : variants)
        std::printf("%-32s %10.1f %10.1f %10.1f\n", variant.label, median(variant.times),
                    *std::min_element(variant.times.begin(), variant.times.end()),
                    *std::max_element(variant.times.begin(), variant.times.end()));
    std::printf("%-32s %10.1f\n", "the widget's extra time", median(variants[0].times) - median(variants[1].times));

    web.terminate();
    pool.terminate();
    web.waitForFinished(10000);
    pool.waitForFinished(10000);
    server.stop();
    // Never destroyed: its last reference could go on its own queue's thread, which cannot wait for itself.
    new std::shared_ptr<DevtoolsOrchestrator>(std::move(orchestrator));
    return 0;
}
