// The services manager's list: starting and stopping all, removing by name and by PID-file key.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <unistd.h>

#include "app/foundation/AppState.h"
#include "app/foundation/ServiceRestarter.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/base/Paths.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/Fpm.h"
#include "app/services/ServiceStatusCommands.h"
#include "app/services/ServicesManager.h"
#include "app/services/tests/LaunchSetUp.h"
#include "app/services/tests/SharedServicesForTests.h"
#include "tests/support/TempHome.h"
#include "platform/defaults/UserDefaults.h"

using namespace plix;

namespace {

// Test double that writes each call into a list owned by the case. It holds that list by
// reference, so the list has to outlive the service. The overrides leave the status alone: a case
// that needs an active or failed service sets the status itself.
class CountingService : public Service {
public:
    CountingService(QString name, QStringList& log) : Service(std::move(name)), log(log) {}
    void start() override { log << "start " + name; }
    void stop() override { log << "stop " + name; }
    QStringList& log;
};

// The manager is shared by the whole process: what a test added goes again before the log the services write to.
struct EmptiedAtEnd {
    // Walks a copy of the list, since each removeService takes entries out of the one the manager
    // holds.
    ~EmptiedAtEnd() {
        for (Service* service : QList<Service*>(ServicesManager::shared().services()))
            ServicesManager::shared().removeService(service->name);
    }
};

QStringList names(const QList<Service*>& services) {
    QStringList found;
    for (const Service* service : services) found << service->name;
    return found;
}

using plix::testing::printed;

}  // namespace

TEST(ServicesManager, StartsAndStopsAllInListOrder) {
    auto& manager = ServicesManager::shared();
    QStringList log;
    // Declared after log and so destroyed before it: the removals at the end stop services that
    // still write to log.
    const EmptiedAtEnd emptied;
    for (Service* service : QList<Service*>(manager.services())) manager.removeService(service->name);
    for (const QString name : {"One", "Two", "Three"}) manager.appendService(new CountingService(name, log));
    manager.startAll();
    manager.stopAll();
    // The whole log is compared: no stop comes before the last start, and the stops run in the
    // same order as the starts, not in reverse.
    EXPECT_EQ(log, (QStringList{"start One", "start Two", "start Three", "stop One", "stop Two", "stop Three"}));
}

// A forced restart (changed ini files) restarts a started or failed service and leaves one not started yet to
// the start that follows, so a pool is not started, stopped and started again at launch.
TEST(ServicesManager, AForcedRestartLeavesAServiceThatWasNotStartedAlone) {
    auto& manager = ServicesManager::shared();
    QStringList log;
    const EmptiedAtEnd emptied;
    for (Service* service : QList<Service*>(manager.services())) manager.removeService(service->name);
    auto* pool = new CountingService("FPM-8.4", log);
    manager.appendService(pool);
    // True says that the name was found, not that anything was restarted: the pool has had no
    // status set here and its log must stay empty.
    printed([&] { EXPECT_TRUE(manager.restartServiceForcibly("FPM-8.4")); });
    // A restart may be carried out later by the event loop. Handling the pending events first
    // keeps the empty log from passing only because nothing has had its turn yet.
    QCoreApplication::processEvents();
    EXPECT_EQ(log, QStringList());
    for (const ServiceStatus status : {ServiceStatus::active, ServiceStatus::error}) {
        // Without this the entry of the first round would satisfy the wait of the second at once.
        log.clear();
        pool->setStatus(status);
        printed([&] { EXPECT_TRUE(manager.restartServiceForcibly("FPM-8.4")); });
        // The start may arrive after the call has returned, so it is waited for. The comparison
        // takes in the full list: a stop logged ahead of the start would make the wait fail.
        EXPECT_TRUE(plix::testing::waitUntil([&] { return log == QStringList{"start FPM-8.4"}; }))
            << log.join(", ").toStdString();
    }
    EXPECT_FALSE(manager.restartServiceForcibly("FPM-9.9"));
}

// A forced restart that comes while a pool is between the stop and the start of a restart (the start reads what
// changed) still restarts its debug pool when that one runs already, with what it read before the change.
TEST(ServicesManager, AForcedRestartOfAPoolBetweenStopAndStartRestartsItsRunningDebugPool) {
    auto& manager = ServicesManager::shared();
    QStringList log;
    const EmptiedAtEnd emptied;
    for (Service* service : QList<Service*>(manager.services())) manager.removeService(service->name);
    manager.appendService(new CountingService("FPM-8.4", log));
    // The debug pool is an entry of its own, tied to its pool by name: the restart is asked for
    // "FPM-8.4" and has to reach "FPM-8.4 (Debug)" as well.
    auto* debug = new CountingService("FPM-8.4 (Debug)", log);
    manager.appendService(debug);
    // At launch neither runs: nothing is restarted.
    printed([&] { EXPECT_TRUE(manager.restartServiceForcibly("FPM-8.4")); });
    QCoreApplication::processEvents();
    EXPECT_EQ(log, QStringList());
    // Only the debug pool becomes active. The pool itself keeps its first status, which stands for
    // the moment between stop and start, so the log must hold the debug pool's start alone.
    debug->setStatus(ServiceStatus::active);
    printed([&] { EXPECT_TRUE(manager.restartServiceForcibly("FPM-8.4")); });
    EXPECT_TRUE(plix::testing::waitUntil([&] { return log == QStringList{"start FPM-8.4 (Debug)"}; }))
        << log.join(", ").toStdString();
}

// The application state restarts the pools through the manager it is made with, whatever asked for which first: a
// state that met no manager yet restarted none.
TEST(ServicesManager, TheStateMadeWithItRestartsItsPoolsWhenInterceptionChanges) {
    // A manager of the case's own, not the shared one: the state can reach these pools only
    // through the reference it is given.
    ServicesManager manager(plix::testing::sharedServicesParts().parts());
    QStringList log;
    auto* pool = new CountingService("FPM-8.4", log);
    manager.appendService(pool);
    // Never set active, so the change must leave it out of the log.
    manager.appendService(new CountingService("FPM-8.3", log));
    pool->setStatus(ServiceStatus::active);
    const QString bin = Paths::ensuredFolder("bin", Paths::shared().baseDir);
    for (const QString name : {"php84", "php84-fpm"}) plix::testing::writeFile((bin + name).toStdString(), "");
    // The defaults live in a temporary file, so that flipping the switch below changes no other
    // settings.
    platform::UserDefaults defaults(QString::fromStdString(plix::testing::makeTempDir("defaults")) + "/d.plist");
    plix::testing::SharedStateLinks& links = plix::testing::sharedStateLinks();
    AppState state(defaults, {manager, links, links, links.devtoolsSwitch()});
    // Flips the current value instead of setting a fixed one, so that it is a change whatever the
    // state starts with.
    printed([&] { state.setInterceptDumps(!state.interceptDumps()); });
    EXPECT_TRUE(plix::testing::waitUntil([&] { return log == QStringList{"start FPM-8.4"}; }))
        << log.join(", ").toStdString();
}

TEST(ServicesManager, RemovingStopsTheFirstMatchAndDropsEveryServiceOfThatNameOrKey) {
    auto& manager = ServicesManager::shared();
    QStringList log;
    const EmptiedAtEnd emptied;
    for (Service* service : QList<Service*>(manager.services())) manager.removeService(service->name);
    log.clear();
    manager.appendService(new CountingService("FPM-8.4", log));
    manager.appendService(new CountingService("Other", log));
    // The second entry of the same name, with another service between the two, so that removal has
    // to look past its first match.
    manager.appendService(new CountingService("FPM-8.4", log));
    std::string out = printed([&] {
        manager.removeService("FPM-8.4");
        manager.removeService("FPM-9.9");
    });
    // One stop for two removed entries: only the first match is stopped, yet both are gone from
    // the list below.
    EXPECT_EQ(log, QStringList{"stop FPM-8.4"});
    EXPECT_EQ(names(manager.services()), QStringList{"Other"});
    EXPECT_NE(out.find("Found service FPM-8.4 - stopping and removing\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Could not find service FPM-9.9\n"), std::string::npos) << out;

    auto* keyed = new CountingService("Redis", log);
    // The PID key differs from the name, so this service can be found by the key alone.
    keyed->pid = "5C0D2A8E-1111-4222-8333-944455556666";
    manager.appendService(keyed);
    out = printed([&] {
        manager.removeServiceWithPid(keyed->pid);
        manager.removeServiceWithPid("NONE");
    });
    EXPECT_EQ(names(manager.services()), QStringList{"Other"});
    EXPECT_NE(out.find("Found service with PID 5C0D2A8E-1111-4222-8333-944455556666 (Redis- stopping and removing\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Could not find service with pid NONE\n"), std::string::npos) << out;
}

TEST(ServiceStatusCommands, TheHelpersReportsSetTheStatusOfTheServiceOfThatName) {
    const std::string socket = plix::testing::makeTempDir("run") + "/plix/scripting.sock";
    auto server = platform::scripting::ScriptingServer::listen(socket);
    ASSERT_TRUE(server) << server.error();
    // Registered before the server starts, so that no request can come in ahead of its command.
    registerServiceStatusCommands(**server);
    (*server)->start();
    Service* nginx = plix::testing::setUpAtLaunch().firstServiceNamed("Nginx");
    ASSERT_NE(nginx, nullptr);
    const platform::scripting::ClientOptions options{socket, ::geteuid()};
    auto send = [&](const std::string& command, platform::scripting::Json arguments) {
        return platform::scripting::sendScriptCommand(options, {command, std::move(arguments)});
    };
    // The reply says that the command was accepted. The status may change only afterwards, hence
    // the wait on the next line.
    ASSERT_TRUE(send("activate service", {{"direct", "Nginx"}}));
    EXPECT_TRUE(plix::testing::waitUntil([&] { return nginx->status() == ServiceStatus::active; }));
    ASSERT_TRUE(send("deactivate service", {{"direct", "Nginx"}}));
    EXPECT_TRUE(plix::testing::waitUntil([&] { return nginx->status() == ServiceStatus::inactive; }));
    EXPECT_TRUE(send("activate service", {{"direct", "Nobody"}})) << "an unknown name changes nothing";

    // An empty object has no "direct" entry. That is an error with a number and a message, unlike
    // the unknown name above, which is answered as a success.
    auto missing = send("deactivate service", platform::scripting::Json::object());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().script.errorNumber, 10);
    EXPECT_EQ(missing.error().script.errorMessage,
              "Parameter missing. You have to specify which service to mark as inactive");
    (*server)->stop();
}
