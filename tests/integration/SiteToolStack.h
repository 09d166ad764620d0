/*
 * Brings up nginx, php-fpm and the helper for one test and takes them down when the object goes.
 * start() works in an order where later steps rest on earlier ones: the environment names the
 * private root before the installer runs, the ports are chosen before the nginx files are written,
 * and the files exist before the two servers start. It leaves the ports, the log path and both
 * processes in public fields, which a test reads only after start() has returned without a fatal
 * failure. The destructor works from the same fields.
 */
#pragma once
// The web stack the product's command-line tool drives, as root tests taking the application's place set it up:
// the real helper installed into a private system root with this executable as its application, the launch's
// nginx and PHP 8.2 files with nginx on free loopback ports (the site tool's per-site files use them too), and
// php-fpm 8.2 and nginx running until the stack goes.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <functional>
#include <memory>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/ServiceSignals.h"
#include "app/base/TessikConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "helper/ClientRequirement.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/integration/SitesHttpPort.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

namespace plix::testing {

inline QString fileText(const QString& path) { return QString::fromStdString(readFile(path.toStdString())); }

class SiteToolStack {
public:
    // Ends what it started, whatever the outcome of the test.
    ~SiteToolStack() {
        // A process that the test has already ended is skipped, so a test may stop nginx and
        // php-fpm itself and check how they went.
        for (QProcess* process : {&web, &fpm}) {
            if (process->state() == QProcess::NotRunning) continue;
            process->terminate();
            // The second wait collects the killed process, so no QProcess is destroyed while its
            // child still runs.
            if (!process->waitForFinished(10000)) process->kill(), process->waitForFinished();
        }
        QFile file(systemRoot + "/run/de.tarvimox.plix.helper.pid");
        if (!file.open(QIODevice::ReadOnly)) return;
        const pid_t pid = pid_t(file.readAll().trimmed().toInt());
        // Text that is no number gives 0, and kill() with 0 would signal this test's own process
        // group; 1 is the init process. Only a larger number is taken as the helper's.
        if (pid > 1) ::kill(pid, SIGKILL);
    }

    // Call with ASSERT_NO_FATAL_FAILURE.
    void start() {
        const QString ownExecutable = QString::fromStdString(plix::testing::ownExecutable());
        auto chain = helper::checkRootOwnedChain(ownExecutable);
        ASSERT_TRUE(chain) << "the tests run from a root-owned copy: " << chain.error().toStdString();
        systemRoot = QString::fromStdString(makeTempDir("sys"));
        ::setenv("PLIX_SYSTEM_ROOT", systemRoot.toLocal8Bit().constData(), 1);
        ::setenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE, 1);
        // The installer inherits the two variables set above, since a QProcess without an
        // environment of its own passes on this process's.
        QProcess installer;
        installer.setProcessChannelMode(QProcess::MergedChannels);
        installer.start(helperInstallerUnderTest(), {"install"});
        ASSERT_TRUE(installer.waitForFinished());
        ASSERT_EQ(installer.exitCode(), 0) << installer.readAll().toStdString();
        writeFile((systemRoot + "/etc/de.tarvimox.plix.helper/authorized-clients.plist").toStdString(),
                  ("<plist><dict><key>ExecutablePath</key><string>" + ownExecutable +
                   "</string><key>UserIDs</key><array><integer>0</integer></array></dict></plist>")
                      .toStdString());

        const QString base = Paths::shared().baseDir;
        httpPort = freeLoopbackPort();
        httpsPort = freeLoopbackPort();
        useSitesHttpPort(httpPort);
        // A fatal assertion in a called function returns from that function only, so the failure
        // has to be asked for here.
        if (::testing::Test::HasFatalFailure()) return;
        editSiteToolConfig([&](nlohmann::ordered_json& config) { config["https-port"] = httpsPort; });
        ServerConfiguration::writeNginxSiteConfig();
        ServerConfiguration::writeNginxBaseConfig();
        ServerConfiguration::writeErrorPages();
        ServerConfiguration::writeStudioNginxSnippet();
        PhpConfiguration::writeFpmConfig("8.2");
        PhpConfiguration::writePhpConfiguration("8.2");
        // The link may be made before php-fpm has created the socket it names. QFile::link fails
        // on an existing name, so start() works once per base folder.
        ASSERT_TRUE(QFile::link(base + "/plix82.sock", base + "/plix.sock"));

        fpm.setProcessChannelMode(QProcess::ForwardedChannels);
        fpm.start("/usr/sbin/php-fpm8.2",
                  {"-F", "-R", "-y", base + "/config/fpm/8.2-fpm.conf", "-c", base + "/config/php/82/php.ini"});
        ASSERT_TRUE(fpm.waitForStarted());
        errorLog = base + "/Log/nginx-error.log";
        web.setProcessChannelMode(QProcess::ForwardedChannels);
        // With "daemon off;" nginx stays in the foreground, so terminate() on this QProcess
        // reaches the master process itself.
        web.start("/usr/sbin/nginx", {"-e", errorLog, "-g", "daemon off;", "-c", base + "/config/nginx/nginx.conf"});
        ASSERT_TRUE(web.waitForStarted());
        ASSERT_TRUE(waitUntil([&] { return trackedPid(base + "/.pid/nginx.pid", "nginx").has_value(); }))
            << fileText(errorLog).toStdString();
    }

    // The site tool's config.json, changed in place.
    static void editSiteToolConfig(const std::function<void(nlohmann::ordered_json&)>& edit) {
        const QString path = TessikConfig::folder() + "config.json";
        // The whole file is parsed and written back, so keys that the edit does not touch keep
        // their values and their order.
        auto config = nlohmann::ordered_json::parse(fileText(path).toStdString());
        edit(config);
        writeFile(path.toStdString(), config.dump(2));
    }

    QString systemRoot;
    int httpPort = 0;
    int httpsPort = 0;
    QString errorLog;
    QProcess fpm;
    QProcess web;
};

}  // namespace plix::testing
