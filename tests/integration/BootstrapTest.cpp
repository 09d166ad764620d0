// The start-up sequence in the test's private home and base folder, with the helper step failing (no helper can be
// installed here), so the launch goes on to the tools and the start-up file lines.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "app/base/Paths.h"
#include "app/foundation/Bootstrap.h"
#include "app/foundation/tests/StandInBootstrap.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/process/ShellStartup.h"
#include "app/helperclient/HelperInstallation.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

QString base() { return Paths::shared().baseDir; }

// The layout a start leaves behind.
QStringList missingFiles() {
    const QString version = RuntimeCatalogue::preferredPhpVersion();
    const QString digits = QString(version).remove('.');
    QStringList missing;
    for (const QString& file :
         {QStringLiteral("config/nginx/plix.conf"), QStringLiteral("config/nginx/nginx.conf"),
          QStringLiteral("config/nginx/fastcgi_params"), QStringLiteral("config/dnsmasq/dnsmasq.conf"),
          QStringLiteral("config/tessik/config.json"), QStringLiteral("config/error_pages/__plix-502__.html"),
          QStringLiteral("config/error_pages/502-handler.conf"),
          QStringLiteral("config/fpm/") + version + QStringLiteral("-fpm.conf"),
          QStringLiteral("config/php/") + digits + QStringLiteral("/php.ini"), QStringLiteral("bin/quandor")}) {
        if (!QFileInfo(base() + "/" + file).isFile()) missing << file;
    }
    if (!QFileInfo(base() + "/Log").isDir()) missing << "Log/";
    if (!(QFileInfo(base() + "/bin/quandor").permissions() & QFile::ExeOther)) missing << "bin/quandor mode 0755";
    return missing;
}

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(Bootstrap, EveryStartLaysOutTheConfigurationAndToolsAndWritesThePathLinesOnce) {
    ::setenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE, 1);
    ::setenv("PLIX_SYSTEM_ROOT", plix::testing::makeTempDir("sys").c_str(), 1);
    ::setenv("PLIX_PROMPT_COMMAND", "/bin/false", 1);
    ShellStartup::userShellPath = [] { return QStringLiteral("/bin/bash"); };
    struct LoginShellAfter {
        ~LoginShellAfter() {
            ShellStartup::userShellPath = [] { return userLoginShellPath(); };
        }
    } loginShellAfter;
    const std::string rc = QDir::homePath().toStdString() + "/.bashrc";
    const std::string userLines = "case $- in\n    *i*) ;;\n      *) return;;\nesac\nalias ll='ls -l'\n";
    plix::testing::writeFile(rc, userLines);

    int finished = 0;
    // The services' list is set up from the whole configuration, before the helper step.
    int written = 0;
    QStringList missingWhenWritten{"not called"};
    const Bootstrap bootstrap = plix::testing::standInBootstrap();
    auto start = [&] {
        bootstrap.initialize(
            [&] {
                EXPECT_EQ(++written, finished + 1) << "once per start, before the helper step";
                missingWhenWritten = missingFiles();
            },
            [&] {
                ++finished;
                bootstrap.linkBundledBinaries();
            });
    };
    ::testing::internal::CaptureStdout();
    start();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(finished, 1) << "a failed helper installation lets the launch go on";
    // All of the configuration; the tools are linked after the helper step.
    EXPECT_EQ(missingWhenWritten, (QStringList{"bin/quandor", "bin/quandor mode 0755"}))
        << missingWhenWritten.join(", ").toStdString();
    EXPECT_TRUE(missingFiles().isEmpty()) << missingFiles().join(", ").toStdString() << "\n" << out;
    EXPECT_LT(out.find("Starting initialize method"), out.find("Ensuring helper tool is installed"));
    const std::string first = plix::testing::readFile(rc);
    EXPECT_EQ(count(first, "# Plix injected PHP binary."), 1u) << first;
    // PHP reads Plix's ini files through the bin folder's wrappers: no variable of an ini folder in the file.
    EXPECT_EQ(count(first, "INI_SCAN_DIR"), 0u) << first;
    EXPECT_NE(first.find(userLines), std::string::npos) << "the user's lines stay as they were";
    // Composer is the distribution's: the base folder's bin gets a launcher of it that runs from there.
    EXPECT_EQ(out.find("Missing resource composer"), std::string::npos) << out;
    QProcess composer;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("COMPOSER_ALLOW_SUPERUSER", "1");
    composer.setProcessEnvironment(environment);
    composer.start(base() + "/bin/composer", {"--version", "--no-ansi"});
    ASSERT_TRUE(composer.waitForFinished(60000));
    EXPECT_TRUE(composer.readAllStandardOutput().startsWith("Composer version 2."))
        << composer.readAllStandardError().toStdString();

    // An edit of a file written only when missing survives the next start.
    const std::string nginxConf = (base() + "/config/nginx/nginx.conf").toStdString();
    plix::testing::writeFile(nginxConf, plix::testing::readFile(nginxConf) + "# edited\n");
    ::testing::internal::CaptureStdout();
    start();
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(finished, 2);
    EXPECT_TRUE(missingFiles().isEmpty()) << missingFiles().join(", ").toStdString();
    EXPECT_EQ(plix::testing::readFile(rc), first);
    EXPECT_NE(plix::testing::readFile(nginxConf).find("# edited\n"), std::string::npos);
}

TEST(Bootstrap, OnboardingCountsAsDoneOnlyByItsStoredFlagOrAnEarlierSetUp) {
    // The probe is the process's: later cases ask the real one, whatever this one ends with.
    struct RealProbeAfter {
        ~RealProbeAfter() {
            HelperInstallationCache::shared().probe = probeHelperInstallation;
            HelperInstallationCache::shared().invalidate();
        }
    } realProbeAfter;
    const QString root = QString::fromStdString(plix::testing::makeTempDir("sys"));
    ::setenv("PLIX_SYSTEM_ROOT", root.toLocal8Bit().constData(), 1);
    auto& defaults = platform::UserDefaults::standard();
    HelperInstallationCache::shared().probe = [] { return HelperInstallationCache::Status{true, true}; };
    HelperInstallationCache::shared().invalidate();
    defaults.set("onboarding_completed", false);
    EXPECT_FALSE(Bootstrap::isOnboardingCompleted()) << "a stored false wins even with the helper installed";
    defaults.remove("onboarding_completed");
    EXPECT_TRUE(Bootstrap::isOnboardingCompleted());
    EXPECT_EQ(defaults.object("onboarding_completed"), QVariant(true));

    HelperInstallationCache::shared().probe = [] { return HelperInstallationCache::Status{}; };
    HelperInstallationCache::shared().invalidate();
    defaults.remove("onboarding_completed");
    EXPECT_FALSE(Bootstrap::isOnboardingCompleted());
    EXPECT_FALSE(defaults.contains("onboarding_completed"));
    QDir().mkpath(root + "/etc/sudoers.d");
    plix::testing::writeFile(
        (root + "/etc/sudoers.d/plix").toStdString(),
        ("u ALL=(root) NOPASSWD: " + Paths::resourcesDir() + "/bin/nginx, /bin/kill\n").toStdString());
    EXPECT_TRUE(Bootstrap::isOnboardingCompleted());

    EXPECT_FALSE(Bootstrap::hasTessikConfigFolder());
    QDir().mkpath(QDir::homePath() + "/.config/tessik");
    EXPECT_TRUE(Bootstrap::hasTessikConfigFolder());
}
