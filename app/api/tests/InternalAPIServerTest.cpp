// The real server on loopback: its start and stop, key file, watchdog, and the guard table driven with curl.
#include "app/api/InternalAPIServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTcpServer>

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <sys/stat.h>

#include "app/api/tests/ApiTestSupport.h"
#include "app/api/ApiReplies.h"
#include "app/mail/MailModel.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/services/Mailservice.h"
#include "platform/net/SocketOwner.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"
#include "app/insights/tests/TestInsightsPipeline.h"
#include "app/services/tests/SharedServicesForTests.h"

namespace {

using namespace plix;
using apitest::curl;
using apitest::waitFor;
using platform::http::Request;
using platform::http::Response;

// The server is built in SetUp but not started: several tests first have to occupy its port or
// change its callbacks, so each one calls start() itself, directly or through a helper.
struct InternalAPIServerTest : ::testing::Test {
    apitest::RestoredSettings restoredSettings;  // first made, last gone
    std::unique_ptr<InternalAPIServer> server;
    QList<quint16> portsSent;
    // Counted up in the route handlers, which may run on the server's threads while the test reads
    // it.
    std::atomic<int> probeCalls{0};

    void SetUp() override {
        // Resources without the dump loader or extension builds: the set-up points at their paths all the same.
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        // With port 0 the system picks a free port at start, and port() then tells which.
        configurePort(0);
        server = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(), nullptr);
        server->sendPortToHelper = [this](quint16 port) { portsSent.append(port); };
        // Twenty milliseconds, so that the tests waiting for the watchdog to act finish quickly.
        server->watchdogInterval = std::chrono::milliseconds(20);
        server->managedServices = [] { return QList<Service*>{}; };
        auto probe = [this](Request& request) {
            ++probeCalls;
            Response r = api::textReply("probe " + QString::fromStdString(request.body));
            return r;
        };
        // One route that web pages may call and one for the command-line tool, because the two
        // follow different rules about Origin and content type.
        server->addRoute("GET", "/app-server/status", probe);
        server->addRoute("POST", "/cli/probe", probe);
    }
    // portsSent and probeCalls are declared after the server and so are destroyed before it.
    // Stopping here, while both still exist, keeps the callbacks from reaching them too late. The
    // check covers a SetUp that failed before the server was made.
    void TearDown() override {
        if (server) server->stop();
    }

    // The port is read when the server starts, so a call after construction but before start()
    // still counts.
    static void configurePort(qint64 port) {
        PlixConfig::update([port](PlixConfig& config) { config.apiPort = port; });
    }
    // Useful only after start(), as the port is not known before.
    QString base() const { return "http://127.0.0.1:" + QString::number(server->port()); }
    QString host() const { return "127.0.0.1:" + QString::number(server->port()); }
    // Each start() makes a new token, so it is asked for at every use instead of being kept.
    QString token() const { return server->dumpsToken(); }
    bool logHas(const QString& text) const { return server->logs().contains(text); }
    // Opens the dumps socket with the token and the query pairs after it ("&a=b").
    void openDumpsSocket(boost::beast::websocket::stream<boost::asio::ip::tcp::socket>& ws,
                         const std::string& query = {}) const {
        // Connects over IPv4 directly, without looking up a name.
        boost::asio::connect(ws.next_layer(), std::vector{boost::asio::ip::tcp::endpoint(
                                                  boost::asio::ip::make_address("127.0.0.1"), server->port())});
        // The Host value has to carry the right port, or the guard refuses the upgrade. This form
        // of handshake throws on a refusal, which fails the calling test.
        ws.handshake(host().toStdString(), "/ws?token=" + token().toStdString() + query);
    }
};

TEST_F(InternalAPIServerTest, StartsOnBothLoopbackAddressesWithAPrivateKeyFileAndHandsThePortOver) {
    server->start();
    // An ASSERT, because everything below needs the port of a listening server.
    ASSERT_EQ(server->status(), ServiceStatus::active);
    EXPECT_EQ(server->notListeningReason(), "");
    const quint16 port = server->port();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(waitFor([&] { return logHas("Server is successfully running on port " + QString::number(port)); }));
    // Handed over exactly once for one start.
    EXPECT_EQ(portsSent, QList<quint16>{port});

    auto v4 = curl({base() + "/dumps?token=" + token()});
    EXPECT_EQ(v4.status, 200);
    // With no dumps stored the reply is an empty JSON array, with its line breaks.
    EXPECT_EQ(v4.body.trimmed(), "[\n\n]");
    // A machine without IPv6 loopback still passes: the second address is an addition, not a
    // requirement for being active.
    if (server->servesIPv6()) {
        EXPECT_TRUE(logHas("Also listening on [::1]:" + QString::number(port)));
        // The -g switch turns off curl's own pattern matching, which would otherwise read the
        // square brackets of the address as a range.
        auto v6 = curl({"-g", "http://[::1]:" + QString::number(port) + "/dumps?token=" + token()});
        EXPECT_EQ(v6.status, 200);
    }

    const QString folder = InternalAPIServer::studioKeyFolder();
    struct stat info {};
    ASSERT_EQ(::stat(qPrintable(folder), &info), 0);
    // Only the owner may enter the folder or read the key in it; the mask leaves just the
    // permission bits of st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(qPrintable(folder + "/key"), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QByteArray key = QByteArray::fromStdString(plix::testing::readFile((folder + "/key").toStdString()));
    // Exactly 64 lower-case characters with no newline at the end, so a reader can use the file's
    // content as it is.
    EXPECT_EQ(key.size(), 64);
    EXPECT_EQ(key, key.toLower());
    EXPECT_EQ(server->studioAuth()->key(), key);

    // A second start keeps the listening sockets and makes a new key and token.
    const QString firstToken = token();
    server->start();
    EXPECT_EQ(server->port(), port);
    // File and memory have to change together, or whoever reads the key file would present a key
    // the server no longer accepts.
    QByteArray second = QByteArray::fromStdString(plix::testing::readFile((folder + "/key").toStdString()));
    EXPECT_NE(second, key);
    EXPECT_EQ(server->studioAuth()->key(), second);
    EXPECT_NE(token(), firstToken);
    // The old token stops working at once, so a page opened before the restart has to get the new
    // one.
    EXPECT_EQ(curl({base() + "/dumps?token=" + firstToken}).status, 403);

    server->stop();
    EXPECT_EQ(server->status(), ServiceStatus::inactive);
    EXPECT_EQ(server->notListeningReason(), "the internal API server is not running");
    EXPECT_FALSE(server->servesIPv6());
    // Status 0 means that curl got no HTTP reply at all, as nothing listens on the port any more.
    EXPECT_EQ(curl({base() + "/dumps?token=" + token()}).status, 0);
}

// The launch and the onboarding start the services through one function: a service (the mail companion among
// them) finds the API server listening when it starts, whether or not it was started before.
TEST_F(InternalAPIServerTest, TheServicesStartOnlyOnceTheApiServerListens) {
    // A service that does nothing but note, at the moment it is started, whether the API server
    // listens. An empty reason means that it does; otherwise the reason itself goes into the list
    // and shows in the failure.
    class Witness : public Service {
    public:
        Witness(const InternalAPIServer& api, QStringList& seen)
            : Service(QStringLiteral("Witness")), api_(api), seen_(seen) {}
        void start() override {
            seen_ << (api_.notListeningReason().isEmpty() ? "listening" : api_.notListeningReason());
        }
        void stop() override {}

    private:
        const InternalAPIServer& api_;
        QStringList& seen_;
    };
    // A list of the test's own, not the application's.
    QStringList seen;
    // The test does not start the API server itself: the function under test has to do that before
    // it starts the services.
    ServicesManager services(plix::testing::sharedServicesParts().parts());
    services.appendService(new Witness(*server, seen));
    startServicesAfterApiServer(*server, services);
    EXPECT_EQ(seen, QStringList{"listening"});
    // Already listening (the launch starts it before the tools are copied): it keeps its port and key.
    const quint16 port = server->port();
    const QString key = token();
    // The service is started a second time, hence two entries, but the API server is not. Calling
    // its start() again would have made a new token, which the comparison below would notice.
    startServicesAfterApiServer(*server, services);
    EXPECT_EQ(seen, (QStringList{"listening", "listening"}));
    EXPECT_EQ(server->port(), port);
    EXPECT_EQ(token(), key);
}

TEST_F(InternalAPIServerTest, ATakenPortIsAnErrorThatTheWatchdogLeavesAloneAndThatKeepsTheMailCompanionStopped) {
    // Holds the port from within the same account, so this is a plain clash and not the case of
    // another account's listener.
    QTcpServer other;
    ASSERT_TRUE(other.listen(QHostAddress::LocalHost, 0));
    configurePort(other.serverPort());
    server->start();
    EXPECT_EQ(server->status(), ServiceStatus::error);
    EXPECT_FALSE(server->servesIPv6());
    EXPECT_TRUE(waitFor([&] { return logHas("Server start error: Address already in use"); }));
    // Nothing was bound, so the helper must not be told to use this port.
    EXPECT_TRUE(portsSent.isEmpty());
    // Called by hand to be sure that it ran. A server that never got its port has no accept loop
    // that could have died, so the tick must not report or restart one.
    server->watchdogTick();
    EXPECT_FALSE(logHas("accept loop died"));
    EXPECT_EQ(server->status(), ServiceStatus::error);

    // The companion would hand its mails and the socket's token to whoever holds the port: it is not started.
    EXPECT_EQ(server->notListeningReason(), "the internal API server could not start (Address already in use)");
    // A script takes the place of the mail program and creates this file when it runs, so the
    // file's absence shows that the program was not launched.
    const QString started = QString::fromStdString(plix::testing::makeTempDir("companion")) + "/started";
    plix::testing::writeFile(Mailservice::executablePath().toStdString(),
                             "#!/bin/sh\ntouch '" + started.toStdString() + "'\n");
    QFile::setPermissions(Mailservice::executablePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The service asks this function before it starts: an empty answer lets it go on, and any
    // other text is the reason it logs for refusing.
    Mailservice mail([this] { return server->notListeningReason(); });
    mail.start();
    EXPECT_TRUE(waitFor([&] { return mail.status() == ServiceStatus::error; }));
    EXPECT_TRUE(
        mail.logs().contains("The mail server is not started: the internal API server could not start "
                             "(Address already in use)"))
        << mail.logs().toStdString();
    // Looked at only after the service has reported its error, when the decision not to launch has
    // been made.
    EXPECT_FALSE(QFileInfo::exists(started));
    // The path is not this test's own, so the script is removed before another test can find it
    // there.
    QFile::remove(Mailservice::executablePath());
}

// Held on either loopback address: a listener of another account on [::1] alone keeps the port from the server too,
// which would otherwise serve 127.0.0.1 beside it.
TEST_F(InternalAPIServerTest, APortHeldByAnotherAccountIsShownAndBoundOnceTheSquatterLeaves) {
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another account needs root";
    // Each address gets a round with a fresh port. The same server goes through both, so the end
    // of the loop has to leave it stopped.
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "[::1]");
        if (family == AF_INET6 && !platform::net::hasIPv6Loopback()) continue;
        const int port = plix::testing::freeLoopbackPort();
        plix::testing::ForeignListener squatter(65534, port, family);
        ASSERT_TRUE(squatter.listening());

        configurePort(port);
        // The short delay makes several attempts fit into the waiting time below.
        server->bindRetryDelay = std::chrono::milliseconds(50);
        QStringList conflicts;
        // Kept so that the connection can be cut at the end of the round: the handler refers to a
        // list that is gone after it.
        const QMetaObject::Connection watching =
            QObject::connect(server.get(), &InternalAPIServer::portConflictChanged,
                             [&](const QString& conflict) { conflicts.append(conflict); });
        // The log carries over from the first round to the second, so the attempts are counted
        // from here. Waiting for three more means the first try and at least two retries.
        const qsizetype before = server->logs().count(QStringLiteral("Server start error: "));
        server->start();
        EXPECT_EQ(server->status(), ServiceStatus::error);
        EXPECT_EQ(server->portConflict(), QStringLiteral("Port %1 is in use by another account").arg(port));
        // Tried again and again while the port is held, and nothing of it listens meanwhile.
        EXPECT_TRUE(
            waitFor([&] { return server->logs().count(QStringLiteral("Server start error: ")) >= before + 3; }));
        EXPECT_EQ(server->status(), ServiceStatus::error);
        // The port still belongs to the other listener, so none of the attempts has shared it or
        // taken it over.
        EXPECT_EQ(platform::net::loopbackListenerOwner(quint16(port)), uid_t(65534));

        // Nobody calls start() again: it is the pending retry that has to bind the port.
        squatter.leave();
        ASSERT_TRUE(waitFor([&] { return server->status() == ServiceStatus::active; }));
        EXPECT_EQ(server->port(), port);
        EXPECT_EQ(server->portConflict(), QString());
        // Exactly two signals in spite of the repeated attempts: one when the conflict appears and
        // one, with an empty text, when it is over. A signal for every retry would make this list
        // longer.
        EXPECT_EQ(conflicts,
                  (QStringList{QStringLiteral("Port %1 is in use by another account").arg(port), QString()}));
        // Being active is not enough; a request has to get through on the port that was won back.
        EXPECT_EQ(curl({"-H", "Content-Type: application/json", "-d", "{}", base() + "/cli/probe"}).status, 200);
        QObject::disconnect(watching);
        server->stop();
    }
}

// The mail companion refused while another account held the port is started by the retry that takes the port; one
// the user stopped meanwhile stays stopped.
TEST_F(InternalAPIServerTest, TheMailCompanionRefusedWhileThePortWasHeldStartsOnceTheRetryTakesIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another account needs root";
    const QString started = QString::fromStdString(plix::testing::makeTempDir("companion")) + "/started";
    // The companion's stand-in says it ran, and runs until it is stopped.
    struct Companion {
        // Both services share one executable and one reason function, so they differ only in what
        // the test does to them afterwards.
        Companion(const QString& started, const std::function<QString()>& apiServerProblem)
            : waiting(apiServerProblem), stopped(apiServerProblem) {
            // Every launch adds one line, so the file counts the launches. With exec, sleep takes
            // over the script's process, and stopping the service ends it directly, without
            // leaving a child behind.
            plix::testing::writeFile(Mailservice::executablePath().toStdString(),
                                     "#!/bin/sh\necho run >> '" + started.toStdString() + "'\nexec sleep 60\n");
            QFile::setPermissions(Mailservice::executablePath(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        ~Companion() {
            // The processes are stopped before their executable is removed.
            for (Mailservice* mail : {&waiting, &stopped}) mail->stop();
            QFile::remove(Mailservice::executablePath());
        }
        Mailservice waiting, stopped;
    } companion(started, [this] { return server->notListeningReason(); });
    // Replaces the fixture's empty list, so that the server knows of both companions when it
    // finally gets the port.
    server->managedServices = [&] { return QList<Service*>{&companion.waiting, &companion.stopped}; };

    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener squatter(65534, port);
    ASSERT_TRUE(squatter.listening());
    configurePort(port);
    server->bindRetryDelay = std::chrono::milliseconds(50);
    server->start();
    ASSERT_EQ(server->status(), ServiceStatus::error);
    // Both are refused in the same way first, which leaves the later stop as the one difference
    // between them.
    for (Mailservice* mail : {&companion.waiting, &companion.stopped}) {
        mail->start();
        EXPECT_TRUE(waitFor([&] { return mail->status() == ServiceStatus::error; }));
        EXPECT_TRUE(mail->logs().contains("The mail server is not started: the internal API server could not start"))
            << mail->logs().toStdString();
    }
    // Nothing is running here, but the call still matters: it withdraws the wish to run, which a
    // refused start leaves standing for the retry to pick up.
    companion.stopped.stop();
    // Neither refusal launched the script.
    EXPECT_FALSE(QFileInfo::exists(started));

    squatter.leave();
    ASSERT_TRUE(waitFor([&] { return server->status() == ServiceStatus::active; }));
    // Started once: the one the user stopped stays stopped.
    const auto runs = [&] {
        // A file that does not exist yet counts as no launches, so this can be polled before the
        // first one.
        QFile file(started);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    // Its status leaves the earlier error once the start is under way, a moment after the process runs.
    EXPECT_TRUE(waitFor([&] {
        // Exactly one line: a second "run" would mean that the stopped service was launched too,
        // or the waiting one twice.
        return runs() == "run\n" && companion.waiting.isStarted() && companion.waiting.status() != ServiceStatus::error;
    })) << runs().toStdString();
    EXPECT_FALSE(companion.stopped.isStarted());
}

TEST_F(InternalAPIServerTest, TheWatchdogRevivesADeadAcceptLoop) {
    server->start();
    ASSERT_EQ(server->status(), ServiceStatus::active);
    // Breaking the listening socket ends the accept loop as a fault would.
    ::shutdown(server->server().listeningDescriptor(), SHUT_RDWR);
    ASSERT_TRUE(waitFor([&] { return logHas("Server accept loop died unexpectedly (open file descriptors: "); }));
    // Both are waited for, as the loop can be running again before the status says so.
    ASSERT_TRUE(waitFor([&] { return server->server().operating() && server->status() == ServiceStatus::active; }));
    // One hand-over for the start and one for the revival, so the helper is told again after the
    // restart.
    EXPECT_EQ(portsSent.size(), 2);
    EXPECT_EQ(curl({base() + "/dumps?token=" + token()}).status, 200);

    if (server->servesIPv6()) {
        // Remembered to show that reviving the IPv6 side leaves the main listener and its port
        // alone.
        const quint16 port = server->port();
        ::shutdown(server->ipv6Listener().listeningDescriptor(), SHUT_RDWR);
        ASSERT_TRUE(waitFor([&] { return logHas("[::1] accept loop died unexpectedly"); }));
        ASSERT_TRUE(waitFor([&] { return server->ipv6Listener().operating(); }));
        EXPECT_EQ(server->port(), port);
        EXPECT_EQ(portsSent.size(), 2) << "only the IPv6 loop was restarted";
    }
}

// Each request goes through curl against the running server. A row says which status it gets and
// whether it came as far as a probe handler, since a refusal must happen before any handler has
// run.
TEST_F(InternalAPIServerTest, GuardTable) {
    server->start();
    ASSERT_EQ(server->status(), ServiceStatus::active);
    const QString port = QString::number(server->port());
    // A port that is certainly not the server's: 50000 gives 50001, and 65535, which has no
    // successor, gives 1.
    const QString otherPort = QString::number(server->port() == 65535 ? 1 : server->port() + 1);
    // The last field speaks of the probe handlers alone. The Dumps page and the service-status
    // route have handlers of their own, so their rows say false even with status 200.
    struct Case {
        const char* what;
        QStringList arguments;
        int status;
        bool reachesHandler;
    };
    const QString json = "Content-Type: application/json";
    // The rows contain the current port and token, so the table has to be built after start(). Two
    // rows rest on curl's habits: "Host:" with nothing after it drops the header, and -d without a
    // content type sends the body as a form, which a JSON route refuses with 415.
    std::vector<Case> cases = {
        {"the Dumps page with its token", {base() + "/dumps?token=" + token()}, 200, false},
        {"forged Host (DNS rebinding)",
         {"-H", "Host: evil.example:" + port, base() + "/dumps?token=" + token()},
         403,
         false},
        {"Host of another port", {"-H", "Host: 127.0.0.1:" + otherPort, base() + "/app-server/status"}, 403, false},
        {"no Host", {"-H", "Host:", base() + "/app-server/status"}, 403, false},
        {"localhost Host", {"-H", "Host: localhost:" + port, base() + "/app-server/status"}, 200, true},
        {"missing token", {base() + "/dumps"}, 403, false},
        {"wrong token", {base() + "/dumps?token=" + QString(64, 'a')}, 403, false},
        {"socket without token",
         {"-H", "Connection: Upgrade", "-H", "Upgrade: websocket", "-H", "Sec-WebSocket-Version: 13", "-H",
          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", base() + "/ws"},
         403,
         false},
        {"foreign Origin", {"-H", "Origin: http://evil.example", base() + "/app-server/status"}, 403, false},
        {"Origin of a local site", {"-H", "Origin: http://myapp.test", base() + "/app-server/status"}, 200, true},
        {"the web server's port written",
         {"-H", "Origin: http://myapp.test:80", base() + "/app-server/status"},
         200,
         true},
        {"another account's port of a site's name",
         {"-H", "Origin: http://myapp.test:48123", base() + "/app-server/status"},
         403,
         false},
        {"a name the web server serves for no site",
         {"-H", "Origin: http://evil.test", base() + "/app-server/status"},
         403,
         false},
        {"Origin of the domain alone", {"-H", "Origin: http://test", base() + "/app-server/status"}, 403, false},
        {"null Origin", {"-H", "Origin: null", base() + "/app-server/status"}, 403, false},
        {"another loopback program's page",
         {"-H", "Origin: http://localhost:" + otherPort, base() + "/app-server/status"},
         403,
         false},
        {"the server's own page", {"-H", "Origin: http://localhost:" + port, base() + "/app-server/status"}, 200, true},
        {"any Origin on a command-line route",
         {"-H", "Origin: http://127.0.0.1:" + port, "-H", json, "-d", "{}", base() + "/cli/probe"},
         403,
         false},
        {"command-line route as its tool calls it", {"-H", json, "-d", "{}", base() + "/cli/probe"}, 200, true},
        {"text/plain body on a JSON route",
         {"-H", "Content-Type: text/plain", "-d", "{}", base() + "/cli/probe"},
         415,
         false},
        {"form body on a JSON route", {"-d", "a=b", base() + "/cli/probe"}, 415, false},
        {"JSON body on a form route", {"-H", json, "-d", "{}", base() + "/service-status"}, 415, false},
        {"form route as a service calls it",
         {"-d", "service=Mails&status=a+b%2Bc", base() + "/service-status"},
         200,
         false},
        {"Origin on the service route",
         {"-H", "Origin: http://myapp.test", "-d", "service=x", base() + "/service-status"},
         403,
         false},
        {"oversized body",
         {"-H", json, "--data-binary", "@" + QString::fromStdString(plix::testing::tempHome()) + "/big.json",
          base() + "/cli/probe"},
         413,
         false},
        {"registered for GET only", {"-X", "POST", base() + "/dumps?token=" + token()}, 404, false},
        {"preflight of a local site",
         {"-X", "OPTIONS", "-H", "Origin: http://myapp.test", "-H", "Access-Control-Request-Method: GET",
          base() + "/app-server/status"},
         204,
         false},
        {"preflight of another port",
         {"-X", "OPTIONS", "-H", "Origin: http://myapp.test:48123", "-H", "Access-Control-Request-Method: GET",
          base() + "/app-server/status"},
         403,
         false},
        {"preflight of a foreign page",
         {"-X", "OPTIONS", "-H", "Origin: http://evil.example", "-H", "Access-Control-Request-Method: GET",
          base() + "/app-server/status"},
         403,
         false},
        {"preflight of a command-line route",
         {"-X", "OPTIONS", "-H", "Origin: http://myapp.test", "-H", "Access-Control-Request-Method: POST",
          base() + "/cli/probe"},
         403,
         false},
    };
    // 70 * 1024 characters and two quotes make 71682 bytes, above the limit of 65536. The content
    // is valid JSON, so the size is the only reason to refuse it.
    plix::testing::writeFile(plix::testing::tempHome() + "/big.json", "\"" + std::string(70 * 1024, 'x') + "\"");
    // Makes myapp.test a name that belongs to a site. No site is made for evil.test, which is why
    // that Origin is refused although its domain is the right one.
    apitest::makeSite("myapp");
    for (const Case& c : cases) {
        // The count runs on over all the rows, so each one is judged by the difference it makes.
        const int before = probeCalls.load();
        auto result = curl(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.what;
        EXPECT_EQ(probeCalls.load() - before, c.reachesHandler ? 1 : 0) << c.what;
        EXPECT_FALSE(result.headers.contains("access-control-allow-origin: *")) << c.what;
        // These refusals say nothing beyond the status; only the row for an oversized body gets an
        // explanation.
        if (c.status == 403 || c.status == 415) {
            EXPECT_TRUE(result.body.isEmpty()) << c.what;
        }
        // A body past the route's limit is told why, with the limit.
        if (c.status == 413) {
            // The limit stands in the text as a number, so changing it in the server means
            // changing this line as well.
            EXPECT_EQ(result.body, "The request body is larger than this route takes: at most 65536 bytes.") << c.what;
        }
    }
    // A page that passed may read the reply; the header names it, never "*".
    auto local = curl({"-H", "Origin: http://myapp.test", base() + "/app-server/status"});
    // The newline ends the value, so an origin that merely begins with this one would not match.
    EXPECT_TRUE(local.headers.contains("access-control-allow-origin: http://myapp.test\n"))
        << local.headers.toStdString();
    // The fixture manages no services, so "Mails" matches none of them, and the sender still gets
    // "success".
    EXPECT_EQ(curl({"-d", "service=Mails&status=a+b%2Bc", base() + "/service-status"}).body, "success");

    // The domain is the site tool's, as it is at the time of the request.
    TessikConfig config = TessikConfig::defaults();
    // The file is rewritten while the server runs and nothing is restarted. The same site passes
    // as myapp.local straight away, and its former name myapp.test is refused, so a domain
    // remembered from the start would fail both checks.
    config.tld = "local";
    QDir().mkpath(TessikConfig::folder());
    plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
    EXPECT_EQ(curl({"-H", "Origin: http://myapp.local", base() + "/app-server/status"}).status, 200);
    EXPECT_EQ(curl({"-H", "Origin: http://myapp.test", base() + "/app-server/status"}).status, 403);
}

TEST_F(InternalAPIServerTest, TheDumpsSocketRegistersPagesAndPushesToThem) {
    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    server->start();
    ASSERT_EQ(server->status(), ServiceStatus::active);
    asio::io_context ioc;
    websocket::stream<asio::ip::tcp::socket> ws(ioc);
    openDumpsSocket(ws);
    // The handshake can be over on this side before the server has entered the session. A push
    // sent in that gap would reach nobody, and the read below would wait for ever.
    ASSERT_TRUE(waitFor([&] { return server->connectedSessions.snapshot().size() == 1; }));
    server->pushText("clearAll");
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "clearAll");
    ws.close(websocket::close_code::normal);
    // Closing the socket has to take the page out of the list again, so that later pushes do not
    // go to it.
    EXPECT_TRUE(waitFor([&] { return server->connectedSessions.snapshot().isEmpty(); }));
}

// The mail companion's hand-over socket is no page: it gets none of the pushes, and each message it sends is
// answered, one the server could not read as holding no mail it stored.
TEST_F(InternalAPIServerTest, TheMailHandOverSocketGetsAnAnswerPerMessageAndNoPushes) {
    namespace asio = boost::asio;
    namespace websocket = boost::beast::websocket;
    server->start();
    ASSERT_EQ(server->status(), ServiceStatus::active);
    asio::io_context ioc;
    websocket::stream<asio::ip::tcp::socket> handOver(ioc), page(ioc);
    // The extra pair in the address marks this socket as the mail companion's. It needs the token
    // just as a page does.
    openDumpsSocket(handOver, std::string("&") + mailHandOverName + "=" + mailHandOverValue);
    openDumpsSocket(page);
    // Two sockets are open but one session is counted: the hand-over socket is not entered among
    // the pages.
    ASSERT_TRUE(waitFor([&] { return server->connectedSessions.snapshot().size() == 1; }));
    server->pushText("clearAll");
    boost::beast::flat_buffer buffer;
    // The page has received the push before the other socket is read, so a push sent there as well
    // would turn up ahead of the first answer.
    page.read(buffer);
    EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), "clearAll");
    handOver.text(true);
    // The first message is no JSON at all, the second is valid JSON of a type the server does not
    // know. Both get an answer, so the sender is not left waiting.
    for (const std::string message : {"not json", R"({"type":"unknown"})"}) {
        SCOPED_TRACE(message);
        handOver.write(asio::buffer(message));
        // Reading appends to the buffer, so without this the new answer would stand behind the
        // text already in it.
        buffer.clear();
        // The push came first on the page's socket; on this one only the answer.
        handOver.read(buffer);
        // The first thing to arrive here must be the answer; "clearAll" in its place would mean
        // that pushes reach this socket.
        EXPECT_EQ(boost::beast::buffers_to_string(buffer.data()), mailNotStoredAnswer);
    }
    handOver.close(websocket::close_code::normal);
    page.close(websocket::close_code::normal);
    EXPECT_TRUE(waitFor([&] { return server->connectedSessions.snapshot().isEmpty(); }));
}

TEST(InternalAPIServerLog, KeepsTheLastEightyThousandCharactersOncePastAHundredThousand) {
    // The new entry is joined on with a newline: 99999 characters, the newline and an empty text
    // make exactly 100000, which is still within the limit and stays whole.
    QString log(99999, 'a');
    EXPECT_EQ(appendedLog(log, QString()).size(), 100000);
    // 100000 characters, the newline and "b" make 100002, so the log is cut to its last 80000. The
    // beginning goes and the newest entry stays. Cutting well below the limit means that the next
    // entries do not each cause another cut.
    QString cut = appendedLog(QString(100000, 'a'), "b");
    EXPECT_EQ(cut.size(), 80000);
    EXPECT_TRUE(cut.endsWith("\nb"));
    // An empty log takes the first entry without a newline in front.
    EXPECT_EQ(appendedLog(QString(), "first"), "first");
    // Anchored at both ends, so nothing may stand before the time stamp or after the text.
    EXPECT_TRUE(QRegularExpression("^\\[\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\] text$")
                    .match(apiLogLine("text"))
                    .hasMatch());
}

}  // namespace
