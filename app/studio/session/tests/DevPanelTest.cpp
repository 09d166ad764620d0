// The dev panel's processes: the framework's dev stack with its start rules, output, exit, boot watchdog and
// release; the log tail and queue worker with their grace periods; and the app server of a compiled app shown as
// the process "app". The rules run against a session whose sidecar messages and delays are recorded, on a copy of a
// fixture framework project; the app servers are real processes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "app/foundation/DefaultNotificationCenter.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/Paths.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/tests/AppServerTestSupport.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

namespace plix::sessiontest {
namespace {

using namespace std::chrono_literals;

// A copy of the fixture framework project, whose tolvane script (php8.2) reports the dev events.
QString copyFrameworkProject(const QString& name) {
    const QString folder = QString::fromStdString(testing::makeTempDir("project")) + "/" + name;
    QProcess copy;
    copy.start("cp", {"-R", PLIX_DEV_FIXTURE, folder});
    EXPECT_TRUE(copy.waitForFinished(30000));
    EXPECT_EQ(copy.exitCode(), 0);
    return folder + "/";
}

QString phpBinary() { return Paths::ensuredFolder("bin", Paths::shared().baseDir) + "php82"; }

// The PHP 8.2 of the system as the base folder's "php82", the active version.
void providePhp82() {
    QFile::link("/usr/bin/php8.2", phpBinary());
    platform::UserDefaults::standard().set("activeVersion", "8.2");
}

QList<Json> ofType(const QList<Json>& messages, const std::string& type) {
    QList<Json> out;
    for (const Json& m : messages)
        if (m.value("type", "") == type) out.append(m);
    return out;
}

class DevStackRules : public RecordedSession {
protected:
    void SetUp() override {
        RecordedSession::SetUp();
        providePhp82();
        folder = copyFrameworkProject("shop");
        onQueue([&] {
            session->sitePath = folder;
            session->sitePathLookupAttempted = true;
            session->worktreeId = "wt-shop";
        });
        socket = attach();
    }
    void TearDown() override {
        setDevtoolsSwitchCacheForTesting(false);
        platform::UserDefaults::standard().remove(devServerAutoStartSitePrefix + "shop");
        RecordedSession::TearDown();
    }
    // What the browsers and the log got from one step.
    std::string step(const std::function<void()>& work) {
        socket->received.clear();
        toSidecar.clear();
        ::testing::internal::CaptureStdout();
        onQueue(work);
        return ::testing::internal::GetCapturedStdout();
    }
    QList<Json> statuses() const { return ofType(socket->received, "dev.status"); }
    void start(bool automatic = false) { session->startDevStack(automatic); }
    void output(const QString& text) { session->handleDevStackOutput(text); }
    void runDelayed(std::chrono::milliseconds delay) {
        onQueue([&] {
            auto due = std::exchange(delayed, {});
            for (auto& [after, work] : due)
                if (after == delay) work();
                else delayed.append({after, std::move(work)});
        });
    }
    static QString event(const Json& fields) {
        Json e = fields;
        e["v"] = 1;
        return QString::fromStdString(e.dump()) + "\n";
    }

    QString folder;
    std::shared_ptr<RecordingSocket> socket;
};

TEST_F(DevStackRules, EachRefusedStartIsLoggedWithItsReasonAndMostTellTheWidget) {
    struct Case {
        const char* name;
        std::function<void(DevtoolsSession&)> arrange;
        bool automatic;
        QString reason;
        bool statusSent;
    };
    const QList<Case> cases{
        {"suppressed", [](DevtoolsSession& s) { s.devStack.autoStartSuppressed = true; }, true,
         "stopped by hand, auto-start is suppressed", true},
        {"auto-start off", [](DevtoolsSession&) { setDevtoolsSwitchCacheForTesting(false); }, true,
         "auto-start is off for this site", true},
        {"site choice off", [](DevtoolsSession&) {
             setDevtoolsSwitchCacheForTesting(true);
             storeDevServerAutoStartMode(DevServerAutoStartMode::off, "shop", platform::UserDefaults::standard());
         }, true, "auto-start is off for this site", true},
        {"no worktree", [](DevtoolsSession& s) { s.worktreeId.reset(); }, false,
         "queued until the worktree resolves", false},
        {"no dev command", [](DevtoolsSession& s) { QFile::remove(*s.sitePath + "tolvane"); }, false,
         "the site has no usable `tolvane dev --json`", true},
        {"already running", [](DevtoolsSession& s) { s.devStack.ownsRunningInstance = true; }, false,
         "the stack is already running", true},
        {"external hot file", [](DevtoolsSession& s) {
             testing::writeFile((*s.sitePath + "public/hot").toStdString(), "http://127.0.0.1:5173");
         }, false, "an external dev server owns public/hot", true},
        {"runner on its own", [](DevtoolsSession& s) { s.tulnOwnsRunningInstance = true; }, false,
         "Vite, Tuln or the queue worker already runs on its own", true},
        {"sidecar down", [this](DevtoolsSession&) { sidecarUp = false; }, false, "Plix Devtools is not connected", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fresh = copyFrameworkProject("shop");
        onQueue([&] {
            session->sitePath = fresh;
            session->worktreeId = "wt-shop";
            session->pendingDevStart = false;
            session->devStack = TolvaneDevSession();
            session->tulnOwnsRunningInstance = false;
            sidecarUp = true;
            setDevtoolsSwitchCacheForTesting(true);
            platform::UserDefaults::standard().remove(devServerAutoStartSitePrefix + "shop");
            c.arrange(*session);
        });
        const std::string log = step([&] { start(c.automatic); });
        EXPECT_NE(log.find(("[PlixDevtools] dev.start skipped for shop: " + c.reason).toStdString()), std::string::npos) << log;
        EXPECT_EQ(statuses().size(), c.statusSent ? 1 : 0);
        EXPECT_FALSE(sidecarTypes().contains("terminal.spawn"));
        EXPECT_FALSE(session->devStack.ownsRunningInstance && c.reason != "the stack is already running");
        if (!c.statusSent) EXPECT_TRUE(session->pendingDevStart) << "the queued start waits for the worktree";
    }
    // The status that follows says why: the hot file's server is an outside one, a runner makes the stack unavailable.
    const QString fresh = copyFrameworkProject("shop");
    onQueue([&] {
        session->devStack = TolvaneDevSession();
        session->sitePath = fresh;
        testing::writeFile((*session->sitePath + "public/hot").toStdString(), "http://127.0.0.1:5173");
    });
    step([&] { start(); });
    EXPECT_EQ(statuses().value(0)["externalVite"], true);
    onQueue([&] {
        QFile::remove(*session->sitePath + "public/hot");
        session->queueOwnsRunningInstance = true;
    });
    step([&] { start(); });
    EXPECT_EQ(statuses().value(0)["available"], false);
}

TEST_F(DevStackRules, AStartByHandLiftsTheSuppressionRemovesAStaleHotFileAndRunsTheQuotedCommand) {
    onQueue([&] {
        session->devStack.autoStartSuppressed = true;
        session->vite.hotFileIsStale = true;
        session->vite.hotProbeFailures = 2;
        testing::writeFile((folder + "public/hot").toStdString(), "http://127.0.0.1:5173");
    });
    step([&] { start(); });
    EXPECT_FALSE(session->devStack.autoStartSuppressed);
    EXPECT_FALSE(QFile::exists(folder + "public/hot"));
    EXPECT_FALSE(session->vite.hotFileIsStale);
    EXPECT_EQ(session->vite.hotProbeFailures, 0);
    ASSERT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
    const std::string command = ("clear && '" + phpBinary() + "' tolvane dev --json").toStdString();
    EXPECT_EQ(unordered(toSidecar[0]), unordered(Json{{"type", "run_script.run"}, {"worktreeId", "wt-shop"}, {"terminalId", "tolvane-dev"}, {"command", command}}));
    EXPECT_EQ(unordered(toSidecar[1]), unordered(Json{{"type", "terminal.spawn"}, {"worktreeId", "wt-shop"}, {"terminalId", "tolvane-dev"}, {"forceReplay", true}}));
    ASSERT_EQ(statuses().size(), 1);
    EXPECT_EQ(unordered(statuses()[0]), unordered(Json{{"type", "dev.status"}, {"available", true}, {"running", true}, {"bootFailed", false},
                                                       {"externalVite", false}, {"processes", Json::array()}}));
    EXPECT_TRUE(std::any_of(delayed.cbegin(), delayed.cend(), [](const auto& d) { return d.first == 30s; })) << "the boot watchdog";

    // A stop by hand suppresses the next automatic start; the terminal's end is what clears the ownership.
    step([&] { session->stopDevStack(false); });
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_TRUE(session->devStack.ownsRunningInstance);
    EXPECT_TRUE(statuses().isEmpty());
    step([&] { session->handleDevStackExit(129); });
    EXPECT_EQ(statuses().value(0)["running"], false);
    EXPECT_EQ(statuses().value(0)["bootFailed"], false) << "it was asked to stop";
    setDevtoolsSwitchCacheForTesting(true);
    const std::string log = step([&] { start(true); });
    EXPECT_NE(log.find("stopped by hand, auto-start is suppressed"), std::string::npos);
}

TEST_F(DevStackRules, OutputBeforeTheScreenClearIsDroppedAndTheEventsReachTheWidget) {
    step([&] { start(); });
    step([&] {
        output("$ clear && php tolvane dev --json\r\n");
        // The clear arrives split over two chunks.
        output("\x1b[H\x1b[");
        output("2J\x1b[3J" + event({{"type", "start"}, {"label", "web"}, {"command", "php -S"}, {"pid", 41}}) +
               event({{"type", "output"}, {"label", "web"}, {"stream", "stderr"}, {"text", "listening"}}).left(20));
        output(event({{"type", "output"}, {"label", "web"}, {"stream", "stderr"}, {"text", "listening"}}).mid(20));
    });
    EXPECT_TRUE(session->devStack.sawJsonEvent);
    EXPECT_FALSE(session->devStack.startupWatchdog.has_value());
    const QList<Json> outputs = ofType(socket->received, "dev.output");
    ASSERT_EQ(outputs.size(), 1);
    EXPECT_EQ(unordered(outputs[0]), unordered(Json{{"type", "dev.output"}, {"label", "web"}, {"stream", "stderr"}, {"text", "listening"}}));
    ASSERT_EQ(statuses().size(), 1) << "one status for the start event";
    EXPECT_EQ(unordered(statuses()[0]["processes"]), unordered(Json::array({Json{{"label", "web"}, {"state", "running"}, {"command", "php -S"}, {"pid", 41}}})));

    // A new browser gets the buffered output per label.
    auto late = std::make_shared<RecordingSocket>();
    onQueue([&] {
        session->subscribers.append(late);
        session->sendDevReplay(late);
    });
    ASSERT_EQ(ofType(late->received, "dev.replay").size(), 1);
    EXPECT_EQ(unordered(late->received.last()),
              unordered(Json{{"type", "dev.replay"}, {"label", "web"}, {"lines", Json::array({Json{{"stream", "stderr"}, {"text", "listening"}}})}}));
}

TEST_F(DevStackRules, TheExitEndsTheProcessesAndAnEndBeforeTheFirstEventIsABootFailure) {
    struct Case {
        const char* name;
        std::function<void()> before;
        qint64 exitCode;
        bool bootFailed;
        qint64 reportedCode;
    };
    const QList<Case> cases{
        {"nothing printed", [] {}, 255, true, 255},
        {"stopped by hand", [this] { session->stopDevStack(false); }, 129, false, 129},
        {"done before the exit", [this] { output("\x1b[2J" + event({{"type", "done"}, {"code", 0}})); }, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        step([&] { start(); });
        onQueue([&] { c.before(); });
        step([&] { session->handleDevStackExit(c.exitCode); });
        ASSERT_EQ(statuses().size(), 1);
        const Json status = statuses()[0];
        EXPECT_EQ(status["running"], false);
        EXPECT_EQ(status["bootFailed"], c.bootFailed);
        EXPECT_EQ(status["exitCode"], c.reportedCode);
        EXPECT_EQ(status["processes"], Json::array());
    }

    // Running and restarting processes end without a pid; a failed one stays as it was.
    step([&] { start(); });
    step([&] {
        output("\x1b[2J" + event({{"type", "start"}, {"label", "web"}, {"pid", 5}}) + event({{"type", "start"}, {"label", "vite"}, {"pid", 6}}) +
               event({{"type", "restarting"}, {"label", "vite"}, {"attempt", 1}, {"max", 3}}) + event({{"type", "start"}, {"label", "queue"}, {"pid", 7}}) +
               event({{"type", "failed"}, {"label", "queue"}, {"code", 2}}));
        session->handleDevStackExit(0);
    });
    EXPECT_EQ(unordered(statuses().last()["processes"]),
              unordered(Json::array({Json{{"label", "web"}, {"state", "exited"}}, Json{{"label", "vite"}, {"state", "exited"}, {"attempt", 1}, {"max", 3}},
                            Json{{"label", "queue"}, {"state", "failed"}, {"pid", 7}, {"exitCode", 2}}})));
}

TEST_F(DevStackRules, TheWatchdogMarksASilentStackWhichStartsAgainOrIsReleasedForARunner) {
    step([&] { start(); });
    step([&] { runDelayed(30s); });
    ASSERT_EQ(statuses().size(), 1);
    EXPECT_EQ(statuses()[0]["bootFailed"], true);
    EXPECT_EQ(statuses()[0]["running"], true) << "stalled: it still owns its terminal";

    // A stalled stack may be started again.
    step([&] { start(); });
    EXPECT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
    EXPECT_FALSE(session->devStack.bootFailed);

    // Once an event came the watchdog leaves it alone.
    step([&] { output("\x1b[2J" + event({{"type", "start"}, {"label", "web"}})); });
    step([&] { runDelayed(30s); });
    EXPECT_TRUE(statuses().isEmpty());
    EXPECT_FALSE(session->devStack.bootFailed);

    // Stalled again, the log tail's start releases it first.
    step([&] {
        session->devStack = TolvaneDevSession();
        start();
    });
    step([&] { runDelayed(30s); });
    const std::string log = step([&] { session->startRunner(DevtoolsSession::Runner::logTail); });
    EXPECT_NE(log.find("[PlixDevtools] released the boot-failed tolvane dev stack for shop"), std::string::npos) << log;
    EXPECT_EQ(sidecarTypes(), (QStringList{"terminal.kill", "run_script.run", "terminal.spawn"}));
    EXPECT_EQ(toSidecar[0]["terminalId"], "tolvane-dev");
    EXPECT_EQ(toSidecar[1]["terminalId"], "tuln-logs");
    EXPECT_FALSE(session->devStack.ownsRunningInstance);
    EXPECT_TRUE(session->devStack.bootFailed) << "the panel keeps showing the failure";
    // Its terminal's end, which the kill brings, changes nothing more.
    step([&] { session->handleDevStackExit(129); });
    EXPECT_EQ(statuses().value(0)["bootFailed"], true);

    // Auto-start turned on again clears the failure.
    step([&] { session->rearmDevAutoStart(); });
    EXPECT_EQ(statuses().value(0)["bootFailed"], false);
}

TEST_F(DevStackRules, AutoStartTurnedOffStopsEverythingAndKillsTheTerminalsNoStopWouldEnd) {
    onQueue([&] {
        session->vite.ownsRunningInstance = true;
        session->pendingLogsStart = session->pendingDevStart = true;
    });
    step([&] { session->stopAutoStartedDevStack(); });
    EXPECT_FALSE(session->pendingLogsStart || session->pendingDevStart);
    QStringList killed;
    for (const Json& m : toSidecar)
        if (m.value("type", "") == "terminal.kill") killed.append(QString::fromStdString(m.value("terminalId", "")));
    killed.sort();
    EXPECT_EQ(killed, (QStringList{"queue-listen", "tolvane-dev", "tuln-logs", "vite"})) << "Vite's own stop ends its terminal";

    // Without a worktree the stop waits for it.
    onQueue([&] { session->worktreeId.reset(); });
    step([&] { session->stopAutoStartedDevStack(); });
    EXPECT_TRUE(session->pendingAutoStartStop);
    EXPECT_FALSE(sidecarTypes().contains("terminal.kill"));
}

TEST_F(DevStackRules, TheLogTailAndQueueWorkerRunInTheirTerminalsAndStopAfterTheGracePeriod) {
    using Runner = DevtoolsSession::Runner;
    // Without the log-tail package the tail is refused and the widget hears it is not running.
    onQueue([&] { testing::writeFile((folder + "composer.json").toStdString(), R"({"require": {"quandor/framework": "^3.0"}})"); });
    std::string log = step([&] { session->startRunner(Runner::logTail); });
    EXPECT_NE(log.find("[PlixDevtools] logs.start skipped for shop: quandor/tuln is not installed"), std::string::npos);
    EXPECT_EQ(socket->received, (QList<Json>{Json{{"type", "tuln.status"}, {"running", false}}}));
    EXPECT_TRUE(toSidecar.isEmpty());

    onQueue([&] { testing::writeFile((folder + "composer.json").toStdString(), R"({"require-dev": {"quandor/tuln": "^1.0"}})"); });
    step([&] { session->startRunner(Runner::logTail); });
    ASSERT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
    EXPECT_EQ(toSidecar[0]["command"], ("clear && '" + phpBinary() + "' tolvane tuln --timeout=0").toStdString());
    EXPECT_EQ(socket->received, (QList<Json>{Json{{"type", "tuln.status"}, {"running", true}}}));
    log = step([&] { session->startRunner(Runner::logTail); });
    EXPECT_NE(log.find("Tuln is already running"), std::string::npos);
    EXPECT_TRUE(socket->received.isEmpty() && toSidecar.isEmpty());

    step([&] { session->startRunner(Runner::queueWorker); });
    EXPECT_EQ(toSidecar[0]["command"], ("clear && '" + phpBinary() + "' tolvane queue:listen --tries=1 --timeout=0").toStdString());
    EXPECT_EQ(toSidecar[0]["terminalId"], "queue-listen");

    // A stop asks for the kill; the status changes only with the terminal's end.
    step([&] { session->stopRunner(Runner::logTail); });
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_TRUE(socket->received.isEmpty());

    // The last page leaves while the site is still being requested: the tail stays, the worker goes after 60 s.
    onQueue([&] { session->lastSiteRequestAt = host->now() - 10s; });
    step([&] {
        session->removeBrowser(socket);
    });
    EXPECT_TRUE(session->runnerGraceArmed(Runner::logTail) && session->runnerGraceArmed(Runner::queueWorker));
    step([&] { runDelayed(60s); });
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_EQ(toSidecar[0]["terminalId"], "queue-listen");
    EXPECT_TRUE(session->runnerGraceArmed(Runner::logTail)) << "re-armed for a site requested in the last 300 s";
    onQueue([&] { session->lastSiteRequestAt = host->now() - 301s; });
    step([&] { runDelayed(60s); });
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_EQ(toSidecar[0]["terminalId"], "tuln-logs");
    EXPECT_FALSE(session->runnerGraceArmed(Runner::logTail));

    // The sidecar's report of the end is what the widgets hear.
    socket = attach();
    step([&] { session->handleTerminalExited(Json{{"type", "terminal.exited"}, {"terminalId", "tuln-logs"}, {"exitCode", 129}}); });
    EXPECT_TRUE(ofType(socket->received, "tuln.status").value(0) == (Json{{"type", "tuln.status"}, {"running", false}}));

    // While the dev stack runs, the worker is its business.
    onQueue([&] {
        session->queueOwnsRunningInstance = false;
        session->devStack.ownsRunningInstance = true;
    });
    log = step([&] { session->startRunner(Runner::queueWorker); });
    EXPECT_NE(log.find("queue.start skipped for shop: the tolvane dev stack runs the queue worker"), std::string::npos);
    EXPECT_EQ(socket->received, (QList<Json>{Json{{"type", "queue.status"}, {"running", false}}}));
    EXPECT_TRUE(toSidecar.isEmpty());
}

TEST(AppServerGuidance, TheCommandAndTheFrameworkChooseTheParagraphs) {
    struct Case {
        QString command;
        bool rust, go;
        QStringList contains, lacks;
    };
    const QList<Case> cases{
        {"quandor dev", false, false, {"runs the app's `npm run dev` script"}, {"quandor-rust", "framework's Go module"}},
        {"quandor  dev", false, false, {"The running app doesn't pick up code changes."}, {"npm run dev"}},
        {"quandor dev", true, false, {"quandor-rust", "a file in `src/`, `Cargo.toml`, `Cargo.lock` or `.env` changes"}, {"framework's Go module"}},
        {"quandor dev", false, true, {"framework's Go module", "a `.go` file, `go.mod`, `go.sum` or `.env` changes"}, {"quandor-rust"}},
        {"cargo run", true, true, {"quandor-rust", "framework's Go module", "builds and starts it again"}, {"hot-reloads"}},
    };
    for (const Case& c : cases) {
        const QString text = appServerGuidanceText(c.command, c.rust, c.go);
        SCOPED_TRACE(text.toStdString());
        EXPECT_TRUE(text.startsWith("This site is not served by PHP. Plix runs it as a process of its own, `" + c.command +
                                    "`, and nginx passes its .test domain through to it. "));
        for (const QString& part : c.contains) EXPECT_TRUE(text.contains(part)) << part.toStdString();
        for (const QString& part : c.lacks) EXPECT_FALSE(text.contains(part)) << part.toStdString();
    }
}

// A site served by a compiled app: its own manager, whose apps are real processes.
class AppServerFeed : public RecordedSession {
protected:
    void configure(DevtoolsOrchestrator::Options& options) override {
        manager = AppServerManager::create([this](const QString& name) { return AppServerSite::lookup(name, {parked}); });
        manager->baseEnvironment = apptest::plainEnvironment;
        options.appServers = manager.get();
    }
    void TearDown() override {
        // The host outlives the test; its session must not hear the next test's notices.
        onQueue([&] { session->stopAppServerFeed(); });
        apptest::stopEverything(*manager);
        RecordedSession::TearDown();
        // The host keeps asking its manager (a lost sidecar resets its sessions), so the manager stays too.
        new std::shared_ptr<AppServerManager>(std::move(manager));
    }
    std::optional<DevProcessSession::Snapshot> snapshot() {
        std::shared_ptr<DevProcessSession> found;
        manager->queue().syncFor([&] { found = manager->existingSession("shop"); }, 10s);
        return found ? std::optional(found->snapshot()) : std::nullopt;
    }
    // The notices posted so far reached the session's queue.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            onQueue([] {});
        }
    }
    int pendingFlushes() {
        int n = 0;
        onQueue([&] { n = int(std::count_if(delayed.cbegin(), delayed.cend(), [](const auto& d) { return d.first == 100ms; })); });
        return n;
    }
    void flush() {
        onQueue([&] {
            for (auto& [after, work] : std::exchange(delayed, {})) work();
        });
    }

    QString parked = QString::fromStdString(testing::makeTempDir("parked"));
    std::shared_ptr<AppServerManager> manager;
};

TEST_F(AppServerFeed, ABurstOfAThousandLinesIsOneFlushAndTheAppIsTheProcessApp) {
    apptest::commandSite(parked + "/shop", "seq -f 'line %g' 1000; exec php8.2 -S 127.0.0.1:{{port}} >/dev/null 2>&1");
    auto socket = attach();
    onQueue([&] { session->startAppServerFeed(); });

    // An automatic start changes nothing for an app server; it only reports.
    dispatch(Json{{"type", "dev.start"}, {"auto", true}}, socket);
    EXPECT_FALSE(snapshot().has_value());
    ASSERT_EQ(ofType(socket->received, "dev.status").size(), 1);
    const std::string command = "seq -f 'line %g' 1000; exec php8.2 -S 127.0.0.1:{{port}} >/dev/null 2>&1";
    EXPECT_EQ(unordered(socket->received[0]),
              unordered(Json{{"type", "dev.status"}, {"available", true}, {"running", false}, {"bootFailed", false}, {"externalVite", false},
                             {"processes", Json::array({Json{{"label", "app"}, {"command", command}, {"state", "exited"}}})},
                             {"command", command}, {"appServer", true}}));

    socket->received.clear();
    dispatch(Json{{"type", "dev.start"}}, socket);
    ASSERT_TRUE(apptest::eventually([&] {
        auto s = snapshot();
        return s && s->state == DevProcessSession::State::running;
    }));
    settle();
    EXPECT_EQ(pendingFlushes(), 1) << "every change of the burst waits for one flush";
    flush();
    const QList<Json> outputs = ofType(socket->received, "dev.output");
    const auto current = snapshot();
    ASSERT_TRUE(current);
    EXPECT_EQ(outputs.size(), current->output.size()) << "the lines still retained, each once";
    EXPECT_LE(outputs.size(), DevProcessSession::outputLimit);
    ASSERT_FALSE(outputs.isEmpty());
    EXPECT_EQ(outputs.last()["text"], current->output.last().toStdString());
    EXPECT_EQ(outputs.last()["label"], "app");
    QList<Json> statuses = ofType(socket->received, "dev.status");
    ASSERT_EQ(statuses.size(), 2) << "the start's report and the one flush";
    EXPECT_EQ(statuses.last()["running"], true);
    EXPECT_EQ(statuses.last()["processes"][0]["pid"], *current->pid);

    // Nothing new: a flush sends nothing.
    socket->received.clear();
    onQueue([&] { session->flushAppServerFeed(); });
    EXPECT_TRUE(socket->received.isEmpty());

    // A new browser gets the retained output in one replay.
    auto late = std::make_shared<RecordingSocket>();
    onQueue([&] { session->sendDevReplay(late); });
    ASSERT_EQ(late->received.size(), 1);
    EXPECT_EQ(late->received[0]["lines"].size(), std::size_t(current->output.size()));

    // Stopped from the panel.
    dispatch(Json{{"type", "dev.stop"}}, socket);
    ASSERT_TRUE(apptest::eventually([&] { return snapshot()->state == DevProcessSession::State::stopped; }));
    settle();
    flush();
    statuses = ofType(socket->received, "dev.status");
    EXPECT_EQ(statuses.last()["running"], false);
    EXPECT_EQ(statuses.last()["processes"][0]["state"], "exited");

    // Without a browser a flush changes nothing.
    onQueue([&] {
        session->subscribers.clear();
        const qint64 sent = session->appServer.sentOutputCount;
        session->flushAppServerFeed();
        EXPECT_EQ(session->appServer.sentOutputCount, sent);
    });
}

TEST_F(AppServerFeed, AFailedAppReportsItsExitCodeAndOtherSitesNoticesAreIgnored) {
    apptest::commandSite(parked + "/shop", "echo broken; exit 1");
    apptest::commandSite(parked + "/other", "exec php8.2 -S 127.0.0.1:{{port}}");
    auto socket = attach();
    onQueue([&] { session->startAppServerFeed(); });
    dispatch(Json{{"type", "dev.start"}}, socket);
    ASSERT_TRUE(apptest::eventually([&] {
        auto s = snapshot();
        return s && s->state == DevProcessSession::State::failed;
    }));
    settle();
    flush();
    const Json status = ofType(socket->received, "dev.status").last();
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["exitCode"], 1);
    EXPECT_EQ(status["processes"][0]["state"], "failed");
    EXPECT_EQ(status["processes"][0]["exitCode"], 1);

    // Another site's changes and a notice whose object is no text schedule nothing.
    manager->performOnSession("other");
    DefaultNotificationCenter::shared().post(AppServerManager::sessionDidChange, {}, 7);
    settle();
    EXPECT_EQ(pendingFlushes(), 0);
    onQueue([&] { session->stopAppServerFeed(); });
    DefaultNotificationCenter::shared().post(AppServerManager::sessionDidChange, {}, QString("shop"));
    settle();
    EXPECT_EQ(pendingFlushes(), 0) << "no longer observing";
}

}  // namespace
}  // namespace plix::sessiontest
