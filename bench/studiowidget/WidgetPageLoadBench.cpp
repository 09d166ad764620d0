// A site page in headless Chromium with the Studio widget, against the same page on a site whose badge is off, in
// one run and in turns. nginx and php-fpm 8.2 run the configuration a launch writes (nginx on a loopback port of the
// run), the widget is seeded from the build's signed archive and the internal API server with a Studio host takes
// the widget's socket (no sidecar: the page's load does not wait for one). One browser loads every sample, each in
// a fresh tab, driven through its debugging socket; two seconds after the load the page's own
// figures are read (Performance.getMetrics: the time its scripts ran, its layouts and its style recalculations).
// What the widget costs is the difference of those figures between the two sites, not of whole browser runs, whose
// start-up would bury it. A sample that cannot be read ends the run with a message.
//
//   plix_studio_widget_bench [runs per variant, default 10]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>

#include <csignal>
#include <map>
#include <memory>

#include <unistd.h>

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
#include "tests/integration/SitesHttpPort.h"
#include "tests/support/LoopbackPort.h"
#include "bench/support/MachineLoad.h"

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

// Turns the event loop until the condition holds or the time is up.
template <typename Condition>
bool turnUntil(Condition done, int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > milliseconds) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// The browser's HTTP side of the debugging port: a tab opened and closed.
QJsonObject debugRequest(int port, const QByteArray& method, const QString& path) {
    QNetworkAccessManager network;
    std::unique_ptr<QNetworkReply> reply(
        network.sendCustomRequest(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1%2").arg(port).arg(path))), method));
    if (!turnUntil([&] { return reply->isFinished(); }, 10000)) return {};
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// One tab's debugging socket: calls answered by id, events kept in order.
class Tab {
public:
    explicit Tab(const QString& address) {
        QObject::connect(&socket_, &QWebSocket::textMessageReceived, [this](const QString& text) {
            const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
            if (message.contains("id"))
                replies_[message["id"].toInt()] = message;
            else
                events_ << message["method"].toString();
        });
        socket_.open(QUrl(address));
        if (!turnUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState; }, 10000))
            fail("the tab's debugging socket did not open: " + socket_.errorString());
    }
    QJsonObject call(const QString& method, const QJsonObject& parameters = {}) {
        const int id = ++lastId_;
        socket_.sendTextMessage(
            QString::fromUtf8(QJsonDocument(QJsonObject{{"id", id}, {"method", method}, {"params", parameters}})
                                  .toJson(QJsonDocument::Compact)));
        if (!turnUntil([&] { return replies_.count(id) > 0; }, 30000)) fail(method + " was not answered");
        const QJsonObject reply = replies_[id];
        if (reply.contains("error")) fail(method + ": " + QJsonDocument(reply["error"].toObject()).toJson());
        return reply["result"].toObject();
    }
    bool waitForEvent(const QString& method, int milliseconds) {
        return turnUntil([&] { return events_.contains(method); }, milliseconds);
    }
    // The page's own figures in milliseconds: the times its scripts ran, its layouts, its style recalculations and
    // all its tasks.
    std::map<QString, double> metrics() {
        std::map<QString, double> figures;
        for (const QJsonValue& metric : call("Performance.getMetrics")["metrics"].toArray())
            figures[metric["name"].toString()] = metric["value"].toDouble() * 1000;
        return figures;
    }

private:
    QWebSocket socket_;
    std::map<int, QJsonObject> replies_;
    QStringList events_;
    int lastId_ = 0;
};

struct Sample {
    double script = 0, layout = 0, style = 0;
    bool widget = false;
    double own() const { return script + layout + style; }
};

// One load of the page in a fresh tab, read two seconds after its load.
Sample loadOnce(int debugPort, const QString& url) {
    const QJsonObject target = debugRequest(debugPort, "PUT", "/json/new?about:blank");
    if (target["webSocketDebuggerUrl"].toString().isEmpty()) fail("the browser opened no tab for " + url);
    Sample sample;
    {
        Tab tab(target["webSocketDebuggerUrl"].toString());
        tab.call("Performance.enable");
        tab.call("Page.enable");
        tab.call("Page.navigate", {{"url", url}});
        if (!tab.waitForEvent("Page.loadEventFired", 30000)) fail("the page did not load: " + url);
        // The widget keeps its socket and timers going, so the page never goes quiet: both pages are read the
        // same time after their load.
        turnUntil([] { return false; }, 2000);
        auto figures = tab.metrics();
        for (const char* name : {"ScriptDuration", "LayoutDuration", "RecalcStyleDuration"})
            if (!figures.count(name)) fail(QString("the browser reports no %1 for ").arg(name) + url);
        sample = {figures["ScriptDuration"], figures["LayoutDuration"], figures["RecalcStyleDuration"]};
        sample.widget =
            tab.call("Runtime.evaluate", {{"expression", "!!document.querySelector('script[src*=\"loader.js\"]')"},
                                          {"returnByValue", true}})["result"]
                .toObject()["value"]
                .toBool();
    }
    debugRequest(debugPort, "PUT", "/json/close/" + target["id"].toString());
    return sample;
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
    const int port = plix::testing::freeLoopbackPort();
    if (const QString failed = plix::testing::writeSitesHttpPort(port); !failed.isEmpty())
        fail("The web server's port could not be set: " + failed);
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::writeNginxBaseConfig();
    ServerConfiguration::writeErrorPages();
    ServerConfiguration::writeStudioNginxSnippet();
    PhpConfiguration::writeFpmConfig("8.2");
    PhpConfiguration::writePhpConfiguration("8.2");
    QFile::link(base + "/plix82.sock", base + "/plix.sock");
    const QString page =
        "<!doctype html><html><head><title>Shop</title><link rel=\"stylesheet\" href=\"data:text/css,h1{}\"></head>"
        "<body><h1>Shop</h1><p>" +
        QString("A page of a served site. ").repeated(40) + "</p></body></html>\n";
    for (const char* name : {"shop", "plain"}) {
        QDir().mkpath(base + "/config/tessik/Sites/" + QString(name));
        plixbench::writeAll(base + "/config/tessik/Sites/" + QString(name) + "/index.php", page);
    }
    updates::WidgetUpdater widget({
        .base = base,
        .resources = PLIX_BUILD_SHARE,
        .fetchRemoteResource = [](const QString&,
                                  qint64) { return updates::ToolResult<std::optional<updates::RemoteAnswer>>{}; },
        .broadcastBundleVersion = [](const QString&) {},
    });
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

    // One browser for every sample, in a process group of its own that ends with the run.
    QTemporaryDir profile;
    const int debugPort = plix::testing::freeLoopbackPort();
    QProcess browser;
    browser.setChildProcessModifier([] { ::setpgid(0, 0); });
    browser.start(chromium, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
                             "--host-resolver-rules=MAP *.test 127.0.0.1", "--remote-allow-origins=*",
                             QString("--remote-debugging-port=%1").arg(debugPort), "--user-data-dir=" + profile.path(),
                             "about:blank"});
    struct Ended {
        QProcess& browser;
        ~Ended() {
            if (browser.processId() > 0) ::kill(-pid_t(browser.processId()), SIGKILL);
            browser.waitForFinished(10000);
        }
    } ended{browser};
    if (!turnUntil([&] { return !debugRequest(debugPort, "GET", "/json/version").isEmpty(); }, 30000))
        fail("Chromium's debugging port did not answer: " + QString::fromUtf8(browser.readAllStandardError()));

    struct Variant {
        const char* label;
        QString url;
        bool widget;
        QList<double> script, layout, style, own;
    } variants[] = {{"page with the Studio widget", QString("http://shop.test:%1/").arg(port), true, {}, {}, {}, {}},
                    {"same page, badge off", QString("http://plain.test:%1/").arg(port), false, {}, {}, {}, {}}};
    for (Variant& variant : variants) loadOnce(debugPort, variant.url);  // warm the caches
    for (int run = 0; run < runs; ++run)
        for (Variant& variant : variants) {
            const Sample sample = loadOnce(debugPort, variant.url);
            if (sample.widget != variant.widget)
                fail(QString("The page of %1 has the wrong injection").arg(variant.label));
            variant.script << sample.script;
            variant.layout << sample.layout;
            variant.style << sample.style;
            variant.own << sample.own();
        }
    std::printf("%-32s %10s %10s %10s %10s   (ms in the page, medians of %d loads each, in turns)\n", "page", "script",
                "layout", "style", "together", runs);
    for (const Variant& variant : variants)
        std::printf("%-32s %10.2f %10.2f %10.2f %10.2f (%s)\n", variant.label, median(variant.script),
                    median(variant.layout), median(variant.style), median(variant.own),
                    plixbench::machineLoadText().c_str());
    const double withWidget = median(variants[0].own), without = median(variants[1].own);
    // The widget's script runs in the page: a page with it whose scripts ran no longer than the one without was not
    // measured with the widget running.
    if (median(variants[0].script) <= median(variants[1].script))
        fail("The widget's script took no time in the page: its cost was not measured");
    std::printf("%-32s %10.2f ms (%.2fx the page without it) (%s)\n", "the widget's own cost", withWidget - without,
                without > 0 ? withWidget / without : 0.0, plixbench::machineLoadText().c_str());

    web.terminate();
    pool.terminate();
    web.waitForFinished(10000);
    pool.waitForFinished(10000);
    server.stop();
    // Never destroyed: its last reference could go on its own queue's thread, which cannot wait for itself.
    new std::shared_ptr<DevtoolsOrchestrator>(std::move(orchestrator));
    return 0;
}
