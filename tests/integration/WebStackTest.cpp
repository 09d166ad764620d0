// The generated configuration against the real programs: nginx, php-fpm 8.2, php 8.2 and dnsmasq check it, then
// nginx and php-fpm serve a site on loopback ports chosen here.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QThread>
#include <QUdpSocket>
#include <QUrl>
#include <QWebSocket>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>
#include <fcntl.h>
#include <sys/stat.h>
#include <poll.h>

#include "app/studio/session/DevtoolsSession.h"
#include "app/api/InternalAPIServer.h"
#include "app/foundation/AppState.h"
#include "app/sites/SiteFolderChoices.h"
#include "app/scripting/WindowCommands.h"
#include "app/insights/InsightsReport.h"
#include "app/insights/RequestInsightsStore.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/api/tests/DumpsPage.h"
#include "tests/support/AsUser.h"
#include "tests/support/ForeignListener.h"
#include "tests/integration/WebStackFiles.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/host/DevtoolsStudioHost.h"
#include "app/studio/session/tests/GitFolders.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "app/base/Paths.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/NginxAppModule.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/ResourceFiles.h"
#include "app/base/TessikConfig.h"
#include "app/onboarding/TessikImport.h"
#include "app/services/Fpm.h"
#include "app/sites/SiteRootMap.h"
#include "app/foundation/ServiceSignals.h"
#include "tests/support/EventLoopWait.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerRoutes.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "app/studio/appservers/tests/AppServerTestSupport.h"
#include "app/studio/appservers/DevProcessSession.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/net/ProxyRelay.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"
#include "tests/support/RootOnly.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/ToolRun.h"
#include "platform/http/HttpServer.h"
#include "app/insights/tests/TestInsightsPipeline.h"

using namespace plix;
using std::chrono::system_clock;

namespace {

QString base() { return Paths::shared().baseDir; }

QString program(const QString& name) {
    QString found = QStandardPaths::findExecutable(name, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"});
    return found;
}

using plix::testing::ToolRun;

ToolRun run(const QString& exe, const QStringList& args) {
    return plix::testing::runTool(exe, args, {.mergeChannels = true, .timeoutMs = 30000});
}

// Waits until the server accepts connections: the event the test needs, bounded so that a broken start fails.
bool waitForTcp(int port) {
    for (int i = 0; i < 500; ++i) {
        QTcpSocket s;
        s.connectToHost("127.0.0.1", quint16(port));
        if (s.waitForConnected(100)) return true;
        QThread::msleep(10);
    }
    return false;
}

bool waitForUnixSocket(const QString& path) {
    for (int i = 0; i < 500; ++i) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, QFile::encodeName(path).constData(), sizeof addr.sun_path - 1);
        bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok) return true;
        QThread::msleep(10);
    }
    return false;
}

struct Response {
    int status = 0;
    QString head;
    QString body;
};

Response request(int port, const QString& method, const QString& host, const QString& path,
                 const QByteArray& content = {}, const QByteArray& headers = {}) {
    QTcpSocket s;
    s.connectToHost("127.0.0.1", quint16(port));
    if (!s.waitForConnected(5000)) return {};
    QByteArray head =
        QStringLiteral("%1 %2 HTTP/1.1\r\nHost: %3\r\nConnection: close\r\n").arg(method, path, host).toUtf8() +
        headers;
    if (!content.isEmpty() || method == QLatin1String("POST"))
        head += "Content-Length: " + QByteArray::number(content.size()) + "\r\n";
    s.write(head + "\r\n" + content);
    QByteArray data;
    // A boot may hold the answer for 30 s while the app starts.
    while (s.state() == QAbstractSocket::ConnectedState && s.waitForReadyRead(60000)) data += s.readAll();
    data += s.readAll();
    Response r;
    qsizetype split = data.indexOf("\r\n\r\n");
    r.head = QString::fromUtf8(data.left(split));
    QByteArray body = data.mid(split + 4);
    if (r.head.contains("Transfer-Encoding: chunked")) {
        QByteArray joined;
        for (qsizetype at = 0;;) {
            qsizetype end = body.indexOf("\r\n", at);
            bool ok = false;
            qsizetype size = body.mid(at, end - at).toLongLong(&ok, 16);
            if (end < 0 || !ok || size == 0) break;
            joined += body.mid(end + 2, size);
            at = end + 2 + size + 2;
        }
        body = joined;
    }
    r.body = QString::fromUtf8(body);
    r.status = r.head.section(' ', 1, 1).toInt();
    return r;
}

Response get(int port, const QString& host, const QString& path) { return request(port, "GET", host, path); }

// The answer to a raw request over a plain socket (safe in a forked child, unlike Qt's): read up to its first line,
// or whole for a request that asks to close the connection.
std::string rawAnswer(int port, const std::string& requestText, bool firstLineOnly = false) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return "<no connection>";
    (void)!::write(fd, requestText.data(), requestText.size());
    std::string answer;
    char buffer[4096];
    for (ssize_t n;
         !(firstLineOnly && answer.find("\r\n") != std::string::npos) && (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        answer.append(buffer, size_t(n));
    ::close(fd);
    return answer;
}

// The status line of the answer to a raw request.
std::string rawStatusLine(int port, const std::string& requestText) {
    const std::string answer = rawAnswer(port, requestText, true);
    return answer.substr(0, answer.find("\r\n"));
}

class Server {
public:
    Server(const QString& exe, const QStringList& args) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(exe, args);
        m_process.waitForStarted(10000);
    }
    ~Server() { stop(); }
    void stop() {
        if (m_process.state() == QProcess::NotRunning) return;
        m_process.terminate();
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    QString output() { return QString::fromUtf8(m_process.readAll()); }

private:
    QProcess m_process;
};

// A DNS question for one A record, as on the wire.
QByteArray dnsQuery(const QString& name) {
    QByteArray q("\x12\x34\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
    for (const auto& label : name.split('.')) {
        q += char(label.size());
        q += label.toLatin1();
    }
    q += QByteArray("\x00\x00\x01\x00\x01", 5);
    return q;
}

class WebStack : public ::testing::Test {
protected:
    // The error pages with the app servers' pieces beside them, as the bootstrap writes them.
    static void writeErrorPagesWithAppServers() {
        if (const auto pages = ServerConfiguration::writeErrorPages())
            AppServerWebConfig::writeWebServerConfiguration(pages->folder);
    }
    void SetUp() override {
        nginx = program("nginx");
        fpm = program("php-fpm8.2");
        php = program("php8.2");
        dnsmasq = program("dnsmasq");
        if (nginx.isEmpty() || fpm.isEmpty() || php.isEmpty() || dnsmasq.isEmpty())
            PLIX_SKIP_MISSING_PROGRAM() << "nginx, php-fpm8.2, php8.2 and dnsmasq are needed (scripts/install-deps.sh)";
        QDir(base() + "/config").removeRecursively();  // a fresh layout for each test
        port = plix::testing::freeLoopbackPort(SOCK_STREAM);
        plix::testing::useSitesHttpPort(port);
        if (HasFatalFailure()) return;
        plix::testing::writeLaunchConfiguration();
        mainConfig = base() + "/config/nginx/nginx.conf";
        pool = base() + "/config/fpm/8.2-fpm.conf";
        ini = base() + "/config/php/82/php.ini";
    }

    QStringList fpmArgs(const QString& poolFile) const {
        QStringList args{"-y", poolFile, "-c", ini};
        if (geteuid() == 0) args << "-R";  // the pool's user is root here
        return args;
    }
    QStringList nginxArgs() const {
        return {"-e", base() + "/Log/nginx-error.log", "-g", "daemon off; env HOME;", "-c", mainConfig};
    }

    QString nginx, fpm, php, dnsmasq, mainConfig, pool, ini;
    int port = 0;
};

}  // namespace

TEST_F(WebStack, TheRealProgramsAcceptTheGeneratedFiles) {
    ToolRun nginxCheck = run(nginx, {"-t", "-e", base() + "/Log/nginx-error.log", "-c", mainConfig});
    EXPECT_EQ(nginxCheck.status, 0) << nginxCheck.out.toStdString();
    EXPECT_TRUE(nginxCheck.out.contains("test is successful")) << nginxCheck.out.toStdString();

    ToolRun dnsCheck = run(dnsmasq, {"--test", "--conf-file=" + base() + "/config/dnsmasq/dnsmasq.conf"});
    EXPECT_EQ(dnsCheck.status, 0) << dnsCheck.out.toStdString();

    for (const QString& file : {pool, base() + "/config/fpm/8.2-fpm-debug.conf"}) {
        ToolRun fpmCheck = run(fpm, QStringList{"-t"} + fpmArgs(file));
        EXPECT_EQ(fpmCheck.status, 0) << fpmCheck.out.toStdString();
        EXPECT_TRUE(fpmCheck.out.contains("test is successful")) << fpmCheck.out.toStdString();
    }

    // php.ini: PHP reads it without a warning and takes its values, the certificate bundle among them.
    ToolRun cli = run(php, {"-c", ini, "-r",
                            "echo ini_get('memory_limit'), '|', ini_get('openssl.cafile'), '|', "
                            "count(openssl_x509_parse(file_get_contents(ini_get('openssl.cafile'))));"});
    EXPECT_EQ(cli.status, 0) << cli.out.toStdString();
    EXPECT_TRUE(cli.out.startsWith("512M|" + base() + "/config/php/cacert.pem|")) << cli.out.toStdString();
    EXPECT_FALSE(cli.out.contains("Warning")) << cli.out.toStdString();
}

TEST_F(WebStack, NginxServesASiteThroughFpmAndThe502PageWithoutIt) {
    QString site = base() + "/config/tessik/Sites/hello/public";
    QDir().mkpath(site);
    plix::testing::writeFile(
        (site + "/index.php").toStdString(),
        "<?php echo '<html><head><title>t</title></head><body>Hello from ', $_SERVER['HTTP_HOST'], "
        "' ', PHP_VERSION, ' ', $_SERVER['REQUEST_URI'], '</body></html>';");
    plix::testing::writeFile((site + "/style.css").toStdString(), "body { color: red; }");
    // The global version's socket name leads to the 8.2 pool, as the version switch leaves it.
    ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));

    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString()
                                  << plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString());

    Response page = get(port, "hello.test", "/some/route?x=1");
    EXPECT_EQ(page.status, 200) << page.head.toStdString() << page.body.toStdString();
    EXPECT_TRUE(page.body.contains("Hello from hello.test 8.2.")) << page.body.toStdString();
    EXPECT_TRUE(page.body.contains(" /some/route?x=1</body>"));
    // The Studio snippet is on by default: the collector once, first in the head, and the loader (a module script,
    // which runs once the page is parsed) right after it.
    EXPECT_TRUE(page.body.contains("<head><script>(function(){if(window.__PLIX_EARLY_ERRORS__)"))
        << page.body.toStdString();
    EXPECT_EQ(page.body.count("__PLIX_EARLY_ERRORS__)return"), 1) << page.body.toStdString();
    EXPECT_EQ(page.body.count("/plix-studio/loader.js"), 1) << page.body.toStdString();
    // Between them, the id of the PHP run when the capture names one.
    EXPECT_TRUE(page.body.contains(QRegularExpression(
        R"(\}\)\}\)\}\)\(\);</script>(<meta name="plix-request" content="[0-9a-f]{20}">)?<script type="module" src="/plix-studio/loader.js"></script>)")))
        << page.body.toStdString();

    Response css = get(port, "www.hello.test", "/style.css");
    EXPECT_EQ(css.status, 200) << css.head.toStdString();
    EXPECT_EQ(css.body, "body { color: red; }");
    EXPECT_TRUE(css.head.contains("Content-Type: text/css"));
    EXPECT_EQ(get(port, "nosuchsite.test", "/").status, 404);

    fpmServer->stop();
    Response down = get(port, "hello.test", "/");
    EXPECT_EQ(down.status, 502) << down.head.toStdString();
    EXPECT_TRUE(down.body.contains("PHP is not responding"));
    EXPECT_TRUE(down.body.contains("data-plix-api-port=\"2304\""));
    web.stop();
}

// Through the pool's php.ini: an edited script runs at the next request, and after a link to a release is switched
// the new release's scripts run within a second or two (PHP keeps what a path leads to for two minutes otherwise).
TEST_F(WebStack, AnEditedScriptRunsAtTheNextRequestAndASwitchedLinkSoonAfter) {
    const QString site = base() + "/config/tessik/Sites/deploy";
    QDir().mkpath(site + "/releases/1");
    QDir().mkpath(site + "/releases/2");
    plix::testing::writeFile((site + "/index.php").toStdString(), "<?php require __DIR__ . '/current/page.php';");
    plix::testing::writeFile((site + "/releases/1/page.php").toStdString(), "<?php echo 'release 1';");
    plix::testing::writeFile((site + "/releases/2/page.php").toStdString(), "<?php echo 'release 2';");
    ASSERT_TRUE(QFile::link("releases/1", site + "/current"));
    ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));
    // One worker, so that each request meets what the one before it left in the worker.
    const QString onePool = base() + "/config/fpm/one-worker.conf";
    QString poolText = QString::fromStdString(plix::testing::readFile(pool.toStdString()));
    poolText.remove(
        QRegularExpression("(?m)^pm\\.(start_servers|min_spare_servers|max_spare_servers|max_children)"
                           "\\s*=.*\\n"));
    poolText.replace(QRegularExpression("(?m)^pm\\s*=.*$"), "pm = static\npm.max_children = 1");
    plix::testing::writeFile(onePool.toStdString(), poolText.toStdString());
    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(onePool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    auto page = [&] { return get(port, "deploy.test", "/").body; };

    ASSERT_EQ(page(), "release 1");
    ASSERT_EQ(page(), "release 1");
    plix::testing::writeFile((site + "/releases/1/page.php").toStdString(), "<?php echo 'release 1, edited';");
    EXPECT_EQ(page(), "release 1, edited") << "an edit runs at the next request";

    QFile::remove(site + "/current");
    ASSERT_TRUE(QFile::link("releases/2", site + "/current"));
    QString served;
    // Generous for a loaded machine, and far below the two minutes the fault kept the old release.
    const bool switched = apitest::waitFor([&] { return (served = page()) == "release 2"; }, 20000);
    EXPECT_TRUE(switched) << served.toStdString();
}

TEST_F(WebStack, DnsmasqAnswersTestNamesWithTheLoopbackAddress) {
    int dnsPort = plix::testing::freeLoopbackPortForTcpAndUdp();
    Server dns(dnsmasq, {"--keep-in-foreground", "--conf-file=" + base() + "/config/dnsmasq/dnsmasq.conf",
                         QStringLiteral("--port=%1").arg(dnsPort), "--log-facility=-"});
    QUdpSocket socket;
    QByteArray answer;
    // dnsmasq gives no sign of readiness on a pipe, so the question is asked again until an answer comes.
    for (int i = 0; i < 100 && answer.isEmpty(); ++i) {
        socket.writeDatagram(dnsQuery("blog.test"), QHostAddress::LocalHost, quint16(dnsPort));
        if (socket.waitForReadyRead(100)) {
            answer.resize(int(socket.pendingDatagramSize()));
            socket.readDatagram(answer.data(), answer.size());
        }
    }
    ASSERT_GE(answer.size(), 16) << dns.output().toStdString();
    EXPECT_EQ(quint8(answer[3]) & 0x0F, 0);  // no error
    EXPECT_EQ((quint8(answer[6]) << 8) | quint8(answer[7]), 1);  // one answer
    EXPECT_TRUE(answer.endsWith(QByteArray("\x00\x04\x7f\x00\x00\x01", 6)));  // 127.0.0.1
}

TEST_F(WebStack, TheRouterSendsNoHiddenFileNoPhpSourceAndFollowsALinkedPublicFolder) {
    const QString sites = base() + "/config/tessik/Sites";
    const QString plain = sites + "/plain";  // a site without public/
    QDir().mkpath(plain + "/.git");
    QDir().mkpath(plain + "/.well-known");
    plix::testing::writeFile((plain + "/index.php").toStdString(), "<?php echo 'front ', $_SERVER['REQUEST_URI'];");
    plix::testing::writeFile((plain + "/info.PHP").toStdString(), "<?php echo 'ran ', 6 * 7;");
    plix::testing::writeFile((plain + "/page.phtml").toStdString(), "<?php echo 'template';");
    plix::testing::writeFile((plain + "/.env").toStdString(), "DB_PASSWORD=secret");
    plix::testing::writeFile((plain + "/.git/config").toStdString(), "[core] secret");
    plix::testing::writeFile((plain + "/.git/hook.php").toStdString(), "<?php echo 'hook secret';");
    plix::testing::writeFile((plain + "/.well-known/security.txt").toStdString(), "Contact: a@b.c");
    plix::testing::writeFile((plain + "/style.css").toStdString(), "p {}");
    // A site whose public/ is a link to a folder elsewhere.
    const QString elsewhere =
        QFileInfo(QString::fromStdString(plix::testing::makeTempDir("public"))).canonicalFilePath();
    plix::testing::writeFile((elsewhere + "/index.php").toStdString(),
                             "<?php echo 'linked ', $_SERVER['SCRIPT_NAME'];");
    plix::testing::writeFile((elsewhere + "/app.js").toStdString(), "let a;");
    QDir().mkpath(sites + "/linked");
    ASSERT_TRUE(QFile::link(elsewhere, sites + "/linked/public"));
    ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));

    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    struct Case {
        QString host, path;
        int status;
        QString body;  // empty: only the status is checked
    };
    const Case cases[] = {
        {"plain.test", "/.git/../.env", 404, ""},
        {"plain.test", "/.env", 404, ""},
        {"plain.test", "/.git/config", 404, ""},
        {"plain.test", "/info.PHP", 200, "ran 42"},
        {"plain.test", "/page.phtml", 200, "front /page.phtml"},
        {"plain.test", "/.well-known/security.txt", 200, "Contact: a@b.c"},
        {"plain.test", "/style.css", 200, "p {}"},
        {"plain.test", "/some/route", 200, "front /some/route"},
        {"linked.test", "/app.js", 200, "let a;"},
        {"linked.test", "/", 200, "linked /index.php"},
    };
    for (const Case& c : cases) {
        Response r = get(port, c.host, c.path);
        EXPECT_EQ(r.status, c.status) << c.host.toStdString() << c.path.toStdString() << "\n"
                                      << r.head.toStdString() << r.body.toStdString();
        if (!c.body.isEmpty()) {
            EXPECT_EQ(r.body, c.body) << c.host.toStdString() << c.path.toStdString();
        }
        EXPECT_FALSE(r.body.contains("secret") || r.body.contains("<?php"))
            << c.host.toStdString() << c.path.toStdString();
    }
    web.stop();
}

TEST_F(WebStack, TheRouterAnswersANulInThePathWithNotFound) {
    // nginx itself refuses a NUL in the path; the router is called here the way FastCGI would call it.
    QDir().mkpath(base() + "/config/tessik/Sites/plain");
    plix::testing::writeFile((base() + "/config/tessik/Sites/plain/index.php").toStdString(), "<?php echo 'front';");
    const QString wrapper = base() + "/route.php";
    plix::testing::writeFile(wrapper.toStdString(),
                             "<?php register_shutdown_function(function () { echo '|', http_response_code(); });\n"
                             "$_SERVER['PLIX_HOME_PATH'] = $argv[1]; $_SERVER['HTTP_HOST'] = 'plain.test';\n"
                             "$_SERVER['REQUEST_URI'] = $argv[2]; require $argv[3];\n");
    const QString router = Paths::resourcesDir() + "/tessik/server.php";
    for (const QString path : {"/%00", "/a%00b.php", "/index.php%00.css"}) {
        ToolRun routed = run(php, {"-d", "display_errors=stderr", wrapper, base(), path, router});
        EXPECT_TRUE(routed.out.endsWith("|404")) << path.toStdString() << ": " << routed.out.toStdString();
        EXPECT_FALSE(routed.out.contains("ValueError")) << routed.out.toStdString();
    }
    EXPECT_TRUE(run(php, {wrapper, base(), "/", router}).out.endsWith("front|"));  // no status set: the script ran
}

TEST_F(WebStack, ASiteTakenOverFromTheEarlierToolsFolderIsServedByTheRouter) {
    // The earlier tool's per-site file, as it wrote it for a site of its own, its router and socket in its folders.
    const QString old = earlierTessikFolder();
    QDir(old).removeRecursively();
    QDir().mkpath(old + "/Nginx");
    plix::testing::writeFile((old + "/Nginx/old.test").toStdString(),
                             QStringLiteral("server {\n"
                                            "    listen 127.0.0.1:%1;\n"
                                            "    server_name old.test www.old.test;\n"
                                            "    root /;\n"
                                            "    location / {\n"
                                            "        rewrite ^ \"/opt/old tool/server.php\" last;\n"
                                            "    }\n"
                                            "    location ~ [^/]\\.php(/|$) {\n"
                                            "        fastcgi_split_path_info ^(.+\\.php)(/.+)$;\n"
                                            "        fastcgi_pass \"unix:%2/tessik82.sock\";\n"
                                            "        fastcgi_index \"/opt/old tool/server.php\";\n"
                                            "        include fastcgi_params;\n"
                                            "        fastcgi_param SCRIPT_FILENAME \"/opt/old tool/server.php\";\n"
                                            "        fastcgi_param PATH_INFO $fastcgi_path_info;\n"
                                            "    }\n"
                                            "}\n")
                                 .arg(port)
                                 .arg(old)
                                 .toStdString());
    const QString site = base() + "/config/tessik/Sites/old/public";
    QDir().mkpath(site);
    plix::testing::writeFile((site + "/index.php").toStdString(), "<?php echo 'taken over ', $_SERVER['REQUEST_URI'];");
    plix::testing::writeFile((site + "/style.css").toStdString(), "body { color: teal; }\n");
    migrateTessikConfiguration(true);
    ASSERT_TRUE(QFile::exists(TessikConfig::folder() + "Nginx/old.test"));

    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString()
                                  << plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString());
    const Response page = get(port, "old.test", "/a/route");
    EXPECT_EQ(page.status, 200) << page.head.toStdString()
                                << plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString());
    EXPECT_TRUE(page.body.startsWith("taken over /a/route")) << page.body.toStdString();
    // The router sends static files back to nginx through its internal location.
    const Response style = get(port, "old.test", "/style.css");
    EXPECT_EQ(style.status, 200) << style.head.toStdString() << style.body.toStdString();
    EXPECT_EQ(style.body, "body { color: teal; }\n");
    web.stop();
    QDir(old).removeRecursively();
}

TEST_F(WebStack, AnotherLocalUserCannotReachTheFpmSocket) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    const QString socket = base() + "/plix82.sock";
    ASSERT_TRUE(waitForUnixSocket(socket)) << fpmServer->output().toStdString();
    EXPECT_EQ(QFileInfo(socket).permissions() & 0x7777, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                            QFileDevice::ReadUser | QFileDevice::WriteUser |
                                                            QFileDevice::ReadGroup | QFileDevice::WriteGroup);
    EXPECT_EQ(QFileInfo(base()).permissions() & 0x0077, 0);  // the base folder: the user's alone

    // The errno of a connect from another user; its owner connects.
    auto connectAs = [&](uid_t uid) {
        const QByteArray path = socket.toLocal8Bit();
        pid_t child = ::fork();
        if (child == 0) {
            if (uid != 0 &&
                (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, uid, uid, uid) != 0 ||
                 ::syscall(SYS_setresuid, uid, uid, uid) != 0)) {
                ::_exit(255);
            }
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strcpy(address.sun_path, path.constData());
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ? 0 : errno);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return WEXITSTATUS(status);
    };
    EXPECT_EQ(connectAs(65534), EACCES);
    EXPECT_EQ(connectAs(0), 0);
    fpmServer->stop();
}

namespace {

// The generated php.ini with the built extension and the dump loader, as the internal API server's start writes
// them; the server itself on a free port; a page on its dumps socket.
class DumpCapture : public WebStack {
protected:
    void SetUp() override {
        // The resources of the source tree with this build's extension beside them.
        resources = plix::testing::useResourcesWithBuiltExtension();
        WebStack::SetUp();
        if (IsSkipped()) return;
        QDir().mkpath(base() + "/bin");
        QFile::link(php, base() + "/bin/php82");
        QFile::link(fpm, base() + "/bin/php82-fpm");
        apiPort = plix::testing::freeLoopbackPort(SOCK_STREAM);
        PlixConfig::update([this](PlixConfig& config) {
            config.apiPort = apiPort;
            config.dumps = true;
            config.watchViaCLI = true;
        });
        api = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(), nullptr);
        api->sendPortToHelper = [](quint16) {};
        api->payloads().insightsSubmit = [this](InsightsBatch batch, QDateTime) {
            std::lock_guard guard(lock);
            batches.push_back(std::move(batch));
        };
        configure(*api);
        api->start();
        ASSERT_EQ(api->status(), ServiceStatus::active) << api->logs().toStdString();
        ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));
    }
    void TearDown() override {
        if (api) api->stop();
        qunsetenv("PLIX_RESOURCES_DIR");
    }

    // What a fixture adds to the server before it starts.
    virtual void configure(InternalAPIServer&) {}
    // Turns the main thread until the server kept that many payloads.
    bool keptAtLeast(qsizetype count) {
        return apitest::waitFor([&] { return api->payloads().storedPayloads().size() >= count; });
    }
    static JsonValue object(const QString& text) { return JsonValue::parse(text.toStdString()); }

    QString resources;
    int apiPort = 0;
    std::unique_ptr<InternalAPIServer> api;
    std::mutex lock;
    std::vector<InsightsBatch> batches;
};

// A page on "/ws"; the payloads pushed to it, decoded.
struct DumpsPage : apitest::DumpsPage {
    using apitest::DumpsPage::DumpsPage;
    std::vector<JsonValue> payloads() {
        std::vector<JsonValue> out;
        for (const std::string& frame : taken())
            if (auto payload = WebSocketPayload::decode(QByteArray::fromStdString(frame)))
                out.push_back(JsonValue::parse(payload->data.toStdString()));
        return out;
    }
};

}  // namespace

TEST_F(DumpCapture, APageThatDumpsAndThrowsIsStoredAndPushedInOrder) {
    // The server's start put the loader and the extension into the generated php.ini.
    const QString iniText = QString::fromStdString(plix::testing::readFile(ini.toStdString()));
    EXPECT_TRUE(iniText.contains("auto_prepend_file=" + resources + "/tessik/dump-loader.php"))
        << iniText.toStdString();
    EXPECT_TRUE(iniText.contains("extension=" + resources + "/plix-ext/plix-82-")) << iniText.toStdString();

    const QString site = base() + "/config/tessik/Sites/shop/public";
    QDir().mkpath(site);
    plix::testing::writeFile((site + "/index.php").toStdString(),
                             "<?php\necho 'page ';\ndump(['step' => 1, 'price' => '1+1'], 'second');\n"
                             "trigger_error('careful', E_USER_WARNING);\nthrow new RuntimeException('boom');\n");
    DumpsPage page(apiPort, api->dumpsToken());
    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    Response response = get(port, "shop.test", "/checkout");
    // The page behaves as without the loader: its own output, then PHP's own report of the uncaught exception.
    EXPECT_TRUE(response.body.startsWith("page ")) << response.body.toStdString();
    EXPECT_TRUE(response.body.contains("Uncaught RuntimeException: boom")) << response.body.toStdString();
    EXPECT_FALSE(response.body.contains("step")) << response.body.toStdString();

    ASSERT_TRUE(keptAtLeast(4)) << api->payloads().storedPayloads().size();
    std::vector<JsonValue> kept;
    for (const StoredPayload& payload : api->payloads().storedPayloads()) kept.push_back(object(payload.json));
    ASSERT_EQ(kept.size(), 4u);
    EXPECT_EQ(kept[0]["payload_type"], "dump");
    EXPECT_EQ(kept[0]["data"]["value"], JsonValue::parse(R"({"step": 1, "price": "1+1"})"));
    EXPECT_EQ(kept[1]["data"]["value"], "second");
    EXPECT_EQ(kept[2]["payload_type"], "log");
    EXPECT_EQ(kept[2]["data"]["level"], "warning");
    EXPECT_EQ(kept[2]["data"]["message"], "careful");
    EXPECT_EQ(kept[3]["data"]["level"], "error");
    EXPECT_EQ(kept[3]["data"]["context"]["exception"]["class"], "RuntimeException");
    EXPECT_EQ(kept[3]["data"]["context"]["exception"]["message"], "boom");
    const std::string folder = QFileInfo(base() + "/config/tessik/Sites/shop").canonicalFilePath().toStdString();
    for (const JsonValue& payload : kept) {
        EXPECT_EQ(payload["site_path"], folder);
        EXPECT_EQ(payload["request_id"], kept[0]["request_id"]);
        EXPECT_TRUE(QString::fromStdString(payload["location"].get<std::string>()).startsWith(site + "/index.php:"));
    }
    ASSERT_TRUE(apitest::waitFor([&] { return page.payloads().size() == 4; }));
    EXPECT_EQ(page.payloads(), kept);

    // The batch reaches insights after its payloads are kept, on the server's own thread.
    ASSERT_TRUE(apitest::waitFor([&] {
        std::lock_guard guard(lock);
        return !batches.empty();
    }));
    std::lock_guard guard(lock);
    ASSERT_EQ(batches.size(), 1u);
    ASSERT_TRUE(batches[0].envelope);
    const DumpRequestEnvelope& run = *batches[0].envelope;
    EXPECT_EQ(run.sapi, "fpm-fcgi");
    EXPECT_EQ(run.kind, "web");
    EXPECT_EQ(run.final, true);
    EXPECT_EQ(run.status, response.status);
    EXPECT_EQ(run.method, "GET");
    EXPECT_EQ(run.uri, "/checkout");
    EXPECT_EQ(run.host, "shop.test");
    EXPECT_EQ(batches[0].count, 4);
    web.stop();
    fpmServer->stop();
}

TEST_F(DumpCapture, AScriptOfAFrameworkApplicationSendsItsQueriesThroughTheWrappedBootstrap) {
    const QString project = QString::fromStdString(plix::testing::makeTempDir("project"));
    QDir().mkpath(project + "/bootstrap");
    // The smallest application that boots and tells its listeners about queries.
    plix::testing::writeFile((project + "/bootstrap/app.php").toStdString(), R"(<?php
$app = new class {
    private $booted = [], $listeners = [];
    public function booted($callback) { $this->booted[] = $callback; }
    public function boot() { foreach ($this->booted as $callback) { $callback(); } }
    public function make($name) { return $this; }
    public function listen($callback) { $this->listeners[] = $callback; }
    public function query($sql) {
        foreach ($this->listeners as $listener) {
            $listener((object) ['sql' => $sql, 'bindings' => [7], 'time' => 1.5, 'connectionName' => 'main']);
        }
    }
};
return $app;
)");
    plix::testing::writeFile((project + "/console.php").toStdString(),
                             "<?php\n$app = require __DIR__ . '/bootstrap/app.php';\n$app->boot();\n"
                             "$app->query('select * from users where id = ?');\ndump('done');\necho \"ran\\n\";\n");
    const auto command = plix::testing::runSpinning(php, {"-c", ini, "console.php", "--flag"}, 60000,
                                                    [&](QProcess& process) { process.setWorkingDirectory(project); });
    EXPECT_EQ(command.code(), 0);
    EXPECT_EQ(command.standardOutput, "ran\n");

    ASSERT_TRUE(keptAtLeast(2));
    JsonValue query = object(api->payloads().storedPayloads()[0].json);
    EXPECT_EQ(query["payload_type"], "executed_query");
    EXPECT_EQ(query["data"]["sql"], "select * from users where id = ?");
    EXPECT_EQ(query["data"]["bindings"], JsonValue::array({7}));
    EXPECT_EQ(query["data"]["time"], 1.5);
    EXPECT_EQ(query["data"]["connection_name"], "main");
    EXPECT_EQ(object(api->payloads().storedPayloads()[1].json)["data"]["value"], "done");
    EXPECT_EQ(api->payloads().payloadCount("Queries"), 1);

    // A command sends each payload at once, then a last batch that closes the run.
    ASSERT_TRUE(apitest::waitFor([&] {
        std::lock_guard guard(lock);
        return batches.size() == 3;
    }));
    std::lock_guard guard(lock);
    // A plain script is no console command: no kind, no command; the application counts it as "cli".
    EXPECT_EQ(batches[0].envelope->kind, std::nullopt);
    EXPECT_EQ(batches[0].envelope->sapi, "cli");
    EXPECT_EQ(batches[0].envelope->final, false);
    EXPECT_EQ(batches[0].envelope->chunk, 1);
    EXPECT_EQ(batches[2].envelope->final, true);
    EXPECT_EQ(batches[2].envelope->chunk, 3);
    EXPECT_EQ(batches[2].envelope->command, std::nullopt);
    EXPECT_TRUE(batches[2].payloads.empty());
    RequestInsightsStore store(InsightsConfig{}, [] { return std::int64_t(1); }, {});
    for (const InsightsBatch& batch : batches) store.ingest(batch, system_clock::now());
    const auto summaries = store.snapshot().summaries;
    ASSERT_EQ(summaries.size(), 1u);
    EXPECT_EQ(summaries[0].effectiveKind, InsightsKind::cli);
    EXPECT_EQ(summaries[0].label, "cli");
}

namespace {

// A small framework application: the framework and a package in vendor/, its own code in app/, the console script
// and the web entry. Every run boots, lets the package warm its settings, has the application publish posts (a
// query per author, the same setting read three times through the package), then runs one query of its own.
void writeShop(const QString& root) {
    auto put = [&](const QString& file, const char* text) {
        QDir().mkpath(QFileInfo(root + "/" + file).path());
        plix::testing::writeFile((root + "/" + file).toStdString(), text);
    };
    put("vendor/quandor/framework/src/Database/Connection.php", R"(<?php
namespace Quandor\Database;
class Connection {
    private $listeners = [];
    public function listen($callback) { $this->listeners[] = $callback; }
    public function select($sql, array $bindings = []) { return $this->run($sql, $bindings); }
    private function run($sql, $bindings) {
        foreach ($this->listeners as $listener) {
            $listener((object) ['sql' => $sql, 'bindings' => $bindings, 'time' => 1.5, 'connectionName' => 'mysql']);
        }
        return [];
    }
}
)");
    put("vendor/quandor/framework/src/Application.php", R"(<?php
namespace Quandor;
class Application {
    private $booted = [], $db;
    public function __construct() { $this->db = new Database\Connection(); }
    public function booted($callback) { $this->booted[] = $callback; }
    public function make($name) { return $name === 'db' ? $this->db : null; }
    public function run() {
        foreach ($this->booted as $callback) { $callback(); }
        (new \Acme\Settings\Settings())->warm($this->db);
        (new \App\Posts\Publisher())->publish($this->db, new \Acme\Settings\Settings());
        return 0;
    }
}
)");
    put("vendor/acme/settings/src/Settings.php", R"(<?php
namespace Acme\Settings;
class Settings {
    public function warm($db) { $db->select('select * from `settings`'); }
    public function get($db, $key) { return $db->select('select `value` from `settings` where `key` = ? limit 1', [$key]); }
}
)");
    put("app/Posts/Publisher.php", R"(<?php
namespace App\Posts;
class Publisher {
    public function publish($db, $settings) {
        $db->select('select * from `posts` where `published` = ?', [0]);
        foreach ([3, 5, 8] as $author) {
            $db->select('select * from `users` where `users`.`id` = ? limit 1', [$author]);
        }
        foreach ([1, 2, 3] as $post) {
            $settings->get($db, 'mail.from');
        }
    }
}
)");
    put("bootstrap/app.php", R"(<?php
foreach (['vendor/quandor/framework/src/Database/Connection.php', 'vendor/quandor/framework/src/Application.php',
          'vendor/acme/settings/src/Settings.php', 'app/Posts/Publisher.php'] as $file) {
    require_once dirname(__DIR__) . '/' . $file;
}
return new Quandor\Application();
)");
    put("tolvane", R"(<?php
$app = require __DIR__ . '/bootstrap/app.php';
$status = $app->run();
$app->make('db')->select('select count(*) from `jobs`');
echo "ran\n";
exit($status);
)");
    put("public/index.php", R"(<?php
$app = require __DIR__ . '/../bootstrap/app.php';
$app->run();
$app->make('db')->select('select count(*) from `jobs`');
echo "served\n";
)");
}

// Where the captured queries of a run say they ran, relative to the site.
std::vector<std::string> queryPlaces(const InsightsBatch& batch, const std::string& root) {
    std::vector<std::string> places;
    for (const auto& payload : batch.payloads) {
        if (payload.dump["payload_type"] != "executed_query") continue;
        std::string place = payload.dump["location"].get<std::string>();
        if (place.rfind(root + "/", 0) == 0) place = place.substr(root.size() + 1);
        places.push_back(place);
    }
    return places;
}

}  // namespace

// What the loader sends is what the application reads: the command by its name ("tolvane posts:publish", a migration
// skipped), the date as the report prints it, and each query at the application code that ran it.
TEST_F(DumpCapture, TheFrameworksConsoleAndPagesAreLabelledAndTheirQueriesPlacedInTheApplicationsCode) {
    const QString root = base() + "/config/tessik/Sites/shop";
    writeShop(root);
    const std::string folder = QFileInfo(root).canonicalFilePath().toStdString();
    auto command = [&](const QStringList& arguments) {
        {
            std::lock_guard guard(lock);
            batches.clear();
        }
        const auto run = plix::testing::runSpinning(php, QStringList{"-c", ini, "tolvane"} + arguments, 60000,
                                                    [&](QProcess& process) { process.setWorkingDirectory(root); });
        EXPECT_EQ(run.standardOutput, "ran\n");
        EXPECT_TRUE(apitest::waitFor([&] {
            std::lock_guard guard(lock);
            return !batches.empty() && batches.back().envelope && batches.back().envelope->final == true;
        }));
        std::lock_guard guard(lock);
        return batches;
    };
    // Each query is one batch of a command; the places in the order the queries ran.
    const std::vector<std::string> expected{
        "vendor/acme/settings/src/Settings.php:4",  // the package's own query: its frame, not the framework's
        "app/Posts/Publisher.php:5",
        "app/Posts/Publisher.php:7",
        "app/Posts/Publisher.php:7",
        "app/Posts/Publisher.php:7",
        "app/Posts/Publisher.php:10",
        "app/Posts/Publisher.php:10",
        "app/Posts/Publisher.php:10",
        "tolvane:4",  // the entry script's own query
    };

    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const std::vector<InsightsBatch> publish = command({"--no-ansi", "posts:publish", "--now"});
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);
    std::vector<std::string> places;
    for (const InsightsBatch& batch : publish) {
        ASSERT_TRUE(batch.envelope);
        EXPECT_EQ(batch.envelope->kind, "command");
        EXPECT_EQ(batch.envelope->command, "posts:publish");
        for (const std::string& place : queryPlaces(batch, folder)) places.push_back(place);
    }
    EXPECT_EQ(places, expected);
    // The date: UTC, written as the report writes dates.
    const std::string date = publish.front().payloads.at(0).dump["date"].get<std::string>();
    const QDateTime at = QDateTime::fromString(QString::fromStdString(date), "yyyy-MM-dd HH:mm:ss");
    ASSERT_TRUE(at.isValid()) << date;
    EXPECT_LE(QDateTime(at.date(), at.time(), Qt::UTC), after) << date;
    EXPECT_GE(QDateTime(at.date(), at.time(), Qt::UTC), before) << date;

    std::int64_t sequence = 0;
    RequestInsightsStore store(InsightsConfig{}, [&] { return ++sequence; }, {});
    for (const InsightsBatch& batch : publish) store.ingest(batch, system_clock::now());
    for (const InsightsBatch& batch : command({"migrate", "--force"})) store.ingest(batch, system_clock::now());
    const auto snapshot = store.snapshot(folder);
    ASSERT_EQ(snapshot.summaries.size(), 2u);
    const InsightsReport report = buildInsightsReport(
        snapshot.summaries, snapshot.issues, 0,
        InsightsQuery::fromQueryItems({{"site", "shop"}, {"all_requests", "1"}}), "shop", true, true, sequence);
    const std::string header = "── tolvane posts:publish · ";
    const std::size_t published = report.text.find(header);
    ASSERT_NE(published, std::string::npos) << report.text;
    const std::string line = report.text.substr(published, report.text.find('\n', published) - published);
    EXPECT_NE(line.find(" at " + date + " UTC ──"), std::string::npos) << line;
    EXPECT_NE(line.find("[N+1 ×3] [dup ×3]"), std::string::npos) << line;
    EXPECT_NE(report.text.find("at app/Posts/Publisher.php:7\n"), std::string::npos) << report.text;
    EXPECT_NE(report.text.find("at app/Posts/Publisher.php:10 (3×)\n"), std::string::npos) << report.text;
    // The migration is skipped by name: labelled, but no query findings.
    for (const InsightsUnitSummary& summary : snapshot.summaries) {
        if (summary.label != "tolvane migrate") continue;
        EXPECT_EQ(summary.effectiveKind, InsightsKind::commandSkip);
        EXPECT_TRUE(summary.findings.empty());
    }
    EXPECT_NE(report.text.find("── tolvane migrate · "), std::string::npos) << report.text;

    // A page of the same application: the same places, the entry script its own.
    {
        std::lock_guard guard(lock);
        batches.clear();
    }
    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    std::vector<std::string> pagePlaces = expected;
    pagePlaces.back() = "public/index.php:4";
    auto page = [&](const char* how) {
        const Response response = get(port, "shop.test", "/posts");
        EXPECT_EQ(response.body, "served\n") << how;
        ASSERT_TRUE(apitest::waitFor([&] {
            std::lock_guard guard(lock);
            return !batches.empty();
        })) << how;
        std::lock_guard guard(lock);
        ASSERT_EQ(batches.size(), 1u) << how;
        EXPECT_EQ(batches[0].envelope->kind, "web") << how;
        EXPECT_EQ(batches[0].envelope->command, std::nullopt) << how;
        EXPECT_EQ(batches[0].envelope->sitePath, folder) << how;
        EXPECT_EQ(queryPlaces(batches[0], folder), pagePlaces) << how;
        batches.clear();
    };
    page("through the router");
    web.stop();

    // With the site map nginx runs the front controller itself; the router is gone here, so only that way can
    // answer. The loader learns the site from the document root as the router would have told it.
    ASSERT_TRUE(writeSiteRootMap());
    ASSERT_TRUE(QFile::remove(resources + "/tessik"));
    ASSERT_TRUE(QDir().mkpath(resources + "/tessik"));
    ASSERT_TRUE(QFile::link(qEnvironmentVariable("PLIX_SOURCE_DIR") + "/resources/tessik/dump-loader.php",
                            resources + "/tessik/dump-loader.php"));
    Server mapped(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << mapped.output().toStdString();
    page("without the router");
    mapped.stop();
    fpmServer->stop();
}

// What the real loader posts for a page of the small framework application that also dumps a value, byte for
// byte as it left PHP but for the values of the moment (request id, folder, date, process, timing): the fixture the
// command-line listing's tests post again (app/api/tests/fixtures/loader-shop-batches.json).
TEST_F(DumpCapture, TheLoadersBatchesOfAPageAreTheListingsFixture) {
    const QString root = base() + "/config/tessik/Sites/shop";
    writeShop(root);
    plix::testing::writeFile((root + "/public/index.php").toStdString(), R"(<?php
$app = require __DIR__ . '/../bootstrap/app.php';
$app->run();
$app->make('db')->select('select count(*) from `jobs`');
dump(['order' => 7, 'note' => "a+b 100%\n"], 'shipped');
echo "served\n";
)");
    const std::string folder = QFileInfo(root).canonicalFilePath().toStdString();
    // A recorder takes the server's place on its port.
    api->stop();
    std::mutex bodiesLock;
    std::vector<std::string> bodies;
    platform::http::HttpServer recorder;
    recorder.router().add("POST", "/payloads",
                          [&](platform::http::Request& request) {
                              std::lock_guard guard(bodiesLock);
                              bodies.push_back(request.body);
                              return platform::http::Response::empty(200);
                          },
                          {.bodyLimit = 64u << 20});
    ASSERT_TRUE(recorder.start(std::uint16_t(apiPort)));
    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    EXPECT_EQ(get(port, "shop.test", "/posts").body, "served\n");
    ASSERT_TRUE(apitest::waitFor([&] {
        std::lock_guard guard(bodiesLock);
        return !bodies.empty();
    }));
    web.stop();
    fpmServer->stop();
    recorder.stop();

    JsonValue normalized = JsonValue::array();
    for (const std::string& posted : bodies) {
        JsonValue body = JsonValue::parse(posted);
        const std::string requestID = body["request_id"].get<std::string>();
        auto settled = [&](std::string text) {
            for (const auto& [from, to] : {std::pair(folder, std::string("/srv/sites/shop")),
                                           std::pair(requestID, std::string("5f2c9a01b7e4d3c8a6f0"))})
                for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                    text.replace(at, from.size(), to);
            return text;
        };
        body = JsonValue::parse(settled(posted));
        JsonValue& envelope = body["request"];
        envelope["pid"] = 4242;
        envelope["duration_ms"] = 48.2;
        envelope["memory_peak"] = 2097152;
        envelope["xdebug"] = false;
        for (JsonValue& text : body["payloads"]) {
            JsonValue payload = JsonValue::parse(text.get<std::string>());
            payload["date"] = "2026-12-19 10:00:00";
            text = payload.dump();
        }
        normalized.push_back(std::move(body));
    }
    plix::testing::expectGolden(
        qEnvironmentVariable("PLIX_SOURCE_DIR").toStdString() + "/app/api/tests/fixtures/loader-shop-batches.json",
        normalized.dump(2, ' ', false) + "\n");
}

TEST_F(DumpCapture, NothingIsSentWhileCaptureIsOffAndAMissingServerChangesNothing) {
    const QString project = QString::fromStdString(plix::testing::makeTempDir("quiet"));
    plix::testing::writeFile((project + "/run.php").toStdString(), "<?php\n$x = dump(5);\necho $x, \"\\n\";\n");
    auto runScript = [&] {
        const auto command = plix::testing::runSpinning(
            php, {"-c", ini, "run.php"}, 60000, [&](QProcess& process) { process.setWorkingDirectory(project); });
        return std::pair(command.code(), command.standardOutput);
    };
    PlixConfig::update([](PlixConfig& config) { config.dumps = false; });
    // A dump Plix does not record shows in the terminal, before what the script prints itself.
    EXPECT_EQ(runScript(), std::pair(0, QByteArray("5\n5\n")));
    // dd() shows what the run ends on in the terminal, capture on or off.
    plix::testing::writeFile((project + "/end.php").toStdString(), "<?php\ndd(['order' => 42]);\necho \"after\\n\";\n");
    const auto ended = plix::testing::runSpinning(php, {"-c", ini, "end.php"}, 60000,
                                                  [&](QProcess& process) { process.setWorkingDirectory(project); });
    EXPECT_EQ(ended.code(), 1);
    EXPECT_TRUE(ended.standardOutput.contains("order") && ended.standardOutput.contains("42") &&
                !ended.standardOutput.contains("after"))
        << ended.standardOutput.toStdString();
    PlixConfig::update([](PlixConfig& config) { config.dumps = true; });
    api->stop();
    EXPECT_EQ(runScript(), std::pair(0, QByteArray("5\n")));
    QCoreApplication::processEvents();
    EXPECT_TRUE(api->payloads().storedPayloads().isEmpty());
}

// A command's dumps through the real loader carry the name of a dumped plain variable or property, read from the
// calling line; an expression, a line with two calls and a call spread over lines carry none.
TEST_F(DumpCapture, ADumpOfAVariableOrPropertyCarriesItsName) {
    const QString project = QString::fromStdString(plix::testing::makeTempDir("names"));
    plix::testing::writeFile((project + "/run.php").toStdString(), R"(<?php
$order = ['id' => 7];
$user = new stdClass();
$user->name = 'Ann';
$user->address = new stdClass();
$user->address->city = 'Oslo';
dump($order);
dump($user->name, $user?->address->city, 1 + 2);
dump(strtoupper($user->name), $order['id'], "$order[id]");
dump($order); dump($user);
\dump( $user->name /* the name */ );
dump(
    $order
);
dd($order);
)");
    const auto command = plix::testing::runSpinning(php, {"-c", ini, "run.php"}, 60000,
                                                    [&](QProcess& process) { process.setWorkingDirectory(project); });
    EXPECT_EQ(command.code(), 1) << command.standardOutput.toStdString();
    ASSERT_TRUE(keptAtLeast(12)) << api->payloads().storedPayloads().size();
    QStringList names;
    for (const StoredPayload& payload : api->payloads().storedPayloads()) {
        const JsonValue data = object(payload.json)["data"];
        names << (data.contains("variable_name") ? QString::fromStdString(data["variable_name"].get<std::string>())
                                                 : QString("-"));
    }
    EXPECT_EQ(names, (QStringList{"order", "user->name", "user->address->city", "-", "-", "-", "-", "-", "-",
                                  "user->name", "-", "order"}));
}

// A capture session as the command-line tool runs one: started and stopped over the scripting socket around a
// php8.2 script whose dumps go through the loader to the running server.
TEST_F(DumpCapture, ACaptureSessionOverTheScriptingSocketAnswersWhatPhpSentAndSwitchesBack) {
    PlixConfig::update([](PlixConfig& config) {
        config.dumps = false;
        config.watchViaCLI = false;
    });
    AppState::shared().setInterceptDumps(false);
    AppState::shared().setWatchViaCLI(false);
    const std::string socket = platform::scripting::scriptingSocketPath(plix::testing::makeTempDir("run"));
    auto scripting = platform::scripting::ScriptingServer::listen(socket);
    ASSERT_TRUE(scripting) << scripting.error();
    registerWindowCommands(**scripting, nullptr, *api);
    (*scripting)->start();
    auto ask = [&](const std::string& command) {
        std::optional<std::expected<platform::scripting::Json, platform::scripting::ScriptingError>> reply;
        std::thread asker([&] {
            reply = platform::scripting::sendScriptCommand({socket, ::geteuid(), std::chrono::milliseconds(5000), true},
                                                           {command, platform::scripting::Json::object()});
        });
        EXPECT_TRUE(apitest::waitFor([&] { return reply.has_value(); })) << command;
        asker.join();
        return reply->value_or(platform::scripting::Json("failed"));
    };

    EXPECT_TRUE(ask("StartDumpSessionCommand").is_null());
    EXPECT_TRUE(PlixConfig::load().dumps);
    EXPECT_TRUE(PlixConfig::load().watchViaCLI);
    const QString project = QString::fromStdString(plix::testing::makeTempDir("session"));
    plix::testing::writeFile((project + "/run.php").toStdString(), "<?php\ndump('a/b');\ndump(['n' => 2]);\n");
    const auto run = plix::testing::runSpinning(php, {"-c", ini, "run.php"}, 60000,
                                                [&](QProcess& process) { process.setWorkingDirectory(project); });
    EXPECT_EQ(run.code(), 0);
    ASSERT_TRUE(keptAtLeast(2));

    const platform::scripting::Json answer = ask("StopDumpSessionCommand");
    ASSERT_TRUE(answer.is_string()) << answer.dump();
    const std::string text = answer.get<std::string>();
    EXPECT_NE(text.find("\\/"), std::string::npos) << "slashes are escaped: " << text;
    const JsonValue payloads = JsonValue::parse(text);
    ASSERT_EQ(payloads.size(), 2u) << text;
    for (std::size_t i = 0; i < 2; ++i)
        EXPECT_EQ(payloads[i], api->payloads().storedPayloads()[qsizetype(i)].json.toStdString());
    EXPECT_EQ(object(api->payloads().storedPayloads()[0].json)["data"]["value"], "a/b");
    EXPECT_FALSE(api->payloads().debugSession);
    // Both were off before the session: plix.json says so again.
    EXPECT_FALSE(PlixConfig::load().dumps);
    EXPECT_FALSE(PlixConfig::load().watchViaCLI);
    (*scripting)->stop();
}

// The pool as the application starts it, with its command and its whole environment: the php.ini is read once (so
// the extension loads without a warning), and the capture switch acts at the next request of the running pool.
TEST_F(DumpCapture, ThePoolReadsItsPhpIniOnceAndTheSwitchActsAtTheNextRequest) {
    const QString site = base() + "/config/tessik/Sites/shop";
    QDir().mkpath(site);
    plix::testing::writeFile(
        (site + "/index.php").toStdString(),
        "<?php $uri = $_SERVER['REQUEST_URI'];\n"
        "if (str_starts_with($uri, '/on')) dump($uri);\n"
        "if ($uri === '/failed') http_response_code(500);\n"
        "echo json_encode([php_ini_loaded_file(), php_ini_scanned_files(), extension_loaded('plix'),\n"
        "    array_map('basename', get_included_files())]);\n");
    const FpmPaths paths = fpmPaths("8.2", false);
    QProcessEnvironment environment;
    for (auto [key, value] : fpmEnvironment(paths).asKeyValueRange()) environment.insert(key, value);
    QProcess pool;
    pool.setProcessEnvironment(environment);
    pool.setProcessChannelMode(QProcess::MergedChannels);
    // Beside them, a quiet limit no page reaches, however loaded the machine is.
    QStringList arguments{"-F", "-O", "-c", paths.iniFile, "-y", paths.poolFile, "-d", "plix_quiet_run_ms=600000"};
    if (geteuid() == 0) arguments << "-R";
    pool.start(paths.executable, arguments);
    ASSERT_TRUE(waitForUnixSocket(paths.socket)) << pool.readAll().toStdString();
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    auto page = [&](const QString& path, bool capture) {
        PlixConfig::update([capture](PlixConfig& config) { config.dumps = capture; });
        return get(port, "shop.test", path);
    };
    const JsonValue loaded = JsonValue::parse(page("/off-1", false).body.toStdString());
    EXPECT_EQ(loaded[0], paths.iniFile.toStdString());
    const std::string scanned = loaded[1].is_string() ? loaded[1].get<std::string>() : std::string();
    EXPECT_EQ(scanned.find(paths.iniFile.toStdString()), std::string::npos) << scanned;
    EXPECT_EQ(loaded[2], true);
    page("/on-1", true);
    page("/off-2", false);
    // With capture off a page's dump goes to no Dumps window: the page shows it, and nothing is posted.
    const QString shown = page("/on-shown", false).body;
    EXPECT_TRUE(shown.startsWith("<pre class=\"plix-dump\">/on-shown</pre>\n")) << shown.toStdString();
    page("/on-2", true);
    // With capture on, a run that recorded nothing and went well is not posted; one that ended in a server error is.
    // A captured run that records nothing runs none of the loader's and recorder's PHP (the site router runs it).
    const JsonValue quiet = JsonValue::parse(page("/quiet", true).body.toStdString());
    EXPECT_EQ(quiet[3], JsonValue::parse(R"(["server.php","index.php"])")) << quiet.dump();
    EXPECT_EQ(page("/failed", true).status, 500);
    // Each run is posted before its page ends, so the runs recorded arrive in the order of the pages.
    ASSERT_TRUE(apitest::waitFor([&] {
        std::lock_guard guard(lock);
        return batches.size() >= 3;
    }));
    {
        std::lock_guard guard(lock);
        std::vector<std::string> uris;
        for (const InsightsBatch& batch : batches)
            uris.push_back(batch.envelope ? batch.envelope->uri.value_or("-") : "-");
        EXPECT_EQ(uris, (std::vector<std::string>{"/on-1", "/on-2", "/failed"}));
        // The router's site, also for a recorder loaded only by the dump.
        EXPECT_EQ(batches.front().envelope->sitePath, QFileInfo(site).canonicalFilePath().toStdString());
        EXPECT_EQ(batches.back().count, 0);
    }
    web.stop();
    pool.terminate();
    ASSERT_TRUE(pool.waitForFinished(10000));
    // PHP reports start-up warnings on standard error and in the error logs the php.ini and the pool name.
    QString startup = QString::fromUtf8(pool.readAll());
    for (const QString& log : {base() + "/Log/php.log", base() + "/Log/php-fpm.log"}) {
        QFile file(log);
        if (file.open(QIODevice::ReadOnly)) startup += QString::fromUtf8(file.readAll());
    }
    EXPECT_FALSE(startup.contains("already loaded")) << startup.toStdString();
    EXPECT_TRUE(startup.contains("ready to handle connections")) << startup.toStdString();
}

TEST_F(WebStack, TheSiteMapServesWhatTheRouterServesWithoutTheRouter) {
    // Real paths: the router and nginx both give them.
    const QString sites = QFileInfo(base() + "/config/tessik/Sites").canonicalFilePath();
    ASSERT_FALSE(sites.isEmpty());
    // Each PHP file says what it was run with, and whether the router came first.
    auto probe = [](const QString& tag) {
        return ("<?php header('X-Routed: ' . (count(get_included_files()) > 1 ? 'router' : 'direct'));\n"
                "echo implode('|', ['" +
                tag +
                "', $_SERVER['SCRIPT_FILENAME'], $_SERVER['SCRIPT_NAME'], "
                "$_SERVER['PHP_SELF'], $_SERVER['DOCUMENT_ROOT'], $_SERVER['PATH_INFO'] ?? '-', $_SERVER['REQUEST_URI'], "
                "getcwd(), isset($_SERVER['PLIX_HOME_PATH']) ? 'home' : '-']);\n")
            .toStdString();
    };
    const QString plain = sites + "/plain";  // no public/
    QDir().mkpath(plain + "/.git");
    QDir().mkpath(plain + "/.well-known");
    plix::testing::writeFile((plain + "/index.php").toStdString(), probe("front"));
    plix::testing::writeFile((plain + "/sub/page.php").toStdString(), probe("page"));
    plix::testing::writeFile((plain + "/sub/index.php").toStdString(), probe("sub"));
    plix::testing::writeFile((plain + "/info.PHP").toStdString(), "<?php echo 'ran ', 6 * 7;");
    plix::testing::writeFile((plain + "/page.phtml").toStdString(), "<?php echo 'template';");
    plix::testing::writeFile((plain + "/.env").toStdString(), "DB_PASSWORD=secret");
    plix::testing::writeFile((plain + "/.git/config").toStdString(), "[core] secret");
    plix::testing::writeFile((plain + "/.git/hook.php").toStdString(), "<?php echo 'hook secret';");
    plix::testing::writeFile((plain + "/.well-known/security.txt").toStdString(), "Contact: a@b.c");
    plix::testing::writeFile((plain + "/style.css").toStdString(), "p {}");
    plix::testing::writeFile((plain + "/.git/style.css").toStdString(), "p { content: 'secret' }");
    plix::testing::writeFile((plain + "/sub/.hidden.css").toStdString(), "p { content: 'secret' }");
    plix::testing::writeFile((plain + "/sub/page.Php.css").toStdString(), "p {}");
    plix::testing::writeFile((plain + "/sub/my file.txt").toStdString(), "spaced");
    plix::testing::writeFile((plain + "/sub/caf\u00e9.css").toStdString(), "p { color: red }");
    const QString outside = QString::fromStdString(plix::testing::makeTempDir("outside"));
    plix::testing::writeFile((outside + "/secret.txt").toStdString(), "outside secret");
    plix::testing::writeFile((outside + "/run.php").toStdString(), "<?php echo 'outside secret';");
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", plain + "/escape.txt"));  // links leaving the root
    ASSERT_TRUE(QFile::link(outside + "/run.php", plain + "/escape.php"));
    ASSERT_TRUE(QFile::link(plain + "/.env", plain + "/env.txt"));  // and reaching a hidden file
    // A folder that exists only through a link leaving the site, and files of no extension.
    plix::testing::writeFile((outside + "/notes").toStdString(), "outside secret");
    plix::testing::writeFile((outside + "/notes.txt").toStdString(), "outside secret");
    ASSERT_TRUE(QFile::link(outside, plain + "/outdir"));
    plix::testing::writeFile((plain + "/LICENSE").toStdString(), "licence");
    plix::testing::writeFile((plain + "/favicon.ico").toStdString(), "icon of plain");
    // public/ a link to a folder elsewhere.
    const QString elsewhere = QString::fromStdString(plix::testing::makeTempDir("public"));
    plix::testing::writeFile((elsewhere + "/index.php").toStdString(), probe("linked"));
    plix::testing::writeFile((elsewhere + "/app.js").toStdString(), "let a;");
    QDir().mkpath(sites + "/linked");
    ASSERT_TRUE(QFile::link(elsewhere, sites + "/linked/public"));
    // public/ a folder: the site folder above it is not served.
    plix::testing::writeFile((sites + "/app/public/index.php").toStdString(), probe("app"));
    plix::testing::writeFile((sites + "/app/config.php").toStdString(), "<?php echo 'private secret';");
    plix::testing::writeFile((sites + "/app/composer.json").toStdString(), "{\"secret\": 1}");
    plix::testing::writeFile((sites + "/app/public/logo.svg").toStdString(), "<svg/>");
    plix::testing::writeFile((sites + "/app/public/robots.txt").toStdString(), "User-agent: *");
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", sites + "/app/public/favicon.ico"));
    ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));

    enum Way { router, direct, file };
    struct Case {
        QString host, path;
        Way withMap;
        int status;
        QString bodyStart;
    };
    const Case cases[] = {
        {"plain.test", "/index.php", direct, 200,
         "front|" + plain + "/index.php|/index.php|/index.php|" + plain + "||/index.php|" + plain + "|-"},
        {"plain.test", "/", direct, 200,
         "front|" + plain + "/index.php|/index.php|/index.php|" + plain + "||/|" + plain + "|-"},
        {"plain.test", "/?a=1", direct, 200, "front|"},
        {"www.plain.test", "/sub/page.php?x=1", direct, 200,
         "page|" + plain + "/sub/page.php|/sub/page.php|/sub/page.php|" + plain + "||/sub/page.php?x=1|" + plain +
             "/sub|-"},
        {"plain.test", "/sub/", router, 200, "sub|" + plain + "/sub/index.php|/sub/index.php|"},
        {"plain.test", "/sub", router, 200, "sub|" + plain + "/sub/index.php|/sub/index.php|"},
        {"plain.test", "/sub/?page=2", router, 200, "sub|"},
        {"plain.test", "/some/route", direct, 200, "front|"},
        {"plain.test", "/missing.php", router, 200, "front|"},
        {"plain.test", "/index.php/extra", router, 200, "front|"},
        {"plain.test", "/style.css", file, 200, "p {}"},
        {"plain.test", "/missing.css", direct, 200, "front|"},
        {"plain.test", "/sub/gone.js?v=2", direct, 200, "front|"},
        {"plain.test", "/sub/page.php.bak", direct, 200, "front|"},
        {"plain.test", "/.well-known/security.txt", file, 200, "Contact: a@b.c"},
        {"plain.test", "/.env", router, 404, ""},
        {"plain.test", "/.git/style.css", router, 404, ""},
        {"plain.test", "/sub/.hidden.css", router, 404, ""},
        {"plain.test", "/sub/page.Php.css", file, 200, "p {}"},
        {"plain.test", "/.git/config", router, 404, ""},
        {"plain.test", "/env.txt", router, 404, ""},
        {"plain.test", "/escape.txt", router, 200, "front|"},
        {"plain.test", "/escape.php", router, 200, "front|"},
        {"plain.test", "/info.PHP", router, 200, "ran 42"},
        // A PHP file below a hidden folder, and one whose name ends in a line break: the router's.
        {"plain.test", "/.git/hook.php", router, 404, ""},
        {"plain.test", "/sub/page.php%0A", router, 200, "front|"},
        {"plain.test", "/page.phtml", router, 200, "front|"},
        {"linked.test", "/", router, 200,
         "linked|" + elsewhere + "/index.php|/index.php|/index.php|" + elsewhere + "|"},
        {"linked.test", "/index.php", router, 200, "linked|" + elsewhere + "/index.php|"},
        {"linked.test", "/app.js", file, 200, "let a;"},
        {"app.test", "/", direct, 200, "app|" + sites + "/app/public/index.php|"},
        {"app.test", "/config.php", router, 200, "app|"},
        {"app.test", "/composer.json", direct, 200, "app|"},
        // Through links: a file and a path that exist only behind a link leaving the site, a path where nothing is
        // behind one; a folder, a climb and its encoding, a hidden part of a path where nothing is.
        {"plain.test", "/outdir/notes", router, 200, "front|"},
        {"plain.test", "/outdir/notes.txt", router, 200, "front|"},
        {"plain.test", "/outdir/missing", direct, 200, "front|" + plain + "/index.php|/index.php|"},
        {"plain.test", "/outdir/", router, 200, "front|"},
        {"plain.test", "/LICENSE", file, 200, "licence"},
        {"plain.test", "/sub/%2e%2e/LICENSE", file, 200, "licence"},
        {"plain.test", "/sub/../LICENSE", file, 200, "licence"},
        {"plain.test", "/sub/%2E%2E/%2e%2e/LICENSE", file, 400, ""},
        {"plain.test", "/sub/%2e%2e/some/route", direct, 200, "front|"},
        {"plain.test", "/sub/more/route", direct, 200, "front|"},
        {"plain.test", "/sub%2Fpage", direct, 200, "front|"},
        {"plain.test", "/.missing/route", router, 200, "front|"},
        // Names with a space or outside ASCII, a query string with encoded parts, a PHP name under a missing folder.
        {"plain.test", "/sub/my%20file.txt", file, 200, "spaced"},
        {"plain.test", "/sub/caf%C3%A9.css", file, 200, "p { color: red }"},
        {"plain.test", "/a%20route/caf%C3%A9", direct, 200, "front|"},
        {"plain.test", "/some/route?q=a%20b&up=%2e%2e%2F", direct, 200, "front|"},
        {"plain.test", "/missing/folder/run.php", router, 200, "front|"},
        {"plain.test", "/sub/.gone", router, 200, "front|"},
        // A site's favicon and robots.txt: its files where they are (a link leaving the site the router's), else
        // its front controller, which some frameworks answer them with.
        {"plain.test", "/favicon.ico", file, 200, "icon of plain"},
        {"plain.test", "/robots.txt", direct, 200, "front|" + plain + "/index.php|/index.php|"},
        {"app.test", "/robots.txt", file, 200, "User-agent: *"},
        {"app.test", "/favicon.ico", router, 200, "app|"},
        {"nosuchsite.test", "/index.php", router, 404, ""},
    };

    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    auto answers = [&] {
        Server web(nginx, nginxArgs());
        EXPECT_TRUE(waitForTcp(port)) << web.output().toStdString();
        QList<Response> all;
        for (const Case& c : cases) all << get(port, c.host, c.path);
        return all;
    };
    const QList<Response> routed = answers();  // no map yet: every request through the router
    ASSERT_TRUE(writeSiteRootMap());
    const QList<Response> mapped = answers();

    for (qsizetype i = 0; i < qsizetype(std::size(cases)); ++i) {
        const Case& c = cases[i];
        const std::string what = (c.host + c.path).toStdString();
        auto header = [](const Response& r, const QString& name) {
            for (const QString& line : r.head.split("\r\n"))
                if (line.startsWith(name + ": ", Qt::CaseInsensitive)) return line.mid(name.size() + 2);
            return QString();
        };
        EXPECT_EQ(routed[i].status, c.status) << what << "\n"
                                              << routed[i].head.toStdString() << routed[i].body.toStdString();
        EXPECT_EQ(mapped[i].status, routed[i].status) << what;
        EXPECT_EQ(mapped[i].body, routed[i].body) << what;
        EXPECT_EQ(header(mapped[i], "Content-Type"), header(routed[i], "Content-Type")) << what;
        // A folder the file handler would have redirected keeps no trace of that redirect.
        EXPECT_EQ(header(mapped[i], "Location"), header(routed[i], "Location")) << what;
        EXPECT_TRUE(routed[i].body.startsWith(c.bodyStart)) << what << ": " << routed[i].body.toStdString();
        EXPECT_FALSE(mapped[i].body.contains("secret") || mapped[i].body.contains("<?php")) << what;
        if (c.withMap != file) {
            EXPECT_EQ(header(mapped[i], "X-Routed"),
                      c.withMap == direct ? "direct" : (c.status == 200 && c.bodyStart.contains('|') ? "router" : ""))
                << what;
        }
    }

    // Nothing at the path: nginx runs the front controller itself also for a link to nothing and a path below a
    // file; a site without index.php is the router's to refuse.
    ASSERT_TRUE(QFile::link(plain + "/gone.txt", plain + "/dangling"));
    plix::testing::writeFile((sites + "/noindex/readme.txt").toStdString(), "read me");
    ASSERT_TRUE(writeSiteRootMap());
    {
        Server web(nginx, nginxArgs());
        ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
        for (const QString path : {"/dangling", "/style.css/more", "/.well-known/missing"}) {
            const Response r = get(port, "plain.test", path);
            EXPECT_TRUE(r.body.startsWith("front|" + plain + "/index.php|/index.php|"))
                << path.toStdString() << ": " << r.body.toStdString();
            EXPECT_TRUE(r.head.contains("X-Routed: direct")) << path.toStdString();
        }
        // A folder whose name has a point: nginx sends it to its path with the final slash, as any folder, which
        // the router serves.
        QDir().mkpath(plain + "/assets.v2");
        plix::testing::writeFile((plain + "/assets.v2/index.php").toStdString(), probe("assets"));
        const Response folder = get(port, "plain.test", "/assets.v2");
        EXPECT_EQ(folder.status, 301);
        EXPECT_TRUE(folder.head.contains("/assets.v2/\r\n")) << folder.head.toStdString();
        EXPECT_TRUE(get(port, "plain.test", "/assets.v2/").body.startsWith("assets|")) << "/assets.v2/";
        // Files nginx looked for and did not send are ordinary requests: no line in its error log for them.
        QFile log(base() + "/Log/nginx-error.log");
        const QByteArray logged = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        for (const char* name : {"missing.css", "gone.js", "escape.txt", "env.txt"})
            EXPECT_FALSE(logged.contains(name)) << name << " in\n" << logged.constData();
        // A site without PHP is nginx's alone: its own 404.
        const Response none = get(port, "noindex.test", "/some/route");
        EXPECT_EQ(none.status, 404);
        EXPECT_TRUE(none.body.contains("<title>404 Not Found</title>")) << none.body.toStdString();
    }

    // A PHP site whose document root holds no index.php (yet): the router answers a pretty URL. The map names the
    // front controller once it is there, and no longer once it went, each time the map is written again (the
    // application's watcher does that as the root's entries change).
    plix::testing::writeFile((sites + "/later/tolvane").toStdString(), "");
    plix::testing::writeFile((sites + "/later/run.php").toStdString(), probe("run"));
    auto pretty = [&] {
        EXPECT_TRUE(writeSiteRootMap());
        Server web(nginx, nginxArgs());
        EXPECT_TRUE(waitForTcp(port)) << web.output().toStdString();
        return std::pair{get(port, "later.test", "/posts/42?page=2"), get(port, "later.test", "/run.php")};
    };
    const auto [before, script] = pretty();
    EXPECT_EQ(before.status, 404);
    EXPECT_TRUE(before.body.contains("The site later.test has no index.php.")) << before.body.toStdString();
    EXPECT_TRUE(script.body.startsWith("run|" + sites + "/later/run.php|/run.php|")) << script.body.toStdString();
    plix::testing::writeFile((sites + "/later/index.php").toStdString(), probe("front"));
    const Response named = pretty().first;
    EXPECT_TRUE(named.body.startsWith("front|" + sites + "/later/index.php|/index.php|/index.php|" + sites +
                                      "/later||/posts/42?page=2|" + sites + "/later|-"))
        << named.body.toStdString();
    EXPECT_TRUE(named.head.contains("X-Routed: direct")) << named.head.toStdString();
    ASSERT_TRUE(QFile::remove(sites + "/later/index.php"));
    const auto [after, scriptAfter] = pretty();
    EXPECT_EQ(after.status, before.status);
    EXPECT_EQ(after.body, before.body);
    EXPECT_EQ(scriptAfter.body, script.body);

    // Static files of a mapped site never touch PHP: they are still sent with FPM gone.
    fpmServer->stop();
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    EXPECT_EQ(get(port, "plain.test", "/style.css").body, "p {}");
    EXPECT_EQ(get(port, "app.test", "/logo.svg").body, "<svg/>");
    EXPECT_EQ(get(port, "plain.test", "/LICENSE").body, "licence");
    EXPECT_EQ(get(port, "plain.test", "/favicon.ico").body, "icon of plain");
    EXPECT_EQ(get(port, "app.test", "/robots.txt").body, "User-agent: *");
    EXPECT_EQ(get(port, "app.test", "/").status, 502);
    // A file's name that names nothing goes to the front controller, whose missing PHP is told by Plix's page.
    const Response down = get(port, "plain.test", "/missing.css");
    EXPECT_EQ(down.status, 502);
    EXPECT_TRUE(down.body.contains("PHP is not responding")) << down.body.toStdString();
    EXPECT_EQ(get(port, "linked.test", "/app.js").status, 502);  // through the router
    // A public/ made after the map was written: once the map is written again (the application's watcher does that
    // as the folder appears) and nginx reloaded, nginx no longer serves the folder above it, the router does.
    QDir().mkpath(plain + "/public");
    ASSERT_TRUE(writeSiteRootMap());
    web.stop();
    Server reloaded(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << reloaded.output().toStdString();
    EXPECT_EQ(get(port, "plain.test", "/style.css").status, 502);
}

// A folder named with capitals answers at its lower-case name (of two spellings the lower-case one, else the first in
// byte order), and a framework's public/storage link into the site's own folder (relative or absolute) serves the
// uploaded files, where a link leaving the site's folder, a climb through the link and PHP code behind it do not:
// the same with the site map as through the router alone.
TEST_F(WebStack, CapitalFoldersAndAFrameworksStorageLinkAreServedWithOrWithoutTheMap) {
    const QString sites = QFileInfo(base() + "/config/tessik/Sites").canonicalFilePath();
    ASSERT_FALSE(sites.isEmpty());
    auto says = [](const QString& folder, const char* text) {
        plix::testing::writeFile((folder + "/index.php").toStdString(), std::string("<?php echo '") + text + "';");
    };
    says(sites + "/BlogApp", "BlogApp");
    says(sites + "/TWIN", "TWIN");
    says(sites + "/Twin", "Twin");
    says(sites + "/Shop", "Shop");
    says(sites + "/shop", "shop");
    // Two framework applications, their storage linked as the framework's command links it.
    const QString outside = QString::fromStdString(plix::testing::makeTempDir("outside"));
    plix::testing::writeFile((outside + "/secret.txt").toStdString(), "outside secret");
    for (const char* name : {"relative", "absolute"}) {
        const QString app = sites + "/" + name;
        says(app + "/public", "front");
        plix::testing::writeFile((app + "/storage/app/public/avatars/me.png").toStdString(), "PNG of me");
        plix::testing::writeFile((app + "/storage/app/public/upload.php").toStdString(), "<?php echo 'ran secret';");
        plix::testing::writeFile((app + "/storage/app/public/.hidden").toStdString(), "hidden secret");
        plix::testing::writeFile((app + "/storage/app/private.txt").toStdString(), "private secret");
        plix::testing::writeFile((app + "/.env").toStdString(), "APP_KEY=secret");
        if (QLatin1String(name) == QLatin1String("relative"))
            ASSERT_EQ(::symlink("../storage/app/public", QFile::encodeName(app + "/public/storage").constData()), 0);
        else
            ASSERT_TRUE(QFile::link(app + "/storage/app/public", app + "/public/storage"));
        ASSERT_TRUE(QFile::link(outside, app + "/public/elsewhere"));  // leaves the site's folder
        ASSERT_TRUE(QFile::link(app + "/.env", app + "/public/env.txt"));
    }
    ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));

    struct Case {
        QString host, path;
        int status;
        QString body;
    };
    const Case cases[] = {
        {"blogapp.test", "/", 200, "BlogApp"},
        {"www.blogapp.test", "/", 200, "BlogApp"},
        {"twin.test", "/", 200, "TWIN"},
        {"shop.test", "/", 200, "shop"},
        {"relative.test", "/storage/avatars/me.png", 200, "PNG of me"},
        {"absolute.test", "/storage/avatars/me.png", 200, "PNG of me"},
        {"relative.test", "/storage/avatars/none.png", 200, "front"},
        {"relative.test", "/storage/upload.php", 200, "front"},
        {"relative.test", "/storage/.hidden", 200, "front"},
        {"absolute.test", "/storage/%2e%2e/private.txt", 200, "front"},
        {"absolute.test", "/elsewhere/secret.txt", 200, "front"},
        {"absolute.test", "/env.txt", 200, "front"},
    };
    // Its status and body (when given); nothing the site keeps is ever shown.
    auto expectAnswer = [&](const Case& c, const char* how) {
        const std::string what = (c.host + c.path).toStdString() + how;
        const Response r = get(port, c.host, c.path);
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.head.toStdString() << r.body.toStdString();
        if (!c.body.isEmpty()) {
            EXPECT_EQ(r.body, c.body) << what;
        }
        EXPECT_FALSE(r.body.contains("secret") || r.body.contains("<?php")) << what;
    };
    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    // Without nginx's map the router still serves the folders with capitals by the choices Plix writes with it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(siteFolderChoicesPath()).path()));
    ASSERT_TRUE(replaceFile(siteFolderChoicesPath(), siteFolderChoicesText(TessikConfig::load().paths)));
    for (const bool mapped : {false, true}) {
        if (mapped) {
            ASSERT_TRUE(writeSiteRootMap());
        }
        Server web(nginx, nginxArgs());
        ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
        for (const Case& c : cases) expectAnswer(c, mapped ? " (map)" : " (router)");
        // An uploaded picture goes out with its own type, as any static file.
        EXPECT_TRUE(get(port, "relative.test", "/storage/avatars/me.png").head.contains("Content-Type: image/png"));
    }

    // With the map, nginx sends the files behind the storage link and the pages of a folder of HTML with capitals
    // itself: they answer with no FPM running. What the router decides (PHP, a hidden part, a link out of the site,
    // a folder below the link) needs the FPM that is gone, and never shows what it keeps.
    fpmServer.reset();
    says(sites + "/PhpApp", "PhpApp");
    plix::testing::writeFile((sites + "/HtmlApp/index.html").toStdString(), "<h1>HtmlApp</h1>");
    plix::testing::writeFile((sites + "/HtmlApp/style.css").toStdString(), "h1 {}");
    ASSERT_TRUE(writeSiteRootMap());
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    const Case withoutFpm[] = {
        {"htmlapp.test", "/", 200, "<h1>HtmlApp</h1>"},
        {"www.htmlapp.test", "/", 200, "<h1>HtmlApp</h1>"},
        {"htmlapp.test", "/style.css", 200, "h1 {}"},
        {"htmlapp.test", "/missing.css", 404, ""},
        {"relative.test", "/storage/avatars/me.png", 200, "PNG of me"},
        {"absolute.test", "/storage/avatars/me.png", 200, "PNG of me"},
        {"phpapp.test", "/", 502, ""},
        {"relative.test", "/storage/upload.php", 502, ""},
        {"relative.test", "/storage/.hidden", 502, ""},
        {"relative.test", "/storage/avatars/", 502, ""},
        {"absolute.test", "/storage/%2e%2e/private.txt", 502, ""},
        {"absolute.test", "/elsewhere/secret.txt", 502, ""},
    };
    for (const Case& c : withoutFpm) expectAnswer(c, " (no FPM)");
}

// A folder of HTML: nginx serves its pages and folder indexes by itself, with no FPM running, and answers a path
// where nothing is with its own 404; a linked page is still the router's to check.
TEST_F(WebStack, AStaticSiteIsServedByNginxAloneWithItsFolderIndexes) {
    const QString docs = QFileInfo(base() + "/config/tessik/Sites").canonicalFilePath() + "/docs";
    plix::testing::writeFile((docs + "/index.html").toStdString(), "<h1>Docs</h1>");
    plix::testing::writeFile((docs + "/guide/index.html").toStdString(), "<h1>Guide</h1>");
    plix::testing::writeFile((docs + "/guide/setup.html").toStdString(), "<h1>Setup</h1>");
    plix::testing::writeFile((docs + "/style.css").toStdString(), "h1 {}");
    plix::testing::writeFile((docs + "/LICENSE").toStdString(), "MIT");
    plix::testing::writeFile((docs + "/images/logo.txt").toStdString(), "logo");
    plix::testing::writeFile((docs + "/.git/notes.html").toStdString(), "<h1>secret notes</h1>");
    plix::testing::writeFile((docs + "/drafts/.plan.htm").toStdString(), "<h1>secret plan</h1>");
    plix::testing::writeFile((docs + "/.well-known/about.html").toStdString(), "<h1>About</h1>");
    plix::testing::writeFile((docs + "/favicon.ico").toStdString(), "icon of docs");
    plix::testing::writeFile((docs + "/robots.txt").toStdString(), "User-agent: *");
    plix::testing::writeFile((docs + "/guide/head.html").toStdString(),
                             "<html><head><title>Head</title></head></html>");
    // A site of files without a front page.
    const QString bare = QFileInfo(docs).path() + "/bare";
    plix::testing::writeFile((bare + "/style.css").toStdString(), "p {}");
    ASSERT_TRUE(QFile::link(docs + "/guide/setup.html", docs + "/setup.html"));
    ASSERT_TRUE(QFile::link(docs + "/guide", docs + "/manual"));
    // A site whose front page has a head.
    const QString front = QFileInfo(docs).path() + "/front";
    plix::testing::writeFile((front + "/index.html").toStdString(), "<html><head><title>Front</title></head></html>");
    // A site whose front page is a link.
    const QString linked = QFileInfo(docs).path() + "/linked";
    ASSERT_TRUE(QDir().mkpath(linked));
    ASSERT_TRUE(QFile::link(docs + "/index.html", linked + "/index.html"));
    ASSERT_TRUE(writeSiteRootMap());
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    struct Case {
        QString host, path;
        int status;
        QString body;  // its start
        QString contentType;
    };
    const Case cases[] = {
        {"docs.test", "/", 200, "<h1>Docs</h1>", "text/html; charset=utf-8"},
        {"www.docs.test", "/", 200, "<h1>Docs</h1>", "text/html; charset=utf-8"},
        {"docs.test", "/guide/", 200, "<h1>Guide</h1>", "text/html; charset=utf-8"},
        {"docs.test", "/guide/setup.html", 200, "<h1>Setup</h1>", "text/html; charset=utf-8"},
        {"docs.test", "/style.css", 200, "h1 {}", "text/css"},
        {"docs.test", "/guide", 301, "", ""},
        // nginx's 404 page, HTML whatever the path names.
        {"docs.test", "/missing.html", 404, "<html>", "text/html; charset=utf-8"},
        {"docs.test", "/missing.png", 404, "<html>", "text/html; charset=utf-8"},
        {"docs.test", "/gone/style.css", 404, "<html>", "text/html; charset=utf-8"},
        {"docs.test", "/guide/missing/", 404, "<html>", "text/html; charset=utf-8"},
        {"docs.test", "/LICENSE", 200, "MIT", "application/octet-stream"},
        {"docs.test", "/.well-known/about.html", 200, "<h1>About</h1>", "text/html; charset=utf-8"},
        // The site's own, not the file system root's.
        {"docs.test", "/favicon.ico", 200, "icon of docs", "image/x-icon"},
        {"docs.test", "/robots.txt", 200, "User-agent: *", "text/plain"},
        // Links and a folder without an index (a front page too) go to the router, which needs the FPM that is not
        // running.
        {"docs.test", "/setup.html", 502, "", ""},
        {"docs.test", "/manual/", 502, "", ""},
        {"docs.test", "/images/", 502, "", ""},
        // So do the pages with a hidden part on their path, never sent as they are.
        {"docs.test", "/.git/notes.html", 502, "", ""},
        {"docs.test", "/drafts/.plan.htm", 502, "", ""},
        {"bare.test", "/style.css", 200, "p {}", "text/css"},
        {"bare.test", "/", 502, "", ""},
        {"linked.test", "/", 502, "", ""},
    };
    for (const Case& c : cases) {
        const Response r = get(port, c.host, c.path);
        const std::string what = (c.host + c.path).toStdString();
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.head.toStdString() << r.body.toStdString();
        EXPECT_TRUE(r.body.startsWith(c.body)) << what << ": " << r.body.toStdString();
        EXPECT_FALSE(r.body.contains("secret")) << what;
        if (!c.contentType.isEmpty()) {
            EXPECT_TRUE(r.head.contains("Content-Type: " + c.contentType)) << what << "\n" << r.head.toStdString();
        }
        if (c.status == 404) {
            EXPECT_TRUE(r.body.contains("<title>404 Not Found</title>")) << what;
            // Sent whole, with its length.
            EXPECT_TRUE(r.head.contains(QString("Content-Length: %1\r\n").arg(r.body.toUtf8().size())))
                << what << "\n"
                << r.head.toStdString();
        }
        if (c.status == 301) {
            EXPECT_TRUE(r.head.contains("/guide/\r\n")) << what << "\n" << r.head.toStdString();
        }
    }
    // The Studio's badge in a page and in nginx's 404 page, once, right after <head>: no PHP run answered them, so
    // they name none.
    for (const auto& [host, path] : {std::pair{"docs.test", "/guide/head.html"},
                                     std::pair{"docs.test", "/missing.html"}, std::pair{"front.test", "/"}}) {
        const Response r = get(port, host, path);
        EXPECT_TRUE(r.body.contains("<head><script>(function(){if(window.__PLIX_EARLY_ERRORS__)"))
            << path << ": " << r.body.toStdString();
        EXPECT_TRUE(
            r.body.contains("})})})();</script><script type=\"module\" src=\"/plix-studio/loader.js\"></script>"))
            << path << ": " << r.body.toStdString();
        EXPECT_EQ(r.body.count("/plix-studio/loader.js"), 1) << path;
        EXPECT_FALSE(r.body.contains("plix-request")) << path;
    }
    // Every name of the site shows the badge: its files make no ETag, and a conditional request for a file the badge
    // filter does not take gets 304 by its Last-Modified. The front page, which the filter always takes, is sent
    // without either: a request naming the ETag nginx would make for its file gets the page.
    const auto headerOf = [](const Response& r, const QString& name) {
        for (const QString& line : r.head.split("\r\n"))
            if (line.startsWith(name + ": ")) return line.mid(name.size() + 2).toUtf8();
        return QByteArray();
    };
    const Response styles = get(port, "docs.test", "/style.css");
    const QByteArray modified = headerOf(styles, "Last-Modified");
    ASSERT_FALSE(modified.isEmpty()) << styles.head.toStdString();
    EXPECT_TRUE(headerOf(styles, "ETag").isEmpty()) << styles.head.toStdString();
    const Response unchanged =
        request(port, "GET", "docs.test", "/style.css", {}, "If-Modified-Since: " + modified + "\r\n");
    EXPECT_EQ(unchanged.status, 304) << unchanged.head.toStdString();
    // The ETag nginx makes for a file: its time and size in hexadecimal.
    const auto etagOf = [](const QString& file) {
        const QFileInfo info(file);
        return QStringLiteral("\"%1-%2\"")
            .arg(info.lastModified().toSecsSinceEpoch(), 0, 16)
            .arg(info.size(), 0, 16)
            .toUtf8();
    };
    const QByteArray indexTag = etagOf(docs + "/index.html");
    const Response frontPage = request(port, "GET", "docs.test", "/", {}, "If-None-Match: " + indexTag + "\r\n");
    EXPECT_EQ(frontPage.status, 200) << frontPage.head.toStdString();
    EXPECT_EQ(frontPage.body, "<h1>Docs</h1>");
    EXPECT_TRUE(headerOf(frontPage, "ETag").isEmpty()) << frontPage.head.toStdString();
    // Ordinary refusals leave the error log alone.
    const std::string log = plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString());
    EXPECT_EQ(log.find("/docs/"), std::string::npos) << log;

    // The badge turned off for one site and on again while nginx runs: the Studio's settings saved as the
    // application saves them, the servers written again as the watcher of plix.json writes them, and nginx reloaded
    // (here by its signal: the application's reload goes through the helper). The answers of the reloaded
    // configuration are those of twenty new connections in a row, which no worker of the earlier one takes.
    const auto turned = [&](const QStringList& disabled, const std::function<bool()>& served) {
        PlixConfig::update([&](PlixConfig& config) { config.aiAssistant.disabledSites = disabled; });
        ServerConfiguration::writeStudioNginxSnippet();
        if (!writeSiteRootMap()) return false;
        const auto master = trackedPid(base() + "/.pid/nginx.pid", QStringLiteral("nginx"));
        if (!master || ::kill(pid_t(*master), SIGHUP) != 0) return false;
        int inRow = 0;
        return plix::testing::waitUntil([&] { return (inRow = served() ? inRow + 1 : 0) >= 20; }, 120000);
    };
    const auto badgedPage = [&] { return get(port, "docs.test", "/guide/head.html").body.contains("loader.js"); };
    ASSERT_TRUE(turned({"docs"}, [&] { return !badgedPage(); }));
    // Its pages and files go out as nginx sends a file: the ETag, Last-Modified and length of the file, nothing in
    // chunks, no badge; a conditional request gets 304 by either. Neither its 404 page has the badge, where another
    // site's pages still do.
    for (const auto& [path, file] : {std::pair{"/", "/index.html"}, std::pair{"/guide/head.html", "/guide/head.html"},
                                     std::pair{"/style.css", "/style.css"}}) {
        const Response r = get(port, "docs.test", path);
        const QFileInfo info(docs + file);
        EXPECT_EQ(r.status, 200) << path;
        EXPECT_EQ(headerOf(r, "ETag"), etagOf(docs + file)) << path << "\n" << r.head.toStdString();
        const QByteArray date =
            QLocale::c().toString(info.lastModified().toUTC(), "ddd, dd MMM yyyy hh:mm:ss 'GMT'").toUtf8();
        EXPECT_EQ(headerOf(r, "Last-Modified"), date) << path;
        EXPECT_EQ(headerOf(r, "Content-Length"), QByteArray::number(info.size())) << path;
        EXPECT_FALSE(r.head.contains("Transfer-Encoding")) << path << "\n" << r.head.toStdString();
        EXPECT_EQ(r.body.toStdString(), plix::testing::readFile((docs + file).toStdString())) << path;
        for (const QByteArray& condition : {"If-None-Match: " + etagOf(docs + file), "If-Modified-Since: " + date}) {
            const Response again = request(port, "GET", "docs.test", path, {}, condition + "\r\n");
            EXPECT_EQ(again.status, 304) << path << " " << condition.toStdString() << "\n" << again.head.toStdString();
        }
    }
    for (const auto& [host, path, badged] :
         {std::tuple{"docs.test", "/missing.html", false}, std::tuple{"bare.test", "/missing.html", true},
          std::tuple{"front.test", "/", true}}) {
        const Response r = get(port, host, path);
        const std::string what = std::string(host) + path;
        EXPECT_EQ(r.body.count("/plix-studio/loader.js"), badged ? 1 : 0) << what << ": " << r.body.toStdString();
        EXPECT_TRUE(r.body.contains(badged ? "<head><script>" : "<head><title>"))
            << what << ": " << r.body.toStdString();
    }
    // Turned on again: the badge is back in its page, once, and its files make no ETag again.
    ASSERT_TRUE(turned({}, badgedPage));
    const Response badgedAgain = get(port, "docs.test", "/guide/head.html");
    EXPECT_EQ(badgedAgain.body.count("/plix-studio/loader.js"), 1) << badgedAgain.body.toStdString();
    EXPECT_TRUE(headerOf(get(port, "docs.test", "/style.css"), "ETag").isEmpty());

    // A PHP file of the static site runs in FPM without the router (its location nested in that of hidden parts and
    // PHP names there); one below a hidden folder is still the router's, which does not run it.
    plix::testing::writeFile((docs + "/contact.php").toStdString(),
                             "<?php echo 'ran ', 6 * 7, count(get_included_files()) > 1 ? ' routed' : ' direct';");
    plix::testing::writeFile((docs + "/.git/hook.php").toStdString(), "<?php echo 'hook secret';");
    ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));
    const auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    const Response contact = get(port, "docs.test", "/contact.php");
    EXPECT_EQ(contact.status, 200) << contact.head.toStdString();
    EXPECT_EQ(contact.body, "ran 42 direct");
    const Response hook = get(port, "docs.test", "/.git/hook.php");
    EXPECT_FALSE(hook.body.contains("secret")) << hook.body.toStdString();
}

namespace {

// The internal API's page socket, where the app-server locations reach Plix: records every request head and
// answers the boot route as told (a retry to an upstream, or a plain page). It also listens on a loopback port,
// which nginx must never be sent to.
class BootStandIn {
public:
    BootStandIn() {
        listener_ = plix::testing::listenOnLoopback(port);
        thread_ = std::thread([this] { serve(listener_); });
    }
    ~BootStandIn() {
        for (const int fd : {listener_, pageListener_})
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        thread_.join();
        if (pageThread_.joinable()) pageThread_.join();
        ::close(listener_);
        if (pageListener_ >= 0) ::close(pageListener_);
    }
    // Listens on the page socket too, once the test's base folder is set.
    bool listenOnPageSocket(const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile::remove(path);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (size_t(name.size()) >= sizeof address.sun_path) return false;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        pageListener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (pageListener_ < 0 || ::bind(pageListener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(pageListener_, 16) != 0)
            return false;
        pageThread_ = std::thread([this] { serve(pageListener_); });
        return true;
    }
    void retryTo(const QString& upstream) {
        std::lock_guard guard(lock_);
        retryUpstream_ = upstream;
    }
    QStringList heads() {
        std::lock_guard guard(lock_);
        return heads_;
    }
    // The value of the header in the last request for the path.
    std::optional<QString> header(const QString& path, const QString& name) {
        const QStringList all = heads();
        for (qsizetype i = all.size() - 1; i >= 0; --i) {
            const QStringList lines = all[i].split("\r\n");
            if (lines.value(0).section(' ', 1, 1) != path) continue;
            for (const QString& line : lines.mid(1))
                if (line.section(':', 0, 0).compare(name, Qt::CaseInsensitive) == 0)
                    return line.section(':', 1).trimmed();
            return std::nullopt;
        }
        return std::nullopt;
    }

    int port = 0;

private:
    void serve(int listener) {
        for (;;) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0) return;
            QByteArray data;
            char buffer[4096];
            while (!data.contains("\r\n\r\n")) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0) break;
                data.append(buffer, got);
            }
            QByteArray answer;
            {
                std::lock_guard guard(lock_);
                heads_ << QString::fromUtf8(data.left(data.indexOf("\r\n\r\n")));
                if (data.startsWith("GET /app-server/boot ") && !retryUpstream_.isEmpty())
                    answer = "HTTP/1.1 200 OK\r\nX-Accel-Redirect: @plix_app_retry\r\nX-Plix-Upstream: " +
                             retryUpstream_.toUtf8() + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                else
                    answer = "HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\nboot stand-in";
            }
            for (qsizetype sent = 0; sent < answer.size();) {
                const ssize_t n = ::write(fd, answer.constData() + sent, size_t(answer.size() - sent));
                if (n <= 0) break;
                sent += n;
            }
            ::close(fd);
        }
    }

    int listener_ = -1;
    int pageListener_ = -1;
    std::thread thread_;
    std::thread pageThread_;
    std::mutex lock_;
    QStringList heads_;
    QString retryUpstream_;
};

// One app-server site's real dev process, its snapshots as the observer saw them.
struct RunningApp {
    std::shared_ptr<DevProcessSession> session;
    std::mutex lock;
    std::condition_variable changed;
    DevProcessSession::Snapshot last;

    RunningApp(const QString& name, const QString& folder) {
        auto site = AppServerSite::make(folder, AppServerConfig::read(folder));
        session =
            DevProcessSession::create(name, *site, [] { return std::optional<int>(plix::testing::freeLoopbackPort()); },
                                      {{"PATH", "/usr/bin:/bin"}, {"HOME", QDir::homePath()}});
        session->onChange = [this](const DevProcessSession::Snapshot& s) {
            std::lock_guard guard(lock);
            last = s;
            changed.notify_all();
        };
    }
    ~RunningApp() { stop(); }
    // The site's relay, where the state file sends nginx, as the manager keeps one.
    void relay(const QString& name) {
        auto made = AppServerWebConfig::listenRelay(name, AppServerWebConfig::runningPortOf(session));
        EXPECT_TRUE(made.has_value());
        if (made) relay_ = std::move(*made);
    }
    std::unique_ptr<platform::net::ProxyRelay> relay_;
    bool waitFor(DevProcessSession::State state, bool withPid) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30),
                                [&] { return last.state == state && bool(last.pid) == withPid; });
    }
    void stop() {
        std::promise<void> stopped;
        session->stop([&] { stopped.set_value(); });
        stopped.get_future().wait_for(std::chrono::seconds(30));
        session->queue().drain();
    }
};

class AppServerWebStack : public WebStack {
protected:
    void SetUp() override {
        WebStack::SetUp();
        if (IsSkipped()) return;
        // The stand-in is the internal API: its port is named in the configuration, and the error pages and the
        // app-server pieces reach it on its page socket.
        PlixConfig::update([this](PlixConfig& config) { config.apiPort = boot.port; });
        ASSERT_TRUE(boot.listenOnPageSocket(Paths::apiPageSocketPath()));
        writeErrorPagesWithAppServers();
        AppServerWebConfig::accessLogFolder();  // the manager's start makes it
        sites = base() + "/config/tessik/Sites";
    }

    void site(const QString& name, const QMap<QString, QByteArray>& files) {
        QDir().mkpath(sites + "/" + name);
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            QDir().mkpath(QFileInfo(sites + "/" + name + "/" + it.key()).absolutePath());
            plix::testing::writeFile((sites + "/" + name + "/" + it.key()).toStdString(), it.value().toStdString());
        }
    }

    BootStandIn boot;
    QString sites;
};

// The resources as an installed copy carries them, this build's nginx module among them, for a test's length.
struct BuiltNginxModule {
    BuiltNginxModule() { plix::testing::useResourcesWithBuiltNginxModule(); }
    ~BuiltNginxModule() { qunsetenv("PLIX_RESOURCES_DIR"); }
    BuiltNginxModule(const BuiltNginxModule&) = delete;
    BuiltNginxModule& operator=(const BuiltNginxModule&) = delete;
};

// What the PHP application server answers: what reached it.
const QByteArray kEchoApp =
    "<?php echo $_SERVER['REQUEST_METHOD'], '|', $_SERVER['REQUEST_URI'], '|', $_SERVER['HTTP_HOST'], '|', "
    "$_SERVER['HTTP_X_FORWARDED_HOST'] ?? '', '|', md5(file_get_contents('php://input'));";

}  // namespace

TEST_F(AppServerWebStack, AppSitesReachTheirAppsOrTheBootRouteAndPhpSitesStayWithFpm) {
    const QString include = base() + "/config/error_pages/app-server.conf";
    ASSERT_TRUE(QFileInfo::exists(include));
    ToolRun check = run(nginx, {"-t", "-e", base() + "/Log/nginx-error.log", "-c", mainConfig});
    ASSERT_EQ(check.status, 0) << check.out.toStdString();

    site("shop",
         {{"plix.yml", "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}} echo.php\n"}, {"echo.php", kEchoApp}});
    site("hello", {{"public/index.php", "<?php echo 'fpm ', PHP_SAPI;"}, {"go.mod", "module x\n"}});
    site("fresh", {{"go.mod", "module quandor.dev/app\n"}});
    site("declined", {{"Cargo.toml", "[package]\nname = \"x\"\n"}, {"readme.txt", "plain"}});
    ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));
    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();

    RunningApp shop("shop", sites + "/shop");
    shop.relay("shop");
    shop.session->start();
    ASSERT_TRUE(shop.waitFor(DevProcessSession::State::running, true)) << shop.last.output.join('\n').toStdString();
    const QString upstream = AppServerWebConfig::relayUpstream("shop");
    AppServerWebConfig::writeState({{"declined", std::chrono::system_clock::now()}}, {{"shop", shop.session}});

    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    // The app gets the request as it came, body included.
    QByteArray body;
    for (int i = 0; i < 20000; ++i) body += char(i % 251);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
    Response posted = request(port, "POST", "www.shop.test", "/orders?id=7", body);
    EXPECT_EQ(posted.status, 200) << posted.head.toStdString();
    EXPECT_EQ(posted.body, "POST|/orders?id=7|www.shop.test|www.shop.test|" + md5);
    // nginx logs a request once its answer has gone out: the line comes soon after.
    QString log;
    for (int i = 0; i < 1000 && !log.contains('\n'); ++i) {
        QFile file(base() + "/Log/app-server/shop.log");
        if (file.open(QIODevice::ReadOnly)) log = QString::fromUtf8(file.readAll());
        if (!log.contains('\n')) QThread::msleep(10);
    }
    EXPECT_TRUE(log.contains(" POST /orders?id=7 200 ")) << log.toStdString();

    // A PHP site, though it holds an app marker too, is FPM's.
    Response php = get(port, "hello.test", "/");
    EXPECT_EQ(php.body, "fpm fpm-fcgi") << php.head.toStdString();
    // A declined site is a plain site: neither its app nor the boot route sees it.
    EXPECT_EQ(get(port, "declined.test", "/readme.txt").body, "plain");

    // An app folder without an entry: the refusing upstream sends it to the boot route with the four headers, and
    // the boot route's retry sends the original request, method and body, to the app it names.
    boot.retryTo(upstream);
    Response booted = request(port, "POST", "fresh.test", "/start?x=1", body);
    EXPECT_EQ(booted.status, 200) << booted.head.toStdString()
                                  << plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString());
    EXPECT_EQ(booted.body, "POST|/start?x=1|fresh.test|fresh.test|" + md5);
    EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Site"), "fresh");
    EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Method"), "POST");
    EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Uri"), "/start?x=1");
    EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Upstream"), "127.0.0.1:9");
    EXPECT_EQ(boot.header("/app-server/boot", "Content-Length"), std::nullopt);
    const QStringList heads = boot.heads();
    ASSERT_FALSE(heads.isEmpty());
    EXPECT_TRUE(heads.last().startsWith("GET /app-server/boot HTTP/1.")) << heads.last().toStdString();

    // The app has stopped, the state file still names it: the boot route hears which upstream failed.
    boot.retryTo({});
    shop.stop();
    Response stale = get(port, "shop.test", "/again");
    EXPECT_EQ(stale.body, "boot stand-in") << stale.head.toStdString();
    EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Site"), "shop");
    EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Upstream"), upstream);
}

// An app (or whoever holds its port) answering with X-Accel-Redirect and Plix's own headers: nginx follows none of
// them and passes the answer on as a plain one, so an app cannot make nginx fetch other loopback ports or files.
TEST_F(AppServerWebStack, AnAppsAccelRedirectAndPlixHeadersArePassedOnAsAPlainAnswer) {
    const QString secret = base() + "/secret.txt";
    plix::testing::writeFile(secret.toStdString(), "secret file");
    site("shop", {{"plix.yml", "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}} accel.php\n"},
                  {"accel.php",
                   "<?php header('X-Accel-Redirect: ' . $_GET['to']);\n"
                   "header('X-Plix-Upstream: ' . $_GET['up']);\n"
                   "header('X-Plix-Site: other');\n"
                   "echo 'the app answer';\n"}});
    RunningApp shop("shop", sites + "/shop");
    shop.relay("shop");
    shop.session->start();
    ASSERT_TRUE(shop.waitFor(DevProcessSession::State::running, true)) << shop.last.output.join('\n').toStdString();
    AppServerWebConfig::writeState({}, {{"shop", shop.session}});
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    // The boot stand-in's loopback port answers "boot stand-in" to anything but a boot: nginx must not be sent there.
    const QString elsewhere = "127.0.0.1:" + QString::number(boot.port);
    for (const QString& to : {QString("@plix_app_retry"), QString("@plix_app_boot"), "/plix-static-files" + secret,
                              QString("/__plix/app-server/status")}) {
        SCOPED_TRACE(to.toStdString());
        const Response answer =
            get(port, "shop.test", "/?to=" + QString::fromLatin1(QUrl::toPercentEncoding(to)) + "&up=" + elsewhere);
        EXPECT_EQ(answer.status, 200) << answer.head.toStdString();
        EXPECT_EQ(answer.body, "the app answer");
        EXPECT_FALSE(answer.head.contains("X-Plix-", Qt::CaseInsensitive)) << answer.head.toStdString();
    }
    // Nothing reached the internal API's port: no retry elsewhere, no boot, no status.
    EXPECT_EQ(boot.heads(), QStringList());
}

TEST_F(AppServerWebStack, TheStatusRouteNamesTheSiteOnlyForHostsThatNameOne) {
    site("shop", {{"go.mod", "module x\n"}});
    // A folder whose name Plix refuses as a site name is no site, app marker or not.
    site("x\\y", {{"go.mod", "module x\n"}});
    AppServerWebConfig::writeState({}, AppServerWebConfig::Sessions{});
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    struct Case {
        QString host;
        QString site;  // what reaches the internal API as X-Plix-Site
    };
    const Case cases[] = {
        {"shop.test", "shop"}, {"www.shop.test", "shop"}, {"SHOP.test", "shop"},
        {"nosuch.test", ""},   {"x\\y.test", ""},         {"x\\shop.test", ""},
    };
    for (const Case& c : cases) {
        // Plix's own routes go to Plix even on an app site whose app is not running.
        Response r = get(port, c.host, "/__plix/app-server/status");
        EXPECT_EQ(r.body, "boot stand-in") << c.host.toStdString() << ": " << r.head.toStdString();
        EXPECT_EQ(boot.header("/app-server/status", "X-Plix-Site").value_or(""), c.site) << c.host.toStdString();
    }
    // No access log outside the log folder was made for any of them.
    EXPECT_EQ(QDir(base() + "/Log/app-server").entryList(QDir::Files), QStringList{});
}

// The site map names the plain PHP sites, which nginx serves without asking the script: an entry of the state file
// for such a site changes nothing, until a project file makes it a site the script decides again.
// Requests one after another on one client connection, each answer read whole (by its length, or its chunks up to
// the last); the bodies.
QStringList keptRequests(int port, const QString& host, const QStringList& paths) {
    QTcpSocket s;
    s.connectToHost("127.0.0.1", quint16(port));
    if (!s.waitForConnected(5000)) return {};
    QStringList bodies;
    QByteArray data;
    // The end of the first answer in data and its body; -1 while it is not whole.
    auto answer = [&](QByteArray& body) -> qsizetype {
        const qsizetype split = data.indexOf("\r\n\r\n");
        if (split < 0) return -1;
        const QString head = QString::fromLatin1(data.left(split)).toLower();
        const auto length = QRegularExpression("\r\ncontent-length: (\\d+)").match(head);
        if (length.hasMatch()) {
            const qsizetype end = split + 4 + length.captured(1).toInt();
            body = data.mid(split + 4, end - split - 4);
            return data.size() >= end ? end : -1;
        }
        body.clear();
        for (qsizetype at = split + 4;;) {
            const qsizetype line = data.indexOf("\r\n", at);
            bool ok = false;
            const qsizetype size = line < 0 ? 0 : data.mid(at, line - at).toLongLong(&ok, 16);
            if (!ok || data.size() < line + 2 + size + 2) return -1;
            if (size == 0) return line + 4;
            body += data.mid(line + 2, size);
            at = line + 2 + size + 2;
        }
    };
    for (const QString& path : paths) {
        s.write(QStringLiteral("GET %1 HTTP/1.1\r\nHost: %2\r\n\r\n").arg(path, host).toUtf8());
        QByteArray body;
        qsizetype end;
        while ((end = answer(body)) < 0) {
            if (!s.waitForReadyRead(10000)) return bodies;
            data += s.readAll();
        }
        bodies << QString::fromUtf8(body);
        data.remove(0, end);
    }
    return bodies;
}

// A Node app that answers with the number of connections it accepted so far.
const QMap<QString, QByteArray> kCountingApp{
    {"plix.yml", "app_server:\n  command: node server.js {{port}}\n"},
    {"server.js",
     "let accepted = 0;\n"
     "const server = require('http').createServer((request, response) => response.end(String(accepted)));\n"
     "server.on('connection', () => accepted++);\n"
     "server.listen(Number(process.argv[2]), '127.0.0.1');\n"}};

TEST_F(AppServerWebStack, AnAppThatKeepsConnectionsKeepsOneFromNginxThroughTheRelayAndOneThatClosesIsStillServed) {
    site("catalog", kCountingApp);
    site("shop",
         {{"plix.yml", "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}} echo.php\n"}, {"echo.php", kEchoApp}});
    if (program("node").isEmpty()) PLIX_SKIP_MISSING_PROGRAM() << "node is needed (scripts/install-deps.sh)";
    ASSERT_TRUE(writeSiteRootMap());
    const QString upstreams = QString::fromStdString(plix::testing::readFile(appRelayUpstreamsPath().toStdString()));
    EXPECT_TRUE(upstreams.contains("upstream " + appRelayUpstreamName("catalog") + " {\n    server \"unix:" +
                                   AppServerWebConfig::relaySocketPath("catalog") + "\";\n    keepalive 8;\n}\n"))
        << upstreams.toStdString();

    RunningApp catalog("catalog", sites + "/catalog"), shop("shop", sites + "/shop");
    for (RunningApp* app : {&catalog, &shop}) {
        app->relay(app->session->site);
        app->session->start();
        ASSERT_TRUE(app->waitFor(DevProcessSession::State::running, true)) << app->last.output.join('\n').toStdString();
    }
    AppServerWebConfig::writeState({}, {{"catalog", catalog.session}, {"shop", shop.session}});
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    // One connection from the client to nginx, so one worker: that worker's connection to the relay, and the
    // relay's to the app, serve every request.
    // (The session's own probes of the port count too: the figure is the same for every request, not 1.)
    const QStringList counts = keptRequests(port, "catalog.test", {"/a", "/b", "/c", "/d"});
    ASSERT_EQ(counts.size(), 4) << plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString());
    EXPECT_EQ(counts, QStringList(4, counts.first()));
    // An app that closes every connection gets each request on a new one, and answers them all.
    const QString noBody = QString::fromLatin1(QCryptographicHash::hash({}, QCryptographicHash::Md5).toHex());
    EXPECT_EQ(keptRequests(port, "shop.test", {"/1", "/2", "/3"}),
              (QStringList{"GET|/1|shop.test|shop.test|" + noBody, "GET|/2|shop.test|shop.test|" + noBody,
                           "GET|/3|shop.test|shop.test|" + noBody}));

    // The app gone, the kept connections go with it: the next request finds no app and reaches the boot route.
    catalog.stop();
    EXPECT_EQ(get(port, "catalog.test", "/later").body, "boot stand-in");
    EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Site"), "catalog");
}

TEST_F(AppServerWebStack, NginxReachesTheAppItselfChecksEachNewConnectionAndFollowsTheAppToANewPort) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "playing the other account needs root";
    if (program("node").isEmpty()) PLIX_SKIP_MISSING_PROGRAM() << "node is needed (scripts/install-deps.sh)";
    const BuiltNginxModule module;
    const auto loads = NginxAppModule::loads();
    ASSERT_TRUE(loads.has_value()) << loads.error().toStdString();
    ASSERT_TRUE(NginxAppModule::writeLoadFile());
    ASSERT_TRUE(NginxAppModule::inUse());
    site("catalog", kCountingApp);
    ASSERT_TRUE(writeSiteRootMap());
    const QString upstreams = QString::fromStdString(plix::testing::readFile(appRelayUpstreamsPath().toStdString()));
    EXPECT_TRUE(upstreams.contains("plix_app_port \"" + appServerPortFile("catalog") + "\";"))
        << upstreams.toStdString();

    // No relay listens: what answers came from nginx's own connection to the app.
    RunningApp catalog("catalog", sites + "/catalog");
    catalog.session->start();
    ASSERT_TRUE(catalog.waitFor(DevProcessSession::State::running, true))
        << catalog.last.output.join('\n').toStdString();
    const int first = *catalog.last.port;
    AppServerWebConfig::writeState({}, {{"catalog", catalog.session}});
    EXPECT_EQ(plix::testing::readFile(appServerPortFile("catalog").toStdString()), std::to_string(first) + "\n");
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    const QStringList counts = keptRequests(port, "catalog.test", {"/a", "/b", "/c"});
    ASSERT_EQ(counts.size(), 3) << plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString());
    EXPECT_EQ(counts, QStringList(3, counts.first())) << "one kept connection serves every request";

    // The app gone and another account on its port while the state still names it: the connection nginx made is
    // refused before a byte went, as a failed connect, so the request reaches the boot route.
    catalog.stop();
    plix::testing::ForeignListener squatter(65534, first, AF_INET, plix::testing::ForeignListener::Serving::answer);
    ASSERT_TRUE(squatter.listening());
    plix::testing::writeFile(appServerPortFile("catalog").toStdString(), std::to_string(first) + "\n");
    EXPECT_EQ(get(port, "catalog.test", "/taken").body, "boot stand-in");
    EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Site"), "catalog");
    EXPECT_EQ(squatter.leave(), "") << "the squatter was sent bytes";
    EXPECT_TRUE(QString::fromStdString(plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString()))
                    .contains("the app's port is held by another account (uid 65534): nothing was sent to it"));

    // Started again on another port, the app is reached there, with no reload.
    catalog.session->start();
    ASSERT_TRUE(catalog.waitFor(DevProcessSession::State::running, true))
        << catalog.last.output.join('\n').toStdString();
    ASSERT_NE(*catalog.last.port, first);
    AppServerWebConfig::writeState({}, {{"catalog", catalog.session}});
    const Response again = get(port, "catalog.test", "/again");
    EXPECT_EQ(again.status, 200) << again.head.toStdString();
    bool counted = false;
    again.body.toInt(&counted);
    EXPECT_TRUE(counted) << again.body.toStdString();
}

// Through Plix's module a site's requests are logged a line a second by each nginx worker: Plix reads only when the
// log was last written (the idle stop), which that tells as well as a line a request.
TEST_F(AppServerWebStack, ThroughPlixsModuleEachWorkerLogsASitesRequestsOnceASecond) {
    const BuiltNginxModule module;
    ASSERT_TRUE(NginxAppModule::writeLoadFile());
    ASSERT_TRUE(NginxAppModule::inUse());
    writeErrorPagesWithAppServers();  // again, now that the module's variable may be used
    site("shop",
         {{"plix.yml", "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}} echo.php\n"}, {"echo.php", kEchoApp}});
    ASSERT_TRUE(writeSiteRootMap());
    RunningApp shop("shop", sites + "/shop");
    shop.session->start();
    ASSERT_TRUE(shop.waitFor(DevProcessSession::State::running, true)) << shop.last.output.join('\n').toStdString();
    AppServerWebConfig::writeState({}, {{"shop", shop.session}});
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    const QString log = base() + "/Log/app-server/shop.log";
    auto lines = [&] {
        return QString::fromStdString(plix::testing::readFile(log.toStdString())).split('\n', Qt::SkipEmptyParts);
    };
    // One client connection, so one worker: the first request is logged, and no two lines share a second.
    QStringList paths;
    for (int i = 0; i < 30; ++i) paths << QStringLiteral("/r%1").arg(i);
    ASSERT_EQ(keptRequests(port, "shop.test", paths).size(), 30)
        << plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString());
    const qint64 sent = QDateTime::currentSecsSinceEpoch();
    // nginx writes a line once its answer went out.
    ASSERT_TRUE(apptest::eventually([&] { return !lines().isEmpty(); }));
    const QStringList burst = lines();
    EXPECT_TRUE(burst.first().contains(" GET /r0 200 ")) << burst.join('\n').toStdString();
    QSet<QString> seconds;
    for (const QString& line : burst) seconds.insert(line.section(' ', 0, 0));
    EXPECT_EQ(seconds.size(), burst.size()) << burst.join('\n').toStdString();

    // A request in a later second is logged again.
    ASSERT_TRUE(apptest::eventually([&] { return QDateTime::currentSecsSinceEpoch() > sent; }));
    EXPECT_EQ(get(port, "shop.test", "/later").status, 200);
    EXPECT_TRUE(apptest::eventually([&] { return lines().join('\n').contains(" GET /later 200 "); }))
        << lines().join('\n').toStdString();
}

// Through Plix's module an app's stream reaches the client while the app still holds the rest, from an app that keeps
// its connection (a chunked answer) as from one that closes it (an answer that ends with the connection).
TEST_F(AppServerWebStack, ThroughPlixsModuleAStreamReachesTheClientWhileTheAppHoldsTheRest) {
    if (program("node").isEmpty()) PLIX_SKIP_MISSING_PROGRAM() << "node is needed (scripts/install-deps.sh)";
    const BuiltNginxModule module;
    ASSERT_TRUE(NginxAppModule::writeLoadFile());
    ASSERT_TRUE(NginxAppModule::inUse());
    writeErrorPagesWithAppServers();
    // Each app sends its first part at once and the rest only when the test says so.
    site("catalog",
         {{"plix.yml", "app_server:\n  command: node server.js {{port}}\n"},
          {"server.js",
           "const held = [];\n"
           "require('http').createServer((request, response) => {\n"
           "    if (request.url === '/go') { held.splice(0).forEach(r => r.end(' second')); response.end(); }\n"
           "    else { response.write('first'); held.push(response); }\n"
           "}).listen(Number(process.argv[2]), '127.0.0.1');\n"}});
    site("shop", {{"plix.yml", "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}} stream.php\n"},
                  {"stream.php",
                   "<?php echo 'first'; ob_flush(); flush();\n"
                   "for ($i = 0; $i < 3000 && !file_exists(__DIR__ . '/go'); $i++) usleep(10000);\n"
                   "echo ' second';\n"}});
    ASSERT_TRUE(writeSiteRootMap());
    RunningApp catalog("catalog", sites + "/catalog"), shop("shop", sites + "/shop");
    catalog.session->start();
    shop.session->start();
    ASSERT_TRUE(catalog.waitFor(DevProcessSession::State::running, true))
        << catalog.last.output.join('\n').toStdString();
    ASSERT_TRUE(shop.waitFor(DevProcessSession::State::running, true)) << shop.last.output.join('\n').toStdString();
    AppServerWebConfig::writeState({}, {{"catalog", catalog.session}, {"shop", shop.session}});
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    const struct {
        QString site;
        std::function<void()> go;
    } apps[] = {{"catalog", [&] { EXPECT_EQ(get(port, "catalog.test", "/go").status, 200); }},
                {"shop", [&] { plix::testing::writeFile((sites + "/shop/go").toStdString(), ""); }}};
    for (const auto& app : apps) {
        SCOPED_TRACE(app.site.toStdString());
        QTcpSocket client;
        client.connectToHost("127.0.0.1", quint16(port));
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write(QStringLiteral("GET /stream HTTP/1.1\r\nHost: %1.test\r\n\r\n").arg(app.site).toUtf8());
        QByteArray data;
        while (!data.contains("first") && client.waitForReadyRead(10000)) data += client.readAll();
        EXPECT_TRUE(data.contains("first")) << data.toStdString();
        EXPECT_FALSE(data.contains("second")) << data.toStdString();
        app.go();
        while (!data.endsWith("0\r\n\r\n") && client.waitForReadyRead(10000)) data += client.readAll();
        const QByteArray body = data.mid(data.indexOf("\r\n\r\n") + 4);
        EXPECT_TRUE(data.startsWith("HTTP/1.1 200 ")) << data.toStdString();
        EXPECT_TRUE(body.endsWith("0\r\n\r\n")) << data.toStdString();
        // The parts in their chunks, in order.
        EXPECT_TRUE(body.contains("first")) << data.toStdString();
        EXPECT_LT(body.indexOf("first"), body.indexOf(" second")) << data.toStdString();
    }
}

TEST_F(AppServerWebStack, PlainPhpSitesOfTheSiteMapAreNotAskedOfTheScript) {
    site("hello", {{"public/index.php", "<?php echo 'fpm ', PHP_SAPI;"}});
    site("fresh", {{"go.mod", "module quandor.dev/app\n"}});
    ASSERT_TRUE(writeSiteRootMap());
    const QString hosts = QString::fromStdString(plix::testing::readFile(plainPhpHostsPath().toStdString()));
    EXPECT_TRUE(hosts.contains("\nhello.test \"\";\n*.hello.test \"\";\n")) << hosts.toStdString();
    EXPECT_FALSE(hosts.contains("fresh")) << hosts.toStdString();
    // An upstream that refuses: a site the script routes by it reaches the boot route.
    plix::testing::writeFile((base() + "/config/app-servers.json").toStdString(),
                             R"({"sites":{"hello":{"upstream":"127.0.0.1:9"}}})");
    ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));
    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    {
        Server web(nginx, nginxArgs());
        ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
        EXPECT_EQ(get(port, "hello.test", "/").body, "fpm fpm-fcgi");
        EXPECT_EQ(get(port, "www.hello.test", "/").body, "fpm fpm-fcgi");
        // An app-server site of the map is routed by the map and the state folder, never by the script, which
        // would serve it as it is by this state file.
        plix::testing::writeFile((base() + "/config/app-servers.json").toStdString(),
                                 R"({"sites":{"fresh":{"upstream":""},"hello":{"upstream":"127.0.0.1:9"}}})");
        EXPECT_EQ(get(port, "fresh.test", "/").body, "boot stand-in");
        EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Site"), "fresh");
        EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Upstream"), "127.0.0.1:9");
        EXPECT_EQ(get(port, "www.fresh.test", "/x").body, "boot stand-in");
        const QString state = AppServerWebConfig::stateFolder();
        // Declined: served as it is, without a new server or a reload.
        plix::testing::writeFile((state + "fresh.declined").toStdString(), "");
        Response declined = get(port, "fresh.test", "/go.mod");
        EXPECT_EQ(declined.body.trimmed(), "module quandor.dev/app") << declined.head.toStdString();
        // Running: the boot route hears of a failure at the running app's relay by its upstream.
        ASSERT_TRUE(QFile::rename(state + "fresh.declined", state + "fresh.running"));
        EXPECT_EQ(get(port, "fresh.test", "/y").body, "boot stand-in");
        EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Upstream"), AppServerWebConfig::relayUpstream("fresh"));
        // Plix's own routes stay Plix's on such a site.
        const auto boots = [&] { return boot.heads().filter("GET /app-server/boot ").size(); };
        const qsizetype before = boots();
        get(port, "fresh.test", "/plix-studio/x");
        get(port, "fresh.test", "/__plix/x");
        EXPECT_EQ(boots(), before);
        QFile::remove(state + "fresh.running");
    }
    site("hello", {{"plix.yml", "app_server:\n  command: ./serve\n"}});
    ASSERT_TRUE(writeSiteRootMap());
    EXPECT_FALSE(QString::fromStdString(plix::testing::readFile(plainPhpHostsPath().toStdString())).contains("hello"));
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    EXPECT_EQ(get(port, "hello.test", "/").body, "boot stand-in");
    EXPECT_EQ(boot.header("/app-server/boot", "X-Plix-Site"), "hello");
}

namespace {

// nginx with the generated app-server pieces in front of the real internal API server and a real manager.
class AppServerBoot : public WebStack {
protected:
    void SetUp() override {
        WebStack::SetUp();
        if (IsSkipped()) return;
        apiPort = plix::testing::freeLoopbackPort(SOCK_STREAM);
        PlixConfig::update([this](PlixConfig& config) { config.apiPort = apiPort; });
        writeErrorPagesWithAppServers();
        sites = base() + "/config/tessik/Sites";
        manager = AppServerManager::create();
        manager->start();
        api = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(), nullptr);
        api->sendPortToHelper = [](quint16) {};
        api->appServerManager = [this]() -> AppServerManager& { return *manager; };
        api->start();
        ASSERT_EQ(api->status(), ServiceStatus::active) << api->logs().toStdString();
    }
    void TearDown() override {
        if (api) api->stop();
        if (manager) apptest::stopEverything(*manager);
        qunsetenv("PLIX_RESOURCES_DIR");
    }
    void site(const QString& name, const QMap<QString, QByteArray>& files) {
        for (auto it = files.constBegin(); it != files.constEnd(); ++it) {
            QDir().mkpath(QFileInfo(sites + "/" + name + "/" + it.key()).absolutePath());
            plix::testing::writeFile((sites + "/" + name + "/" + it.key()).toStdString(), it.value().toStdString());
        }
    }
    std::shared_ptr<DevProcessSession> session(const QString& name) {
        std::shared_ptr<DevProcessSession> found;
        manager->queue().syncFor([&] { found = manager->existingSession(name); }, std::chrono::seconds(30));
        return found;
    }
    QString errorLog() {
        return QString::fromStdString(plix::testing::readFile((base() + "/Log/nginx-error.log").toStdString()));
    }
    void portTakenInARestart(bool throughTheModule);

    int apiPort = 0;
    QString sites;
    std::shared_ptr<AppServerManager> manager;
    std::unique_ptr<InternalAPIServer> api;
};

const QByteArray kPageAccept = "Accept: text/html,application/xhtml+xml\r\n";

// Opens the fifo for writing (once the app's shell reads it) and writes a line: the watcher's cue.
bool cue(const QString& fifo) {
    const int fd = ::open(fifo.toLocal8Bit().constData(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, "go\n", 3) == 3;
    ::close(fd);
    return written;
}

}  // namespace

TEST_F(AppServerBoot, TheFirstRequestStartsTheAppAndIsAnsweredByIt) {
    site("shop",
         {{"plix.yml", "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}} echo.php\n"}, {"echo.php", kEchoApp}});
    // Builds for a while, then serves.
    site(
        "slow",
        {{"plix.yml",
          "app_server:\n  command: echo '   Compiling slow v0.1.0'; sleep 6; exec php8.2 -S 127.0.0.1:{{port}} echo.php\n"},
         {"echo.php", kEchoApp}});
    site("broken", {{"plix.yml", "app_server:\n  command: echo 'cannot open the database'; exit 1\n"}});
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    // A POST reaches the app it started, body intact, through the retry.
    QByteArray body;
    for (int i = 0; i < 20000; ++i) body += char(i % 251);
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(body, QCryptographicHash::Md5).toHex());
    Response posted = request(port, "POST", "shop.test", "/orders?id=7", body);
    EXPECT_EQ(posted.status, 200) << posted.head.toStdString() << errorLog().toStdString();
    EXPECT_EQ(posted.body, "POST|/orders?id=7|shop.test|shop.test|" + md5);
    ASSERT_TRUE(session("shop"));
    EXPECT_EQ(session("shop")->snapshot().state, DevProcessSession::State::running);
    // The next request goes to the app without the boot route: the state file names its upstream.
    EXPECT_EQ(get(port, "www.shop.test", "/").status, 200);

    // Status and restart under the site's own host.
    Response status = get(port, "shop.test", "/__plix/app-server/status");
    EXPECT_EQ(status.status, 200) << status.head.toStdString();
    EXPECT_TRUE(status.body.contains("\"state\":\"running\"")) << status.body.toStdString();
    const auto pid = session("shop")->snapshot().pid;
    // Another account reaches the site's server, which runs as the user: without the page's token nothing restarts.
    // Only root can play the other account.
    if (::geteuid() == 0) {
        const std::string strangers = plix::testing::outputAsUser(65534, [&] {
            return rawStatusLine(
                port, "POST /__plix/app-server/restart HTTP/1.1\r\nHost: shop.test\r\nOrigin: http://shop.test:" +
                          std::to_string(port) + "\r\nX-Plix-Token: forged\r\nContent-Length: 0\r\n\r\n");
        });
        EXPECT_EQ(strangers, "HTTP/1.1 403 Forbidden");
    }
    EXPECT_EQ(request(port, "POST", "shop.test", "/__plix/app-server/restart").status, 403) << "no token at all";
    EXPECT_EQ(session("shop")->snapshot().pid, pid);
    // The Studio's token for the site, asked of Plix on the API port by a program of the user's own, which sends no
    // Origin (a browser always does): a page of the site gets none.
    const QByteArray pageOrigin = "http://shop.test:" + QByteArray::number(port);
    const QByteArray studio;
    EXPECT_EQ(request(apiPort, "POST", QString("127.0.0.1:%1").arg(apiPort), "/studio/token?site=shop.test", {},
                      "Origin: " + pageOrigin + "\r\n")
                  .status,
              403)
        << "no token for a page of the site";
    const Response minted =
        request(apiPort, "POST", QString("127.0.0.1:%1").arg(apiPort), "/studio/token?site=shop.test", {}, studio);
    ASSERT_EQ(minted.status, 200) << minted.head.toStdString() << minted.body.toStdString();
    const QByteArray token = QJsonDocument::fromJson(minted.body.toUtf8()).object()["token"].toString().toUtf8();
    const QByteArray withToken = "Origin: " + pageOrigin + "\r\nX-Plix-Token: " + token + "\r\n";
    Response restart = request(port, "POST", "shop.test", "/__plix/app-server/restart", {}, withToken);
    EXPECT_EQ(restart.status, 202) << restart.head.toStdString();
    EXPECT_EQ(restart.body, R"({"restarting":true})");
    for (int i = 0; i < 3000; ++i) {
        const auto s = session("shop")->snapshot();
        if (s.state == DevProcessSession::State::running && s.pid && s.pid != pid) break;
        QThread::msleep(10);
    }
    EXPECT_NE(session("shop")->snapshot().pid, pid);
    EXPECT_EQ(session("shop")->snapshot().state, DevProcessSession::State::running);
    // A token is good once; a page of another origin may not drive it.
    EXPECT_EQ(request(port, "POST", "shop.test", "/__plix/app-server/restart", {}, withToken).status, 403)
        << "replayed";
    Response foreign =
        request(port, "POST", "shop.test", "/__plix/app-server/restart", {}, "Origin: https://evil.example\r\n");
    EXPECT_EQ(foreign.status, 403) << foreign.head.toStdString();

    // A browser gets the state page while the app builds, then the app.
    Response page = request(port, "GET", "slow.test", "/", {}, kPageAccept);
    EXPECT_EQ(page.status, 503) << page.head.toStdString();
    EXPECT_TRUE(page.head.contains("Content-Type: text/html; charset=utf-8")) << page.head.toStdString();
    // What the app prints while it builds goes to the site's page with its token, not into the page nginx serves.
    EXPECT_FALSE(page.body.contains("v0.1.0")) << page.body.toStdString();
    const QByteArray slowPage = "http://slow.test:" + QByteArray::number(port);
    const Response slowToken =
        request(apiPort, "POST", QString("127.0.0.1:%1").arg(apiPort), "/studio/token?site=slow.test", {}, studio);
    const QByteArray slowTokenHeader =
        "X-Plix-Token: " + QJsonDocument::fromJson(slowToken.body.toUtf8()).object()["token"].toString().toUtf8() +
        "\r\n";
    const QString slowOwn = request(port, "GET", "slow.test", "/__plix/app-server/status", {}, slowTokenHeader).body;
    EXPECT_TRUE(slowOwn.contains("\"state\":\"starting\"") && slowOwn.contains("Compiling slow v0.1.0"))
        << slowOwn.toStdString();
    const QString slowBare = request(port, "GET", "slow.test", "/__plix/app-server/status").body;
    EXPECT_FALSE(slowBare.contains("v0.1.0")) << slowBare.toStdString();
    Response app;
    for (int i = 0; i < 100 && app.status != 200; ++i) {
        app = request(port, "GET", "slow.test", "/", {}, kPageAccept);
        if (app.status != 200) QThread::msleep(200);
    }
    EXPECT_EQ(app.status, 200) << app.head.toStdString();
    EXPECT_EQ(app.body, "GET|/|slow.test|slow.test|" +
                            QString::fromLatin1(QCryptographicHash::hash("", QCryptographicHash::Md5).toHex()));

    // A failing command: 500 with its last line, and again at once.
    Response failed = get(port, "broken.test", "/");
    EXPECT_EQ(failed.status, 500) << failed.head.toStdString();
    EXPECT_TRUE(failed.body.contains("\"state\":\"failed\"")) << failed.body.toStdString();
    EXPECT_TRUE(failed.body.contains("\"exitCode\":1")) << failed.body.toStdString();
    EXPECT_FALSE(failed.body.contains("exited with code")) << "the output, without the page's token";
    const qint64 lines = session("broken")->snapshot().outputCount;
    Response again = get(port, "broken.test", "/");
    EXPECT_EQ(again.status, 500);
    EXPECT_EQ(session("broken")->snapshot().outputCount, lines) << "not run again within 2 s";

    // What the command printed goes only to a page of its own site with that page's token: another account, and a
    // page of another site with a token of its own, learn the state alone.
    auto tokenFor = [&](const QByteArray& site) {
        const Response minted = request(apiPort, "POST", QString("127.0.0.1:%1").arg(apiPort),
                                        "/studio/token?site=" + QString::fromUtf8(site), {}, studio);
        return QJsonDocument::fromJson(minted.body.toUtf8()).object()["token"].toString().toUtf8();
    };
    auto brokenStatus = [&](const QByteArray& headers) {
        return request(port, "GET", "broken.test", "/__plix/app-server/status", {}, headers).body;
    };
    const QByteArray brokenPage = "http://broken.test:" + QByteArray::number(port);
    const QString own = brokenStatus("X-Plix-Token: " + tokenFor("broken.test") + "\r\n");
    EXPECT_TRUE(own.contains("cannot open the database")) << own.toStdString();
    const QList<QByteArray> withoutOwnToken{
        QByteArray(), "X-Plix-Token: " + tokenFor("shop.test") + "\r\n",
        "Origin: " + brokenPage + "\r\nX-Plix-Token: " + tokenFor("shop.test") + "\r\n", "X-Plix-Token: forged\r\n"};
    for (const QByteArray& headers : withoutOwnToken) {
        const QString bare = brokenStatus(headers);
        EXPECT_TRUE(bare.contains("\"state\":\"failed\"")) << headers.toStdString() << bare.toStdString();
        EXPECT_TRUE(bare.contains("\"output\":[]")) << headers.toStdString() << bare.toStdString();
    }
    // The shop's page may restart the shop's app, not this one.
    EXPECT_EQ(request(port, "POST", "broken.test", "/__plix/app-server/restart", {},
                      "Origin: " + pageOrigin + "\r\nX-Plix-Token: " + tokenFor("shop.test") + "\r\n")
                  .status,
              403);
    EXPECT_EQ(request(port, "POST", "broken.test", "/__plix/app-server/restart", {},
                      "Origin: " + brokenPage + "\r\nX-Plix-Token: " + tokenFor("shop.test") + "\r\n")
                  .status,
              403);
    EXPECT_EQ(session("broken")->snapshot().outputCount, lines) << "not restarted";
    if (::geteuid() == 0) {
        const std::string strangers = plix::testing::outputAsUser(65534, [&] {
            return rawAnswer(port,
                             "GET /__plix/app-server/status HTTP/1.1\r\nHost: broken.test\r\n"
                             "X-Plix-Token: forged\r\nConnection: close\r\n\r\n");
        });
        EXPECT_NE(strangers.find("\"state\":\"failed\""), std::string::npos) << strangers;
        EXPECT_EQ(strangers.find("cannot open the database"), std::string::npos) << strangers;
    }
}

// A watcher's app: its command keeps running while its server closes the port and opens it again. Another account
// binds the port in the gap: no request of the site reaches it, the page says the app is not running, the app's
// log names the port, and once the app listens again the site is the app's again.
// The app's server goes while its command stays, another account takes the port, and the app listens there again:
// the other account gets nothing, the page says the app is not running, the site comes back without a restart.
void AppServerBoot::portTakenInARestart(bool throughTheModule) {
    const QString fifo = sites + "/watch/cue";
    // A read that opens the fifo while the last cue's writer still holds it gets no line, only that writer's end:
    // it waits for the next cue, so that one cue is one step.
    site("watch", {{"plix.yml",
                    "app_server:\n  command: while :; do php8.2 -S 127.0.0.1:{{port}} page.php & server=$!; "
                    "until read line < cue; do :; done; kill $server; wait $server; "
                    "until read line < cue; do :; done; done\n"},
                   {"page.php", "<?php echo 'own app ', $_SERVER['REQUEST_URI'];"}});
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    // With Plix's module, nginx connects to the app of a site of the site list itself.
    if (throughTheModule) {
        plix::testing::useResourcesWithBuiltNginxModule();
        ASSERT_TRUE(NginxAppModule::writeLoadFile());
        ASSERT_TRUE(writeSiteRootMap());
        ASSERT_TRUE(NginxAppModule::inUse());
    }
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    Response first = get(port, "watch.test", "/first");
    ASSERT_EQ(first.body, "own app /first") << first.head.toStdString() << errorLog().toStdString();
    const auto watched = session("watch");
    ASSERT_TRUE(watched);
    const int appPort = *watched->snapshot().port;
    const auto pid = watched->snapshot().pid;

    // The app's server goes, its command stays; the other account takes the port.
    ASSERT_TRUE(cue(fifo));
    ASSERT_TRUE(apptest::eventually(
        [&] { return DevProcessSession::probeAddress(appPort) == DevProcessSession::Listener::none; }));
    plix::testing::ForeignListener squatter(65534, appPort, AF_INET, plix::testing::ForeignListener::Serving::answer);
    ASSERT_TRUE(squatter.listening());
    ASSERT_EQ(DevProcessSession::probeAddress(appPort), DevProcessSession::Listener::foreign);

    // A page is the state page of an app not running; a POST waits for the app (the boot route holds it).
    auto posted = std::async(std::launch::async, [&] { return request(port, "POST", "watch.test", "/post", "body"); });
    const Response page = request(port, "GET", "watch.test", "/page", {}, kPageAccept);
    EXPECT_EQ(page.status, 503) << page.head.toStdString();
    EXPECT_FALSE(page.body.contains("squatter"));
    EXPECT_TRUE(page.body.contains("starting")) << page.body.toStdString();
    EXPECT_EQ(watched->snapshot().state, DevProcessSession::State::starting);
    EXPECT_EQ(watched->snapshot().pid, pid) << "the app's command is not stopped for it";
    // The session's probe of the port writes the line, after the refusal that answered the page.
    const QString holder = QString("Port %1 is held by another account").arg(appPort);
    EXPECT_TRUE(apptest::eventually([&] { return watched->snapshot().output.join('\n').contains(holder); }))
        << watched->snapshot().output.join('\n').toStdString();
    EXPECT_EQ(squatter.leave(), "") << "the squatter was sent bytes";
    // nginx itself refused the connection it made to the squatter.
    if (throughTheModule) {
        EXPECT_TRUE(errorLog().contains("the app's port is held by another account (uid 65534)"));
    }

    // The app listens again: the site is its own again, with no restart.
    ASSERT_TRUE(cue(fifo));
    Response back;
    EXPECT_TRUE(apptest::eventually([&] {
        back = get(port, "watch.test", "/back");
        return back.body == "own app /back";
    })) << back.head.toStdString()
        << back.body.toStdString() << "\nthe app of " << watched->sitePath.toStdString() << ":\n"
        << watched->snapshot().output.join('\n').toStdString();
    EXPECT_EQ(watched->snapshot().state, DevProcessSession::State::running);
    EXPECT_EQ(watched->snapshot().pid, pid);
    const Response post = posted.get();
    EXPECT_EQ(post.body, "own app /post") << post.head.toStdString();
}

TEST_F(AppServerBoot, AnotherAccountTakingTheAppsPortInARestartGetsNothingAndTheSiteComesBack) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "playing the other account needs root";
    portTakenInARestart(false);
}

TEST_F(AppServerBoot, WithPlixsModuleAnotherAccountTakingTheAppsPortGetsNothingAndThePageSaysSo) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "playing the other account needs root";
    portTakenInARestart(true);
}

TEST_F(AppServerBoot, TheStatePageGetsNoTokenAndLeadsToTheSitesStudio) {
    const QString chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty()) PLIX_SKIP_MISSING_PROGRAM() << "chromium is needed (scripts/install-deps.sh)";
    site("broken", {{"plix.yml", "app_server:\n  command: echo 'cannot open the database'; exit 1\n"}});
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    // The browser's visit starts the app, whose command fails: the state page.
    const QString address = QString("http://broken.test:%1/").arg(port);
    const int debugPort = plix::testing::freeLoopbackPort(SOCK_STREAM);
    QProcess browser;
    browser.setProcessChannelMode(QProcess::MergedChannels);
    browser.setChildProcessModifier([] { ::setpgid(0, 0); });
    browser.start(chromium,
                  {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
                   "--host-resolver-rules=MAP *.test 127.0.0.1", "--remote-allow-origins=*",
                   QString("--remote-debugging-port=%1").arg(debugPort),
                   "--user-data-dir=" + QString::fromStdString(plix::testing::makeTempDir("chromium")), address});
    struct Ended {
        QProcess& browser;
        ~Ended() {
            if (browser.state() == QProcess::NotRunning) return;
            ::kill(-pid_t(browser.processId()), SIGKILL);
            browser.waitForFinished(10000);
        }
    } ended{browser};
    ASSERT_TRUE(apitest::waitFor(
        [&] {
            auto broken = session("broken");
            return broken && broken->snapshot().state == DevProcessSession::State::failed;
        },
        60000))
        << browser.readAll().toStdString();

    // The page, driven through the browser's debugging socket.
    QString pageSocket;
    ASSERT_TRUE(apitest::waitFor(
        [&] {
            QNetworkAccessManager network;
            std::unique_ptr<QNetworkReply> list(
                network.get(QNetworkRequest(QUrl(QString("http://127.0.0.1:%1/json/list").arg(debugPort)))));
            if (!apitest::waitFor([&] { return list->isFinished(); }, 10000)) return false;
            for (const QJsonValue& target : QJsonDocument::fromJson(list->readAll()).array())
                if (target["type"] == "page" && target["url"] == address)
                    pageSocket = target["webSocketDebuggerUrl"].toString();
            return !pageSocket.isEmpty();
        },
        30000))
        << browser.readAll().toStdString();
    QWebSocket debugger;
    QStringList replies;
    QObject::connect(&debugger, &QWebSocket::textMessageReceived, [&](const QString& text) { replies << text; });
    debugger.open(QUrl(pageSocket));
    ASSERT_TRUE(apitest::waitFor([&] { return debugger.state() == QAbstractSocket::ConnectedState; }, 20000))
        << pageSocket.toStdString() << ": " << debugger.errorString().toStdString();
    const qint64 lines = session("broken")->snapshot().outputCount;
    int asked = 0;
    // The page's own script asks for a token as the page once did: Plix gives a page of the site none. Its link leads
    // to the site's Studio, where the output and the restart are.
    ASSERT_TRUE(apitest::waitFor(
        [&] {
            // Until the page's link is there, the expression throws and is asked again.
            if (replies.size() < asked) return false;
            if (asked > 0 && replies.last().contains("answered 403 ")) return true;
            ++asked;
            debugger.sendTextMessage(
                QString(
                    R"js({"id":%1,"method":"Runtime.evaluate","params":{"expression":)js"
                    R"js("fetch('/__plix/studio/token?site=broken.test', {method: 'POST'}).then(r => 'answered ' + )js"
                    R"js(r.status + ' ' + document.getElementById('studio').getAttribute('href'))",)js"
                    R"js("awaitPromise":true,"returnByValue":true}})js")
                    .arg(asked));
            return false;
        },
        30000))
        << replies.join("\n").toStdString();
    EXPECT_TRUE(replies.last().contains("answered 403 /plix-studio?from=app_server&tab=dev"))
        << replies.last().toStdString();
    EXPECT_EQ(session("broken")->snapshot().outputCount, lines) << "nothing restarted";
}

// An app in a folder with capitals is its lower-case host's: the site map gives that host the app's route and relay,
// the first request starts the app found by that name, and the folder's spelling names the same session.
TEST_F(AppServerBoot, AnAppInAFolderWithCapitalsBootsAtItsLowerCaseName) {
    site("CamelShop",
         {{"plix.yml", "app_server:\n  command: php8.2 -S 127.0.0.1:{{port}} echo.php\n"}, {"echo.php", kEchoApp}});
    ASSERT_TRUE(writeSiteRootMap());
    EXPECT_TRUE(QString::fromStdString(plix::testing::readFile(appServerHostsPath().toStdString()))
                    .contains("\ncamelshop.test camelshop;\n"));
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    const Response posted = request(port, "POST", "camelshop.test", "/orders", "x");
    EXPECT_EQ(posted.status, 200) << posted.head.toStdString() << errorLog().toStdString();
    EXPECT_TRUE(posted.body.startsWith("POST|/orders|camelshop.test|")) << posted.body.toStdString();
    ASSERT_TRUE(session("camelshop"));
    EXPECT_EQ(session("CamelShop"), session("camelshop"));
    EXPECT_EQ(get(port, "www.camelshop.test", "/again").status, 200);
}

TEST_F(AppServerBoot, APhpSiteIsRedirectedToItselfAndServedByPhp) {
    site("hello", {{"public/index.php", "<?php echo 'fpm ', $_SERVER['REQUEST_URI'];"}});
    ASSERT_TRUE(QFile::link(base() + "/plix82.sock", base() + "/plix.sock"));
    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    // A state file of an earlier run that still routed the site to an app.
    plix::testing::writeFile((base() + "/config/app-servers.json").toStdString(),
                             R"({"sites":{"hello":{"upstream":"127.0.0.1:9"}}})");
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    Response redirect = get(port, "hello.test", "//x?y=1");
    EXPECT_EQ(redirect.status, 307) << redirect.head.toStdString() << errorLog().toStdString();
    EXPECT_TRUE(redirect.head.contains("\r\nLocation: /x?y=1")) << redirect.head.toStdString();
    // The manager declined it in the state file: the same request is PHP's now.
    EXPECT_EQ(get(port, "hello.test", "/x?y=1").body, "fpm /x?y=1");
    // No site header at all.
    Response missing = request(apiPort, "GET", "127.0.0.1:" + QString::number(apiPort), "/app-server/boot");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "missing site");
}

TEST_F(AppServerBoot, AGoAppBootsAndTheNinthWaitingBootIsAnsweredAtOnce) {
    site(
        "goapp",
        {{"plix.yml", "app_server: true\n"},
         {"go.mod", "module example.com/goapp\n\ngo 1.19\n"},
         {"main.go",
          "package main\n\nimport (\n\t\"fmt\"\n\t\"net/http\"\n\t\"os\"\n)\n\n"
          "func main() {\n\tfmt.Println(\"Server running at port \" + os.Getenv(\"PORT\"))\n"
          "\thttp.HandleFunc(\"/\", func(w http.ResponseWriter, r *http.Request) { fmt.Fprint(w, \"go \", r.URL.Path) })\n"
          "\thttp.ListenAndServe(\"127.0.0.1:\"+os.Getenv(\"PORT\"), nil)\n}\n"}});
    site("stuck", {{"plix.yml", "app_server:\n  command: echo waiting; sleep 1000\n"}});
    // Offline, with a build cache that outlives the test's home.
    manager->baseEnvironment = [] {
        QMap<QString, QString> environment;
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        for (const QString& key : system.keys()) environment.insert(key, system.value(key));
        environment.insert("GOFLAGS", "-mod=mod");
        environment.insert("GOPROXY", "off");
        if (const QString build = qEnvironmentVariable("PLIX_BUILD_DIR"); !build.isEmpty())
            environment.insert("GOCACHE", build + "/go-cache");
        return environment;
    };
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();

    // Eight scripts wait for the stuck app; the ninth is answered from the state at hand.
    std::vector<std::future<Response>> waiting;
    for (int i = 0; i < 8; ++i)
        waiting.push_back(std::async(std::launch::async, [&] { return get(port, "stuck.test", "/"); }));
    for (int i = 0; i < 3000 && AppServerRoutes::waiting("stuck") < 8; ++i) QThread::msleep(10);
    ASSERT_EQ(AppServerRoutes::waiting("stuck"), 8);
    Response ninth = get(port, "stuck.test", "/");
    EXPECT_EQ(ninth.status, 503) << ninth.head.toStdString();
    EXPECT_TRUE(ninth.head.contains("Retry-After: 2")) << ninth.head.toStdString();
    EXPECT_EQ(AppServerRoutes::waiting("stuck"), 8);
    session("stuck")->stop();
    for (auto& waiter : waiting) EXPECT_EQ(waiter.get().status, 503);

    // The first go run compiles; a script's request waits up to 30 s at a time.
    Response app;
    for (int i = 0; i < 10 && app.status != 200; ++i) app = get(port, "goapp.test", "/hi");
    EXPECT_EQ(app.status, 200) << app.head.toStdString()
                               << session("goapp")->snapshot().output.join('\n').toStdString();
    EXPECT_EQ(app.body, "go /hi");
    EXPECT_EQ(session("goapp")->snapshot().output.value(0), "$ go run .");
}

// ---- A site request starts the site's dev stack ----

namespace {

// The Studio host behind the server, linked to the devtools sidecar companion, and the framework fixture project
// as the parked site "shop" with a page: the loader hands the page's site to the host, whose session runs the dev
// stack in the sidecar's terminal.
class SiteRequestStart : public DumpCapture {
protected:
    void configure(InternalAPIServer& server) override {
        setDevtoolsSwitchCacheForTesting(true);
        platform::UserDefaults::standard().set(devServerAutoStartSitePrefix + "shop", QStringLiteral("on"));
        devtools::SidecarOptions sidecarOptions;
        sidecarOptions.port = 0;  // the system chooses: tests run side by side
        sidecarOptions.token = "request-start";
        sidecarOptions.dataFolder = QDir::homePath().toStdString() + "/sidecar-data";
        sidecar = std::make_unique<devtools::DevtoolsSidecar>(sidecarOptions);
        auto started = sidecar->start();
        ASSERT_TRUE(started) << started.error().message();
        DevtoolsOrchestrator::Options options;
        options.port = int(*started);
        options.token = QStringLiteral("request-start");
        // The host outlives the case and its sessions' file watchers go on scheduling: what comes after the case
        // ends finds no record to add to.
        options.after = [delays = delays](std::chrono::milliseconds delay, std::function<void()>) {
            const std::lock_guard guard(delays->mutex);
            if (delays->open) delays->asked.append(delay);
        };
        options.makeSession = makeDevtoolsSession;
        host = DevtoolsOrchestrator::create(std::move(options));
        server.studioHost = std::make_shared<DevtoolsStudioHost>(*host);
        server.studioEnabled = [] { return true; };
    }
    void SetUp() override {
        DumpCapture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        PlixConfig::update([](PlixConfig& config) { config.dumps = false; });
        shop = base() + "/config/tessik/Sites/shop";
        QProcess copy;
        copy.start(
            "/bin/cp",
            {"-R", qEnvironmentVariable("PLIX_SOURCE_DIR") + "/app/studio/session/tests/fixtures/framework-dev", shop});
        ASSERT_TRUE(copy.waitForFinished(10000) && copy.exitCode() == 0);
        plix::testing::writeFile((shop + "/public/index.php").toStdString(), "<?php echo 'shop page';");
        for (const QStringList& step : {QStringList{"init", "-q"}, {"add", "."}, {"commit", "-q", "-m", "first"}})
            sessiontest::git(shop, step);
    }
    void TearDown() override {
        if (host) sessiontest::runOnQueue(*host, [&] { session.reset(); });
        DevtoolsClient::closeAll();
        {
            const std::lock_guard guard(delays->mutex);
            delays->open = false;
        }
        DumpCapture::TearDown();
        sidecar.reset();
        setDevtoolsSwitchCacheForTesting(false);
        platform::UserDefaults::standard().remove(devServerAutoStartSitePrefix + "shop");
        // Never destroyed: its last reference could go on its own queue's thread, which cannot wait for itself.
        new std::shared_ptr<DevtoolsOrchestrator>(std::move(host));
    }
    template <typename T>
    T read(const std::function<T()>& reader) {
        return sessiontest::readOnQueue<T>(*host, reader);
    }
    std::optional<DevtoolsOrchestrator::Time> lastRequest() {
        return read<std::optional<DevtoolsOrchestrator::Time>>([&] { return session->lastSiteRequestAt; });
    }

    QString shop;
    std::unique_ptr<devtools::DevtoolsSidecar> sidecar;
    std::shared_ptr<DevtoolsOrchestrator> host;
    std::shared_ptr<DevtoolsSession> session;
    // The delays the host asked to wait, shared with the host.
    struct Delays {
        std::mutex mutex;
        bool open = true;
        QList<std::chrono::milliseconds> asked;
    };
    std::shared_ptr<Delays> delays = std::make_shared<Delays>();
};

}  // namespace

TEST_F(SiteRequestStart, TheFirstPageOfASiteStartsItsDevStackAndLaterPagesCostOnlyTheMarker) {
    // The session knows its worktree, as once the sidecar resolved the repository.
    sessiontest::runOnQueue(*host, [&] {
        session = std::dynamic_pointer_cast<DevtoolsSession>(host->sessionForSite("shop"));
        host->connectSidecar();
        session->resolveRepository();
    });
    ASSERT_TRUE(apitest::waitFor([&] { return read<bool>([&] { return session->worktreeId.has_value(); }); }, 20000));
    auto fpmServer = std::make_unique<Server>(fpm, QStringList{"-F"} + fpmArgs(pool));
    ASSERT_TRUE(waitForUnixSocket(base() + "/plix82.sock")) << fpmServer->output().toStdString();
    Server web(nginx, nginxArgs());
    ASSERT_TRUE(waitForTcp(port)) << web.output().toStdString();
    const QString marker = DevtoolsOrchestrator::devEnsureMarkerPath("shop");
    ASSERT_FALSE(QFile::exists(marker));

    EXPECT_EQ(get(port, "shop.test", "/").body, "shop page");
    EXPECT_TRUE(QFile::exists(marker)) << "the loader wrote the site's marker";
    const auto first = lastRequest();
    ASSERT_TRUE(first.has_value()) << "the request reached the host";
    EXPECT_TRUE(read<bool>([&] { return session->devStack.ownsRunningInstance; }));
    {
        const std::lock_guard guard(delays->mutex);
        EXPECT_TRUE(delays->asked.contains(std::chrono::seconds(60))) << "no page is open: the grace period runs";
    }
    // The stack's fixture script reports its processes through the sidecar's terminal.
    EXPECT_TRUE(
        apitest::waitFor([&] { return read<bool>([&] { return !session->devStack.labelOrder.isEmpty(); }); }, 30000));

    // With the marker fresh the request is not handed over.
    EXPECT_EQ(get(port, "shop.test", "/").body, "shop page");
    EXPECT_EQ(lastRequest(), first);

    // A minute later it is, once; the running stack is left as it is.
    const QDateTime old = QDateTime::currentDateTimeUtc().addSecs(-61);
    QFile markerFile(marker);
    ASSERT_TRUE(markerFile.open(QIODevice::ReadWrite));
    ASSERT_TRUE(markerFile.setFileTime(old, QFileDevice::FileModificationTime));
    markerFile.close();
    // A worker keeps what its last look at the marker found for a minute, unless plix.json changes: the minute is
    // stood in for by a new time on plix.json (its bytes kept), so that whichever worker takes the page looks again.
    QFile configuration(PlixConfig::filePath());
    ASSERT_TRUE(configuration.open(QIODevice::ReadWrite));
    ASSERT_TRUE(configuration.setFileTime(QDateTime::currentDateTimeUtc(), QFileDevice::FileModificationTime));
    configuration.close();
    EXPECT_EQ(get(port, "shop.test", "/").body, "shop page");
    const auto second = lastRequest();
    ASSERT_TRUE(second.has_value());
    EXPECT_GT(*second, *first);
    EXPECT_TRUE(read<bool>([&] { return session->devStack.ownsRunningInstance; }));
    EXPECT_GT(QFileInfo(marker).lastModified(), old.addSecs(30)) << "touched again";

    sessiontest::runOnQueue(*host, [&] { session->dev().stopDevStack(false); });
    EXPECT_TRUE(
        apitest::waitFor([&] { return !read<bool>([&] { return session->devStack.ownsRunningInstance; }); }, 20000));
}
