// Carrying an earlier ~/.config/tessik over: a fixture home with links, a real site folder, certificates (one a link
// to a file outside) and site files gives the expected tree byte for byte, what is left out is said, a second run
// changes nothing, the old folder is left as it was, and the real nginx accepts the rewritten files.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <map>
#include <string>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/SiteNginxFile.h"
#include "app/onboarding/TessikImport.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/services/PrivilegedService.h"
#include "app/sites/tests/SiteFixtures.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using sitetest::read;
using sitetest::tempDir;
using sitetest::write;

// Every entry below the folder: a link by its stored destination, a file by its mode and bytes.
std::map<std::string, std::string> tree(const QString& folder) {
    std::map<std::string, std::string> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString name = QDir(folder).relativeFilePath(path);
        struct stat info {};
        ::lstat(QFile::encodeName(path).constData(), &info);
        if (S_ISLNK(info.st_mode)) {
            char stored[4096] = {};
            ::readlink(QFile::encodeName(path).constData(), stored, sizeof stored - 1);
            entries[name.toStdString()] = "link " + std::string(stored);
        } else if (S_ISDIR(info.st_mode))
            entries[name.toStdString()] = "folder";
        else
            entries[name.toStdString()] =
                QString::number(info.st_mode & 0777, 8).toStdString() + " " + read(path).toStdString();
    }
    return entries;
}

class TessikMigration : public ::testing::Test {
protected:
    void SetUp() override {
        old = earlierTessikFolder();
        ours = TessikConfig::folder();
        QDir(old).removeRecursively();
        QDir(ours).removeRecursively();
        ours = TessikConfig::folder();
    }
    void writeOurConfig(const QStringList& paths) {
        TessikConfig config = TessikConfig::defaults();
        config.paths = paths;
        write(ours + "config.json", config.encode());
    }
    QString old, ours;
};

// A loopback port nothing listens on now.
int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    ::close(fd);
    return bound ? ntohs(address.sin_port) : 0;
}

const char* siteFile =
    "server {\n"
    "    listen 127.0.0.1:443 ssl http2;\n"
    "    server_name shop.test;\n"
    "    root \"OLD/Sites/shop\";\n"
    "    ssl_certificate \"OLD/Certificates/shop.test.crt\";\n"
    "    ssl_certificate_key \"OLD/Certificates/shop.test.key\";\n"
    "    http2_push_preload on;\n"
    "    location / { rewrite ^ \"/opt/old tool/server.php\" last; }\n"
    "    location ~ [^/]\\.php(/|$) {\n"
    "        fastcgi_split_path_info ^(.+\\.php)(/.+)$;\n"
    "        fastcgi_pass \"unix:OLD/tessik84.sock\";\n"
    "        fastcgi_param PATH_INFO $fastcgi_path_info;\n"
    "        include fastcgi_params;\n"
    "    }\n"
    "    location /other {\n"
    "        fastcgi_pass unix:OLD/tessik.sock;\n"
    "        fastcgi_param PATH_INFO $fastcgi_path_info;\n"
    "        include fastcgi_params;\n"
    "    }\n"
    "}\n";

QString migratedSiteFile(const QString& newFolder, bool http2Directive) {
    const QString base = Paths::shared().baseDir;
    const QString pathInfo =
        "        fastcgi_param PATH_INFO $fastcgi_path_info;\nfastcgi_param PLIX_HOME_PATH \"" + base + "\";\n";
    // Both loopback addresses, at the site tool's https port (443 without one), and the file follows the ports.
    return QString(takenOverMarker) + "\nserver {\n" + loopbackListenLines(443, http2Directive ? "ssl" : "ssl http2") +
           "    server_name shop.test;\n"
           "    root \"" +
           newFolder +
           "Sites/shop\";\n"
           "    ssl_certificate \"" +
           newFolder +
           "Certificates/shop.test.crt\";\n"
           "    ssl_certificate_key \"" +
           newFolder + "Certificates/shop.test.key\";\n" +
           (http2Directive ? "    http2 on;\n" : "    http2_push_preload on;\n") +
           "    location ^~ /plix-static-files/ {\n        internal;\n        alias /;\n    }\n"
           "    location / { rewrite ^ \"" +
           Paths::siteServerScriptPath() +
           "\" last; }\n"
           "    location ~ [^/]\\.php(/|$) {\n"
           "        fastcgi_split_path_info ^(.+\\.php)(/.+)$;\n"
           "        fastcgi_pass \"unix:" +
           base + "/plix84.sock\";\n" + pathInfo +
           "        include fastcgi_params;\n"
           "    }\n"
           "    location /other {\n"
           "        fastcgi_pass unix:" +
           base + "/plix.sock;\n" + pathInfo +
           "        include fastcgi_params;\n"
           "    }\n"
           "}\n";
}

TEST_F(TessikMigration, TheOldSetUpBecomesOursByteForByteAndASecondRunChangesNothing) {
    const QString parked = tempDir("parked"), project = tempDir("project"), outside = tempDir("outside");
    write(old + "/config.json", "{\"tld\": \"old\", \"loopback\": \"127.0.0.9\", \"paths\": [\"" +
                                    (old + "/Sites").toUtf8() + "\", \"" + parked.toUtf8() +
                                    "\", \"/srv/kept/\", \"/srv/kept\", \"" + parked.toUtf8() + "\", \"" +
                                    (old + "-projects").toUtf8() + "\"]}");
    QDir().mkpath(old + "/Sites");
    QDir().mkpath(old + "/blog-project");
    ASSERT_TRUE(QFile::link(project, old + "/Sites/shop"));
    ASSERT_EQ(::symlink("../blog-project", QFile::encodeName(old + "/Sites/blog").constData()), 0);
    // A relative link whose folder is gone is not taken over.
    ASSERT_EQ(::symlink("../gone-project", QFile::encodeName(old + "/Sites/gone").constData()), 0);
    // A real folder among the links (the old tool served it as a site) is taken as one, and the links the
    // directory lists after it are taken too, whatever that order is.
    write(old + "/Sites/legacy/index.php", "<?php echo 'legacy';");
    for (const char* name : {"a1", "b2", "c3", "d4"}) ASSERT_TRUE(QFile::link(project, old + "/Sites/" + name));
    // A name Plix already has a site of stays Plix's; the rest go on.
    QDir().mkpath(ours + "Sites/taken");
    ASSERT_TRUE(QFile::link(outside, old + "/Sites/taken"));
    write(old + "/Certificates/shop.test.crt", "CERT");
    write(old + "/Certificates/shop.test.key", "KEY");
    QFile(old + "/Certificates/shop.test.crt")
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    QFile(old + "/Certificates/shop.test.key")
        .setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    write(old + "/Certificates/.hidden.crt", "HIDDEN");
    // A certificate kept elsewhere and linked in: the file it leads to is the user's, and taken; a link to
    // nothing is said.
    write(outside + "/other.crt", "OTHER");
    ASSERT_TRUE(QFile::link(outside + "/other.crt", old + "/Certificates/other.test.crt"));
    ASSERT_TRUE(QFile::link(outside + "/gone.crt", old + "/Certificates/gone.test.crt"));
    write(old + "/Nginx/shop.test", QString::fromUtf8(siteFile).replace("OLD", old).toUtf8());
    write(old + "/Nginx/plain.test", "server { listen 443 ssl http2; }\n");
    write(old + "/Nginx/.swap", "x");
    write(old + "/Nginx/huge.test", QByteArray((1 << 20) + 1, 'x'));
    writeOurConfig({"/srv/kept/"});
    const auto oldBefore = tree(old);

    migrateTessikConfiguration(false);
    EXPECT_FALSE(QFileInfo::exists(ours + "Log"));

    const std::string log = plix::testing::printed([] { migrateTessikConfiguration(true); });
    EXPECT_NE(log.find("The earlier site taken was not taken over: a site of that name is in"), std::string::npos)
        << log;
    EXPECT_NE(log.find("The earlier site link gone was not taken over"), std::string::npos) << log;
    // What is left out is said on the first start's pages too, each once.
    const QStringList notes = tessikTakeoverNotes();
    for (const QString& said :
         QStringList{"The earlier site taken was not taken over: a site of that name is in " + ours + "Sites already.",
                     "The earlier certificate file gone.test.crt was not taken over: its link leads to nothing.",
                     "The earlier site file huge.test was not taken over: it is larger than 1 MiB."})
        EXPECT_EQ(notes.count(said), 1) << said.toStdString() << "\n" << notes.join('\n').toStdString();
    EXPECT_EQ(notes.size(), 4) << notes.join('\n').toStdString();
    const TessikConfig merged = TessikConfig::load();
    EXPECT_EQ(merged.tld, "test");
    EXPECT_EQ(merged.loopback, "127.0.0.1");
    // The old Sites folder and duplicates are left out; a spelling with another trailing slash is another entry,
    // and so is a folder beside the old one whose name begins the same.
    EXPECT_EQ(merged.paths, (QStringList{"/srv/kept/", parked, "/srv/kept", old + "-projects"}));

    const bool http2 = nginxHasHttp2Directive(Nginx::executablePath());
    std::map<std::string, std::string> expected{
        {"Log", "folder"},
        {"Sites", "folder"},
        {"Sites/shop", "link " + project.toStdString()},
        // A relative link is resolved against the old Sites folder, where it meant its folder.
        {"Sites/blog", "link " + (old + "/blog-project").toStdString()},
        {"Sites/legacy", "link " + (old + "/Sites/legacy").toStdString()},
        {"Sites/a1", "link " + project.toStdString()},
        {"Sites/b2", "link " + project.toStdString()},
        {"Sites/c3", "link " + project.toStdString()},
        {"Sites/d4", "link " + project.toStdString()},
        {"Sites/taken", "folder"},
        {"Certificates", "folder"},
        {"Certificates/shop.test.crt", "644 CERT"},
        {"Certificates/shop.test.key", "600 KEY"},
        {"Certificates/other.test.crt", "644 OTHER"},
        {"Nginx", "folder"},
        {"Nginx/shop.test", "644 " + migratedSiteFile(ours, http2).toStdString()},
        {"Nginx/plain.test", "644 server { listen 443 ssl http2; }\n"},
    };
    auto got = tree(ours);
    got.erase("config.json");
    EXPECT_EQ(got.erase(".taken-over-site-files"), 1u) << "what was taken over is recorded";
    EXPECT_EQ(got, expected);
    migrateTessikConfiguration(true);
    auto again = tree(ours);
    again.erase("config.json");
    again.erase(".taken-over-site-files");
    EXPECT_EQ(again, expected);
    EXPECT_EQ(TessikConfig::load().paths, merged.paths);
    EXPECT_EQ(tree(old), oldBefore);
}

TEST(TessikSiteFile, RewritesAreThePartsOwnInOrder) {
    const QString old = "/home/u/.config/tessik", ours = "/base/config/tessik/";
    const QString base = Paths::shared().baseDir;
    struct Case {
        QString in, out;
        bool http2;
    };
    const Case cases[] = {
        // The greedy expression reaches the last "tessik<digits>.sock" of the line, after the folder was made ours.
        {"fastcgi_pass unix:/home/u/.config/tessik/tessik83.sock;", "fastcgi_pass unix:" + base + "/plix83.sock;",
         false},
        {"a \"x/server.php\" b", "a \"" + Paths::siteServerScriptPath() + "\" b", false},
        {"ssl http2;\nhttp2_push_preload on;", "ssl;\nhttp2 on;", true},
        // Without the push-preload directive nothing of http2 changes.
        {"listen 443 ssl http2;", "listen 443 ssl http2;", true},
        {"root /home/u/.config/tessik/Sites;", "root /base/config/tessik/Sites;", false},
        // Every server's root location gets the static files' location before it, at its indentation; a location
        // merely starting with "/" and a file that has it already stay.
        {"server {\n  location / {\n  }\n}\nserver {\n\tlocation  /  { x; }\n}\n",
         "server {\n  location ^~ /plix-static-files/ {\n      internal;\n      alias /;\n  }\n  location / {\n  }\n}\n"
         "server {\n\tlocation ^~ /plix-static-files/ {\n\t    internal;\n\t    alias /;\n\t}\n\tlocation  /  { x; }\n}\n",
         false},
        {"    location /other {\n    }\n", "    location /other {\n    }\n", false},
        // Plain http of a secured site redirects as Plix's own files do; another permanent redirect stays.
        {"server {\n    return 301 https://$host$request_uri;\n}\n",
         "server {\n    return 302 https://$host$request_uri;\n}\n", false},
        {"return 301 /elsewhere;", "return 301 /elsewhere;", false},
        {"location ^~ /plix-static-files/ { internal; alias /; }\nlocation / {\n}\n",
         "location ^~ /plix-static-files/ { internal; alias /; }\nlocation / {\n}\n", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rewrittenTessikSiteFile(c.in, old, ours, c.http2), c.out) << c.in.toStdString();
}

// A secured site of the earlier tool listened on 127.0.0.1 at 80 and 443: taken over, its servers listen on both
// loopback addresses at the account's ports, as Plix's own do, and move with them later. An isolated site's first
// line stays first.
TEST_F(TessikMigration, ATakenOverSiteListensOnBothAddressesAtTheAccountsPortsAndFollowsThem) {
    write(old + "/Nginx/shop.test",
          "server {\n    listen 127.0.0.1:80;\n    server_name shop.test;\n"
          "    return 301 https://$host$request_uri;\n}\n\n"
          "server {\n    listen 127.0.0.1:443 ssl http2;\n    server_name shop.test;\n}\n");
    write(old + "/Nginx/old.test", "# ISOLATED_PHP_VERSION=8.1\nserver {\n    listen 127.0.0.1:80;\n}\n");
    writeOurConfig({});
    const auto usePorts = [&](int http, int https) {
        QJsonObject config = QJsonDocument::fromJson(read(ours + "config.json")).object();
        config["http-port"] = http;
        config["https-port"] = https;
        write(ours + "config.json", QJsonDocument(config).toJson());
    };
    usePorts(8080, 8443);
    migrateTessikConfiguration(true);
    const QString shop = QString::fromUtf8(read(ours + "Nginx/shop.test"));
    EXPECT_EQ(shop, QString(takenOverMarker) + "\nserver {\n" + loopbackListenLines(8080) +
                        "    server_name shop.test;\n    return 302 https://$host:8443$request_uri;\n}\n\nserver {\n" +
                        loopbackListenLines(8443, "ssl http2") + "    server_name shop.test;\n}\n");
    EXPECT_EQ(
        QString::fromUtf8(read(ours + "Nginx/old.test")),
        "# ISOLATED_PHP_VERSION=8.1\n" + QString(takenOverMarker) + "\nserver {\n" + loopbackListenLines(8080) + "}\n");
    // Taken over again, nothing doubles.
    EXPECT_EQ(withTakenOverListens(shop), shop);

    usePorts(8081, 8444);
    ServerConfiguration::followSitesToolPorts();
    const QString moved = QString::fromUtf8(read(ours + "Nginx/shop.test"));
    EXPECT_EQ(moved.count(":8081;"), loopbackListenLines(1).count('\n')) << moved.toStdString();
    EXPECT_EQ(moved.count(":8444 ssl http2;"), loopbackListenLines(1).count('\n')) << moved.toStdString();
    EXPECT_TRUE(moved.contains("https://$host:8444$request_uri")) << moved.toStdString();
    EXPECT_FALSE(moved.contains(":8080") || moved.contains(":8443")) << moved.toStdString();
}

TEST_F(TessikMigration, NoOldFolderLeavesOurFoldersAndOurConfiguration) {
    writeOurConfig({"/srv/a/"});
    migrateTessikConfiguration(true);
    for (const char* folder : {"Log", "Certificates", "Nginx"}) EXPECT_TRUE(QFileInfo(ours + folder).isDir()) << folder;
    EXPECT_EQ(TessikConfig::load().paths, QStringList{"/srv/a/"});
}

// A later takeover that leaves a site file out (its certificate gone, no text any more, gone from the old folder)
// removes the copy an earlier one wrote, so that nginx neither serves it nor refuses to start over its certificate;
// a copy changed since, and a file the takeover never wrote, stay.
TEST_F(TessikMigration, ACopyAnEarlierTakeoverWroteGoesWhenThisOneLeavesItOutUnlessChangedSince) {
    const QString outside = tempDir("kept-certs");
    write(outside + "/c", "CERT");
    write(outside + "/k", "KEY");
    const auto secured = [&](const char* host) {
        return QString::fromUtf8(siteFile)
            .replace("OLD", old)
            .replace("shop.test", host)
            .replace(old + "/Certificates/" + host, outside + "/" + host)
            .toUtf8();
    };
    for (const char* host : {"shop.test", "blog.test", "edited.test", "gone.test"}) {
        write(outside + "/" + host + ".crt", "CERT");
        write(outside + "/" + host + ".key", "KEY");
        write(old + "/Nginx/" + host, secured(host));
    }
    writeOurConfig({});
    migrateTessikConfiguration(true);
    for (const char* host : {"shop.test", "blog.test", "edited.test", "gone.test"})
        ASSERT_TRUE(QFileInfo::exists(ours + "Nginx/" + host)) << host;
    // Plix's own file, which no takeover wrote.
    write(ours + "Nginx/mine.test", "server { listen 127.0.0.1:80; }\n");
    const QByteArray edited = read(ours + "Nginx/edited.test") + "# the user's line\n";
    write(ours + "Nginx/edited.test", edited);

    QFile::remove(outside + "/shop.test.crt");
    write(old + "/Nginx/blog.test", "\xff\xfe not text");
    write(old + "/Nginx/edited.test", "\xff\xfe not text");
    QFile::remove(old + "/Nginx/gone.test");
    const std::string log = plix::testing::printed([] { migrateTessikConfiguration(true); });
    for (const char* removed : {"shop.test", "blog.test", "gone.test"}) {
        EXPECT_FALSE(QFileInfo::exists(ours + "Nginx/" + removed)) << removed;
        EXPECT_NE(log.find("The site file " + std::string(removed) +
                           " an earlier start took over was removed, as this one left it out"),
                  std::string::npos)
            << log;
    }
    EXPECT_EQ(read(ours + "Nginx/edited.test"), edited);
    EXPECT_NE(log.find("The site file edited.test an earlier start took over was changed since; it stays"),
              std::string::npos)
        << log;
    EXPECT_EQ(read(ours + "Nginx/mine.test"), "server { listen 127.0.0.1:80; }\n");
    EXPECT_FALSE(QFileInfo::exists(ours + ".taken-over-site-files")) << "nothing taken over is left to record";

    // Taken over again once its certificate is back, and recorded again.
    write(outside + "/shop.test.crt", "CERT");
    migrateTessikConfiguration(true);
    ASSERT_TRUE(QFileInfo::exists(ours + "Nginx/shop.test"));
    QFile::remove(outside + "/shop.test.crt");
    migrateTessikConfiguration(true);
    EXPECT_FALSE(QFileInfo::exists(ours + "Nginx/shop.test"));
}

// A takeover that cannot write a site file whole into our folder (the disk full) commits no part of it and does not
// count it as left out: the copy an earlier takeover wrote stays, recorded, and goes once the file does leave
// the old folder.
TEST_F(TessikMigration, ASiteFileThatCouldNotBeWrittenKeepsTheCopyAnEarlierTakeoverWrote) {
    write(old + "/Certificates/shop.test.crt", "CERT");
    write(old + "/Certificates/shop.test.key", "KEY");
    write(old + "/Nginx/shop.test", QString::fromUtf8(siteFile).replace("OLD", old).toUtf8());
    writeOurConfig({});
    migrateTessikConfiguration(true);
    const QByteArray taken = read(ours + "Nginx/shop.test");
    ASSERT_FALSE(taken.isEmpty());

    {
        const plix::testing::FileSizeLimit full(1);
        ASSERT_TRUE(full.holds());
        migrateTessikConfiguration(true);
    }
    EXPECT_EQ(read(ours + "Nginx/shop.test"), taken);
    const QString notes = tessikTakeoverNotes().join('\n');
    EXPECT_TRUE(notes.contains("The earlier site file shop.test was not taken over: ")) << notes.toStdString();

    QFile::remove(old + "/Nginx/shop.test");
    migrateTessikConfiguration(true);
    EXPECT_FALSE(QFileInfo::exists(ours + "Nginx/shop.test")) << "still recorded as taken over";
}

TEST_F(TessikMigration, AFileThatIsNoTextIsLeftOutAndNginxAcceptsTheRewrittenOnes) {
    const QString certificates = tempDir("certs");
    ASSERT_EQ(QProcess::execute("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=shop.test",
                                            "-days", "2", "-keyout", certificates + "/k", "-out", certificates + "/c"}),
              0);
    // The secured site's certificate and key are links to where the user keeps them.
    QDir().mkpath(old + "/Certificates");
    ASSERT_TRUE(QFile::link(certificates + "/c", old + "/Certificates/shop.test.crt"));
    ASSERT_TRUE(QFile::link(certificates + "/k", old + "/Certificates/shop.test.key"));
    write(old + "/Nginx/shop.test", QString::fromUtf8(siteFile).replace("OLD", old).toUtf8());
    // A second secured site whose key link leads nowhere: its file would keep nginx from starting.
    write(old + "/Certificates/lost.test.crt", read(certificates + "/c"));
    ASSERT_TRUE(QFile::link(certificates + "/gone", old + "/Certificates/lost.test.key"));
    write(old + "/Nginx/lost.test",
          QString::fromUtf8(siteFile).replace("OLD", old).replace("shop.test", "lost.test").toUtf8());
    write(old + "/Nginx/zz.test", "\xff\xfe not text");
    writeOurConfig({});
    const std::string log = plix::testing::printed([] { migrateTessikConfiguration(true); });
    // The file that is no text is left out and said so; the others are taken, whichever the folder lists first.
    EXPECT_FALSE(QFileInfo::exists(ours + "Nginx/zz.test"));
    EXPECT_NE(log.find("The earlier site file zz.test was not taken over: it is not UTF-8 text"), std::string::npos)
        << log;
    ASSERT_TRUE(QFileInfo::exists(ours + "Nginx/shop.test"));
    EXPECT_EQ(read(ours + "Certificates/shop.test.key"), read(certificates + "/k"));
    EXPECT_FALSE(QFileInfo(ours + "Certificates/shop.test.key").isSymLink());
    EXPECT_FALSE(QFileInfo::exists(ours + "Nginx/lost.test"));
    EXPECT_TRUE(
        tessikTakeoverNotes().contains("The earlier site file lost.test was not taken over: its certificate file " +
                                       ours + "Certificates/lost.test.key is not there."))
        << tessikTakeoverNotes().join('\n').toStdString();

    const QString prefix = tempDir("nginx");
    // Every path nginx opens or makes is the test's own, so that a normal user can run the check too; such a user
    // cannot bind port 443, so the check reads a copy that listens on a free port instead.
    QString sites = ours + "Nginx/*";
    if (::geteuid() != 0) {
        QDir().mkpath(prefix + "/sites");
        const QString rewritten = QString::fromUtf8(read(ours + "Nginx/shop.test"));
        ASSERT_TRUE(rewritten.contains("listen 127.0.0.1:443 ")) << rewritten.toStdString();
        QString copy = rewritten;
        write(prefix + "/sites/shop.test", copy.replace(":443 ", ":" + QString::number(freePort()) + " ").toUtf8());
        sites = prefix + "/sites/*";
    }
    const QByteArray p = prefix.toUtf8();
    write(prefix + "/nginx.conf",
          "pid " + p + "/nginx.pid;\nerror_log " + p + "/error.log;\nevents {}\nhttp {\n access_log " + p +
              "/access.log;\n client_body_temp_path " + p + "/body;\n proxy_temp_path " + p +
              "/proxy;\n fastcgi_temp_path " + p + "/fastcgi;\n uwsgi_temp_path " + p + "/uwsgi;\n scgi_temp_path " +
              p + "/scgi;\n include /etc/nginx/mime.types;\n include \"" + sites.toUtf8() + "\";\n}\n");
    ASSERT_TRUE(QFile::copy("/etc/nginx/fastcgi_params", prefix + "/fastcgi_params"));
    QProcess nginx;
    nginx.start("/usr/sbin/nginx", {"-t", "-p", prefix, "-c", prefix + "/nginx.conf", "-e", prefix + "/error.log"});
    ASSERT_TRUE(nginx.waitForFinished(60000));
    EXPECT_EQ(nginx.exitCode(), 0) << nginx.readAllStandardError().toStdString();
}

}  // namespace
}  // namespace plix
