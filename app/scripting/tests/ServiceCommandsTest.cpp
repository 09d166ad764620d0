/*
 * Sends the service commands through a real socket and checks the answers against what the
 * services were told to do. Services in the shared manager are replaced by recorders that write to
 * one file-wide list, so a test can compare the exact actions and their order. Stored records for
 * extra services live in ServiceViewModel, apart from the manager, and the tests combine both
 * sides to reach the different answers. Both are shared by the whole process, so the fixture
 * empties them again. Some effects come after the answer on the main queue, and those are awaited
 * with spinUntil.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTcpServer>

#include <atomic>
#include <thread>

#include <unistd.h>

#include "app/base/Paths.h"
#include "app/scripting/ServiceCommands.h"
#include "app/scripting/tests/ScriptTestSupport.h"
#include "app/services/ExtraService.h"
#include "app/services/ServiceViewModel.h"
#include "app/services/ServicesManager.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

using namespace plix;
using platform::scripting::Json;

namespace {

// Written by the recorders and read by the tests, without a lock, as both happen on the main
// thread. Tests clear it between steps so that each comparison sees only its own step.
QStringList actions;

class RecordingService : public scripttest::RecordingService {
public:
    explicit RecordingService(QString name) : scripttest::RecordingService(std::move(name), actions) {}
};

// Has the type that the extra service commands work with, but launches nothing: start() and stop()
// only leave a note.
class RecordingExtraService : public ExtraService {
public:
    explicit RecordingExtraService(StoredService record) : ExtraService(std::move(record)) {}
    void start() override { actions << "start " + name; }
    void stop() override { actions << "stop " + name; }
};

using scripttest::spinUntil;

// Builds the stored form of an extra service. The port is a text, and an empty one means that the
// service has no port to check.
StoredService record(const char* id, const char* type, const char* name, const QString& port) {
    StoredService stored;
    stored.id = QUuid::fromString(QLatin1String(id));
    stored.type = {QLatin1String(type)};
    stored.name = QLatin1String(name);
    stored.port = port;
    return stored;
}

class ServiceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        actions.clear();
        socket = platform::scripting::scriptingSocketPath(plix::testing::makeTempDir("run"));
        auto listening = platform::scripting::ScriptingServer::listen(socket);
        ASSERT_TRUE(listening) << listening.error();
        server = std::move(*listening);
        registerServiceCommands(*server);
        server->start();
        // Removes what earlier tests in the process may have left in the shared manager, so that
        // the list holds exactly the names below, in that order.
        clearServices();
        // "php" and "all" are also special words of some commands. Real services with these names
        // show which commands take the word specially and which look for the name.
        for (const char* name : {"Nginx", "FPM-8.4", "FPM-8.3", "php", "all"})
            manager().appendService(new RecordingService(name));
    }
    void TearDown() override {
        // The server ends first, so no further command can reach the list while it is being
        // emptied.
        server.reset();
        clearServices();
        ServiceViewModel::shared().setStoredServices({});
    }
    static ServicesManager& manager() { return ServicesManager::shared(); }
    static void clearServices() {
        for (Service* service : QList<Service*>(manager().services())) manager().removeService(service->name);
        actions.clear();
    }

    // Asks from a second thread while this one spins, because the commands need the main loop. The
    // locals captured by reference stay valid, since join() comes before the return even after a
    // timed-out spin.
    std::expected<Json, platform::scripting::ScriptingError> send(const std::string& command, Json arguments) {
        std::optional<std::expected<Json, platform::scripting::ScriptingError>> reply;
        std::atomic<bool> done{false};
        std::thread asker([&] {
            reply = platform::scripting::sendScriptCommand({socket, ::geteuid(), std::chrono::milliseconds(3000), true},
                                                           {command, std::move(arguments)});
            done = true;
        });
        EXPECT_TRUE(spinUntil([&] { return done.load(); }));
        asker.join();
        return *reply;
    }
    void expectError(const std::string& command, const Json& arguments, int number, const std::string& message) {
        auto reply = send(command, arguments);
        // Stops here on an unexpected success, as error() may be read only from a failed reply.
        ASSERT_FALSE(reply) << command << " " << arguments.dump();
        EXPECT_EQ(reply.error().script.errorNumber, number) << command << " " << arguments.dump();
        EXPECT_EQ(reply.error().script.errorMessage, message) << command << " " << arguments.dump();
        EXPECT_FALSE(reply.error().script.result.has_value()) << command;
    }

    std::string socket;
    std::unique_ptr<platform::scripting::ScriptingServer> server;
};

}  // namespace

// Each row is refused with number 10. Json() stands for a call without arguments and
// Json::object() for an empty dictionary: StopServiceCommand words its refusal as a missing
// parameter even for the former, while the extra service commands have a separate text for it. A
// PHP version has to equal a listed one in full, so "84" and "8.4.1" both fail.
TEST_F(ServiceCommands, RefusalsCarryTheirNumbersAndMessages) {
    const std::string php =
        "Invalid PHP version provided. Available versions are: 8.6, 8.5, 8.4, 8.3, 8.2, 8.1, 8.0, 7.4";
    struct Case {
        std::string command;
        Json arguments;
        std::string message;
    };
    const std::vector<Case> table = {
        {"StartServiceCommand", Json::object(), "Parameter missing. You have to specify which service to start"},
        {"StartServiceCommand", {{"", 3}}, "Parameter missing. You have to specify which service to start"},
        {"StopServiceCommand", Json(), "Parameter missing. You have to specify which service to stop"},
        {"RestartServiceCommand", Json::object(), "Parameter missing. You have to specify which service to restart"},
        {"StartServiceCommand", {{"", "nginx"}}, "Invalid service nginx provided."},  // case counts
        {"StopServiceCommand", {{"", "Nginx "}}, "Invalid service Nginx  provided."},  // so does a trailing blank
        {"StartServiceCommand", {{"", "PHP"}}, "Invalid service PHP provided."},
        {"RestartServiceCommand", {{"", "Mails"}}, "Invalid service Mails provided."},
        {"RestartPHPServiceCommand", Json::object(), "Parameter missing. You have to specify which PHP version to use"},
        {"RestartPHPServiceCommand", {{"", "8.4.1"}}, php},
        {"RestartPHPServiceCommand", {{"", "84"}}, php},
        {"RestartPHPServiceCommand", {{"", "8.2; touch x"}}, php},
        {"MarkServiceActiveCommand", Json::object(),
         "Parameter missing. You have to specify which service to mark as active"},
        {"MarkServiceInactiveCommand", Json::object(),
         "Parameter missing. You have to specify which service to mark as inactive"},
        {"StartExtraServiceCommand", Json(), "Failed to retrieve arguments."},
        {"StopExtraServiceCommand", Json(), "Failed to retrieve arguments."},
        {"StartExtraServiceCommand", Json::object(), "You must specify which service to start (name or UUID)."},
        {"StopExtraServiceCommand", {{"", false}}, "You must specify which service to stop (name or UUID)."},
        {"StartExtraServiceCommand", {{"", "Redis"}}, "Service 'Redis' not found."},
    };
    for (const Case& c : table) expectError(c.command, c.arguments, 10, c.message);
    // A refusal must come before any effect: after the whole table no recorder has been touched.
    EXPECT_TRUE(actions.isEmpty()) << actions.join(", ").toStdString();
}

TEST_F(ServiceCommands, StartsStopsAndRestartsByExactNameAndThePhpAndAllForms) {
    auto started = send("StartServiceCommand", {{"", "Nginx"}});
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->is_null());
    ASSERT_TRUE(send("StopServiceCommand", {{"", "Nginx"}}));
    ASSERT_TRUE(send("RestartServiceCommand", {{"", "all"}}));  // a service named "all", not every service
    EXPECT_EQ(actions, (QStringList{"start Nginx", "stop Nginx", "restart all"}));

    // "php" starts the pools of the installed versions (8.4 here; 8.3's binaries are gone) and stops every pool,
    // naming what it acted on; the versions without a pool are no failure.
    const QString bin = Paths::ensuredFolder(QStringLiteral("bin"), Paths::shared().baseDir);
    // Set up before the files are written, so they are removed even when an ASSERT leaves the test
    // early.
    const auto removeBinaries = qScopeGuard([&] {
        for (const char* name : {"php84", "php84-fpm"}) QFile::remove(bin + name);
    });
    // Version 8.4 counts as installed through these two executable files, whose names drop the
    // dot. 8.3 gets none, so its pool exists without binaries.
    for (const char* name : {"php84", "php84-fpm"}) {
        plix::testing::writeFile((bin + name).toStdString(), "#!/bin/sh\n");
        QFile::setPermissions(bin + name, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    actions.clear();
    auto php = send("StartServiceCommand", {{"", "php"}});
    ASSERT_TRUE(php) << describe(php.error());
    EXPECT_EQ(*php, (Json{{"versions", {"8.4"}}}));
    EXPECT_EQ(actions, QStringList{"start FPM-8.4"});
    actions.clear();
    php = send("StopServiceCommand", {{"", "php"}});
    ASSERT_TRUE(php) << describe(php.error());
    EXPECT_EQ(*php, (Json{{"versions", {"8.4", "8.3"}}}));
    // Stopping does not ask for binaries: a pool whose version has been removed can still be
    // stopped.
    EXPECT_EQ(actions, (QStringList{"stop FPM-8.4", "stop FPM-8.3"}));
    // Without a pool of an installed version there is nothing to act on: said, not answered as done.
    QFile::remove(bin + "php84-fpm");
    actions.clear();
    expectError("StartServiceCommand", {{"", "php"}}, 10, "No installed PHP version has a pool to start.");
    EXPECT_TRUE(actions.isEmpty());

    actions.clear();
    ASSERT_TRUE(send("StartServiceCommand", {{"", "all"}}));
    // "all" takes the list as it stands, in order, including FPM-8.3, which the "php" form passed
    // over, and the services that are themselves called "php" and "all".
    EXPECT_EQ(actions, (QStringList{"start Nginx", "start FPM-8.4", "start FPM-8.3", "start php", "start all"}));

    // An existing pool is restarted (a start of a running one launches nothing); a missing one is added.
    actions.clear();
    ASSERT_TRUE(send("RestartPHPServiceCommand", {{"", "8.4"}}));
    // The recorder would have noted "restart forced FPM-8.4" for a forced restart, so this also
    // pins the gentle form.
    EXPECT_EQ(actions, QStringList{"restart FPM-8.4"});
    ASSERT_TRUE(send("RestartPHPServiceCommand", {{"", "8.2"}}));
    // The new pool is made by the command and is no recorder, so it is looked up in the manager
    // instead of in actions.
    ASSERT_NE(manager().firstServiceNamed("FPM-8.2"), nullptr);
    EXPECT_EQ(manager().services().last()->name, "FPM-8.2");
}

// The status is changed on the main queue after the reply has gone out, so each change is awaited,
// not read at once. A name that no service has gives the same null answer as a known one, which
// means that the answer alone does not show whether a service was marked.
TEST_F(ServiceCommands, MarkCommandsAnswerFirstAndSetOnlyTheStatus) {
    Service* nginx = manager().firstServiceNamed("Nginx");
    ASSERT_TRUE(send("MarkServiceActiveCommand", {{"", "Nginx"}}));
    ASSERT_TRUE(spinUntil([&] { return nginx->status() == ServiceStatus::active; }));
    ASSERT_TRUE(send("MarkServiceInactiveCommand", {{"", "Nginx"}}));
    ASSERT_TRUE(spinUntil([&] { return nginx->status() == ServiceStatus::inactive; }));
    auto nobody = send("MarkServiceActiveCommand", {{"", "Nobody"}});
    ASSERT_TRUE(nobody) << "an unknown name is no error";
    EXPECT_TRUE(nobody->is_null());
    EXPECT_TRUE(actions.isEmpty()) << "nothing started or stopped";
}

// A start refused because another account holds the port answers so, and the service waits for the port as a start
// refused at Plix's start does (a database tries again until it is free): the start reaches the service.
TEST_F(ServiceCommands, AStartRefusedByAnotherAccountsPortStillStartsTheServiceThatWaitsForIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another account needs root";
    const int port = plix::testing::freeLoopbackPort();
    plix::testing::ForeignListener holder(65534, port);
    ASSERT_TRUE(holder.listening());
    const StoredService mysql = record("{9c0d2a8e-1111-4222-8333-944455556666}", "mysql", "DB", QString::number(port));
    ServiceViewModel::shared().setStoredServices({mysql});
    // Built from the same record as the stored one, so the command that finds DB among the records
    // can match it to this managed service.
    auto* waiting = new RecordingExtraService(mysql);
    waiting->setStatus(ServiceStatus::error);
    manager().appendService(waiting);
    expectError("StartExtraServiceCommand", {{"", "DB"}}, 20, "Port " + std::to_string(port) + " is already in use.");
    // The client gets the refusal while the start is still handed to the service, possibly after
    // the answer, so the test spins for it.
    ASSERT_TRUE(spinUntil([&] { return actions.contains("start DB"); }));
}

// Goes through the answers for one held port and several records: Redis has a managed service, the
// other three begin without one. What a start answers depends on the port and on the status of the
// managed service, so the order of the steps matters, and changing the status of Redis halfway
// changes its answer.
TEST_F(ServiceCommands, ExtraServicesByIdentifierOrNameWithTheirPortChecked) {
    QTcpServer holder;
    // Port 0 lets the system choose a free port, which stays taken for as long as holder lives.
    ASSERT_TRUE(holder.listen(QHostAddress::LocalHost, 0));
    const QString held = QString::number(holder.serverPort());
    const StoredService redis = record("{5c0d2a8e-1111-4222-8333-944455556666}", "redis", "Redis", held);
    const StoredService blocked = record("{6c0d2a8e-1111-4222-8333-944455556666}", "mysql", "Blocked", held);
    const StoredService noPort = record("{7c0d2a8e-1111-4222-8333-944455556666}", "redis", "NoPort", "");
    const StoredService kindless = record("{8c0d2a8e-1111-4222-8333-944455556666}", "no-such-kind", "Kindless", "");
    ServiceViewModel::shared().setStoredServices({redis, blocked, noPort, kindless});
    auto* running = new RecordingExtraService(redis);
    running->setStatus(ServiceStatus::active);
    manager().appendService(running);

    // Running and listening on its own port: answered, nothing started.
    auto byId = send("StartExtraServiceCommand", {{"", redis.idText().toStdString()}});
    ASSERT_TRUE(byId);
    EXPECT_EQ(*byId, (Json{{"installation_status", "installed"}, {"status", "running"}, {"port", held.toStdString()}}));
    // Identifiers are compared with their case: the lowercased text is a different one and is then
    // not found as a name either.
    expectError("StartExtraServiceCommand", {{"", redis.idText().toLower().toStdString()}}, 10,
                "Service '" + redis.idText().toLower().toStdString() + "' not found.");
    // The same port taken while the service is not active: in use.
    running->setStatus(ServiceStatus::error);
    expectError("StartExtraServiceCommand", {{"", "Redis"}}, 20, "Port " + held.toStdString() + " is already in use.");
    // Blocked has the same port but no managed service that could be the one listening, so the
    // port counts as taken by something else.
    expectError("StartExtraServiceCommand", {{"", "Blocked"}}, 20,
                "Port " + held.toStdString() + " is already in use.");
    EXPECT_TRUE(actions.isEmpty());

    // No port: no check; a record without a managed service gets one on the main queue.
    auto fresh = send("StartExtraServiceCommand", {{"", "NoPort"}});
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, (Json{{"installation_status", "installed"}, {"status", "starting"}, {"port", ""}}));
    // The answer says "starting" before the service exists; it is added afterwards, and its pid
    // text is the identifier of the record.
    ASSERT_TRUE(spinUntil([&] { return manager().firstServiceWithPid(noPort.idText()) != nullptr; }));
    EXPECT_NE(dynamic_cast<ExtraService*>(manager().firstServiceWithPid(noPort.idText())), nullptr);
    // A type no kind serves starts nothing and says so.
    expectError("StartExtraServiceCommand", {{"", "Kindless"}}, 10,
                "Service 'Kindless' has a type that cannot be started.");

    // Redis is managed, so its stop() is called and the answer is "stopping", although its status
    // was error. The action is already noted when the answer arrives, so no spin is needed.
    auto stopping = send("StopExtraServiceCommand", {{"", "Redis"}});
    ASSERT_TRUE(stopping);
    EXPECT_EQ(*stopping, (Json{{"status", "stopping"}, {"name", "Redis"}, {"id", redis.idText().toStdString()}}));
    EXPECT_EQ(actions.last(), "stop Redis");
    // Blocked never got a managed service: there is nothing to stop, and the answer is "stopped"
    // at once.
    auto stopped = send("StopExtraServiceCommand", {{"", blocked.idText().toStdString()}});
    ASSERT_TRUE(stopped);
    EXPECT_EQ(*stopped, (Json{{"status", "stopped"}, {"name", "Blocked"}, {"id", blocked.idText().toStdString()}}));
}

// A sign is accepted, but the value must lie within 0 to 65535, so "-0" gives 0 and "-1" nothing.
// 65536 must be refused before it is narrowed, since sixteen bits would turn it into 0, and
// 99999999999 does not even fit 32 bits. Blanks are not trimmed, and a sign without digits is no
// number.
TEST(ScriptPortNumber, ReadsTheStoredPortText) {
    const std::vector<std::pair<QString, std::optional<std::uint16_t>>> cases = {
        {"3306", 3306},
        {"+80", 80},
        {"-0", 0},
        {"-000", 0},
        {"65535", 65535},
        {"0", 0},
        {"65536", std::nullopt},
        {"-1", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"80 ", std::nullopt},
        {"8a", std::nullopt},
        {"99999999999", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(scriptPortNumber(text), expected) << text.toStdString();
}
