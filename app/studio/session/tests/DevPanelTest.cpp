// The dev panel's processes: the framework's dev stack with its start rules, output, exit, boot watchdog and
// release; the log tail and queue worker with their grace periods; and the app server of a compiled app shown as
// the process "app". The rules run against a session whose sidecar messages and delays are recorded, on a copy of a
// fixture framework project; the app servers are real processes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "app/base/DefaultNotificationCenter.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/base/Paths.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/tests/AppServerTestSupport.h"
#include "app/studio/host/DevServerAutoStart.h"
#include "app/studio/host/tests/StudioServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/studio/session/tests/RecordedSession.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/AsUser.h"
#include "tests/support/TempHome.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace plix::sessiontest {
namespace {

using namespace std::chrono_literals;

// A copy of the fixture framework project, whose tolvane script (php8.2) reports the dev events.
QString copyFrameworkProject(const QString& name) {
    // The project goes into a subfolder of a new temporary folder, so each copy can carry the same
    // name without meeting an earlier one. The subfolder must not exist yet: cp -R then creates it
    // as the copy itself instead of placing the fixture inside it.
    const QString folder = QString::fromStdString(testing::makeTempDir("project")) + "/" + name;
    QProcess copy;
    copy.start("cp", {"-R", PLIX_DEV_FIXTURE, folder});
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. After a
    // failed copy the path is still returned and the test goes on with an incomplete folder.
    EXPECT_TRUE(copy.waitForFinished(30000));
    EXPECT_EQ(copy.exitCode(), 0);
    // The slash at the end is part of the contract: callers append relative names directly, as in
    // folder + "public/hot".
    return folder + "/";
}

// Both the link made below and the commands the tests expect take the path from here, so the two
// can't drift apart.
QString phpBinary() { return Paths::ensuredFolder("bin", Paths::shared().baseDir) + "php82"; }

// The PHP 8.2 of the system as the base folder's "php82", the active version.
void providePhp82() {
    // QFile::link doesn't replace an existing entry; it returns false, which is ignored here, so a
    // link that is already in place stays as it is.
    QFile::link("/usr/bin/php8.2", phpBinary());
    platform::UserDefaults::standard().set("activeVersion", "8.2");
}

// Keeps the order of arrival, which callers rely on when they take the first or the last match. A
// message without a type counts as having an empty one and matches no named type.
QList<Json> ofType(const QList<Json>& messages, const std::string& type) {
    QList<Json> out;
    for (const Json& m : messages)
        if (m.value("type", "") == type) out.append(m);
    return out;
}

// Runs one session on a project copy with a known worktree and one attached browser. A test sets
// the session's fields directly, runs an action through step() and then reads three records of it:
// the browser's messages, the sidecar's messages and the returned log text.
class DevStackRules : public RecordedSession {
protected:
    void SetUp() override {
        RecordedSession::SetUp();
        providePhp82();
        folder = copyFrameworkProject("shop");
        // The session's state is changed on its own queue. Path and worktree are set by hand, and
        // the lookup is marked as already attempted, so the rules start from a fully resolved
        // site; tests that need an unresolved one reset the worktree again.
        onQueue([&] {
            session->sitePath = folder;
            session->sitePathLookupAttempted = true;
            session->worktreeId = "wt-shop";
        });
        socket = attach();
    }
    void TearDown() override {
        // The switch cache and the user defaults are shared by the whole process, so both go back
        // to their starting values here. A choice left behind for "shop" would decide the
        // automatic starts of the next test.
        setDevtoolsSwitchCacheForTesting(false);
        platform::UserDefaults::standard().remove(devServerAutoStartSitePrefix + "shop");
        RecordedSession::TearDown();
    }
    // What the browsers and the log got from one step.
    std::string step(const std::function<void()>& work) {
        // Both records are emptied first, so what they hold afterwards comes from this step alone,
        // and an empty list proves that the step sent nothing. Messages needed from an earlier
        // step have to be read before the next one.
        socket->received.clear();
        toSidecar.clear();
        ::testing::internal::CaptureStdout();
        // The work has to be finished when onQueue returns, since the capture ends right after it.
        // Google Test allows one stdout capture at a time, so a step must not be started inside
        // another step.
        onQueue(work);
        return ::testing::internal::GetCapturedStdout();
    }
    QList<Json> statuses() const { return ofType(socket->received, "dev.status"); }
    // Calls the panel directly, without a hop to the session's queue, so it belongs inside step()
    // or onQueue(). The same holds for output().
    void start(bool automatic = false) { session->dev().startDevStack(automatic); }
    void output(const QString& text) { session->dev().handleDevStackOutput(text); }
    void runDelayed(std::chrono::milliseconds delay) {
        // Plays the timer: the recorded work with exactly this delay runs, the rest is put back.
        // The list is taken out before anything runs, so work that arms itself again lands in the
        // new list and waits for the next call instead of firing at once. The clock isn't moved.
        // Tests also call this inside step(), which nests one onQueue in another.
        onQueue([&] {
            auto due = std::exchange(delayed, {});
            for (auto& [after, work] : due)
                if (after == delay)
                    work();
                else
                    delayed.append({after, std::move(work)});
        });
    }
    // Builds one event as the stack prints it: a single line of JSON with "v": 1 added, ended by a
    // newline. dump() without an indent writes no line breaks, so the newline marks the end of the
    // event and nothing else.
    static QString event(const Json& fields) {
        Json e = fields;
        e["v"] = 1;
        return QString::fromStdString(e.dump()) + "\n";
    }

    // Path of the project copy with its closing slash. The first test below moves the session to
    // newer copies, so there the session's sitePath counts and not this field.
    QString folder;
    std::shared_ptr<RecordingSocket> socket;
};

// Each case breaks one condition of a start and expects the matching reason in the log, no
// terminal, and a status to the browser, except where the start is only postponed.
TEST_F(DevStackRules, EachRefusedStartIsLoggedWithItsReasonAndMostTellTheWidget) {
    // arrange runs on the session's queue after the common reset, so it states only the difference
    // from a site that could start. reason is the text that follows "skipped for shop: " in the
    // log.
    struct Case {
        const char* name;
        std::function<void(DevtoolsSession&)> arrange;
        bool automatic;
        QString reason;
        bool statusSent;
    };
    // The first three cases use an automatic start, since suppression and the auto-start choices
    // are rules for those; a start by hand lifts the suppression, as the next test shows. The
    // other cases start by hand and are refused all the same.
    const QList<Case> cases{
        {"suppressed", [](DevtoolsSession& s) { s.devStack.autoStartSuppressed = true; }, true,
         "stopped by hand, auto-start is suppressed", true},
        {"auto-start off", [](DevtoolsSession&) { setDevtoolsSwitchCacheForTesting(false); }, true,
         "auto-start is off for this site", true},
        {"site choice off",
         [](DevtoolsSession&) {
             // The general switch is on here, so the refusal can only come from the choice stored
             // for this site. The case before it is the reverse: the switch is off and no choice
             // is stored.
             setDevtoolsSwitchCacheForTesting(true);
             storeDevServerAutoStartMode(DevServerAutoStartMode::off, "shop", platform::UserDefaults::standard());
         },
         true, "auto-start is off for this site", true},
        {"no worktree", [](DevtoolsSession& s) { s.worktreeId.reset(); }, false, "queued until the worktree resolves",
         false},
        {"no dev command", [](DevtoolsSession& s) { QFile::remove(*s.sitePath + "tolvane"); }, false,
         "the site has no usable `tolvane dev --json`", true},
        {"already running", [](DevtoolsSession& s) { s.devStack.ownsRunningInstance = true; }, false,
         "the stack is already running", true},
        {"external hot file",
         [](DevtoolsSession& s) {
             // A hot file that isn't marked stale counts as the property of a running server, so
             // it blocks the start and isn't deleted. The next test marks the same file as stale
             // and sees it removed.
             testing::writeFile((*s.sitePath + "public/hot").toStdString(), "http://127.0.0.1:5173");
         },
         false, "an external dev server owns public/hot", true},
        {"runner on its own", [](DevtoolsSession& s) { s.tulnOwnsRunningInstance = true; }, false,
         "Vite, Tuln or the queue worker already runs on its own", true},
        {"sidecar down", [this](DevtoolsSession&) { sidecarUp = false; }, false, "Plix Devtools is not connected",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case gets a new copy because some of them damage the project: one deletes the
        // tolvane script, another writes public/hot. In a shared folder the later cases would be
        // refused for the wrong reason.
        const QString fresh = copyFrameworkProject("shop");
        // Undoes what earlier cases left, such as the start queued by the one without a worktree,
        // and calls arrange last. In the other order the reset would wipe out the condition under
        // test.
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
        EXPECT_NE(log.find(("[PlixDevtools] dev.start skipped for shop: " + c.reason).toStdString()), std::string::npos)
            << log;
        EXPECT_EQ(statuses().size(), c.statusSent ? 1 : 0);
        EXPECT_FALSE(sidecarTypes().contains("terminal.spawn"));
        // A refused start must not take ownership of the terminal. The case of the running stack
        // is excepted because its arrange set the flag itself.
        EXPECT_FALSE(session->devStack.ownsRunningInstance && c.reason != "the stack is already running");
        // The start without a worktree is the one case that sends no status: it isn't given up but
        // kept as pending.
        if (!c.statusSent) {
            EXPECT_TRUE(session->pendingDevStart) << "the queued start waits for the worktree";
        }
    }
    // The status that follows says why: the hot file's server is an outside one, a runner makes the stack unavailable.
    const QString fresh = copyFrameworkProject("shop");
    // The sidecar is still down from the last case. That doesn't matter here, because the two
    // checks that follow look at the contents of the status and not at the logged reason.
    onQueue([&] {
        session->devStack = TolvaneDevSession();
        session->sitePath = fresh;
        testing::writeFile((*session->sitePath + "public/hot").toStdString(), "http://127.0.0.1:5173");
    });
    step([&] { start(); });
    // value(0) yields a null Json if no status came, so the comparison fails in the ordinary way
    // instead of reading past the end of the list.
    EXPECT_EQ(statuses().value(0)["externalVite"], true);
    onQueue([&] {
        QFile::remove(*session->sitePath + "public/hot");
        session->queueOwnsRunningInstance = true;
    });
    step([&] { start(); });
    EXPECT_EQ(statuses().value(0)["available"], false);
}

TEST_F(DevStackRules, AStartByHandLiftsTheSuppressionRemovesAStaleHotFileAndRunsTheQuotedCommand) {
    // Sets up everything a start by hand has to clear away: the suppression of an earlier stop,
    // and a hot file already known to be stale after two failed probes.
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
    // The order matters as well as the content: the command is handed over first, then the
    // terminal of the same id is spawned.
    ASSERT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
    // The single quotes keep a PHP path with spaces together as one shell word. The leading clear
    // is more than cosmetic: the output handler drops whatever comes before the screen clear, such
    // as the echoed command line.
    const std::string command = ("clear && '" + phpBinary() + "' tolvane dev --json").toStdString();
    EXPECT_EQ(unordered(toSidecar[0]), unordered(Json{{"type", "run_script.run"},
                                                      {"worktreeId", "wt-shop"},
                                                      {"terminalId", "tolvane-dev"},
                                                      {"command", command}}));
    EXPECT_EQ(unordered(toSidecar[1]), unordered(Json{{"type", "terminal.spawn"},
                                                      {"worktreeId", "wt-shop"},
                                                      {"terminalId", "tolvane-dev"},
                                                      {"forceReplay", true}}));
    // The stack counts as running from the moment its terminal is requested. No event has arrived
    // yet, so the process list is still empty.
    ASSERT_EQ(statuses().size(), 1);
    EXPECT_EQ(unordered(statuses()[0]), unordered(Json{{"type", "dev.status"},
                                                       {"available", true},
                                                       {"running", true},
                                                       {"bootFailed", false},
                                                       {"externalVite", false},
                                                       {"processes", Json::array()}}));
    // Only the delay is checked here; the test of the watchdog runs the work behind it.
    EXPECT_TRUE(std::any_of(delayed.cbegin(), delayed.cend(), [](const auto& d) { return d.first == 30s; }))
        << "the boot watchdog";

    // A stop by hand suppresses the next automatic start; the terminal's end is what clears the ownership.
    step([&] { session->dev().stopDevStack(false); });
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_TRUE(session->devStack.ownsRunningInstance);
    EXPECT_TRUE(statuses().isEmpty());
    // No event was ever seen and the exit code isn't zero, which would normally be a boot failure.
    // The stop requested before it makes this an ordinary end.
    step([&] { session->dev().handleDevStackExit(129); });
    EXPECT_EQ(statuses().value(0)["running"], false);
    EXPECT_EQ(statuses().value(0)["bootFailed"], false) << "it was asked to stop";
    // Turns auto-start on, so that the refusal below can only come from the suppression and not
    // from the switch.
    setDevtoolsSwitchCacheForTesting(true);
    const std::string log = step([&] { start(true); });
    EXPECT_NE(log.find("stopped by hand, auto-start is suppressed"), std::string::npos);
}

// Terminal output arrives in arbitrary chunks. Both the screen clear and a JSON line are cut in
// two here, so the handler has to carry an unfinished rest over to the next call.
TEST_F(DevStackRules, OutputBeforeTheScreenClearIsDroppedAndTheEventsReachTheWidget) {
    step([&] { start(); });
    step([&] {
        // The shell's echo of the command contains the word clear but not the escape sequence, so
        // it counts as output before the clear and is dropped.
        output("$ clear && php tolvane dev --json\r\n");
        // The clear arrives split over two chunks.
        output("\x1b[H\x1b[");
        // The previous chunk ended in the middle of an escape sequence, and "2J" completes it.
        // left(20) applies to the second event only: the start event is whole, while the output
        // event breaks off after 20 characters and has no newline yet.
        output("2J\x1b[3J" + event({{"type", "start"}, {"label", "web"}, {"command", "php -S"}, {"pid", 41}}) +
               event({{"type", "output"}, {"label", "web"}, {"stream", "stderr"}, {"text", "listening"}}).left(20));
        // The remainder from character 20 on, with the newline that completes the line. Only now
        // can the event be parsed, so exactly one dev.output is expected.
        output(event({{"type", "output"}, {"label", "web"}, {"stream", "stderr"}, {"text", "listening"}}).mid(20));
    });
    EXPECT_TRUE(session->devStack.sawJsonEvent);
    // The first event proves that the stack has booted, which disarms the watchdog.
    EXPECT_FALSE(session->devStack.startupWatchdog.has_value());
    const QList<Json> outputs = ofType(socket->received, "dev.output");
    ASSERT_EQ(outputs.size(), 1);
    EXPECT_EQ(unordered(outputs[0]),
              unordered(Json{{"type", "dev.output"}, {"label", "web"}, {"stream", "stderr"}, {"text", "listening"}}));
    // Output events go out as dev.output and cause no status of their own.
    ASSERT_EQ(statuses().size(), 1) << "one status for the start event";
    EXPECT_EQ(
        unordered(statuses()[0]["processes"]),
        unordered(Json::array({Json{{"label", "web"}, {"state", "running"}, {"command", "php -S"}, {"pid", 41}}})));

    // A new browser gets the buffered output per label.
    auto late = std::make_shared<RecordingSocket>();
    onQueue([&] {
        session->subscribers.append(late);
        session->dev().sendDevReplay(late);
    });
    // One replay per label with output, and only web has any. The buffered lines leave out the
    // label because the replay message carries it once.
    ASSERT_EQ(ofType(late->received, "dev.replay").size(), 1);
    EXPECT_EQ(unordered(late->received.last()),
              unordered(Json{{"type", "dev.replay"},
                             {"label", "web"},
                             {"lines", Json::array({Json{{"stream", "stderr"}, {"text", "listening"}}})}}));
}

TEST_F(DevStackRules, TheExitEndsTheProcessesAndAnEndBeforeTheFirstEventIsABootFailure) {
    // exitCode is what the terminal ends with; reportedCode is what the status shows. They differ
    // when the stack announced its own result before the exit.
    struct Case {
        const char* name;
        std::function<void()> before;
        qint64 exitCode;
        bool bootFailed;
        qint64 reportedCode;
    };
    // With nothing printed, 255 is a boot failure and is reported as it is. In the last case the
    // done event brings code 0 before the terminal ends with 1: the event's code wins, so 0 is
    // reported, and because an event was seen the boot didn't fail.
    const QList<Case> cases{
        {"nothing printed", [] {}, 255, true, 255},
        {"stopped by hand", [this] { session->dev().stopDevStack(false); }, 129, false, 129},
        {"done before the exit",
         [this] {
             output("\x1b[2J" + event({{"type", "done"}, {"code", 0}}));
         },
         1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A start by hand, needed because the second case leaves the automatic start suppressed.
        // The exit at the end of each round releases the ownership, so the next start isn't
        // refused as already running.
        step([&] { start(); });
        onQueue([&] { c.before(); });
        step([&] { session->dev().handleDevStackExit(c.exitCode); });
        ASSERT_EQ(statuses().size(), 1);
        const Json status = statuses()[0];
        EXPECT_EQ(status["running"], false);
        EXPECT_EQ(status["bootFailed"], c.bootFailed);
        EXPECT_EQ(status["exitCode"], c.reportedCode);
        EXPECT_EQ(status["processes"], Json::array());
    }

    // Running and restarting processes end without a pid; a failed one stays as it was.
    step([&] { start(); });
    // Events and exit share one step, so the last status is the one that follows the exit, after
    // those of the single events.
    step([&] {
        output("\x1b[2J" + event({{"type", "start"}, {"label", "web"}, {"pid", 5}}) +
               event({{"type", "start"}, {"label", "vite"}, {"pid", 6}}) +
               event({{"type", "restarting"}, {"label", "vite"}, {"attempt", 1}, {"max", 3}}) +
               event({{"type", "start"}, {"label", "queue"}, {"pid", 7}}) +
               event({{"type", "failed"}, {"label", "queue"}, {"code", 2}}));
        session->dev().handleDevStackExit(0);
    });
    // web loses pid 5 and vite loses pid 6, since both were alive and are now exited; vite keeps
    // attempt 1 of 3. queue had already failed, so it keeps pid 7 and exit code 2. The order is
    // that of the first start of each label.
    EXPECT_EQ(unordered(statuses().last()["processes"]),
              unordered(Json::array({Json{{"label", "web"}, {"state", "exited"}},
                                     Json{{"label", "vite"}, {"state", "exited"}, {"attempt", 1}, {"max", 3}},
                                     Json{{"label", "queue"}, {"state", "failed"}, {"pid", 7}, {"exitCode", 2}}})));
}

// Silence for 30 s marks the stack as failed without ending it. The test then follows the ways out
// of that state: a new start, a release in favour of a runner, and auto-start being armed again.
TEST_F(DevStackRules, TheWatchdogMarksASilentStackWhichStartsAgainOrIsReleasedForARunner) {
    step([&] { start(); });
    step([&] { runDelayed(30s); });
    ASSERT_EQ(statuses().size(), 1);
    EXPECT_EQ(statuses()[0]["bootFailed"], true);
    EXPECT_EQ(statuses()[0]["running"], true) << "stalled: it still owns its terminal";

    // A stalled stack may be started again.
    step([&] { start(); });
    // A healthy running stack refuses a second start. A stalled one accepts it although it still
    // owns its terminal, and the new attempt begins without the failure mark.
    EXPECT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
    EXPECT_FALSE(session->devStack.bootFailed);

    // Once an event came the watchdog leaves it alone.
    step([&] { output("\x1b[2J" + event({{"type", "start"}, {"label", "web"}})); });
    // Runs whatever 30 s work is still recorded. Even if the old timer fires it must find that an
    // event was seen and do nothing, so no status may appear.
    step([&] { runDelayed(30s); });
    EXPECT_TRUE(statuses().isEmpty());
    EXPECT_FALSE(session->devStack.bootFailed);

    // Stalled again, the log tail's start releases it first.
    step([&] {
        // Replaces the whole state instead of reporting an exit, which gives a stack that has seen
        // no event; the start that follows arms a new watchdog.
        session->devStack = TolvaneDevSession();
        start();
    });
    step([&] { runDelayed(30s); });
    const std::string log = step([&] { session->dev().startRunner(DevtoolsSession::Runner::logTail); });
    EXPECT_NE(log.find("[PlixDevtools] released the boot-failed tolvane dev stack for shop"), std::string::npos) << log;
    // The kill has to come first: the failed stack gives up its terminal before the log tail gets
    // one of its own.
    EXPECT_EQ(sidecarTypes(), (QStringList{"terminal.kill", "run_script.run", "terminal.spawn"}));
    EXPECT_EQ(toSidecar[0]["terminalId"], "tolvane-dev");
    EXPECT_EQ(toSidecar[1]["terminalId"], "tuln-logs");
    // Ownership and failure mark are separate. Without the ownership the runner may start; the
    // mark stays until a new start or the rearming below clears it.
    EXPECT_FALSE(session->devStack.ownsRunningInstance);
    EXPECT_TRUE(session->devStack.bootFailed) << "the panel keeps showing the failure";
    // Its terminal's end, which the kill brings, changes nothing more.
    step([&] { session->dev().handleDevStackExit(129); });
    EXPECT_EQ(statuses().value(0)["bootFailed"], true);

    // Auto-start turned on again clears the failure.
    step([&] { session->rearmDevAutoStart(); });
    EXPECT_EQ(statuses().value(0)["bootFailed"], false);
}

TEST_F(DevStackRules, AutoStartTurnedOffStopsEverythingAndKillsTheTerminalsNoStopWouldEnd) {
    onQueue([&] {
        // Only Vite is marked as running, and two starts are still waiting. The pending starts
        // have to be dropped too, or they would run after the stop as soon as the worktree
        // resolves.
        session->vite.ownsRunningInstance = true;
        session->pendingLogsStart = session->pendingDevStart = true;
    });
    step([&] { session->stopAutoStartedDevStack(); });
    EXPECT_FALSE(session->pendingLogsStart || session->pendingDevStart);
    QStringList killed;
    for (const Json& m : toSidecar)
        if (m.value("type", "") == "terminal.kill") killed.append(QString::fromStdString(m.value("terminalId", "")));
    // Sorted because only the set of terminals matters here, not the order of the kills. Three of
    // the four belong to processes the session doesn't believe to be running, and they are killed
    // all the same.
    killed.sort();
    EXPECT_EQ(killed, (QStringList{"queue-listen", "tolvane-dev", "tuln-logs", "vite"}))
        << "Vite's own stop ends its terminal";

    // Without a worktree the stop waits for it.
    onQueue([&] { session->worktreeId.reset(); });
    step([&] { session->stopAutoStartedDevStack(); });
    // The stop is remembered instead of lost, in the same way a start without a worktree is.
    EXPECT_TRUE(session->pendingAutoStartStop);
    EXPECT_FALSE(sidecarTypes().contains("terminal.kill"));
}

// Follows both runners through start, stop and grace period. They differ in one rule: the log tail
// stays while the site is being requested, the queue worker doesn't.
TEST_F(DevStackRules, TheLogTailAndQueueWorkerRunInTheirTerminalsAndStopAfterTheGracePeriod) {
    using Runner = DevtoolsSession::Runner;
    // Without the log-tail package the tail is refused and the widget hears it is not running.
    onQueue([&] {
        testing::writeFile((folder + "composer.json").toStdString(), R"({"require": {"quandor/framework": "^3.0"}})");
    });
    std::string log = step([&] { session->dev().startRunner(Runner::logTail); });
    EXPECT_NE(log.find("[PlixDevtools] logs.start skipped for shop: quandor/tuln is not installed"), std::string::npos);
    // Compares the whole list, so the refusal sends this one message and nothing else.
    EXPECT_EQ(socket->received, (QList<Json>{Json{{"type", "tuln.status"}, {"running", false}}}));
    EXPECT_TRUE(toSidecar.isEmpty());

    onQueue([&] {
        // The package counts under require-dev too. The file is replaced as a whole, and the same
        // start is now accepted.
        testing::writeFile((folder + "composer.json").toStdString(), R"({"require-dev": {"quandor/tuln": "^1.0"}})");
    });
    step([&] { session->dev().startRunner(Runner::logTail); });
    ASSERT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
    EXPECT_EQ(toSidecar[0]["command"], ("clear && '" + phpBinary() + "' tolvane tuln --timeout=0").toStdString());
    EXPECT_EQ(socket->received, (QList<Json>{Json{{"type", "tuln.status"}, {"running", true}}}));
    log = step([&] { session->dev().startRunner(Runner::logTail); });
    EXPECT_NE(log.find("Tuln is already running"), std::string::npos);
    // A start that finds the tail running is only logged. Nothing has changed, so neither the
    // browser nor the sidecar hears of it.
    EXPECT_TRUE(socket->received.isEmpty() && toSidecar.isEmpty());

    step([&] { session->dev().startRunner(Runner::queueWorker); });
    EXPECT_EQ(toSidecar[0]["command"],
              ("clear && '" + phpBinary() + "' tolvane queue:listen --tries=1 --timeout=0").toStdString());
    EXPECT_EQ(toSidecar[0]["terminalId"], "queue-listen");

    // A stop asks for the kill; the status changes only with the terminal's end.
    step([&] { session->dev().stopRunner(Runner::logTail); });
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_TRUE(socket->received.isEmpty());

    // The last page leaves while the site is still being requested: the tail stays, the worker goes after 60 s.
    onQueue([&] { session->lastSiteRequestAt = host->now() - 10s; });
    step([&] { session->removeBrowser(socket); });
    EXPECT_TRUE(session->dev().runnerGraceArmed(Runner::logTail) &&
                session->dev().runnerGraceArmed(Runner::queueWorker));
    // Both timers fire. The worker is stopped at once; the tail sees a request about 10 s old and
    // arms itself again. Its new timer isn't run in the same call, because runDelayed took the
    // list out beforehand.
    step([&] { runDelayed(60s); });
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_EQ(toSidecar[0]["terminalId"], "queue-listen");
    EXPECT_TRUE(session->dev().runnerGraceArmed(Runner::logTail)) << "re-armed for a site requested in the last 300 s";
    // Just past the limit, so the next firing ends the tail. The worker's timer has fired and
    // wasn't armed again, which is why a single kill follows.
    onQueue([&] { session->lastSiteRequestAt = host->now() - 301s; });
    step([&] { runDelayed(60s); });
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_EQ(toSidecar[0]["terminalId"], "tuln-logs");
    EXPECT_FALSE(session->dev().runnerGraceArmed(Runner::logTail));

    // The sidecar's report of the end is what the widgets hear.
    socket = attach();
    step([&] {
        // Until this report the session still treats the tail as running; the kill was only a
        // request.
        session->handleSidecarEvent(Json{{"type", "terminal.exited"}, {"terminalId", "tuln-logs"}, {"exitCode", 129}});
    });
    EXPECT_TRUE(ofType(socket->received, "tuln.status").value(0) ==
                (Json{{"type", "tuln.status"}, {"running", false}}));

    // While the dev stack runs, the worker is its business.
    onQueue([&] {
        // No exit was reported for the worker in this test, so the session still counts it as
        // running. The flag is cleared by hand so that the refusal comes from the dev stack.
        session->queueOwnsRunningInstance = false;
        session->devStack.ownsRunningInstance = true;
    });
    log = step([&] { session->dev().startRunner(Runner::queueWorker); });
    EXPECT_NE(log.find("queue.start skipped for shop: the tolvane dev stack runs the queue worker"), std::string::npos);
    EXPECT_EQ(socket->received, (QList<Json>{Json{{"type", "queue.status"}, {"running", false}}}));
    EXPECT_TRUE(toSidecar.isEmpty());
}

// A site request: what it answers while a stack runs, and what it starts when none does.
TEST_F(DevStackRules, ARequestAnswersWhetherADevServerIsStartingAndStartsTheStackWithItsGracePeriod) {
    // Builds a stack that owns its terminal and has the given processes. Each label goes into both
    // labelOrder and processes: one keeps the order, the other holds the state.
    const auto processes = [](std::initializer_list<std::pair<const char*, DevProcessState>> list) {
        TolvaneDevSession stack;
        stack.ownsRunningInstance = true;
        for (const auto& [label, state] : list) {
            stack.labelOrder.append(label);
            stack.processes.insert(label, DevProcess{label, state});
        }
        return stack;
    };
    struct Case {
        const char* name;
        TolvaneDevSession stack;
        bool starting;
    };
    TolvaneDevSession bootFailed = processes({});
    bootFailed.bootFailed = true;
    // With a stack running, the answer depends on its vite process: one that is restarting still
    // counts as coming, one that failed or errored doesn't. A stack without any process may still
    // bring one, so it counts as starting, but web on its own doesn't.
    const QList<Case> running{
        {"booting, no process reported yet", processes({}), true},
        {"its vite process runs", processes({{"web", DevProcessState::running}, {"vite", DevProcessState::restarting}}),
         true},
        {"its vite process failed", processes({{"vite", DevProcessState::failed}}), false},
        {"its vite process errored", processes({{"vite", DevProcessState::errored}}), false},
        {"no vite process at all", processes({{"web", DevProcessState::running}}), false},
        {"failed to boot", bootFailed, false},
    };
    for (const Case& c : running) {
        SCOPED_TRACE(c.name);
        onQueue([&] { session->devStack = c.stack; });
        // Preset to the wrong answer, so the comparison fails if the step never assigns it.
        bool starting = !c.starting;
        step([&] { starting = session->noteSiteRequest(std::nullopt); });
        EXPECT_EQ(starting, c.starting);
        EXPECT_TRUE(toSidecar.isEmpty()) << "a running stack is left as it is";
        // The time of the request is noted even when the running stack is left alone, since the
        // grace periods are measured from it.
        EXPECT_TRUE(read<bool>([&] { return session->lastSiteRequestAt.has_value(); }));
    }

    // No page open, auto-start on: the stack starts and its grace period runs from the request.
    setDevtoolsSwitchCacheForTesting(true);
    platform::UserDefaults::standard().set(devServerAutoStartSitePrefix + "shop", "on");
    // Removes the stack and the browsers. With no page open, nothing but the request itself keeps
    // the new stack wanted, so its grace period has to begin at once.
    onQueue([&] {
        session->devStack = TolvaneDevSession();
        session->subscribers.clear();
    });
    // Entries of earlier steps go away, so the 60 s entry found below was made by this request.
    delayed.clear();
    bool starting = false;
    step([&] { starting = session->noteSiteRequest(std::nullopt); });
    EXPECT_TRUE(starting);
    EXPECT_EQ(sidecarTypes(), (QStringList{"run_script.run", "terminal.spawn"}));
    EXPECT_TRUE(read<bool>([&] { return session->dev().graceArmed(); }));
    EXPECT_TRUE(std::any_of(delayed.cbegin(), delayed.cend(), [](const auto& d) { return d.first == 60s; }));
    // A start by hand stopped it: requests do not bring it back.
    onQueue([&] {
        session->devStack = TolvaneDevSession();
        session->devStack.autoStartSuppressed = true;
    });
    // The start a request causes is an automatic one, so the suppression blocks it and the answer
    // is false.
    step([&] { starting = session->noteSiteRequest(std::nullopt); });
    EXPECT_FALSE(starting);
    EXPECT_TRUE(toSidecar.isEmpty());

    // Before the worktree is known the start waits for it, and still counts as starting.
    onQueue([&] {
        // The grace timer isn't part of the devStack state and would stay armed from the earlier
        // request. It is cancelled here so that the check below proves this request armed it.
        session->devStack = TolvaneDevSession();
        session->worktreeId.reset();
        session->dev().cancelGrace();
    });
    step([&] { starting = session->noteSiteRequest(std::nullopt); });
    EXPECT_TRUE(starting);
    EXPECT_TRUE(read<bool>([&] { return session->pendingDevStart && session->dev().graceArmed(); }));
    EXPECT_FALSE(sidecarTypes().contains("run_script.run"));
}

TEST_F(DevStackRules, ARequestWithAutoStartOffRemovesALeftOverHotFileAndAnsweringOneStays) {
    // The site's own choice is off while the general switch is on, so no stack may start and only
    // the handling of the hot file is left to observe.
    storeDevServerAutoStartMode(DevServerAutoStartMode::off, "shop", platform::UserDefaults::standard());
    setDevtoolsSwitchCacheForTesting(true);
    const std::string hot = (folder + "public/hot").toStdString();
    testing::writeFile(hot, "http://127.0.0.1:5173");
    bool starting = true;
    // The argument tells whether the server named in the hot file answers: true keeps the file,
    // false lets it be removed as a leftover. The other tests pass no value, which means that
    // nothing is known about it.
    step([&] { starting = session->noteSiteRequest(true); });
    EXPECT_FALSE(starting);
    EXPECT_TRUE(QFile::exists(folder + "public/hot")) << "its server answers: a dev server the user runs";
    step([&] { starting = session->noteSiteRequest(false); });
    EXPECT_FALSE(starting);
    EXPECT_FALSE(QFile::exists(folder + "public/hot"));
    EXPECT_FALSE(session->vite.hotFileIsStale);
    EXPECT_TRUE(toSidecar.isEmpty());
}

TEST_F(DevStackRules, TheGraceTimerStopsAnUnwatchedStackOnlyOnceTheSiteWentUnrequestedForFiveMinutes) {
    onQueue([&] {
        // The flag stands in for a real start; the timer needs to know only that the session owns
        // a stack.
        session->devStack.ownsRunningInstance = true;
        session->subscribers.clear();
        session->lastSiteRequestAt = host->now() - 120s;
        session->dev().startDevGraceTimer();
    });
    // The last request is 120 s old, less than 300 s, so the firing doesn't stop the stack but
    // arms the timer again.
    step([&] { runDelayed(60s); });
    EXPECT_TRUE(toSidecar.isEmpty());
    EXPECT_TRUE(read<bool>([&] { return session->dev().graceArmed(); })) << "armed again";
    // The limit itself already counts as too old: at exactly 300 s the stack is stopped.
    onQueue([&] { session->lastSiteRequestAt = host->now() - 300s; });
    const std::string log = step([&] { runDelayed(60s); });
    ASSERT_EQ(sidecarTypes(), QStringList{"terminal.kill"});
    EXPECT_EQ(toSidecar[0]["terminalId"], "tolvane-dev");
    EXPECT_NE(log.find("[PlixDevtools] grace period over for shop: dev.stop"), std::string::npos);
    // This is the difference from a stop by hand, which would suppress the automatic start.
    EXPECT_FALSE(read<bool>([&] { return session->devStack.autoStartSuppressed; }))
        << "the next request starts it again";
    EXPECT_FALSE(read<bool>([&] { return session->dev().graceArmed(); }));

    // Never requested: the first firing stops it.
    onQueue([&] {
        // The kill above was never followed by an exit, so the stack is still owned with a stop
        // under way. Taking the request back makes it an ordinary running stack for the next
        // firing.
        session->devStack.stopRequested = false;
        session->lastSiteRequestAt.reset();
        session->dev().startDevGraceTimer();
    });
    step([&] { runDelayed(60s); });
    EXPECT_EQ(sidecarTypes(), QStringList{"terminal.kill"});

    // A page that opens cancels the timer; one open when it fires leaves the stack alone.
    onQueue([&] { session->dev().startDevGraceTimer(); });
    onQueue([&] { session->addBrowser(socket); });
    EXPECT_FALSE(read<bool>([&] { return session->dev().graceArmed(); }));
    // Any work still recorded from the cancelled timer runs here and has to do nothing.
    step([&] { runDelayed(60s); });
    EXPECT_TRUE(toSidecar.isEmpty());
}

// ---- What the command-line tool reads ----

TEST(TailLines, TerminalOutputBecomesTheLinesATerminalShows) {
    // count is the largest number of lines wanted; 0 is treated like 1. In the case of the reset
    // the literal is split in two, because in "\x1bc" the compiler would read the c as a third
    // hexadecimal digit of the escape.
    struct Case {
        const char* name;
        QString text;
        int count;
        QStringList lines;
    };
    // In the first case "a" is overwritten by "b" after the carriage return, while the one
    // directly before a newline only ends the line; the blank lines at the end are cut, which
    // leaves b and c. In the second, both clear sequences count and the later one decides, so
    // "middle" goes as well as "old". With a count of 2, five lines shrink to 4 and 5.
    const QList<Case> cases{
        {"a carriage return rewrites, blank lines at the end go", "a\rb\r\nc\n\n  \t", 10, {"b", "c"}},
        {"only what follows the last clear", "old\n\x1b[2Jmiddle\n\x1b[3Jnew\nlast\n", 10, {"new", "last"}},
        {"a reset clears too",
         "gone\x1b"
         "ckept",
         10,
         {"kept"}},
        {"colour codes go", "\x1b[32mok\x1b[0m\n", 10, {"ok"}},
        {"a title sequence goes, ended by BEL or ESC \\", "\x1b]0;title\x07one\n\x1b]2;t\x1b\\two", 10, {"one", "two"}},
        {"a stray escape goes with the character after it", "a\x1b=b\n", 10, {"ab"}},
        {"count 0 keeps the last line", "one\ntwo\n\n", 0, {"two"}},
        {"the last lines, oldest first", "1\n2\n3\n4\n5", 2, {"4", "5"}},
        {"nothing", "", 10, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(tailLines(c.text, c.count), c.lines) << c.name;
}

// The framework fixture as a Vite project with a queue connection, before the Studio server in front of the host.
class ProcessReports : public DevStackRules {
protected:
    // Only "shop" is a served site. The manager's lookup finds no site at all, so no app server
    // can take the place of the dev stack in these reports.
    void configure(DevtoolsOrchestrator::Options& options) override {
        options.isServedSite = [](const QString& key) { return key == "shop"; };
        // A manager of its own: the process-wide one may still hold the app servers of tests that ran before.
        apps = AppServerManager::create([](const QString&) { return std::optional<AppServerSite>(); });
        // The options get a plain pointer and no share in the ownership, so the manager has to
        // live as long as the host that uses it.
        options.appServers = apps.get();
    }
    void SetUp() override {
        // The base set-up comes first because it creates the folder the files below are written
        // to. With the Vite script and a database queue in place, the reports show both runners as
        // available.
        DevStackRules::SetUp();
        setDevtoolsSwitchCacheForTesting(true);
        testing::writeFile((folder + "package.json").toStdString(),
                           R"({"scripts": {"dev": "vite"}, "devDependencies": {"vite": "^5.0"}})");
        testing::writeFile((folder + ".env").toStdString(), "APP_NAME=shop\nQUEUE_CONNECTION=database\n");
        server = hosttest::startStudioServer(host);
        ASSERT_EQ(server->status(), ServiceStatus::active);
    }
    void TearDown() override {
        // The server stands in front of the host, so it stops before the base class takes the
        // session down.
        server->stop();
        DevStackRules::TearDown();
        // The host keeps asking its manager, so the manager stays too.
        new std::shared_ptr<AppServerManager>(std::move(apps));
    }
    nlohmann::json get(const QString& path) {
        const auto answer = apitest::curl({"http://127.0.0.1:" + QString::number(server->port()) + path});
        EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
        // Parsing without exceptions: an answer that isn't JSON becomes a discarded value, which
        // fails the comparison in the test instead of ending it with a throw.
        return nlohmann::json::parse(answer.body.toStdString(), nullptr, false);
    }
    std::unique_ptr<InternalAPIServer> server;
    std::shared_ptr<AppServerManager> apps;
};

TEST_F(ProcessReports, TheStatusAndOutputOfASiteWhoseDevStackRunsItsVite) {
    onQueue([&] {
        TolvaneDevSession stack;
        stack.ownsRunningInstance = true;
        stack.labelOrder = {"web", "vite"};
        stack.processes.insert("web", DevProcess{"web", DevProcessState::running, std::nullopt, 41});
        stack.processes.insert("vite", DevProcess{"vite", DevProcessState::restarting});
        // Four records for web. The carriage return in the third turns "th" into "three", the
        // colour codes of the second go, and the last has no text and adds no line. That makes
        // one, two, three, of which a request for two lines returns two and three.
        stack.buffers["web"] = {Json{{"stream", "stdout"}, {"text", "one\n"}},
                                Json{{"stream", "stdout"}, {"text", "\x1b[32mtwo\x1b[0m\n"}},
                                Json{{"stream", "stderr"}, {"text", "th\rthree\r\n"}}, Json{{"stream", "stdout"}}};
        session->devStack = stack;
    });
    // The stack runs Vite as one of its processes, so the vite entry isn't running on its own
    // account but reports in_dev_stack. Values that aren't set are left out instead of sent as
    // null: only web has a pid.
    const nlohmann::json expected = nlohmann::json::parse(R"({
        "site": "shop", "path": ")" + folder.toStdString() +
                                                          R"(", "app": {"available": false},
        "dev": {"available": true, "running": true, "pending": false, "bootFailed": false,
                "processes": [{"label": "web", "state": "running", "pid": 41}, {"label": "vite", "state": "restarting"}]},
        "vite": {"available": true, "running": false, "pending": false, "state": "in_dev_stack", "inDevStack": true,
                 "packageManager": "npm"},
        "tuln": {"available": true, "running": false, "pending": false, "inDevStack": false},
        "queue": {"available": true, "running": false, "pending": false, "inDevStack": false}})");
    // The site can be named with or without its .test ending; the later requests use the plain
    // name.
    EXPECT_EQ(get("/cli/processes?site=shop.test"), expected);
    EXPECT_EQ(get("/cli/processes/all"), (nlohmann::json{{"sites", {expected}}}));

    EXPECT_EQ(get("/cli/processes/output?site=shop&process=dev&lines=2"),
              nlohmann::json::parse(
                  R"({"site": "shop", "process": "dev", "output": {"web": ["two", "three"], "vite": []}})"));
    // The log tail never ran: its list is empty.
    EXPECT_EQ(get("/cli/processes/output?site=shop&process=tuln"),
              nlohmann::json::parse(R"({"site": "shop", "process": "tuln", "output": {"tuln": []}})"));
    // The tail is stored under the terminal's id, queue-listen, and asked for as queue. The clear
    // comes first, "working" is overwritten after the carriage return and the erase sequence is
    // dropped, so one line "done" remains.
    onQueue([&] { session->dev().runnerTailsForTests()["queue-listen"].append(u"\x1b[2Jworking\r\x1b[Kdone\r\n"); });
    EXPECT_EQ(get("/cli/processes/output?site=shop&process=queue&lines=5")["output"],
              (nlohmann::json{{"queue", {"done"}}}));

    // Vite on its own: failed with its exit code, the stack stopped.
    onQueue([&] {
        session->devStack = TolvaneDevSession();
        session->devStack.lastExitCode = 1;
        session->vite.ownsRunningInstance = true;
        // Set together with the ownership flag on purpose: a recorded failure outweighs it, so the
        // report says failed and not running.
        session->vite.lastFailureExitCode = 2;
        session->tulnOwnsRunningInstance = true;
    });
    const nlohmann::json failed = get("/cli/processes?site=shop");
    EXPECT_EQ(failed["vite"],
              nlohmann::json::parse(R"({"available": true, "running": false, "pending": false, "state": "failed",
                                                        "exitCode": 2, "inDevStack": false, "packageManager": "npm"})"));
    EXPECT_EQ(failed["dev"]["exitCode"], 1);
    EXPECT_EQ(failed["tuln"]["running"], true);
}

TEST_F(ProcessReports, WithoutAProjectFolderNothingIsAvailable) {
    onQueue([&] {
        session->sitePath.reset();
        // A missing path with the lookup marked as attempted means a site without a project
        // folder, not one still being resolved.
        session->sitePathLookupAttempted = true;
    });
    const nlohmann::json report = read<nlohmann::json>([&] { return unordered(session->processStatus(std::nullopt)); });
    EXPECT_TRUE(report["path"].is_null());
    for (const char* name : {"dev", "vite", "tuln", "queue"}) EXPECT_EQ(report[name]["available"], false) << name;
    EXPECT_EQ(report["vite"]["state"], "not_applicable");
    EXPECT_EQ(read<nlohmann::json>([&] { return unordered(session->processOutput("web", 5)); }),
              nlohmann::json::object());
}

// The server answers only its own user: another account's status read and site request get no answer.
TEST_F(ProcessReports, AnotherAccountGetsNoAnswerAndStartsNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    setDevtoolsSwitchCacheForTesting(true);
    // Auto-start is on for the site, so a request that did reach the session would start the
    // stack, and the checks at the end would notice.
    platform::UserDefaults::standard().set(devServerAutoStartSitePrefix + "shop", "on");
    const quint16 port = server->port();
    const auto ask = [port](const std::string& request) {
        return plix::testing::outputAsUser(65534, [port, request] {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            // A refused connection is turned into plain text. It contains neither a success status
            // nor the site's name, so it passes as "no answer".
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
                return std::string("refused");
            (void)!::write(fd, request.data(), request.size());
            std::string out;
            char buffer[4096];
            // Reads until the server closes the connection or an error occurs. The requests ask
            // for Connection: close; with a connection kept open the loop would go on waiting.
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(n));
            ::close(fd);
            return out;
        });
    };
    // Two reads and one request that would start something. The Content-Length of 15 is the exact
    // length of {"site":"shop"} and has to change with it.
    for (
        const std::string& request :
        {std::string("GET /cli/processes?site=shop HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
         std::string(
             "GET /cli/processes/output?site=shop&process=dev HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"),
         std::string(
             "POST /ai/dev-ensure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 15\r\n"
             "Connection: close\r\n\r\n{\"site\":\"shop\"}")}) {
        const std::string answer = ask(request);
        EXPECT_EQ(answer.find("HTTP/1.1 2"), std::string::npos) << answer;
        EXPECT_EQ(answer.find("shop"), std::string::npos) << answer;
    }
    // Checks the effect and not just the answer: no request time was noted and no stack was
    // started.
    EXPECT_FALSE(
        read<bool>([&] { return session->lastSiteRequestAt.has_value() || session->devStack.ownsRunningInstance; }));
    EXPECT_TRUE(toSidecar.isEmpty());
}

TEST(AppServerGuidance, TheCommandAndTheFrameworkChooseTheParagraphs) {
    struct Case {
        QString command;
        bool rust, go;
        QStringList contains, lacks;
    };
    // The command is compared literally: "quandor dev" with two spaces gets the text for an app
    // that doesn't pick up changes. The last case sets both flags, which shows that the Rust and
    // Go paragraphs don't exclude each other.
    const QList<Case> cases{
        {"quandor dev",
         false,
         false,
         {"runs the app's `npm run dev` script"},
         {"quandor-rust", "framework's Go module"}},
        {"quandor  dev", false, false, {"The running app doesn't pick up code changes."}, {"npm run dev"}},
        {"quandor dev",
         true,
         false,
         {"quandor-rust", "a file in `src/`, `Cargo.toml`, `Cargo.lock` or `.env` changes"},
         {"framework's Go module"}},
        {"quandor dev",
         false,
         true,
         {"framework's Go module", "a `.go` file, `go.mod`, `go.sum` or `.env` changes"},
         {"quandor-rust"}},
        {"cargo run",
         true,
         true,
         {"quandor-rust", "framework's Go module", "builds and starts it again"},
         {"hot-reloads"}},
    };
    for (const Case& c : cases) {
        const QString text = appServerGuidanceText(c.command, c.rust, c.go);
        SCOPED_TRACE(text.toStdString());
        // The opening is the same for every command and quotes it unchanged, including the doubled
        // space of the second case.
        EXPECT_TRUE(text.startsWith("This site is not served by PHP. Plix runs it as a process of its own, `" +
                                    c.command + "`, and nginx passes its .test domain through to it. "));
        for (const QString& part : c.contains) EXPECT_TRUE(text.contains(part)) << part.toStdString();
        for (const QString& part : c.lacks) EXPECT_FALSE(text.contains(part)) << part.toStdString();
    }
}

// A site served by a compiled app: its own manager, whose apps are real processes.
class AppServerFeed : public RecordedSession {
protected:
    void configure(DevtoolsOrchestrator::Options& options) override {
        // The manager outlives the fixture (see TearDown): its lookup keeps a copy of the folder, not the fixture.
        manager = AppServerManager::create(
            [parked = parked](const QString& name) { return AppServerSite::lookup(name, {parked}); });
        manager->baseEnvironment = apptest::plainEnvironment;
        // A plain pointer again; the fixture holds the manager until the tear-down hands it on.
        options.appServers = manager.get();
    }
    void TearDown() override {
        // The host outlives the test; its session must not hear the next test's notices.
        onQueue([&] { session->dev().stopAppServerFeed(); });
        // The apps are real processes and have to be ended explicitly. This comes after the feed
        // is stopped, so the changes it causes no longer reach the session.
        apptest::stopEverything(*manager);
        RecordedSession::TearDown();
        // The host keeps asking its manager (a lost sidecar resets its sessions), so the manager stays too.
        new std::shared_ptr<AppServerManager>(std::move(manager));
    }
    std::optional<DevProcessSession::Snapshot> snapshot() {
        std::shared_ptr<DevProcessSession> found;
        // The lookup runs on the manager's queue and waits at most 10 s. It doesn't start
        // anything: before the first start there is no session and the result is empty.
        manager->queue().syncFor([&] { found = manager->existingSession("shop"); }, 10s);
        return found ? std::optional(found->snapshot()) : std::nullopt;
    }
    // The notices posted so far reached the session's queue.
    void settle() {
        // A notice may pass through the main event loop and the session's queue in turn. Each
        // round processes the events, then waits for an empty job on the queue, which runs after
        // those already there.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            onQueue([] {});
        }
    }
    int pendingFlushes() {
        int n = 0;
        onQueue([&] {
            // 100 ms is the delay with which the feed schedules a flush, so this counts flushes
            // and leaves out timers such as the watchdog.
            n = int(std::count_if(delayed.cbegin(), delayed.cend(), [](const auto& d) { return d.first == 100ms; }));
        });
        return n;
    }
    void flush() {
        // Unlike runDelayed this runs all recorded work, whatever its delay. The list is emptied
        // first, so a flush scheduled meanwhile stays for the next call.
        onQueue([&] {
            for (auto& [after, work] : std::exchange(delayed, {})) work();
        });
    }

    QString parked = QString::fromStdString(testing::makeTempDir("parked"));
    std::shared_ptr<AppServerManager> manager;
};

TEST_F(AppServerFeed, ABurstOfAThousandLinesIsOneFlushAndTheAppIsTheProcessApp) {
    // seq prints the burst, then exec replaces the shell with the PHP server, whose own output is
    // discarded. The lines of seq are therefore all the app ever prints.
    apptest::commandSite(parked + "/shop", "seq -f 'line %g' 1000; exec php8.2 -S 127.0.0.1:{{port}} >/dev/null 2>&1");
    auto socket = attach();
    // The feed observes before the app starts, so the first changes of the burst aren't missed.
    onQueue([&] { session->dev().startAppServerFeed(); });

    // An automatic start changes nothing for an app server; it only reports.
    dispatch(Json{{"type", "dev.start"}, {"auto", true}}, socket);
    EXPECT_FALSE(snapshot().has_value());
    ASSERT_EQ(ofType(socket->received, "dev.status").size(), 1);
    // Must be the same text as the site's command above. The status shows it as written, with the
    // {{port}} placeholder left in. An app that never ran is listed as exited.
    const std::string command = "seq -f 'line %g' 1000; exec php8.2 -S 127.0.0.1:{{port}} >/dev/null 2>&1";
    EXPECT_EQ(
        unordered(socket->received[0]),
        unordered(Json{{"type", "dev.status"},
                       {"available", true},
                       {"running", false},
                       {"bootFailed", false},
                       {"externalVite", false},
                       {"processes", Json::array({Json{{"label", "app"}, {"command", command}, {"state", "exited"}}})},
                       {"command", command},
                       {"appServer", true}}));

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
    // Compared with the output still held, not with 1000: the app's session keeps at most
    // outputLimit lines, and a flush can only send what is left.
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
    onQueue([&] { session->dev().flushAppServerFeed(); });
    EXPECT_TRUE(socket->received.isEmpty());

    // A new browser gets the retained output in one replay.
    auto late = std::make_shared<RecordingSocket>();
    // The late browser isn't a subscriber; the replay goes to the socket passed in.
    onQueue([&] { session->dev().sendDevReplay(late); });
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
        const qint64 sent = session->dev().appServerFeed().sentOutputCount;
        session->dev().flushAppServerFeed();
        EXPECT_EQ(session->dev().appServerFeed().sentOutputCount, sent);
    });
}

TEST_F(AppServerFeed, AStatusSentBetweenFlushesIsWhatTheNextFlushIsMeasuredAgainst) {
    // The command never listens on a port, so the app stays in the starting state with a pid. That
    // lets the test decide when a flush happens in relation to start and end.
    apptest::commandSite(parked + "/shop", "exec sleep 30");
    auto socket = attach();
    onQueue([&] { session->dev().startAppServerFeed(); });
    const auto runs = [&] {
        return apptest::eventually([&] {
            auto s = snapshot();
            return s && s->state == DevProcessSession::State::starting && s->pid;
        });
    };
    // Stops the app through its own session and not through the panel, so no status goes out on
    // the way. It also waits for the pid to disappear, since the state alone doesn't show that the
    // process has ended.
    const auto stopAndAwaitEnd = [&] {
        std::shared_ptr<DevProcessSession> app;
        manager->queue().syncFor([&] { app = manager->existingSession("shop"); }, 10s);
        app->stop();
        return apptest::eventually([&] {
            auto s = snapshot();
            return s && s->state == DevProcessSession::State::stopped && !s->pid;
        });
    };
    const auto last = [&] {
        const QList<Json> all = ofType(socket->received, "dev.status");
        return all.isEmpty() ? Json() : all.last();
    };

    // Started and ended between two flushes: the one flush tells the pages of an ended app.
    ASSERT_TRUE(manager->performOnSession("shop"));
    ASSERT_TRUE(runs());
    ASSERT_TRUE(stopAndAwaitEnd());
    settle();
    flush();
    ASSERT_EQ(last()["running"], false);

    // Started again; a page asks for the status before the flush that would tell of the start.
    ASSERT_TRUE(manager->performOnSession("shop"));
    ASSERT_TRUE(runs());
    // The feed last told the pages that the app had ended; this answer now tells them it runs. A
    // flush that compared only with its own last message would find ended equal to ended and send
    // nothing, leaving the pages with a running app.
    dispatch(Json{{"type", "dev.status.request"}}, socket);
    ASSERT_EQ(last()["running"], true);

    // Ended before that flush, in the state the feed itself sent last: the pages still hear of the end.
    ASSERT_TRUE(stopAndAwaitEnd());
    settle();
    flush();
    EXPECT_EQ(last()["running"], false) << "the pages would show a stopped app running";
    EXPECT_FALSE(last()["processes"][0].contains("pid"));
}

TEST_F(AppServerFeed, AFailedAppReportsItsExitCodeAndOtherSitesNoticesAreIgnored) {
    // Ends before it ever listens, so it is a failed start with exit code 1 and not a stop.
    apptest::commandSite(parked + "/shop", "echo broken; exit 1");
    apptest::commandSite(parked + "/other", "exec php8.2 -S 127.0.0.1:{{port}}");
    auto socket = attach();
    onQueue([&] { session->dev().startAppServerFeed(); });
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
    onQueue([&] { session->dev().stopAppServerFeed(); });
    // The same kind of notice, this time for the session's own site, which would schedule a flush
    // if the feed were still observing.
    DefaultNotificationCenter::shared().post(AppServerManager::sessionDidChange, {}, QString("shop"));
    settle();
    EXPECT_EQ(pendingFlushes(), 0) << "no longer observing";
}

}  // namespace
}  // namespace plix::sessiontest
