// A served page opens its Studio, as root in a network of the test's own: real nginx and php-fpm 8.2 serve parked
// sites with the Studio snippet, the widget seeded from the build's signed plix-ai-widget.zip, the internal API
// server with a real Studio host and the devtools sidecar companion, and headless Chromium loading the pages. The
// loader and the badge come from /plix-studio/ on the site; the Studio is a frame of its own origin
// (studio.plix.localhost), whose token and socket come from the internal API server through the Studio's host alone,
// and the frame gets "session.ready", over https pages too. A page of a site, whatever its script asks, is given no
// token, and a token for any other origin opens no socket. Another account of the machine, through a page of its
// own on a site's name, through the site's server or the Studio's, or holding the internal API server's port,
// neither gets a token nor hears the page, nor repairs, restarts or floods anything.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWebSocket>

#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "app/studio/session/DevtoolsSession.h"
#include "app/api/InternalAPIServer.h"
#include "app/api/StudioSocketAuth.h"
#include "app/foundation/Analytics.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/studio/badge/StudioBadgeMode.h"
#include "app/foundation/PlixConfig.h"
#include "app/sites/previews/tests/ServedSites.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "app/studio/host/tests/StudioServer.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "app/studio/appservers/tests/AppServerTestSupport.h"
#include "app/studio/updates/WidgetUpdater.h"
#include "tests/integration/StudioWidgetServing.h"
#include "tests/support/AsUser.h"
#include "tests/support/EventLoopWait.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ProcessTable.h"

namespace plix {
namespace {

using namespace std::chrono_literals;
using plix::testing::waitUntil;

void git(const QString& folder, const QStringList& arguments) {
    QProcess run;
    run.start("git", QStringList{"-C", folder, "-c", "user.name=t", "-c", "user.email=t@t"} + arguments);
    ASSERT_TRUE(run.waitForFinished(30000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
}

std::string page(const QString& name) {
    if (name == "shop")
        return "<!doctype html><html><head><title>Shop</title></head><body><h1>Shop</h1></body></html>\n";
    // Another site's page asks Plix for a token as the widget once did, through its own server and the Studio's,
    // and reports what it was given.
    return R"(<?php if ($_SERVER['REQUEST_METHOD'] === 'POST') { file_put_contents(__DIR__ . '/report.part', file_get_contents('php://input')); rename(__DIR__ . '/report.part', __DIR__ . '/report'); exit; } ?>
<!doctype html><html><head><title>Other</title></head><body><script>
function report(text) { fetch('/', {method: 'POST', body: text}); }
const asked = (address) => fetch(address, {method: 'POST'}).then(r => 'answered ' + r.status, e => 'failed:' + e.name);
Promise.all([asked('/__plix/studio/token?site=other.test'),
             asked('http://studio.plix.localhost/__plix/studio/token?site=other.test')])
  .then(([own, studio]) => report('own:' + own + ' studio:' + studio));
</script></body></html>
)";
}

// Another account's page: it asks for a token as the widget does, opens the Studio socket with whatever it got and
// tries to run PHP there, then reports what happened to its own server.
const char* strangersPage = R"(<!doctype html><html><head><title>Elsewhere</title></head><body><script>
const api = 'http://127.0.0.1:API';
const results = {};
(async () => {
  let token = '';
  try {
    const r = await fetch(api + '/studio/token', {method: 'POST'});
    const t = await r.json();
    token = t.token || '';
    results.token = 'granted ' + r.status + ' ' + (t.site || '');
  } catch (e) { results.token = 'failed ' + e.name; }
  results.socket = await new Promise(done => {
    const ws = new WebSocket('ws://127.0.0.1:API/ai/ws?site=shop.test&token=' + encodeURIComponent(token));
    ws.onopen = () => { ws.send(JSON.stringify({type: 'gondal.run', code: 'echo 1;'})); done('opened'); };
    ws.onerror = () => done('refused');
  });
  try {
    const r = await fetch('http://shop.test/__plix/studio/token', {method: 'POST'});
    results.throughSite = 'answered ' + r.status;
  } catch (e) { results.throughSite = 'failed ' + e.name; }
  try {
    const r = await fetch('http://studio.plix.localhost/__plix/studio/token?site=shop.test', {method: 'POST'});
    results.throughStudio = 'answered ' + r.status;
  } catch (e) { results.throughStudio = 'failed ' + e.name; }
  results.siteSocket = await new Promise(done => {
    const ws = new WebSocket('ws://shop.test/__plix/ai/ws?site=shop.test&token=' + encodeURIComponent(token));
    ws.onopen = () => { ws.send(JSON.stringify({type: 'gondal.run', code: 'echo 1;'})); done('opened'); };
    ws.onerror = () => done('refused');
  });
  await fetch('/report', {method: 'POST', body: JSON.stringify(results)});
})();
</script></body></html>
)";

const char* strangersServer = R"(<?php
if ($_SERVER['REQUEST_METHOD'] === 'POST') { file_put_contents(__DIR__ . '/report.part', file_get_contents('php://input')); rename(__DIR__ . '/report.part', __DIR__ . '/report'); exit; }
header('Content-Type: text/html');
readfile(__DIR__ . '/page.html');
)";

// The pool's master and its workers.
QSet<int> poolProcesses(int master) {
    QSet<int> found{master};
    for (const plix::testing::ProcessEntry& process : plix::testing::processTable())
        if (process.parent == master) found.insert(process.pid);
    return found;
}

struct Answer {
    int status = 0;
    QByteArray body;
    QMap<QByteArray, QByteArray> headers;
    QUrl url;  // where the answer came from, after any redirect
};

class StudioWidgetServed : public sidecartest::SidecarFixture {
protected:
    void SetUp() override {
        chromium = QStandardPaths::findExecutable("chromium");
        if (chromium.isEmpty() && ::geteuid() == 0)
            PLIX_SKIP_MISSING_PROGRAM() << "chromium is needed (scripts/install-deps.sh)";
        previewtest::serveSites({"shop", "other"}, page, "<title>", served);
        if (HasFatalFailure() || IsSkipped()) return;
        shopFolder = served.sitesFolder + "shop";
        git(shopFolder, {"init", "-q", "-b", "main"});
        git(shopFolder, {"add", "."});
        git(shopFolder, {"commit", "-q", "-m", "first"});

        // The widget as the launch seeds it from the application's resources.
        widget = widgettest::seedBuiltWidget(QStringLiteral(PLIX_BUILD_SHARE));
        ASSERT_EQ(widget->currentWidgetVersion(), "1.3.0");

        AnalyticsClient::Options analytics;
        analytics.collector = QUrl("http://127.0.0.1:9/collect");
        analytics.batchSize = 100000;
        analytics.flushInterval = 24h;
        AnalyticsClient::shared().start(analytics);

        // The Studio host and the server in this network, then the web server's files for the server's port.
        SidecarFixture::SetUp();
        DevtoolsOrchestrator::Options options;
        options.port = port;
        options.token = QString::fromStdString(token);
        options.makeSession = makeDevtoolsSession;
        orchestrator = DevtoolsOrchestrator::create(std::move(options));
        // The web server's files name the script module among the build's resources.
        qputenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE);
        server = hosttest::startStudioServer(orchestrator);
        ASSERT_EQ(server->status(), ServiceStatus::active);
        PlixConfig::update([&](PlixConfig& c) { c.apiPort = server->port(); });
        ServerConfiguration::writeErrorPages();
        ServerConfiguration::writeStudioNginxSnippet();
        ASSERT_NO_FATAL_FAILURE(widgettest::reloadWebServer());
        ASSERT_TRUE(waitUntil([&] { return get("http://shop.test/plix-studio/loader.js").status == 200; }, 20000))
            << plix::testing::readFile((Paths::shared().baseDir + "/Log/nginx-error.log").toStdString());
    }
    void TearDown() override {
        for (auto& browser : browsers) {
            browser->kill();
            browser->waitForFinished(10000);
        }
        if (server) server->stop();
        // Never destroyed: its last reference could go on its own queue's thread, which cannot wait for itself.
        if (orchestrator) new std::shared_ptr<DevtoolsOrchestrator>(std::move(orchestrator));
        SidecarFixture::TearDown();
    }

    Answer request(const QString& method, const QString& url, const QMap<QByteArray, QByteArray>& headers = {},
                   bool followRedirects = true) {
        QNetworkAccessManager network;
        QNetworkRequest request{QUrl(url)};
        if (!followRedirects)
            request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (auto it = headers.begin(); it != headers.end(); ++it) request.setRawHeader(it.key(), it.value());
        QNetworkReply* reply = network.sendCustomRequest(request, method.toLatin1(), QByteArray());
        reply->ignoreSslErrors();
        waitUntil([&] { return reply->isFinished(); }, 10000);
        Answer answer{
            reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(), {}, reply->url()};
        for (const auto& [name, value] : reply->rawHeaderPairs()) answer.headers[name.toLower()] = value;
        reply->deleteLater();
        return answer;
    }
    Answer get(const QString& url) { return request("GET", url); }
    // A token request to the internal API server for the shop, as a client of that origin makes it.
    Answer askToken(const QByteArray& origin) {
        return request(
            "POST", QString("http://127.0.0.1:%1/studio/token?site=shop.test").arg(server->port()),
            origin.isEmpty() ? QMap<QByteArray, QByteArray>{} : QMap<QByteArray, QByteArray>{{"Origin", origin}});
    }
    // A request under the Studio's host, which browsers resolve to the loopback address themselves (this
    // process's resolver does not).
    Answer studioRequest(const QString& method, const QString& path, QMap<QByteArray, QByteArray> headers = {}) {
        return requestAt(studioHostName, method, path, std::move(headers));
    }
    // The same for a host the test's resolver does not know.
    Answer requestAt(const QByteArray& host, const QString& method, const QString& path,
                     QMap<QByteArray, QByteArray> headers = {}) {
        headers.insert("Host", host);
        return request(method, "http://127.0.0.1" + path, headers, false);
    }

    QProcess* browse(const QString& url) {
        browsers.push_back(std::make_unique<QProcess>());
        QProcess* browser = browsers.back().get();
        browser->setProcessChannelMode(QProcess::MergedChannels);
        browser->start(chromium,
                       {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
                        "--ignore-certificate-errors", "--host-resolver-rules=MAP *.test 127.0.0.1",
                        "--user-data-dir=" + QString::fromStdString(plix::testing::makeTempDir("chromium")), url});
        return browser;
    }
    // The widgets that reported "session.ready" back (its "studio_opened"), by their site's host.
    int readyWidgets() {
        int count = 0;
        for (const AnalyticsEvent& event : AnalyticsClient::shared().queuedEvents())
            if (event.name == "studio_opened" && event.properties.value("widget_version") == "1.3.0" &&
                event.properties.value("entry") == "page")
                ++count;
        return count;
    }
    bool socketOpens(const QString& url, const QByteArray& origin) {
        QWebSocket socket(QString::fromLatin1(origin));
        QObject::connect(&socket, &QWebSocket::sslErrors, &socket,
                         [&](const QList<QSslError>&) { socket.ignoreSslErrors(); });
        bool ended = false;
        QObject::connect(&socket, &QWebSocket::disconnected, [&] { ended = true; });
        QObject::connect(&socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
                         [&] { ended = true; });
        socket.open(QUrl(url));
        waitUntil([&] { return ended || socket.state() == QAbstractSocket::ConnectedState; }, 10000);
        const bool open = socket.state() == QAbstractSocket::ConnectedState;
        socket.close();
        return open;
    }
    QString widgetFile(const QString& name) {
        return QString::fromStdString(
            plix::testing::readFile((widget->versionFolder("1.3.0") + "/" + name).toStdString()));
    }

    previewtest::ServedSites served;
    QString shopFolder, chromium;
    std::unique_ptr<updates::WidgetUpdater> widget;
    std::shared_ptr<DevtoolsOrchestrator> orchestrator;
    std::unique_ptr<InternalAPIServer> server;
    std::vector<std::unique_ptr<QProcess>> browsers;
};

TEST_F(StudioWidgetServed, APageOpensItsStudioOverHttpAndHttps) {
    // The events are the process's: another case's widgets may have told theirs before.
    const int readyBefore = readyWidgets();
    // The page carries the loader; the loader and the badge come from the published folder, and the loader learns
    // the Studio's origin beside them.
    const Answer front = get("http://shop.test/");
    EXPECT_TRUE(
        QString::fromUtf8(front.body)
            .contains(QRegularExpression(
                R"(</script>(<meta name="plix-request" content="[0-9a-f]{20}">)?<script type="module" src="/plix-studio/loader.js"></script>)")))
        << front.body.toStdString();
    const Answer loader = get("http://shop.test/plix-studio/loader.js");
    EXPECT_EQ(QString::fromUtf8(loader.body), widgetFile("loader.js"));
    EXPECT_TRUE(loader.headers.value("content-type").contains("javascript"));
    EXPECT_EQ(QString::fromUtf8(get("http://shop.test/plix-studio/plix-ai.js").body), widgetFile("plix-ai.js"));
    const Answer origin = get("http://shop.test/plix-studio/origin.js");
    EXPECT_EQ(origin.body, "export default 'http://studio.plix.localhost';\n");
    EXPECT_TRUE(origin.headers.value("content-type").contains("javascript"));
    EXPECT_EQ(get("http://shop.test/plix-studio/nothing.js").status, 404);

    // The Studio's own page, on its own host: the published page without a loader of its own. Only the served sites
    // may frame it as their panel (which names their origin); the Studio window no page may frame.
    ASSERT_TRUE(widgetFile("studio.html").contains("<title>Plix Studio</title>"));
    // The Studio window's document names itself by the request nginx asked Plix about; a token asked with that name
    // has the window's powers only where the browser's own navigation loaded it, not another site's page's.
    const QMap<QByteArray, QByteArray> typed{{"Sec-Fetch-Site", "none"}, {"Sec-Fetch-Dest", "document"}};
    const Answer studio = studioRequest("GET", "/?site=shop.test", typed);
    EXPECT_EQ(studio.status, 200);
    static const QRegularExpression named(
        QStringLiteral("<head><meta name=\"plix-window\" content=\"([0-9a-f]{32})\">"));
    const auto nameOf = [&](const Answer& answer) { return named.match(QString::fromUtf8(answer.body)); };
    const QRegularExpressionMatch window = nameOf(studio);
    ASSERT_TRUE(window.hasMatch()) << studio.body.left(400).toStdString();
    EXPECT_EQ(QString::fromUtf8(studio.body).replace(window.captured(0), "<head>"), widgetFile("studio.html"));
    EXPECT_EQ(studio.headers.value("content-security-policy"), "frame-ancestors 'none'");
    EXPECT_EQ(studio.headers.value("x-frame-options"), "DENY");
    EXPECT_EQ(studio.headers.value("cross-origin-opener-policy"), "same-origin");
    const auto powersOf = [&](const QRegularExpressionMatch& document) {
        const Answer token = studioRequest("POST", "/__plix/studio/token?site=shop.test&window=" + document.captured(1),
                                           {{"Origin", "http://studio.plix.localhost"}});
        return QJsonDocument::fromJson(token.body).object().value("powers");
    };
    EXPECT_EQ(powersOf(window), QJsonValue(true));
    for (const QByteArray& started : {QByteArray("cross-site"), QByteArray("same-site"), QByteArray()}) {
        QMap<QByteArray, QByteArray> headers{{"Sec-Fetch-Dest", "document"}};
        if (!started.isEmpty()) headers.insert("Sec-Fetch-Site", started);
        const QRegularExpressionMatch opened = nameOf(studioRequest("GET", "/?site=shop.test", headers));
        ASSERT_TRUE(opened.hasMatch()) << started.toStdString();
        EXPECT_EQ(powersOf(opened), QJsonValue(false)) << started.toStdString();
    }
    const Answer panel = studioRequest("GET", "/?site=shop.test&origin=http%3A%2F%2Fshop.test");
    EXPECT_EQ(QString::fromUtf8(panel.body), widgetFile("studio.html"));
    EXPECT_EQ(panel.headers.value("content-security-policy"), "frame-ancestors 'self' http://*.test https://*.test");
    EXPECT_FALSE(panel.headers.contains("x-frame-options"));
    EXPECT_EQ(QString::fromUtf8(studioRequest("GET", "/plix-studio/studio.js").body), widgetFile("studio.js"));
    EXPECT_EQ(studioRequest("GET", "/index.php").status, 404) << "nothing of a site's";

    // A page of the site gets no token, through its own server or the Studio's; the Studio's page does, through its
    // host, for the site it names, and the server's key verifies it for the Studio's origin alone.
    EXPECT_EQ(
        request("POST", "http://shop.test/__plix/studio/token?site=shop.test", {{"Origin", "http://shop.test"}}).status,
        403);
    EXPECT_EQ(studioRequest("POST", "/__plix/studio/token?site=shop.test", {{"Origin", "http://shop.test"}}).status,
              403);
    const Answer granted =
        studioRequest("POST", "/__plix/studio/token?site=shop.test", {{"Origin", "http://studio.plix.localhost"}});
    ASSERT_EQ(granted.status, 200) << granted.body.toStdString();
    EXPECT_EQ(granted.headers.value("access-control-allow-origin"), "http://studio.plix.localhost");
    const QJsonObject grant = QJsonDocument::fromJson(granted.body).object();
    EXPECT_EQ(grant["site"].toString(), "shop.test");
    const QByteArray key = QByteArray::fromStdString(
        plix::testing::readFile((InternalAPIServer::studioKeyFolder() + "/key").toStdString()));
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    EXPECT_FALSE(
        StudioSocketAuth(key).verify(grant["token"].toString(), QString("http://shop.test"), "shop.test", now));
    EXPECT_TRUE(StudioSocketAuth(key).verify(grant["token"].toString(), QString("http://studio.plix.localhost"),
                                             "shop.test", now));
    // Another account of the machine gets no token at all: Plix closes its connection before reading.
    const std::string stranger = plix::testing::outputAsUser(65534, [&] {
        return std::to_string(sidecartest::httpRequest(server->port(), "POST", "/studio/token?site=shop.test", {},
                                                       {{"Origin", "http://studio.plix.localhost"}})
                                  .status);
    });
    EXPECT_EQ(stranger, "0");
    // Nor through the Studio's host, which hands Plix the ends of its connection: the kernel says whose it is.
    const std::string throughStudio = plix::testing::outputAsUser(65534, [&] {
        return std::to_string(
            sidecartest::httpRequest(80, "POST", "/__plix/studio/token?site=shop.test", {},
                                     {{"Host", studioHostName}, {"Origin", "http://studio.plix.localhost"}})
                .status);
    });
    EXPECT_EQ(throughStudio, "403");
    // On the API port only a program of the user's own gets one, which sends no Origin: a browser always sends one,
    // the Studio's page too, and another account may serve the Studio's address to the user's browser.
    EXPECT_EQ(askToken({}).status, 200);
    for (const QByteArray& origin : {QByteArray("http://studio.plix.localhost"), QByteArray("http://shop.test"),
                                     QByteArray("http://studio.plix.localhost/"), QByteArray("null"),
                                     QByteArray("http://studio.plix.localhost:8080"),
                                     QByteArray("http://127.0.0.1:" + QByteArray::number(server->port()))}) {
        const Answer refused = askToken(origin);
        EXPECT_EQ(refused.status, 403) << origin.toStdString();
        EXPECT_FALSE(refused.body.contains("token")) << origin.toStdString();
    }

    // The browser: the Studio's frame connects and gets "session.ready".
    browse("http://shop.test/");
    ASSERT_TRUE(waitUntil([&] { return readyWidgets() == readyBefore + 1; }, 60000))
        << browsers.back()->readAll().toStdString();

    // Another site's page, whatever its script asks, is given no token.
    browse("http://other.test/");
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(served.sitesFolder + "other/report"); }, 60000));
    EXPECT_EQ(QString::fromStdString(plix::testing::readFile((served.sitesFolder + "other/report").toStdString())),
              "own:answered 403 studio:failed:TypeError")
        << "a 403 without a CORS header";

    // A token for another origin opens no socket, whether a site's page or one a lax minter signed.
    const QString socket = QString("ws://127.0.0.1:%1/ai/ws?site=shop.test&token=").arg(server->port());
    const QByteArray lax = QJsonDocument(QJsonObject{{"site", "shop.test"},
                                                     {"origin", "http://shop.test"},
                                                     {"expires", double(QDateTime::currentSecsSinceEpoch() + 30)}})
                               .toJson(QJsonDocument::Compact)
                               .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray laxToken =
        lax + '.' + QMessageAuthenticationCode::hash(lax, key, QCryptographicHash::Sha256).toHex();
    EXPECT_FALSE(socketOpens(socket + QString::fromLatin1(laxToken), "http://shop.test"));
    const auto studioToken = [&] { return QJsonDocument::fromJson(askToken({}).body).object()["token"].toString(); };
    EXPECT_FALSE(socketOpens(socket + studioToken(), "http://shop.test")) << "the Studio's token from a site's page";
    EXPECT_FALSE(socketOpens(socket + studioToken(), "http://studio.plix.localhost")) << "a browser on the API port";
    EXPECT_TRUE(socketOpens(socket + studioToken(), {}));
    // Through the site's own server the socket opens for nobody.
    EXPECT_FALSE(socketOpens("ws://shop.test/__plix/ai/ws?site=shop.test&token=" + studioToken(), "http://shop.test"));

    // Secured, the page is served over https and still frames the Studio, which connects.
    QProcess secure;
    secure.setProcessChannelMode(QProcess::MergedChannels);
    secure.start(QStringLiteral(PLIX_TOOL), {"secure", "--", "shop"});
    ASSERT_TRUE(secure.waitForFinished(60000));
    ASSERT_EQ(secure.exitCode(), 0) << secure.readAll().toStdString();
    ASSERT_NO_FATAL_FAILURE(widgettest::reloadWebServer());
    ASSERT_TRUE(waitUntil([&] { return get("https://shop.test/plix-studio/loader.js").status == 200; }, 20000));
    browse("https://shop.test/");
    ASSERT_TRUE(waitUntil([&] { return readyWidgets() == readyBefore + 2; }, 60000))
        << browsers.back()->readAll().toStdString();
}

TEST_F(StudioWidgetServed, AnotherAccountsPageOnASitesNameGetsNoTokenAndRunsNothing) {
    const int readyBefore = readyWidgets();
    // The page is served by uid 65534 on a high port of a site's name, which resolves to the loopback address.
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    std::string html = strangersPage;
    for (std::size_t at; (at = html.find("API")) != std::string::npos;)
        html.replace(at, 3, std::to_string(server->port()));
    plix::testing::writeFile((folder.path() + "/page.html").toStdString(), html);
    plix::testing::writeFile((folder.path() + "/router.php").toStdString(), strangersServer);
    for (const QString& path : {folder.path(), folder.path() + "/page.html", folder.path() + "/router.php"})
        ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    const int strangersPort = plix::testing::freeLoopbackPort();
    QProcess stranger;
    stranger.setProcessChannelMode(QProcess::MergedChannels);
    stranger.setChildProcessModifier([] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    });
    stranger.start("php8.2", {"-S", QString("127.0.0.1:%1").arg(strangersPort), "-t", folder.path(),
                              folder.path() + "/router.php"});
    ASSERT_TRUE(waitUntil(
        [&] {
            QTcpSocket probe;
            probe.connectToHost("127.0.0.1", quint16(strangersPort));
            return probe.waitForConnected(200);
        },
        20000))
        << stranger.readAll().toStdString();

    // The user's own browser opens it.
    browse(QString("http://shop.test:%1/").arg(strangersPort));
    const QString report = folder.path() + "/report";
    const bool reported = waitUntil([&] { return QFile::exists(report); }, 60000);
    stranger.kill();
    stranger.waitForFinished(10000);
    ASSERT_TRUE(reported) << browsers.back()->readAll().toStdString() << stranger.readAll().toStdString();
    const QJsonObject results =
        QJsonDocument::fromJson(QByteArray::fromStdString(plix::testing::readFile(report.toStdString()))).object();
    EXPECT_EQ(results["token"].toString(), "failed TypeError") << "a 403 without a CORS header";
    EXPECT_EQ(results["socket"].toString(), "refused");
    EXPECT_EQ(results["throughSite"].toString(), "failed TypeError") << "its origin is no page of the site";
    EXPECT_EQ(results["throughStudio"].toString(), "failed TypeError") << "its origin is not the Studio's";
    EXPECT_EQ(results["siteSocket"].toString(), "refused");
    EXPECT_FALSE(server->logs().contains("Devtools WS connected")) << server->logs().toStdString();
    EXPECT_EQ(readyWidgets(), readyBefore);
}

// Another account holds the internal API server's port while a page loads: the page's widget sends it nothing (its
// token, socket and reports go through the site's own server to Plix's socket), and the Studio comes up once
// Plix's own server runs.
TEST_F(StudioWidgetServed, AnotherAccountHoldingTheApiPortHearsNothingOfAPage) {
    const int readyBefore = readyWidgets();
    const quint16 port = server->port();
    server->stop();
    plix::testing::ForeignListener squatter(65534, port, AF_INET, plix::testing::ForeignListener::Serving::record);
    ASSERT_TRUE(squatter.listening());
    server->bindRetryDelay = 200ms;
    server->start();
    ASSERT_EQ(server->status(), ServiceStatus::error);

    // The page loads; its widget asks through the site's server, which finds no Plix yet.
    const std::string errorLog = (Paths::shared().baseDir + "/Log/nginx-error.log").toStdString();
    const std::size_t logged = plix::testing::readFile(errorLog).size();
    browse("http://shop.test/");
    ASSERT_TRUE(waitUntil(
        [&] { return plix::testing::readFile(errorLog).substr(logged).find("api-pages.sock") != std::string::npos; },
        60000))
        << browsers.back()->readAll().toStdString();
    const std::string heard = squatter.leave();
    EXPECT_EQ(heard, "") << "the squatter was sent the page's requests";

    ASSERT_TRUE(waitUntil([&] { return server->status() == ServiceStatus::active; }, 60000))
        << server->logs().toStdString();
    EXPECT_EQ(server->port(), port);
    ASSERT_TRUE(waitUntil([&] { return readyWidgets() == readyBefore + 1; }, 90000))
        << browsers.back()->readAll().toStdString();
}

TEST_F(StudioWidgetServed, AnotherAccountThroughTheSitesServerRepairsNothingAndFloodsNothing) {
    // Through the real web server, which runs as the user and forwards to Plix.
    auto asStranger = [&](const std::string& method, const std::string& path, int times = 1,
                          const std::string& host = "shop.test") {
        return plix::testing::outputAsUser(65534, [&] {
            std::string statuses;
            for (int i = 0; i < times; ++i) {
                const sidecartest::HttpAnswer answer = sidecartest::httpRequest(
                    80, method, path, method == "POST" ? R"({"reason":"timeout","message":"m"})" : "",
                    {{"Host", host}, {"Origin", "http://" + host}, {"Content-Type", "application/json"}});
                statuses += (statuses.empty() ? "" : " ") + std::to_string(answer.status) +
                            (times == 1 ? " " + answer.body : "");
            }
            return statuses;
        });
    };
    // A healthy pool stays as it is: the same processes, and no repair going on.
    const int master = int(served.pool->process.processId());
    const QSet<int> pools = poolProcesses(master);
    ASSERT_GT(pools.size(), 1) << "a master and its workers";
    EXPECT_EQ(asStranger("POST", "/__plix/fpm/repair"), R"(200 {"status":"healthy"})");
    EXPECT_EQ(asStranger("GET", "/__plix/fpm/status"), R"(200 {"repairing":false,"healthy":true})")
        << "read-only status stays open";
    EXPECT_EQ(poolProcesses(master), pools);
    EXPECT_EQ(get("http://shop.test/").status, 200);
    // What acts for the user answers only the user's own browser.
    EXPECT_EQ(asStranger("POST", "/__plix/studio/token").substr(0, 4), "403 ");
    EXPECT_EQ(asStranger("POST", "/__plix/studio/token?site=shop.test", 1, studioHostName).substr(0, 4), "403 ");
    EXPECT_EQ(asStranger("POST", "/__plix/ai-context").substr(0, 4), "403 ");

    // A hundred badge reports: recorded once, the stored notices changed at most once.
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const QStringList noticesBefore = defaults.stringList(studioBadgeFailureNoticesKey).value_or(QStringList());
    const std::string reports = asStranger("POST", "/__plix/studio/badge-failed", 100);
    EXPECT_EQ(QString::fromStdString(reports).split(' ').count("204"), 100) << reports;
    ASSERT_TRUE(waitUntil([&] { return server->logs().contains("badge failed to load on shop.test"); }, 20000));
    // Whatever the first report queued on the main thread has run once the Studio host's own line is there.
    QCoreApplication::processEvents();
    EXPECT_EQ(server->logs().count("badge failed to load on shop.test"), 1);
    const QStringList noticesAfter = defaults.stringList(studioBadgeFailureNoticesKey).value_or(QStringList());
    EXPECT_LE(noticesAfter.size() - noticesBefore.size(), 1) << noticesAfter.join(", ").toStdString();

    // A name made up under the site is no host of its own: each would be a fresh report.
    for (const std::string host : {"nonexistent-ws.shop.test", "x1.shop.test", "x2.shop.test"}) {
        EXPECT_EQ(asStranger("POST", "/__plix/studio/badge-failed", 1, host).substr(0, 4), "403 ") << host;
    }
    QCoreApplication::processEvents();
    EXPECT_FALSE(server->logs().contains(".shop.test (")) << server->logs().toStdString();
    EXPECT_EQ(defaults.stringList(studioBadgeFailureNoticesKey).value_or(QStringList()), noticesAfter);
}

TEST_F(StudioWidgetServed, TheStudioPageOfASiteIsLedToTheStudiosOriginWithItsQuery) {
    // On every site, /plix-studio is Plix's: it leads to the Studio's own page for that site, its query kept (and
    // nothing dangling without one); with a closing slash it is led there first.
    struct Case {
        const char* typed;
        int status;
        const char* location;  // %1: the site's host
    };
    for (const Case& c :
         {Case{"/plix-studio", 302, "http://studio.plix.localhost/?site=%1"},
          Case{"/plix-studio?from=logs", 302, "http://studio.plix.localhost/?site=%1&from=logs"},
          Case{"/plix-studio/?from=logs", 301, "/plix-studio?from=logs"}, Case{"/plix-studio/", 301, "/plix-studio"}}) {
        for (const QString& site : {QStringLiteral("shop.test"), QStringLiteral("other.test")}) {
            const Answer led = request("GET", "http://" + site + c.typed, {}, false);
            EXPECT_EQ(led.status, c.status) << c.typed << " on " << site.toStdString();
            EXPECT_EQ(QString::fromUtf8(led.headers.value("location")), QString::fromLatin1(c.location).arg(site))
                << c.typed;
        }
    }
    // The build dashboard has no folder: its front page leads to the Studio's page of projects.
    const Answer dashboard = requestAt("__plix-build__.test", "GET", "/");
    EXPECT_EQ(dashboard.status, 302);
    EXPECT_EQ(QString::fromUtf8(dashboard.headers.value("location")),
              "http://studio.plix.localhost/?site=__plix-build__.test");
}

// An app-server site (a `php -S` development server) has its Studio as every site has: Plix's loader, files and
// page come before the app, the page opens its Studio, and the Studio's dev feed shows what the server prints.
TEST_F(StudioWidgetServed, AnAppServerSiteHasTheStudioBeforeItsApp) {
    const int readyBefore = readyWidgets();
    const QString app = served.sitesFolder + "app";
    apptest::write(app + "/public/index.php",
                   "<!doctype html><html><head><title>App</title></head><body><h1>App "
                   "<?= $_SERVER['REQUEST_URI'] ?></h1></body></html>\n");
    apptest::commandSite(app, "php8.2 -S 127.0.0.1:{{port}} -t public public/index.php");
    AppServerManager& manager = AppServerManager::shared();
    const auto stopped = qScopeGuard([&] { apptest::stopEverything(manager); });
    if (const auto pages = ServerConfiguration::writeErrorPages())
        AppServerWebConfig::writeWebServerConfiguration(pages->folder);
    manager.start();
    ASSERT_NO_FATAL_FAILURE(widgettest::reloadWebServer());

    // The app answers its pages (with the loader), Plix its own routes: the app's router never sees them.
    Answer page;
    ASSERT_TRUE(
        waitUntil([&] { return (page = requestAt("app.test", "GET", "/")).body.contains("<h1>App /</h1>"); }, 60000))
        << page.status << page.body.toStdString()
        << plix::testing::readFile((Paths::shared().baseDir + "/Log/nginx-error.log").toStdString());
    EXPECT_TRUE(page.body.contains(R"(<script type="module" src="/plix-studio/loader.js"></script>)"));
    EXPECT_EQ(QString::fromUtf8(requestAt("app.test", "GET", "/plix-studio/loader.js").body), widgetFile("loader.js"));
    EXPECT_EQ(QString::fromUtf8(requestAt("app.test", "GET", "/plix-studio/plix-ai.js").body),
              widgetFile("plix-ai.js"));
    EXPECT_EQ(requestAt("app.test", "GET", "/plix-studio/origin.js").body,
              "export default 'http://studio.plix.localhost';\n");
    const Answer led = requestAt("app.test", "GET", "/plix-studio?from=site_inspector");
    EXPECT_EQ(led.status, 302);
    EXPECT_EQ(led.headers.value("location"), "http://studio.plix.localhost/?site=app.test&from=site_inspector");
    EXPECT_EQ(requestAt("app.test", "GET", "/__plix/app-server/status").status, 200);
    EXPECT_TRUE(requestAt("app.test", "GET", "/other").body.contains("<h1>App /other</h1>")) << "the rest is the app's";

    // The page opens its Studio, whose frame connects.
    browse("http://app.test/");
    ASSERT_TRUE(waitUntil([&] { return readyWidgets() == readyBefore + 1; }, 60000))
        << browsers.back()->readAll().toStdString();

    // The Studio's socket for the site gets the app server's output in the dev feed.
    const QString token =
        QJsonDocument::fromJson(
            request("POST", QString("http://127.0.0.1:%1/studio/token?site=app.test").arg(server->port())).body)
            .object()["token"]
            .toString();
    ASSERT_FALSE(token.isEmpty());
    QWebSocket socket;
    QString heard;
    QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) { heard += text + '\n'; });
    QObject::connect(&socket, &QWebSocket::connected,
                     [&] { socket.sendTextMessage(R"({"type":"session.hello","sessionRuns":true,"studio":true})"); });
    socket.open(QUrl(QString("ws://127.0.0.1:%1/ai/ws?site=app.test&token=").arg(server->port()) +
                     QString::fromLatin1(QUrl::toPercentEncoding(token))));
    EXPECT_TRUE(
        waitUntil([&] { return heard.contains("Development Server") && heard.contains("\"appServer\":true"); }, 60000))
        << heard.toStdString();
    socket.close();
}

TEST_F(StudioWidgetServed, AFileTheActiveVersionLacksComesFromThePreviousOne) {
    const QString previous = QString::fromStdString(plix::testing::makeTempDir("previous"));
    plix::testing::writeFile((previous + "/only-before.js").toStdString(), "export const before = 1;\n");
    plix::testing::writeFile((previous + "/loader.js").toStdString(), "// older loader\n");
    PlixConfig::update([&](PlixConfig& c) { c.aiAssistant.previousAssetPath = previous; });
    EXPECT_EQ(get("http://shop.test/plix-studio/only-before.js").body, "export const before = 1;\n");
    EXPECT_EQ(QString::fromUtf8(get("http://shop.test/plix-studio/loader.js").body), widgetFile("loader.js"))
        << "the active version first";
    // With the badge off everywhere, nginx neither injects nor serves the widget.
    PlixConfig::update([](PlixConfig& c) { c.aiAssistant.enabled = false; });
    ServerConfiguration::writeStudioNginxSnippet();
    ASSERT_NO_FATAL_FAILURE(widgettest::reloadWebServer());
    // The page comes without the loader, and the path is the site's own again: its front controller answers it.
    EXPECT_FALSE(get("http://shop.test/").body.contains("loader.js"));
    EXPECT_TRUE(get("http://shop.test/plix-studio/loader.js").body.contains("<h1>Shop"));
}

}  // namespace
}  // namespace plix
