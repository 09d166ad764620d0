/*
 * Runs real child processes through DevProcessSession and checks the snapshots it reports on the
 * way from starting to running, stopped or failed. SessionRun writes a plix.yml with the command,
 * creates the session with a port chooser under the test's control, and copies each reported
 * snapshot under a mutex. The test's thread then blocks in waitFor until a snapshot meets its
 * condition. Where time matters the session's clock is replaced before the start. Tests that need
 * a listener of another account are skipped unless they run as root.
 */
#include <gtest/gtest.h>

#include <QDir>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>
#include <mutex>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/studio/appservers/DevProcessSession.h"
#include "platform/dispatch/Dispatch.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using namespace std::chrono_literals;
using State = DevProcessSession::State;
using Snapshot = DevProcessSession::Snapshot;

// A session over a site folder whose plix.yml names the command; the snapshots as the observers saw them.
struct SessionRun {
    QString folder = QString::fromStdString(testing::makeTempDir("app"));
    std::shared_ptr<DevProcessSession> session;
    // Guards the fields below it, which are written by the observers and the port chooser while
    // the test's thread reads them.
    std::mutex mutex;
    std::condition_variable changed;
    // Holds each reported state change in order, so a state that lasted only a moment can still be
    // checked afterwards.
    QList<Snapshot> stateChanges;
    // The newest snapshot alone. waitFor looks at this one, so a condition has to describe
    // something that lasts.
    Snapshot last;
    // Empty means that the chooser has no port to give, which is how a test brings about the
    // refusal for want of one.
    std::optional<int> port = testing::freeLoopbackPort();
    QList<int> nextPorts;  // the ports the next starts get, in turn (under the mutex); then the last one again

    // The command goes into a YAML block text, so quotes, colons and brackets need no escaping,
    // and "|-" drops the last line break. It has to be a single line, since just its first line
    // gets the indent.
    explicit SessionRun(const QByteArray& command) {
        testing::writeFile((folder + "/plix.yml").toStdString(),
                           ("app_server:\n  command: |-\n    " + command + "\n").toStdString());
        replace(*AppServerSite::make(folder, AppServerConfig::read(folder)),
                {{"PATH", "/usr/bin:/bin"}, {"HOME", QDir::homePath()}});
    }
    // A session of another setup of the folder, observed the same way.
    void replace(const AppServerSite& site, const QMap<QString, QString>& environment) {
        // The earlier session is only let go of, and the destructor stops just the current one. A
        // test therefore calls this before it starts anything.
        session = DevProcessSession::create(
            "shop", site,
            [this] {
                std::lock_guard lock(mutex);
                // The chosen number is kept in port as well, so *run.port names the port of the
                // latest start.
                if (!nextPorts.isEmpty()) port = nextPorts.takeFirst();
                return port;
            },
            environment);
        // Both observers are set before any start, so the first change is already recorded.
        session->onStateChange = [this](const Snapshot& s) {
            std::lock_guard lock(mutex);
            stateChanges << s;
        };
        session->onChange = [this](const Snapshot& s) {
            std::lock_guard lock(mutex);
            last = s;
            changed.notify_all();
        };
    }
    // The callbacks use this object, so it must outlive them. The stop is waited for first, then
    // the queue is emptied, so that no observer still waiting there touches a destroyed mutex.
    ~SessionRun() {
        std::promise<void> stopped;
        session->stop([&] { stopped.set_value(); });
        stopped.get_future().wait_for(30s);
        session->queue().drain();
    }
    // Looks at the last snapshot before it waits, so a condition that is already met returns at
    // once. The condition runs with the mutex held and must not lock it. After the time limit a
    // failure with the state and output is recorded, and the test goes on with what was last seen.
    Snapshot waitFor(const std::function<bool(const Snapshot&)>& done, std::chrono::seconds limit = 30s) {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, limit, [&] { return done(last); }))
            << DevProcessSession::stateName(last.state).toStdString() << ": " << last.output.join('|').toStdString();
        return last;
    }
    Snapshot waitForState(State state) {
        return waitFor([state](const Snapshot& s) { return s.state == state; });
    }
    // Runs the work on the session's own queue and waits for it. The tests use it for stopNow and
    // retire, and for startIfNeeded where a process may be launched.
    void onQueue(const std::function<void()>& work) { session->queue().syncFor(work, 30s); }
    std::optional<QString> snapshotPhase() const { return session->snapshot().phase; }
};

TEST(DevProcessSession, APhpServerReachesRunningAndAStopEndsItWithoutAnEndLine) {
    SessionRun run("php8.2 -S 127.0.0.1:{{port}}");
    run.session->start();
    const Snapshot running = run.waitForState(State::running);
    EXPECT_EQ(running.upstream, "127.0.0.1:" + QString::number(*run.port));
    EXPECT_EQ(running.output.value(0), "$ php8.2 -S 127.0.0.1:" + QString::number(*run.port));
    EXPECT_TRUE(running.pid && running.readyAt && running.startedAt);
    run.session->stop();
    const Snapshot stopped = run.waitFor([](const Snapshot& s) { return s.state == State::stopped && !s.pid; });
    EXPECT_FALSE(stopped.output.join('\n').contains("The process exited"));
    EXPECT_EQ(stopped.upstream, std::nullopt);
    // The session is still alive and may report, so the list is read under the lock.
    std::lock_guard lock(run.mutex);
    QList<State> states;
    for (const auto& s : run.stateChanges) states << s.state;
    // Stopped is reported twice, so reaching that state is not yet the end of the process. That is
    // why the wait above also asks for the pid to be gone.
    EXPECT_EQ(states, (QList<State>{State::starting, State::running, State::stopped, State::stopped}));
}

// The app is told 127.0.0.1 (HOST) and served only from there: another account can hold the port on ::1 first.
TEST(DevProcessSession, AnAppOnIpv6LoopbackOnlyIsNotServedAndIsToldWhy) {
    // The shell prints HOST before the server starts, which puts the value on the second output
    // line, after the "$ " line with the command.
    SessionRun run("echo \"$HOST\"; php8.2 -S [::1]:{{port}}");
    run.session->start();
    const QString port = QString::number(*run.port);
    const Snapshot told = run.waitFor([&](const Snapshot& s) {
        return s.output.contains("Plix: the app listens on [::1]:" + port + ", but the site is served only from " +
                                 "127.0.0.1:" + port + ", the address in the HOST environment variable.");
    });
    EXPECT_EQ(told.output.value(1), "127.0.0.1");
    // The message alone does not fail the start; the session goes on waiting for 127.0.0.1.
    EXPECT_EQ(told.state, State::starting);
    EXPECT_EQ(run.session->snapshot().upstream, std::nullopt);
    // The probe does not count a listener on ::1, although one is there at this moment.
    EXPECT_EQ(DevProcessSession::probeListening(*run.port), std::nullopt);
}

// Another account listening on the app's port before a slow app does: nothing of it ever becomes the upstream.
// Held on ::1 only, the app still comes up on 127.0.0.1; held where the app must listen, the start fails and says
// which port.
TEST(DevProcessSession, AListenerOfAnotherAccountOnThePortIsNeverTheUpstream) {
    // The helper holds the port under another user id, which only root can switch to.
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another account needs root";
    struct Case {
        const char* what;
        QList<int> heldFamilies;
        QByteArray command;
        bool comesUp;
        QString line;  // %1 is the port
    };
    // The app was still alive when the other listener was found, so Plix ended it. The second text
    // is for an app that ended by itself because it could not get the port.
    const QString stopped =
        "Port %1 is held by another account: Plix stopped the app and sends the site's requests "
        "nowhere else. A new start takes another port.";
    const QString couldNot = "Port %1 is held by another account, so the app could not listen on it.";
    // The sleep of 0.6 seconds lets the session meet the other listener before the app tries to
    // listen. In the fourth case "[::]" asks for every address, so the holder of ::1 alone is
    // enough to make it fail.
    const std::vector<Case> cases = {
        {"held on ::1, a slow app on 127.0.0.1", {AF_INET6}, "sleep 0.6; exec php8.2 -S 127.0.0.1:{{port}}", true, {}},
        {"held on 127.0.0.1, a slow app", {AF_INET}, "sleep 0.6; exec php8.2 -S 127.0.0.1:{{port}}", false, stopped},
        {"held on both, a slow app",
         {AF_INET, AF_INET6},
         "sleep 0.6; exec php8.2 -S 127.0.0.1:{{port}}",
         false,
         stopped},
        {"held on ::1, an app that takes every address", {AF_INET6}, "exec php8.2 -S '[::]:{{port}}'", false, couldNot},
        {"held on 127.0.0.1, an app that quits at once", {AF_INET}, "exit 1", false, couldNot},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionRun run(c.command);
        const QString port = QString::number(*run.port);
        // Let go last made first: a later one's child holds the earlier ones' stop pipes too.
        struct Squatters : std::vector<std::unique_ptr<testing::ForeignListener>> {
            ~Squatters() {
                while (!empty()) pop_back();
            }
        } squatters;
        for (int family : c.heldFamilies) {
            // Made before the start, so the port is already held when the app first tries it.
            squatters.push_back(std::make_unique<testing::ForeignListener>(65534, *run.port, family));
            ASSERT_TRUE(squatters.back()->listening());
        }
        run.session->start();
        // Waits for either outcome, so a wrong one fails at once in the checks below and not after
        // the full time limit.
        const Snapshot end =
            run.waitFor([](const Snapshot& s) { return s.state == State::running || s.state == State::failed; });
        {
            // Goes through the whole history and not just the last snapshot, because an upstream
            // shown for a moment would already have sent requests to the other account.
            std::lock_guard lock(run.mutex);
            for (const Snapshot& s : run.stateChanges)
                if (s.upstream) {
                    EXPECT_TRUE(c.comesUp && s.upstream == "127.0.0.1:" + port) << s.upstream->toStdString();
                }
        }
        if (c.comesUp) {
            EXPECT_EQ(end.state, State::running);
            EXPECT_EQ(end.upstream, "127.0.0.1:" + port);
            continue;
        }
        EXPECT_EQ(end.state, State::failed);
        EXPECT_EQ(end.upstream, std::nullopt);
        // An app quicker than the first probe fails on its own: then it is told why, too.
        const QString line = c.line.arg(port);
        // Which sentence appears depends on whether the app or the probe was quicker, so either
        // one will do.
        EXPECT_TRUE(end.output.contains(line) || end.output.contains(stopped.arg(port)))
            << end.output.join('|').toStdString();
    }
}

// Another account that binds the port Plix chose before the app listens cannot keep the site down by racing it:
// the app is started again on another port, a few times, then the start fails and says why.
TEST(DevProcessSession, AnAppWhosePortAnotherAccountTookFirstStartsAgainOnAnotherPort) {
    if (::geteuid() != 0) GTEST_SKIP() << "a listener of another account needs root";
    const QString again = "Plix starts the app again on another port.";
    // With a free third port two listeners are placed, the first two starts lose their port and
    // the third one runs. Otherwise all three ports are held and the third start is the last.
    for (const bool lastFree : {true, false}) {
        SCOPED_TRACE(lastFree ? "a free third port" : "every port taken");
        SessionRun run("sleep 0.3; exec php8.2 -S 127.0.0.1:{{port}}");
        const QList<int> ports{testing::freeLoopbackPort(), testing::freeLoopbackPort(), testing::freeLoopbackPort()};
        {
            std::lock_guard lock(run.mutex);
            // The chooser hands these out in turn, one for each start, so the test knows which
            // port a given attempt gets.
            run.nextPorts = ports;
        }
        struct Squatters : std::vector<std::unique_ptr<testing::ForeignListener>> {
            ~Squatters() {
                while (!empty()) pop_back();
            }
        } squatters;
        for (qsizetype i = 0; i < (lastFree ? 2 : 3); ++i) {
            squatters.push_back(std::make_unique<testing::ForeignListener>(65534, ports[i]));
            ASSERT_TRUE(squatters.back()->listening());
        }
        run.session->start();
        const Snapshot end =
            run.waitFor([](const Snapshot& s) { return s.state == State::running || s.state == State::failed; });
        // Two in both rounds: the line stands between the first and second start and between the
        // second and third. After a third loss no further start is announced.
        EXPECT_EQ(end.output.count(again), 2) << end.output.join('|').toStdString();
        if (lastFree) {
            EXPECT_EQ(end.state, State::running);
            EXPECT_EQ(end.upstream, "127.0.0.1:" + QString::number(ports[2]));
            // The checks below are for the round in which each port was held.
            continue;
        }
        EXPECT_EQ(end.state, State::failed);
        EXPECT_TRUE(
            end.output.contains("Another account took each of the 3 ports Plix gave the app before it "
                                "listened there; Plix stopped trying. Start the app again to try more ports."))
            << end.output.join('|').toStdString();
    }
}

// A port chosen free that any program binds before the app listens (here a socket bound and not listening, as the
// own end of another program's connection is) does not fail the start: the app is started again on another port.
TEST(DevProcessSession, AnAppWhosePortWasBoundBeforeItListenedStartsAgainOnAnotherPort) {
    // The short sleep makes the app try its port after the session has begun to look for it.
    SessionRun run("sleep 0.3; exec php8.2 -S 127.0.0.1:{{port}}");
    const QList<int> ports{testing::freeLoopbackPort(), testing::freeLoopbackPort()};
    {
        std::lock_guard lock(run.mutex);
        run.nextPorts = ports;
    }
    // The close-on-exec flag keeps the app from inheriting the socket. Otherwise a child could
    // hold the port open even after the test closed it.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(ports[0]));
    // Port and address are stored in network byte order, hence htons and htonl.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool bound = ::bind(holder, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // ASSERT_TRUE leaves the test at once when it fails, so the socket is closed before it.
    if (!bound) ::close(holder);
    ASSERT_TRUE(bound);
    run.session->start();
    // The holder stays open until the outcome is known, so the first port cannot become free
    // halfway through.
    const Snapshot end =
        run.waitFor([](const Snapshot& s) { return s.state == State::running || s.state == State::failed; });
    ::close(holder);
    EXPECT_EQ(end.state, State::running) << end.output.join('|').toStdString();
    EXPECT_EQ(end.upstream, "127.0.0.1:" + QString::number(ports[1]));
    EXPECT_TRUE(end.output.contains(QString("Port %1 was taken before the app listened on it.").arg(ports[0])))
        << end.output.join('|').toStdString();
    // One retry was enough, since the second port is free.
    EXPECT_EQ(end.output.count("Plix starts the app again on another port."), 1);
}

TEST(DevProcessSession, EndsAreDecodedAndUnrequestedEndsFail) {
    struct Case {
        QByteArray command;
        int code;
    };
    // An exit with 0 counts as a failure too, because nobody asked the app to stop. An end by a
    // signal is given as 128 plus its number, so signal 9 becomes 137.
    for (const auto& c : {Case{"exit 0", 0}, Case{"exit 3", 3}, Case{"kill -9 $$", 137}}) {
        SessionRun run(c.command);
        run.session->start();
        const Snapshot failed = run.waitForState(State::failed);
        EXPECT_EQ(failed.exitCode, c.code) << c.command.toStdString();
        EXPECT_EQ(failed.output.last(), "The process exited with code " + QString::number(c.code) + ".");
        EXPECT_TRUE(failed.endedAt && !failed.pid);
    }
}

TEST(DevProcessSession, RefusedLaunchesRunNothing) {
    SessionRun noPort("echo hi");
    // Nothing has been started yet, so no other thread reads the port and no lock is needed.
    noPort.port.reset();
    noPort.session->start();
    Snapshot s = noPort.waitForState(State::failed);
    // The refusal is the only line. There is no "$ " line before it, which shows that no command
    // was launched.
    EXPECT_EQ(s.output, QStringList{"Plix found no free port for the app to listen on."});
    EXPECT_FALSE(s.port || s.startedAt);

    SessionRun problem("echo hi");
    testing::writeFile((problem.folder + "/plix.yml").toStdString(), "app_server:\n  path: gone\n  command: x\n");
    // The site is still made although its folder does not exist. The problem shows when the
    // session is asked to start.
    auto site = AppServerSite::make(problem.folder, AppServerConfig::read(problem.folder));
    auto session = DevProcessSession::create("gone", *site, [] { return 1; }, {});
    session->startIfNeeded();  // not on its queue here, which is fine for a refusal without a process
    EXPECT_EQ(session->snapshot().output,
              QStringList{"plix.yml: app_server.path is `gone`, and the site has no such folder."});
    EXPECT_EQ(session->snapshot().state, State::failed);
}

// Each launch adds at least its "$ " line to outputCount, so an unchanged count proves that
// nothing was launched.
TEST(DevProcessSession, AFailedAppWaitsTwoSecondsBeforeStartIfNeededLaunchesIt) {
    SessionRun run("exit 1");
    // A clock in milliseconds that moves only when the test moves it. It is atomic because the
    // session may read it from its queue, and shared so that it lives as long as the callback.
    auto clock = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
    run.session->now = [clock] { return DevProcessSession::TimePoint(std::chrono::milliseconds(clock->load())); };
    run.session->start();
    const Snapshot failed = run.waitForState(State::failed);
    const qint64 count = failed.outputCount;
    *clock += 1900;
    // 1900 ms after the failure is short of the two seconds, so this call does nothing.
    run.onQueue([&] { run.session->startIfNeeded(); });
    EXPECT_EQ(run.session->snapshot().outputCount, count);  // nothing launched
    *clock += 100;
    // Now exactly 2000 ms have passed, and that is already enough.
    run.onQueue([&] { run.session->startIfNeeded(); });
    EXPECT_GT(run.session->snapshot().outputCount, count);
    EXPECT_EQ(run.session->snapshot().output.value(0), "$ exit 1");
}

TEST(DevProcessSession, OutputKeepsTheLast400LinesAndCountsAcrossLaunches) {
    SessionRun run("i=1; while [ $i -le 450 ]; do echo line$i; i=$((i+1)); done; exit 1");
    run.session->start();
    const Snapshot failed = run.waitForState(State::failed);
    // Of 452 lines the first 52 are dropped: the "$ " line and line1 to line51. The count below
    // still tells the full number.
    ASSERT_EQ(failed.output.size(), 400);
    EXPECT_EQ(failed.output.first(), "line52");  // "$ …", 450 lines and the end line: 452 in all
    EXPECT_EQ(failed.output.last(), "The process exited with code 1.");
    EXPECT_EQ(failed.outputCount, 452);
    // start launches at once after a failure; the wait of two seconds belongs to startIfNeeded.
    run.session->start();
    // The session is already in the failed state from the first run, so the state alone would be
    // met at once. 904 is twice 452, the count at the end of the second run.
    run.waitFor([](const Snapshot& s) { return s.state == State::failed && s.outputCount == 904; });
    // The relaunch began with only its "$ " line, and the count went on from 452.
    std::lock_guard lock(run.mutex);
    // The list holds starting and failed of the first run, then starting of the second, which is
    // index 2.
    ASSERT_GE(run.stateChanges.size(), 3);
    const Snapshot relaunched = run.stateChanges[2];
    EXPECT_EQ(relaunched.state, State::starting);
    EXPECT_EQ(relaunched.output, QStringList{"$ i=1; while [ $i -le 450 ]; do echo line$i; i=$((i+1)); done; exit 1"});
    EXPECT_EQ(relaunched.outputCount, 453);
}

TEST(DevProcessSession, TheAppStartLineLeadsToOnePortWarning) {
    // A Go base driver gives the app-start line; nothing ever listens.
    SessionRun run("echo \"Server running at nowhere\"; exec sleep 60");
    testing::writeFile((run.folder + "/go.mod").toStdString(), "module x\n");
    // The site is made again because the driver is chosen from the folder, which has a go.mod only
    // now. The command of plix.yml still runs.
    auto site = AppServerSite::make(run.folder, AppServerConfig::read(run.folder));
    ASSERT_EQ(site->driver->name(), "Go");
    ASSERT_EQ(site->driver->problem(), std::nullopt);  // golang-go is installed
    auto clock = std::make_shared<std::atomic<std::int64_t>>(1'000'000);
    run.replace(*site, {{"PATH", "/usr/bin:/bin"}});
    // The clock belongs to the session, so it is set after replace has made the new one and before
    // the start.
    run.session->now = [clock] { return DevProcessSession::TimePoint(std::chrono::milliseconds(clock->load())); };
    run.session->start();
    run.waitFor([](const Snapshot& s) { return s.appStartedAt.has_value(); });
    // The app has said that it started, but on the test's clock no time has passed, so there is no
    // waiting phase yet.
    EXPECT_FALSE(run.snapshotPhase());
    *clock += 10'500;
    const Snapshot last =
        run.waitFor([](const Snapshot& s) { return s.phase && s.phase->startsWith("Waiting for the app"); });
    const QString port = QString::number(*run.port);
    EXPECT_EQ(last.phase, "Waiting for the app to listen on port " + port);
    // Exactly one, however often the session looks at the port while it waits.
    EXPECT_EQ(last.output.count("Plix: the app was started, but nothing listens on port " + port +
                                ". It has to listen on the port in the PORT environment variable."),
              1);
    // The warning leaves the start going, so an app that is merely slow can still come up.
    EXPECT_EQ(last.state, State::starting);
}

TEST(DevProcessSession, AStartDuringAStopLaunchesAfterTheEnd) {
    // The trap makes the end take 0.3 seconds, which leaves time for a start in between. The
    // server runs in the background because a shell handles a trap at once during wait, but not
    // while a foreground command runs.
    SessionRun run("trap 'sleep 0.3; exit 0' TERM; php8.2 -S 127.0.0.1:{{port}} & wait");
    run.session->start();
    run.waitForState(State::running);
    std::atomic<bool> afterStopRan = false;
    run.session->stop([&] { afterStopRan = true; });
    run.session->start();
    // Empty work put behind the stop and the start: when it returns, both have been taken up by
    // the queue.
    run.onQueue([] {});
    // The new start shows at once, even though the old process may still be ending.
    EXPECT_EQ(run.session->snapshot().state, State::starting);
    EXPECT_EQ(run.session->snapshot().phase, std::nullopt);
    const Snapshot again = run.waitFor([](const Snapshot& s) { return s.state == State::running; });
    EXPECT_TRUE(afterStopRan);
    EXPECT_TRUE(again.output.value(0).startsWith("$ trap"));  // a fresh launch
    EXPECT_FALSE(again.output.join('\n').contains("The process exited"));
    // Begins as true, so the check also fails if the work did not run.
    bool retired = true;
    run.onQueue([&] { retired = run.session->retire(); });
    // A session with a running app refuses to retire.
    EXPECT_FALSE(retired);
}

TEST(DevProcessSession, ASilentRunningAppIsWatchedAgainAndAnAbandonedStartFailsWithItsReason) {
    // The server is a background child whose pid is printed, and sleep replaces the shell. Killing
    // the server then closes the port while the session's own process stays alive.
    SessionRun run("php8.2 -S 127.0.0.1:{{port}} & echo php=$!; exec sleep 60");
    run.session->start();
    const Snapshot running = run.waitForState(State::running);
    // False means that nothing had to be done; the state stays running.
    EXPECT_FALSE(run.session->recheckListening());  // it still listens
    pid_t php = 0;
    for (const QString& line : running.output)
        if (line.startsWith("php=")) php = line.mid(4).toInt();
    // Without the printed line the pid would be 0, and kill would then hit the test program's own
    // process group.
    ASSERT_GT(php, 1);
    ASSERT_EQ(::kill(php, SIGKILL), 0);
    // The process is not ours to wait for: look until its socket is gone.
    for (int i = 0; i < 1000 && DevProcessSession::probeListening(*run.port); ++i) std::this_thread::sleep_for(10ms);
    // The loop above gives up after 1000 tries of 10 ms, so this tells a closed port from a loop
    // that ran out.
    ASSERT_FALSE(DevProcessSession::probeListening(*run.port));
    // Takes the session from running back to starting without a new launch. Upstream and readyAt
    // are cleared, so requests are no longer sent to the dead port.
    EXPECT_TRUE(run.session->recheckListening());
    const Snapshot restarting = run.session->snapshot();
    EXPECT_EQ(restarting.state, State::starting);
    EXPECT_EQ(restarting.phase, "Restarting the app");
    EXPECT_FALSE(restarting.upstream || restarting.readyAt);
    run.session->abandon("The app did not come up in time.");
    const Snapshot failed = run.waitForState(State::failed);
    // The given reason takes the last line, where an unrequested end would have its exit code.
    EXPECT_EQ(failed.output.last(), "The app did not come up in time.");
    // The process was ended with SIGTERM, which is 15, so the code is 143.
    EXPECT_EQ(failed.exitCode, 128 + SIGTERM);
}

TEST(DevProcessSession, StopsWithoutAProcessAndRetiredSessions) {
    SessionRun run("exec sleep 60");
    // With no process there is nothing to stop, so no state change is reported and no output is
    // added.
    run.onQueue([&] { run.session->stopNow(); });
    run.session->queue().drain();
    {
        std::lock_guard lock(run.mutex);
        EXPECT_EQ(run.last.outputCount, 0);
        EXPECT_TRUE(run.stateChanges.isEmpty() && !run.last.startedAt);
    }
    std::atomic<bool> completed = false;
    // The callback runs even when there was nothing to stop, so a caller can wait for it in every
    // case.
    run.session->stop([&] { completed = true; });
    run.session->queue().drain();
    EXPECT_TRUE(completed);
    EXPECT_EQ(run.session->snapshot().state, State::stopped);
    bool retired = false;
    run.onQueue([&] { retired = run.session->retire(); });
    // A stopped session can retire. From then on start and startIfNeeded do nothing, without even
    // a line that says so, as the count of 0 below shows.
    EXPECT_TRUE(retired);
    run.session->start();
    run.onQueue([&] { run.session->startIfNeeded(); });
    EXPECT_EQ(run.session->snapshot().pid, std::nullopt);
    EXPECT_EQ(run.session->snapshot().outputCount, 0);
}

TEST(DevProcessSession, AStdOnlyGoAppReachesRunningThroughItsDriver) {
    // The command is replaced right away: plix.yml is written again with "app_server: true", so
    // the Go driver has to supply it.
    SessionRun run("unused");
    testing::writeFile((run.folder + "/plix.yml").toStdString(), "app_server: true\n");
    testing::writeFile((run.folder + "/go.mod").toStdString(), "module example.com/shop\n\ngo 1.19\n");
    testing::writeFile((run.folder + "/main.go").toStdString(),
                       "package main\n\nimport (\n\t\"fmt\"\n\t\"net/http\"\n\t\"os\"\n)\n\n"
                       "func main() {\n\tfmt.Println(\"Server running at port \" + os.Getenv(\"PORT\"))\n"
                       "\thttp.ListenAndServe(\"127.0.0.1:\"+os.Getenv(\"PORT\"), nil)\n}\n");
    auto site = AppServerSite::make(run.folder, AppServerConfig::read(run.folder));
    ASSERT_EQ(site->driver->name(), "Go");
    // The proxy is off, so Go downloads nothing, which works because the program imports the
    // standard library alone. HOME gives Go a place for its build cache. PATH is left out and
    // comes from the session's default.
    run.replace(*site, {{"HOME", QDir::homePath()}, {"GOFLAGS", "-mod=mod"}, {"GOPROXY", "off"}});
    run.session->start();
    // Asking for startedAt rules out the stopped state before the launch. The limit is longer here
    // because "go run" compiles the program first.
    const Snapshot last =
        run.waitFor([](const Snapshot& s) { return s.startedAt && s.state != State::starting; }, 180s);
    EXPECT_EQ(last.state, State::running) << last.output.join('|').toStdString();
    EXPECT_EQ(last.upstream, "127.0.0.1:" + QString::number(*run.port));
    EXPECT_EQ(last.output.value(0), "$ go run .");
    // Set by the "Server running at" line that the program prints just before it listens.
    EXPECT_TRUE(last.appStartedAt.has_value());
}

TEST(DevProcessSession, ChildPathPutsTheSearchFoldersFirst) {
    AppServerLaunch launch{"x", {{"PORT", "1"}}, {"/a", "/b"}};
    // With no PATH given, the launch's folders are put before a fixed default path.
    EXPECT_EQ(DevProcessSession::childEnvironment({}, launch),
              (QMap<QString, QString>{{"PORT", "1"}, {"PATH", "/a:/b:/usr/bin:/bin:/usr/sbin:/sbin"}}));
    // The launch's PORT of 1 wins over the 9 of the surrounding environment, while an existing
    // PATH is kept behind the launch's folders.
    EXPECT_EQ(DevProcessSession::childEnvironment({{"PATH", "/p"}, {"PORT", "9"}}, launch),
              (QMap<QString, QString>{{"PORT", "1"}, {"PATH", "/a:/b:/p"}}));
    // Without search folders no PATH is added.
    EXPECT_EQ(DevProcessSession::childEnvironment({{"A", "1"}}, AppServerLaunch{"x", {}, {}}),
              (QMap<QString, QString>{{"A", "1"}}));
    EXPECT_EQ(DevProcessSession::stateFromName("running"), State::running);
    // State names are matched with their exact case, and an unknown name gives no state.
    EXPECT_EQ(DevProcessSession::stateFromName("Running"), std::nullopt);
}

}  // namespace
}  // namespace plix
