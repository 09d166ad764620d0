#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <csignal>
#include <future>
#include <sys/wait.h>
#include <unistd.h>

#include "app/base/DefaultNotificationCenter.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "platform/dispatch/Dispatch.h"
#include "platform/process/ChildProcessGroup.h"
#include "app/studio/appservers/tests/AppServerTestSupport.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using namespace std::chrono_literals;
using apptest::eventually;
using apptest::write;
using State = DevProcessSession::State;
using Snapshot = DevProcessSession::Snapshot;

bool processExists(pid_t pid) { return ::kill(pid, 0) == 0; }

// The live processes of the group (a zombie waits only for its reaper).
QList<pid_t> groupMembers(pid_t group) {
    QList<pid_t> members;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number || ::getpgid(pid) != group) continue;
        QFile stat("/proc/" + entry + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray text = stat.readAll();
        if (text.mid(text.lastIndexOf(')') + 2, 1) != "Z") members << pid;
    }
    return members;
}

// A manager over a parked folder of its own, with a clock that tests move and a counted lookup.
struct ManagerRun {
    QString parked = QString::fromStdString(testing::makeTempDir("parked"));
    std::atomic<int> lookups{0};
    std::atomic<double> idleSetting{0};
    std::atomic<qint64> offsetSeconds{0};
    std::atomic<AppServerManager::Clock::rep> fixedTime{0};  // set: the clock stands there
    std::shared_ptr<AppServerManager> manager;

    ManagerRun() {
        manager = AppServerManager::create([this](const QString& name) {
            ++lookups;
            return AppServerSite::lookup(name, {parked});
        });
        manager->now = [this] {
            if (const auto fixed = fixedTime.load())
                return AppServerManager::TimePoint(AppServerManager::Clock::duration(fixed));
            return AppServerManager::Clock::now() + std::chrono::seconds(offsetSeconds.load());
        };
        manager->idleTimeoutSetting = [this] { return idleSetting.load(); };
        manager->baseEnvironment = apptest::plainEnvironment;
    }
    ~ManagerRun() { apptest::stopEverything(*manager); }
    void site(const QString& name, const QByteArray& command) { apptest::commandSite(parked + "/" + name, command); }
    void onQueue(const std::function<void()>& work) { manager->queue().syncFor(work, 60s); }
    void tickAt(AppServerManager::TimePoint at) {
        fixedTime = at.time_since_epoch().count();
        onQueue([&] { manager->checkSessions(manager->now()); });
    }
    QList<std::shared_ptr<DevProcessSession>> sessions() {
        QList<std::shared_ptr<DevProcessSession>> all;
        onQueue([&] { all = manager->allSessions(); });
        return all;
    }
    Snapshot waitFor(DevProcessSession& session, const std::function<bool(const Snapshot&)>& done) {
        EXPECT_TRUE(eventually([&] { return done(session.snapshot()); }))
            << DevProcessSession::stateName(session.snapshot().state).toStdString() << ": "
            << session.snapshot().output.join('|').toStdString();
        return session.snapshot();
    }
    Snapshot running(DevProcessSession& session) {
        return waitFor(session, [](const Snapshot& s) { return s.state == State::running; });
    }
    Snapshot ended(DevProcessSession& session) {
        return waitFor(session, [](const Snapshot& s) { return s.state != State::starting && !s.pid; });
    }
    QJsonObject stateFile() {
        return QJsonDocument::fromJson(
                   QByteArray::fromStdString(testing::readFile(AppServerWebConfig::stateFilePath().toStdString())))
            .object();
    }
};

TEST(AppServerManager, OneSessionPerSiteReplacedOnlyWhenStoppedWithAnotherSetup) {
    ManagerRun run;
    run.site("shop", "php8.2 -S 127.0.0.1:{{port}}");
    QStringList posted;
    QObject receiver;
    QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, &receiver,
                     [&](const QString& name, const QVariantMap&, const QVariant& object) {
                         if (name == AppServerManager::sessionDidChange) posted << object.toString();
                     });

    const auto first = run.manager->session("shop");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->snapshot().state, State::stopped);  // made stopped: starting it is the caller's
    EXPECT_EQ(first->queue().label(), "de.tarvimox.plix.app-server.shop");
    EXPECT_EQ(run.manager->session("shop"), first);
    QCoreApplication::processEvents();
    EXPECT_EQ(posted, QStringList{"shop"});

    // A changed section while stopped: the old session is retired and a new one made with the new command.
    // This one outlives SIGTERM until the kill 5 s later.
    run.site("shop", "trap '' TERM; php8.2 -S 127.0.0.1:{{port}} -t . & while :; do sleep 0.1; done");
    const auto second = run.manager->session("shop");
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    first->queue().syncFor([&] { first->startIfNeeded(); }, 30s);
    EXPECT_EQ(first->snapshot().state, State::stopped) << "a retired session never starts";

    // A running session is handed back without a lookup, even with its folder gone.
    ASSERT_TRUE(run.manager->performOnSession("shop"));
    EXPECT_EQ(run.running(*second).output.value(0).left(8), "$ trap '");
    QDir(run.parked + "/shop").removeRecursively();
    const int before = run.lookups;
    EXPECT_EQ(run.manager->session("shop"), second);
    EXPECT_EQ(run.lookups, before);

    // Stopping while a process still exists: the session that has one is kept however its setup changed.
    second->queue().syncFor([&] { second->stopNow(); }, 30s);
    EXPECT_EQ(run.manager->session("shop"), second);
    run.ended(*second);
    // Now without a process and without a site: removed, and the site declined.
    EXPECT_EQ(run.manager->session("shop"), nullptr);
    run.onQueue([&] { EXPECT_EQ(run.manager->existingSession("shop"), nullptr); });
    EXPECT_EQ(run.stateFile()["sites"].toObject()["shop"].toObject()["upstream"], "");
}

TEST(AppServerManager, AnAppsOutputIsToldInBatchesAndNothingOfItIsLeftUntold) {
    ManagerRun run;
    run.site("chatty", "for i in $(seq 1 300); do echo line $i; done; exec sleep 30");
    // The lines the snapshot held at each notice, as a view on the main thread reads them.
    QList<qint64> told;
    std::shared_ptr<DevProcessSession> session;
    QObject receiver;
    QObject::connect(&DefaultNotificationCenter::shared(), &DefaultNotificationCenter::posted, &receiver,
                     [&](const QString& name, const QVariantMap&, const QVariant& object) {
                         if (name == AppServerManager::sessionDidChange && object.toString() == "chatty" && session)
                             told << session->snapshot().outputCount;
                     });
    session = run.manager->session("chatty");
    ASSERT_TRUE(session);
    ASSERT_TRUE(run.manager->performOnSession("chatty"));
    run.waitFor(*session, [](const Snapshot& s) { return s.outputCount >= 301; });  // the command line, then 300
    // The last batch is told within a spell.
    EXPECT_TRUE(eventually([&] { return !told.isEmpty() && told.last() == session->snapshot().outputCount; }))
        << told.size();
    EXPECT_EQ(session->snapshot().output.last(), "line 300");
    EXPECT_LT(told.size(), 30) << "one notice a line would wake the main thread 300 times";
}

TEST(AppServerManager, ADeclinedSiteIsAskedAgainOnlyAfterFiveSeconds) {
    ManagerRun run;
    QDir().mkpath(run.parked + "/plain");
    EXPECT_EQ(run.manager->session("plain"), nullptr);
    EXPECT_EQ(run.lookups, 1);
    run.offsetSeconds = 4;
    EXPECT_EQ(run.manager->session("plain"), nullptr);
    EXPECT_EQ(run.lookups, 1) << "answered from the decline, the disk untouched";
    EXPECT_TRUE(run.stateFile()["sites"].toObject().contains("plain"));
    // The tick before the 5 s keeps the decline; the one after drops it from the state file.
    run.onQueue([&] { run.manager->pruneDeclined(run.manager->now()); });
    EXPECT_TRUE(run.stateFile()["sites"].toObject().contains("plain"));
    run.offsetSeconds = 5;
    run.onQueue([&] { run.manager->pruneDeclined(run.manager->now()); });
    EXPECT_FALSE(run.stateFile()["sites"].toObject().contains("plain"));
    // It became an app site meanwhile: the next request finds it.
    run.site("plain", "php8.2 -S 127.0.0.1:{{port}}");
    EXPECT_NE(run.manager->session("plain"), nullptr);
    EXPECT_EQ(run.lookups, 2);
    EXPECT_FALSE(run.manager->restart("nosuch"));
    run.onQueue([&] { EXPECT_EQ(run.manager->existingSession("nosuch"), nullptr); });
}

TEST(AppServerManager, PortsAreNeverAnotherSitesAndRestartGivesANewProcess) {
    ManagerRun run;
    const auto a = run.manager->choosePort("a");
    ASSERT_TRUE(a);
    for (int i = 0; i < 200; ++i) {
        const auto b = run.manager->choosePort("b");
        ASSERT_TRUE(b);
        EXPECT_NE(*b, *a);
    }

    run.site("shop", "php8.2 -S 127.0.0.1:{{port}}");
    ASSERT_TRUE(run.manager->performOnSession("shop"));
    const auto session = run.manager->session("shop");
    const Snapshot first = run.running(*session);
    ASSERT_TRUE(run.manager->restart("shop"));
    const Snapshot second = run.waitFor(
        *session, [&](const Snapshot& s) { return s.state == State::running && s.pid && s.pid != first.pid; });
    EXPECT_FALSE(processExists(*first.pid));
    // The state file lists the new process with its kernel start time.
    EXPECT_TRUE(eventually([&] {
        const QJsonArray processes = run.stateFile()["processes"].toArray();
        return processes.size() == 1 && processes[0].toObject()["pid"].toInt() == *second.pid;
    }));
}

// A stop asked while a restart waits for the app to end wins over the restart's start, whether the user's, the
// application's quit or one that meets the session replaced midway; a Start and a Restart later work as before.
TEST(AppServerManager, AStopAskedWhileARestartWaitsForTheAppToEndWins) {
    struct Case {
        const char* name;
        bool changeSetup;
        std::function<void(ManagerRun&)> stop;
    };
    const Case cases[] = {
        {"stop", false, [](ManagerRun& run) { run.manager->stop("SHOP"); }},
        {"quit", false, [](ManagerRun& run) { run.onQueue([&] { run.manager->stopAll(false); }); }},
        {"replaced", true, [](ManagerRun& run) { run.manager->stop("shop"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManagerRun run;
        // The app ends on SIGTERM only once the test lets it.
        const QString release = run.parked + "/release";
        run.site("shop", "trap 'while [ ! -e " + release.toUtf8() +
                             " ]; do sleep 0.05; done; exit 0' TERM; php8.2 -S 127.0.0.1:{{port}} & wait");
        ASSERT_TRUE(run.manager->performOnSession("shop"));
        const auto first = run.manager->session("shop");
        run.running(*first);

        ASSERT_TRUE(run.manager->restart("shop"));
        run.waitFor(*first, [](const Snapshot& s) { return s.state == State::stopped && s.pid; });
        if (c.changeSetup) run.site("shop", "php8.2 -S 127.0.0.1:{{port}}");
        c.stop(run);
        write(release, "");
        run.ended(*first);
        // The restart's steps, each run out: the pool's hop, the session's stop, the manager's decision, the start.
        // The site's session at the end, whichever it is: a changed setup may have a fresh one in its place.
        std::shared_ptr<DevProcessSession> current;
        for (int round = 0; round < 3; ++round) {
            ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
            run.onQueue([&] { current = run.manager->existingSession("shop"); });
            ASSERT_TRUE(current);
            current->queue().drain();
            first->queue().drain();
            run.manager->queue().drain();
        }
        const Snapshot after = current->snapshot();
        EXPECT_EQ(after.state, State::stopped) << after.output.join('|').toStdString();
        EXPECT_FALSE(after.pid);

        ASSERT_TRUE(run.manager->performOnSession("shop"));
        current = run.manager->session("shop");
        EXPECT_EQ(current != first, c.changeSetup) << "a changed setup gets a fresh session";
        const Snapshot started = run.running(*current);
        ASSERT_TRUE(run.manager->restart("shop"));
        run.waitFor(*current,
                    [&](const Snapshot& s) { return s.state == State::running && s.pid && s.pid != started.pid; });
    }
}

TEST(AppServerManager, StopAllTermsThenKillsAndTheStateFileEndsWithoutProcesses) {
    ManagerRun run;
    // A shell that ignores SIGTERM around a server that ends on it.
    run.site("stubborn", "trap '' TERM; php8.2 -S 127.0.0.1:{{port}} & while :; do sleep 0.1; done");
    run.site("shop", "php8.2 -S 127.0.0.1:{{port}}");
    ASSERT_TRUE(run.manager->performOnSession("stubborn"));
    ASSERT_TRUE(run.manager->performOnSession("shop"));
    const auto stubborn = run.manager->session("stubborn");
    const auto shop = run.manager->session("shop");
    const pid_t group = pid_t(*run.running(*stubborn).pid);
    run.running(*shop);

    run.onQueue([&] { run.manager->stopAll(false); });
    run.ended(*shop);
    QThread::msleep(300);
    EXPECT_FALSE(groupMembers(group).isEmpty()) << "SIGTERM alone leaves the stubborn shell";
    run.onQueue([&] { run.manager->stopAll(true); });
    EXPECT_TRUE(eventually([&] { return groupMembers(group).isEmpty(); }, 10s));
    run.ended(*stubborn);
    EXPECT_TRUE(eventually([&] { return run.stateFile()["processes"].toArray().isEmpty(); }));
}

// A process group that outlived its run, as a crash leaves it: started, then dropped without a stop.
pid_t leftoverGroup(platform::dispatch::SerialQueue& queue, const QString& command) {
    pid_t pid = -1;
    queue.syncFor(
        [&] {
            auto group = platform::ChildProcessGroup::start(
                command, QDir::tempPath(), {{"PATH", "/usr/bin:/bin"}}, queue, [](const QString&) {}, [](int) {});
            if (group) pid = (*group)->pid();
        },
        30s);
    return pid;
}

TEST(AppServerManager, TheFirstStartStopsLeftoverGroupsWhoseStartTimeMatches) {
    platform::dispatch::SerialQueue queue("leftovers");
    const pid_t stale = leftoverGroup(queue, "sleep 1000 & sleep 1000");
    const pid_t stubborn = leftoverGroup(queue, "trap '' TERM; sleep 1000 & while :; do sleep 0.1; done");
    const pid_t reused = leftoverGroup(queue, "sleep 1000");
    ASSERT_GT(stale, 1);
    ASSERT_GT(stubborn, 1);
    ASSERT_GT(reused, 1);
    ASSERT_TRUE(eventually([&] { return groupMembers(stale).size() == 3 && groupMembers(stubborn).size() >= 2; }));
    auto started = [](pid_t pid) {
        return QString::number(*platform::ChildProcessGroup::startTimeOfProcess(pid), 'f', 6);
    };
    // The reused entry records another start time: its pid now belongs to a process the old run never made.
    const QByteArray file =
        "{\"processes\":[{\"pid\":" + QByteArray::number(stale) + ",\"startedAt\":" + started(stale).toUtf8() +
        "},{\"pid\":" + QByteArray::number(stubborn) + ",\"startedAt\":" + started(stubborn).toUtf8() +
        "},{\"pid\":" + QByteArray::number(reused) + ",\"startedAt\":" +
        QByteArray::number(platform::ChildProcessGroup::startTimeOfProcess(reused).value() - 0.002, 'f', 6) +
        "},{\"pid\":0,\"startedAt\":1},{\"pid\":1,\"startedAt\":1},{\"pid\":-1,\"startedAt\":1},{\"pid\":" +
        QByteArray::number(stale) + "},{\"startedAt\":1},\"x\",{\"pid\":2.5,\"startedAt\":1}],\"sites\":{}}";
    write(AppServerWebConfig::stateFilePath(), file);
    write(AppServerWebConfig::accessLogFolder() + "old.log", "GET / 200\n");

    ManagerRun run;
    run.manager->start();
    EXPECT_TRUE(eventually([&] { return groupMembers(stale).isEmpty(); }, 5s));
    EXPECT_FALSE(groupMembers(stubborn).isEmpty()) << "SIGTERM is ignored until the kill 5 s later";
    EXPECT_TRUE(eventually([&] { return groupMembers(stubborn).isEmpty(); }, 20s));
    EXPECT_TRUE(processExists(reused));
    EXPECT_EQ(QDir(AppServerWebConfig::accessLogFolder()).entryList(QDir::Files), QStringList{});
    EXPECT_EQ(run.stateFile()["processes"].toArray(), QJsonArray{});
    ::kill(-reused, SIGKILL);

    // A malformed or missing file is no fault of the next start.
    for (const QByteArray& text : {QByteArray("[1,2]"), QByteArray("{\"processes\":{}}"), QByteArray("not json")}) {
        write(AppServerWebConfig::stateFilePath(), text);
        ManagerRun again;
        again.manager->start();
        EXPECT_EQ(again.stateFile()["processes"].toArray(), QJsonArray{}) << text.toStdString();
    }
    queue.drain();
}

TEST(AppServerManager, AnAppOfAKilledApplicationIsStoppedAtTheNextLaunch) {
    ManagerRun run;
    run.site("shop", "php8.2 -S 127.0.0.1:{{port}}");
    QProcess application;
    application.start(PLIX_MANAGER_CHILD, {run.parked, "shop"});
    ASSERT_TRUE(application.waitForReadyRead(60000)) << application.readAllStandardError().toStdString();
    const pid_t app = application.readLine().trimmed().toInt();
    ASSERT_GT(app, 1);
    ::kill(application.processId(), SIGKILL);
    ASSERT_TRUE(application.waitForFinished(30000));
    QThread::msleep(200);
    ASSERT_FALSE(groupMembers(app).isEmpty()) << "the app outlives the application killed under it";

    run.manager->start();
    EXPECT_TRUE(eventually([&] { return groupMembers(app).isEmpty(); }, 20s));
    EXPECT_EQ(run.stateFile()["processes"].toArray(), QJsonArray{});
}

TEST(AppServerManager, TimerIntervalsAndMinuteTexts) {
    struct Case {
        double setting;
        std::chrono::milliseconds interval;
        double limit;
        const char* minutes;
    };
    const Case cases[] = {
        {0, 30s, 300, "5 minutes"},    {-3, 30s, 300, "5 minutes"},   {40, 20s, 40, "a minute"},
        {90, 30s, 90, "2 minutes"},    {600, 30s, 600, "10 minutes"}, {59.9, 29950ms, 59.9, "a minute"},
        {29, 14500ms, 29, "a minute"}, {150, 30s, 150, "3 minutes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppServerManager::tickInterval(c.setting), c.interval) << c.setting;
        EXPECT_EQ(AppServerManager::idleLimit(c.setting), c.limit) << c.setting;
        EXPECT_EQ(AppServerManager::minuteText(c.setting), c.minutes) << c.setting;
    }
}

TEST(AppServerManager, IdleAppsStopByTheirAccessLogAndReadyTime) {
    ManagerRun run;
    run.idleSetting = 40;
    run.site("shop", "php8.2 -S 127.0.0.1:{{port}}");
    ASSERT_TRUE(run.manager->performOnSession("shop"));
    const auto session = run.manager->session("shop");
    const Snapshot ready = run.running(*session);
    const QString log = AppServerWebConfig::accessLogFolder() + "shop.log";
    // Written an hour before the app became ready: the reference is the ready time.
    write(log, QByteArray(300000, 'x'));
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
    file.close();
    run.tickAt(*ready.readyAt + 40s);  // exactly the limit: not idle
    EXPECT_EQ(session->snapshot().state, State::running);
    EXPECT_FALSE(QFileInfo::exists(log)) << "a log past 256 KiB goes once its time is recorded";

    // A request 30 s after ready keeps it running until 40 s after that request.
    write(log, QByteArray(262144, 'x'));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QDateTime request = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(ready.readyAt->time_since_epoch()).count() + 30000);
    ASSERT_TRUE(file.setFileTime(request, QFileDevice::FileModificationTime));
    file.close();
    run.tickAt(*ready.readyAt + 69s);
    EXPECT_EQ(session->snapshot().state, State::running);
    EXPECT_TRUE(QFileInfo::exists(log)) << "a log of exactly 256 KiB stays";
    run.tickAt(*ready.readyAt + 71s);
    const Snapshot stopped = run.ended(*session);
    EXPECT_EQ(stopped.state, State::stopped);
    EXPECT_FALSE(QFileInfo::exists(log));
    // The next request starts it again.
    ASSERT_TRUE(run.manager->performOnSession("shop"));
    run.running(*session);
    // A changed setup stops a running app at the next tick, whatever its idle time.
    run.fixedTime = 0;
    run.site("shop", "php8.2 -S 127.0.0.1:{{port}} -t .");
    run.onQueue([&] { run.manager->checkSessions(run.manager->now()); });
    EXPECT_EQ(run.ended(*session).state, State::stopped);
    EXPECT_NE(run.manager->session("shop"), session);
}

TEST(AppServerManager, TheWatchdogEndsSilentBuildsAndAppsThatNeverListen) {
    ManagerRun run;
    // No output after the command line; then an app that says it started and never listens.
    run.site("silent", "sleep 1000");
    write(run.parked + "/deaf/go.mod", "module example.com/deaf\n");
    write(run.parked + "/deaf/plix.yml", "app_server:\n  command: echo 'Server running at nowhere'; sleep 1000\n");
    for (const char* site : {"silent", "deaf"}) ASSERT_TRUE(run.manager->performOnSession(site));
    const auto silent = run.manager->session("silent");
    const auto deaf = run.manager->session("deaf");
    const Snapshot told = run.waitFor(*deaf, [](const Snapshot& s) { return s.appStartedAt.has_value(); });

    run.offsetSeconds = 299;
    run.onQueue([&] { run.manager->checkSessions(run.manager->now()); });
    QThread::msleep(300);
    EXPECT_EQ(silent->snapshot().state, State::starting);
    EXPECT_EQ(deaf->snapshot().state, State::starting);

    run.offsetSeconds = 302;
    run.onQueue([&] { run.manager->checkSessions(run.manager->now()); });
    const Snapshot a = run.ended(*silent);
    EXPECT_EQ(a.state, State::failed);
    EXPECT_EQ(a.output.last(), "Plix stopped the start: the command wrote nothing for 5 minutes.");
    const Snapshot b = run.ended(*deaf);
    EXPECT_EQ(b.state, State::failed);
    EXPECT_EQ(b.output.last(), "Plix stopped the app: 5 minutes after it was started nothing listened on port " +
                                   QString::number(*told.port) +
                                   ". It has to listen on the port in the PORT environment variable.");
}

}  // namespace
}  // namespace plix
