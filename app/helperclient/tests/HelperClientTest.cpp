// The application's end of the helper link: the messages it builds, and the five routes against a message server
// that serves the helper's own route declarations.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QUrl>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/process/Shell.h"
#include "app/helperclient/HelperClient.h"
#include "platform/xpc/XpcServer.h"
#include "tests/support/TempHome.h"

using namespace plix;
using namespace plix::helper;
using platform::xpc::Value;

namespace {

// Waits for the one call of a response handler.
template <typename R>
struct Answer {
    std::mutex mutex;
    std::condition_variable arrived;
    std::optional<std::expected<R, XpcError>> result;
    std::thread::id thread;
    int calls = 0;

    std::function<void(std::expected<R, XpcError>)> handler() {
        return [this](std::expected<R, XpcError> reply) {
            std::lock_guard lock(mutex);
            result = std::move(reply);
            thread = std::this_thread::get_id();
            ++calls;
            arrived.notify_all();
        };
    }
    const std::expected<R, XpcError>& wait() {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30), [this] { return result.has_value(); }));
        return *result;
    }
};

platform::xpc::ClientOptions optionsFor(const std::string& socket) {
    platform::xpc::ClientOptions options;
    options.socketPath = socket;
    options.requiredServerUid = ::getuid();
    options.timeoutMilliseconds = 30000;
    return options;
}

}  // namespace

TEST(HelperClientMessages, ByNameKillCommandBracketsTheFirstCharacterAndDropsTheLastSeparator) {
    const struct {
        QStringList names;
        QString command;
    } cases[] = {
        {{"nginx"}, "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9"},
        {{"x"}, "exec ps aux | grep '[x]' | awk '{print $2}' | xargs sudo /bin/kill -9"},
        {{"nginx", "dnsmasq"},
         "exec ps aux | grep '[n]ginx' | awk '{print $2}' | xargs sudo /bin/kill -9; "
         "ps aux | grep '[d]nsmasq' | awk '{print $2}' | xargs sudo /bin/kill -9"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(byNameKillCommand(c.names), c.command) << c.names.join(',').toStdString();
    }
}

TEST(HelperClientMessages, ProcessMessagesCarryOnlyTheCommandText) {
    EXPECT_EQ(processCommandMessage("exec /bin/kill -9 -4711").encode().dump(),
              R"({"standardCommand":{"_0":{"customCommand":"exec /bin/kill -9 -4711"}}})");
}

TEST(HelperClientMessages, MonitorMessagesSendTheBinFolderAndStopsAnEmptyEnvironment) {
    ::setenv("PLIX_TEST_MARK", "1", 1);
    const QString bin = Paths::shared().baseDir + "/bin/";
    const MonitorProcessCommand start = monitorProcessMessage("nginx", "nginx -g 'daemon off;'").standardCommand;
    EXPECT_EQ(start.name, "nginx");
    EXPECT_EQ(start.command, "nginx -g 'daemon off;'");
    EXPECT_EQ(start.launchPathURL, QUrl::fromLocalFile(bin));
    EXPECT_TRUE(start.launchPathURL.isLocalFile());
    EXPECT_TRUE(QFileInfo(bin).isDir());
    EXPECT_EQ(start.environment, processEnvironmentDictionary());
    EXPECT_EQ(start.environment.value("PLIX_TEST_MARK"), "1");

    const MonitorProcessCommand stop = stopMonitoredProcessMessage("nginx", "nginx -g 'daemon off;'").standardCommand;
    EXPECT_EQ(stop.name, start.name);
    EXPECT_EQ(stop.launchPathURL, start.launchPathURL);
    EXPECT_TRUE(stop.environment.isEmpty());
    EXPECT_EQ(stop.encode()["environment"], Value::object());

    EXPECT_EQ(processLogMessage("dnsmasq").encode().dump(), R"({"standardCommand":{"_0":{"name":"dnsmasq"}}})");
    EXPECT_EQ(setPortMessage(2304).encode().dump(), R"({"standardCommand":{"_0":{"port":2304}}})");
}

TEST(HelperClient, AHelperThatIsNotRunningGivesAConnectionErrorThroughTheHandler) {
    const std::string socket = plix::testing::makeTempDir("run") + "/de.tarvimox.plix.helper.sock";
    HelperClient helperClient(optionsFor(socket));

    Answer<AllowedCommandReply> answer;
    helperClient.send(appProcessRoute, processCommandMessage("exec /bin/kill -9 -4711"), answer.handler());
    const auto& result = answer.wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, platform::xpc::XpcErrorKind::connectionInvalid);
    EXPECT_NE(answer.thread, std::this_thread::get_id());
    EXPECT_EQ(answer.calls, 1);

    auto log = helperClient.sendAwaiting(appProcessLogRoute, processLogMessage("nginx"));
    log.waitForFinished();
    ASSERT_EQ(log.resultCount(), 1);
    ASSERT_FALSE(log.result());
    EXPECT_EQ(log.result().error().kind, platform::xpc::XpcErrorKind::connectionInvalid);
}

TEST(HelperClient, AHelperThatAcceptsAndNeverAnswersEndsTheWaitWithAnInterruption) {
    const std::string socket = plix::testing::makeTempDir("run") + "/de.tarvimox.plix.helper.sock";
    auto listening = platform::xpc::listenOnPath(socket);
    ASSERT_TRUE(listening);
    // Takes every connection and holds it open without reading or answering, until the listener is shut down (the
    // client may keep one connection for both requests or open another).
    std::vector<int> held;
    std::thread silent([&] {
        for (;;) {
            const int connection = ::accept(*listening, nullptr, nullptr);
            if (connection < 0) break;
            held.push_back(connection);
        }
    });
    platform::xpc::ClientOptions options = optionsFor(socket);
    options.timeoutMilliseconds = 200;
    HelperClient helperClient(options);

    Answer<SetPortCommandMessageReply> answer;
    helperClient.send(appSetPortRoute, setPortMessage(80), answer.handler());
    const auto& result = answer.wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, platform::xpc::XpcErrorKind::connectionInterrupted);
    EXPECT_EQ(result.error().description, "The helper did not reply in time.");
    EXPECT_EQ(answer.calls, 1);

    auto log = helperClient.sendAwaiting(appProcessLogRoute, processLogMessage("nginx"));
    log.waitForFinished();
    ASSERT_EQ(log.resultCount(), 1);
    ASSERT_FALSE(log.result());
    EXPECT_EQ(log.result().error().kind, platform::xpc::XpcErrorKind::connectionInterrupted);
    ::shutdown(*listening, SHUT_RDWR);
    silent.join();
    EXPECT_FALSE(held.empty());
    for (int connection : held) ::close(connection);
    ::close(*listening);

    // The application's own client waits for a limited time, root commands longer than the rest.
    const auto shared = HelperClient::clientOptions(helper::SharedConstants{});
    EXPECT_EQ(shared.timeoutMilliseconds, HelperClient::kReplyTimeLimitMs);
    EXPECT_GT(HelperClient::kRootCommandReplyTimeLimitMs, HelperClient::kReplyTimeLimitMs);
}

// A message server serving the helper's route declarations with the helper's records.
class HelperClientLink : public ::testing::Test {
protected:
    void SetUp() override {
        socket = plix::testing::makeTempDir("run") + "/helper.sock";
        auto fd = platform::xpc::listenOnPath(socket);
        ASSERT_TRUE(fd);
        server = std::make_unique<platform::xpc::XpcServer>(
            *fd, [](const platform::xpc::PeerCredentials&) -> std::expected<void, std::string> { return {}; });
        server->registerRoute(
            processRoute,
            [this](const AllowedCommandMessage& message,
                   const auto&) -> std::expected<AllowedCommandReply, platform::xpc::HandlerError> {
                std::lock_guard lock(mutex);
                received.push_back(message.encode());
                if (message.command.customCommand == "refuse") {
                    AllowedCommandError error{AllowedCommandError::Kind::authorizationFailed};
                    return std::unexpected(platform::xpc::HandlerError{AllowedCommandError::typeName, error.encode(),
                                                                       error.description().toStdString()});
                }
                return AllowedCommandReply{0, QString(), QString()};
            });
        server->registerRoute(monitorProcessRoute,
                              [this](const MonitorProcessCommandMessage& message,
                                     const auto&) -> std::expected<MonitorProcessReply, platform::xpc::HandlerError> {
                                  std::lock_guard lock(mutex);
                                  received.push_back(message.encode());
                                  return MonitorProcessReply{0, true, QString("started"), 4242};
                              });
        server->registerRoute(stopMonitoredProcessRoute,
                              [this](const MonitorProcessCommandMessage& message,
                                     const auto&) -> std::expected<MonitorProcessReply, platform::xpc::HandlerError> {
                                  std::lock_guard lock(mutex);
                                  received.push_back(message.encode());
                                  return MonitorProcessReply{1, false, QString("Process not found"), std::nullopt};
                              });
        server->registerRoute(
            processLogRoute,
            [](const ProcessLogCommandMessage& message,
               const auto&) -> std::expected<ProcessLogCommandMessageReply, platform::xpc::HandlerError> {
                return ProcessLogCommandMessageReply{message.standardCommand.name == "nginx" ? "log of nginx\n" : ""};
            });
        server->registerRoute(
            setPortRoute,
            [](const SetPortCommandMessage& message,
               const auto&) -> std::expected<SetPortCommandMessageReply, platform::xpc::HandlerError> {
                return SetPortCommandMessageReply{QString("Port set to %1").arg(message.standardCommand.port)};
            });
        server->start();
    }
    void TearDown() override {
        if (server) server->stop();
    }

    std::string socket;
    std::unique_ptr<platform::xpc::XpcServer> server;
    std::mutex mutex;
    std::vector<Value> received;
};

TEST_F(HelperClientLink, FiveRoutesCarryTheirRecordsBothWays) {
    HelperClient helperClient(optionsFor(socket));

    Answer<AllowedCommandReply> process;
    helperClient.send(appProcessRoute, processCommandMessage("exec /bin/kill -HUP 4711"), process.handler());
    ASSERT_TRUE(process.wait()) << describeError(process.wait().error()).toStdString();
    EXPECT_EQ(describeReply(*process.wait()),
              R"(AllowedCommandReply(terminationStatus: 0, standardOutput: "", standardError: ""))");

    Answer<MonitorProcessReply> start;
    helperClient.send(appMonitorProcessRoute, monitorProcessMessage("nginx", "nginx"), start.handler());
    ASSERT_TRUE(start.wait());
    EXPECT_EQ(start.wait()->pid, 4242);

    Answer<MonitorProcessReply> stop;
    helperClient.send(appStopMonitoredProcessRoute, stopMonitoredProcessMessage("nginx", "nginx"), stop.handler());
    ASSERT_TRUE(stop.wait());
    EXPECT_EQ(describeReply(*stop.wait()),
              R"(MonitorProcessReply(status: 1, isSuccessful: false, output: "Process not found", pid: nil))");

    auto log = helperClient.sendAwaiting(appProcessLogRoute, processLogMessage("nginx"));
    log.waitForFinished();
    ASSERT_TRUE(log.result());
    EXPECT_EQ(log.result()->log, "log of nginx\n");

    Answer<SetPortCommandMessageReply> port;
    helperClient.send(appSetPortRoute, setPortMessage(2304), port.handler());
    ASSERT_TRUE(port.wait());
    EXPECT_EQ(port.wait()->log, "Port set to 2304");

    std::lock_guard lock(mutex);
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].dump(), R"({"standardCommand":{"_0":{"customCommand":"exec /bin/kill -HUP 4711"}}})");
    EXPECT_FALSE(received[1]["standardCommand"]["_0"]["environment"].empty());
    EXPECT_TRUE(received[2]["standardCommand"]["_0"]["environment"].empty());
}

TEST_F(HelperClientLink, TheHelpersDeclaredErrorReachesTheHandlerAsThatType) {
    HelperClient helperClient(optionsFor(socket));
    Answer<AllowedCommandReply> refused;
    helperClient.send(appProcessRoute, processCommandMessage("refuse"), refused.handler());
    const auto& result = refused.wait();
    ASSERT_FALSE(result);
    ASSERT_TRUE(result.error().as<AllowedCommandError>());
    EXPECT_EQ(result.error().as<AllowedCommandError>()->kind, AllowedCommandError::Kind::authorizationFailed);
}

TEST_F(HelperClientLink, AServerOfAnotherUserIsNotTrusted) {
    auto options = optionsFor(socket);
    options.requiredServerUid = ::getuid() + 1;
    HelperClient helperClient(options);
    Answer<SetPortCommandMessageReply> port;
    helperClient.send(appSetPortRoute, setPortMessage(2304), port.handler());
    ASSERT_FALSE(port.wait());
    EXPECT_EQ(port.wait().error().kind, platform::xpc::XpcErrorKind::serverNotTrusted);
}
