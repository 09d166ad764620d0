/*
 * Checks the configuration files written for each PHP version below the base folder, and the
 * choice of a PHP binary for a version range. The tests prepare files in that folder, call a
 * writer and read the result back, so the order of steps within a test matters: most writers leave
 * an existing file alone, while the certificate bundle is built anew. Some tests also count on
 * starting without files of earlier ones, such as installed binaries. Templates come from the
 * resources folder, which two tests redirect through PLIX_RESOURCES_DIR.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/utsname.h>

#include "app/base/Paths.h"
#include "app/php/records/PhpConfiguration.h"
#include "helper/messages/SystemRoot.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

QString base() { return Paths::shared().baseDir; }
// Takes a path relative to the base folder, unlike write(), which needs the full path.
QString read(const QString& relative) {
    return QString::fromStdString(plix::testing::readFile((base() + "/" + relative).toStdString()));
}
// Makes missing parent folders first. The content is passed as bytes, so that text which is not
// valid UTF-8 reaches the file unchanged.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    plix::testing::writeFile(path.toStdString(), bytes.toStdString());
}
QString resource(const QString& relative) {
    return QString::fromStdString(plix::testing::readFile((Paths::resourcesDir() + "/" + relative).toStdString()));
}
// Makes a version count as installed, which takes both files: "8.3" gives php83 and php83-fpm.
// Removing one of them undoes it.
void install(const QString& version) {
    QString digits = QString(version).remove('.');
    write(base() + "/bin/php" + digits, "#!/bin/sh\n");
    write(base() + "/bin/php" + digits + "-fpm", "#!/bin/sh\n");
}

}  // namespace

TEST(PhpConfiguration, PoolsAreWrittenOnceWithTheVersionsSockets) {
    PhpConfiguration::writeFpmConfig("8.4");
    PhpConfiguration::writeDebugFpmConfig("8.4");
    QString pool = read("config/fpm/8.4-fpm.conf");
    EXPECT_TRUE(pool.contains("listen = " + base() + "/plix84.sock\n"));
    // FPM started as the user notes a "user" line as ignored at every start; as root it needs one.
    EXPECT_EQ(pool.contains("\nuser = " + Paths::shared().userName + "\n"), ::geteuid() == 0) << pool.toStdString();
    EXPECT_EQ(pool.contains("\nuser = "), ::geteuid() == 0) << pool.toStdString();
    EXPECT_EQ(read("config/fpm/8.4-fpm-debug.conf").contains("\nuser = "), ::geteuid() == 0);
    // No placeholder may remain, nor a socket name without the version's digits, which several
    // versions would share.
    EXPECT_FALSE(pool.contains("PLIX_") || pool.contains("/plix.sock"));
    QString debug = read("config/fpm/8.4-fpm-debug.conf");
    EXPECT_TRUE(debug.contains("listen = " + base() + "/plix-debug84.sock\n"));
    EXPECT_TRUE(debug.contains("error_log = " + base() + "/Log/php-fpm-debug.log\n"));

    // An edited pool survives the next write; removing the file is what brings the template's
    // content back.
    write(base() + "/config/fpm/8.4-fpm.conf", "; edited\n");
    PhpConfiguration::writeFpmConfig("8.4");
    EXPECT_EQ(read("config/fpm/8.4-fpm.conf"), "; edited\n");
    QFile::remove(base() + "/config/fpm/8.4-fpm.conf");
    PhpConfiguration::writeFpmConfig("8.4");
    EXPECT_TRUE(read("config/fpm/8.4-fpm.conf").contains("/plix84.sock"));
}

// The debug pool's Xdebug: the bundled build, else the distribution's, else none, so that the pool still starts.
TEST(PhpConfiguration, XdebugIniNamesTheBundledOrTheDistributionsBuildOrNone) {
    const bool ci = qEnvironmentVariable("CI") == "true";
    // A missing package fails the test on CI, where it is expected to be installed, and skips it
    // elsewhere.
    if (!QFileInfo("/usr/lib/php/20220829/xdebug.so").isFile()) {
        if (ci) FAIL() << "php8.2-xdebug is installed by scripts/install-deps.sh";
        GTEST_SKIP() << "php8.2-xdebug is needed (scripts/install-deps.sh)";
    }
    // A separate templates folder allows a bundled build to be put in place for 8.4 alone. The
    // real debug.ini has to be copied before PLIX_RESOURCES_DIR is set, because resourcesDir() is
    // still needed to find it.
    const QString templates = QString::fromStdString(plix::testing::makeTempDir("resources"));
    write(templates + "/config/php/debug.ini", QByteArray::fromStdString(plix::testing::readFile(
                                                   (Paths::resourcesDir() + "/config/php/debug.ini").toStdString())));
    qputenv("PLIX_RESOURCES_DIR", templates.toUtf8());
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    const QString machine = QString::fromLatin1(host.machine);
    // A bundled build is named after the digits and the machine type, so on x86_64 version 8.4
    // needs xdebug-84-x86_64.so. Its content does not matter here, just that the file exists.
    const QString bundled = templates + "/xdebug/xdebug-84-" + machine + ".so";
    write(bundled, "ELF");
    // Only the name is made, not the file: version 8.2 has no bundled build and must fall back to
    // the distribution's.
    const QString missingBundled = templates + "/xdebug/xdebug-82-" + machine + ".so";
    // The distribution's build as the test's system root shows it.
    const QString distribution = helper::SystemRoot::fromEnvironment().path("/usr/lib/php/20220829/xdebug.so");
    struct Case {
        QString version;
        QByteArray before;  // what an earlier start or the user left, or nothing
        QString line;  // the extension line expected
    };
    const QList<Case> cases = {
        {"8.4", {}, "zend_extension = \"" + bundled + "\""},
        {"8.2", {}, "zend_extension = \"" + distribution + "\""},
        // An earlier start named a bundled build that is not there: written again.
        {"8.2", "zend_extension = \"" + missingBundled.toUtf8() + "\"\n", "zend_extension = \"" + distribution + "\""},
        // The user's own file stays.
        {"8.2", "; mine\nzend_extension = \"/opt/x.so\"\n", "zend_extension = \"/opt/x.so\""},
        // No PHP 8.0 of the distribution here: no build, and the pool starts without it.
        {"8.0", {}, "; no Xdebug build for PHP 8.0"},
    };
    for (const Case& c : cases) {
        const QString digits = QString(c.version).remove('.');
        const QString file = base() + "/config/php/" + digits + "/debug/debug.ini";
        // Three cases share the file of 8.2, so what the previous one left has to go. An empty
        // "before" means no file at all, not an empty one.
        QFile::remove(file);
        if (!c.before.isEmpty()) write(file, c.before);
        PhpConfiguration::writeXdebugConfig(c.version);
        const QString ini = read("config/php/" + digits + "/debug/debug.ini");
        EXPECT_TRUE(ini.contains(c.line + "\n")) << c.version.toStdString() << ": " << ini.toStdString();
        // Exactly one mention where a build is expected and none for 8.0, so neither a leftover
        // line nor a commented one goes unnoticed.
        EXPECT_EQ(ini.count("zend_extension"), c.line.contains("zend_extension") ? 1 : 0) << ini.toStdString();
        EXPECT_FALSE(ini.contains("XDEBUG_PATH"));
    }
    // The variable belongs to the whole process, so later tests would otherwise read their
    // templates from this folder.
    qunsetenv("PLIX_RESOURCES_DIR");
}

TEST(PhpConfiguration, PhpIniComesFromTheTemplateOrTheUsersOwnBase) {
    PhpConfiguration::writePhpConfiguration("8.2");
    QString ini = read("config/php/82/php.ini");
    EXPECT_TRUE(ini.contains("curl.cainfo = \"" + base() + "/config/php/cacert.pem\""));
    EXPECT_FALSE(ini.contains("PLIX_PATH"));

    write(base() + "/config/php/php.ini", "; my base PLIX_PATH\n");
    PhpConfiguration::writePhpConfiguration("8.3");
    // The user's base is copied as it is: PLIX_PATH is replaced in the template's text but stays
    // in this one.
    EXPECT_EQ(read("config/php/83/php.ini"), "; my base PLIX_PATH\n");
    // A base that is not UTF-8 is passed over for the template.
    write(base() + "/config/php/php.ini", "\xff\xfe broken");
    PhpConfiguration::writePhpConfiguration("8.1");
    EXPECT_TRUE(read("config/php/81/php.ini").startsWith("; php.ini of one PHP version"));
    EXPECT_EQ(read("config/php/82/php.ini"), ini);  // existing files stay
}

TEST(PhpConfiguration, CertificateBundleGathersSiteAndCustomCertificatesEveryTime) {
    QString certs = base() + "/config/tessik/Certificates/";
    // Written in reverse order on purpose: the bundle must be sorted by name, with a.test before
    // b.test.
    write(certs + "b.test.crt", "BBB");
    write(certs + "a.test.crt", "AAA");
    write(certs + "notes.txt", "ignored");
    write(base() + "/config/certificates/corp.pem", "CCC");
    // Site certificates are taken by .crt and custom ones by .pem, so this file and notes.txt must
    // not appear in the bundle.
    write(base() + "/config/certificates/corp.crt", "not this one");
    PhpConfiguration::writePhpConfiguration("8.4");
    // The CA bundle comes first, then one block per certificate: a blank line, a title from the
    // file name without its extension, 34 equals signs and the content.
    QString expected = resource("config/php/cacert.pem") + "\n\nPlix a.test\n" + QString(34, '=') + "\nAAA" +
                       "\n\nPlix b.test\n" + QString(34, '=') + "\nBBB" + "\n\nCustom Certificate: corp\n" +
                       QString(34, '=') + "\nCCC";
    EXPECT_EQ(read("config/php/cacert.pem"), expected);

    // Rebuilt although php.ini exists; an unreadable certificate ends only its own loop.
    write(certs + "a.test.crt", "AAA2");
    // Sorts after a.test and b.test, so both are already in the bundle when reading this one
    // fails; the custom certificates still follow.
    write(certs + "c.test.crt", "\xff\xfe");
    PhpConfiguration::writePhpConfiguration("8.4");
    QString bundle = read("config/php/cacert.pem");
    // The new content directly followed by the next block shows that the old bundle was replaced
    // and not added to.
    EXPECT_TRUE(bundle.contains("\nAAA2\n\nPlix b.test"));
    EXPECT_FALSE(bundle.contains("c.test"));
    EXPECT_TRUE(bundle.endsWith("Custom Certificate: corp\n" + QString(34, '=') + "\nCCC"));
}

TEST(PhpConfiguration, BinaryForVersionRangeTakesTheNewestInstalled) {
    // With nothing installed, the message names the upper end of the range as the version to
    // install.
    EXPECT_EQ(PhpConfiguration::phpBinaryForVersionRange("8.1", "8.5").error().message,
              "Please install PHP version 8.5 and try again.");
    install("7.4");
    // 7.4 is installed but lies below the range, so it does not count.
    EXPECT_EQ(PhpConfiguration::phpBinaryForVersionRange("8.1", "8.5").error().message,
              "Please install PHP version 8.5 and try again.");
    install("8.3");
    install("8.5");
    install("8.6");
    // Both ends belong to the range: 8.5 is taken over 8.3, while the newer 8.6 lies outside.
    EXPECT_EQ(PhpConfiguration::phpBinaryForVersionRange("8.1", "8.5").value(), base() + "/bin/php85");
    EXPECT_EQ(PhpConfiguration::phpBinaryForVersionRange("8.2", "8.4").value(), base() + "/bin/php83");
    EXPECT_EQ(PhpConfiguration::phpBinaryForVersionRange("7.4", "7.4").value(), base() + "/bin/php74");
    QFile::remove(base() + "/bin/php85-fpm");  // half installed
    // 8.5 no longer counts without its FPM, 8.3 is below the range and 8.6 above it, so nothing is
    // left to choose.
    EXPECT_EQ(PhpConfiguration::phpBinaryForVersionRange("8.4", "8.5").error().message,
              "Please install PHP version 8.5 and try again.");
    // Qt's number conversions skip surrounding whitespace, so " 8.1" or "8.5 " would pass a plain
    // conversion; these rows require that they are refused like "8.x" and an empty bound.
    for (const auto& [low, high] : QList<std::pair<QString, QString>>{
             {"8.x", "8.5"}, {"8.1", ""}, {" 8.1", "8.5"}, {"8.1", "8.5 "}, {"\t8", "9"}}) {
        auto result = PhpConfiguration::phpBinaryForVersionRange(low, high);
        // Has to stop the test here, since error() may not be called on a result that holds a
        // value.
        ASSERT_FALSE(result) << low.toStdString() << " " << high.toStdString();
        EXPECT_EQ(result.error().kind, PlixError::Kind::versionNotFound);
        EXPECT_EQ(result.error().message, "Invalid version format. Please provide a valid version number.");
    }
}

TEST(PhpConfiguration, MissingTemplatesArePrinted) {
    // An empty folder, so that no template can be found.
    qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("empty")));
    ::testing::internal::CaptureStdout();
    PhpConfiguration::writeFpmConfig("8.4");
    PhpConfiguration::writeDebugFpmConfig("8.4");
    PhpConfiguration::writeXdebugConfig("8.4");
    PhpConfiguration::writePhpConfiguration("8.4");
    PhpConfiguration::writeCertificateBundle();
    // The messages follow the order of the calls. The CA bundle's message appears once although
    // writePhpConfiguration can build the bundle too: it ends at the missing php.ini before
    // getting that far.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Failed to find the phpfpm-tessik.conf file in the bundle.\n"
              "Failed to find the phpfpm-debug-tessik.conf file in the bundle.\n"
              "Failed to find the debug.ini file in the bundle.\n"
              "Failed to find the php.ini file in the bundle.\n"
              "Failed to find the cacert.pem CA bundle in the bundle.\n");
    // A missing template must not leave an empty file behind, which later writes would take for an
    // existing configuration.
    EXPECT_FALSE(QFileInfo::exists(base() + "/config/fpm/8.4-fpm.conf"));
    EXPECT_FALSE(QFileInfo::exists(base() + "/config/php/cacert.pem"));
}
