// The add-site wizard end to end, as root, on the real web stack: the real helper reloads nginx when the
// product's command-line tool asks the application (this test) through its scripting socket, php-fpm 8.2 serves the
// sites, and a loopback git daemon stands in for the code host. A framework app is cloned and set up (HTTPS,
// Composer, .env, SQLite, mail, migrations), a failed step is started over, and a folder is linked with HTTPS.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/base/Paths.h"
#include "app/scripting/ScriptingCommands.h"
#include "app/foundation/ServiceSignals.h"
#include "app/base/TessikConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/newsite/WizardViewModel.h"
#include "app/newsite/tests/GitDaemon.h"
#include "helper/ClientRequirement.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/integration/FrameworkApp.h"
#include "tests/integration/SiteToolStack.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

QString base() { return Paths::shared().baseDir; }
QString text(const QString& path) { return QString::fromStdString(plix::testing::readFile(path.toStdString())); }
// The parent folder is made first, so a path in a folder that does not exist yet can be written,
// such as legacy/public/index.php below. Empty content still leaves a file, which is how the
// fail-migrations marker is set.
void write(const QString& path, const std::string& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    plix::testing::writeFile(path.toStdString(), content);
}

struct Run {
    // Stays -1 for a curl that crashed or was killed, which cannot be mistaken for one of curl's
    // own exit codes, as those start at 0.
    int status = -1;
    QString output;
};

Run curl(const QString& host, int port, const QString& ca) {
    const QString hostPort = QStringLiteral("%1:%2").arg(host).arg(port);
    QProcess process;
    // With -sS curl prints no progress but still its errors; merged into the output, they show up
    // in the message of a failed expectation.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start("curl", {"-sS", "--max-time", "5", "--cacert", ca, "--resolve", hostPort + ":127.0.0.1",
                           "https://" + hostPort + "/"});
    process.waitForFinished(30000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAll())};
}

QString shown(const WizardViewModel& wizard) { return wizard.installerOutput().plainText(); }

}  // namespace

TEST(WizardOnTheWebStack, CloneSetUpStartOverAndLink) {
    if (geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the helper reloads the web server as root";
    for (const char* tool : {"nginx", "php-fpm8.2", "php8.2", "curl", "git", "composer"}) {
        // The search covers these two folders only, not PATH, since the links made in bin below
        // name fixed paths in them.
        if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/usr/bin"}).isEmpty())
            PLIX_SKIP_ROOT_ONLY()
                << "nginx, php-fpm8.2, php8.2, curl, git and composer are needed (scripts/install-deps.sh)";
    }
    ::setenv("COMPOSER_ALLOW_SUPERUSER", "1", 1);
    plix::testing::SiteToolStack stack;
    // A fatal assertion inside start() returns only from start(); the wrapper ends this test as
    // well, so nothing below runs on a half-started stack.
    ASSERT_NO_FATAL_FAILURE(stack.start());
    const int httpsPort = stack.httpsPort;

    // PHP 8.2 of the distribution as the installed and global version; the tool, PHP and Composer in bin.
    const QString bin = Paths::ensuredFolder("bin", base());
    // The names are appended directly, so bin has to end in a slash. QFile::link does not replace
    // an existing file but returns false, so these lines also require that the names are still
    // free.
    ASSERT_TRUE(QFile::link(PLIX_TOOL, bin + "plix"));
    ASSERT_TRUE(QFile::link("/usr/bin/php8.2", bin + "php82"));
    ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", bin + "php82-fpm"));
    ASSERT_TRUE(QFile::link("/usr/bin/composer", bin + "composer"));
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    const QString sites = QString::fromStdString(plix::testing::makeTempDir("sites"));
    platform::UserDefaults::standard().set("plix_sites_path", sites);

    // Links live in the site tool's own folder; the clones go to the parked sites folder.
    plix::testing::SiteToolStack::editSiteToolConfig(
        [&](nlohmann::ordered_json& config) { config["paths"].push_back(sites.toStdString()); });
    auto scripting = startScriptingServer();
    ASSERT_NE(scripting, nullptr);

    const QString origin = QString::fromStdString(plix::testing::makeTempDir("origin"));
    // The work folder is committed and then cloned bare, so the daemon serves served/shop.git and
    // never the working copy.
    plix::testing::writeFrameworkApp(origin + "/work", true);
    plix::testing::git(origin + "/work", {"init", "-q", "-b", "main"});
    plix::testing::git(origin + "/work", {"add", "."});
    plix::testing::git(origin + "/work", {"commit", "-q", "-m", "The shop"});
    plix::testing::git(origin, {"clone", "-q", "--bare", origin + "/work", origin + "/served/shop.git"});
    // Has to live past the start over below, which clones from it a second time.
    plix::testing::GitDaemon daemon(origin + "/served");
    const QString folder = TessikConfig::folder();
    const QString ca = folder + "CA/PlixCA.crt";

    // Clone, then a set-up whose migrations fail.
    WizardViewModel wizard([](const PromptBuildStart&) {});
    // The name decides both the folder, sites/shop, and the host, shop.test, that the checks below
    // look for.
    wizard.setName("shop");
    wizard.setCloneRepository(daemon.url("shop.git"));
    wizard.startClone();
    ASSERT_TRUE(waitUntil([&] { return wizard.cloneSetupPlan() != nullptr; }, 60000)) << shown(wizard).toStdString();
    CloneSetupPlan* plan = wizard.cloneSetupPlan();
    // The test has set none of these choices: they are what the plan proposes by itself after the
    // clone.
    EXPECT_EQ(plan->choices().phpVersion, "8.2");
    EXPECT_TRUE(plan->choices().secure);
    EXPECT_EQ(plan->choices().database, "sqlite");
    QStringList ids;
    for (const auto& step : cloneSetupSteps(*plan)) ids << step.id;
    // The lists are compared in order, so a step added, dropped or moved fails here. With
    // "migrate" last, its failure below leaves the results of the earlier steps in place.
    EXPECT_EQ(ids, (QStringList{"secure", "composer", "env", "key", "database", "mail", "migrate"}));
    write(QDir::homePath() + "/fail-migrations", "");
    wizard.runCloneSetup();
    // A failed run ends the wait just as a successful one does, so the outcome is checked
    // separately afterwards.
    ASSERT_TRUE(waitUntil([&] { return !wizard.isBusy(); }, 180000)) << shown(wizard).toStdString();
    EXPECT_TRUE(wizard.hasError());
    EXPECT_EQ(wizard.cloneHint(),
              "“Migrating the database” failed. Start over to clone it again and change the setup, or "
              "keep the clone as it is.");
    EXPECT_TRUE(shown(wizard).contains("the fixture refuses to migrate")) << shown(wizard).toStdString();
    // The certificate and the vendor folder show that the steps before the migration took effect,
    // and give the start over something to undo.
    EXPECT_TRUE(QFileInfo(folder + "Certificates/shop.test.crt").isFile());
    EXPECT_TRUE(QFileInfo(sites + "/shop/vendor/autoload.php").isFile()) << shown(wizard).toStdString();

    // Start over: the companion unsecures the site, the folder goes and the same choices come back.
    wizard.startOver();
    // Not being busy is not enough: the new clone must also have produced its set-up plan.
    ASSERT_TRUE(waitUntil([&] { return !wizard.isBusy() && wizard.cloneSetupPlan() != nullptr; }, 60000))
        << shown(wizard).toStdString();
    EXPECT_FALSE(wizard.hasError()) << shown(wizard).toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder + "Certificates/shop.test.crt"));
    EXPECT_FALSE(QFileInfo::exists(folder + "Nginx/shop.test"));
    // The shop folder itself is back from the second clone, so the missing vendor folder is what
    // tells that the old one was removed.
    EXPECT_FALSE(QFileInfo::exists(sites + "/shop/vendor"));
    EXPECT_EQ(wizard.cloneSetupPlan(), plan);
    // The certificate and the dependencies are gone, so no step may still count as completed when
    // the set-up runs again.
    EXPECT_TRUE(plan->choices().completed.isEmpty());

    // The marker goes only after the start over, so the same choices now run through to the end.
    QFile::remove(QDir::homePath() + "/fail-migrations");
    wizard.runCloneSetup();
    ASSERT_TRUE(waitUntil([&] { return !wizard.isBusy(); }, 180000)) << shown(wizard).toStdString();
    EXPECT_TRUE(wizard.isFinished()) << shown(wizard).toStdString();
    EXPECT_FALSE(wizard.hasError()) << shown(wizard).toStdString();
    const QString env = text(sites + "/shop/.env");
    EXPECT_TRUE(env.contains("MAIL_HOST=127.0.0.1")) << env.toStdString();
    EXPECT_TRUE(env.contains("DB_DATABASE=database/database.sqlite")) << env.toStdString();
    const QString expected = "Shop at https://shop.test over on, database migrated, key set";
    // Asked repeatedly, because a reloaded nginx may take a moment to serve the new site. The
    // failure message sends a fresh request, so it can show a later answer than the one that timed
    // out.
    EXPECT_TRUE(waitUntil([&] { return curl("shop.test", httpsPort, ca).output.contains(expected); }))
        << curl("shop.test", httpsPort, ca).output.toStdString() << text(stack.errorLog).toStdString();

    // Link: a folder elsewhere, secured and isolated to 8.2, answers over https.
    const QString legacy = QString::fromStdString(plix::testing::makeTempDir("legacy")) + "/legacy";
    // The folder lies outside the parked sites folder, so only the link can make it reachable. Its
    // page prints the HTTPS variable, "on" over TLS and "http" when unset, then the PHP version:
    // "Legacy over " + "on" + " on PHP " + "8.2" gives the doubled "on on" expected below.
    write(
        legacy + "/public/index.php",
        "<?php echo 'Legacy over ', $_SERVER['HTTPS'] ?? 'http', ' on PHP ', PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION;");
    WizardViewModel linker([](const PromptBuildStart&) {});
    linker.setName("legacy");
    linker.setLinkedPath(legacy);
    linker.setLinkedSecure(true);
    linker.setLinkedPHPVersion("8.2");
    linker.link();
    ASSERT_TRUE(waitUntil([&] { return !linker.isBusy(); }, 60000));
    EXPECT_TRUE(linker.isFinished());
    EXPECT_FALSE(linker.hasError()) << shown(linker).toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return curl("legacy.test", httpsPort, ca).output.contains("Legacy over on on PHP 8.2");
    })) << curl("legacy.test", httpsPort, ca).output.toStdString();

    // The scripting server stays up until the last wizard run and request are over.
    scripting->stop();
}
