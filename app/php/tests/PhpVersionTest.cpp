// PHP version records, the update API and installing and deleting a version, against a loopback host serving the
// distribution's real php8.2 and php-fpm8.2 binaries.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

#include <atomic>
#include <mutex>

#include "app/base/Paths.h"
#include "app/foundation/ChildFetch.h"
#include "app/php/records/PhpConfiguration.h"
#include "app/php/records/RuntimeCatalogue.h"
#include "app/process/ShellStartup.h"
#include "app/php/PhpInstall.h"
#include "app/php/PhpUpdates.h"
#include "app/php/PhpVersions.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/http/HttpServer.h"
#include "tests/support/AnsweringHttpServer.h"
#include "tests/support/CapturedStdout.h"
#include "tests/support/ProcFile.h"
#include "tests/support/TempHome.h"
#include "tests/support/RootOnly.h"

using namespace plix;

namespace {

QString base() { return Paths::shared().baseDir; }

// The records are shared by the whole process, so a change made through this reference outlives
// the test; TearDown() resets them for that reason. An unknown version throws, which fails the
// test at once instead of handing back a stand-alone record.
PhpVersion& record(const QString& version) {
    for (PhpVersion* v : RuntimeCatalogue::phpVersions())
        if (v->version() == version) return *v;
    throw std::runtime_error("no such version");
}

// A missing or unreadable file and an empty one both give empty bytes; serveRealBinaries() relies
// on this to notice that a program is not there.
QByteArray bytesOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders too, so a test can start from a removed bin folder. The default bytes
// are a stub that is never run: it only has to exist as an executable for isInstalled() to count
// it. A failed ASSERT leaves this helper only, not the calling test.
void touchExecutable(const QString& path, const QByteArray& bytes = "#!/bin/sh\n") {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Every entry below the folder, relative, with symbolic links shown as such.
QStringList listing(const QString& folder) {
    QStringList entries;
    // Hidden brings in dot files, and System brings in links whose target is gone, which would
    // otherwise be left out. Links to folders are listed but not entered, since FollowSymlinks is
    // not given.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) entries << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order; sorting makes two listings comparable.
    entries.sort();
    return entries;
}

// The product's two hosts on loopback: the update API and the download host, with per-test answers.
using FakeHosts = plix::testing::AnsweringHttpServer;

// GoogleTest builds a new fixture for each case, so the fake host and the system root are fresh
// every time. The base folder, the user defaults and the version records belong to the process and
// carry over, so SetUp() clears the folders and sets the addresses, and TearDown() resets the
// records.
class PhpVersions : public ::testing::Test {
protected:
    void SetUp() override {
        // No distribution PHP below this root unless a test puts one there.
        root = QString::fromStdString(plix::testing::makeTempDir("root"));
        ::setenv("PLIX_SYSTEM_ROOT", root.toUtf8().constData(), 1);
        ::setenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE, 1);
        // A fixed answer, so that no case depends on the login shell of the account running the
        // tests.
        ShellStartup::userShellPath = [] { return QStringLiteral("/bin/bash"); };
        // Binaries left in bin by an earlier case would make a version count as installed here.
        QDir(base() + "/bin").removeRecursively();
        QDir(base() + "/config").removeRecursively();
        auto& defaults = platform::UserDefaults::standard();
        // One loopback server plays both hosts. The paths keep them apart: update checks ask below
        // /api/php-update/, downloads below the version, such as /8.2/.
        defaults.set(phpDownloadHostDefaultsKey, hosts.address);
        defaults.set(phpUpdateApiDefaultsKey, hosts.address);
        // The checks as the application makes them: in its fetch child.
        useFetchProgram(QStringLiteral(PLIX_APPLICATION), {QString::fromLatin1(fetchArgument)});
        arch = phpBuildArchitecture().toStdString();
    }
    void TearDown() override {
        // A pass a case started answers before the next case: its late lines and flag would count there. That
        // includes the pass an install asks for once the update API has described the build.
        EXPECT_TRUE(QTest::qWaitFor([] { return PhpVersionManager::shared().passesUnderWay() == 0; }, 20000))
            << "an update pass never ended";
        // Clears the flag as well as the stored version and build; a build left behind would
        // change the path the next case's update check asks for, which ends in that number.
        for (PhpVersion* v : RuntimeCatalogue::phpVersions()) {
            v->setInstalledVersion(std::nullopt);
            v->clearInternalVersion();
            v->setUpdateAvailable(false);
        }
        // Runs what is still posted to this thread now, so that it does not arrive during the next
        // case.
        QCoreApplication::processEvents();
        ::unsetenv("PLIX_SYSTEM_ROOT");
    }

    // The distribution's php8.2 and php-fpm8.2 below the system root.
    void distributionPhp82() {
        // A skip or a failed ASSERT in here returns from this helper alone. Callers therefore
        // check IsSkipped() and HasFatalFailure() right after the call and return themselves.
        if (!QFileInfo("/usr/bin/php8.2").isFile() || !QFileInfo("/usr/sbin/php-fpm8.2").isFile())
            PLIX_SKIP_MISSING_PROGRAM() << "php8.2 and php-fpm8.2 are needed (scripts/install-deps.sh)";
        QDir().mkpath(root + "/usr/bin");
        QDir().mkpath(root + "/usr/sbin");
        // QFile::link() takes the target first and the new link's name second. The system root
        // holds links, so the programs still run from their real place with their real
        // configuration.
        ASSERT_TRUE(QFile::link("/usr/bin/php8.2", root + "/usr/bin/php8.2"));
        ASSERT_TRUE(QFile::link("/usr/sbin/php-fpm8.2", root + "/usr/sbin/php-fpm8.2"));
    }

    // Serves the distribution's php8.2 and php-fpm8.2 as the 8.2 builds, each with its published digest.
    void serveRealBinaries() {
        cli = bytesOf("/usr/bin/php8.2");
        fpm = bytesOf("/usr/sbin/php-fpm8.2");
        if (cli.isEmpty() || fpm.isEmpty())
            PLIX_SKIP_MISSING_PROGRAM() << "php8.2 and php-fpm8.2 are needed (scripts/install-deps.sh)";
        // For each binary two paths are answered: the file itself, and the same path with .sha256
        // added. The digest file has the sha256sum layout, which is 64 hex digits, two spaces and
        // a name, so the reader has to cope with text after the digest.
        for (auto [name, bytes] : {std::pair{"/8.2/php82-" + arch, cli}, std::pair{"/8.2/php82-fpm-" + arch, fpm}}) {
            hosts.answer(name, 200, bytes.toStdString());
            hosts.answer(name + ".sha256", 200,
                         QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString() + "  x\n");
        }
    }

    // Installs and waits for the completion.
    bool install(PhpVersion& version) {
        // Empty until the completion runs, which keeps "not answered yet" apart from "answered
        // false". A timeout is recorded as a failure by the EXPECT below and then returned as
        // false.
        std::optional<bool> result;
        version.install([&](bool ok) { result = ok; });
        // qWaitFor() keeps the event loop turning while it waits; a plain sleep would hold up
        // whatever the install has to deliver on this thread.
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
        return result.value_or(false);
    }

    FakeHosts hosts;
    QString root;
    std::string arch;
    // Filled by serveRealBinaries() and empty in the other cases; kept so that installed files can
    // be compared byte for byte with what was served.
    QByteArray cli, fpm;
};

// The order matters as well as the set: newest first, with 8.4 at index 2. The second half builds
// records of its own with PhpVersion("8.4"), which shows that a new object takes its values from
// the stored defaults and not from the shared record.
TEST_F(PhpVersions, TheEightRecordsAndTheirStoredBuilds) {
    QStringList names;
    for (PhpVersion* v : RuntimeCatalogue::phpVersions()) names << v->version();
    EXPECT_EQ(names, QStringList({"8.6", "8.5", "8.4", "8.3", "8.2", "8.1", "8.0", "7.4"}));
    EXPECT_EQ(&record("8.4"), RuntimeCatalogue::phpVersions()[2]) << "the same shared records on every call";

    auto& defaults = platform::UserDefaults::standard();
    // Pairs of stored and expected build. A stored 0 reads as build 1, the same as no stored value
    // at all; 1 and 7 come back unchanged.
    for (auto [stored, expected] : {std::pair<qint64, qint64>{0, 1}, {1, 1}, {7, 7}}) {
        defaults.set("installed_internal_8.4", stored);
        EXPECT_EQ(PhpVersion("8.4").internalVersion(), expected) << stored;
    }
    defaults.remove("installed_internal_8.4");
    EXPECT_EQ(PhpVersion("8.4").internalVersion(), 1);
    defaults.set("installed_8.4", "8.4.7");
    EXPECT_EQ(PhpVersion("8.4").installedVersion(), std::optional<QString>("8.4.7"));
    // The setter writes through to the defaults, and an empty optional removes the key instead of
    // storing an empty text, so contains() can tell whether a version is known.
    PhpVersion fresh("8.3");
    fresh.setInstalledVersion("8.3.1");
    EXPECT_EQ(defaults.string("installed_8.3"), std::optional<QString>("8.3.1"));
    fresh.setInstalledVersion(std::nullopt);
    EXPECT_FALSE(defaults.contains("installed_8.3"));
    defaults.remove("installed_8.4");

    // One binary alone is not an install.
    touchExecutable(base() + "/bin/php84");
    EXPECT_FALSE(record("8.4").isInstalled());
    touchExecutable(base() + "/bin/php84-fpm");
    EXPECT_TRUE(record("8.4").isInstalled());
}

// Each field is judged on its own, so a bad one does not spoil the rest: in the second case the
// text "true" is no flag, yet the build "12" still counts. A build may be a whole number or a text
// with an optional sign; 1.5, "12a" and a text too large for 64 bits give none. A version that is
// a number is dropped. An array, broken JSON and an empty answer all end as no update, no version
// and no build.
TEST_F(PhpVersions, UpdateAnswersAreReadStrictly) {
    struct Case {
        QString text;
        bool available;
        std::optional<QString> version;
        // qint64 ends at 9223372036854775807, which has 19 digits; the 20 nines in the table
        // overflow it and must read as no build, not as a clipped number.
        std::optional<qint64> build;
    } cases[] = {
        {R"({"updateAvailable":true,"version":"8.4.8","internalVersion":12})", true, "8.4.8", 12},
        {R"({"updateAvailable":"true","internalVersion":"12"})", false, std::nullopt, 12},
        {R"({"internalVersion":"+12"})", false, std::nullopt, 12},
        {R"({"internalVersion":"-3"})", false, std::nullopt, -3},
        {R"({"internalVersion":"12a"})", false, std::nullopt, std::nullopt},
        {R"({"internalVersion":"99999999999999999999"})", false, std::nullopt, std::nullopt},
        {R"({"internalVersion":1.5,"version":8})", false, std::nullopt, std::nullopt},
        {R"([true])", false, std::nullopt, std::nullopt},
        {"not json", false, std::nullopt, std::nullopt},
        {"", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        UpdateCheckResponse response(c.text);
        EXPECT_EQ(response.updateAvailable, c.available) << c.text.toStdString();
        EXPECT_EQ(response.version, c.version) << c.text.toStdString();
        EXPECT_EQ(response.internalVersion, c.build) << c.text.toStdString();
    }
}

TEST_F(PhpVersions, HostAddressesAreHttpsOrLoopback) {
    auto& defaults = platform::UserDefaults::standard();
    for (auto [address, usable] : {std::pair{"https://php.example/builds/", true},
                                   {"http://127.0.0.1:8080", true},
                                   {"http://[::1]:9", true},
                                   {"http://localhost:9", true},
                                   {"http://php.example", false},
                                   {"ftp://127.0.0.1", false},
                                   {"", false},
                                   {"not an address", false}}) {
        defaults.set(phpDownloadHostDefaultsKey, QString(address));
        EXPECT_EQ(phpServiceAddress(phpDownloadHostDefaultsKey).has_value(), usable) << address;
    }
    defaults.set(phpDownloadHostDefaultsKey, "https://php.example/builds/");
    // The slash at the end is dropped, so a path that begins with a slash can follow without
    // doubling it: .../builds and /8.2/ join as .../builds/8.2/.
    EXPECT_EQ(phpServiceAddress(phpDownloadHostDefaultsKey)->toString().toStdString(), "https://php.example/builds");
}

TEST_F(PhpVersions, UpdateChecksAgainstTheUpdateApi) {
    PhpVersion& v84 = record("8.4");
    // One complete check: start it, wait for the answer, then run what is still queued, so that
    // the flag read after it is the settled one.
    auto check = [&] {
        std::optional<bool> result;
        v84.checkForUpdate([&](bool available) { result = available; });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
        QCoreApplication::processEvents();
        return result.value_or(false);
    };
    // Not installed: false without asking.
    EXPECT_FALSE(check());
    // The server records each request, so an empty list proves that the false above came without a
    // network call.
    EXPECT_TRUE(hosts.paths().empty());

    touchExecutable(base() + "/bin/php84");
    touchExecutable(base() + "/bin/php84-fpm");
    // The parts are version, architecture and the build now held. No build is stored for 8.4, so
    // the last part is 1, and the slash at the end belongs to the path.
    const std::string path = "/api/php-update/8.4/" + arch + "/1/";
    hosts.answer(path, 200, R"({"updateAvailable":true,"version":"8.4.9","internalVersion":9})");
    EXPECT_TRUE(check()) << "a new build";
    EXPECT_TRUE(v84.updateAvailable());
    EXPECT_EQ(hosts.paths().back(), path) << "no stored build asks for build 1";

    hosts.answer(path, 200, R"({"updateAvailable":false})");
    EXPECT_FALSE(check()) << "the same build";
    EXPECT_FALSE(v84.updateAvailable());

    // The flag is raised by hand before each failing check; otherwise finding it false afterwards
    // would not show that the check cleared it.
    v84.setUpdateAvailable(true);
    hosts.answer(path, 200, "{updateAvailable: true");
    EXPECT_FALSE(check()) << "bad JSON";
    EXPECT_FALSE(v84.updateAvailable());

    v84.setUpdateAvailable(true);
    // The body claims an update on purpose: the status 500 has to win over what the body says.
    hosts.answer(path, 500, R"({"updateAvailable":true})");
    EXPECT_FALSE(check()) << "a server error";

    v84.setUpdateAvailable(true);
    // Nothing listens at the address any more, so this check fails at the connection and not in
    // reading an answer. It comes last because the server is not started again.
    hosts.server.stop();
    EXPECT_FALSE(check()) << "unreachable";
    EXPECT_FALSE(v84.updateAvailable());
}

// The check's TLS runs in the fetch child: a handshake with the plain loopback host fails there, the failure is
// logged, and this process never maps the TLS library.
TEST_F(PhpVersions, AnHttpsCheckRunsItsTlsInTheFetchChild) {
    // A library once mapped stays visible in the process, so the check at the end would prove
    // nothing if an earlier case had already loaded it.
    if (plix::testing::mapsTlsLibrary()) GTEST_SKIP() << "an earlier case in this process loaded the TLS library";
    touchExecutable(base() + "/bin/php84");
    touchExecutable(base() + "/bin/php84-fpm");
    // The answer says true over plain http. If the check fell back from https, it would report an
    // update and fail the test.
    hosts.answer("/api/php-update/8.4/" + arch + "/1/", 200, R"({"updateAvailable":true})");
    platform::UserDefaults::standard().set(phpUpdateApiDefaultsKey, QString(hosts.address).replace("http:", "https:"));
    record("8.4").setUpdateAvailable(true);
    // Set up before the check starts, so that the logged failure is caught.
    plix::testing::CapturedStdout captured;
    std::optional<bool> result;
    record("8.4").checkForUpdate([&](bool available) { result = available; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 20000));
    EXPECT_FALSE(*result) << "a handshake with a plain HTTP server is no answer";
    EXPECT_FALSE(record("8.4").updateAvailable());
    EXPECT_NE(captured.take().find("Failed to check for a PHP 8.4 update: "), std::string::npos);
    EXPECT_FALSE(plix::testing::mapsTlsLibrary()) << "the TLS library was loaded by the application";
}

// The notification carries one flag for the whole pass: true as soon as one installed version has
// an update. Here 8.4 answers true and 8.3 false, so the combined flag is true while the log still
// names both results.
TEST_F(PhpVersions, APassPostsTheCombinedFlag) {
    QSignalSpy posted(&PhpVersionNotifications::shared(), &PhpVersionNotifications::phpVersionUpdateAvailable);
    plix::testing::CapturedStdout captured;
    PhpVersionManager::shared().checkForUpdates();
    EXPECT_EQ(posted.count(), 1) << "no installed version: posted at once";
    // takeFirst() also empties the spy, so the count of 2 awaited further down covers the two
    // started passes only.
    EXPECT_FALSE(posted.takeFirst().at(0).toBool());

    for (const char* digits : {"84", "83"}) {
        touchExecutable(base() + "/bin/php" + digits);
        touchExecutable(base() + "/bin/php" + digits + "-fpm");
    }
    hosts.answer("/api/php-update/8.4/" + arch + "/1/", 200, R"({"updateAvailable":true})");
    hosts.answer("/api/php-update/8.3/" + arch + "/1/", 200, R"({"updateAvailable":false})");
    // Each start() runs a pass straight away, which is why two posts are expected, but the manager
    // must end up with a single timer. Without the replacement every further start would add
    // another one.
    PhpVersionManager::shared().start();
    PhpVersionManager::shared().start();
    EXPECT_TRUE(PhpVersionManager::shared().isRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return posted.count() == 2; }, 20000));
    EXPECT_TRUE(posted.at(0).at(0).toBool());
    EXPECT_TRUE(posted.at(1).at(0).toBool());
    EXPECT_EQ(PhpVersionManager::shared().findChildren<QTimer*>().size(), 1) << "the second start replaced the timer";
    PhpVersionManager::shared().stop();
    EXPECT_FALSE(PhpVersionManager::shared().isRunning());
    const std::string out = captured.take();
    EXPECT_NE(out.find("Result 8.4: true\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Result 8.3: false\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Found update!\n"), std::string::npos) << out;
}

// PHP from the distribution's packages, no update service set: a pass asks nothing and says nothing.
TEST_F(PhpVersions, WithoutAnUpdateServiceAPassIsQuiet) {
    platform::UserDefaults::standard().remove(phpUpdateApiDefaultsKey);
    // With a version installed, the silence can only come from the missing address. With nothing
    // installed but an address set, a pass does post once, as the previous case shows.
    touchExecutable(base() + "/bin/php82");
    touchExecutable(base() + "/bin/php82-fpm");
    QSignalSpy posted(&PhpVersionNotifications::shared(), &PhpVersionNotifications::phpVersionUpdateAvailable);
    plix::testing::CapturedStdout captured;
    PhpVersionManager::shared().checkForUpdates();
    // Gives a late post or log line the chance to show up before both are found absent.
    QCoreApplication::processEvents();
    EXPECT_EQ(captured.take(), "");
    EXPECT_EQ(posted.count(), 0);
    EXPECT_FALSE(record("8.2").updateAvailable());
}

// Goes through one version's life: first install, a second install over it, a refused third one
// while that runs, and the delete. No answer is set for the update API, so the version stays
// unknown although the files are installed.
TEST_F(PhpVersions, InstallsFromTheDownloadHostAndDeletesWhatItAdded) {
    serveRealBinaries();
    if (IsSkipped()) return;
    // The update API knows nothing of the build: the configuration is still written.
    PhpVersion& v82 = record("8.2");
    // Taken before the install, to show at the end that the delete removed nothing that was
    // already there.
    const QStringList before = listing(base());
    QSignalSpy installedSignal(&PhpVersionNotifications::shared(), &PhpVersionNotifications::newPhpVersionInstalled);
    std::vector<double> progress;
    std::optional<bool> result;
    v82.install([&](bool ok) { result = ok; }, [&](double fraction) { progress.push_back(fraction); });
    // install() returns before the files are in place; completion and progress arrive later
    // through the event loop.
    EXPECT_TRUE(v82.isInstalled() == false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
    ASSERT_TRUE(*result);
    EXPECT_EQ(installedSignal.count(), 1);
    EXPECT_FALSE(v82.downloading());
    EXPECT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);

    EXPECT_EQ(bytesOf(base() + "/bin/php82"), cli);
    EXPECT_EQ(bytesOf(base() + "/bin/php82-fpm"), fpm);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(base() + "/bin/php82-fpm").constData(), &status), 0);
    // The mask drops the file type bits and keeps the permissions together with setuid, setgid and
    // sticky, so 0755 also says that none of those three is set.
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    // Hidden is needed because a temporary file with a leading dot would otherwise go unnoticed.
    QStringList leftovers = QDir(base() + "/bin").entryList(QDir::Hidden | QDir::Files);
    EXPECT_EQ(leftovers, QStringList({"php82", "php82-fpm"})) << "no temporary file is left";
    ASSERT_TRUE(QFileInfo(base() + "/config/php/82/php.ini").isFile());
    QProcess php;
    // Runs the downloaded program with the php.ini just written, which shows that the file is
    // executable, intact and starts with that configuration.
    php.start(base() + "/bin/php82", {"-c", base() + "/config/php/82/php.ini", "-r", "echo PHP_VERSION;"});
    ASSERT_TRUE(php.waitForFinished(20000));
    EXPECT_TRUE(php.readAllStandardOutput().startsWith("8.2.")) << php.readAllStandardError().toStdString();
    // The build is unknown to the update API.
    EXPECT_EQ(v82.installedVersion(), std::nullopt);

    std::optional<bool> second;
    v82.install([&](bool ok) { second = ok; });
    std::optional<bool> third;
    v82.install([&](bool ok) { third = ok; });
    // Checked without waiting: the refusal comes from inside the call itself, while the second
    // install is still under way. The second one must then finish unharmed.
    EXPECT_EQ(third, std::optional<bool>(false)) << "one install of a version at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.has_value(); }, 60000));
    EXPECT_TRUE(*second) << "the update replaces the installed binaries";

    bool deleted = false;
    v82.deleteVersion([&] { deleted = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted; }, 5000));
    EXPECT_FALSE(v82.isInstalled());
    QStringList after = listing(base());
    // The limits applier's folders and files of the web server stay; the install's own files are gone.
    for (const QString& entry : after)
        EXPECT_FALSE(entry.startsWith("bin/php82") || entry.startsWith("config/php/82")) << entry.toStdString();
    for (const QString& entry : before) EXPECT_TRUE(after.contains(entry)) << entry.toStdString();
}

TEST_F(PhpVersions, AFailedSecondDownloadLeavesTheInstalledVersionAlone) {
    serveRealBinaries();
    if (IsSkipped()) return;
    PhpVersion& v82 = record("8.2");
    // The old contents are markers. The cli download still succeeds in this case and only the fpm
    // one gets 404, so finding "old cli" afterwards proves that neither binary is replaced until
    // both have arrived.
    touchExecutable(base() + "/bin/php82", "old cli");
    touchExecutable(base() + "/bin/php82-fpm", "old fpm");
    hosts.answer("/8.2/php82-fpm-" + arch, 404, "");
    hosts.answer("/8.2/php82-fpm-" + arch + ".sha256", 404, "");
    QSignalSpy installedSignal(&PhpVersionNotifications::shared(), &PhpVersionNotifications::newPhpVersionInstalled);
    EXPECT_FALSE(install(v82));
    EXPECT_EQ(bytesOf(base() + "/bin/php82"), "old cli");
    EXPECT_EQ(bytesOf(base() + "/bin/php82-fpm"), "old fpm");
    EXPECT_EQ(QDir(base() + "/bin").entryList(QDir::Hidden | QDir::Files), QStringList({"php82", "php82-fpm"}));
    // Lets queued work run first, so the flags and the signal count are read once the failed
    // install has fully ended.
    QCoreApplication::processEvents();
    EXPECT_FALSE(v82.downloading());
    EXPECT_FALSE(v82.downloadingCli());
    EXPECT_EQ(installedSignal.count(), 0);

    // A binary that does not match its published digest is not installed either.
    hosts.answer("/8.2/php82-fpm-" + arch, 200, fpm.toStdString());
    // Sixty-four letters a form a well-formed digest, so the refusal is for the mismatch and not
    // for the format; the HTML answer further down covers the format.
    hosts.answer("/8.2/php82-fpm-" + arch + ".sha256", 200, std::string(64, 'a'));
    EXPECT_FALSE(install(v82));
    EXPECT_EQ(bytesOf(base() + "/bin/php82-fpm"), "old fpm");
    // An unreadable digest file is refused as well.
    hosts.answer("/8.2/php82-fpm-" + arch + ".sha256", 200, "<html>gone</html>");
    EXPECT_FALSE(install(v82));
    EXPECT_EQ(QDir(base() + "/bin").entryList(QDir::Hidden | QDir::Files), QStringList({"php82", "php82-fpm"}));

    // Without an address set nothing is fetched.
    platform::UserDefaults::standard().remove(phpDownloadHostDefaultsKey);
    // Both binaries are still answered by the server, so the failure is due to the missing address
    // alone.
    EXPECT_FALSE(install(v82));
}

TEST_F(PhpVersions, TheDistributionsBinariesAreLinkedAndTheUpdateApiNamesTheBuild) {
    distributionPhp82();
    if (IsSkipped() || HasFatalFailure()) return;
    // A version the distribution has only half of is not linked.
    ASSERT_TRUE(QFile::link("/usr/bin/php8.2", root + "/usr/bin/php8.1"));

    // The install asks as build 1, since none is stored, and is told of build 4, given as a text.
    // Once 4 is stored, the next check asks with /4/ at the end, which the second answer is for.
    hosts.answer("/api/php-update/8.2/" + arch + "/1/", 200,
                 R"({"updateAvailable":false,"version":"8.2.30","internalVersion":"4"})");
    hosts.answer("/api/php-update/8.2/" + arch + "/4/", 200, R"({"updateAvailable":false})");
    PhpVersion& v82 = record("8.2");
    EXPECT_TRUE(install(v82));
    // The two binaries are treated differently: the cli becomes a small wrapper script, compared
    // here as text, while fpm is a plain link to the distribution's file.
    EXPECT_EQ(QString::fromStdString(plix::testing::readFile((base() + "/bin/php82").toStdString())),
              cliWrapperText(v82, root + "/usr/bin/php8.2"));
    EXPECT_EQ(QFileInfo(base() + "/bin/php82-fpm").symLinkTarget(), root + "/usr/sbin/php-fpm8.2");
    // The version is stored after the install has reported its completion, so it needs a wait of
    // its own.
    ASSERT_TRUE(QTest::qWaitFor([&] { return v82.installedVersion().has_value(); }, 20000));
    EXPECT_EQ(*v82.installedVersion(), "8.2.30");
    EXPECT_EQ(v82.internalVersion(), 4);
    EXPECT_EQ(platform::UserDefaults::standard().integer("installed_internal_8.2"), 4);
    EXPECT_TRUE(QFileInfo(base() + "/config/php/82/php.ini").isFile());
    // Nothing was downloaded.
    for (const auto& path : hosts.paths()) EXPECT_EQ(path.rfind("/api/", 0), 0u) << path;

    bool deleted = false;
    v82.deleteVersion([&] { deleted = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return deleted; }, 5000));
    // exists() follows a link and is false for one whose target is gone; isSymLink() catches a
    // link that was left behind.
    EXPECT_FALSE(QFileInfo::exists(base() + "/bin/php82") || QFileInfo(base() + "/bin/php82").isSymLink());
    EXPECT_TRUE(QFileInfo(root + "/usr/bin/php8.2").isFile()) << "only the link is removed";
    EXPECT_FALSE(QDir(base() + "/config/php/82").exists());
    EXPECT_FALSE(v82.installedVersion().has_value());
    EXPECT_FALSE(platform::UserDefaults::standard().contains("installed_8.2"));
    EXPECT_FALSE(platform::UserDefaults::standard().contains("installed_internal_8.2"));

    // The launch links what the distribution has, once; the preferred version follows. The linked version gets
    // Plix's php.ini (which the dump loader, the extension and the mail catcher go into), whichever is preferred;
    // a link of an earlier start that lacks it gets it at the next start, and an edited one is kept.
    EXPECT_EQ(linkDistributionPhpVersions(), QStringList({"8.2"}));
    EXPECT_EQ(RuntimeCatalogue::preferredPhpVersion(), "8.2");
    const std::string ini = (base() + "/config/php/82/php.ini").toStdString();
    EXPECT_TRUE(QFileInfo(QString::fromStdString(ini)).isFile());
    // Removes only the php.ini and leaves the binaries linked. The next call returns an empty
    // list, as nothing is newly linked, but must still write the file again. The returned list
    // therefore says nothing about configurations that were restored.
    ASSERT_TRUE(QFile::remove(QString::fromStdString(ini)));
    EXPECT_EQ(linkDistributionPhpVersions(), QStringList());
    EXPECT_TRUE(QFileInfo(QString::fromStdString(ini)).isFile());
    plix::testing::writeFile(ini, "memory_limit = 321M\n");
    EXPECT_EQ(linkDistributionPhpVersions(), QStringList());
    EXPECT_EQ(plix::testing::readFile(ini), "memory_limit = 321M\n");
}

TEST_F(PhpVersions, TheStartStoresTheVersionItPointsTheSocketsAtWhenNoneIsStored) {
    auto& defaults = platform::UserDefaults::standard();
    const QVariant before = defaults.object("activeVersion");
    // Puts the stored version back when the scope ends, also when a failed ASSERT returns early.
    // An invalid QVariant means that nothing was stored, so the key is removed and not set to an
    // empty value.
    struct Restore {
        QVariant value;
        ~Restore() {
            if (value.isValid())
                platform::UserDefaults::standard().set("activeVersion", value);
            else
                platform::UserDefaults::standard().remove("activeVersion");
        }
    } restore{before};
    QDir().mkpath(base() + "/bin");
    // Empty files are enough here, because the case only looks at links and the stored version and
    // runs neither binary.
    for (const char* name : {"/bin/php82", "/bin/php82-fpm"})
        plix::testing::writeFile((base() + name).toStdString(), "");
    defaults.remove("activeVersion");
    EXPECT_TRUE(PhpConfiguration::linkGlobalPhpSockets());
    EXPECT_EQ(defaults.string("activeVersion"), QStringLiteral("8.2"));
    // symLinkTarget() reads the link itself, so no pool has to be listening on plix82.sock.
    EXPECT_EQ(QFileInfo(base() + "/plix.sock").symLinkTarget(), base() + "/plix82.sock");

    // A stored version stays, even one that is not installed (nothing is linked then).
    defaults.set("activeVersion", QStringLiteral("8.3"));
    EXPECT_FALSE(PhpConfiguration::linkGlobalPhpSockets());
    EXPECT_EQ(defaults.string("activeVersion"), QStringLiteral("8.3"));
}

// Plix's php: the active version's wrapper as bin/php reads Plix's php.ini and conf.d, so a script's mail() goes
// to the sendmail command set there. A base folder of an earlier start, with bin/php82 a plain link, gets it too.
TEST_F(PhpVersions, BinPhpIsTheActiveVersionReadingPlixsIniFiles) {
    distributionPhp82();
    if (IsSkipped() || HasFatalFailure()) return;
    QDir().mkpath(base() + "/bin");
    // Builds the state of the earlier start by hand, with php82 as a plain link. The first call
    // below converts it and reports 8.2; the second finds nothing left to do.
    ASSERT_TRUE(QFile::link(root + "/usr/bin/php8.2", base() + "/bin/php82"));
    ASSERT_TRUE(QFile::link(root + "/usr/sbin/php-fpm8.2", base() + "/bin/php82-fpm"));
    EXPECT_EQ(linkDistributionPhpVersions(), QStringList({"8.2"}));
    EXPECT_EQ(linkDistributionPhpVersions(), QStringList());
    // The build shown for it is the distribution's, as its binary reports it.
    QProcess version;
    // The -n option ignores every ini file, so the output is the bare version number with no
    // message from an extension mixed in.
    version.start("/usr/bin/php8.2", {"-n", "-r", "echo PHP_VERSION;"});
    ASSERT_TRUE(version.waitForFinished(30000));
    EXPECT_EQ(record("8.2").installedVersion(), QString::fromUtf8(version.readAllStandardOutput()));
    // Must come before linkGlobalPhpSockets(), which goes by the stored version when it decides
    // what to link.
    platform::UserDefaults::standard().set("activeVersion", QStringLiteral("8.2"));
    PhpConfiguration::writePhpConfiguration("8.2");
    PhpConfiguration::linkGlobalPhpSockets();
    EXPECT_EQ(QFileInfo(base() + "/bin/php-fpm").symLinkTarget(), base() + "/bin/php82-fpm");

    // The mail catcher stands where the mail companion's command would be.
    const QString caught = base() + "/caught.eml";
    const QString catcher = base() + "/catch-mail";
    // PHP passes the message to the sendmail command on standard input, so copying that to a file
    // keeps the mail for the checks below.
    plix::testing::writeFile(catcher.toStdString(), "#!/bin/sh\ncat > '" + caught.toStdString() + "'\n");
    QFile::setPermissions(catcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const std::string ini = (base() + "/config/php/82/php.ini").toStdString();
    // Added to the end of the php.ini already written, so the test runs with that configuration
    // plus one setting.
    plix::testing::writeFile(
        ini, plix::testing::readFile(ini) + "\n[mail function]\nsendmail_path = \"" + catcher.toStdString() + "\"\n");
    QDir().mkpath(base() + "/config/php/82/conf.d");
    plix::testing::writeFile((base() + "/config/php/82/conf.d/limits.ini").toStdString(), "memory_limit = 321M\n");

    QProcess php;
    // No -c option is given: the wrapper alone has to lead PHP to the ini file that names the
    // catcher.
    php.start(base() + "/bin/php", {"-r", "var_dump(mail('dev@example.test', 'From the command line', 'Hello'));"});
    ASSERT_TRUE(php.waitForFinished(30000));
    EXPECT_EQ(php.readAllStandardOutput(), "bool(true)\n") << php.readAllStandardError().toStdString();
    const QString mail = QString::fromStdString(plix::testing::readFile(caught.toStdString()));
    EXPECT_TRUE(mail.contains("Subject: From the command line")) << mail.toStdString();
    EXPECT_TRUE(mail.contains("To: dev@example.test")) << mail.toStdString();

    php.start(base() + "/bin/php", {"-i"});
    ASSERT_TRUE(php.waitForFinished(30000));
    const QString info = QString::fromUtf8(php.readAllStandardOutput());
    EXPECT_TRUE(info.contains("Loaded Configuration File => " + base() + "/config/php/82/php.ini\n"))
        << info.toStdString();
    // The two values are the local and the master one. 321M appears in limits.ini only, so seeing
    // it proves that conf.d was read as well.
    EXPECT_TRUE(info.contains("memory_limit => 321M => 321M")) << info.toStdString();
    // The distribution's own extensions still load from its conf.d.
    EXPECT_TRUE(info.contains("Scan this dir for additional .ini files => :" + base() + "/config/php/82/conf.d/\n"))
        << info.toStdString();
    EXPECT_TRUE(info.contains("/etc/php/8.2/cli/conf.d/")) << info.toStdString();
}

TEST_F(PhpVersions, DeleteStopsAtTheFirstFailure) {
    PhpVersion& v84 = record("8.4");
    bool called = false;
    v84.deleteVersion([&] { called = true; });
    EXPECT_TRUE(called) << "nothing installed: at once";

    // Only fpm is present, so the version does not count as installed and the delete must leave
    // the file alone.
    touchExecutable(base() + "/bin/php84-fpm");
    v84.deleteVersion([] {});
    EXPECT_TRUE(QFileInfo::exists(base() + "/bin/php84-fpm")) << "half an install is not deleted";

    // An install without a configuration folder is deleted all the same.
    touchExecutable(base() + "/bin/php84");
    // Stored by hand, so that the last check can show that the delete also forgets the version.
    v84.setInstalledVersion("8.4.1");
    called = false;
    v84.deleteVersion([&] { called = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return called; }, 5000));
    EXPECT_FALSE(v84.isInstalled());
    EXPECT_FALSE(QDir(base() + "/config/php/84").exists());
    EXPECT_FALSE(v84.installedVersion().has_value());
}

}  // namespace
