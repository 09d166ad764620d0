/*
 * Runs the writers of the PHP configuration and compares the files they leave in the base folder:
 * FPM pools, the Xdebug ini, php.ini and the certificate bundle. It also covers the search for an
 * installed PHP within a version range. Tests lay out their input with write() and install(), call
 * Plix, and read the result back. Pools and php.ini are kept once they exist, while the bundle is
 * rebuilt, so what is already in the folder matters: the last test needs one without the 8.4 pool
 * and the bundle that earlier tests leave.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/foundation/Paths.h"
#include "app/foundation/Plix.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

QString base() { return Paths::shared().baseDir; }
QString read(const QString& relative) { return QString::fromStdString(plix::testing::readFile((base() + "/" + relative).toStdString())); }
// Makes the parent folders first, as tests write into folders that may not exist yet. It takes
// bytes, not a QString, so that text that is not UTF-8 can be written unchanged.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    plix::testing::writeFile(path.toStdString(), bytes.toStdString());
}
QString resource(const QString& relative) {
    return QString::fromStdString(plix::testing::readFile((Paths::resourcesDir() + "/" + relative).toStdString()));
}
// "8.3" becomes bin/php83 and bin/php83-fpm. Both files are needed for a version to count as
// installed, as the half installed case below shows.
void install(const QString& version) {
    QString digits = QString(version).remove('.');
    write(base() + "/bin/php" + digits, "#!/bin/sh\n");
    write(base() + "/bin/php" + digits + "-fpm", "#!/bin/sh\n");
}

}  // namespace

TEST(PhpConfiguration, PoolsAreWrittenOnceWithTheVersionsSockets) {
    Plix::writeFpmConfig("8.4");
    Plix::writeDebugFpmConfig("8.4");
    QString pool = read("config/fpm/8.4-fpm.conf");
    EXPECT_TRUE(pool.contains("listen = " + base() + "/plix84.sock\n"));
    EXPECT_TRUE(pool.contains("user = " + Paths::shared().userName + "\n"));
    // Neither a placeholder nor the socket name without a version may be left from the template.
    EXPECT_FALSE(pool.contains("PLIX_") || pool.contains("/plix.sock"));
    QString debug = read("config/fpm/8.4-fpm-debug.conf");
    EXPECT_TRUE(debug.contains("listen = " + base() + "/plix-debug84.sock\n"));
    EXPECT_TRUE(debug.contains("error_log = " + base() + "/Log/php-fpm-debug.log\n"));

    write(base() + "/config/fpm/8.4-fpm.conf", "; edited\n");
    Plix::writeFpmConfig("8.4");
    EXPECT_EQ(read("config/fpm/8.4-fpm.conf"), "; edited\n");
    // Removing the file is what brings the template's pool back, since an existing one is never
    // overwritten here.
    QFile::remove(base() + "/config/fpm/8.4-fpm.conf");
    Plix::writeFpmConfig("8.4");
    EXPECT_TRUE(read("config/fpm/8.4-fpm.conf").contains("/plix84.sock"));
}

TEST(PhpConfiguration, XdebugIniNamesTheVersionsExtension) {
    Plix::writeXdebugConfig("8.3");
    QString ini = read("config/php/83/debug/debug.ini");
    // The file name is checked up to "xdebug-83-" and again from ".so"; the part between is left
    // open.
    EXPECT_TRUE(ini.contains("zend_extension = \"" + Paths::resourcesDir() + "/xdebug/xdebug-83-"));
    EXPECT_TRUE(ini.contains(".so\"\n"));
    EXPECT_FALSE(ini.contains("XDEBUG_PATH"));
}

TEST(PhpConfiguration, PhpIniComesFromTheTemplateOrTheUsersOwnBase) {
    Plix::writePhpConfiguration("8.2");
    QString ini = read("config/php/82/php.ini");
    EXPECT_TRUE(ini.contains("curl.cainfo = \"" + base() + "/config/php/cacert.pem\""));
    EXPECT_FALSE(ini.contains("PLIX_PATH"));

    // The user's base is copied as it stands: PLIX_PATH stays in it, though it is replaced in the
    // template. Each step uses another version, because a php.ini that already exists would not be
    // written again.
    write(base() + "/config/php/php.ini", "; my base PLIX_PATH\n");
    Plix::writePhpConfiguration("8.3");
    EXPECT_EQ(read("config/php/83/php.ini"), "; my base PLIX_PATH\n");
    // A base that is not UTF-8 is passed over for the template.
    write(base() + "/config/php/php.ini", "\xff\xfe broken");
    Plix::writePhpConfiguration("8.1");
    EXPECT_TRUE(read("config/php/81/php.ini").startsWith("; php.ini of one PHP version"));
    EXPECT_EQ(read("config/php/82/php.ini"), ini);   // existing files stay
}

TEST(PhpConfiguration, CertificateBundleGathersSiteAndCustomCertificatesEveryTime) {
    QString certs = base() + "/config/tessik/Certificates/";
    write(certs + "b.test.crt", "BBB");
    write(certs + "a.test.crt", "AAA");
    write(certs + "notes.txt", "ignored");
    write(base() + "/config/certificates/corp.pem", "CCC");
    write(base() + "/config/certificates/corp.crt", "not this one");
    Plix::writePhpConfiguration("8.4");
    // The shipped CA bundle comes first, then the sites, then the custom certificates. Each entry
    // has a blank line, a title without the file extension and a rule of 34 equals signs.
    QString expected = resource("config/php/cacert.pem") + "\n\nPlix a.test\n" + QString(34, '=') + "\nAAA" +
                       "\n\nPlix b.test\n" + QString(34, '=') + "\nBBB" + "\n\nCustom Certificate: corp\n" +
                       QString(34, '=') + "\nCCC";
    EXPECT_EQ(read("config/php/cacert.pem"), expected);

    // Rebuilt although php.ini exists; an unreadable certificate ends only its own loop.
    write(certs + "a.test.crt", "AAA2");
    // The unreadable file sorts after a.test and b.test, so both are already in the bundle when
    // the site loop ends at it.
    write(certs + "c.test.crt", "\xff\xfe");
    Plix::writePhpConfiguration("8.4");
    QString bundle = read("config/php/cacert.pem");
    // AAA2 directly before the b.test title shows that the bundle was replaced, not added to.
    EXPECT_TRUE(bundle.contains("\nAAA2\n\nPlix b.test"));
    EXPECT_FALSE(bundle.contains("c.test"));
    EXPECT_TRUE(bundle.endsWith("Custom Certificate: corp\n" + QString(34, '=') + "\nCCC"));
}

TEST(PhpConfiguration, BinaryForVersionRangeTakesTheNewestInstalled) {
    EXPECT_EQ(Plix::phpBinaryForVersionRange("8.1", "8.5").error().message,
              "Please install PHP version 8.5 and try again.");
    install("7.4");
    // 7.4 lies below the range, so it does not help. The message names the upper end of the range,
    // 8.5.
    EXPECT_EQ(Plix::phpBinaryForVersionRange("8.1", "8.5").error().message,
              "Please install PHP version 8.5 and try again.");
    install("8.3");
    install("8.5");
    install("8.6");
    // 8.6 is newer but above the range, so 8.5 is taken. For 8.2 to 8.4 below, 8.3 is the only one
    // installed.
    EXPECT_EQ(Plix::phpBinaryForVersionRange("8.1", "8.5").value(), base() + "/bin/php85");
    EXPECT_EQ(Plix::phpBinaryForVersionRange("8.2", "8.4").value(), base() + "/bin/php83");
    // Both ends of the range belong to it.
    EXPECT_EQ(Plix::phpBinaryForVersionRange("7.4", "7.4").value(), base() + "/bin/php74");
    QFile::remove(base() + "/bin/php85-fpm");   // half installed
    EXPECT_EQ(Plix::phpBinaryForVersionRange("8.4", "8.5").error().message,
              "Please install PHP version 8.5 and try again.");
    // Spaces and letters are refused in either bound, not trimmed or skipped. 8.3 is still fully
    // installed, so reading " 8.1" as 8.1 would find php83 and the test would notice.
    for (const auto& [low, high] : QList<std::pair<QString, QString>>{{"8.x", "8.5"}, {"8.1", ""}, {" 8.1", "8.5"},
                                                                      {"8.1", "8.5 "}, {"\t8", "9"}}) {
        auto result = Plix::phpBinaryForVersionRange(low, high);
        ASSERT_FALSE(result) << low.toStdString() << " " << high.toStdString();
        EXPECT_EQ(result.error().kind, PlixError::Kind::versionNotFound);
        EXPECT_EQ(result.error().message, "Invalid version format. Please provide a valid version number.");
    }
}

TEST(PhpConfiguration, MissingTemplatesArePrinted) {
    qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("empty")));
    ::testing::internal::CaptureStdout();
    Plix::writeFpmConfig("8.4");
    Plix::writeDebugFpmConfig("8.4");
    Plix::writeXdebugConfig("8.4");
    Plix::writePhpConfiguration("8.4");
    // The CA bundle message appears once, from this direct call: without its php.ini template,
    // writePhpConfiguration ends before it gets to the bundle.
    Plix::writeCertificateBundle();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Failed to find the phpfpm-tessik.conf file in the bundle.\n"
              "Failed to find the phpfpm-debug-tessik.conf file in the bundle.\n"
              "Failed to find the debug.ini file in the bundle.\n"
              "Failed to find the php.ini file in the bundle.\n"
              "Failed to find the cacert.pem CA bundle in the bundle.\n");
    // A missing template must leave no empty or partial file, which later calls would take for an
    // existing one.
    EXPECT_FALSE(QFileInfo::exists(base() + "/config/fpm/8.4-fpm.conf"));
    EXPECT_FALSE(QFileInfo::exists(base() + "/config/php/cacert.pem"));
}
