// The service signals against the real helper, a real web server and real FPM, in a private process namespace: the
// by-name kills match every process of those names that ps lists, and inside the namespace that is only the
// test's own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/ServiceSignals.h"
#include "app/services/ServicesManager.h"
#include "app/services/ServiceProcessKill.h"
#include "app/process/tests/ShellTestSupport.h"
#include "helper/ClientRequirement.h"
#include "tests/integration/HelperInstallerUnderTest.h"
#include "tests/integration/SitesHttpPort.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

// Asks Paths on every call instead of keeping a copy, so the paths built below follow whatever
// Paths holds at that moment.
QString base() { return Paths::shared().baseDir; }
QString ownExecutable() { return QString::fromStdString(plix::testing::ownExecutable()); }

QString text(const QString& path) { return QString::fromStdString(plix::testing::readFile(path.toStdString())); }

}  // namespace

// Starts this same executable again inside a new process namespace, filtered to the InPidNamespace
// test, and judges it by exit code and printed output. PLIX_IN_PID_NAMESPACE is what lets the
// inner test run; in an ordinary run of the whole suite it skips itself.
TEST(ServiceSignals, RunInAPrivateProcessNamespace) {
    if (geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the helper signals as root";
    if (QStandardPaths::findExecutable("nginx", {"/usr/sbin"}).isEmpty() ||
        QStandardPaths::findExecutable("php-fpm8.2", {"/usr/sbin"}).isEmpty()) {
        PLIX_SKIP_ROOT_ONLY() << "nginx and php-fpm8.2 are needed (scripts/install-deps.sh)";
    }
    auto chain = helper::checkRootOwnedChain(ownExecutable());
    ASSERT_TRUE(chain) << "the tests run from a root-owned copy: " << chain.error().toStdString();
    QProcess inner;
    // One merged stream, because the checks below search it both for unshare's own error message
    // and for the summary googletest prints.
    inner.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PLIX_IN_PID_NAMESPACE", "1");
    inner.setProcessEnvironment(environment);
    // unshare does not enter the new process namespace itself, only its children do, hence --fork.
    // --mount-proc mounts a matching /proc; without it ps would go on listing the host's
    // processes. The test becomes process 1 in there, so when it exits the kernel ends whatever is
    // still running in the namespace.
    inner.start("unshare", {"--pid", "--fork", "--mount-proc", ownExecutable(), "--gtest_filter=InPidNamespace.*"});
    ASSERT_TRUE(inner.waitForFinished(120000));
    const QString output = QString::fromUtf8(inner.readAll());
    // Looked at before the exit code: a refused unshare also exits with an error, and that has to
    // count as a skip, not as a failure.
    if (output.contains("unshare failed"))
        PLIX_SKIP_ROOT_ONLY() << "no process namespaces here: " << output.toStdString();
    EXPECT_EQ(inner.exitCode(), 0) << output.toStdString();
    // Exit code 0 is not enough, since googletest also returns it when the inner test skipped
    // itself or the filter matched nothing. Only a test that really ran and passed gives a count
    // of 1 here.
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
}

TEST(InPidNamespace, ReloadByThePidFileThenForceKillOfEveryServiceProcess) {
    if (qEnvironmentVariableIsEmpty("PLIX_IN_PID_NAMESPACE"))
        GTEST_SKIP() << "runs inside RunInAPrivateProcessNamespace";
    // Both variables are set before the installer starts, because a QProcess without an
    // environment of its own inherits this process's.
    const QString root = QString::fromStdString(plix::testing::makeTempDir("sys"));
    ::setenv("PLIX_SYSTEM_ROOT", root.toLocal8Bit().constData(), 1);
    // The templates of the build: the root-owned copy's share/plix holds only what the installer takes.
    ::setenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE, 1);
    // The real installer (as root, no prompt needed) starts the helper; this test then takes the application's place.
    QProcess installer;
    installer.setProcessChannelMode(QProcess::MergedChannels);
    installer.start(plix::testing::helperInstallerUnderTest(), {"install"});
    ASSERT_TRUE(installer.waitForFinished());
    ASSERT_EQ(installer.exitCode(), 0) << installer.readAll().toStdString();
    // Names this test's executable and user ID 0, the identity under which the test runs. It is
    // written after the installer has finished, so that this is the content left in place.
    plix::testing::writeFile((root + "/etc/de.tarvimox.plix.helper/authorized-clients.plist").toStdString(),
                             ("<plist><dict><key>ExecutablePath</key><string>" + ownExecutable() +
                              "</string><key>UserIDs</key><array><integer>0</integer></array></dict></plist>")
                                 .toStdString());

    // A fatal assertion inside a called function only leaves that function; the wrapper makes it
    // end this test as well. The port is settled before the configuration files are written.
    ASSERT_NO_FATAL_FAILURE(plix::testing::useSitesHttpPort(plix::testing::freeLoopbackPort()));
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::writeNginxBaseConfig();
    ServerConfiguration::writeErrorPages();
    ServerConfiguration::writeStudioNginxSnippet();
    PhpConfiguration::writeFpmConfig("8.2");
    PhpConfiguration::writePhpConfiguration("8.2");
    const QString errorLog = base() + "/Log/nginx-error.log";
    QProcess web;
    web.setProcessChannelMode(QProcess::ForwardedChannels);
    // "daemon off" keeps the nginx master as the direct child of this QProcess, so that its state
    // and exit status can be checked after the kill. The notice level is needed because nginx logs
    // "reconfiguring" at that level.
    web.start("/usr/sbin/nginx", {"-e", errorLog, "-g", "daemon off; error_log " + errorLog + " notice;", "-c",
                                  base() + "/config/nginx/nginx.conf"});
    ASSERT_TRUE(web.waitForStarted());
    // waitForStarted only tells that the program was launched. The reload goes by the pid file,
    // which nginx writes later.
    ASSERT_TRUE(waitUntil([&] { return trackedPid(base() + "/.pid/nginx.pid", "nginx").has_value(); }))
        << text(errorLog).toStdString();

    bool reloaded = false;
    reloadNginx([&] { reloaded = true; });
    // Both are needed: the callback alone does not show that nginx acted on the signal, the log
    // line does.
    ASSERT_TRUE(waitUntil([&] { return reloaded && text(errorLog).contains("reconfiguring"); }))
        << text(errorLog).toStdString();

    QProcess fpm;
    fpm.setProcessChannelMode(QProcess::ForwardedChannels);
    // -F keeps the FPM master in the foreground as this QProcess's child, and -R allows a pool to
    // run as root, which FPM otherwise refuses.
    fpm.start("/usr/sbin/php-fpm8.2",
              {"-F", "-R", "-y", base() + "/config/fpm/8.2-fpm.conf", "-c", base() + "/config/php/82/php.ini"});
    ASSERT_TRUE(fpm.waitForStarted());
    // Waits for a pool worker's process title, a sign that the master is past its start-up. A
    // SIGTERM before its handlers are installed would end it by the signal and not by an orderly
    // exit.
    ASSERT_TRUE(waitUntil([&] {
        QProcess ps;
        ps.start("ps", {"-eo", "args"});
        ps.waitForFinished();
        return ps.readAll().contains("php-fpm: pool");
    }));

    ServicesManager::shared().setUpServices();
    Service* webService = ServicesManager::shared().firstServiceNamed("Nginx");
    Service* resolver = ServicesManager::shared().firstServiceNamed("DNSMasq");
    ASSERT_TRUE(webService && resolver);
    // Set by hand so that the inactive status expected later is a real change. No resolver is
    // started in this test; only its recorded status is checked.
    webService->setStatus(ServiceStatus::active);
    resolver->setStatus(ServiceStatus::active);
    forceKillServiceProcesses();
    ASSERT_TRUE(waitUntil([&] { return web.state() == QProcess::NotRunning && fpm.state() == QProcess::NotRunning; }));
    // The web server is the helper's to kill; the pool is the application's own, ended by SIGTERM, which FPM
    // answers with its orderly exit.
    EXPECT_EQ(web.exitStatus(), QProcess::CrashExit);
    // Qt reports CrashExit for a process ended by a signal, so NormalExit shows that FPM handled
    // SIGTERM itself. The exit code below has a meaning only in that case.
    EXPECT_EQ(fpm.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(fpm.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] {
        return webService->status() == ServiceStatus::inactive && resolver->status() == ServiceStatus::inactive;
    }));
    // SIGKILL is delivered asynchronously: a signalled worker may still be on its way out for a moment.
    QString left;
    // left keeps the last listing, so a failure prints the processes that were still there.
    EXPECT_TRUE(waitUntil([&] {
        QProcess ps;
        ps.start("ps", {"-eo", "args"});
        ps.waitForFinished();
        left = QString::fromUtf8(ps.readAll());
        return !left.contains("nginx: worker") && !left.contains("php-fpm: pool");
    })) << left.toStdString();
}
