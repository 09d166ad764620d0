/*
 * Gives command tests a server on a private socket and two ways to ask it: send() calls the client
 * library from a second thread, and client() runs the real client program. Both end in spinUntil,
 * which turns the main event loop so that the commands can run while the asker waits. A test calls
 * startServer() first, because the other methods use the socket path it sets. RecordingService and
 * clearServices() let tests fill and empty the shared services list without launching anything.
 */
#pragma once
// A scripting server on a private socket for the command tests, and a client that asks it from a thread while
// the main loop (where the commands run) spins.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>

#include <atomic>
#include <functional>
#include <thread>

#include <unistd.h>

#include "app/scripting/ScriptCommand.h"
#include "app/services/ServicesManager.h"
#include "tests/support/TempHome.h"

namespace plix::scripttest {

using platform::scripting::Json;
using Reply = std::expected<Json, platform::scripting::ScriptingError>;

// Tests the condition on the calling thread between rounds of event handling, so it may read state
// written by handlers of that thread; a value set by another thread has to be atomic. The
// condition is looked at before the deadline, so one that already holds gives true even with a
// limit of 0. A long handler can overrun the limit.
template <class Condition>
bool spinUntil(Condition condition, int limitMs = 30000) {
    QDeadlineTimer deadline(limitMs);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        QCoreApplication::sendPostedEvents();
    }
    return true;
}

// A managed service that only records what it is asked to do.
class RecordingService : public Service {
public:
    // The list is held by reference and has to outlive the service.
    RecordingService(QString name, QStringList& actions) : Service(std::move(name)), actions_(actions) {}
    void start() override { actions_ << "start " + name; }
    void stop() override { actions_ << "stop " + name; }
    // The placeholder is filled before the name is joined on, so a % in a name stays as it is. A
    // plain restart of Nginx is noted as "restart Nginx", a forced one as "restart forced Nginx".
    void restart(bool force) override { actions_ << QStringLiteral("restart%1 ").arg(force ? " forced" : "") + name; }

private:
    QStringList& actions_;
};

// Takes every service out of the manager's list.
inline void clearServices() {
    ServicesManager& manager = ServicesManager::shared();
    // Walks a copy of the list, because removeService() changes the original during the loop.
    for (Service* service : QList<Service*>(manager.services())) manager.removeService(service->name);
}

struct ClientRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// The server is created on demand, so a test may prepare its state before it calls startServer().
// TearDown also copes with a test that never did, as resetting a null pointer does nothing.
class ScriptServerTest : public ::testing::Test {
protected:
    // Registers the commands under test on a fresh server.
    void startServer(const std::function<void(platform::scripting::ScriptingServer&)>& registerCommands) {
        socket = platform::scripting::scriptingSocketPath(plix::testing::makeTempDir("run"));
        auto listening = platform::scripting::ScriptingServer::listen(socket);
        // A failed ASSERT leaves startServer() only; the calling test goes on, with server still
        // null.
        ASSERT_TRUE(listening) << listening.error();
        server = std::move(*listening);
        registerCommands(*server);
        server->start();
    }
    void TearDown() override { server.reset(); }

    // limitMs bounds the spinning, not the client call, which has its own 5000 ms setting. When
    // the spin gives up, join() still waits for the thread, because the thread works on this
    // function's locals by reference.
    Reply send(const std::string& command, Json arguments, int limitMs = 60000) {
        std::optional<Reply> reply;
        std::atomic<bool> done{false};
        std::thread asker([&] {
            reply = platform::scripting::sendScriptCommand({socket, ::geteuid(), std::chrono::milliseconds(5000), true},
                                                           {command, std::move(arguments)});
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }, limitMs)) << command << " got no answer";
        asker.join();
        return *reply;
    }
    // A refusal with its number and message, and no value unless one is expected.
    void expectError(const std::string& command, const Json& arguments, int number, const std::string& message,
                     const std::optional<Json>& value = std::nullopt) {
        auto reply = send(command, arguments);
        // Has to be an ASSERT: reading error() from a reply that holds a value is undefined.
        ASSERT_FALSE(reply) << command << " " << arguments.dump() << " answered " << reply->dump();
        // Tells a refusal by the command from other failures, such as one of the connection.
        EXPECT_EQ(reply.error().kind, platform::scripting::ScriptingErrorKind::scriptError) << command;
        EXPECT_EQ(reply.error().script.errorNumber, number) << command << " " << arguments.dump();
        EXPECT_EQ(reply.error().script.errorMessage, message) << command << " " << arguments.dump();
        EXPECT_EQ(reply.error().script.result, value) << command << " " << arguments.dump();
    }
    Json expectValue(const std::string& command, const Json& arguments) {
        auto reply = send(command, arguments);
        EXPECT_TRUE(reply) << command << " " << arguments.dump() << ": "
                           << (reply
                                   ? ""
                                   : reply.error().script.errorMessage + platform::scripting::describe(reply.error()));
        // A failed reply is returned as JSON null, so the test can go on; the failure has been
        // recorded by then.
        return reply ? *reply : Json();
    }

    // The real client as a process.
    std::unique_ptr<QProcess> startClient(const QStringList& arguments) {
        auto process = std::make_unique<QProcess>();
        process->start(QStringLiteral(PLIX_SCRIPT_CLIENT),
                       QStringList{"--socket", QString::fromStdString(socket)} + arguments);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }
    // Spins instead of blocking, since the client's command needs this thread to run.
    static ClientRun finish(QProcess& process) {
        EXPECT_TRUE(spinUntil([&] { return process.state() == QProcess::NotRunning; }, 60000))
            << "the client did not end";
        return {process.exitCode(), process.readAllStandardOutput().toStdString(),
                process.readAllStandardError().toStdString()};
    }
    ClientRun client(const QStringList& arguments) { return finish(*startClient(arguments)); }

    std::string socket;
    std::unique_ptr<platform::scripting::ScriptingServer> server;
};

}  // namespace plix::scripttest
