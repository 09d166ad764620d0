// Switching staged versions in: the devtools helper companion really restarted on a new version and found
// healthy, a build that never answers /health rolled back with one notice, the busy reasons read from
// /api/status, and the coding agent switched only while no agent run is in flight, its old processes ended by
// their executable while a process that merely names the path survives.
#include <gtest/gtest.h>

#include <QProcess>
#include <QScopeGuard>

#include <csignal>

#include <unistd.h>

#include "app/base/Paths.h"
#include "app/foundation/ServiceSignals.h"
#include "app/services/PlixDevtools.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/updates/tests/ToolFixture.h"
#include "platform/notify/DBusNotificationSink.h"
#include "platform/notify/UserNotificationCenter.h"
#include "tests/support/AnsweringHttpServer.h"
#include "tests/support/LoopbackPort.h"

namespace plix::updates {
namespace {

using plix::testing::waitUntil;
using testing::script;
using testing::ToolBench;

// Filled through references held by the callbacks of testHost, so it has to outlive the updater
// that uses them. A broadcast is stored as one text, such as "opencode 2.5.0 applied".
struct Recorded {
    QStringList broadcasts;
    int sessionsClosed = 0;
};

// The application's probes (they read the Plix Devtools settings of the standard defaults) with the test's own
// services, sessions and notification centre.
ToolUpdaterHost testHost(
    Service* service, Recorded& recorded, platform::notify::UserNotificationCenter* center,
    std::function<bool()> agentWork = [] { return false; }, std::function<bool()> attached = [] { return false; }) {
    // Only the members set below are replaced; the rest, such as the waitUntilHealthy the first
    // test calls, stay the application's.
    ToolUpdaterHost host = ToolUpdaterHost::applicationServices();
    host.devtoolsSwitchOn = [] { return true; };
    host.findDevtoolsService = [service] { return service; };
    host.hasAgentWork = std::move(agentWork);
    host.hasAttachedSessions = std::move(attached);
    host.closeAllSessions = [&recorded] { ++recorded.sessionsClosed; };
    host.broadcastToolUpdate = [&recorded](const QString& tool, const QString& version, const QString& state) {
        recorded.broadcasts << tool + " " + version + " " + state;
    };
    // A null center drops the notification, for tests that do not look at notices.
    host.postNotification = [center](const platform::notify::Request& request) {
        if (center) center->add(request);
    };
    return host;
}

// Puts a version in place as a finished download would: a signed archive is installed without a
// checksum, then marked as staged on the updater's queue. A failed ASSERT_TRUE leaves only this
// helper, so the calling test runs on and fails at its own checks.
void stage(BundledToolUpdater& updater, const ToolBench& bench, const QString& name, const QString& version,
           const QByteArray& bytes) {
    const QString archive = testing::tempDir("staged") + "/a.zip";
    testing::writeToolArchive(archive, name, bytes, bench.key);
    const BundledTool tool = bench.tool(name);
    ASSERT_TRUE(installArchive(updater.layout(), tool, version, archive, std::nullopt, false, bench.key.trusted()));
    updater.queue().syncFor(
        [&] {
            // The 50 is the release's internal version, which a test finds again as
            // remoteInternalVersion once the version is active.
            updater.markStaged(tool, {version, 50, std::nullopt, {}});
        },
        std::chrono::seconds(10));
}

// Waits for the end of an activation whatever its outcome, so callers must read the state to tell
// a switch from a rollback or a postponement.
bool activated(BundledToolUpdater& updater, const QString& name) {
    return waitUntil([&] { return !updater.isActivating(name); }, 60000);
}

class ToolActivation : public hosttest::Host {
protected:
    // The standard defaults and the base folder are shared between tests, so leftover tools and
    // addresses are removed first. A free port keeps the helper from colliding with one already
    // listening on the machine.
    void SetUp() override {
        Host::SetUp();
        QDir(Paths::shared().baseDir + "/bin/tools").removeRecursively();
        auto& defaults = platform::UserDefaults::standard();
        for (const char* key : {"devtoolsHelperExecutable", "devtoolsHelperStatusURL", "devtoolsHelperHealthURL"})
            defaults.remove(key);
        defaults.set("devtoolsHelperPort", QString::number(plix::testing::freeLoopbackPort()));
    }
    // Removes the keys set by SetUp and by the tests, so that later tests in the same process do
    // not read them.
    void TearDown() override {
        auto& defaults = platform::UserDefaults::standard();
        for (const char* key : {"devtoolsHelperPort", "devtoolsHelperStatusURL"}) defaults.remove(key);
        Host::TearDown();
    }
    ToolBench bench{Paths::shared().baseDir};
    Recorded recorded;
};

// Runs the real helper binary through three versions: 0.28.5 is seeded, 0.29.0 takes over, and
// 0.30.0 fails and gives way to 0.29.0 again.
TEST_F(ToolActivation, TheHelperRestartsOnANewVersionAndABuildThatNeverAnswersIsRolledBackWithOneNotice) {
    const QByteArray helper = testing::readAll(QStringLiteral(DEVTOOLS_HELPER));
    testing::writeToolArchive(bench.resources + "/plix-devtools-helper.zip", "plix-devtools-helper", helper, bench.key);
    auto sink = std::make_unique<platform::notify::RecordingNotificationSink>();
    // The center takes ownership of the sink, so this pointer is what is left to read the notices
    // by, valid as long as the center lives.
    auto* shown = sink.get();
    platform::notify::UserNotificationCenter center(std::move(sink));
    PlixDevtools devtools([] {});
    devtools.processName = "plix-devtools-helper";
    BundledToolUpdater::Options options;
    options.base = bench.base;
    options.resources = bench.resources;
    options.defaults = &bench.defaults;
    options.tools = bench.tools;
    options.trustedKeys = bench.key.trusted();
    options.clock = bench.clock;
    options.observeWake = false;
    // A low limit, because the test has to sit through it while the silent build fails.
    options.healthLimit = 4;
    options.host = testHost(&devtools, recorded, &center);
    BundledToolUpdater updater(std::move(options));
    const BundledTool tool = bench.tool("plix-devtools-helper");
    updater.seedFromResources(tool);
    ASSERT_EQ(updater.readState(tool).active, "0.28.5");

    // The service must be up and answering before the switch, or the test would show a first start
    // instead of a restart.
    devtools.start();
    ASSERT_TRUE(waitUntil([&] { return devtools.status() == ServiceStatus::active; }));
    ASSERT_TRUE(updater.options().host.waitUntilHealthy(20));
    // Both good versions hold the same helper bytes, so only the executable's path tells which one
    // is running.
    auto runningVersion = [&](const QString& version) {
        const QString executable =
            bench.tools_() + "/versions/plix-devtools-helper/" + version + "/plix-devtools-helper";
        return !ownProcessesRunning([&](const QString& running) { return running == executable; }).isEmpty();
    };
    ASSERT_TRUE(waitUntil([&] { return runningVersion("0.28.5"); }));

    // Idle: stopped, switched, started again and healthy.
    stage(updater, bench, "plix-devtools-helper", "0.29.0", helper);
    updater.activatePending(tool, false);
    ASSERT_TRUE(activated(updater, "plix-devtools-helper"));
    BundledToolState state = updater.readState(tool);
    EXPECT_EQ(state.active, "0.29.0");
    EXPECT_EQ(state.previous, "0.28.5");
    EXPECT_EQ(state.remoteInternalVersion, 50);
    EXPECT_TRUE(waitUntil([&] { return runningVersion("0.29.0"); }));
    EXPECT_FALSE(runningVersion("0.28.5"));
    EXPECT_EQ(recorded.sessionsClosed, 1);
    EXPECT_TRUE(recorded.broadcasts.contains("plix-devtools-helper 0.29.0 applied"));

    // A build that starts but never answers /health.
    stage(updater, bench, "plix-devtools-helper", "0.30.0", script("exec sleep 600"));
    updater.activatePending(tool, false);
    ASSERT_TRUE(activated(updater, "plix-devtools-helper"));
    state = updater.readState(tool);
    // The failed version leaves its mark only in the rejected list: its folder is gone, 0.29.0 is
    // active again, and nothing remains as previous.
    EXPECT_EQ(state.active, "0.29.0");
    EXPECT_EQ(state.rejected, QStringList{"0.30.0"});
    EXPECT_FALSE(state.previous);
    EXPECT_EQ(bench.versionFolders("plix-devtools-helper"), QStringList{"0.29.0"});
    EXPECT_TRUE(recorded.broadcasts.contains("plix-devtools-helper 0.30.0 failed"));
    ASSERT_TRUE(waitUntil([&] { return shown->shown.size() == 1; }));
    EXPECT_EQ(shown->shown.first().summary, "Plix Devtools update rolled back");
    EXPECT_EQ(shown->shown.first().body,
              "Version 0.30.0 of plix-devtools-helper didn't start; Plix switched back to 0.29.0.");
    // The service runs the old version again.
    EXPECT_TRUE(waitUntil([&] { return runningVersion("0.29.0"); }));
    EXPECT_TRUE(updater.options().host.waitUntilHealthy(20));

    bool stopped = false;
    // Ends the helper before the locals go out of scope. Handling the pending events afterwards
    // gives a late second notice the chance to show up in the count below.
    devtools.process->terminate([&] { stopped = true; });
    EXPECT_TRUE(waitUntil([&] { return stopped; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(shown->shown.size(), 1) << "one notice";
}

// Asks two questions of one status answer: whether the helper may be restarted, and whether the
// coding agent may be switched. Terminals, queued prompts and attached sessions hold back only the
// first.
TEST_F(ToolActivation, TheBusyReasonsComeFromTheSidecarsStatusAndTheSessions) {
    plix::testing::AnsweringHttpServer sidecar;
    platform::UserDefaults::standard().set("devtoolsHelperStatusURL", sidecar.address + "/api/status");
    // A plain service with its status set by hand; no process runs behind it, and the answers come
    // from the local server.
    Service devtools("Plix Devtools");
    devtools.setStatus(ServiceStatus::active);
    // Captured by reference in the host's callbacks, so changing them changes the next answer
    // without building another updater.
    bool attached = false, agentWork = false;
    auto updater = bench.make(testHost(
        &devtools, recorded, nullptr, [&] { return agentWork; }, [&] { return attached; }));
    using Kind = BusySummary::Kind;
    struct Case {
        const char* why;
        unsigned status;
        const char* body;
        bool attached;
        BusySummary summary;
        bool noAgentRun;
    };
    // The first row sets several counters at once to pin the order: ptys gives the text although
    // an agent run and prompts are reported too, while runningAgents still makes noAgentRun false.
    const Case cases[] = {
        {"terminals first",
         200,
         R"({"ptys":2,"runningAgents":1,"pendingPrompts":4})",
         false,
         {Kind::busy, "2 terminal(s) open"},
         false},
        {"agent runs", 200, R"({"runningAgents":1,"pendingPrompts":4})", false, {Kind::busy, "1 agent run(s)"}, false},
        {"queued prompts alone keep the agent free",
         200,
         R"({"runningAgents":0,"pendingPrompts":3})",
         false,
         {Kind::busy, "3 queued prompt(s)"},
         true},
        {"negative counters count as nothing", 200, R"({"ptys":-1})", false, {Kind::idle, ""}, true},
        {"an empty status with a browser attached", 200, "{}", true, {Kind::busy, "Studio sessions attached"}, true},
        {"an empty status and no session", 200, "{}", false, {Kind::idle, ""}, true},
        {"a counter as text",
         200,
         R"({"ptys":"2"})",
         false,
         {Kind::busy, "running sidecar predates /api/status"},
         true},
        {"no status route", 404, "", false, {Kind::busy, "running sidecar predates /api/status"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        sidecar.answer("/api/status", c.status, c.body);
        attached = c.attached;
        BusySummary summary;
        bool free = false;
        bool done = false;
        // Both questions are asked on a background queue while the test's thread waits. done is
        // set last, once both results are stored.
        platform::dispatch::globalAsync([&] {
            summary = updater->devtoolsBusySummary();
            free = updater->noAgentRunInFlight();
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_EQ(summary, c.summary);
        EXPECT_EQ(free, c.noAgentRun);
    }
    // Without the status route, the agent's switch depends on the sessions alone.
    agentWork = true;
    // Starts as true, so the expected false can only come from the call. The server still gives
    // the last row's 404 here.
    bool free = true, done = false;
    platform::dispatch::globalAsync([&] {
        free = updater->noAgentRunInFlight();
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_FALSE(free);

    // Refused connections: busy for a restart, free for the agent; an inactive or missing service runs nothing.
    platform::UserDefaults::standard().set(
        "devtoolsHelperStatusURL", QString("http://127.0.0.1:%1/api/status").arg(plix::testing::freeLoopbackPort()));
    agentWork = false;
    struct Outcome {
        BusySummary summary;
        bool free;
    };
    // Asks both questions of the given updater, so that the same steps serve the one with a
    // service and the one without.
    auto ask = [&](BundledToolUpdater& asked) {
        Outcome outcome;
        bool finished = false;
        platform::dispatch::globalAsync([&] {
            outcome = {asked.devtoolsBusySummary(), asked.noAgentRunInFlight()};
            finished = true;
        });
        EXPECT_TRUE(waitUntil([&] { return finished; }));
        return outcome;
    };
    Outcome refused = ask(*updater);
    EXPECT_EQ(refused.summary, (BusySummary{Kind::busy, "not answering on 4421"}));
    EXPECT_TRUE(refused.free);
    // The address still refuses connections, yet the result changes from busy to notRunning: the
    // service's status is what decides here.
    devtools.setStatus(ServiceStatus::error);
    EXPECT_EQ(ask(*updater).summary.kind, Kind::notRunning);
    auto none = bench.make(testHost(nullptr, recorded, nullptr));
    EXPECT_EQ(ask(*none).summary.kind, Kind::notRunning);
    EXPECT_TRUE(ask(*none).free);
}

// Takes one staged version through three attempts: held back by a session's run, held back by the
// helper's count, and then applied.
TEST_F(ToolActivation, TheAgentSwitchesOnlyWithoutARunInFlightAndEndsOnlyItsOwnExecutables) {
    const QByteArray agent = testing::readAll(QStringLiteral(OPENCODE_STANDIN));
    testing::writeToolArchive(bench.resources + "/opencode.zip", "opencode", agent, bench.key);
    plix::testing::AnsweringHttpServer sidecar;
    sidecar.answer("/api/status", 200, R"({"runningAgents":0})");
    platform::UserDefaults::standard().set("devtoolsHelperStatusURL", sidecar.address + "/api/status");
    Service devtools("Plix Devtools");
    devtools.setStatus(ServiceStatus::active);
    auto updater = bench.make(testHost(&devtools, recorded, nullptr, [this] { return host->hasAgentWork(); }));
    const BundledTool tool = bench.tool("opencode");
    updater->seedFromResources(tool);
    const QString link = bench.tools_() + "/opencode";
    // The settings must name this very link as the coding agent, since it is the path the
    // processes below are started with.
    ASSERT_EQ(link, DevtoolsSettings::current().codingAgent);

    QProcess running, bystander;
    running.start(link, {});
    ASSERT_TRUE(running.waitForStarted());
    // Names the agent's path in its arguments, and is something else. In a group of its own, which ends with the
    // test whatever its outcome: killing the shell alone would leave its sleep behind.
    bystander.setChildProcessModifier([] { ::setpgid(0, 0); });
    // The link is passed as the shell's $0, which puts the path on its command line while its
    // executable stays /bin/sh. The trailing "true" keeps the shell from replacing itself with
    // sleep and losing that argument.
    bystander.start("/bin/sh", {"-c", "sleep 300; true", link});
    ASSERT_TRUE(bystander.waitForStarted());
    // Runs on an early return from a failed assertion too. The shell leads its own group, so its
    // negated process id addresses the shell and its sleep together.
    const auto endBystander = qScopeGuard([&] {
        ::kill(-pid_t(bystander.processId()), SIGKILL);
        bystander.waitForFinished();
    });

    // A Studio session's agent run is in flight: postponed, the retry armed.
    auto api = session("api");
    onQueue([&] { api->agentRunning = true; });
    stage(*updater, bench, "opencode", "2.5.0", agent);
    updater->activatePending(tool, false);
    ASSERT_TRUE(activated(*updater, "opencode"));
    // A postponed switch changes nothing: the new version stays pending and the old one active, so
    // a later pass can pick it up.
    EXPECT_EQ(updater->readState(tool).pending, "2.5.0");
    EXPECT_EQ(updater->readState(tool).active, "2.4.3");
    EXPECT_TRUE(waitUntil([&] { return updater->retryArmed(); }));
    // The sidecar's own count of runs holds it back too.
    onQueue([&] { api->agentRunning = false; });
    sidecar.answer("/api/status", 200, R"({"runningAgents":1})");
    updater->applyPendingUpdates(false);
    ASSERT_TRUE(activated(*updater, "opencode"));
    EXPECT_EQ(updater->readState(tool).active, "2.4.3");
    // The old agent has to survive both refused attempts, which shows that processes are not ended
    // before the switch is allowed.
    EXPECT_EQ(running.state(), QProcess::Running);

    // Two passes in quick succession start one activation.
    sidecar.answer("/api/status", 200, R"({"runningAgents":0})");
    // The second call comes without waiting for the first, and the single "applied" broadcast
    // counted below shows that the two did not both switch.
    updater->applyPendingUpdates(false);
    updater->applyPendingUpdates(false);
    ASSERT_TRUE(activated(*updater, "opencode"));
    EXPECT_EQ(updater->readState(tool).active, "2.5.0");
    // Unlike the helper in the first test, which kept 0.28.5 as previous, the agent keeps no
    // earlier version, and the folder of 2.4.3 is deleted.
    EXPECT_FALSE(updater->readState(tool).previous);
    EXPECT_EQ(bench.versionFolders("opencode"), QStringList{"2.5.0"});
    EXPECT_EQ(recorded.broadcasts.count("opencode 2.5.0 applied"), 1);
    // The old agent's file is gone; its process ended all the same. The bystander lives.
    EXPECT_TRUE(waitUntil([&] { return running.state() == QProcess::NotRunning; }, 15000));
    // Checked after the old agent has ended, so the bystander was already running when processes
    // were picked by their executable.
    EXPECT_EQ(bystander.state(), QProcess::Running);
}

}  // namespace
}  // namespace plix::updates
