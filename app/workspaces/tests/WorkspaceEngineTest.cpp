// The engine with a real sidecar process (a loopback stand-in answering /health) and an injected clock.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

#include <unistd.h>

#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/tests/SharedStateForTests.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/PlixDevtools.h"
#include "app/services/ServicesManager.h"
#include "app/workspaces/WorkspaceEngine.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/LoopbackPort.h"

namespace plix {
namespace {

// Gives each test an engine whose clock, Studio switch, sidecar factory and usage tracking are the
// fixture's own fields. The hooks point back into the fixture, so an engine built from them must
// not outlive it; a local one in the test body does not.
class WorkspaceEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& defaults = platform::UserDefaults::standard();
        defaults.set("devtoolsHelperExecutable", QStringLiteral(PLIX_DEVTOOLS_STANDIN));
        defaults.set("devtoolsHelperPort", QString::number(plix::testing::freeLoopbackPort()));
    }
    void TearDown() override {
        // A launch still on its way would start a sidecar on the next test's port.
        for (const QPointer<PlixDevtools>& sidecar : started)
            if (sidecar) sidecar->cancelPendingLaunch();
        // A second pass, begun only when every pending launch is cancelled, because the wait below
        // runs the event loop, in which a launch still on its way could go on.
        for (const QPointer<PlixDevtools>& sidecar : started)
            if (sidecar && sidecar->process->isRunning()) {
                bool done = false;
                sidecar->process->terminate([&] { done = true; }, 1);
                // The engine's own stop may end it first and delete it, and this completion with it.
                EXPECT_TRUE(QTest::qWaitFor([&] { return done || !sidecar; }, 10000)) << "a sidecar did not end";
            }
    }

    WorkspaceEngine::Hooks hooks() {
        WorkspaceEngine::Hooks made;
        // Read through the fixture at each call, so a test moves the engine's time by assigning to
        // now, without real waiting.
        made.now = [this] { return now; };
        made.studioEnabled = [this] { return studio; };
        made.makeSidecar = [this] {
            auto* sidecar = new PlixDevtools([] {});
            started << sidecar;
            return sidecar;
        };
        made.closeStudioSessions = [this] { ++sessionsClosed; };
        made.track = [this](const QString& event, const QMap<QString, QString>& properties) {
            // Only the source is kept of the properties, which gives entries such as
            // "workspace_engine_started:mcp".
            tracked << event + ":" + properties.value("source");
        };
        return made;
    }

    static qint64 runningPid(PlixDevtools* sidecar) {
        // Waits for the task as well as the running state, since the next line dereferences it. A
        // sidecar that does not get there in 30 s gives 0, which callers reject with a check for
        // more than 0.
        if (!QTest::qWaitFor([&] { return sidecar->process->isRunning() && sidecar->process->task; }, 30000)) return 0;
        return sidecar->process->task->processIdentifier();
    }
    static bool healthy() {
        std::optional<bool> answer;
        PlixDevtools::waitUntilHealthy(20, [&](bool ok) { answer = ok; });
        // No answer within 30 s counts as unhealthy, the same as a negative one.
        return QTest::qWaitFor([&] { return answer.has_value(); }, 30000) && answer.value_or(false);
    }

    // A fixed start keeps the lease arithmetic exact to the second.
    QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    bool studio = false;
    int sessionsClosed = 0;
    QStringList tracked;
    QList<QPointer<PlixDevtools>> started;
};

TEST(WorkspaceEngineLeases, ReleasesAndExpiriesMoveTheLastRelease) {
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
    WorkspaceEngineLeases leases;
    // Releasing an unknown lease must not count as a release, or it would put off the idle stop.
    EXPECT_FALSE(leases.release("never", t0));
    EXPECT_FALSE(leases.lastReleased);
    leases.held = {{"a", t0}, {"b", t0.addSecs(100)}};
    EXPECT_TRUE(leases.release("b", t0.addSecs(200)));
    EXPECT_FALSE(leases.release("b", t0.addSecs(300))) << "twice";
    EXPECT_EQ(leases.lastReleased, t0.addSecs(200));
    // Lease "a" was taken at t0 and lasts 1800 s: still held at 1799, dropped at 1800.
    leases.pruneExpired(t0.addSecs(1799));
    EXPECT_TRUE(leases.held.contains("a"));
    leases.pruneExpired(t0.addSecs(1800));
    EXPECT_TRUE(leases.held.isEmpty());
    EXPECT_EQ(leases.lastReleased, t0.addSecs(1800)) << "released when it expired";
    // Lease "c" expires at t0 + 1800, earlier than the release already noted at t0 + 5000, so
    // pruning must not move that time back.
    leases.held.insert("c", t0);
    leases.lastReleased = t0.addSecs(5000);
    leases.pruneExpired(t0.addSecs(6000));
    EXPECT_EQ(leases.lastReleased, t0.addSecs(5000)) << "the later time stays";
}

TEST_F(WorkspaceEngineTest, ALeaseWithStudioOffKeepsASidecarUntilAMinuteAfterTheLastRelease) {
    WorkspaceEngine engine(hooks());
    // Set after the engine is built, which works because the hook is asked again at each lease.
    studio = true;
    const QString onLease = engine.acquireLease("cli");
    EXPECT_FALSE(engine.helper()) << "with Studio on the engine only books the lease";
    EXPECT_TRUE(tracked.isEmpty());
    EXPECT_TRUE(engine.releaseLease(onLease));

    studio = false;
    const QString first = engine.acquireLease("mcp");
    EXPECT_EQ(first.size(), 36);
    EXPECT_EQ(first, first.toLower());
    ASSERT_TRUE(engine.helper());
    EXPECT_EQ(tracked, QStringList{"workspace_engine_started:mcp"});
    EXPECT_TRUE(engine.timerScheduled());
    PlixDevtools* sidecar = engine.helper();
    const qint64 pid = runningPid(sidecar);
    ASSERT_GT(pid, 0) << sidecar->logs().toStdString();
    EXPECT_TRUE(healthy());
    const QString second = engine.acquireLease("inspector");
    EXPECT_EQ(engine.helper(), sidecar) << "one sidecar for every lease";

    now = now.addSecs(10);
    engine.releaseLease(first);
    engine.checkIdle();
    EXPECT_EQ(engine.helper(), sidecar) << "a lease is still held";
    // The last release falls at second 10 of this test's clock. The idle minute therefore ends at
    // 70: the check at 69 keeps the sidecar and the one at 70 lets it go.
    engine.releaseLease(second);
    now = now.addSecs(59);
    engine.checkIdle();
    EXPECT_EQ(engine.helper(), sidecar) << "59 s after the last release";
    now = now.addSecs(1);
    engine.checkIdle();
    // The engine lets go of its helper at once, while the process itself is still ending;
    // isStopping() covers that gap.
    EXPECT_FALSE(engine.helper());
    EXPECT_FALSE(engine.timerScheduled());
    EXPECT_EQ(sessionsClosed, 1);
    // A lease while it stops: the stop goes on, then a new sidecar starts.
    const QString during = engine.acquireLease("cli");
    EXPECT_TRUE(engine.isStopping());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !engine.isStopping(); }, 30000));
    EXPECT_TRUE(plix::testing::processHasEnded(pid));
    // The lease taken during the stop must have its sidecar by the time the stop is over, with no
    // further call from the client.
    ASSERT_TRUE(engine.helper());
    EXPECT_EQ(tracked, (QStringList{"workspace_engine_started:mcp", "workspace_engine_started:cli"}));
    EXPECT_GT(runningPid(engine.helper()), 0);

    // Never released: it expires after 1800 s and counts as released then.
    now = now.addSecs(1799);
    engine.checkIdle();
    EXPECT_TRUE(engine.helper());
    // No check runs at second 1800 itself. The lease is found expired only at 1859, yet the minute
    // counts from 1800, so the sidecar goes at 1860. Counting from the check that found it would
    // keep the sidecar for 59 s longer.
    now = now.addSecs(1 + 59);
    engine.checkIdle();
    EXPECT_TRUE(engine.helper()) << "59 s after the expiry";
    now = now.addSecs(1);
    engine.checkIdle();
    EXPECT_FALSE(engine.helper());
    EXPECT_FALSE(engine.releaseLease(during)) << "gone already";
}

TEST_F(WorkspaceEngineTest, SwitchingHandsTheSameProcessOverAndQuitSparesOtherProcesses) {
    setDevtoolsSwitchCacheForTesting(false);
    ServicesManager& manager = ServicesManager::shared();
    HandedOverSidecar handedOver;
    const DevtoolsSwitchParts parts{handedOver, plix::testing::sharedStateLinks()};
    // The shared engine is not built from hooks(), so the fixture's list does not hold its sidecar
    // and TearDown will not end it. The shutDown() call further down has to.
    WorkspaceEngine& engine = WorkspaceEngine::shared();
    // This lease stays held through both switches; without it the engine would refuse to take the
    // sidecar back.
    engine.acquireLease("cli");
    PlixDevtools* sidecar = engine.helper();
    ASSERT_TRUE(sidecar);
    const qint64 pid = runningPid(sidecar);
    ASSERT_GT(pid, 0) << sidecar->logs().toStdString();

    applyDevtoolsSwitch(true, parts);
    // The same object and, below, the same process id show that ownership moved without a restart.
    EXPECT_EQ(manager.firstServiceNamed("Plix Devtools"), sidecar) << "listed, not restarted";
    EXPECT_FALSE(engine.helper());
    EXPECT_FALSE(engine.timerScheduled());
    EXPECT_EQ(sidecar->process->task->processIdentifier(), pid);

    applyDevtoolsSwitch(false, parts);
    EXPECT_FALSE(manager.firstServiceNamed("Plix Devtools"));
    EXPECT_EQ(engine.helper(), sidecar) << "adopted while a lease is held";
    EXPECT_TRUE(engine.timerScheduled());
    EXPECT_TRUE(sidecar->process->isRunning());
    EXPECT_EQ(sidecar->process->task->processIdentifier(), pid);
    EXPECT_TRUE(healthy());

    // Some other program whose command line names the coding agent's path.
    QProcess unrelated;
    // A group of its own, so that its sleep ends with it (a shell such as dash keeps it as a child).
    unrelated.setChildProcessModifier([] { ::setpgid(0, 0); });
    // With sh -c the argument after the script becomes $0, so the agent's path shows in the
    // command line without being run.
    unrelated.start("/bin/sh", {"-c", "sleep 600", DevtoolsSettings::current().codingAgent});
    ASSERT_TRUE(unrelated.waitForStarted());
    engine.shutDown();
    EXPECT_FALSE(engine.helper());
    ASSERT_TRUE(QTest::qWaitFor([&] { return plix::testing::processHasEnded(pid); }, 30000));
    EXPECT_EQ(unrelated.state(), QProcess::Running);
    ::kill(-pid_t(unrelated.processId()), SIGKILL);
    // The negative id above reaches the whole group, the sleep included. Waiting here collects the
    // shell before its QProcess is destroyed.
    unrelated.waitForFinished();
}

TEST_F(WorkspaceEngineTest, WithoutLeasesTheSwitchStopsTheListedSidecar) {
    WorkspaceEngine engine(hooks());
    auto* listed = new PlixDevtools([] {});
    EXPECT_FALSE(engine.adoptSidecar(listed)) << "no lease held";
    engine.acquireLease("cli");
    ASSERT_TRUE(engine.helper());
    EXPECT_FALSE(engine.adoptSidecar(listed)) << "the engine runs its own";
    // Both refusals left the sidecar with the test, so the test deletes it.
    delete listed;
    // A sidecar in error is forgotten at the next lease, not stopped, and replaced, also once it runs the sidecar's
    // executable, whose PID file the replacement's start would otherwise take for a stale process's.
    PlixDevtools* failed = engine.helper();
    const qint64 failedPid = runningPid(failed);
    ASSERT_GT(failedPid, 0) << failed->logs().toStdString();
    const QString executable = QFileInfo(QStringLiteral(PLIX_DEVTOOLS_STANDIN)).canonicalFilePath();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return QFileInfo(QStringLiteral("/proc/%1/exe").arg(failedPid)).symLinkTarget() == executable; }, 30000));
    failed->setStatus(ServiceStatus::error);
    engine.acquireLease("cli");
    EXPECT_NE(engine.helper(), failed);
    PlixDevtools* replacement = engine.helper();
    ASSERT_TRUE(replacement);
    ASSERT_TRUE(QTest::qWaitFor([&] { return replacement->process->currentRun() > 0; }, 30000)) << "not launched";
    // The engine has dropped this sidecar, but it is still in the fixture's list, so TearDown ends
    // it.
    EXPECT_TRUE(failed->process->isRunning());
    // Signal 0 sends nothing and only tells whether the process exists.
    EXPECT_EQ(::kill(pid_t(failedPid), 0), 0) << "the errored sidecar was ended";
    const quint64 launch = replacement->startRequest();
    engine.shutDown();
    EXPECT_NE(replacement->startRequest(), launch) << "a launch on its way does not start it after the shutdown";
}

}  // namespace
}  // namespace plix
