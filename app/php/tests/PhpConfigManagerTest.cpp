// The PHP limits applier on php.ini files and web-server site files in the private base folder, checked with the
// real php8.2 and nginx; and a round trip through Debian's own php.ini-production.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include "app/foundation/ServiceRestarter.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/php/PhpConfigManager.h"
#include "app/php/PhpConfigurationFile.h"
#include "app/php/PhpVersions.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"
#include "tests/support/RootOnly.h"
#include "tests/support/UnprivilegedRun.h"

using namespace plix;
using plix::testing::readFile;
using plix::testing::writeFile;

namespace {

using Limits2 = std::pair<QString, QString>;

// Reads the shared paths at each call, so the tests hold no copy of the base folder.
QString base() { return Paths::shared().baseDir; }
// `digits` is the version without its dot: "84" gives config/php/84/php.ini for version 8.4.
std::string ini(const char* digits) { return (base() + "/config/php/" + digits + "/php.ini").toStdString(); }

// Makes a version count as installed for the manager: two empty files, bin/php84 and bin/php84-fpm
// for "84", plus its php.ini. A second call with the same digits replaces the php.ini text, which
// lets one test go through several files.
void install(const char* digits, const std::string& iniText) {
    QDir().mkpath(base() + "/bin");
    for (const QString suffix : {"", "-fpm"}) writeFile((base() + "/bin/php" + digits + suffix).toStdString(), "");
    QDir().mkpath(base() + "/config/php/" + digits);
    writeFile(ini(digits), iniText);
}

// ini_get of the key as the real PHP reads the file.
std::string iniGet(const std::string& file, const std::string& key) {
    // With -n and -c together PHP loads the given file and skips the extra .ini files of its scan
    // folder, so the machine's own settings stay out of the answer. ini_get gives the value in
    // force, which is the built-in default when the file lacks the key. The key goes unescaped
    // into single-quoted PHP code, so it must hold no quote.
    QProcess php;
    php.start(PLIX_PHP_BINARY,
              {"-n", "-c", QString::fromStdString(file), "-r", QString::fromStdString("echo ini_get('" + key + "');")});
    // False also when PHP could not be started. The text returned equals no expected value, so the
    // caller's comparison fails.
    if (!php.waitForFinished(20000)) return "(timed out)";
    return php.readAllStandardOutput().toStdString();
}

// The fixture is itself the restarter: tests pass *this to the manager and then look at
// `restarted`. A restart arrives some time after the change that asked for it, so a test that
// passes *this must wait for it before the fixture is destroyed.
class Limits : public ::testing::Test, public ServiceRestarter {
protected:
    // Stands for the services: records the restarts asked for.
    bool restartServiceForcibly(const QString& name) override {
        restarted << name;
        return true;
    }
    // The tests share one base folder. Without this a version installed by one test would still be
    // found by the next, and the missing-file case of the current limits would read an old
    // php.ini.
    void SetUp() override {
        QDir(base() + "/bin").removeRecursively();
        QDir(base() + "/config").removeRecursively();
    }
    // Names in order of arrival, repeats kept, so a service restarted twice shows up as two
    // entries.
    QStringList restarted;
};

// Needs no fixture: it edits a copy in its own temporary folder through PhpConfigurationFile,
// without the manager or any restart.
TEST(PhpIni, DebiansProductionFileRoundTripsAndEditsReachPhp) {
    if (!QFileInfo(PLIX_DEBIAN_PHP_INI).isFile() || !QFileInfo(PLIX_PHP_BINARY).isFile())
        PLIX_SKIP_MISSING_PROGRAM() << "php8.2 is needed (scripts/install-deps.sh)";
    const std::string original = readFile(PLIX_DEBIAN_PHP_INI);
    const std::string path = plix::testing::makeTempDir("ini") + "/php.ini";
    writeFile(path, original);
    auto file = PhpConfigurationFile::open(QString::fromStdString(path));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->findValue("memory_limit")->value.toStdString(), "128M");
    EXPECT_EQ(file->findValue("upload_max_filesize")->value.toStdString(), "2M");
    // A change to a value it already has rewrites only the key's own line: here, nothing at all.
    const auto line = file->lines()[file->findValue("memory_limit")->lineIndex].toStdString();
    // Ties the two views together: lineIndex from findValue is an index into lines().
    ASSERT_EQ(line, "memory_limit = 128M");
    ASSERT_TRUE(file->replaceValue("memory_limit", "128M"));
    EXPECT_EQ(readFile(path), original);

    // One batch with each kind of change: two new values, a removal (an empty value), the removal
    // of a key the file lacks, which a batch passes over, and a path that needs its double quotes
    // because it holds "=".
    ASSERT_TRUE(file->replaceValues({{"memory_limit", "512M"},
                                     {"upload_max_filesize", "64M"},
                                     {"post_max_size", ""},
                                     {"plix_missing", ""},
                                     {"auto_prepend_file", "\"/a=b/x.php\""}}));
    EXPECT_EQ(iniGet(path, "memory_limit"), "512M");
    EXPECT_EQ(iniGet(path, "upload_max_filesize"), "64M");
    // The removed line also said 8M, so this value alone does not prove the removal; the list of
    // changed lines further down does.
    EXPECT_EQ(iniGet(path, "post_max_size"), "8M") << "removed: PHP's built-in default";
    EXPECT_EQ(iniGet(path, "auto_prepend_file"), "/a=b/x.php");
    ASSERT_TRUE(file->replaceValue("memory_limit", "-1"));
    EXPECT_EQ(iniGet(path, "memory_limit"), "-1");
    ASSERT_TRUE(file->replaceValue("plix_new_key", "on"));

    // Every line but the changed, removed and appended ones is as Debian wrote it, byte for byte.
    QStringList before = QString::fromStdString(original).split('\n');
    // Splitting at each line feed leaves an empty last element when the text ends in one. The
    // checks on the end of the file count on that.
    QStringList after = QString::fromStdString(readFile(path)).split('\n');
    // Collects the original lines whose text occurs nowhere in the new file, in the original
    // order. memory_limit was changed twice, to 512M and then to -1, but counts once because only
    // the first and last texts are compared.
    QStringList changed;
    for (const QString& l : before)
        if (!after.contains(l)) changed << l;
    EXPECT_EQ(changed, QStringList({"memory_limit = 128M", "post_max_size = 8M",
                                    "auto_prepend_file =", "upload_max_filesize = 2M"}));
    // One line fewer for the removed post_max_size, one more for plix_new_key. The other changes
    // stay on their own lines, and plix_missing adds nothing.
    EXPECT_EQ(after.size(), before.size() - 1 + 1);
    // The last element is the empty one after the final line feed, so the appended key is the one
    // before it. A new key is written without blanks around "=".
    EXPECT_EQ(after[after.size() - 2], "plix_new_key=on");
    EXPECT_EQ(after.last(), "") << "the file keeps its final line feed";
}

TEST_F(Limits, CurrentLimitsAreBareNumbers) {
    // No php.ini exists yet, so PHP's defaults of 128M and 2M come back without their unit.
    EXPECT_EQ(PhpConfigManager::currentLimits("8.4"), Limits2("128", "2"));
    EXPECT_TRUE(QDir(base() + "/config/php/84").exists()) << "the folder is made on the way";
    install("84", "memory_limit = 512M\nupload_max_filesize = 1G\n");
    // The unit is cut off, not converted: 1G reads as "1".
    EXPECT_EQ(PhpConfigManager::currentLimits("8.4"), Limits2("512", "1"));
    install("84", "memory_limit = -1\n");
    // A key missing from an existing file falls back to its default as well, and the minus sign of
    // -1 is kept.
    EXPECT_EQ(PhpConfigManager::currentLimits("8.4"), Limits2("-1", "2"));
}

// Several changes in a row must reach both installed versions, while each version's FPM service is
// restarted once, after the last change.
TEST_F(Limits, ChangesReachEveryInstalledVersionAndABurstRestartsOnce) {
    install("84", "[PHP]\nmemory_limit = 128M ; default\nupload_max_filesize = 2M\n");
    install("82", "[PHP]\nmemory_limit = 128M\n");
    writeFile(ini("83"), "");  // not installed: left alone
    QDir().mkpath(base() + "/config/php/83");
    writeFile(ini("83"), "memory_limit = 128M\n");

    ::testing::internal::CaptureStdout();
    // gtest writes its failures to standard output too: they are printed once the capture ends.
    QElapsedTimer clock;
    clock.start();
    PhpConfigManager::applyToAllVersions("memory_limit", "-1", *this);
    // A unit without a number means no limit of its own: the key is removed. 8.4 has the key and
    // loses the line; 8.2 never had it, so the removal fails there and gives the message checked
    // below.
    PhpConfigManager::applyToAllVersions("upload_max_filesize", "M", *this);
    PhpConfigManager::applyToVersion("8.4", "post_max_size", "64M", *this);
    // Refused before anything is written.
    PhpConfigManager::applyToAllVersions("memory_limit", "1; evil=1", *this);
    PhpConfigManager::applyToAllVersions("memory_limit", "-1M", *this);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Failed to update PHP config for 8.2: "), std::string::npos) << out;
    EXPECT_NE(out.find("Refused the PHP limit memory_limit = 1; evil=1"), std::string::npos) << out;
    // Traced for 8.4: memory_limit becomes -1 with its comment kept, upload_max_filesize is
    // removed by "M", and post_max_size is appended. Neither refused value left a trace.
    EXPECT_EQ(readFile(ini("84")), "[PHP]\nmemory_limit = -1 ; default\npost_max_size=64M\n");
    EXPECT_EQ(readFile(ini("82")), "[PHP]\nmemory_limit = -1\n");
    EXPECT_EQ(readFile(ini("83")), "memory_limit = 128M\n");
    EXPECT_EQ(iniGet(ini("84"), "memory_limit"), "-1");
    EXPECT_TRUE(restarted.isEmpty()) << "the restart waits for the burst to end";
    // qWaitFor processes Qt events while it polls, which a delayed call needs in order to run. Ten
    // seconds is the ceiling, not the usual wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !restarted.isEmpty(); }, 10000));
    // The clock started before the first change, so a slow machine can only make this time longer,
    // not fail the check.
    EXPECT_GE(clock.elapsed(), PhpConfigManager::restartDelayMilliseconds);
    // Leaves time for a surplus restart to arrive before the list is compared.
    QTest::qWait(100);
    EXPECT_EQ(restarted, QStringList({"FPM-8.4", "FPM-8.2"})) << "once, in list order";
}

TEST_F(Limits, TheBodySizeGoesIntoTheSiteFilesThatNginxAccepts) {
    // A user's nginx may open nothing of root's: as root the test runs as an unprivileged user.
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    // Both folders are named because /usr/sbin is often missing from a user's PATH. An empty
    // result ends the test only after the text checks, so the edits are verified without nginx
    // too.
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    const QString config = base() + "/config/";
    QDir().mkpath(config + "nginx");
    QDir().mkpath(config + "tessik/Nginx");
    // nginx -t binds the ports it is given: free ones above the privileged range.
    const std::string port1 = std::to_string(plix::testing::freeLoopbackPort()),
                      port2 = std::to_string(plix::testing::freeLoopbackPort()),
                      port3 = std::to_string(plix::testing::freeLoopbackPort());
    // Neither server has the directive, but both have a root line, so each must get a line of its
    // own.
    const std::string twoServers = "server {\n    listen 127.0.0.1:" + port1 +
                                   ";\n    root /;\n}\nserver {\n    listen 127.0.0.1:" + port2 + ";\n    root /;\n}\n";
    writeFile((config + "nginx/plix.conf").toStdString(), twoServers);
    const std::string site = "server {\n    listen 127.0.0.1:" + port3 + ";\n    client_max_body_size 100M;\n}\n";
    writeFile((config + "tessik/Nginx/blog.test").toStdString(), site);
    // Two values in one block, with different units and blanks, show that each occurrence is
    // replaced. This file is not handed to nginx below, which refuses the directive twice in one
    // block.
    const std::string gigabyte = "server {\n    client_max_body_size 1G;\n    client_max_body_size  5M;\n}\n";
    writeFile((config + "tessik/Nginx/big.test").toStdString(), gigabyte);
    // With neither the directive nor a root line there is no place to add one, so the file must
    // stay as it is.
    const std::string plain = "server {\n    listen 127.0.0.1:4;\n}\n";
    writeFile((config + "tessik/Nginx/plain.test").toStdString(), plain);
    writeFile((config + "tessik/Nginx/.hidden").toStdString(), plain);
    const QDateTime plainWritten = QFileInfo(config + "tessik/Nginx/plain.test").lastModified();

    PhpConfigManager::applyNginxDirective("client_max_body_size", "64M");
    // The new line follows each root line and takes its indentation.
    EXPECT_EQ(readFile((config + "nginx/plix.conf").toStdString()),
              "server {\n    listen 127.0.0.1:" + port1 +
                  ";\n    root /;\n    client_max_body_size 64M;\n}\nserver {\n    listen "
                  "127.0.0.1:" +
                  port2 + ";\n    root /;\n    client_max_body_size 64M;\n}\n");
    EXPECT_EQ(readFile((config + "tessik/Nginx/blog.test").toStdString()),
              "server {\n    listen 127.0.0.1:" + port3 + ";\n    client_max_body_size 64M;\n}\n");
    EXPECT_EQ(readFile((config + "tessik/Nginx/big.test").toStdString()),
              "server {\n    client_max_body_size 64M;\n    client_max_body_size  64M;\n}\n");
    EXPECT_EQ(readFile((config + "tessik/Nginx/plain.test").toStdString()), plain);
    EXPECT_EQ(QFileInfo(config + "tessik/Nginx/plain.test").lastModified(), plainWritten)
        << "unchanged text is not written";

    // The same unit without a number that removes a php.ini key becomes 0 here, with which nginx
    // does not check the body size.
    PhpConfigManager::applyNginxDirective("client_max_body_size", "M");
    EXPECT_EQ(readFile((config + "tessik/Nginx/blog.test").toStdString()),
              "server {\n    listen 127.0.0.1:" + port3 + ";\n    client_max_body_size 0;\n}\n");
    ::testing::internal::CaptureStdout();
    // The value would end the directive and start another one. It is refused, so the file keeps
    // the 0 from the step before; the output is captured to keep it out of the test log.
    PhpConfigManager::applyNginxDirective("client_max_body_size", "1;\n    include /etc/passwd");
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(readFile((config + "tessik/Nginx/blog.test").toStdString()),
              "server {\n    listen 127.0.0.1:" + port3 + ";\n    client_max_body_size 0;\n}\n");

    if (nginx.isEmpty()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
    for (const QString name : {"nginx/plix.conf", "tessik/Nginx/blog.test"}) {
        // Every file nginx opens lies in the test's folder: the distribution's logs and temporary folders are root's.
        const std::string folder = plix::testing::makeTempDir("ngx");
        // A site file holds bare server blocks, which nginx takes only inside http, so a small
        // main file includes it.
        const std::string main = folder + "/nginx.conf";
        std::string temporary;
        for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
            temporary += std::string("    ") + kind + "_temp_path " + folder + "/" + kind + ";\n";
        writeFile(main, "error_log " + folder + "/error.log;\npid " + folder +
                            "/pid;\nevents {}\nhttp {\n    access_log " + folder + "/access.log;\n    error_log " +
                            folder + "/error.log;\n" + temporary + "    include " + (config + name).toStdString() +
                            ";\n}\n");
        QProcess test;
        // -t checks the configuration without serving, and -e stderr sends errors met before
        // error_log is read to the output shown on failure.
        test.start(nginx, {"-t", "-q", "-c", QString::fromStdString(main), "-e", "stderr"});
        ASSERT_TRUE(test.waitForFinished(20000));
        EXPECT_EQ(test.exitCode(), 0) << name.toStdString() << test.readAllStandardError().toStdString();
    }
}

// Whether nginx takes the site file, with every file it opens, temporary folders included, in a private folder.
std::string nginxRefusal(const QString& nginx, const std::string& siteFile) {
    // Returns an empty string when nginx accepts the file and its error text otherwise, so a
    // caller comparing with "" sees the reason in the failure.
    const std::string folder = plix::testing::makeTempDir("ngx");
    std::string paths;
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        paths += std::string("    ") + temp + "_temp_path " + folder + "/" + temp + ";\n";
    writeFile(folder + "/nginx.conf", "error_log " + folder + "/error.log;\npid " + folder +
                                          "/pid;\nevents {}\nhttp {\n    access_log " + folder + "/access.log;\n" +
                                          paths + "    include " + siteFile + ";\n}\n");
    QProcess test;
    test.start(nginx, {"-t", "-q", "-p", QString::fromStdString(folder), "-c",
                       QString::fromStdString(folder + "/nginx.conf"), "-e", "stderr"});
    if (!test.waitForFinished(20000)) return "nginx -t did not finish";
    return test.exitCode() == 0 ? std::string() : test.readAllStandardError().toStdString();
}

// Every form nginx reads as the directive is updated (units in either case, tabs, line breaks, quotes, CR LF
// files); a directive only in a comment, or a word of another directive, counts as none, so the line is added.
TEST_F(Limits, TheBodySizeIsFoundAsNginxReadsIt) {
    struct Case {
        const char* name;
        std::string text, expected;  // "@" is the server's listen line
    };
    // Each text and expected text needs its "@": the replacement below throws when none is found.
    // In the results a quoted "8m" becomes a bare 64M, and an added line takes the root line's
    // indentation and line ending, after any comment on that line.
    const Case cases[] = {
        {"lower-case unit", "server {\n    @\n    client_max_body_size 100m;\n}\n",
         "server {\n    @\n    client_max_body_size 64M;\n}\n"},
        {"gigabytes", "server {\n    @\n    client_max_body_size 1G;\n}\n",
         "server {\n    @\n    client_max_body_size 64M;\n}\n"},
        {"tabs", "server {\n\t@\n\tclient_max_body_size\t5k;\n}\n", "server {\n\t@\n\tclient_max_body_size\t64M;\n}\n"},
        {"a line break and a quoted value", "server {\n    @\n    client_max_body_size\n        \"8m\" ;\n}\n",
         "server {\n    @\n    client_max_body_size\n        64M ;\n}\n"},
        {"several on one line",
         "server { @ location / { client_max_body_size 2m; } location /a { client_max_body_size 3M; } }\n",
         "server { @ location / { client_max_body_size 64M; } location /a { client_max_body_size 64M; } }\n"},
        {"CR LF with the directive", "server {\r\n    @\r\n    client_max_body_size 8m;\r\n}\r\n",
         "server {\r\n    @\r\n    client_max_body_size 64M;\r\n}\r\n"},
        {"CR LF without it", "server {\r\n    @\r\n    root /;\r\n}\r\n",
         "server {\r\n    @\r\n    root /;\r\n    client_max_body_size 64M;\r\n}\r\n"},
        {"only in a comment", "server {\n    @\n    # client_max_body_size 1m;\n    root /; # the whole disk\n}\n",
         "server {\n    @\n    # client_max_body_size 1m;\n    root /; # the whole disk\n    client_max_body_size 64M;\n}\n"},
        {"a word of another directive",
         "server {\n    @\n    add_header X-Limit client_max_body_size;\n    root /;\n}\n",
         "server {\n    @\n    add_header X-Limit client_max_body_size;\n    root /;\n    client_max_body_size 64M;\n}\n"},
        {"neither the directive nor a root", "server {\n    @\n}\n", "server {\n    @\n}\n"},
    };
    const QString folder = base() + "/config/tessik/Nginx/";
    QDir().mkpath(folder);
    QDir().mkpath(base() + "/config/nginx");
    std::vector<std::string> listens;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // listens[i] and the file named i.test both belong to cases[i]. Both loops depend on that
        // numbering, and each site gets its own port because nginx -t binds it.
        listens.push_back("listen 127.0.0.1:" + std::to_string(plix::testing::freeLoopbackPort()) + ";");
        std::string text = cases[i].text;
        text.replace(text.find('@'), 1, listens[i]);
        writeFile((folder + QString::number(i) + ".test").toStdString(), text);
    }
    // One call edits the whole folder, so every case must be written before it.
    PhpConfigManager::applyNginxDirective("client_max_body_size", "64M");
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string path = (folder + QString::number(i) + ".test").toStdString();
        std::string expected = cases[i].expected;
        expected.replace(expected.find('@'), 1, listens[i]);
        EXPECT_EQ(readFile(path), expected);
        if (!nginx.isEmpty()) {
            EXPECT_EQ(nginxRefusal(nginx, path), "");
        }
    }
    if (nginx.isEmpty()) PLIX_SKIP_MISSING_PROGRAM() << "nginx is needed (scripts/install-deps.sh)";
}

TEST_F(Limits, ANewVersionGetsThePreferredVersionsLimits) {
    install("85", "memory_limit = 256M\nupload_max_filesize = 32M\n");
    install("82", "memory_limit = 128M ; default\nupload_max_filesize = 2M\npost_max_size = 8M\n");
    QDir().mkpath(base() + "/config/nginx");
    writeFile((base() + "/config/nginx/plix.conf").toStdString(), "server {\n    root /;\n}\n");
    // 8.5 supplies the limits and 8.2 receives them. post_max_size and nginx's body size both
    // follow the upload limit: 32M, although 8.5's file has no post_max_size.
    PhpConfigManager::applyDefaults("8.2");
    EXPECT_EQ(readFile(ini("82")), "memory_limit = 256M ; default\nupload_max_filesize = 32M\npost_max_size = 32M\n");
    EXPECT_EQ(readFile((base() + "/config/nginx/plix.conf").toStdString()),
              "server {\n    root /;\n    client_max_body_size 32M;\n}\n");
    EXPECT_TRUE(restarted.isEmpty());
}

}  // namespace
