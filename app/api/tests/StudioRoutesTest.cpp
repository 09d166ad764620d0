// The Studio, prompt, service, FPM and workspace routes against the running server: the widget socket's checks,
// the dev stack and page context, the prompt bridge's answer, decline and time-out, badge failures, service
// reports, the FPM state, serving a workspace through a stand-in tool, and the engine's leases and events.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "app/api/InternalAPIServer.h"
#include "app/api/StudioSocketAuth.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/api/tests/StudioHostStub.h"
#include "app/api/tests/StudioTokens.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/integrations/PromptBridge.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/tests/AppServerTestSupport.h"
#include "app/workspaces/WorkspaceEngine.h"
#include "app/base/Paths.h"
#include "tests/support/AsUser.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using apitest::curl;
using apitest::QuietService;
using apitest::RecordingHost;
using apitest::waitFor;
using Json = platform::json::Value;
namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;

struct StudioRoutesTest : apitest::RunningServer {
    apitest::RestoredSettings restoredSettings;  // first made, last gone
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
    std::atomic<bool> studioOn{true};

    void SetUp() override {
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
        for (const char* site : {"myapp", "shop", "blog"}) apitest::makeSite(site);
        startServer([this](InternalAPIServer& s) {
            s.studioHost = host;
            s.studioEnabled = [this] { return studioOn.load(); };
            s.studioRoutes().promptTimeout = std::chrono::milliseconds(300);
        });
    }

    static QString mint(const QString& site, const QString& origin) { return apitest::mintStudioToken(site, origin); }
    // A token asked of the API port for the site, with the Origin a browser would send (none: the user's own program).
    apitest::HttpResult askToken(const QString& origin, const QString& site) {
        QStringList arguments{"-X", "POST"};
        if (!origin.isEmpty())
            arguments << "-H"
                      << "Origin: " + origin;
        return curl(arguments << url("/studio/token?site=" + site));
    }
};

// On the API port a program of the user's own asks without an Origin, and speaks for the Studio's origin with the
// window's powers; a browser, which always sends an Origin, is refused whatever page it comes from (the Studio's
// own included: another account may serve that address to the user's browser). The page listener's token is
// below.
TEST_F(StudioRoutesTest, OnTheApiPortOnlyTheUsersOwnProgramsAreGivenATokenAndForAServedSite) {
    const QByteArray key = QByteArray::fromStdString(
        plix::testing::readFile((InternalAPIServer::studioKeyFolder() + "/key").toStdString()));
    const QString studio = studioOrigin(localServedOrigins());
    auto ask = [&](const QString& origin, const QString& site) { return askToken(origin, site); };
    const apitest::HttpResult granted = ask({}, "myapp.test");
    ASSERT_EQ(granted.status, 200) << granted.body.toStdString();
    const Json answer = body(granted);
    EXPECT_EQ(answer["site"], "myapp.test");
    EXPECT_EQ(answer["powers"], true);
    const QString token = QString::fromStdString(answer.value("token", ""));
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    EXPECT_FALSE(StudioSocketAuth(key).verify(token, QString("https://myapp.test"), "myapp.test", now))
        << "not for the site's page";
    EXPECT_EQ(StudioSocketAuth(key).admit(token, studio, "myapp.test", now), StudioPower::window);
    EXPECT_EQ(body(ask({}, "myapp"))["site"], "myapp.test") << "the site's key names its host";
    // A browser gets none, whatever its page: a site's own, where any script of the site runs, the Studio's, any.
    for (const QString& origin :
         {studio, QString("https://myapp.test"), QString("http://myapp.test"), QString("http://evil.test"),
          QString("null"), studio + "/", studio + ":8080", QString("https://studio.plix.localhost"),
          QString("http://127.0.0.1:%1").arg(server->port())}) {
        const apitest::HttpResult refused = ask(origin, "myapp.test");
        EXPECT_EQ(refused.status, 403) << origin.toStdString();
        EXPECT_FALSE(refused.body.contains("token")) << origin.toStdString();
    }
    EXPECT_EQ(curl({"-X", "POST", url("/studio/token")}).status, 403) << "no site";
    for (const QString& site : {QString("evil.test"), QString("myapp.local"), QString("")})
        EXPECT_EQ(ask({}, site).status, 403) << site.toStdString();
    // A workspace has a Studio once the registry has the workspace; a made-up name under a site has none.
    apitest::registerWorkspaces({"feature-x.shop"});
    EXPECT_EQ(ask({}, "feature-x.shop.test").status, 200);
    for (const QString& site : {QString("nonexistent-ws.shop.test"), QString("feature-x.blog.test")})
        EXPECT_EQ(ask({}, site).status, 403) << site.toStdString();
    // The web server's record of a Studio window is not on the port at all.
    EXPECT_EQ(get("/studio/window").status, 404);
    studioOn = false;
    // Given with the Studio off too; the socket stays closed then (below).
    EXPECT_EQ(ask({}, "myapp.test").status, 200) << "Studio off";
}

// Every host Plix serves has its Studio: a parked folder with capitals, a link with capitals in the Sites folder and
// a proxied host (a site file of its own, no folder); a refusal names its cause.
TEST_F(StudioRoutesTest, EveryServedHostIsGivenATokenAndARefusalSaysWhy) {
    // On this port the user's own program asks without an Origin; a browser's Origin is refused before the route.
    auto ask = [&](const QString& origin, const QString& site) { return askToken(origin, site); };
    const QString parked = QString::fromStdString(plix::testing::makeTempDir("parked"));
    const QString code = QString::fromStdString(plix::testing::makeTempDir("code"));
    QDir().mkpath(parked + "/MyParkedApp");
    QDir().mkpath(code + "/CamelLink");
    ASSERT_TRUE(QFile::link(code + "/CamelLink", TessikConfig::folder() + "Sites/CamelLink"));
    plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(),
                             QJsonDocument(QJsonObject{{"tld", "test"},
                                                       {"loopback", "127.0.0.1"},
                                                       {"paths", QJsonArray{TessikConfig::folder() + "Sites", parked}}})
                                 .toJson()
                                 .toStdString());
    QDir().mkpath(TessikConfig::folder() + "Nginx");
    plix::testing::writeFile((TessikConfig::folder() + "Nginx/proxyapp.test").toStdString(), "server {}\n");
    for (const auto& [site, host] :
         {std::pair{"myparkedapp.test", "myparkedapp.test"}, std::pair{"MyParkedApp", "myparkedapp.test"},
          std::pair{"camellink.test", "camellink.test"}, std::pair{"proxyapp.test", "proxyapp.test"}}) {
        const apitest::HttpResult granted = ask({}, site);
        ASSERT_EQ(granted.status, 200) << site << ": " << granted.body.toStdString();
        EXPECT_EQ(body(granted)["site"], host) << site;
    }
    const struct {
        QString origin, site;
        std::string error;
    } refusals[] = {
        {{}, "nowhere.test", "nowhere.test is not a site this Plix serves"},
        {{}, "proxyapp2.test", "proxyapp2.test is not a site this Plix serves"},
    };
    for (const auto& refusal : refusals) {
        const apitest::HttpResult refused = ask(refusal.origin, refusal.site);
        EXPECT_EQ(refused.status, 403) << refusal.site.toStdString();
        EXPECT_EQ(body(refused).value("error", ""), refusal.error) << refusal.site.toStdString();
    }
    EXPECT_EQ(ask("http://myparkedapp.test", "myparkedapp.test").status, 403) << "a site's page";
}

namespace {

// A connection of another account (the caller is root) to a loopback port: a forked child under that uid connects
// and holds the connection until it is let go; port() is its client end's port, 0 when it could not connect.
class ForeignClient {
public:
    ForeignClient(uid_t uid, quint16 port) {
        if (::pipe2(ready_, O_CLOEXEC) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0) return;
        thread_ = std::thread([this, uid, port] {
            plix::testing::outputAsUser(uid, [this, port] {
                ::close(stop_[1]);
                const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(port);
                address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                quint16 own = 0;
                if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                    socklen_t size = sizeof address;
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
                    own = ntohs(address.sin_port);
                }
                (void)!::write(ready_[1], &own, sizeof own);
                char byte;
                (void)!::read(stop_[0], &byte, 1);
                return std::string();
            });
        });
        (void)!::read(ready_[0], &port_, sizeof port_);
    }
    ~ForeignClient() {
        if (stop_[1] >= 0) ::close(stop_[1]);
        if (thread_.joinable()) thread_.join();
        for (int fd : {ready_[0], ready_[1], stop_[0]})
            if (fd >= 0) ::close(fd);
    }
    quint16 port() const { return port_; }

private:
    int ready_[2] = {-1, -1};
    int stop_[2] = {-1, -1};
    quint16 port_ = 0;
    std::thread thread_;
};

}  // namespace

// The web server hands the pages' routes to the page listener's socket with the site's Host (or the Studio's) and
// the ends of the browser's connection. The token goes only to the user's own browser, and only to the Studio's
// page under the Studio's host; the page reports only for a page of the very site the request came through; the error pages' routes stay open to every visitor; no other route of
// the server is there at all.
TEST_F(StudioRoutesTest, PagesReachTheirRoutesOnTheSocketOnlyFromTheUsersBrowserAndTheirOwnSite) {
    const QString socket = Paths::apiPageSocketPath();
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(socket).path()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(socket).constData(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));

    // The web server's listener, and the user's own browser connected to it.
    QTcpServer web;
    ASSERT_TRUE(web.listen(QHostAddress::LocalHost));
    QTcpSocket browser;
    browser.connectToHost(QHostAddress::LocalHost, web.serverPort());
    ASSERT_TRUE(browser.waitForConnected(5000));
    auto ends = [&](quint16 client) {
        return QStringLiteral("127.0.0.1 %1 127.0.0.1 %2").arg(client).arg(web.serverPort());
    };
    const QString own = ends(browser.localPort());
    // A connection that is gone.
    QString closed;
    {
        QTcpSocket gone;
        gone.connectToHost(QHostAddress::LocalHost, web.serverPort());
        ASSERT_TRUE(gone.waitForConnected(5000));
        closed = ends(gone.localPort());
        gone.abort();
    }
    std::optional<ForeignClient> stranger;
    if (::geteuid() == 0) {
        stranger.emplace(65534, web.serverPort());
        ASSERT_NE(stranger->port(), 0);
    }
    auto ask = [&](const QString& method, const QString& route, const QString& host, const QString& origin,
                   const QString& peer, const QString& body = {}) {
        QStringList arguments{"--unix-socket", socket, "-X", method, "-H", "Host: " + host};
        if (!origin.isEmpty())
            arguments << "-H"
                      << "Origin: " + origin;
        if (!peer.isEmpty())
            arguments << "-H"
                      << "X-Plix-Peer: " + peer;
        if (!body.isEmpty())
            arguments << "-H"
                      << "Content-Type: application/json"
                      << "--data-binary" << body;
        return curl(arguments << "http://" + host + route);
    };
    const QString report = R"({"site":"blog.test","context":{"url":"http://blog.test/"},"error":null})";
    const QString studio = studioOrigin(localServedOrigins());
    const struct {
        const char* name;
        QString method, route, host, origin, peer, body;
        int status;
    } cases[] = {
        {"the user's browser, the Studio's page",
         "POST",
         "/studio/token?site=blog.test",
         studioHostName,
         studio,
         own,
         {},
         200},
        {"a connection that is gone", "POST", "/studio/token?site=blog.test", studioHostName, studio, closed, {}, 403},
        {"no connection named", "POST", "/studio/token?site=blog.test", studioHostName, studio, {}, {}, 403},
        {"nonsense for a connection", "POST", "/studio/token?site=blog.test", studioHostName, studio, "1 2 3", {}, 403},
        {"the site's own page", "POST", "/studio/token?site=blog.test", "blog.test", "http://blog.test", own, {}, 403},
        {"the site's page through the Studio's host",
         "POST",
         "/studio/token?site=blog.test",
         studioHostName,
         "http://blog.test",
         own,
         {},
         403},
        {"the Studio's page through a site's host",
         "POST",
         "/studio/token?site=blog.test",
         "blog.test",
         studio,
         own,
         {},
         403},
        {"no page at all", "POST", "/studio/token?site=blog.test", studioHostName, {}, own, {}, 403},
        {"a name no site has", "POST", "/studio/token?site=evil.test", studioHostName, studio, own, {}, 403},
        {"the socket from a site's page",
         "GET",
         "/ai/ws?site=blog.test",
         "blog.test",
         "http://blog.test",
         own,
         {},
         403},
        {"the page's report", "POST", "/ai-context", "blog.test", "http://blog.test", own, report, 200},
        {"a report through another site", "POST", "/ai-context", "shop.test", "http://shop.test", own, report, 403},
        {"the error page's status, any visitor", "GET", "/fpm/status", "blog.test", {}, {}, {}, 200},
        {"the error page's status, another site's page",
         "GET",
         "/fpm/status",
         "blog.test",
         "http://shop.test",
         {},
         {},
         403},
        // The web server's boot request reaches its route (which wants the site named) on the socket alone.
        {"the web server's boot request", "GET", "/app-server/boot", "blog.test", {}, {}, {}, 400},
        {"an app's restart without its page's token", "POST", "/app-server/restart", "blog.test", {}, {}, {}, 403},
        {"a route of Plix's own programs", "POST", "/payload", "blog.test", {}, own, {}, 404},
        {"the command line's", "GET", "/cli/status", "blog.test", {}, own, {}, 404},
    };
    for (const auto& c : cases) {
        const apitest::HttpResult answer = ask(c.method, c.route, c.host, c.origin, c.peer, c.body);
        EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body.toStdString();
    }
    const Json granted = body(ask("POST", "/studio/token?site=blog.test", studioHostName, studio, own));
    EXPECT_EQ(granted["site"], "blog.test");
    EXPECT_EQ(granted["powers"], false) << "no Studio window named";

    // The web server's word on a Studio window's document, asked before it serves it: a token asked with that
    // document's name carries the window's powers only when the user's own browser loaded it as a top-level
    // document that no other site's page started. The document is served either way.
    const auto recordWindow = [&](const QString& id, const QString& fetchSite, const QString& dest, const QString& peer,
                                  const QString& host = studioHostName) {
        QStringList arguments{"--unix-socket", socket, "-H", "Host: " + host, "-H", "X-Plix-Window: " + id};
        if (!fetchSite.isEmpty())
            arguments << "-H"
                      << "X-Plix-Fetch-Site: " + fetchSite;
        arguments << "-H"
                  << "X-Plix-Fetch-Dest: " + dest;
        if (!peer.isEmpty())
            arguments << "-H"
                      << "X-Plix-Peer: " + peer;
        return curl(arguments << "http://" + host + "/studio/window").status;
    };
    const auto powersOf = [&](const QString& id) {
        return body(ask("POST", "/studio/token?site=blog.test&window=" + id, studioHostName, studio, own))
            .value("powers", true);
    };
    const struct {
        const char* name;
        QString fetchSite, dest, peer;
        bool powers;
    } windows[] = {
        {"an address typed, a bookmark, the desktop", "none", "document", own, true},
        {"the Studio's own button", "same-origin", "document", own, true},
        {"a site's page opened, named or linked it", "cross-site", "document", own, false},
        {"a page of the same site", "same-site", "document", own, false},
        {"a browser that sent no Sec-Fetch-Site", {}, "document", own, false},
        {"a frame", "none", "iframe", own, false},
        {"a connection that is gone", "none", "document", closed, false},
        {"no connection named", "none", "document", {}, false},
    };
    int made = 0;
    for (const auto& c : windows) {
        const QString id = QStringLiteral("%1").arg(++made, 32, 10, QLatin1Char('0'));
        EXPECT_EQ(recordWindow(id, c.fetchSite, c.dest, c.peer), 204) << c.name;
        EXPECT_EQ(powersOf(id), c.powers) << c.name;
        // Plix's next start holds it too: the window's socket comes back with its powers, no reload needed.
        EXPECT_EQ(StudioWindowGrants(&studioWindowGrantsFile).holds(id), c.powers) << c.name;
    }
    const QString typed = QStringLiteral("a").repeated(32);
    EXPECT_EQ(recordWindow(typed, "none", "document", own, "blog.test"), 403) << "under a site's host";
    EXPECT_FALSE(powersOf(typed));
    EXPECT_EQ(recordWindow("not-an-id", "none", "document", own), 204);
    EXPECT_FALSE(powersOf("not-an-id"));
    if (stranger) {
        const QString theirsWindow = QStringLiteral("b").repeated(32);
        EXPECT_EQ(recordWindow(theirsWindow, "none", "document", ends(stranger->port())), 204);
        EXPECT_FALSE(powersOf(theirsWindow)) << "another account's browser";
    }
    EXPECT_TRUE(host->taken().join("\n").contains("context blog.test ")) << host->taken().join(", ").toStdString();
    EXPECT_FALSE(host->taken().join(",").contains("shop.test"));
    if (stranger) {
        // Another account's client of the web server is any visitor: no token and no report.
        const QString theirs = ends(stranger->port());
        const apitest::HttpResult refused = ask("POST", "/studio/token?site=blog.test", studioHostName, studio, theirs);
        EXPECT_EQ(refused.status, 403);
        // Told why, so that its Studio can say the address is another account's web server.
        EXPECT_EQ(refused.body, R"({"error":"another account's web server"})");
        EXPECT_EQ(ask("POST", "/studio/token?site=blog.test", studioHostName, studio, closed).body, "");
        EXPECT_EQ(ask("POST", "/ai-context", "blog.test", "http://blog.test", theirs, report).status, 403);
        EXPECT_EQ(ask("GET", "/fpm/status", "blog.test", {}, theirs).status, 200);
    }

    // Gone with the server.
    server->stop();
    EXPECT_FALSE(QFileInfo::exists(socket));
}

TEST_F(StudioRoutesTest, TheWidgetSocketOpensOnlyWithStudioOnAndAFreshToken) {
    const QString origin = studioOrigin(localServedOrigins());
    const std::string port = std::to_string(server->port());
    // Opens the socket as a program of the user's own does on the API port (with no Origin, or as a browser with
    // one); the handshake's failure text, or "" once open.
    auto open = [&](websocket::stream<asio::ip::tcp::socket>& ws, const QString& target, const QString& from) {
        asio::connect(ws.next_layer(),
                      std::vector{asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), std::stoi(port))});
        if (!from.isEmpty())
            ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& request) {
                request.set(boost::beast::http::field::origin, from.toStdString());
            }));
        boost::system::error_code ec;
        ws.handshake("127.0.0.1:" + port, target.toStdString(), ec);
        return ec ? ec.message() : std::string();
    };
    // A handshake must not block the main thread, which the handlers do not need here but the test loop does.
    auto openAsync = [&](websocket::stream<asio::ip::tcp::socket>& ws, const QString& target,
                         const QString& from = {}) {
        auto result = std::async(std::launch::async, [&] { return open(ws, target, from); });
        waitFor([&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        return result.get();
    };
    // A browser on the API port: no socket, whichever page it comes from.
    for (const QString& from : {origin, QString("http://myapp.test")}) {
        asio::io_context ioc;
        websocket::stream<asio::ip::tcp::socket> ws(ioc);
        EXPECT_NE(openAsync(ws, "/ai/ws?site=myapp&token=" + mint("myapp", origin), from), "") << from.toStdString();
    }
    // A token of the page's own site, refused with the Studio off and for another site.
    const struct {
        bool studio;
        const char* site;
        const char* what;
    } refused[] = {{false, "myapp", "Studio off"}, {true, "other", "another site"}};
    for (const auto& c : refused) {
        studioOn = c.studio;
        asio::io_context ioc;
        websocket::stream<asio::ip::tcp::socket> ws(ioc);
        EXPECT_NE(openAsync(ws, QStringLiteral("/ai/ws?site=%1&token=").arg(c.site) + mint("myapp", origin)), "")
            << c.what;
    }
    studioOn = true;
    asio::io_context ioc;
    websocket::stream<asio::ip::tcp::socket> ws(ioc);
    ASSERT_EQ(openAsync(ws, "/ai/ws?site=myapp&token=" + mint("myapp", origin)), "");
    ws.write(asio::buffer(std::string("hello")));
    // The widget reads, so it answers the server's close.
    auto reader = std::async(std::launch::async, [&] {
        boost::beast::flat_buffer buffer;
        boost::system::error_code ec;
        while (!ec) ws.read(buffer, ec);
        return ec;
    });
    ASSERT_TRUE(waitFor([&] { return host->taken().size() == 2; }));
    EXPECT_EQ(server->studioSessions.snapshot().size(), 1);
    // Switching Studio off closes the widget sockets.
    server->closeStudioSessions();
    ASSERT_TRUE(waitFor([&] { return host->taken().size() == 3; }));
    EXPECT_EQ(host->taken(), (QStringList{"connected myapp with powers", "message hello", "disconnected"}));
    EXPECT_TRUE(server->studioSessions.snapshot().isEmpty());
    EXPECT_EQ(reader.get(), websocket::error::closed);
    ASSERT_TRUE(waitFor([&] { return server->logs().contains("Devtools WS disconnected (site: myapp)"); }));
    EXPECT_TRUE(server->logs().contains("Devtools WS connected (site: myapp)"));
}

// Another account holds the web server's port on both loopback addresses before the start, so the Studio's address
// shows that account's page in the user's browser. That page, asking the API port as a browser does (with the
// Studio's Origin), is given neither a token nor a socket, and the host hears of nothing.
TEST_F(StudioRoutesTest, AnotherAccountAtTheStudiosAddressGetsNoTokenOrSocketOnTheApiPort) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: a second account's listeners";
    server->stop();
    plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(),
                             R"({"tld": "test", "loopback": "127.0.0.1", "paths": [], "http-port": 8080})");
    using plix::testing::ForeignListener;
    ForeignListener four(65534, 8080, AF_INET, ForeignListener::Serving::answer);
    ForeignListener six(65534, 8080, AF_INET6, ForeignListener::Serving::answer);
    ASSERT_TRUE(four.listening() && six.listening());
    startServer([this](InternalAPIServer& s) {
        s.studioHost = host;
        s.studioEnabled = [this] { return studioOn.load(); };
    });
    const QString studio = studioOrigin(localServedOrigins());
    ASSERT_EQ(studio, "http://studio.plix.localhost:8080");
    const apitest::HttpResult token =
        curl({"-X", "POST", "-H", "Origin: " + studio, url("/studio/token?site=myapp.test")});
    EXPECT_EQ(token.status, 403);
    EXPECT_FALSE(token.body.contains("token")) << token.body.toStdString();
    EXPECT_FALSE(token.headers.contains("access-control-allow-origin")) << token.headers.toStdString();
    const apitest::HttpResult preflight = curl({"-X", "OPTIONS", "-H", "Origin: " + studio, "-H",
                                                "Access-Control-Request-Method: POST", url("/studio/token")});
    EXPECT_FALSE(preflight.headers.contains("access-control-allow-origin")) << preflight.headers.toStdString();
    // Even with a token the server minted for one of the user's own programs, the browser's socket stays shut.
    const QString minted =
        QString::fromStdString(body(curl({"-X", "POST", url("/studio/token?site=myapp.test")})).value("token", ""));
    ASSERT_FALSE(minted.isEmpty());
    const apitest::HttpResult socket =
        curl({"-H", "Origin: " + studio, "-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H",
              "Sec-WebSocket-Version: 13", "-H", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==",
              url("/ai/ws?site=myapp.test&token=" + QString::fromLatin1(QUrl::toPercentEncoding(minted)))});
    EXPECT_EQ(socket.status, 403);
    EXPECT_TRUE(host->taken().filter("connected").isEmpty()) << host->taken().join(", ").toStdString();
}

TEST_F(StudioRoutesTest, DevStackAndPageContextReachTheStudioHost) {
    auto missing = post("/ai/dev-ensure", R"({"site":""})");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(missing.body, "missing site");
    EXPECT_EQ(body(post("/ai/dev-ensure", R"({"site":42})")), Json::parse(R"({"starting":true})"));
    studioOn = false;
    EXPECT_EQ(body(post("/ai/dev-ensure", R"({"site":"blog"})")), Json::parse(R"({"starting":false})"));
    EXPECT_EQ(post("/ai-context", R"({"site":"blog","context":{"a":1},"error":"e","request":null})").body, "ok");
    // A body the route cannot take is refused, not answered as taken.
    const struct {
        const char* body;
        const char* answer;
    } unusable[] = {
        {R"({"context":{}})", "missing site"},
        {R"({"site":"","context":{}})", "missing site"},
        {R"({"site":null})", "missing site"},
        {R"({"site":{"a":1}})", "missing site"},
        {"[", "invalid JSON body"},
        {"", "invalid JSON body"},
        {R"(["blog"])", "invalid JSON body"},
        {R"("blog")", "invalid JSON body"},
        {R"({"site":"blog")", "invalid JSON body"},
    };
    for (const auto& c : unusable) {
        const auto answer = post("/ai-context", c.body);
        EXPECT_EQ(answer.status, 400) << c.body;
        EXPECT_EQ(answer.body, c.answer) << c.body;
    }
    EXPECT_EQ(host->taken(), (QStringList{"ensure 42", "context blog {\"a\":1}", "details blog \"e\" null"}));
    // A page may report only for its own site: another site's Origin is refused before the host hears of it.
    const struct {
        QString site;
        QString origin;
        int status;
    } origins[] = {
        {"shop.test", "http://shop.test", 200},           {"shop.test:443", "https://SHOP.test", 200},
        {"shop.test", "http://shop.test:48123", 403},     {"shop.test", "http://evil.test", 403},
        {"shop.test", "http://shop.test.evil.test", 403}, {"", "http://shop.test", 400},
    };
    for (const auto& c : origins) {
        const qsizetype before = host->taken().size();
        const auto answer =
            post("/ai-context", "{\"site\":\"" + c.site + "\",\"context\":{}}", {"-H", "Origin: " + c.origin});
        EXPECT_EQ(answer.status, c.status) << c.origin.toStdString();
        EXPECT_EQ(host->taken().size(), before + (c.status == 200 && !c.site.isEmpty() ? 2 : 0))
            << c.origin.toStdString();
    }
    // Without a Studio host nothing is starting.
    server->studioHost = nullptr;
    studioOn = true;
    EXPECT_EQ(body(post("/ai/dev-ensure", R"({"site":"blog"})")), Json::parse(R"({"starting":false})"));
}

TEST_F(StudioRoutesTest, PromptsAreAnsweredDeclinedOrTimedOut) {
    PromptBridge& bridge = PromptBridge::shared();
    const Json cancelled = Json::parse(R"({"value":null,"cancelled":true})");
    auto unknown = post("/cli-prompt", R"({"session":"nobody","requestId":"r0"})");
    EXPECT_EQ(unknown.status, 404);
    EXPECT_EQ(body(unknown), Json::parse(R"({"error":"unknown session"})"));
    bridge.registerSession(
        "s-native", "blog",
        PromptBridge::NativeHandlers{
            [](const Json& payload) { return payload["question"] != "decline me"; },
            [&](qint64 code, std::optional<QString> reason) {
                host->note(QStringLiteral("native exit %1 %2").arg(code).arg(reason.value_or("none")));
            }});
    EXPECT_EQ(post("/cli-prompt", R"({"session":"s-native","requestId":""})").status, 404);

    // Declined: the cancelled answer at once, not at the end of the wait (however long a loaded machine takes to
    // answer a request).
    server->studioRoutes().promptTimeout = std::chrono::seconds(60);
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(body(post("/cli-prompt", R"({"session":"s-native","requestId":"r1","question":"decline me"})")),
              cancelled);
    EXPECT_LT(clock.elapsed(), 30000);

    // Accepted: the answer the native side stores.
    std::thread answerer([&] {
        while (!bridge.pendingRequests("s-native").contains("r2"))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        bridge.answer("s-native", "r2", Json("yes"), false);
    });
    server->studioRoutes().promptTimeout = std::chrono::seconds(20);
    EXPECT_EQ(body(post("/cli-prompt", R"({"session":"s-native","requestId":"r2","question":"ok?"})")),
              Json::parse(R"({"value":"yes","cancelled":false})"));
    answerer.join();

    // Without a native handler the site's Studio session gets the prompt; here it answers at once, on its own.
    bridge.registerSession("s-studio", "shop");
    host->onPrompt = [&](const QString&, const Json& payload) {
        bridge.answer("s-studio", QString::fromStdString(payload["requestId"].get<std::string>()), Json(7), false);
    };
    EXPECT_EQ(body(post("/cli-prompt", R"({"session":"s-studio","requestId":"r3"})")),
              Json::parse(R"({"value":7,"cancelled":false})"));
    // Nobody answers: the wait ends with the cancelled answer.
    host->onPrompt = nullptr;
    server->studioRoutes().promptTimeout = std::chrono::milliseconds(200);
    clock.restart();
    auto late = post("/cli-prompt", R"({"session":"s-studio","requestId":"r4"})");
    EXPECT_GE(clock.elapsed(), 200);
    EXPECT_EQ(late.status, 200);
    EXPECT_EQ(body(late), cancelled);
    EXPECT_TRUE(bridge.pendingRequests("s-studio").isEmpty());

    EXPECT_EQ(post("/cli-exit", R"({"session":"s-native","exitCode":3,"reason":"done"})").body, "ok");
    EXPECT_EQ(post("/cli-exit", R"({"session":"s-studio","exitCode":"3","reason":5})").body, "ok");
    EXPECT_EQ(post("/cli-exit", R"({"session":"nobody","exitCode":1})").body, "ok");
    const QStringList calls = host->taken();
    EXPECT_EQ(calls.filter("exit"), (QStringList{"native exit 3 done", "exit shop 0 none"}));
    EXPECT_EQ(calls.filter("prompt"), (QStringList{"prompt shop prompt.request", "prompt shop prompt.request"}));
    bridge.endSession("s-native");
    bridge.endSession("s-studio");
}

TEST_F(StudioRoutesTest, BadgeFailuresNeedTheSameHostAsTheirOrigin) {
    auto report = [&](QStringList headers, const QString& json = R"({"reason":"timeout","message":"slow"})") {
        return post("/studio/badge-failed", json, headers);
    };
    EXPECT_EQ(report({}).status, 403);
    EXPECT_EQ(report({"-H", "X-Plix-Host: blog.test"}).status, 403);
    EXPECT_EQ(report({"-H", "X-Plix-Host: blog.test", "-H", "Origin: http://shop.test"}).status, 403);
    EXPECT_EQ(
        report({"-H", "X-Plix-Host: blog.test", "-H", "Origin: http://BLOG.test", "-A", "PlixApplications/1"}).status,
        204);
    EXPECT_TRUE(host->taken().isEmpty());
    const QString long1000 = QString(1000, 'm');
    auto accepted = report({"-H", "X-Plix-Host: Blog.Test", "-H", "Origin: http://blog.test"},
                           R"({"reason":"timeout","message":")" + long1000 + "\"}");
    EXPECT_EQ(accepted.status, 204);
    EXPECT_TRUE(accepted.body.isEmpty());
    EXPECT_EQ(host->taken(), QStringList{"badge blog.test timeout"});
    ASSERT_TRUE(waitFor([&] { return server->logs().contains("badge failed"); }));
    EXPECT_TRUE(
        server->logs().contains("Plix Studio badge failed to load on blog.test (timeout): " + QString(300, 'm')));
    EXPECT_FALSE(server->logs().contains(QString(301, 'm')));

    // Anyone can send these through the web server: a host's reports past its first are answered and not recorded.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(report({"-H", "X-Plix-Host: blog.test", "-H", "Origin: http://blog.test"}).status, 204);
    EXPECT_EQ(report({"-H", "X-Plix-Host: shop.test", "-H", "Origin: http://shop.test"}).status, 204);
    EXPECT_EQ(host->taken(), (QStringList{"badge blog.test timeout", "badge shop.test timeout"}));
    EXPECT_EQ(server->logs().count("badge failed to load on blog.test"), 1);
    server->studioRoutes().badgeReportInterval = std::chrono::milliseconds(0);
    EXPECT_EQ(report({"-H", "X-Plix-Host: blog.test", "-H", "Origin: http://blog.test"}).status, 204);
    EXPECT_EQ(host->taken().count("badge blog.test timeout"), 2) << "recorded again once the time is over";

    // Only a site or a workspace the registry has: a name made up under a site is a fresh host for every report.
    apitest::registerWorkspaces({"feature-x.shop"});
    for (const char* name :
         {"nonexistent-ws.shop.test", "feature-y.shop.test", "www.blog.test", "a.evil.test", "feature-x.blog.test"})
        EXPECT_EQ(report({"-H", QStringLiteral("X-Plix-Host: ") + name, "-H", QStringLiteral("Origin: http://") + name})
                      .status,
                  403)
            << name;
    EXPECT_EQ(report({"-H", "X-Plix-Host: feature-x.shop.test", "-H", "Origin: http://feature-x.shop.test"}).status,
              204);
    EXPECT_EQ(host->taken().filter("badge ").size(), 4) << host->taken().join(", ").toStdString();
    EXPECT_TRUE(host->taken().contains("badge feature-x.shop.test timeout"));
}

TEST_F(StudioRoutesTest, ABadgeReportWritesOneLineOfTheLogWhateverItCarries) {
    const struct {
        std::string reason, message;
        QString logged;
    } cases[] = {
        // As JSON escapes in the body.
        {"timeout", R"(first\n[2026-01-01 00:00:00] Server stopped)",
         "(timeout): first[2026-01-01 00:00:00] Server stopped"},
        {R"(import\r\nforged)", "m", "(importforged): m"},
        {"x", R"(tab\there\u0000nul\u001b[31mred\u007f)", "(x): tabherenul[31mred"},
        {"x", R"(line\u2028sep\u2029para\u0085next)", "(x): linesepparanext"},
        {R"(\u000a)", R"(\r\n)", "()"},
        // A reason of any length is cut, as the message is.
        {std::string(60000, 'r'), std::string(2000, 'm'), "(" + QString(100, 'r') + "): " + QString(300, 'm')},
    };
    int n = 0;
    for (const auto& c : cases) {
        const QString site = QStringLiteral("badge-log%1").arg(++n);
        apitest::makeSite(site);
        const QString name = site + ".test";
        const std::string json = "{\"reason\":\"" + c.reason + "\",\"message\":\"" + c.message + "\"}";
        const auto answer =
            post("/studio/badge-failed", json.c_str(), {"-H", "X-Plix-Host: " + name, "-H", "Origin: http://" + name});
        EXPECT_EQ(answer.status, 204) << json;
        const QString line = "Plix Studio badge failed to load on " + name + " " + c.logged;
        ASSERT_TRUE(waitFor([&] { return server->logs().contains("badge failed to load on " + name + " "); })) << json;
        const QString logs = server->logs();
        const qsizetype at = logs.indexOf("Plix Studio badge failed to load on " + name + " ");
        const qsizetype end = logs.indexOf('\n', at);
        EXPECT_EQ(logs.mid(at, end < 0 ? -1 : end - at), line) << json;
    }
    EXPECT_FALSE(server->logs().contains("\n[2026-01-01 00:00:00]"));
}

// nginx names the site (X-Plix-Site) whose app a request of any site's host may ask to restart: only a Studio token
// minted for that very site passes (404 here: the site has no app, so the token was taken); a token for a page of
// the site, which any script of the site could have asked for, never does.
TEST_F(StudioRoutesTest, AnAppIsRestartedOnlyWithTheStudiosTokenOfItsOwnSite) {
    apitest::registerWorkspaces({"feature-x.shop"});
    const QString studio = studioOrigin(localServedOrigins());
    const struct {
        const char* site;
        const char* origin;  // the request's Origin, none when empty (a same-origin GET sends none)
        QString token;
        int status;
    } cases[] = {
        {"blog", "", mint("blog.test", studio), 404},
        {"blog", "http://blog.test", mint("blog.test", studio), 404},
        {"feature-x.shop", "", mint("feature-x.shop.test", studio), 404},
        // A token for a page of the site.
        {"blog", "", mint("blog.test", "http://blog.test"), 403},
        {"blog", "http://blog.test", mint("blog.test", "http://blog.test"), 403},
        // The Studio's token of another site.
        {"shop", "", mint("blog.test", studio), 403},
        {"feature-x.shop", "", mint("shop.test", studio), 403},
        {"shop", "", mint("feature-x.shop.test", studio), 403},
        // Names no site, a made-up workspace, another port, no token or a forged one.
        {"", "", mint("blog.test", studio), 403},
        {"nonexistent-ws.shop", "", mint("nonexistent-ws.shop.test", studio), 403},
        {"blog", "", mint("blog.test", studio + ":48123"), 403},
        {"blog", "http://blog.test", "", 403},
        {"blog", "http://blog.test", "forged", 403},
    };
    for (const auto& c : cases) {
        QStringList request{"-X", "POST", "-H", QStringLiteral("X-Plix-Site: ") + c.site};
        if (*c.origin) request << "-H" << QStringLiteral("Origin: ") + c.origin;
        if (!c.token.isEmpty())
            request << "-H"
                    << "X-Plix-Token: " + c.token;
        EXPECT_EQ(curl(request << url("/app-server/restart")).status, c.status) << c.site << " " << c.origin;
    }
}

// What a failed app printed (its command line, build logs) is shown, on the page nginx serves while the app starts
// and in the state the page follows, only to a request with the Studio's token of that site: a page of the site has
// none, so what the app printed shows in the Studio.
TEST_F(StudioRoutesTest, AnAppsOutputNeedsTheStudiosTokenOfItsSite) {
    const QString studio = studioOrigin(localServedOrigins());
    const QString parked = QString::fromStdString(plix::testing::makeTempDir("parked"));
    plix::apptest::commandSite(parked + "/blog", "echo 'DB_PASSWORD=hunter2'; exit 3");
    std::shared_ptr<AppServerManager> manager =
        AppServerManager::create([parked](const QString& name) { return AppServerSite::lookup(name, {parked}); });
    manager->baseEnvironment = plix::apptest::plainEnvironment;
    server->appServerManager = [manager]() -> AppServerManager& { return *manager; };
    const auto cleanUp = qScopeGuard([&] {
        server->appServerManager = nullptr;
        plix::apptest::stopEverything(*manager);
    });
    // A token is good once: each request gets one of its own.
    const struct {
        const char* name;
        std::function<QString()> token;
        bool shown;
    } cases[] = {
        {"no token", [] { return QString(); }, false},
        {"a forged token", [] { return QStringLiteral("forged"); }, false},
        {"another site's Studio", [&] { return mint("shop.test", studio); }, false},
        {"the site's own page", [] { return mint("blog.test", "http://blog.test"); }, false},
        {"the site's Studio", [&] { return mint("blog.test", studio); }, true},
    };
    for (const auto& c : cases) {
        for (const char* path : {"/app-server/boot", "/app-server/status"}) {
            QStringList request{"-H", "X-Plix-Site: blog", "-H", "X-Plix-Method: GET", "-H", "Accept: text/html"};
            if (const QString token = c.token(); !token.isEmpty())
                request << "-H"
                        << "X-Plix-Token: " + token;
            const apitest::HttpResult answer = curl(request << url(path));
            EXPECT_EQ(answer.status, QByteArray(path).endsWith("boot") ? 500 : 200) << c.name << " " << path;
            EXPECT_TRUE(answer.body.contains("failed")) << c.name << " " << path << answer.body.toStdString();
            EXPECT_EQ(answer.body.contains("hunter2"), c.shown) << c.name << " " << path << answer.body.toStdString();
        }
    }
}

TEST_F(StudioRoutesTest, ServiceReportsAndTheFpmState) {
    QuietService mailService("Mails");
    QuietService* mails = &mailService;
    server->managedServices = [&] { return QList<Service*>{mails}; };
    auto report = [&](const QString& form) { return curl({"-d", form, url("/service-status")}).body; };
    EXPECT_EQ(report("service=Mails"), "error");
    EXPECT_EQ(report("service=Unknown&status=active"), "success");
    EXPECT_EQ(report("service=Mails&status=active"), "success");
    ASSERT_TRUE(waitFor([&] { return mails->status() == ServiceStatus::active; }));
    EXPECT_EQ(report("service=Mails&status=Active"), "success");
    ASSERT_TRUE(waitFor([&] { return mails->status() == ServiceStatus::inactive; }));

    auto state = curl({url("/fpm/status")});
    EXPECT_EQ(state.status, 200);
    EXPECT_EQ(body(state), Json::parse(R"({"repairing":false,"healthy":false})"));
    EXPECT_TRUE(state.headers.contains("cache-control: no-store\n"));
    EXPECT_EQ(curl({"-H", "Origin: http://evil.example", url("/fpm/status")}).status, 403);
    EXPECT_EQ(curl({"-X", "POST", "-H", "Origin: http://evil.example", url("/fpm/repair")}).status, 403);
}

TEST_F(StudioRoutesTest, WorkspacesAreServedThroughTheToolAndLeasesTracked) {
    const QString parked = QString::fromStdString(plix::testing::makeTempDir("parked"));
    QDir().mkpath(parked + "/myapp");
    TessikConfig config = TessikConfig::defaults();
    config.paths = {parked};
    QDir().mkpath(TessikConfig::folder());
    plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
    // A stand-in tool that records its arguments, one per line, and answers as the real one does.
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("tool"));
    const QString tool = folder + "/plix";
    plix::testing::writeFile(
        tool.toStdString(),
        "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\" >> \"" + (folder + "/args").toStdString() +
            "\"; done\n"
            "echo 'Serving'\necho '{\"served\":true,\"workspace\":{\"url\":\"http://127.0.0.1:1/\",\"branch\":\"feature-x\"}}'\n");
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    server->serviceRoutes().commandLineToolPath = [tool] { return tool; };
    server->serviceRoutes().workspaceReachableDeadline = std::chrono::milliseconds(300);
    auto serve = [&](const QString& host) {
        return post("/workspaces/serve", Json{{"host", host.toStdString()}}.dump().c_str());
    };

    EXPECT_EQ(body(serve("myapp.test")), Json::parse(R"({"served":false})"));
    EXPECT_EQ(body(serve("feature-x.other.test")), Json::parse(R"({"served":false})"));
    EXPECT_EQ(body(serve("a;touch x.myapp.test")), Json::parse(R"({"served":false})"));
    EXPECT_FALSE(QFile::exists(folder + "/args")) << "nothing ran";
    auto served = serve("Feature-X.MyApp.test:443");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(body(served), Json::parse(R"({"served":true,"url":"http://127.0.0.1:1/","branch":"feature-x"})"));
    EXPECT_EQ(QString::fromStdString(plix::testing::readFile((folder + "/args").toStdString())),
              "workspace:serve-host\nfeature-x.myapp\n--json\n");
    ASSERT_TRUE(waitFor([&] { return server->logs().contains("Worktree served on demand: feature-x.myapp"); }));
    // The page of a workspace that is not served yet is the one that asks.
    const auto asked = curl({"-H", "Content-Type: application/json", "-H", "Origin: http://feature-y.myapp.test",
                             "--data-binary", R"({"host":"feature-y.myapp.test"})", url("/workspaces/serve")});
    EXPECT_EQ(asked.status, 200);
    EXPECT_EQ(body(asked)["served"], true);
    EXPECT_EQ(curl({"-H", "Content-Type: application/json", "-H", "Origin: http://evil.example", "-d", "{}",
                    url("/workspaces/serve")})
                  .status,
              403);

    auto lease = post("/workspaces/engine", R"({"source":"robot"})");
    EXPECT_EQ(lease.status, 200);
    const QString token = QString::fromStdString(body(lease)["lease"].get<std::string>());
    ASSERT_FALSE(token.isEmpty());
    EXPECT_TRUE(WorkspaceEngine::shared().leases.held.contains(token));
    EXPECT_EQ(WorkspaceEngine::shared().lastSource(), "cli");
    EXPECT_EQ(body(post("/workspaces/engine/release", R"({"lease":""})")), Json::parse(R"({"error":"missing lease"})"));
    EXPECT_EQ(post("/workspaces/engine/release", R"({})").status, 400);
    EXPECT_EQ(body(post("/workspaces/engine/release", Json{{"lease", token.toStdString()}}.dump().c_str())),
              Json::parse(R"({"released":true})"));
    ASSERT_TRUE(waitFor([&] { return !WorkspaceEngine::shared().leases.held.contains(token); }));
    EXPECT_EQ(body(post("/workspaces/event", R"({"event":"create"})")), Json::parse(R"({"tracked":true})"));
    auto unknownEvent = post("/workspaces/event", R"({"event":"rename"})");
    EXPECT_EQ(unknownEvent.status, 400);
    EXPECT_EQ(body(unknownEvent), Json::parse(R"({"error":"unknown event"})"));
    // Any Origin at all, even the loopback's own, is refused on the engine routes.
    for (const char* path : {"/workspaces/engine", "/workspaces/engine/release", "/workspaces/event"})
        EXPECT_EQ(post(path, "{}", {"-H", "Origin: http://127.0.0.1:" + QString::number(server->port())}).status, 403)
            << path;
}

}  // namespace
