// The one-time migrations on the files of an older installation: what each step changes, that Debian's nginx
// accepts the result, that a second run changes nothing, and which flags a launch leaves set.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/foundation/SiteNginxFile.h"
#include "app/foundation/PlixConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/PrivilegedService.h"
#include "app/shell/Migrations.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/SocketOwner.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// Tests write configuration files under base(), run Migrations on them and compare the resulting
// text and the flags in UserDefaults. setFlags() walks this list, so an expected list must keep
// this order, as in migrated_php_ini before migrated_nginx_update. A flag missing here, such as
// migrated_php_realpath_cache_ttl, does not show up in setFlags() and is checked by its own name.
const QStringList flags{"migrated_php_ini",
                        "migrated_xdebug",
                        "migrated_adminer",
                        "migrated_nginx_update",
                        "migrated_nginx_mjs_mime_type",
                        "migrated_nginx_worker_shutdown_timeout",
                        "migrated_nginx_open_file_cache"};

QString base() { return Paths::shared().baseDir; }
QString config(const QString& relative) { return base() + "/config/" + relative; }

// Replaces an older file of the same path. A failed assertion leaves only this helper, so the
// calling test goes on to its own checks. The content is on disk on return, because the QFile
// closes when it goes out of scope.
void put(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(text);
}

// A missing file and an empty one both compare equal to "", which is why the tests ask
// QFileInfo::exists() where absence matters. Line ends arrive as they are in the file, since it is
// not opened in text mode.
QString text(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList setFlags(platform::UserDefaults& defaults) {
    QStringList set;
    for (const QString& flag : flags)
        if (defaults.boolean(flag)) set << flag;
    return set;
}

class MigrationsTest : public ::testing::Test {
protected:
    // The defaults are one shared object, so a flag left over from another test would make its
    // step count as done. With onboarding_completed false a run sets only migrated_php_ini, hence
    // the true here.
    void SetUp() override {
        for (const QString& key : flags + QStringList{"activeVersion", "check_php_updates", "check_devtools_updates"})
            defaults.remove(key);
        defaults.set("onboarding_completed", true);
        logs = QString::fromStdString(plix::testing::makeTempDir("nginx-logs"));
    }

    // An older release's files: sockets named by path, no includes of the newer folders, the old script type.
    void olderInstallation() {
        const QByteArray port = QByteArray::number(plix::testing::freeLoopbackPort());
        // Holds the places the steps edit. text/x-component stands twice, in the types block and
        // at the end of gzip_types, and only the second may be followed by the new include. The
        // maps must define $plix_sock and $plix_sock_85, because nginx refuses a file that uses an
        // unknown variable. The log and pid paths lie in the test's own folder, so nginx can open
        // them without further rights.
        put(config("nginx/nginx.conf"),
            "error_log \"" + logs.toUtf8() + "/error.log\";\npid \"" + logs.toUtf8() +
                "/nginx.pid\";\nevents {\n    worker_connections 64;\n}\n\nhttp {\n    types {\n        text/html  html;\n"
                "        application/javascript                           js;\n        text/x-component                                 htc;\n"
                "    }\n    access_log off;\n    gzip_types\n        text/css\n        text/x-component;\n\n"
                "    map $host $plix_sock {\n        default \"unix:" +
                base().toUtf8() +
                "/plix.sock\";\n    }\n"
                "    map $host $plix_sock_85 {\n        default \"unix:" +
                base().toUtf8() +
                "/plix85.sock\";\n    }\n"
                "    include plix.conf;\n\n    include \"" +
                config("tessik/Nginx/").toUtf8() + "*\";\n}\n");
        put(config("nginx/plix.conf"),
            "server {\n    listen 127.0.0.1:" + port +
                " default_server;\n    root /;\n    error_page 404 /404.html;\n\n    location ~ \\.php$ {\n"
                "        fastcgi_pass unix:" +
                base().toUtf8() + "/plix.sock;\n    }\n}\n");
        // One socket is quoted and carries a version, the other is bare and has none: both
        // spellings must be recognised. plix85.sock becomes $plix_sock_85 and plix.sock becomes
        // $plix_sock.
        put(config("tessik/Nginx/blog.test"), site("blog", "\"unix:" + base().toUtf8() + "/plix85.sock\""));
        put(config("tessik/Nginx/shop.test"), site("shop", "unix:" + base().toUtf8() + "/plix.sock"));
        put(config("php/php.ini"), "memory_limit = 128M\n");
    }

    // The pass argument goes in as given, quotes included. Both the 404 page and the fastcgi_pass
    // line are needed for the error page step, which leaves a file lacking either of them alone.
    QByteArray site(const QByteArray& name, const QByteArray& pass) {
        return "server {\n    listen 127.0.0.1:" + QByteArray::number(plix::testing::freeLoopbackPort()) +
               ";\n    server_name " + name + ".test;\n    root /srv/" + name +
               ";\n    error_page 404 /index.php;\n\n    location ~ \\.php$ {\n        fastcgi_pass " + pass +
               ";\n    }\n}\n";
    }

    // A snapshot of the four web-server files; comparing two of these maps compares every name and
    // text at once.
    QMap<QString, QString> files() {
        QMap<QString, QString> all;
        for (const QString name :
             {"nginx/nginx.conf", "nginx/plix.conf", "tessik/Nginx/blog.test", "tessik/Nginx/shop.test"})
            all.insert(name, text(config(name)));
        return all;
    }

    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    QString logs;
};

TEST_F(MigrationsTest, AnOlderInstallationPassesNginxAndASecondRunChangesNothing) {
    olderInstallation();
    defaults.set("activeVersion", QString("8.4"));
    Migrations(defaults).run();

    const QString main = text(config("nginx/nginx.conf"));
    const QString resources = QDir(Paths::resourcesDir()).absolutePath();
    // The expected strings include the neighbouring lines, so they fix where an include lands and
    // not only that it exists.
    EXPECT_TRUE(
        main.contains("        text/x-component;\n\n    include \"" + resources + "/config/pro/nginx/*.conf\";\n"))
        << main.toStdString();
    EXPECT_TRUE(main.contains("include plix.conf;\n\n    include \"" + resources + "/config/default-sites/*.conf\";\n"))
        << main.toStdString();
    EXPECT_TRUE(main.contains("application/javascript                           js mjs;")) << main.toStdString();
    // worker_shutdown_timeout belongs to nginx's main context, so it has to stand before the
    // events block and outside http.
    EXPECT_TRUE(main.contains("\nworker_shutdown_timeout 10s;\nevents {\n")) << main.toStdString();
    EXPECT_TRUE(text(config("tessik/Nginx/blog.test")).contains("        fastcgi_pass $plix_sock_85;\n"));
    EXPECT_TRUE(text(config("tessik/Nginx/shop.test")).contains("        fastcgi_pass $plix_sock;\n"));
    const QString include = "    include \"" + base() + "/config/error_pages/*.conf\";";
    // Exactly one include for each server: none would lose the error pages, and two would mean the
    // step does not notice its own work.
    for (const QString name : {"nginx/plix.conf", "tessik/Nginx/blog.test", "tessik/Nginx/shop.test"})
        EXPECT_EQ(text(config(name)).count(include), 1) << name.toStdString() << text(config(name)).toStdString();
    EXPECT_TRUE(text(config("nginx/plix.conf")).contains("    error_page 404 /404.html;\n\n" + include + "\n"));
    EXPECT_TRUE(text(config("nginx/plix.conf")).contains("fastcgi_pass $plix_sock;"));
    // olderInstallation() wrote this file, so its absence is the run's doing.
    EXPECT_FALSE(QFileInfo::exists(config("php/php.ini")));
    // The active version 8.4 loses its dot in the socket's name. symLinkTarget() reads the link
    // itself, so no PHP has to be listening there.
    EXPECT_EQ(QFileInfo(base() + "/plix-debug.sock").symLinkTarget(), base() + "/plix-debug84.sock");
    EXPECT_EQ(setFlags(defaults), flags);
    // Every server listens on [::1] too, at the port and with the parameters of its 127.0.0.1 line.
    const bool ipv6 = platform::net::hasIPv6Loopback();
    // Without an IPv6 loopback the flag stays unset, which leaves the step to a later launch on a
    // machine that has one.
    EXPECT_EQ(defaults.boolean("migrated_ipv6_listens_again"), ipv6);
    for (const QString name : {"nginx/plix.conf", "tessik/Nginx/blog.test", "tessik/Nginx/shop.test"}) {
        const QString migrated = text(config(name));
        // Captures the port and whatever follows it up to the semicolon. For plix.conf these are
        // the port and " default_server", so the line looked for is "listen [::1]:<port>
        // default_server;"; for the two sites the second capture is empty.
        static const QRegularExpression listen(QStringLiteral("listen 127\\.0\\.0\\.1:(\\d+)([^;]*);\n"));
        const QRegularExpressionMatch first = listen.match(migrated);
        ASSERT_TRUE(first.hasMatch()) << migrated.toStdString();
        EXPECT_EQ(migrated.count("listen [::1]:" + first.captured(1) + first.captured(2) + ";\n"), ipv6 ? 1 : 0)
            << migrated.toStdString();
    }

    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    // Skipping returns from the test, so the text checks that need no nginx stand above this line.
    if (nginx.isEmpty()) GTEST_SKIP() << "nginx is needed (scripts/install-deps.sh)";
    QProcess check;
    // -t only tests the configuration and -q keeps quiet about success. -e names the log for the
    // time before the file's own error_log is read, which would otherwise be a path built into
    // nginx.
    check.start(nginx, {"-t", "-q", "-c", config("nginx/nginx.conf"), "-e", logs + "/error.log"});
    ASSERT_TRUE(check.waitForFinished(20000));
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString()
                                   << text(logs + "/error.log").toStdString();

    // With every flag cleared again the steps find their work done.
    const QMap<QString, QString> before = files();
    for (const QString& flag : flags + QStringList{"migrated_ipv6_listens_again"}) defaults.remove(flag);
    Migrations(defaults).run();
    // With the flags cleared the steps really went over migrated files again, so equal text means
    // that each edit recognises its own result.
    EXPECT_EQ(files(), before);
    EXPECT_EQ(setFlags(defaults), flags);
}

// Goes through four launches in a row without clearing flags between them: before onboarding,
// after it with no files, with an unreadable main file, and with that file repaired. Each list
// therefore includes what the earlier launches set.
TEST_F(MigrationsTest, FlagsWaitForTheirFilesAndAnUnreadableFileLeavesItsStepToRunAgain) {
    // A fresh installation: no web-server file yet.
    defaults.remove("onboarding_completed");
    defaults.set("onboarding_completed", false);
    Migrations(defaults).run();
    EXPECT_EQ(setFlags(defaults), QStringList{"migrated_php_ini"});
    defaults.set("onboarding_completed", true);
    Migrations(defaults).run();
    EXPECT_EQ(setFlags(defaults), (QStringList{"migrated_php_ini", "migrated_nginx_update"}));

    // A main file that is not text: its steps stay unset, the launch goes on and the other steps run.
    put(config("nginx/nginx.conf"), "http {\xff\xfe text/x-component; }\n");
    // The socket lies in /x and not in base(), yet it is replaced below: the file name decides,
    // not the folder.
    put(config("nginx/plix.conf"), "server {\n    fastcgi_pass unix:/x/plix.sock;\n}\n");
    Migrations(defaults).run();
    // migrated_nginx_open_file_cache is set because plix.conf could be read. The four flags still
    // missing stay unset as long as nginx.conf cannot be decoded.
    EXPECT_EQ(setFlags(defaults),
              (QStringList{"migrated_php_ini", "migrated_nginx_update", "migrated_nginx_open_file_cache"}));
    EXPECT_EQ(text(config("nginx/plix.conf")), "server {\n    fastcgi_pass $plix_sock;\n}\n");
    // No js type line and no events block here, yet all seven flags follow: a step that finds
    // nothing to edit in a readable file counts as done.
    put(config("nginx/nginx.conf"), "http {\n    gzip_types text/x-component;\n    include plix.conf;\n}\n");
    Migrations(defaults).run();
    EXPECT_EQ(setFlags(defaults), flags);
}

// An older release's php.ini keeps PHP's two-minute path cache, so a switched link ran its old scripts: each
// version's file gains the template's short one (as PHP then reads it), once; a value the user set stays.
TEST_F(MigrationsTest, EachVersionsPhpIniWithoutAPathCacheLifetimeGainsTheTemplatesOnce) {
    const QString flag = "migrated_php_realpath_cache_ttl";
    // SetUp() clears only the flags of the list above, and this one is not among them.
    defaults.remove(flag);
    // The destructor also runs when an assertion or a skip leaves the test early, so no version
    // folder stays behind for other tests.
    struct Gone {
        QStringList folders;
        ~Gone() {
            for (const QString& folder : folders) QDir(folder).removeRecursively();
        }
    } gone{{config("php/81"), config("php/82"), config("php/83"), config("php/84")}};
    // Written before the key: CR LF line ends, a section for one folder last.
    const QByteArray older =
        "; php.ini of one PHP version\r\n[PHP]\r\nmemory_limit = 128M\r\n"
        "; realpath_cache_ttl = 300\r\n[opcache]\r\nopcache.enable = 1\r\n"
        "[PATH=/srv/legacy]\r\nmemory_limit = 64M\r\n";
    // A value of the user's own, with LF line ends; the whole file must come out as it went in.
    const QByteArray own = "[PHP]\nrealpath_cache_ttl = 600\nmemory_limit = 1G\n";
    put(config("php/82/php.ini"), older);
    put(config("php/83/php.ini"), own);
    // A file PHP's scanner reads in ways no edit follows (a NUL byte) leaves the step to run again.
    put(config("php/81/php.ini"), QByteArray("memory_limit = 1G\n\0", 19));
    // The length 19 passed for php/81 counts 18 characters of text and the NUL, which a plain C
    // string would have ended at.
    Migrations(defaults).run();
    // One flag stands for all versions, so the file that was held back keeps it unset although
    // php/82 is already edited.
    EXPECT_FALSE(defaults.boolean(flag));
    // The commented-out key does not count as a value. The new line stands before
    // [PATH=/srv/legacy], because PHP applies what follows such a header only to scripts below
    // that folder, while [opcache] limits nothing. Its line end is CR LF like the rest.
    EXPECT_EQ(
        text(config("php/82/php.ini")),
        "; php.ini of one PHP version\r\n[PHP]\r\nmemory_limit = 128M\r\n; realpath_cache_ttl = 300\r\n"
        "[opcache]\r\nopcache.enable = 1\r\nrealpath_cache_ttl=1\r\n[PATH=/srv/legacy]\r\nmemory_limit = 64M\r\n");
    EXPECT_EQ(text(config("php/83/php.ini")), QString(own));

    put(config("php/81/php.ini"), "memory_limit = 1G\n");
    // An empty file is still a version's php.ini: it gains the key as its only line, with LF since
    // there is no line end to follow.
    put(config("php/84/php.ini"), "");
    Migrations(defaults).run();
    EXPECT_TRUE(defaults.boolean(flag));
    EXPECT_EQ(text(config("php/81/php.ini")), "memory_limit = 1G\nrealpath_cache_ttl=1\n");
    EXPECT_EQ(text(config("php/84/php.ini")), "realpath_cache_ttl=1\n");
    const QString php = QStandardPaths::findExecutable("php8.2", {"/usr/bin"});
    if (!php.isEmpty()) {
        // PHP 8.2 reads the file of 8.3 as well, as only the parsing of the ini file matters. A
        // key that had landed in the [PATH] section would not apply to this -r code, and the
        // built-in two minutes would be printed in place of 1.
        for (const auto& [digits, lifetime] : {std::pair{"82", "1"}, std::pair{"83", "600"}}) {
            // The file alone, without the distribution's scan folder.
            QProcess run;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert("PHP_INI_SCAN_DIR", "");
            run.setProcessEnvironment(environment);
            run.start(php, {"-c", config(QString("php/") + digits + "/php.ini"), "-r",
                            "echo ini_get('realpath_cache_ttl');"});
            ASSERT_TRUE(run.waitForFinished(60000));
            EXPECT_EQ(run.readAllStandardOutput(), lifetime) << digits << run.readAllStandardError().toStdString();
        }
    }

    // Once done, a key the user takes out stays out.
    put(config("php/82/php.ini"), older);
    // The flag is set by now, and it alone keeps the step from adding the key again: the file
    // looks just as it did before the first run.
    Migrations(defaults).run();
    EXPECT_EQ(text(config("php/82/php.ini")), QString(older));
}

// Certificates and site files an older release named after a folder's capitals take the host the folder is served
// at: the site is secured again at blogapp.test. The user's own file stays with the certificates it names; where the
// site was secured again under its served name, the capitalised file (a name no longer served) goes and the new
// one stays as it is.
TEST_F(MigrationsTest, CapitalisedHostsFilesTakeTheServedLowerCaseName) {
    defaults.remove("migrated_capitalised_site_hosts");
    const QString certificates = config("tessik/Certificates/"), nginx = config("tessik/Nginx/");
    // The other tests' nginx reads every per-site file: none of these stays, whatever happens here.
    struct Gone {
        // The folders are emptied before the test as well as after it, because the list of names
        // at the end covers all certificates found there and a leftover would change it.
        QStringList folders;
        void clear() const {
            for (const QString& folder : folders) QDir(folder).removeRecursively();
        }
        ~Gone() { clear(); }
    } gone{{certificates, nginx}};
    gone.clear();
    const NginxLayout layout{base(), "/srv/router.php", 80, 443};
    // The text the app's own writer gives for a secured host. The host stands in the server name
    // and in both certificate paths, so comparing with it checks that all of them were renamed.
    const auto secured = [&](const QString& host) {
        return siteNginxFile(layout, {host, std::nullopt, certificates + host + ".crt", certificates + host + ".key"});
    };
    // Each certificate's content names the host it was made for, which later tells a renamed file
    // from a newly made one: blogapp.test.crt must still read "CERT BlogApp.test".
    for (const char* host : {"BlogApp.test", "Mine.test", "Shop.test", "shop.test"}) {
        put(certificates + host + ".crt", QByteArray("CERT ") + host);
        put(certificates + host + ".key", QByteArray("KEY ") + host);
    }
    put(nginx + "BlogApp.test", secured("BlogApp.test").toUtf8());
    // A site without certificates but with a PHP version of its own: its file takes the lower-case
    // name too, and the version stays.
    put(nginx + "Docs.test", siteNginxFile(layout, {"Docs.test", "8.2", std::nullopt, std::nullopt}).toUtf8());
    // Not what siteNginxFile() writes, so it counts as the user's own. Renaming the certificate it
    // names would leave nginx with a path to nothing.
    const QByteArray mine = "server {\n    server_name Mine.test;\n    ssl_certificate " +
                            (certificates + "Mine.test.crt").toUtf8() + ";\n}\n";
    put(nginx + "Mine.test", mine);
    // Both spellings exist: the lower-case file is the one served, so it must win and not be
    // overwritten by the renamed one.
    put(nginx + "Shop.test", secured("Shop.test").toUtf8());
    put(nginx + "shop.test", secured("shop.test").toUtf8());
    // Another domain's capitals are no site of this one.
    put(certificates + "Other.example.crt", "CERT");

    Migrations(defaults).run();
    EXPECT_TRUE(defaults.boolean("migrated_capitalised_site_hosts"));
    EXPECT_EQ(text(certificates + "blogapp.test.crt"), "CERT BlogApp.test");
    EXPECT_EQ(text(certificates + "blogapp.test.key"), "KEY BlogApp.test");
    EXPECT_EQ(text(nginx + "blogapp.test"), secured("blogapp.test"));
    EXPECT_EQ(text(nginx + "docs.test"), siteNginxFile(layout, {"docs.test", "8.2", std::nullopt, std::nullopt}));
    // The old names must be gone, or nginx, which includes every file of this folder, would go on
    // reading them beside the new ones.
    for (const QString& gone : {certificates + "BlogApp.test.crt", certificates + "BlogApp.test.key",
                                nginx + "BlogApp.test", nginx + "Docs.test", nginx + "Shop.test"})
        EXPECT_FALSE(QFileInfo::exists(gone)) << gone.toStdString();
    EXPECT_EQ(text(nginx + "Mine.test"), QString::fromUtf8(mine));
    EXPECT_EQ(text(certificates + "Mine.test.crt"), "CERT Mine.test");
    EXPECT_FALSE(QFileInfo::exists(certificates + "mine.test.crt"));
    EXPECT_EQ(text(nginx + "shop.test"), secured("shop.test"));
    EXPECT_EQ(text(certificates + "shop.test.crt"), "CERT shop.test");
    EXPECT_TRUE(QFileInfo::exists(certificates + "Other.example.crt"));
    QStringList names = securedSiteNames("test");
    names.sort();
    // "Shop" is still listed although its site file is gone, since its certificate was left in
    // place. Docs has no certificate and Other belongs to another domain, so neither appears. The
    // sort puts capitals first.
    EXPECT_EQ(names, (QStringList{"Mine", "Shop", "blogapp", "shop"}));
}

// The site server of the previous version gets the file cache in every location that looks at the site's files, as
// this version writes it, and nowhere else.
TEST_F(MigrationsTest, TheSiteServerKeepsWhatItsFileLocationsFoundAsThisVersionWritesIt) {
    const QString current = text(Paths::resourcesDir() + "/config/nginx/plix.conf");
    // If the template had no such line, previous would equal current and the comparison below
    // would pass without testing anything.
    ASSERT_TRUE(current.contains("open_file_cache")) << "the template";
    // Without the cache's lines and the comment's sentences about it.
    QString previous;
    for (const QString& line : current.split('\n'))
        if (!line.contains("open_file_cache")) previous += line + '\n';
    // The loop puts a line end after every piece, also after the last: "a\nb\n" splits into "a",
    // "b" and "", and comes back as "a\nb\n\n". Removing one character restores the original
    // ending.
    previous.chop(1);
    put(config("nginx/plix.conf"), previous.toUtf8());
    Migrations(defaults).run();
    const QString migrated = text(config("nginx/plix.conf"));
    EXPECT_EQ(migrated.count("open_file_cache max=512 inactive=10s;\n"),
              current.count("open_file_cache max=512 inactive=10s;\n"));
    // Equality of the whole file also shows that the other steps of run() find nothing to change
    // in the current template.
    EXPECT_EQ(migrated, current) << migrated.toStdString();
    EXPECT_TRUE(defaults.boolean("migrated_nginx_open_file_cache"));
}

TEST_F(MigrationsTest, PushPreloadBecomesTheHttp2DirectiveOnlyWhereNginxKnowsIt) {
    const QByteArray old = "server {\n    listen 127.0.0.1:8443 ssl http2;\n    http2_push_preload on;\n}\n";
    put(config("tessik/Nginx/secure.test"), old);
    Migrations older(defaults);
    // Replacing the question makes both answers testable whatever nginx is installed.
    // migratePushPreload() is then called by itself, so no other step touches the file.
    older.webServerHasHttp2Directive = [] { return false; };
    older.migratePushPreload();
    EXPECT_EQ(text(config("tessik/Nginx/secure.test")), QString(old));
    // The flag stays unset so that the step is tried again once a newer nginx is there.
    EXPECT_FALSE(defaults.boolean("migrated_nginx_update"));

    Migrations newer(defaults);
    newer.webServerHasHttp2Directive = [] { return true; };
    newer.migratePushPreload();
    // Two edits belong together: http2 leaves the listen line and "http2 on;" takes the place of
    // the push line.
    EXPECT_EQ(text(config("tessik/Nginx/secure.test")), "server {\n    listen 127.0.0.1:8443 ssl;\n    http2 on;\n}\n");
    EXPECT_TRUE(defaults.boolean("migrated_nginx_update"));

    // Debian 12's nginx (1.22) is older than the directive; a program that names no version knows nothing of it.
    const QString nginx = QStandardPaths::findExecutable("nginx", {"/usr/sbin", "/usr/bin"});
    QProcess version;
    if (!nginx.isEmpty()) version.start(nginx, {"-v"});
    // nginx prints its version to standard error. The expectation holds for the 1.22 series, so
    // with another version or none this check is passed over.
    if (!nginx.isEmpty() && version.waitForFinished(10000) && version.readAllStandardError().contains("nginx/1.22.")) {
        EXPECT_FALSE(nginxHasHttp2Directive(nginx));
    }
    EXPECT_FALSE(nginxHasHttp2Directive("/bin/false"));
}

// Each file misses one condition: a.test already includes error pages, b.test has no 404 page and
// c.test passes nothing to PHP. The include in a.test names another folder than base(), and still
// counts as present.
TEST_F(MigrationsTest, ErrorPagesSkipFilesThatHaveThemOrLackA404Page) {
    const QByteArray has =
        "server {\n    error_page 404 /x;\n    include \"/a/error_pages/*.conf\";\n    fastcgi_pass $plix_sock;\n}\n";
    const QByteArray without = "server {\n    fastcgi_pass $plix_sock;\n}\n";
    const QByteArray noPhp = "server {\n    error_page 404 /x;\n}\n";
    put(config("tessik/Nginx/a.test"), has);
    put(config("tessik/Nginx/b.test"), without);
    put(config("tessik/Nginx/c.test"), noPhp);
    Migrations(defaults).addErrorPages();
    EXPECT_EQ(text(config("tessik/Nginx/a.test")), QString(has));
    EXPECT_EQ(text(config("tessik/Nginx/b.test")), QString(without));
    EXPECT_EQ(text(config("tessik/Nginx/c.test")), QString(noPhp));
}

// Seeding fills in only what is missing: the check switched off beforehand stays off, and the one
// never set becomes true.
TEST_F(MigrationsTest, UpdateChecksAreSeededOnceAndTheAiModelMovesToItsNewRoute) {
    defaults.set("check_php_updates", false);
    Migrations(defaults).seedUpdateChecks();
    // boolean() also gives false for a missing key, so contains() is needed to see that the user's
    // choice is still stored.
    EXPECT_TRUE(defaults.contains("check_php_updates"));
    EXPECT_FALSE(defaults.boolean("check_php_updates"));
    EXPECT_TRUE(defaults.boolean("check_devtools_updates"));

    // Capitals, a version number and a bracketed suffix at once: of the pieces of
    // Claude-Sonnet-4[1m] only "sonnet" names a family, and it alone goes into the new route.
    PlixConfig::update([](PlixConfig& c) { c.aiAssistant.defaultModel = "opencode:claude-code/Claude-Sonnet-4[1m]"; });
    const std::string printed = plix::testing::printed([&] { Migrations(defaults).migrateAiModel(); });
    EXPECT_EQ(PlixConfig::load().aiAssistant.defaultModel, "opencode:claude-agent/sonnet");
    EXPECT_NE(printed.find("[Plix] Migrated the default AI model from opencode:claude-code/Claude-Sonnet-4[1m] to "
                           "opencode:claude-agent/sonnet"),
              std::string::npos)
        << printed;
    // An unchanged modification time shows that a model already on the new route is not saved
    // again.
    const QDateTime saved = QFileInfo(PlixConfig::filePath()).lastModified();
    Migrations(defaults).migrateAiModel();
    EXPECT_EQ(QFileInfo(PlixConfig::filePath()).lastModified(), saved);
}

// The order of the families decides, not their place in the name: sonnet-opus gives opus. A piece
// must match as a whole, whatever its case, so HAIKU[fast] gives haiku while sonnets stays as it
// is. A name without a known family, or outside the opencode:claude-code/ route, comes back
// unchanged, and so does an empty one.
TEST(MigrateDefaultModel, PicksTheFirstFamilyAmongThePieces) {
    struct Case {
        const char *model, *result;
    } cases[] = {
        {"opencode:claude-code/claude-opus-4", "opencode:claude-agent/opus"},
        {"opencode:claude-code/HAIKU[fast]", "opencode:claude-agent/haiku"},
        {"opencode:claude-code/sonnet-opus", "opencode:claude-agent/opus"},
        {"opencode:claude-code/fable", "opencode:claude-agent/fable"},
        {"opencode:claude-code/sonnets", "opencode:claude-code/sonnets"},
        {"opencode:claude-code/", "opencode:claude-code/"},
        {"opencode:other/opus", "opencode:other/opus"},
        {"claude-opus", "claude-opus"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(migrateDefaultModel(c.model), c.result) << c.model;
}

}  // namespace
}  // namespace plix
