// The service base on real child processes: PID files and the rules by which a PID file is believed, the status
// from process events (also across a fast restart), logs, and what the kinds put on their command lines.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QScopeGuard>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <unistd.h>
#include <utime.h>

#include "app/foundation/AppState.h"
#include "app/base/Paths.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/Fpm.h"
#include "app/services/Mailservice.h"
#include "app/services/PrivilegedService.h"
#include "app/services/Service.h"
#include "app/services/tests/FakeHelper.h"
#include "app/base/TessikConfig.h"
#include "helper/messages/HelperMessages.h"
#include "platform/net/SocketOwner.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

QString base() { return Paths::shared().baseDir; }

// A service that runs one command through its runner, with an executable its PID file must name.
class CommandService : public Service {
public:
    CommandService(QString name, QString command) : Service(std::move(name)), command(std::move(command)) {}
    void launch() override {
        ++launches;
        process->run(command);
        writePidFile();
    }
    QString expectedExecutable() const override { return executable; }
    QString command;
    QString executable;
    int launches = 0;
};

// A process of a named copy of sleep, so that /proc/<pid>/exe names that copy.
class Sleeper {
public:
    explicit Sleeper(const QString& path) {
        if (!QFileInfo::exists(path)) {
            QFile::copy("/bin/sleep", path);
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        // A group of its own, as every service process has.
        process.setChildProcessModifier([] { ::setpgid(0, 0); });
        // A fork another thread makes while the copy is open for writing holds it until that child's exec, and
        // the exec of a file open for writing fails (ETXTBSY): that passes, so a failed start is tried again.
        for (int attempt = 0; attempt < 20; ++attempt) {
            process.start(path, {"60"});
            if (process.waitForStarted()) break;
            QThread::msleep(50);
        }
    }
    ~Sleeper() {
        process.kill();
        process.waitForFinished();
    }
    qint64 pid() const { return process.processId(); }
    QProcess process;
};

QString readText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void writeText(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    plix::testing::writeFile(path.toStdString(), text.toStdString());
}

using plix::testing::printed;

}  // namespace

TEST(Service, PidFileKeysFollowTheNameOrThePidField) {
    EXPECT_EQ(Fpm("8.4").pidFileName(), "fpm-8_4");
    EXPECT_EQ(DebugFpm("8.4").pidFileName(), "fpm-8_4 (debug)");
    Service custom("My.Service");
    EXPECT_EQ(custom.pidFileName(), "my_service");
    EXPECT_EQ(custom.pidFilePath(), base() + "/.pid/my_service.pid");
    custom.pid = "0F2E3C1A-9D1B-4C6B-8E1F-3B2A1C0D9E8F";
    EXPECT_EQ(custom.pidFileName(), custom.pid);
    EXPECT_EQ(Nginx().pidFileName(), "nginx");
    EXPECT_EQ(DnsMasq().pidFileName(), "dnsmasq");
    EXPECT_EQ(Mailservice([] { return QString(); }).pidFileName(), "mails");
}

TEST(Service, EqualityAndHashUseNameStatusAndInternalId) {
    Service first("Redis"), second("Redis");
    first.internalId = second.internalId = "A";
    EXPECT_TRUE(first == second);
    EXPECT_EQ(qHash(first), qHash(second));
    second.setStatus(ServiceStatus::active);
    EXPECT_FALSE(first == second);
    second.setStatus(ServiceStatus::inactive);
    second.internalId = "B";
    EXPECT_FALSE(first == second);
}

TEST(Service, EventsSetTheStatusAnErrorOutlivesTheStopAndThePidFileGoes) {
    CommandService service("Exits", "/bin/bash -c 'echo out; echo err >&2; exit 3'");
    QStringList statuses;
    int notifications = 0;
    QObject::connect(&service, &Service::statusChanged, [&](ServiceStatus s) { statuses << statusText(s); });
    // The service is the context: the counter goes with this test, the shared centre stays.
    QObject::connect(&ServiceChangeCenter::shared(), &ServiceChangeCenter::serviceChangeNotification, &service,
                     [&] { ++notifications; });
    std::string out = printed([&] {
        service.start();
        // The pipes are read on their own threads: the last output may reach the service just after the end.
        ASSERT_TRUE(waitUntil([&] {
            return statuses.contains("error") && !QFileInfo::exists(service.pidFilePath()) &&
                   service.logs().contains("out\n") && service.logs().contains("err\n");
        })) << service.logs().toStdString();
        QCoreApplication::processEvents();
    });
    EXPECT_EQ(statuses, (QStringList{"active", "error"}));
    EXPECT_EQ(service.status(), ServiceStatus::error);
    EXPECT_EQ(notifications, 3) << "started, failed and stopped each post once";
    EXPECT_TRUE(service.logs().contains("out\n") && service.logs().contains("err\n")) << service.logs().toStdString();
    EXPECT_NE(out.find("Process Exits started\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Process Exits failed with exit code: 3\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Process Exits stopped\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Delete PID file " + service.pidFilePath().toStdString()), std::string::npos) << out;
}

TEST(Service, TheFirstPidWrittenStaysAndLogsAreClearedBeforeNewOutput) {
    CommandService service("Sleeper", "/bin/sleep 30");
    service.appendLogs("old run\n");
    service.start();
    ASSERT_TRUE(service.process->task);
    const QString first = QString::number(service.process->task->processIdentifier());
    EXPECT_EQ(readText(service.pidFilePath()), first);
    // A second write without a delete keeps the first PID.
    service.process->task = nullptr;
    std::string out = printed([&] { service.writePidFile(); });
    EXPECT_EQ(readText(service.pidFilePath()), first);
    EXPECT_TRUE(out.empty()) << out;
    // clearLogs, then output at once: both run on the main thread in order.
    service.clearLogs();
    emit service.process->publisher(ShellEvent::output("new", service.process->currentRun()));
    QCoreApplication::processEvents();
    EXPECT_EQ(service.logs(), "new");
    ::kill(-first.toInt(), SIGKILL);
}

TEST(Service, ALateEndOfTheEarlierRunDoesNotOverwriteTheRestartedOne) {
    CommandService service("Restarted", "/bin/sleep 30");
    // Connected after the service, queued too: when it has seen an event, so has the service.
    QList<ShellEvent> seen;
    QObject::connect(
        service.process, &Shell::publisher, &service, [&](const ShellEvent& e) { seen << e; }, Qt::QueuedConnection);
    service.start();
    ASSERT_TRUE(waitUntil([&] { return service.status() == ServiceStatus::active; }));
    const quint64 firstRun = service.process->currentRun();
    const qint64 firstPid = service.process->task->processIdentifier();
    // The runner is started again before the end of the first process has been handled.
    ::kill(-firstPid, SIGKILL);
    service.process->clearTask();
    QFile::remove(service.pidFilePath());
    service.launch();
    const qint64 secondPid = service.process->task->processIdentifier();
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(seen.begin(), seen.end(), [&](const ShellEvent& e) {
            return e.kind == ShellEvent::Kind::stopped && e.run == firstRun;
        });
    }));
    // And once more by hand, in the other order.
    service.handleProcessEvent(ShellEvent::failed(9, firstRun));
    service.handleProcessEvent(ShellEvent::stopped(firstRun));
    EXPECT_EQ(service.status(), ServiceStatus::active);
    EXPECT_EQ(readText(service.pidFilePath()), QString::number(secondPid)) << "the new run's PID file stays";
    EXPECT_TRUE(service.process->isRunning());
    ::kill(-secondPid, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return service.status() == ServiceStatus::error; }));
    EXPECT_FALSE(QFileInfo::exists(service.pidFilePath()));
}

TEST(Service, TheEndOfARetiredServiceKeepsThePidFileItsSuccessorWrote) {
    // Two services of one PID file, as a pool retired and started again for its version.
    CommandService retired("Pool", "/bin/sleep 30"), successor("Pool", "/bin/sleep 30");
    retired.start();
    ASSERT_TRUE(waitUntil([&] { return retired.status() == ServiceStatus::active; }));
    const qint64 retiredPid = retired.process->task->processIdentifier();
    QFile::remove(retired.pidFilePath());
    successor.start();
    ASSERT_TRUE(waitUntil([&] { return successor.status() == ServiceStatus::active; }));
    const qint64 successorPid = successor.process->task->processIdentifier();
    ASSERT_EQ(readText(successor.pidFilePath()), QString::number(successorPid));

    ::kill(-retiredPid, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return retired.status() == ServiceStatus::error; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(readText(successor.pidFilePath()), QString::number(successorPid)) << "the successor's file stays";

    // Its own end still takes the file it wrote.
    ::kill(-successorPid, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return successor.status() == ServiceStatus::error; }));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(successor.pidFilePath()); }));
}

TEST(Service, ForceKillWithoutAProcessNameKillsNothingAndCompletes) {
    Service service("Nameless");
    bool completed = false;
    std::string out = printed([&] {
        service.forceKill([&] { completed = true; });
        ASSERT_TRUE(waitUntil([&] { return completed; }));
    });
    EXPECT_NE(out.find("Process Nameless has no process name - nothing to kill"), std::string::npos) << out;
}

TEST(TrustedPid, OnlyALiveProcessOfTheExecutableThatWasRunningWhenTheFileWasWritten) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("exe"));
    const QString tool = folder + "/tool";
    const QString other = folder + "/other";
    Sleeper mine(tool);
    Sleeper unrelated(other);
    const QString file = base() + "/.pid/tool.pid";
    writeText(file, QString::number(mine.pid()));
    EXPECT_EQ(trustedPid(file, tool), mine.pid());
    EXPECT_EQ(trustedPid(file, ""), std::nullopt) << "a service without an executable never trusts its file";
    writeText(file, QString::number(unrelated.pid()));
    EXPECT_EQ(trustedPid(file, tool), std::nullopt) << "a live unrelated process";
    for (const char* text : {"1", "0", "-1", "garbage", "", "12 13", "99999999"}) {
        writeText(file, text);
        EXPECT_EQ(trustedPid(file, tool), std::nullopt) << text;
    }
    // A PID reused since: the file was written before that process started.
    writeText(file, QString::number(mine.pid()));
    utimbuf early{::time(nullptr) - 120, ::time(nullptr) - 120};
    ASSERT_EQ(::utime(file.toLocal8Bit().constData(), &early), 0);
    EXPECT_EQ(trustedPid(file, tool), std::nullopt);
}

namespace {
using FakeHelper = plix::testing::FakeHelper;
}

TEST_F(FakeHelper, AMasterKilledAloneTakesTheRestOfItsGroupWithIt) {
    CommandService service("Group", "/bin/bash -c '/bin/sleep 60 & /bin/sleep 60 & wait'");
    service.start();
    ASSERT_TRUE(waitUntil([&] {
        return service.process->task && liveProcessGroupMembers(service.process->task->processIdentifier()) == 3;
    }));
    const qint64 group = service.process->task->processIdentifier();
    ASSERT_TRUE(waitUntil([&] { return service.status() == ServiceStatus::active; }));
    ::kill(group, SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return service.status() == ServiceStatus::error; }));
    EXPECT_TRUE(waitUntil([&] { return liveProcessGroupMembers(group) == 0; }));
    // The group is the application's own: the helper is not asked.
    EXPECT_TRUE(received().isEmpty()) << received().join(", ").toStdString();
}

TEST_F(FakeHelper, AStartKillsOnlyTheGroupATrustedPidFileNames) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("exe"));
    Sleeper leftOver(folder + "/tool");
    Sleeper unrelated(folder + "/other");
    struct Case {
        QString content;
        bool killed;
        bool error;  // the file names a live process that is not the service's
    };
    const QList<Case> cases = {{QString::number(leftOver.pid()), true, false},
                               {QString::number(unrelated.pid()), false, true},
                               {"1", false, true},
                               {"not a pid", false, false}};
    for (const Case& c : cases) {
        CommandService service("Tool", "/bin/true");
        service.executable = folder + "/tool";
        writeText(service.pidFilePath(), c.content);
        const int before = received().size();
        std::string out = printed([&] {
            service.start();
            ASSERT_TRUE(waitUntil([&] { return service.launches == 1; })) << c.content.toStdString();
        });
        EXPECT_NE(out.find("Found existing PID file " + service.pidFilePath().toStdString()), std::string::npos);
        const QStringList sent = received().mid(before);
        // The application ends its own left-over process itself.
        EXPECT_TRUE(sent.isEmpty()) << c.content.toStdString() << ": " << sent.join(", ").toStdString();
        if (c.killed) {
            EXPECT_NE(out.find("Successfully killed process with pid " + c.content.toStdString()), std::string::npos)
                << out;
        }
        EXPECT_EQ(out.find("Error Tool:  ") != std::string::npos, c.error) << c.content.toStdString() << ": " << out;
        // Either way the file is gone before the launch, so the new process's PID is the one recorded.
        ASSERT_TRUE(waitUntil([&] { return !service.process->isRunning(); }));
        EXPECT_NE(out.find("Wrote PID ("), std::string::npos) << out;
        QFile::remove(service.pidFilePath());
    }
    EXPECT_TRUE(waitUntil([&] { return leftOver.process.state() == QProcess::NotRunning; }));
    EXPECT_EQ(unrelated.process.state(), QProcess::Running)
        << unrelated.process.errorString().toStdString() << ", exit " << unrelated.process.exitCode();
}

TEST_F(FakeHelper, AStartWhileAKillIsPendingLaunchesOnceAfterIt) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("exe"));
    Sleeper leftOver(folder + "/tool");
    CommandService service("Tool", "/bin/true");
    service.executable = folder + "/tool";
    writeText(service.pidFilePath(), QString::number(leftOver.pid()));
    std::string out = printed([&] {
        service.start();
        // The old process's end takes its PID file away before the second start (a pool and its debug pool both
        // start the debug pool at launch).
        QFile::remove(service.pidFilePath());
        service.start();
        EXPECT_EQ(service.launches, 0) << "the second start launched before the kill ended";
        ASSERT_TRUE(waitUntil([&] { return service.launches == 1; }));
    });
    QCoreApplication::processEvents();
    EXPECT_EQ(service.launches, 1) << out;
    EXPECT_EQ(leftOver.process.state(), QProcess::NotRunning);
    ASSERT_TRUE(waitUntil([&] { return !service.process->isRunning(); }));
    QFile::remove(service.pidFilePath());
}

// One launch at a time: a second start while the service's own fresh run is up (its PID file names that child,
// which may not run the executable yet) launches nothing and ends nothing; a forced restart starts the next run only
// once the killed one's end was handled, and that end is no failure.
TEST_F(FakeHelper, AStartWhileItsOwnRunIsUpLaunchesNothingAndARestartWaitsForTheEnd) {
    // The recorded process runs a shell, not the service's executable, as a child does before its exec.
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("exe"));
    CommandService service("Tool", "/bin/sh -c 'sleep 30; : " + folder + "/marker'");
    service.executable = folder + "/tool";
    service.processName = folder + "/marker";
    service.start();
    ASSERT_TRUE(waitUntil([&] { return service.status() == ServiceStatus::active; }));
    const qint64 first = service.process->task->processIdentifier();
    std::string out = printed([&] {
        service.start();
        service.start();
        QCoreApplication::processEvents();
    });
    EXPECT_EQ(service.launches, 1) << out;
    EXPECT_EQ(::kill(first, 0), 0) << "the first process was ended: " << out;
    EXPECT_EQ(readText(service.pidFilePath()), QString::number(first));
    EXPECT_EQ(out.find("Found existing PID file"), std::string::npos) << out;

    bool restarted = false;
    out = printed([&] {
        service.restart(true);
        restarted = waitUntil([&] { return service.launches == 2 && service.status() == ServiceStatus::active; });
    });
    ASSERT_TRUE(restarted) << out;
    const qint64 second = service.process->task->processIdentifier();
    EXPECT_NE(second, first);
    EXPECT_NE(::kill(first, 0), 0) << "the first process still runs: " << out;
    EXPECT_EQ(readText(service.pidFilePath()), QString::number(second)) << out;
    EXPECT_EQ(out.find("failed with exit code"), std::string::npos) << out;
    service.stop();
    ASSERT_TRUE(waitUntil([&] { return !service.process->isRunning(); }));
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(service.pidFilePath()); }));
}

// A stop asked for right after a restart, before the old run has ended, is the later command: the restart's start
// does not follow it, in either form of the restart.
TEST_F(FakeHelper, AStopRightAfterARestartWins) {
    const QString folder = QString::fromStdString(plix::testing::makeTempDir("exe"));
    for (const bool force : {false, true}) {
        CommandService service(force ? "Forced" : "Plain", "/bin/sh -c 'sleep 30; : " + folder + "/restarted'");
        service.processName = folder + "/restarted";
        // A run the restart launched against the test is ended with it.
        const auto ending = qScopeGuard([&] {
            service.stop();
            waitUntil([&] { return !service.process->isRunning(); });
        });
        service.start();
        ASSERT_TRUE(waitUntil([&] { return service.status() == ServiceStatus::active; })) << force;
        const qint64 first = service.process->task->processIdentifier();
        service.restart(force);
        service.stop();
        ASSERT_TRUE(waitUntil([&] { return !service.process->isRunning() && ::kill(first, 0) != 0; })) << force;
        // Nothing to wait for but a launch that must not come.
        EXPECT_FALSE(waitUntil([&] { return service.launches > 1; }, 500)) << force;
        EXPECT_FALSE(service.process->isRunning()) << force;
        EXPECT_TRUE(waitUntil([&] { return service.status() != ServiceStatus::active; })) << force;
    }

    // A service of the helper: the restart's stop answered after the later stop was sent launches nothing.
    DnsMasq resolver;
    resolver.start();
    ASSERT_TRUE(waitUntil([&] { return resolver.status() == ServiceStatus::active; }));
    ASSERT_EQ(monitorRequests().size(), 1);
    resolver.restart(false);
    resolver.stop();
    ASSERT_TRUE(waitUntil([&] { return stopRequests().size() == 2; }));
    EXPECT_FALSE(waitUntil([&] { return monitorRequests().size() > 1; }, 500));
    EXPECT_TRUE(waitUntil([&] { return resolver.status() == ServiceStatus::inactive; }));
}

// A run's end takes only the PID file that names it: one naming another PID (the successor's, live or not yet
// told) stays, a missing one is not an error.
TEST(Service, TheEndOfARunTakesOnlyThePidFileThatNamesIt) {
    CommandService service("Pool", "/bin/sleep 30");
    service.start();
    ASSERT_TRUE(waitUntil([&] { return service.status() == ServiceStatus::active; }));
    const qint64 pid = service.process->task->processIdentifier();
    QFile::remove(service.pidFilePath());
    writeText(service.pidFilePath(), "1234567");
    std::string out = printed([&] {
        ::kill(-pid, SIGKILL);
        ASSERT_TRUE(waitUntil([&] { return service.status() == ServiceStatus::error; }));
        QCoreApplication::processEvents();
    });
    EXPECT_EQ(readText(service.pidFilePath()), "1234567") << out;
    QFile::remove(service.pidFilePath());
}

TEST(Fpm, CommandLineEnvironmentAndNamesInABaseFolderWithASpace) {
    // The base folder is taken from the data home on first use.
    const QString home = QString::fromStdString(plix::testing::makeTempDir("fpm")) + "/data home";
    QDir().mkpath(home);
    ::setenv("XDG_DATA_HOME", home.toLocal8Bit().constData(), 1);
    ASSERT_EQ(base(), home + "/Plix");
    Fpm pool("8.4");
    EXPECT_EQ(pool.name, "FPM-8.4");
    EXPECT_EQ(pool.phpBinary, "php84");
    EXPECT_TRUE(pool.processName.endsWith("Plix/config/fpm/8.4-fpm.conf"));
    EXPECT_TRUE(pool.isVisible());
    const FpmPaths paths = fpmPaths("8.4", false);
    const QString root = ::geteuid() == 0 ? " -R" : "";
    // Without the version's own php.ini the shared one is passed; the scan folder is the version's conf.d/ either
    // way, which never holds the php.ini that -c names (the debug pool's does: its -c names the debugger's file).
    EXPECT_EQ(fpmCommand(paths), "\"" + base() + "/bin/php84-fpm\" -F -O -c \"" + base() +
                                     "/config/php/php.ini\" -y \"" + base() + "/config/fpm/8.4-fpm.conf\"" + root);
    EXPECT_EQ(fpmEnvironment(paths),
              (QMap<QString, QString>{{"PHP_INI_SCAN_DIR", ":" + base() + "/config/php/84/conf.d/"},
                                      {"OBJC_DISABLE_INITIALIZE_FORK_SAFETY", "YES"}}));
    writeText(base() + "/config/php/84/php.ini", "");
    EXPECT_EQ(fpmPaths("8.4", false).iniFile, base() + "/config/php/84/php.ini");
    EXPECT_EQ(fpmEnvironment(fpmPaths("8.4", false))["PHP_INI_SCAN_DIR"], ":" + base() + "/config/php/84/conf.d/");
    const FpmPaths debug = fpmPaths("8.4", true);
    EXPECT_EQ(fpmEnvironment(debug)["PHP_INI_SCAN_DIR"], ":" + base() + "/config/php/84/");
    EXPECT_EQ(debug.iniFile, base() + "/config/php/84/debug/debug.ini");
    EXPECT_EQ(debug.poolFile, base() + "/config/fpm/8.4-fpm-debug.conf");
    EXPECT_EQ(debug.socket, base() + "/plix-debug84.sock");
    EXPECT_EQ(paths.socket, base() + "/plix84.sock");
}

TEST(Fpm, DebugPoolsAreListedOnlyWhileTheOptionKeyIsHeldAndTheActiveVersionFallsBack) {
    DebugFpm debug("8.4");
    EXPECT_FALSE(debug.isVisible());
    AppState::shared().setOptionKeyPressed(true);
    EXPECT_TRUE(debug.isVisible());
    AppState::shared().setOptionKeyPressed(false);
    EXPECT_FALSE(debug.isVisible());

    platform::UserDefaults::standard().set("activeVersion", qint64(84));
    EXPECT_EQ(Fpm::activePhpVersion(), RuntimeCatalogue::preferredPhpVersion());
    platform::UserDefaults::standard().set("activeVersion", QVariant());
    EXPECT_EQ(Fpm::activePhpVersion(), RuntimeCatalogue::preferredPhpVersion());
    platform::UserDefaults::standard().set("activeVersion", QString("8.3"));
    EXPECT_EQ(Fpm::activePhpVersion(), "8.3");
}

TEST(PrivilegedService, CommandLinesQuoteTheConfigurationPaths) {
    EXPECT_EQ(Nginx::launchCommand(),
              "/usr/sbin/nginx -g \"daemon off; env HOME;\" -c \"" + base() + "/config/nginx/nginx.conf\"");
    EXPECT_EQ(DnsMasq::launchCommand(),
              "/usr/sbin/dnsmasq --keep-in-foreground --conf-file=\"" + base() + "/config/dnsmasq/dnsmasq.conf\"");
}

TEST(PrivilegedService, TheEnvironmentSentToTheHelperIsAllowListed) {
    ::setenv("OPENSSL_CONF", "/tmp/evil.cnf", 1);
    ::setenv("LD_PRELOAD", "/tmp/evil.so", 1);
    ::setenv("LC_TIME", "C.UTF-8", 1);
    const QMap<QString, QString> environment = privilegedServiceEnvironment();
    for (const QString& key : environment.keys()) {
        EXPECT_TRUE(key == "HOME" || key == "LANG" || key == "PATH" || key.startsWith("LC_")) << key.toStdString();
    }
    EXPECT_EQ(environment.value("LC_TIME"), "C.UTF-8");
    EXPECT_EQ(environment.value("HOME"), qEnvironmentVariable("HOME"));
    EXPECT_EQ(environment.value("PATH"), "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin");
}

TEST(PrivilegedService, WithoutTheHelperARestartStillLaunchesAndTheLogIsEmpty) {
    ::setenv("PLIX_SYSTEM_ROOT", plix::testing::makeTempDir("sys").c_str(), 1);
    Nginx nginx;
    nginx.setStatus(ServiceStatus::active);
    std::string out = printed([&] {
        nginx.restart(true);
        ASSERT_TRUE(waitUntil([&] { return nginx.command == Nginx::launchCommand(); }));
        auto log = nginx.fetchLogs();
        log.waitForFinished();
        EXPECT_EQ(log.result(), "");
        waitUntil([] { return false; }, 200);
    });
    EXPECT_NE(out.find("Stopping Nginx"), std::string::npos) << out;
    EXPECT_NE(out.find("Error getting logs: "), std::string::npos) << out;
    EXPECT_EQ(nginx.status(), ServiceStatus::active) << "a transport error changes no status";
    EXPECT_FALSE(QFileInfo::exists(nginx.pidFilePath()));
}

// The web server's every server block listens on both loopback addresses: another account's listener on [::1] at
// its http port keeps it from starting, as the database servers are kept; the helper is not asked, and the start is
// tried again until the port is free.
TEST_F(FakeHelper, NginxWaitsWhileAnotherAccountHoldsItsPortOnIPv6Loopback) {
    const int port = plix::testing::freeLoopbackPort();
    const QString toolConfig = TessikConfig::folder() + "config.json";
    QDir().mkpath(TessikConfig::folder());
    plix::testing::writeFile(toolConfig.toStdString(),
                             "{\"http-port\": " + std::to_string(port) +
                                 ", \"https-port\": " + std::to_string(plix::testing::freeLoopbackPort()) + "}");
    const auto restore = qScopeGuard([&] { QFile::remove(toolConfig); });
    const int family = platform::net::hasIPv6Loopback() ? AF_INET6 : AF_INET;
    const QString taken = QStringLiteral("Port %1 is in use by another account").arg(port);
    launchReply = {0, true, QString(), 4713};
    Nginx nginx;
    nginx.retryDelay = std::chrono::milliseconds(20);
    {
        plix::testing::ForeignListener squatter(65534, port, family);
        ASSERT_TRUE(squatter.listening());
        nginx.start();
        ASSERT_TRUE(
            waitUntil([&] { return nginx.statusReason() == "Nginx is run by another account on this computer"; }));
        EXPECT_EQ(nginx.status(), ServiceStatus::error);
        ASSERT_TRUE(waitUntil([&] { return nginx.logs().contains("Nginx tries again in 0.04 s"); }))
            << nginx.logs().toStdString();
        EXPECT_TRUE(nginx.logs().contains("Nginx is not started: " + taken)) << nginx.logs().toStdString();
        EXPECT_TRUE(monitorRequests().isEmpty());
    }
    ASSERT_TRUE(waitUntil([&] { return nginx.status() == ServiceStatus::active; }, 5000)) << nginx.logs().toStdString();
    ASSERT_EQ(monitorRequests().size(), 1);
    EXPECT_EQ(monitorRequests().first().name, "Nginx");
    nginx.stop();
    ASSERT_TRUE(waitUntil([&] { return nginx.status() == ServiceStatus::inactive; }));
}

TEST_F(FakeHelper, TheLaunchReplySetsTheStatusAndThePidFileTheStopRemovesTheFile) {
    DnsMasq resolver;
    launchReply = {0, false, QString(), 4711};
    resolver.setStatus(ServiceStatus::active);
    resolver.start();
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(resolver.pidFilePath()); }));
    // Not running right after the start, yet the PID is recorded.
    EXPECT_EQ(resolver.status(), ServiceStatus::inactive);
    EXPECT_EQ(readText(resolver.pidFilePath()), "4711");
    ASSERT_EQ(monitorRequests().size(), 1);
    const helper::MonitorProcessCommand sent = monitorRequests().first();
    EXPECT_EQ(sent.name, "DNSMasq");
    EXPECT_EQ(sent.command, DnsMasq::launchCommand());
    EXPECT_EQ(sent.launchPathURL.toLocalFile(), base() + "/bin/");
    EXPECT_EQ(sent.environment, privilegedServiceEnvironment());

    // A second reply does not replace the recorded PID.
    launchReply = {0, true, QString(), 4712};
    resolver.launch();
    ASSERT_TRUE(waitUntil([&] { return resolver.status() == ServiceStatus::active; }));
    EXPECT_EQ(readText(resolver.pidFilePath()), "4711");

    resolver.stop();
    // A quit does not wait for the reply: the file goes with the request, so the next start finds nothing stale.
    EXPECT_FALSE(QFileInfo::exists(resolver.pidFilePath()));
    ASSERT_TRUE(waitUntil([&] { return resolver.status() == ServiceStatus::inactive; }));
    ASSERT_EQ(stopRequests().size(), 1);
    EXPECT_TRUE(stopRequests().first().environment.isEmpty());
    auto log = resolver.fetchLogs();
    log.waitForFinished();
    EXPECT_EQ(log.result(), "log of DNSMasq");
}

TEST_F(FakeHelper, AServiceAnotherAccountRunsSaysSoAndIsNeitherStoppedNorOneNeverLaunched) {
    Nginx web;
    // Never launched (a quit during the onboarding): the stop asks the helper nothing.
    web.stop();
    EXPECT_TRUE(stopRequests().isEmpty());

    // The helper's refusal of another account's service, as it words it.
    launchRefusal = platform::xpc::HandlerError{
        helper::AllowedCommandError::typeName,
        helper::AllowedCommandError{helper::AllowedCommandError::Kind::authorizationFailed}.encode(),
        ("The helper does not supervise this command: " + helper::runByAnotherUserReason("Nginx")).toStdString()};
    web.launch();
    ASSERT_TRUE(waitUntil([&] { return web.status() == ServiceStatus::error; }));
    EXPECT_EQ(web.statusReason(), "Nginx is run by another account on this computer");
    web.stop();
    EXPECT_TRUE(stopRequests().isEmpty()) << "the other account's web server is left alone";

    // Another refusal is no other account's service: the status stays as it was.
    DnsMasq resolver;
    launchRefusal->description = "The helper does not supervise this command: the command is not allowed";
    resolver.launch();
    ASSERT_TRUE(waitUntil([&] { return monitorRequests().size() == 2; }));
    QTest::qWait(100);
    EXPECT_EQ(resolver.status(), ServiceStatus::inactive);
    EXPECT_TRUE(resolver.statusReason().isEmpty());

    // Once the other account's Plix is gone the launch goes through and the reason with the error.
    launchRefusal.reset();
    web.launch();
    ASSERT_TRUE(waitUntil([&] { return web.status() == ServiceStatus::active; }));
    EXPECT_TRUE(web.statusReason().isEmpty());
    web.stop();
    ASSERT_TRUE(waitUntil([&] { return stopRequests().size() == 1; }));
}

// What the helper refused as another account's service is tried again, as a held port is: once the other account's
// Plix has gone the start goes through, and the sentence goes with the refusal.
TEST_F(FakeHelper, WhatTheHelperRefusedAsAnotherAccountsIsTriedAgainUntilItRuns) {
    const auto refuse = [&] {
        std::lock_guard lock(mutex);
        launchRefusal = platform::xpc::HandlerError{
            helper::AllowedCommandError::typeName,
            helper::AllowedCommandError{helper::AllowedCommandError::Kind::authorizationFailed}.encode(),
            ("The helper does not supervise this command: " + helper::runByAnotherUserReason("DNSMasq")).toStdString()};
    };
    refuse();
    DnsMasq resolver;
    resolver.retryDelay = std::chrono::milliseconds(20);
    resolver.start();
    ASSERT_TRUE(
        waitUntil([&] { return resolver.statusReason() == "DNSMasq is run by another account on this computer"; }));
    ASSERT_TRUE(waitUntil([&] { return resolver.logs().contains("DNSMasq tries again in 0.04 s"); }))
        << resolver.logs().toStdString();
    EXPECT_TRUE(resolver.logs().contains("DNSMasq is not started: DNSMasq is run by another account on this computer"))
        << resolver.logs().toStdString();
    EXPECT_GE(monitorRequests().size(), 2);
    {
        std::lock_guard lock(mutex);
        launchRefusal.reset();
    }
    ASSERT_TRUE(waitUntil([&] { return resolver.status() == ServiceStatus::active; }, 5000));
    EXPECT_TRUE(resolver.statusReason().isEmpty());
    const qsizetype sent = monitorRequests().size();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(monitorRequests().size(), sent) << "a start that went through is not tried again";

    // Stopped while it waits: no retry starts it.
    refuse();
    DnsMasq stopped;
    stopped.retryDelay = std::chrono::milliseconds(20);
    stopped.start();
    ASSERT_TRUE(waitUntil([&] { return stopped.status() == ServiceStatus::error; }));
    const qsizetype before = monitorRequests().size();
    stopped.stop();
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(monitorRequests().size(), before);
    resolver.stop();
}

// A process the helper reports ended by itself says how in the status, from the helper's log, and starts again; an
// end after a stop, or a clean one, is only an end.
TEST_F(FakeHelper, AnEndByItselfSaysWhyAndIsTriedAgain) {
    processLog =
        "dnsmasq: failed to create listening socket for 127.0.0.1: Address already in use\n"
        "DNSMasq exited with status 2\n";
    DnsMasq resolver;
    // Long enough for the error to be seen before the retry's start clears it.
    resolver.retryDelay = std::chrono::milliseconds(300);
    resolver.start();
    ASSERT_TRUE(waitUntil([&] { return resolver.status() == ServiceStatus::active; }));
    ASSERT_EQ(monitorRequests().size(), 1);
    resolver.helperReportedEnd(true);
    ASSERT_TRUE(waitUntil([&] { return resolver.status() == ServiceStatus::error; }));
    EXPECT_EQ(resolver.statusReason(),
              "DNSMasq exited with status 2: dnsmasq: failed to create listening socket for "
              "127.0.0.1: Address already in use");
    ASSERT_TRUE(waitUntil([&] { return monitorRequests().size() == 2 && resolver.status() == ServiceStatus::active; }))
        << resolver.logs().toStdString();
    EXPECT_TRUE(resolver.statusReason().isEmpty());

    // Killed by a signal before it wrote anything: the helper's line alone.
    {
        std::lock_guard lock(mutex);
        processLog = "DNSMasq was ended by signal 1 (Hangup)\n";
    }
    resolver.helperReportedEnd(true);
    ASSERT_TRUE(waitUntil([&] { return resolver.statusReason() == "DNSMasq was ended by signal 1 (Hangup)"; }));
    ASSERT_TRUE(waitUntil([&] { return monitorRequests().size() == 3 && resolver.status() == ServiceStatus::active; }));

    resolver.helperReportedEnd(false);
    EXPECT_EQ(resolver.status(), ServiceStatus::inactive);
    resolver.start();
    ASSERT_TRUE(waitUntil([&] { return monitorRequests().size() == 4 && resolver.status() == ServiceStatus::active; }));
    resolver.stop();
    resolver.helperReportedEnd(true);
    EXPECT_EQ(resolver.status(), ServiceStatus::inactive);
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(monitorRequests().size(), 4) << "what the user stopped stays stopped";
}

TEST(Mailservice, CommandCarriesThePortsOfTheConfigurationAndAMissingCompanionIsNamed) {
    EXPECT_TRUE(Mailservice::launchCommand().contains(" --port=2525 ")) << "defaults without a configuration file";
    EXPECT_TRUE(Mailservice::launchCommand().endsWith(" --websocketPort=2304"));
    PlixConfig::update([](PlixConfig& config) {
        config.smtpPort = 2526;
        config.apiPort = 2305;
    });
    EXPECT_EQ(Mailservice::launchCommand(), "\"" + base() +
                                                "/bin/tools/mailserver\" --port=2526 --attachmentStorage=\"" + base() +
                                                "/Log/mail/\" --websocketPort=2305");
    EXPECT_TRUE(QFileInfo(base() + "/Log/mail").isDir());

    Mailservice mail([] { return QString(); });
    std::string out = printed([&] {
        mail.start();
        ASSERT_TRUE(waitUntil([&] { return mail.status() == ServiceStatus::error; }));
    });
    EXPECT_TRUE(mail.logs().contains(Mailservice::executablePath() + " is missing")) << mail.logs().toStdString();
    EXPECT_NE(out.find("Process Mails failed: The mail server is not installed: "), std::string::npos) << out;
}
