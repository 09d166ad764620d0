// The devtools sidecar service against loopback stand-ins: an in-process HTTP answerer for the status and health
// probes (healthy, refusing, not answering, answering late, wrong answers), and a sidecar script serving with PHP's
// built-in server for the service's start, environment, stop and exit.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include "app/base/Paths.h"
#include "app/helperclient/HelperClient.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/PlixDevtools.h"
#include "app/services/ServiceProcessKill.h"
#include "app/services/tests/FakeHelper.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/SocketOwner.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"
#include "tests/support/RootOnly.h"

using namespace plix;
using namespace std::chrono_literals;

namespace {

// A complete status answer. The test of the kinds reads version 1.4.0 and 3 clients back out of
// it, and the rows that change only the status code, the delay or the silence reuse it, so that
// the body can't be what decides them.
const QByteArray statusJson =
    R"({"ptys":2,"runningAgents":1,"pendingPrompts":0,"clients":3,"version":"1.4.0","protocolVersion":2,"sessionRuns":true})";

// Answers every request after `delay` with `status` and `body`; never answers when `silent`.
class StandIn : public QObject {
public:
    // Listens on a port the system picks, so runs side by side don't collide. The answers are
    // given by the test's own event loop, so they go out only while a test waits in qWaitFor.
    StandIn() {
        server.listen(QHostAddress::LocalHost);
        QObject::connect(&server, &QTcpServer::newConnection, this, [this] {
            // Takes every connection that is waiting, so none is left until a further signal.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    const QByteArray request = socket->readAll();
                    if (!request.contains("\r\n\r\n")) return;
                    // The second word of the request line: "GET /health HTTP/1.1" gives "/health".
                    // It is noted before the check for silence, so requests that get no answer are
                    // counted too.
                    paths << QString::fromLatin1(request).section(' ', 1, 1);
                    if (silent) return;
                    // The socket is the timer's context, so an answer still pending when the
                    // socket is destroyed is dropped. The delay is fixed when the request comes,
                    // but status and body are read when the timer fires.
                    QTimer::singleShot(delay, socket, [this, socket] {
                        socket->write("HTTP/1.1 " + QByteArray::number(status) +
                                      " X\r\nContent-Type: application/json\r\n"
                                      "Content-Length: " +
                                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
                        // Closes only after the buffered answer has been written, so the client
                        // gets the whole body that Content-Length announces.
                        socket->disconnectFromHost();
                    });
                });
            }
        });
    }
    // Takes the current settings and changes just the two addresses and the times. The time-out of
    // 300 ms makes an answer after 1500 ms a late one, and the pause of 50 ms lets several health
    // requests fit into half a second.
    DevtoolsSettings settings() const {
        DevtoolsSettings s = DevtoolsSettings::current();
        const QString origin = QStringLiteral("http://127.0.0.1:%1").arg(server.serverPort());
        s.statusUrl = origin + "/api/status";
        s.healthUrl = origin + "/health";
        s.statusTimeout = 300ms;
        s.healthTimeout = 300ms;
        s.healthRetryPause = 50ms;
        return s;
    }
    QTcpServer server;
    // The request paths in order of arrival; a test clears the list to count the requests of its
    // next step alone.
    QStringList paths;
    int status = 200;
    QByteArray body = statusJson;
    std::chrono::milliseconds delay{0};
    bool silent = false;
};

DevtoolsHelperProbe probe(const DevtoolsSettings& settings) {
    std::optional<DevtoolsHelperProbe> result;
    PlixDevtools::probeHelperStatus([&](DevtoolsHelperProbe answer) { result = answer; }, settings);
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    return result.value_or(DevtoolsHelperProbe{});
}

// The timeout is in seconds. An empty result means that no callback came within 10 seconds; it
// equals neither true nor false, so a comparison with either one fails as well.
std::optional<bool> healthy(double timeout, const DevtoolsSettings& settings) {
    std::optional<bool> result;
    PlixDevtools::waitUntilHealthy(
        timeout, [&](bool answer) { result = answer; }, settings);
    EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 10000));
    return result;
}

}  // namespace

// Checks where the three kinds part: a readable answer in time is a status, an answer in time that
// can't be used is unsupported, and no answer in time, or no listener, is offline.
TEST(PlixDevtoolsProbe, ClassifiesTheStatusAnswer) {
    StandIn standIn;
    auto answer = probe(standIn.settings());
    // Fatal, because the next lines dereference the status, which is expected for this kind only.
    ASSERT_EQ(answer.kind, DevtoolsHelperProbe::Kind::status);
    EXPECT_EQ(answer.status->version, "1.4.0");
    EXPECT_EQ(answer.status->clients, 3);
    EXPECT_EQ(standIn.paths, QStringList{"/api/status"});

    // A missing key is accepted but a key of the wrong type is not: a body with just ptys and
    // version is still a status, while ptys given as the text "2" makes the answer unsupported.
    // The late row waits 1500 ms, five times the time-out.
    const struct {
        const char* why;
        int status;
        QByteArray body;
        std::chrono::milliseconds delay;
        bool silent;
        DevtoolsHelperProbe::Kind kind;
    } cases[] = {
        {"404", 404, "not found", 0ms, false, DevtoolsHelperProbe::Kind::unsupported},
        {"500 with a good body", 500, statusJson, 0ms, false, DevtoolsHelperProbe::Kind::unsupported},
        {"200 that is not JSON", 200, "<html>", 0ms, false, DevtoolsHelperProbe::Kind::unsupported},
        {"200 lacking keys: they read as nothing", 200, R"({"ptys":1,"version":"1"})", 0ms, false,
         DevtoolsHelperProbe::Kind::status},
        {"200 with a counter as text", 200, R"({"ptys":"2"})", 0ms, false, DevtoolsHelperProbe::Kind::unsupported},
        {"200 with an array", 200, "[]", 0ms, false, DevtoolsHelperProbe::Kind::unsupported},
        {"answering late", 200, statusJson, 1500ms, false, DevtoolsHelperProbe::Kind::offline},
        {"not answering", 200, statusJson, 0ms, true, DevtoolsHelperProbe::Kind::offline},
    };
    // Each round sets all four values, so a row can't inherit the delay or the silence of the one
    // before it.
    for (const auto& c : cases) {
        standIn.status = c.status;
        standIn.body = c.body;
        standIn.delay = c.delay;
        standIn.silent = c.silent;
        EXPECT_EQ(probe(standIn.settings()).kind, c.kind) << c.why;
    }

    // Nothing listens on this port, so the connection itself fails; that has to read as offline,
    // just like a listener that stays silent.
    DevtoolsSettings nobody = standIn.settings();
    nobody.statusUrl = QStringLiteral("http://127.0.0.1:%1/api/status").arg(plix::testing::freeLoopbackPort());
    EXPECT_EQ(probe(nobody).kind, DevtoolsHelperProbe::Kind::offline);
}

TEST(PlixDevtoolsProbe, WaitUntilHealthyRetriesUntilTheDeadline) {
    StandIn standIn;
    // A time-out of 0 asks nothing.
    EXPECT_EQ(healthy(0, standIn.settings()), false);
    EXPECT_TRUE(standIn.paths.isEmpty());

    // The first good answer ends the wait: one request is made, although 5 seconds were allowed.
    EXPECT_EQ(healthy(5, standIn.settings()), true);
    EXPECT_EQ(standIn.paths, QStringList{"/health"});

    // Failing answers are asked again after the pause until the time is up.
    standIn.paths.clear();
    standIn.status = 503;
    // With a pause of 50 ms, half a second has room for several requests. Two are enough to prove
    // a retry, and a higher count would depend on the speed of the machine.
    EXPECT_EQ(healthy(0.5, standIn.settings()), false);
    EXPECT_GE(standIn.paths.size(), 2);

    // A late answer is a failed request; the next one in time counts.
    standIn.paths.clear();
    standIn.status = 200;
    standIn.delay = 1000ms;
    // Each request gives up after 300 ms, well before its answer at 1000 ms, so the 0.8 seconds
    // run out without a success.
    EXPECT_EQ(healthy(0.8, standIn.settings()), false);
    // Answers timed with the old delay may still be pending, but each is bound to its own earlier
    // socket and can't serve a new request.
    standIn.delay = 0ms;
    EXPECT_EQ(healthy(2, standIn.settings()), true);
}

// The default port and executable are expected here, so this holds only while devtoolsHelperPort
// and devtoolsHelperExecutable are unset; tests that set them have to remove them again.
TEST(PlixDevtools, BuildsItsSearchPathAndEnvironment) {
    const QString b = Paths::shared().baseDir;
    // The tools folder stands before bin, so a program found in both is taken from tools. Both
    // entries end in a slash, and since the paths are compared as text, the slash counts.
    const QString head = b + "/bin/tools/:" + b + "/bin/";
    EXPECT_EQ(PlixDevtools::toolSearchPath(QString("/custom/bin:/usr/bin"), "/home/u"), head + ":/custom/bin:/usr/bin");
    const QString fallback =
        head + ":/home/u/.local/bin:/opt/homebrew/bin:/opt/homebrew/sbin:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    // An empty login path is treated like a missing one: both give the built-in list, in which the
    // user's own .local/bin follows Plix's folders.
    EXPECT_EQ(PlixDevtools::toolSearchPath(QString(), "/home/u"), fallback);
    EXPECT_EQ(PlixDevtools::toolSearchPath(std::nullopt, "/home/u"), fallback);

    const DevtoolsSettings settings = DevtoolsSettings::current();
    EXPECT_EQ(settings.executable, b + "/bin/tools/plix-devtools-helper");
    EXPECT_EQ(settings.port, "4421");
    EXPECT_EQ(settings.statusUrl, "http://127.0.0.1:4421/api/status");
    EXPECT_EQ(settings.healthUrl, "http://127.0.0.1:4421/health");
    // Asked for while no opencode file exists, so the variable that names it has to be left out.
    // The data folder must be there by the time the environment is returned.
    auto environment = PlixDevtools::helperEnvironment(settings, QString("/login/bin"));
    EXPECT_FALSE(environment.contains("FERROMYST_OPENCODE_PATH"));
    EXPECT_EQ(environment.value("OPENCODE_DB"), b + "/devtools/opencode.db");
    EXPECT_EQ(environment.value("FERROMYST_DATA_DIR"), b + "/devtools/");
    EXPECT_TRUE(QFileInfo(b + "/devtools").isDir());
    EXPECT_EQ(environment.value("PATH"), head + ":/login/bin");
    EXPECT_EQ(environment.value("FERROMYST_PORT"), "4421");
    EXPECT_EQ(environment.value("FERROMYST_HOST"), "127.0.0.1");
    EXPECT_EQ(environment.value("FERROMYST_HOST_PROFILE"), "plix");
    EXPECT_EQ(environment.value("HOME"), qEnvironmentVariable("HOME"));

    // An empty file without an execute bit is enough: the variable depends on the file being
    // there, not on whether it can run.
    QFile agent(b + "/bin/tools/opencode");
    ASSERT_TRUE(agent.open(QIODevice::WriteOnly));
    agent.close();
    EXPECT_EQ(PlixDevtools::helperEnvironment(settings, std::nullopt).value("FERROMYST_OPENCODE_PATH"),
              b + "/bin/tools/opencode");
    EXPECT_EQ(PlixDevtools([] {}).pidFileName(), "plix-devtools");
}

namespace {

// Puts a working sidecar in place: a shell script that becomes PHP's built-in server, with a
// router that answers both probe addresses. The two user defaults lead the service and the probes
// to it, so DevtoolsSettings::current() describes this script and this port in the tests.
class DevtoolsService : public plix::testing::FakeHelper {
protected:
    void SetUp() override {
        FakeHelper::SetUp();
        // A skip or a fatal failure in the base's SetUp leaves only that function, so it has to be
        // asked for here before the set-up goes on.
        if (IsSkipped() || HasFatalFailure()) return;
        php = QStandardPaths::findExecutable("php8.2");
        if (php.isEmpty()) PLIX_SKIP_MISSING_PROGRAM() << "php8.2 is needed (scripts/install-deps.sh)";
        port = QString::number(plix::testing::freeLoopbackPort());
        const QString folder = QString::fromStdString(plix::testing::makeTempDir("sidecar"));
        QFile router(folder + "/router.php");
        ASSERT_TRUE(router.open(QIODevice::WriteOnly));
        // The router reports its own environment as the status: version carries
        // FERROMYST_HOST_PROFILE, and sessionRuns tells whether FERROMYST_SESSION_RUNS is 1. A
        // test can thus see through a probe what the service passed on.
        router.write(
            "<?php header('Content-Type: application/json');\n"
            "if ($_SERVER['REQUEST_URI'] === '/health') { echo 'ok'; return true; }\n"
            "echo json_encode(['ptys'=>0,'runningAgents'=>0,'pendingPrompts'=>0,'clients'=>0,"
            "'version'=>getenv('FERROMYST_HOST_PROFILE'),'protocolVersion'=>1,'sessionRuns'=>getenv('FERROMYST_SESSION_RUNS')==='1']);\n"
            "return true;\n");
        router.close();
        script = folder + "/plix-devtools-helper";
        // With exec PHP takes over the shell's process, so the process the service started is the
        // one that holds the port. Host and port stay shell variables, filled in from the
        // environment at the start.
        writeScript("#!/bin/sh\nexec " + php + " -S \"$FERROMYST_HOST:$FERROMYST_PORT\" " + folder + "/router.php\n");
        auto& defaults = platform::UserDefaults::standard();
        defaults.set("devtoolsHelperExecutable", script);
        defaults.set("devtoolsHelperPort", port);
    }
    void TearDown() override {
        // The script lives in this test's folder: a later test must not find the sidecar installed.
        auto& defaults = platform::UserDefaults::standard();
        defaults.remove("devtoolsHelperExecutable");
        defaults.remove("devtoolsHelperPort");
        FakeHelper::TearDown();
    }

    // Replaces the sidecar's program in place, so a test can change its behaviour before starting
    // the service. The owner's execute bit is needed because the script is run as a program.
    void writeScript(const QString& text) {
        QFile file(script);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString php, port, script;
};

}  // namespace

TEST_F(DevtoolsService, StartsTheSidecarThatAnswersItsProbesAndStopsItAfterTheSessions) {
    int sessionsClosed = 0;
    PlixDevtools devtools([&] { ++sessionsClosed; });
    devtools.processName = "plix-devtools-helper";
    const QString agent = DevtoolsSettings::current().codingAgent;
    EXPECT_EQ(agent, QFileInfo(script).absolutePath() + "/opencode");
    // The agent is looked for beside the configured sidecar. A copy of sleep under its name gives
    // a real process that runs from exactly that path.
    ASSERT_TRUE(QFile::copy("/bin/sleep", agent));
    QFile::setPermissions(agent, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Started before the service, so it stands for an agent of an earlier session. Its 300 seconds
    // outlast the waits of this test, so if it is gone, it was ended.
    QProcess leftOver;
    leftOver.start(agent, {"300"});
    ASSERT_TRUE(leftOver.waitForStarted());
    devtools.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return devtools.status() == ServiceStatus::active; }, 20000))
        << devtools.logs().toStdString();
    // The coding agent left over was ended by the application before the start; the helper was not asked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return plix::testing::processHasEnded(leftOver.processId()); }, 10000));
    EXPECT_TRUE(received().isEmpty()) << received().join(", ").toStdString();
    // The health wait retries, whereas the probe below asks once; in this order PHP has had time
    // to start listening.
    EXPECT_EQ(healthy(10, DevtoolsSettings::current()), true);
    const DevtoolsHelperProbe answer = probe(DevtoolsSettings::current());
    ASSERT_EQ(answer.kind, DevtoolsHelperProbe::Kind::status);
    // The sidecar got its environment.
    EXPECT_EQ(answer.status->version, "plix");
    EXPECT_TRUE(answer.status->sessionRuns);
    EXPECT_TRUE(QFileInfo::exists(devtools.pidFilePath()));
    EXPECT_TRUE(devtools.isVisible()) << "listed once its program is there";

    QProcess agentRun;
    agentRun.start(agent, {"300"});
    ASSERT_TRUE(agentRun.waitForStarted());
    devtools.stop();
    // Checked with no wait in between, so the callback must have run, once in all, by the time
    // stop() returns.
    EXPECT_EQ(sessionsClosed, 1);
    // The stop ends the sidecar and then the coding agent.
    EXPECT_TRUE(QTest::qWaitFor([&] { return plix::testing::processHasEnded(agentRun.processId()); }, 20000));
    // Not waited for: the sidecar has to be gone before the agent is, so this checks the order of
    // the stop as well.
    EXPECT_FALSE(devtools.process->isRunning());
    EXPECT_EQ(probe(DevtoolsSettings::current()).kind, DevtoolsHelperProbe::Kind::offline);
}

TEST_F(DevtoolsService, ASidecarThatExitsLeavesTheServiceInError) {
    writeScript("#!/bin/sh\necho 'cannot open the data folder' >&2\nexit 3\n");
    PlixDevtools devtools([] {});
    devtools.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return devtools.status() == ServiceStatus::error; }, 20000));
    // The output may reach the log after the status has changed, so it gets a wait of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return devtools.logs().contains("cannot open the data folder"); }, 5000));
    EXPECT_EQ(probe(DevtoolsSettings::current()).kind, DevtoolsHelperProbe::Kind::offline);
}

// A sidecar that runs while another account holds its port (it tries the port again by itself) is not green: red
// with the reason until its own listener holds the port.
TEST_F(DevtoolsService, ASidecarWhosePortAnotherAccountHoldsIsRedUntilItListens) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    const QString folder = QFileInfo(script).absolutePath();
    // No exec here: the shell has to outlive each PHP run that fails to take the port and try
    // again after 0.2 seconds. The sidecar's process thus stays up while it doesn't listen.
    writeScript("#!/bin/sh\nwhile true; do " + php + " -S \"$FERROMYST_HOST:$FERROMYST_PORT\" " + folder +
                "/router.php; sleep 0.2; done\n");
    // On [::1] the stand-in's own listener holds 127.0.0.1 beside the other account's.
    for (const int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "[::1]");
        // Without an IPv6 loopback the first round still counts, so this round is passed over
        // instead of skipping the test.
        if (family == AF_INET6 && !platform::net::hasIPv6Loopback()) continue;
        PlixDevtools devtools([] {});
        // Short enough for about five checks to fall into the 500 ms during which the status must
        // not change.
        devtools.portCheckInterval = std::chrono::milliseconds(100);
        {
            // The holder lives only to the end of this block; leaving it gives up the port while
            // the service keeps running.
            plix::testing::ForeignListener holder(65534, port.toInt(), family);
            ASSERT_TRUE(holder.listening());
            devtools.start();
            ASSERT_TRUE(QTest::qWaitFor([&] { return devtools.status() == ServiceStatus::error; }, 20000))
                << devtools.logs().toStdString();
            if (family == AF_INET6) {
                // Its own listener answers on 127.0.0.1, and the checks that follow still find the other one.
                EXPECT_EQ(healthy(10, DevtoolsSettings::current()), true);
                // qWaitFor returns false when its condition never came true, so this passes only
                // if no look in those 500 ms finds another status.
                EXPECT_FALSE(QTest::qWaitFor([&] { return devtools.status() != ServiceStatus::error; }, 500));
            }
            EXPECT_EQ(devtools.statusReason(), "Port " + port + " is in use by another account");
            // In error yet started: the sidecar's process goes on, so the service can turn active
            // later without another start().
            EXPECT_TRUE(devtools.isStarted());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return devtools.status() == ServiceStatus::active; }, 20000))
            << devtools.logs().toStdString();
        EXPECT_EQ(healthy(10, DevtoolsSettings::current()), true);
        devtools.stop();
        // Both rounds use the same port, so this sidecar has to be gone before the next round's
        // holder tries to take it.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !devtools.isStarted(); }, 20000));
    }
}
