// The main road as the application runs it: the services manager starts nginx and dnsmasq under the real helper and
// a php-fpm8.2 pool with its debug pool, in a base folder whose path holds a space; a parked folder is then served at
// <folder>.test, found through the resolver. Ports are chosen at run time.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/foundation/ServiceSignals.h"
#include "app/scripting/ServiceCommands.h"
#include "app/services/Fpm.h"
#include "app/services/PrivilegedService.h"
#include "app/services/LocalPortProbes.h"
#include "app/services/ServiceStatusCommands.h"
#include "app/services/ServicesManager.h"
#include "app/sites/SiteRootMap.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/RealHelper.h"
#include "tests/integration/WebStackFiles.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "platform/net/SocketOwner.h"

using namespace plix;

namespace {

QString base() { return Paths::shared().baseDir; }

QString output(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool waitFor(const std::function<bool()>& done, int milliseconds = 20000) {
    return QTest::qWaitFor(done, milliseconds);
}

// Processes in any of the groups, found by scanning /proc.
QStringList processesInGroups(const QSet<qint64>& groups) {
    QStringList found;
    QDirIterator entries("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        const QString folder = entries.next();
        QFile stat(folder + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close < 0) continue;
        const QList<QByteArray> fields = line.mid(close + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && groups.contains(fields[2].toLongLong()))
            found << QString::fromUtf8(line.left(close + 1));
    }
    return found;
}

// The process groups of the services: their runners' and those their PID files name.
QSet<qint64> serviceGroups(const ServicesManager& manager) {
    QSet<qint64> groups;
    for (Service* service : manager.services()) {
        if (service->process->task && service->process->isRunning())
            groups << service->process->task->processIdentifier();
        QFile pidFile(service->pidFilePath());
        if (pidFile.open(QIODevice::ReadOnly)) groups << pidFile.readAll().trimmed().toLongLong();
    }
    groups.remove(0);
    return groups;
}

class ServicesUnderTheHelper : public plix::testing::RealHelperTest {
protected:
    void SetUp() override {
        for (const char* program :
             {"/usr/sbin/nginx", "/usr/sbin/dnsmasq", "/usr/sbin/php-fpm8.2", "/usr/bin/php8.2"}) {
            if (!QFileInfo::exists(program)) PLIX_SKIP_ROOT_ONLY() << program << " is needed (scripts/install-deps.sh)";
        }
        if (QStandardPaths::findExecutable("dig").isEmpty() || QStandardPaths::findExecutable("curl").isEmpty())
            PLIX_SKIP_ROOT_ONLY() << "dig and curl are needed (scripts/install-deps.sh)";
        // The base folder is fixed on first use: a data home whose path holds a space.
        const QString home = QString::fromStdString(plix::testing::makeTempDir("data")) + "/data home";
        QDir().mkpath(home);
        ::setenv("XDG_DATA_HOME", home.toLocal8Bit().constData(), 1);
        ASSERT_EQ(base(), home + "/Plix");
        RealHelperTest::SetUp();
    }

    // The scripting socket of the application where the helper reports starts and ends of what it supervises, with
    // the service status commands; started.
    std::unique_ptr<platform::scripting::ScriptingServer> listenForTheHelpersReports() {
        QDir().mkpath(systemRoot + "/run/user/0");
        auto scripting = platform::scripting::ScriptingServer::listen(
            platform::scripting::scriptingSocketPath((systemRoot + "/run/user/0").toStdString()));
        EXPECT_TRUE(scripting) << scripting.error();
        if (!scripting) return nullptr;
        registerServiceStatusCommands(**scripting);
        (*scripting)->start();
        return std::move(*scripting);
    }

    // A failed case ends its web stack too: the services are stopped and what their groups still run is killed
    // before the helper goes (which ends what it still supervises).
    void TearDown() override {
        if (!IsSkipped() && helperPid > 0) {
            auto& manager = ServicesManager::shared();
            const QSet<qint64> groups = serviceGroups(manager);
            manager.stopAll();
            waitFor([&] { return processesInGroups(groups).isEmpty(); });
            for (qint64 group : groups) ::kill(-pid_t(group), SIGKILL);
        }
        RealHelperTest::TearDown();
    }
};

}  // namespace

TEST_F(ServicesUnderTheHelper, AParkedFolderIsServedAtItsNameAndEverythingStopsCleanly) {
    if (IsSkipped()) return;
    plix::testing::WebStackPorts ports;
    plix::testing::writeWebStackFiles(ports);
    if (HasFatalFailure()) return;
    const int httpPort = ports.http;
    const int dnsPort = ports.dns;
    const QString site = base() + "/config/tessik/Sites/blog";

    const auto scripting = listenForTheHelpersReports();
    ASSERT_TRUE(scripting);

    // As at the application's start: the list is set up, then everything is started. The Studio's sidecar is no
    // part of this stack.
    PlixConfig::update([](PlixConfig& config) { config.studio = false; });
    auto& manager = ServicesManager::shared();
    manager.setUpServices();
    QStringList names;
    for (Service* service : manager.services()) names << service->name;
    ASSERT_EQ(names, (QStringList{"Nginx", "DNSMasq", "Mails", "FPM-8.2"}));
    manager.startAll();

    auto status = [&](const QString& name) {
        Service* service = manager.firstServiceNamed(name);
        return service ? service->status() : ServiceStatus::inactive;
    };
    ASSERT_TRUE(waitFor([&] {
        return status("Nginx") == ServiceStatus::active && status("DNSMasq") == ServiceStatus::active &&
               status("FPM-8.2") == ServiceStatus::active && status("FPM-8.2 (Debug)") == ServiceStatus::active;
    })) << helperLog().toStdString();
    // The mail companion is not part of this build: its start fails and says what is missing.
    EXPECT_EQ(status("Mails"), ServiceStatus::error);
    EXPECT_TRUE(manager.firstServiceNamed("Mails")->logs().contains("mailserver is missing"));
    ASSERT_TRUE(waitFor([&] {
        return isUnixSocketAccepting(base() + "/plix.sock") && isUnixSocketAccepting(base() + "/plix-debug82.sock");
    }));
    ASSERT_TRUE(waitFor([&] { return !isLocalPortFree(std::uint16_t(httpPort)); })) << helperLog().toStdString();
    // The PID files come from the helper's replies (privileged) and the runners (pools).
    for (const QString key : {"nginx", "dnsmasq", "fpm-8_2", "fpm-8_2 (debug)"})
        EXPECT_TRUE(QFileInfo::exists(base() + "/.pid/" + key + ".pid")) << key.toStdString();

    QString answer;
    ASSERT_TRUE(waitFor([&] {
        answer =
            output("dig", {"@127.0.0.1", "-p", QString::number(dnsPort), "blog.test", "+short", "+time=1", "+tries=1"});
        return !answer.isEmpty();
    })) << helperLog().toStdString();
    EXPECT_EQ(answer, "127.0.0.1");

    const QString url = QString("http://blog.test:%1/").arg(httpPort);
    const QStringList curl{"-s", "--max-time", "10", "--resolve", QString("blog.test:%1:%2").arg(httpPort).arg(answer),
                           url};
    EXPECT_EQ(output("curl", curl), "Hello from blog on PHP 8.2");
    // The pool keeps the distribution's shared extensions.
    plix::testing::writeFile((site + "/extensions.php").toStdString(),
                             "<?php echo (int) extension_loaded('Zend OPcache'), (int) extension_loaded('mbstring');");
    QStringList extensions = curl;
    extensions.last() = url + "extensions.php";
    EXPECT_EQ(output("curl", extensions), "11");

    // The web server killed from outside: the helper's report says how it ended, and it starts again by itself.
    Service* web = manager.firstServiceNamed("Nginx");
    QFile nginxPid(web->pidFilePath());
    ASSERT_TRUE(nginxPid.open(QIODevice::ReadOnly));
    const qint64 webMaster = nginxPid.readAll().trimmed().toLongLong();
    nginxPid.close();
    ASSERT_GT(webMaster, 1);
    ::kill(pid_t(webMaster), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return web->statusReason() == "Nginx was ended by signal 9 (Killed)"; }))
        << web->statusReason().toStdString() << helperLog().toStdString();
    EXPECT_EQ(web->status(), ServiceStatus::error);
    ASSERT_TRUE(waitFor([&] {
        return web->status() == ServiceStatus::active && !isLocalPortFree(std::uint16_t(httpPort));
    })) << helperLog().toStdString();
    // Workers of the killed master may hold the port until the helper has ended their group.
    QString page;
    EXPECT_TRUE(waitFor([&] { return (page = output("curl", curl)) == "Hello from blog on PHP 8.2"; }))
        << page.toStdString() << helperLog().toStdString();

    // The master killed from outside: the status follows, and a restart brings the pool back.
    auto* pool = qobject_cast<Fpm*>(manager.firstServiceNamed("FPM-8.2"));
    ASSERT_NE(pool, nullptr);
    const qint64 master = pool->processIdentifier();
    ASSERT_GT(master, 1);
    ::kill(pid_t(master), SIGKILL);
    ASSERT_TRUE(waitFor([&] { return pool->status() != ServiceStatus::active; }));
    EXPECT_EQ(pool->status(), ServiceStatus::error);
    // Its workers went with it.
    EXPECT_TRUE(waitFor([&] { return processesInGroups({master}).isEmpty(); }))
        << processesInGroups({master}).join("\n").toStdString();
    Service* debug = manager.firstServiceNamed("FPM-8.2 (Debug)");
    const qint64 debugBefore = debug->process->task->processIdentifier();
    pool->restart(false);
    // The pool's restart restarts its debug pool too.
    ASSERT_TRUE(waitFor([&] {
        return pool->status() == ServiceStatus::active && debug->status() == ServiceStatus::active &&
               debug->process->task && debug->process->task->processIdentifier() != debugBefore &&
               isUnixSocketAccepting(base() + "/plix.sock") && isUnixSocketAccepting(base() + "/plix-debug82.sock");
    }));
    EXPECT_NE(pool->processIdentifier(), master);
    EXPECT_EQ(output("curl", curl), "Hello from blog on PHP 8.2");

    // Stopping everything leaves nothing of the test running.
    const QSet<qint64> groups = serviceGroups(manager);
    EXPECT_GE(groups.size(), 4);
    manager.stopAll();
    ASSERT_TRUE(waitFor([&] {
        for (Service* service : manager.services())
            if (service->status() == ServiceStatus::active) return false;
        return true;
    }));
    EXPECT_TRUE(waitFor([&] { return processesInGroups(groups).isEmpty(); }))
        << processesInGroups(groups).join("\n").toStdString();
    EXPECT_TRUE(isLocalPortFree(std::uint16_t(httpPort)));
    scripting->stop();
}

// The command-line tool's road: the script client stops and starts nginx by name while curl sees the site go down
// and up, the helper's reports mark it inactive and active, and the pool's restart gives a new master.
TEST_F(ServicesUnderTheHelper, TheScriptClientStopsAndStartsTheWebServerAndRestartsThePool) {
    if (IsSkipped()) return;
    plix::testing::WebStackPorts ports;
    plix::testing::writeWebStackFiles(ports);
    if (HasFatalFailure()) return;
    QDir().mkpath(systemRoot + "/run/user/0");
    const std::string socket = platform::scripting::scriptingSocketPath((systemRoot + "/run/user/0").toStdString());
    auto scripting = platform::scripting::ScriptingServer::listen(socket);
    ASSERT_TRUE(scripting) << scripting.error();
    registerServiceStatusCommands(**scripting);
    registerServiceCommands(**scripting);
    (*scripting)->start();
    PlixConfig::update([](PlixConfig& config) { config.studio = false; });
    auto& manager = ServicesManager::shared();
    manager.setUpServices();
    manager.startAll();
    auto status = [&](const QString& name) {
        Service* service = manager.firstServiceNamed(name);
        return service ? service->status() : ServiceStatus::inactive;
    };
    ASSERT_TRUE(waitFor([&] {
        return status("Nginx") == ServiceStatus::active && status("FPM-8.2") == ServiceStatus::active;
    })) << helperLog().toStdString();
    const QString url = QString("http://blog.test:%1/").arg(ports.http);
    const QStringList curl{"-s", "--max-time", "10", "--resolve", QString("blog.test:%1:127.0.0.1").arg(ports.http),
                           url};
    ASSERT_TRUE(waitFor([&] { return output("curl", curl) == "Hello from blog on PHP 8.2"; }))
        << helperLog().toStdString();

    // The client runs while this loop serves the commands.
    auto client = [&](const QStringList& arguments) {
        QProcess process;
        process.start(PLIX_SCRIPT_CLIENT, QStringList{"--socket", QString::fromStdString(socket)} + arguments);
        EXPECT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 30000));
        return std::pair{process.exitCode(), QString::fromUtf8(process.readAllStandardError())};
    };
    EXPECT_EQ(client({"StopServiceCommand", R"({"":"Nginx"})"}), (std::pair{0, QString()}));
    // The helper's "deactivate service" marks it inactive once the server has ended; the site is gone.
    ASSERT_TRUE(waitFor([&] {
        return status("Nginx") == ServiceStatus::inactive && isLocalPortFree(std::uint16_t(ports.http));
    })) << helperLog().toStdString();
    EXPECT_EQ(output("curl", curl), "");
    EXPECT_EQ(client({"StartServiceCommand", R"({"":"Nginx"})"}), (std::pair{0, QString()}));
    ASSERT_TRUE(waitFor([&] { return status("Nginx") == ServiceStatus::active; })) << helperLog().toStdString();
    EXPECT_TRUE(waitFor([&] { return output("curl", curl) == "Hello from blog on PHP 8.2"; }))
        << helperLog().toStdString();
    // Names are exact.
    EXPECT_EQ(client({"StopServiceCommand", R"({"":"nginx"})"}),
              (std::pair{10, QString("error 10: Invalid service nginx provided.\n")}));

    auto* pool = qobject_cast<Fpm*>(manager.firstServiceNamed("FPM-8.2"));
    ASSERT_NE(pool, nullptr);
    const qint64 master = pool->processIdentifier();
    ASSERT_GT(master, 1);
    EXPECT_EQ(client({"RestartPHPServiceCommand", R"({"":"8.2"})"}), (std::pair{0, QString()}));
    ASSERT_TRUE(waitFor([&] {
        return pool->status() == ServiceStatus::active && pool->processIdentifier() > 1 &&
               pool->processIdentifier() != master && isUnixSocketAccepting(base() + "/plix.sock");
    })) << helperLog().toStdString();
    EXPECT_TRUE(processesInGroups({master}).isEmpty()) << "the old master's workers are gone";
    EXPECT_TRUE(waitFor([&] { return output("curl", curl) == "Hello from blog on PHP 8.2"; }));

    const QSet<qint64> groups = serviceGroups(manager);
    manager.stopAll();
    EXPECT_TRUE(waitFor([&] { return processesInGroups(groups).isEmpty(); }))
        << processesInGroups(groups).join("\n").toStdString();
    (*scripting)->stop();
}

// Another account's web server holds the http port (its listener, uid 65534, stands in for it); this account's
// nginx waits. When the other one goes, the retry starts nginx, and the site map changes in the same moment (a new
// site, as the Studio's files and the map come back with the start): the reload waits until the starting master has
// read its configuration, so it is neither killed by it nor started a second time, and it serves both sites.
TEST_F(ServicesUnderTheHelper, AWebServerStartedByItsRetryWhileTheSiteMapChangesServesItsSites) {
    if (IsSkipped()) return;
    plix::testing::WebStackPorts ports;
    plix::testing::writeWebStackFiles(ports);
    if (HasFatalFailure()) return;
    const auto scripting = listenForTheHelpersReports();
    ASSERT_TRUE(scripting);
    PlixConfig::update([](PlixConfig& config) { config.studio = false; });
    // A site file nginx takes a while to read (a tenth of a second or so), as a user's dozen sites, some secured,
    // take: a hangup in that time ends it.
    QString big = QString("server {\n    listen 127.0.0.1:%1;\n    server_name big.test;\n").arg(ports.http);
    for (int location = 0; location < 4000; ++location)
        big += QString("    location = /page%1 { return 204; }\n").arg(location);
    plix::testing::writeFile((base() + "/config/tessik/Nginx/big.test").toStdString(), (big + "}\n").toStdString());

    const int family = platform::net::hasIPv6Loopback() ? AF_INET6 : AF_INET;
    std::optional<plix::testing::ForeignListener> otherAccount(std::in_place, 65534, ports.http, family);
    ASSERT_TRUE(otherAccount->listening());
    auto& manager = ServicesManager::shared();
    manager.setUpServices();
    auto* web = qobject_cast<PrivilegedService*>(manager.firstServiceNamed("Nginx"));
    ASSERT_NE(web, nullptr);
    web->retryDelay = std::chrono::milliseconds(100);
    manager.startAll();
    ASSERT_TRUE(waitFor([&] {
        return web->statusReason() == "Nginx is run by another account on this computer" &&
               web->logs().contains("Nginx tries again in");
    })) << web->logs().toStdString();
    EXPECT_TRUE(
        web->logs().contains(QString("Nginx is not started: Port %1 is in use by another account").arg(ports.http)))
        << web->logs().toStdString();

    // The map changes as soon as the started server is reported, its PID file written.
    const QString shop = base() + "/config/tessik/Sites/shop";
    qint64 started = 0;
    const QMetaObject::Connection changeMap = QObject::connect(web, &Service::statusChanged, [&](ServiceStatus now) {
        if (now != ServiceStatus::active || started) return;
        // The helper's report of the start may come before its reply, which writes the PID file.
        const std::optional<qint64> master = trackedPid(web->pidFilePath(), "nginx");
        if (!master) return;
        started = *master;
        QDir().mkpath(shop);
        plix::testing::writeFile((shop + "/index.php").toStdString(),
                                 "<?php echo 'Hello from ', basename(__DIR__), ' on PHP ', PHP_MAJOR_VERSION, '.', "
                                 "PHP_MINOR_VERSION;");
        updateSiteRootMap();
    });
    otherAccount.reset();
    ASSERT_TRUE(waitFor([&] { return started != 0; })) << web->logs().toStdString() << helperLog().toStdString();
    QObject::disconnect(changeMap);

    auto page = [&](const QString& site) {
        return output("curl",
                      {"-s", "--max-time", "10", "--resolve", QString("%1.test:%2:127.0.0.1").arg(site).arg(ports.http),
                       QString("http://%1.test:%2/").arg(site).arg(ports.http)});
    };
    EXPECT_TRUE(waitFor([&] { return page("shop") == "Hello from shop on PHP 8.2"; }))
        << page("shop").toStdString() << helperLog().toStdString();
    EXPECT_EQ(page("blog"), "Hello from blog on PHP 8.2");
    // The master that took the new map is the one the retry started: no hangup ended it, nothing started it again.
    EXPECT_EQ(trackedPid(web->pidFilePath(), "nginx"), started);
    EXPECT_EQ(web->status(), ServiceStatus::active);
    EXPECT_FALSE(helperLog().contains("Process Nginx failed")) << helperLog().toStdString();
    EXPECT_TRUE(web->statusReason().isEmpty());
    scripting->stop();
}
