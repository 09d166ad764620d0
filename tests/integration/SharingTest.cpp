// Sharing a site end to end, as an unprivileged user: a PHP site served by nginx and php-fpm8.2 under a .test name
// that dnsmasq resolves, the built ravlin in the base folder's bin, the loopback tunnel server and the platform
// fake. The share controller reaches `running` with the public URL, a visitor gets the site's page through the
// tunnel server, the dashboard answers, and no client is left after a stop nor after a quit while sharing.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/integrations/CredentialStore.h"
#include "app/integrations/RavlinConfiguration.h"
#include "app/integrations/RavlinShare.h"
#include "app/sites/TessikSite.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/ProcessTable.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/UnprivilegedRun.h"
#include "tunnel/client/tests/support/Nginx.h"
#include "tunnel/client/tests/support/TestServer.h"
#include "tunnel/commands/tests/support/FakePlatform.h"
#include "tunnel/commands/tests/support/GroupChild.h"

namespace plix {
namespace {

using plix::testing::makeTempDir;
using plix::testing::writeFile;
using Phase = RavlinShareController::Phase;

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    process.waitForFinished(90000);
    return QString::fromUtf8(process.readAll());
}

using Child = ravlin::testing::GroupChild;

// Every live process running the given executable (zombies do not count).
QList<int> processesOf(const QString& executable) {
    QList<int> found;
    for (const plix::testing::ProcessEntry& process : plix::testing::processTable()) {
        if (process.state == 'Z') continue;
        if (QFileInfo("/proc/" + QString::number(process.pid) + "/exe").symLinkTarget() == executable)
            found << process.pid;
    }
    return found;
}

TEST(Sharing, ASiteSharedFromPlixIsReachableThroughTheTunnelAndNoClientOutlivesAStopOrAQuit) {
    for (const char* program : {"/usr/sbin/php-fpm8.2", "/usr/sbin/dnsmasq", "/usr/sbin/nginx", "/usr/bin/curl"})
        if (::access(program, X_OK) != 0) GTEST_SKIP() << program << " is needed (scripts/install-deps.sh)";
    // Run as another user, the copies in a folder it can reach stand for the build's programs.
    const char* testServer =
        std::getenv("RAVLIN_TESTSERVER_COPY") ? std::getenv("RAVLIN_TESTSERVER_COPY") : RAVLIN_TESTSERVER;
    if (::access(testServer, X_OK) != 0)
        GTEST_SKIP() << "the loopback tunnel server needs Go (scripts/install-deps.sh)";
    if (::geteuid() == 0) {
        // The programs under test, where the unprivileged user can reach them wherever the build lies.
        const std::string folder = plix::testing::makeRootOwnedFolder();
        std::filesystem::permissions(folder, std::filesystem::perms(0711));
        for (auto [source, name] : {std::pair{RAVLIN, "ravlin"}, std::pair{RAVLIN_TESTSERVER, "ravlin-testserver"}}) {
            std::filesystem::copy_file(source, folder + "/" + name);
            std::filesystem::permissions(folder + "/" + name, std::filesystem::perms(0755));
        }
        ::setenv("PLIX_SHARING_RAVLIN", (folder + "/ravlin").c_str(), 1);
        ::setenv("RAVLIN_TESTSERVER_COPY", (folder + "/ravlin-testserver").c_str(), 1);
        const bool ranElsewhere = plix::testing::rerunAsUnprivilegedUser();
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(ranElsewhere);
        return;
    }
    const QString ravlin =
        qEnvironmentVariableIsSet("PLIX_SHARING_RAVLIN") ? qEnvironmentVariable("PLIX_SHARING_RAVLIN") : RAVLIN;
    CredentialStore::setShared(std::make_unique<MemoryCredentialStore>());

    // The outside world: the platform, the tunnel server routing visitors by Host, the resolver, the site.
    ravlin::commands::testing::FakePlatform platform;
    platform.setToken("share-token-1234", true, false);
    ravlin::testing::TestServer server;
    server.command({{"cmd", "route"}, {"host", "share.test"}});
    const int visitorPort = server.waitEvent("routing").value("http", 0);
    const int dnsPort = plix::testing::freeLoopbackPortForTcpAndUdp();
    Child dns({"/usr/sbin/dnsmasq", "--keep-in-foreground", "--no-resolv", "--no-hosts", "--bind-interfaces",
               "--listen-address=127.0.0.1", "--port=" + std::to_string(dnsPort), "--address=/test/127.0.0.1",
               "--pid-file=", "--conf-file=/dev/null"});
    const std::string fpmFolder = makeTempDir("fpm");
    writeFile(fpmFolder + "/fpm.conf", "[global]\npid = " + fpmFolder + "/fpm.pid\nerror_log = " + fpmFolder +
                                           "/error.log\ndaemonize = no\n[site]\nlisten = " + fpmFolder +
                                           "/php.sock\npm = static\npm.max_children = 2\n");
    Child fpm({"/usr/sbin/php-fpm8.2", "-n", "-F", "-y", fpmFolder + "/fpm.conf"});
    ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(QString::fromStdString(fpmFolder + "/php.sock")); }, 60000));
    const std::string root = makeTempDir("blog");
    writeFile(root + "/index.php", "<?php echo 'Hello from PHP ', PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION;");
    ravlin::testing::Nginx nginx(
        root,
        "    index index.php;\n    location ~ \\.php$ {\n      include /etc/nginx/fastcgi_params;\n"
        "      fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
        "      fastcgi_pass unix:" +
            fpmFolder + "/php.sock;\n    }\n");
    ASSERT_TRUE(nginx.running()) << nginx.errorLog();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return run("dig",
                       {"+short", "+time=1", "+tries=1", "-p", QString::number(dnsPort), "@127.0.0.1", "blog.test"})
                .contains("127.0.0.1");
        },
        60000));

    // The user's tunnel-client account, as its sign-in leaves it, and the client in the base folder's bin.
    const QString home = QDir::homePath();
    QDir().mkpath(home + "/.ravlin");
    writeFile((home + "/.ravlin/config.yml").toStdString(),
              "platform_url: '" + platform.url() +
                  "'\nauth_token: 'share-token-1234'\nservers:\n  local:\n    host: '127.0.0.1'\n"
                  "    port: " +
                  std::to_string(server.port()) +
                  "\ndefault_server: 'local'\ndns: '127.0.0.1:" + std::to_string(dnsPort) + "'\n");
    QFile::setPermissions(home + "/.ravlin/config.yml", QFile::ReadOwner | QFile::WriteOwner);
    qputenv("RAVLIN_DISABLE_AUTOUPDATE", "1");
    qputenv("XDG_STATE_HOME", (home + "/state").toUtf8());
    QFile::remove(RavlinConfiguration::clientPath());
    ASSERT_TRUE(QFile::copy(ravlin, RavlinConfiguration::clientPath()));
    const QString client = QFileInfo(RavlinConfiguration::clientPath()).canonicalFilePath();

    // What the settings pane does first: the account's settings through `info`, cached with the token.
    const auto configuration = RavlinConfiguration::loadNow();
    ASSERT_TRUE(configuration.has_value()) << configuration.error().description().toStdString();
    EXPECT_EQ(configuration->token, "share-token-1234");
    EXPECT_EQ(configuration->default_server, "local");
    // The memory store answers within the call.
    std::optional<RavlinConfiguration> cached;
    RavlinConfiguration::cached([&](std::optional<RavlinConfiguration> copy) { cached = copy; });
    ASSERT_TRUE(cached.has_value());

    const QString site = QStringLiteral("http://blog.test:%1").arg(nginx.port());
    RavlinShareController& controller = RavlinManager::shared().controller(
        std::make_shared<TessikSite>(nullptr, "blog", QString(), site, QString::fromStdString(root) + "/", "8.2"));
    controller.start();
    EXPECT_EQ(controller.phase(), Phase::starting);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.phase() == Phase::running; }, 90000))
        << controller.phaseText().toStdString() << "\n"
        << controller.retainedOutput().toStdString();
    EXPECT_EQ(controller.phaseText(), "https://blog.share.test");
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.dashboardURL().has_value(); }, 60000));
    EXPECT_TRUE(controller.dashboardURL()->startsWith("http://127.0.0.1:")) << controller.dashboardURL()->toStdString();

    const QString port = QString::number(visitorPort);
    const QString page =
        run("curl", {"-s", "-i", "--max-time", "60", "--resolve", "blog.share.test:" + port + ":127.0.0.1",
                     "http://blog.share.test:" + port + "/"});
    EXPECT_TRUE(page.contains("HTTP/1.1 200")) << page.toStdString();
    EXPECT_TRUE(page.contains("Hello from PHP 8.2")) << page.toStdString();
    const QString dashboard = run(
        "curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "30", *controller.dashboardURL() + "/"});
    EXPECT_EQ(dashboard, "200");

    ASSERT_EQ(processesOf(client).size(), 1);
    controller.stop();
    EXPECT_EQ(controller.phase(), Phase::stopping);
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.phase() == Phase::idle; }, 60000))
        << controller.phaseText().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return processesOf(client).isEmpty(); }, 30000)) << "no client after the stop";

    // Quitting while sharing: the application's last turn kills the client.
    controller.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller.phase() == Phase::running; }, 90000))
        << controller.phaseText().toStdString();
    ASSERT_EQ(processesOf(client).size(), 1);
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec();
    EXPECT_TRUE(QTest::qWaitFor([&] { return processesOf(client).isEmpty(); }, 30000)) << "no client after the quit";
    CredentialStore::setShared(nullptr);
}

}  // namespace
}  // namespace plix
