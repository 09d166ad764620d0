// A session's Vite control on a real orchestrator whose sidecar messages and timers are recorded: the start rules
// with their log lines, stop, the end of the run, the watchdogs and grace period fired on the recorded clock, and
// a foreign public/hot judged by real probes of loopback ports.
#include <gtest/gtest.h>

#include <QDir>
#include <QHostAddress>
#include <QTcpServer>

#include "app/studio/session/tests/RecordedSession.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using namespace plix::sessiontest;
using namespace std::chrono_literals;

// Has both things a start needs, vite among the devDependencies and a dev script. Tests that want
// a site without Vite overwrite package.json with a manifest lacking the dev script.
const std::string viteManifest = R"({"devDependencies": {"vite": "^5"}, "scripts": {"dev": "vite"}})";

// Session state is touched only inside onQueue or read. The helpers capture locals by reference
// and return them right after, so they depend on onQueue having finished its work when it returns.
// Time never passes by itself: delays pile up in a list until fire runs one.
class ViteControl : public RecordedSession {
protected:
    void SetUp() override {
        RecordedSession::SetUp();
        folder = QString::fromStdString(plix::testing::makeTempDir("shop"));
        write("package.json", viteManifest);
        onQueue([&] {
            // With both the path and the worktree set, a plain start by hand goes through. Refusal
            // tests take one of them away again.
            session->sitePath = folder;
            session->worktreeId = QStringLiteral("wt");
        });
        widget = attach();
    }
    void TearDown() override {
        // The page leaves: its file watcher and timers must not reach this fixture once it is gone.
        onQueue([&] {
            session->removeBrowser(widget);
            // Assigning an empty ViteSession drops what the old one held. It has to happen before
            // the base TearDown, while the session and its queue can still be used.
            session->vite = ViteSession();
        });
        RecordedSession::TearDown();
    }
    void write(const QString& name, const std::string& content) {
        // Creates the parent first, so that public/hot can be written although the site starts
        // without a public folder. For package.json the parent is the site folder itself and
        // nothing changes.
        QDir().mkpath(QFileInfo(folder + "/" + name).absolutePath());
        plix::testing::writeFile((folder + "/" + name).toStdString(), content);
    }
    // The widget as the first page of the site: the poll starts.
    void openPage() {
        onQueue([&] {
            // Emptying the list makes the widget the first subscriber when it is added again,
            // whatever SetUp left there.
            session->subscribers.clear();
            session->addBrowser(widget);
        });
    }
    bool hotFile() const { return QFileInfo::exists(folder + "/public/hot"); }
    // The auto flag separates the two kinds of start: suppression after a stop by hand and the
    // auto-start switches refuse only an automatic one, and a start by hand lifts the suppression.
    void start(bool automatic) { dispatch(Json{{"type", "vite.start"}, {"auto", automatic}}, widget); }
    void stop(bool automatic) { dispatch(Json{{"type", "vite.stop"}, {"auto", automatic}}, widget); }
    // Plays the sidecar's message that the run has ended. The ids are those of SetUp's worktree
    // and of the terminal a start spawns.
    void exited(qint64 code) {
        onQueue([&] {
            session->handleSidecarEvent(
                Json{{"type", "terminal.exited"}, {"worktreeId", "wt"}, {"terminalId", "vite"}, {"exitCode", code}});
        });
    }
    // What the widget was told of Vite, oldest first.
    QList<Json> statuses() {
        QList<Json> out;
        onQueue([&] {
            for (const Json& m : widget->received)
                if (m.value("type", "") == "vite.status") out.append(m);
        });
        return out;
    }
    // Gives an empty string when no status has arrived, so a comparison fails with a readable
    // message instead of last() being called on an empty list.
    std::string lastState() {
        const QList<Json> all = statuses();
        return all.isEmpty() ? std::string() : all.last()["state"].get<std::string>();
    }
    // Runs the newest recorded delay of that length on the queue, as the clock reaching it would.
    bool fire(std::chrono::milliseconds delay) {
        // The work is taken out in one queue step and run in a second one. It may record new
        // delays, as the poll does when it re-arms itself, and must not change the list while the
        // loop walks it. With 10000, 3000, 10000 recorded, fire(10000ms) takes the entry at index
        // 2 and leaves index 0.
        std::function<void()> work;
        onQueue([&] {
            for (qsizetype i = delayed.size() - 1; i >= 0; --i)
                if (delayed[i].first == delay) {
                    // Moved out before removeAt destroys the entry that holds it.
                    work = std::move(delayed[i].second);
                    delayed.removeAt(i);
                    break;
                }
        });
        // Still empty when no entry has that length, so a caller can assert that the delay was
        // recorded.
        if (!work) return false;
        onQueue(work);
        return true;
    }
    // Only looks and leaves the entry in place. After fire has removed one, a true result
    // therefore means that another entry of that length is in the list.
    bool armed(std::chrono::milliseconds delay) {
        bool found = false;
        onQueue([&] {
            found =
                std::any_of(delayed.cbegin(), delayed.cend(), [&](const auto& entry) { return entry.first == delay; });
        });
        return found;
    }
    // The lines the work printed.
    QStringList logged(const std::function<void()>& work) {
        ::testing::internal::CaptureStdout();
        // The work has to be done printing before the captured text is fetched. GoogleTest allows
        // one stdout capture at a time, so calls to logged must not be nested.
        work();
        return QString::fromStdString(::testing::internal::GetCapturedStdout()).split('\n', Qt::SkipEmptyParts);
    }

    QString folder;
    // Serves both ways: start and stop are dispatched in its name, and the statuses sent back are
    // read from what it received.
    std::shared_ptr<RecordingSocket> widget;
};

TEST_F(ViteControl, EveryRefusedStartIsOneLogLineAndAForcedStatus) {
    // One refusal: arrange breaks a single condition of a start that would otherwise run, and
    // reason is the exact end of the expected log line.
    struct Case {
        const char* reason;
        bool automatic;
        std::function<void()> arrange;
        // False only for the start that is queued for its worktree. The same flag, inverted, is
        // the expected pendingViteStart.
        bool status = true;
    };
    const std::vector<Case> cases = {
        {"stopped by hand, auto-start is suppressed", true, [&] { session->vite.autoStartSuppressed = true; }},
        {"auto-start is off for this site", true, [&] { setDevtoolsSwitchCacheForTesting(false); }},
        {"auto-start is off for this site", true,
         [&] {
             // The general switch stays on here, so the refusal can come only from the value
             // stored for the site.
             setDevtoolsSwitchCacheForTesting(true);
             platform::UserDefaults::standard().set(QStringLiteral("devtools.autostart.site.shop"),
                                                    QStringLiteral("off"));
         }},
        {"the tolvane dev stack runs Vite", false, [&] { session->devStack.ownsRunningInstance = true; }},
        {"queued until the worktree resolves", false, [&] { session->worktreeId.reset(); }, false},
        {"the site has no Vite", false, [&] { session->sitePath.reset(); }},
        {"the site has no Vite", false, [&] { write("package.json", R"({"devDependencies": {"vite": "^5"}})"); }},
        {"an external dev server owns public/hot", false, [&] { write("public/hot", "http://127.0.0.1:5173"); }},
        {"Vite is already running", false,
         [&] {
             // The hot file is the same as in the case before. Owning the run is what turns the
             // reason from an external server into an already running Vite.
             session->vite.ownsRunningInstance = true;
             write("public/hot", "http://127.0.0.1:5173");
         }},
        {"Plix Devtools is not connected", false, [&] { sidecarUp = false; }},
    };
    // All cases share one session, so each round first restores everything an earlier arrange may
    // have changed. Without that, a leftover such as the removed worktree would decide the next
    // case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        onQueue([&] {
            session->vite = ViteSession();
            session->devStack.ownsRunningInstance = false;
            session->worktreeId = QStringLiteral("wt");
            session->sitePath = folder;
            session->pendingViteStart = false;
            widget->received.clear();
        });
        write("package.json", viteManifest);
        QFile::remove(folder + "/public/hot");
        sidecarUp = true;
        platform::UserDefaults::standard().remove(QStringLiteral("devtools.autostart.site.shop"));
        setDevtoolsSwitchCacheForTesting(true);
        // Runs after the reset, which would otherwise undo it, and before toSidecar is cleared, so
        // only messages caused by the start are counted.
        onQueue(c.arrange);
        toSidecar.clear();
        const QStringList lines = logged([&] { start(c.automatic); });
        // QStringList::contains compares whole lines, so the prefix, the site name and the reason
        // must all match exactly.
        EXPECT_TRUE(lines.contains(QStringLiteral("[PlixDevtools] vite.start skipped for shop: ") + c.reason))
            << lines.join('\n').toStdString();
        EXPECT_EQ(statuses().size(), c.status ? 1 : 0);
        EXPECT_FALSE(sidecarTypes().contains("terminal.spawn"));
        // Only the queued start is remembered, for the worktree.
        EXPECT_EQ(read<bool>([&] { return session->pendingViteStart; }), !c.status);
    }
}

TEST_F(ViteControl, AStartRunsTheDevScriptOfThePackageManagerInTheViteTerminal) {
    const std::pair<const char*, const char*> cases[] = {{"bun.lockb", "bun run dev"},
                                                         {"pnpm-lock.yaml", "pnpm run dev"},
                                                         {"yarn.lock", "yarn run dev"},
                                                         {nullptr, "npm run dev"}};
    for (const auto& [lock, command] : cases) {
        SCOPED_TRACE(command);
        // Removes the lock file of the round before, so that just one is present, or none for npm.
        for (const char* each : {"bun.lockb", "pnpm-lock.yaml", "yarn.lock"}) QFile::remove(folder + "/" + each);
        if (lock) write(lock, "");
        onQueue([&] {
            session->vite = ViteSession();
            // Output left from an earlier run, planted so the check below can show that a start
            // drops the tail.
            session->dev().runnerTailsForTests()[QStringLiteral("vite")].append(u"old output");
            widget->received.clear();
        });
        toSidecar.clear();
        start(false);
        // An assertion that ends the test, because the next lines index both messages. The order
        // counts too: the command goes out before the terminal is spawned.
        ASSERT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
        EXPECT_EQ(unordered(toSidecar[0]),
                  unordered(Json{
                      {"type", "run_script.run"}, {"worktreeId", "wt"}, {"terminalId", "vite"}, {"command", command}}));
        EXPECT_EQ(
            unordered(toSidecar[1]),
            unordered(
                Json{{"type", "terminal.spawn"}, {"worktreeId", "wt"}, {"terminalId", "vite"}, {"forceReplay", true}}));
        EXPECT_EQ(lastState(), "running_owned");
        // The expected name is the command up to its first space: in "pnpm run dev" the space is
        // at 4, which leaves "pnpm".
        EXPECT_EQ(statuses().last()["packageManager"], std::string(command).substr(0, std::string(command).find(' ')));
        EXPECT_FALSE(read<bool>([&] { return session->dev().runnerTails().contains(QStringLiteral("vite")); }));
        EXPECT_TRUE(armed(10000ms)) << "the startup watchdog";
    }
}

TEST_F(ViteControl, AStopByHandSuppressesTheNextAutomaticStartUntilAStartByHand) {
    // With auto-start switched on, the later refusal can only be due to the stop by hand.
    setDevtoolsSwitchCacheForTesting(true);
    start(false);
    // No real Vite runs here, so the test writes the hot file a started one would leave.
    write("public/hot", "http://127.0.0.1:5173");
    onQueue([&] { widget->received.clear(); });
    toSidecar.clear();
    stop(false);
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_TRUE(statuses().isEmpty()) << "the status follows the end of the run";
    // The watchdog that finishes the stop should the sidecar never report the end.
    EXPECT_TRUE(armed(3000ms));
    // The kill's exit code is not a failure: the stop was asked for.
    exited(143);
    EXPECT_EQ(lastState(), "stopped");
    EXPECT_FALSE(statuses().last().contains("exitCode"));
    EXPECT_FALSE(hotFile()) << "the run's hot file goes with it";

    toSidecar.clear();
    const QStringList lines = logged([&] { start(true); });
    EXPECT_TRUE(
        lines.contains("[PlixDevtools] vite.start skipped for shop: stopped by hand, auto-start is suppressed"));
    EXPECT_TRUE(toSidecar.isEmpty());
    // The dev-server auto-start leaves it alone too.
    onQueue([&] { session->dev().autoStartOnRequest(); });
    EXPECT_TRUE(toSidecar.isEmpty());
    start(false);
    EXPECT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
    EXPECT_FALSE(read<bool>([&] { return session->vite.autoStartSuppressed; }));
}

TEST_F(ViteControl, ARunThatEndsOnItsOwnWithAnErrorShowsFailedAndKeepsAutoStartAway) {
    setDevtoolsSwitchCacheForTesting(true);
    start(false);
    // A clean end records no failure, in contrast to the exit code 1 below.
    exited(0);
    EXPECT_EQ(lastState(), "stopped");
    EXPECT_FALSE(read<bool>([&] { return session->vite.lastFailureExitCode.has_value(); }));

    start(false);
    exited(1);
    const Json failed = statuses().last();
    EXPECT_EQ(failed["state"], "failed");
    EXPECT_EQ(failed["exitCode"], 1);
    toSidecar.clear();
    onQueue([&] { session->dev().autoStartOnRequest(); });
    EXPECT_TRUE(toSidecar.isEmpty()) << "a recorded failure keeps the auto-start away";
    // The dev-server reset clears it; the next automatic start runs.
    onQueue([&] { session->rearmDevAutoStart(); });
    // The reset reports the new state itself; no status was asked for in between.
    EXPECT_EQ(lastState(), "stopped");
    onQueue([&] { session->dev().autoStartOnRequest(); });
    EXPECT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
}

TEST_F(ViteControl, TheWatchdogsJudgeAHungStartAndAStopWithoutAnEnd) {
    start(false);
    ASSERT_TRUE(fire(10000ms));
    EXPECT_EQ(lastState(), "failed");
    // The timeout marks the run as failed but does not give it up. Because it is still owned, a
    // late hot file can bring it back to running_owned.
    EXPECT_TRUE(read<bool>([&] { return session->vite.startupTimedOut && session->vite.ownsRunningInstance; }));
    // The hot file comes late: the run is healthy again at the next status.
    write("public/hot", "http://127.0.0.1:5173");
    // Not forced, and sent all the same because the state has changed from failed.
    onQueue([&] { session->dev().sendViteStatus(false); });
    EXPECT_EQ(lastState(), "running_owned");

    // A stop whose end is never reported is finished by its watchdog.
    stop(true);
    ASSERT_TRUE(fire(3000ms));
    EXPECT_EQ(lastState(), "stopped");
    EXPECT_FALSE(hotFile());
    EXPECT_FALSE(read<bool>([&] { return session->vite.ownsRunningInstance || session->vite.stopRequested; }));
    EXPECT_FALSE(read<bool>([&] { return session->vite.autoStartSuppressed; }))
        << "an automatic stop suppresses nothing";

    // A watchdog armed for a run that has ended since does nothing.
    start(false);
    exited(0);
    const qsizetype before = statuses().size();
    // The result is ignored on purpose: whether the entry is still listed does not matter, only
    // that no status is added.
    fire(10000ms);
    EXPECT_EQ(statuses().size(), before);
}

TEST_F(ViteControl, AForeignHotFileIsStaleAfterTwoFailedProbesAndAStartThenReplacesIt) {
    QTcpServer closedPort;
    ASSERT_TRUE(closedPort.listen(QHostAddress::LocalHost, 0));
    // Port 0 let the system pick a free port. It is read before close, since a closed server
    // reports 0, and afterwards nothing listens there and probes fail.
    const int port = closedPort.serverPort();
    closedPort.close();
    write("public/hot", "http://127.0.0.1:" + std::to_string(port));
    openPage();
    EXPECT_EQ(lastState(), "running_external") << "a new browser always hears the state";
    const QStringList lines = logged([&] { start(false); });
    EXPECT_TRUE(lines.contains("[PlixDevtools] vite.start skipped for shop: an external dev server owns public/hot"));

    for (int tick = 1; tick <= 2; ++tick) {
        ASSERT_TRUE(fire(2000ms)) << "the poll re-arms itself";
        // The probe uses a real socket and ends some time after the timer fired. Waiting for the
        // count to reach 1 and then 2 keeps the second tick from overlapping the first probe.
        ASSERT_TRUE(waitFor([&] { return read<qint64>([&] { return session->vite.hotProbeFailures; }) == tick; }));
    }
    EXPECT_EQ(lastState(), "stopped");
    EXPECT_TRUE(hotFile()) << "judged, not yet removed";
    toSidecar.clear();
    start(false);
    EXPECT_FALSE(hotFile());
    EXPECT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
}

TEST_F(ViteControl, ALiveForeignServerRunsExternalAndARequestLeavesItsHotFileAlone) {
    QTcpServer vite;
    ASSERT_TRUE(vite.listen(QHostAddress::LocalHostIPv6, 0));
    write("public/hot", "http://localhost:" + std::to_string(vite.serverPort()));
    openPage();
    ASSERT_TRUE(fire(2000ms));
    // A failure count of zero says something only once the probe has ended.
    ASSERT_TRUE(waitFor([&] { return !read<bool>([&] { return session->vite.hotProbeInFlight; }); }));
    EXPECT_EQ(read<qint64>([&] { return session->vite.hotProbeFailures; }), 0);
    EXPECT_EQ(lastState(), "running_external");
    EXPECT_TRUE(read<bool>([&] { return session->dev().externalViteRunning(); }));

    // A site request with auto-start off: a hot file whose server answers stays, one whose server is gone goes.
    onQueue([&] { session->noteSiteRequest(true); });
    EXPECT_TRUE(hotFile());
    onQueue([&] { session->noteSiteRequest(false); });
    EXPECT_FALSE(hotFile());
    // The time noted here is what the grace period looks at before it stops an unwatched run.
    EXPECT_TRUE(read<bool>([&] { return session->lastSiteRequestAt.has_value(); }));
}

TEST_F(ViteControl, TheGracePeriodStopsAnUnwatchedRunUnlessTheSiteWasRequestedLately) {
    openPage();
    start(false);
    onQueue([&] { session->removeBrowser(widget); });
    // When the last page leaves, the poll ends and the grace timer takes its place.
    EXPECT_TRUE(read<bool>([&] { return !session->vite.pollTimer && session->vite.graceTimer; }));
    // A request a minute ago keeps it for another period.
    onQueue([&] { session->lastSiteRequestAt = host->now() - 60s; });
    toSidecar.clear();
    ASSERT_TRUE(fire(60000ms));
    EXPECT_TRUE(toSidecar.isEmpty());
    // The fired entry is gone from the list, so this is a newly armed period.
    EXPECT_TRUE(armed(60000ms));
    // A request 60 seconds old kept the run alive; at 301 seconds it no longer does, and the kill
    // follows.
    onQueue([&] { session->lastSiteRequestAt = host->now() - 301s; });
    ASSERT_TRUE(fire(60000ms));
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_FALSE(read<bool>([&] { return session->vite.autoStartSuppressed; }));
}

TEST_F(ViteControl, AStartBeforeTheWorktreeRunsAsAStartByHandOnceItIsAdopted) {
    onQueue([&] { session->worktreeId.reset(); });
    setDevtoolsSwitchCacheForTesting(true);
    // Both switches are on, so the missing worktree is the only thing that holds this automatic
    // start back.
    platform::UserDefaults::standard().set(QStringLiteral("devtools.autostart.site.shop"), QStringLiteral("on"));
    start(true);
    EXPECT_TRUE(statuses().isEmpty());
    EXPECT_TRUE(read<bool>([&] { return session->pendingViteStart; }));
    toSidecar.clear();
    onQueue([&] { session->adoptWorktree(Json{{"id", "wt2"}, {"branch", "main"}}); });
    ASSERT_TRUE(sidecarTypes().contains("run_script.run"));
    // sidecarTypes has one entry per message in the same order, so its index fits toSidecar. The
    // assertion above rules out -1. The command must name the adopted worktree, not the one from
    // SetUp.
    EXPECT_EQ(toSidecar[sidecarTypes().indexOf("run_script.run")]["worktreeId"], "wt2");
    EXPECT_FALSE(read<bool>([&] { return session->pendingViteStart; }));
    EXPECT_EQ(lastState(), "running_owned");

    // Losing the sidecar releases the run; a hot file left behind is then someone else's.
    write("public/hot", "http://127.0.0.1:5173");
    onQueue([&] { session->resetForSidecarLoss(); });
    EXPECT_EQ(lastState(), "running_external");
    // The watchdog goes with the ownership, since there is no longer a run of its own to judge.
    EXPECT_FALSE(
        read<bool>([&] { return session->vite.ownsRunningInstance || session->vite.startupWatchdog.has_value(); }));
}

TEST_F(ViteControl, AManifestWithoutADevScriptIsNoViteSite) {
    write("package.json", R"({"devDependencies": {"vite": "^5"}, "scripts": {"build": "vite build"}})");
    // Forced, so a status goes out even for a site that has no Vite. It carries the type and the
    // state and nothing else, not even a package manager.
    onQueue([&] { session->dev().sendViteStatus(true); });
    EXPECT_EQ(unordered(statuses().last()), unordered(Json{{"type", "vite.status"}, {"state", "not_applicable"}}));
    // An unchanged state is not sent again unless forced.
    onQueue([&] { session->dev().sendViteStatus(false); });
    EXPECT_EQ(statuses().size(), 1);
}

}  // namespace
