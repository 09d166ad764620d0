// The site map nginx reads: the router's own choice of folder for every host it holds, and the map following
// the parked folders through the site model.
#include <gtest/gtest.h>

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <cstring>
#include <functional>

#include "app/foundation/ServerConfiguration.h"
#include "app/sites/SiteRootMap.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/net/SocketOwner.h"

namespace plix {
namespace {

using namespace sitetest;

QString real(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

QString entry(const QString& host, const QString& folder) { return host + " \"" + real(folder) + "\";\n"; }

TEST(SiteRootMap, HoldsTheRoutersChoiceOfFolderForEachHost) {
    const QString first = tempDir("first"), second = tempDir("second");
    for (const char* name : {"blog", "www.blog", "api.shop"}) mkdir(second + '/' + name);
    mkdir(first + "/blog");  // an earlier parked folder wins
    mkdir(first + "/shop");
    mkdir(first + "/Capital");  // served at capital.test, its lower-case name
    mkdir(first + "/.hidden");
    mkdir(first + "/with space");
    mkdir(first + "/odd~.news");  // the router's answer for odd~.news.test: no wildcard for news
    mkdir(second + "/news");
    write(first + "/file.txt", "not a folder");
    const QString elsewhere = tempDir("elsewhere");
    symlink(elsewhere, first + "/linked");
    mkdir(first + "/framework/public");  // the document root is public/
    mkdir(first + "/split");
    symlink(elsewhere, first + "/split/public");  // resolved by the router on every request

    TessikConfig config = TessikConfig::defaults();
    config.paths = {first + '/', second};
    const QString map = QString::fromUtf8(siteRootMapText(config));

    EXPECT_TRUE(map.contains(entry("blog.test", first + "/blog")));
    EXPECT_TRUE(map.contains(entry("*.blog.test", first + "/blog")));
    // www.blog has a folder of its own, but the router looks for "blog" in the first parked folder before that.
    EXPECT_TRUE(map.contains(entry("www.blog.test", first + "/blog")));
    EXPECT_TRUE(map.contains(entry("api.shop.test", first + "/shop")));
    EXPECT_TRUE(map.contains(entry("*.shop.test", first + "/shop")));
    EXPECT_TRUE(map.contains(entry("linked.test", elsewhere)));  // a linked site: its real folder
    EXPECT_TRUE(map.contains(entry("news.test", second + "/news")));
    EXPECT_TRUE(map.contains(entry("framework.test", first + "/framework/public")));
    EXPECT_TRUE(map.contains(entry("*.framework.test", first + "/framework/public")));
    EXPECT_FALSE(map.contains("*.news.test"));
    EXPECT_FALSE(map.contains("*.api.shop.test"));
    EXPECT_TRUE(map.contains(entry("capital.test", first + "/Capital")));
    EXPECT_TRUE(map.contains(entry("*.capital.test", first + "/Capital")));
    for (const char* left : {"hidden", "space", "file", "odd", "split"})
        EXPECT_FALSE(map.contains(left)) << left << "\n" << map.toStdString();
    EXPECT_TRUE(map.contains(entry("*.linked.test", elsewhere)));
    EXPECT_EQ(map.count(QLatin1Char('\n')), 14) << map.toStdString();  // the comment and thirteen entries

    // A folder nginx could not hold between quotes goes to the router; so does a top-level domain it cannot.
    const QString awkward = tempDir("dollar$x");
    mkdir(awkward + "/site");
    config.paths = {awkward};
    EXPECT_FALSE(QString::fromUtf8(siteRootMapText(config)).contains("site.test"));
    config.paths = {first};
    config.tld = "te st";
    EXPECT_TRUE(siteRootMapText(config).isEmpty());
}

// The router serves a folder with capitals at its lower-case name: a plain name of a later parked folder is the
// earlier folder's with capitals, and in one folder the lower-case spelling comes first, then byte order.
TEST(SiteRootMap, AFolderWithCapitalsIsTheRoutersChoiceForItsLowerCaseName) {
    const QString earlier = tempDir("earlier"), later = tempDir("later");
    mkdir(earlier + "/Mixed");
    mkdir(later + "/mixed");
    mkdir(later + "/twin");
    mkdir(later + "/Twin");
    mkdir(earlier + "/pair");
    mkdir(earlier + "/PAIR");
    mkdir(later + "/pair");
    TessikConfig config = TessikConfig::defaults();
    config.paths = {earlier, later};
    const QString map = QString::fromUtf8(siteRootMapText(config));
    EXPECT_TRUE(map.contains(entry("mixed.test", earlier + "/Mixed"))) << map.toStdString();
    EXPECT_TRUE(map.contains(entry("twin.test", later + "/twin"))) << map.toStdString();
    EXPECT_TRUE(map.contains(entry("pair.test", earlier + "/pair"))) << map.toStdString();

    // Without a lower-case spelling in the earlier folder, the first in byte order of its spellings there, still
    // before the later folder's own.
    QDir(earlier + "/pair").removeRecursively();
    mkdir(earlier + "/Pair");
    EXPECT_TRUE(QString::fromUtf8(siteRootMapText(config)).contains(entry("pair.test", earlier + "/PAIR")));
}

TEST(SiteRootMap, EachSiteGetsTheDefaultServerWithItsNamesAndRootWrittenIn) {
    const QString parked = tempDir("parked");
    mkdir(parked + "/blog");
    mkdir(parked + "/www.blog");
    mkdir(parked + "/framework/public");
    mkdir(parked + "/shop");
    TessikConfig config = TessikConfig::defaults();
    config.paths = {parked};
    const SiteRootMap map = siteRootMap(config);
    // The default server as the bootstrap writes it, listening where a test moved it.
    ServerConfiguration::writeNginxSiteConfig();
    const QString siteConfig = QString::fromUtf8(read(base() + "/config/nginx/plix.conf"))
                                   .replace("listen 127.0.0.1:80 ", "listen 127.0.0.1:8123 ");
    const QString server = defaultServerBlock(siteConfig);
    ASSERT_TRUE(server.startsWith("server {\n")) << server.toStdString();
    ASSERT_TRUE(server.endsWith("}\n"));
    ASSERT_TRUE(server.contains("default_server") && server.contains("$plix_site_root"));

    // shop.test has a file of the site tool's own: its names are that file's.
    const QString text = QString::fromUtf8(siteServersText(map, server, {"shop.test"}));
    const QString blog = real(parked + "/blog"), framework = real(parked + "/framework/public");
    EXPECT_EQ(text.count("server {\n"), 3) << text.toStdString();
    EXPECT_EQ(text.count("    listen 127.0.0.1:8123;\n"), 3);
    // Each listens on [::1] too, and names its sites once.
    EXPECT_EQ(text.count("    listen [::1]:80;\n"), platform::net::hasIPv6Loopback() ? 3 : 0) << text.toStdString();
    EXPECT_EQ(text.count("    server_name "), 3) << text.toStdString();
    EXPECT_FALSE(text.contains("default_server"));
    EXPECT_FALSE(text.contains("$plix_site_root"));
    EXPECT_FALSE(text.contains("shop"));
    EXPECT_TRUE(text.contains("server_name blog.test *.blog.test;")) << text.toStdString();
    EXPECT_TRUE(text.contains("server_name www.blog.test;"));  // a site of its own
    EXPECT_TRUE(text.contains("server_name framework.test *.framework.test;"));
    for (const QString& root : {blog, real(parked + "/www.blog"), framework}) {
        EXPECT_TRUE(text.contains("root \"" + root + "\";"));
        EXPECT_TRUE(text.contains("disable_symlinks on \"from=" + root + "\";"));
        EXPECT_TRUE(text.contains("if (-e \"" + root + "$uri\")"));
        EXPECT_TRUE(text.contains("SCRIPT_FILENAME    \"" + root + "$fastcgi_script_name\";"));
        EXPECT_TRUE(text.contains("DOCUMENT_ROOT      \"" + root + "\";"));
    }
    // Braces balance, each server closed before the next begins.
    int depth = 0;
    for (QChar c : text) {
        if (c == '{') ++depth;
        if (c == '}') --depth;
        ASSERT_GE(depth, 0);
    }
    EXPECT_EQ(depth, 0);

    // A file of the tool's own for blog.test serves www.blog.test too; one for www.blog.test leaves blog.test ours.
    const QString withBlog = QString::fromUtf8(siteServersText(map, server, {"blog.test"}));
    EXPECT_FALSE(withBlog.contains("blog.test")) << withBlog.toStdString();
    const QString withWww = QString::fromUtf8(siteServersText(map, server, {"www.blog.test"}));
    EXPECT_TRUE(withWww.contains("server_name blog.test *.blog.test;")) << withWww.toStdString();
    EXPECT_FALSE(withWww.contains("www.blog.test"));
    // Without a default server to copy, no servers: every host stays with the default server's map.
    EXPECT_FALSE(QString::fromUtf8(siteServersText(map, defaultServerBlock("# nothing\n"), {})).contains("server"));
}

// A link in a document root whose real path stays inside the site's own folder gets a location of nginx's own, its
// files sent from where it leads; a link that leaves the site, leads to a file or through a hidden part, a hidden
// link and a dangling one stay the router's. The document root's entries are watched for a link made later.
TEST(SiteRootMap, LinksIntoTheSitesOwnFolderAreServedFromWhereTheyLead) {
    const QString parked = tempDir("links"), outside = tempDir("outside");
    const QString app = parked + "/App";
    write(app + "/public/index.php", "<?php echo 'front';");
    mkdir(app + "/storage/app/public");
    mkdir(app + "/.secrets");
    write(app + "/storage/readme.txt", "file");
    ASSERT_EQ(::symlink("../storage/app/public", QFile::encodeName(app + "/public/storage").constData()), 0);
    symlink(app + "/storage", app + "/public/absolute");
    symlink(outside, app + "/public/outside");
    symlink(app + "/.secrets", app + "/public/secrets");
    symlink(app + "/storage/readme.txt", app + "/public/readme.txt");
    symlink(app + "/storage", app + "/public/.dot");
    symlink(app + "/gone", app + "/public/dangling");
    mkdir(parked + "/pages");  // a static site
    write(parked + "/pages/index.html", "<h1>pages</h1>");
    mkdir(parked + "/pages/files");
    symlink(parked + "/pages/files", parked + "/pages/shared");
    TessikConfig config = TessikConfig::defaults();
    config.paths = {parked};
    const SiteRootMap map = siteRootMap(config);

    const QString root = real(app + "/public");
    const auto appHost = std::find_if(map.hosts.begin(), map.hosts.end(),
                                      [](const SiteRootHost& host) { return host.host == "app.test"; });
    ASSERT_NE(appHost, map.hosts.end());
    EXPECT_EQ(appHost->links, (QList<SiteRootLink>{{"absolute", real(app + "/storage")},
                                                   {"storage", real(app + "/storage/app/public")}}));
    EXPECT_TRUE(map.inputs.contains(SiteRootMapInput{root, "/"}));

    ServerConfiguration::writeNginxSiteConfig();
    const QString server = defaultServerBlock(QString::fromUtf8(read(base() + "/config/nginx/plix.conf")));
    const QString text = QString::fromUtf8(siteServersText(map, server, {}));
    const QString storage = real(app + "/storage/app/public");
    // The badge of a page sent from a file, as in "location /".
    EXPECT_TRUE(
        text.contains("    location ^~ \"/storage/\" {\n"
                      "        include \"" +
                      base() +
                      "/config/nginx/studio-files/*.conf\";\n"
                      "        alias \"" +
                      storage +
                      "/\";\n"
                      "        disable_symlinks on \"from=" +
                      storage +
                      "\";\n"
                      "        error_page 403 404 405 = @plix_front;\n"))
        << text.toStdString();
    EXPECT_TRUE(
        text.contains("        log_not_found off;\n"
                      "        open_file_cache max=512 inactive=10s;\n"
                      "        open_file_cache_valid 1s;\n"
                      "        location ~* \"(/\\.|\\.ph|/$)\" {\n"))
        << text.toStdString();
    EXPECT_TRUE(text.contains("location ^~ \"/absolute/\""));
    for (const char* left : {"outside", "secrets", "readme.txt", ".dot", "dangling"})
        EXPECT_FALSE(text.contains(QStringLiteral("location ^~ \"/%1/\"").arg(left))) << left;
    // The static site's refusals end in its own 404, not in a front controller it does not have.
    const QString pages = text.mid(text.indexOf("server_name pages.test"));
    EXPECT_TRUE(pages.contains("location ^~ \"/shared/\"")) << pages.toStdString();
    EXPECT_TRUE(pages.contains("405 = @plix_missing;"));
    // Each link's location sends a hidden part, a PHP name and a folder to the router.
    EXPECT_EQ(text.count("        location ~* \"(/\\.|\\.ph|/$)\" {\n            error_page 418 = @plix_router;\n"), 3)
        << text.toStdString();
}

// Only an app-server site is asked of the app-server script; a site with no PHP marker and no app is served by
// nginx alone: its folder indexes, nginx's own 404, no front page run as PHP.
TEST(SiteRootMap, OnlyAppServerSitesTakeTheAppRouteAndStaticSitesGetNginxsOwnServer) {
    const QString parked = tempDir("kinds");
    struct Case {
        const char* name;
        QList<std::pair<const char*, QByteArray>> files;
        bool appServer, staticFiles;
    };
    const Case cases[] = {
        {"docs", {{"index.html", "<h1>docs</h1>"}, {"guide/index.html", "guide"}}, false, true},
        {"empty", {}, false, true},
        {"assets", {{"public/index.html", "x"}}, false, true},
        {"php", {{"index.php", "<?php"}}, false, false},
        {"framework", {{"public/index.php", "<?php"}}, false, false},
        {"described", {{"index.html", "x"}, {"plix.yml", "name: described\n"}}, false, true},
        {"configured", {{"index.php", "<?php"}, {"plix.yml", "app_server:\n  command: ./serve\n"}}, true, false},
        {"go", {{"go.mod", "module x\n"}}, true, false},
        {"phpwithgo", {{"index.php", "<?php"}, {"go.mod", "module x\n"}}, false, false},
    };
    for (const Case& c : cases) {
        mkdir(parked + '/' + c.name);
        for (const auto& [file, bytes] : c.files) write(parked + '/' + c.name + '/' + file, bytes);
    }
    TessikConfig config = TessikConfig::defaults();
    config.paths = {parked};
    const SiteRootMap map = siteRootMap(config);
    const QString hosts = QString::fromUtf8(map.plainPhpHosts);
    for (const Case& c : cases) {
        const QString host = QString::fromLatin1(c.name) + ".test";
        const auto entry =
            std::find_if(map.hosts.begin(), map.hosts.end(), [&](const SiteRootHost& h) { return h.host == host; });
        ASSERT_NE(entry, map.hosts.end()) << c.name;
        EXPECT_EQ(entry->appServer, c.appServer) << c.name;
        EXPECT_EQ(entry->staticFiles, c.staticFiles) << c.name;
        EXPECT_EQ(hosts.contains("\n" + host + " \"\";\n"), !c.appServer) << c.name << "\n" << hosts.toStdString();
        // An app-server site's hosts name it, so that nginx routes them without the script.
        EXPECT_EQ(map.appServerHosts.contains("\n" + host.toUtf8() + ' ' + c.name + ";\n*." + host.toUtf8() + ' ' +
                                              c.name + ";\n"),
                  c.appServer)
            << c.name << "\n"
            << map.appServerHosts.toStdString();
    }
    EXPECT_EQ(map.appServerHosts.count(";\n"), 4);
    // Only the sites that may run an app get a relay upstream, with kept connections, and the map's entry to it.
    EXPECT_EQ(map.appServerSites, (QStringList{"configured", "go"}));
    const QString upstreams = QString::fromUtf8(appRelayUpstreamsText(map.appServerSites, false));
    // With Plix's nginx module, straight to the port in the site's state file.
    const QString straight = QString::fromUtf8(appRelayUpstreamsText(map.appServerSites, true));
    const QString pass = QString::fromUtf8(appRelayPassText(map.appServerSites));
    const QString sockets = QString::fromUtf8(appRelaySocketsText(map.appServerSites));
    for (const QString& site : map.appServerSites) {
        const QString socket = appRelaySocketPath(site);
        EXPECT_TRUE(socket.startsWith(base() + "/app-relays/") && socket.endsWith(".sock")) << socket.toStdString();
        EXPECT_EQ(appRelayUpstreamName(site), "plix_app_" + QFileInfo(socket).completeBaseName());
        EXPECT_TRUE(upstreams.contains("\nupstream " + appRelayUpstreamName(site) + " {\n    server \"unix:" + socket +
                                       "\";\n    keepalive 8;\n}\n"))
            << upstreams.toStdString();
        EXPECT_TRUE(straight.contains("\nupstream " + appRelayUpstreamName(site) +
                                      " {\n    server 127.0.0.1:9;\n    keepalive 8;\n    plix_app_port \"" + base() +
                                      "/config/app-servers/" + site + ".running\";\n}\n"))
            << straight.toStdString();
        EXPECT_TRUE(pass.contains("\n" + site + " " + appRelayUpstreamName(site) + ";\n")) << pass.toStdString();
        EXPECT_TRUE(sockets.contains("\n" + site + " \"unix:" + socket + ":\";\n")) << sockets.toStdString();
    }
    EXPECT_NE(appRelayUpstreamName("configured"), appRelayUpstreamName("go"));
    EXPECT_EQ(upstreams.count("upstream "), 2);
    EXPECT_EQ(pass.count(";\n"), 2);
    EXPECT_EQ(sockets.count(";\n"), 2);
    // The project file and every app marker are watched: adding one changes what the site is.
    for (const char* file : {"plix.yml", "go.mod", "index.php"})
        EXPECT_TRUE(map.inputs.contains(SiteRootMapInput{real(parked + "/docs"), file})) << file;

    ServerConfiguration::writeNginxSiteConfig();
    const QString server = defaultServerBlock(QString::fromUtf8(read(base() + "/config/nginx/plix.conf")));
    const QString text = QString::fromUtf8(
        siteServersText(map, server, {}, {"app-server.conf", QString(buildDashboardPiece), "plix-studio.conf"}));
    // One server per site, found by its names.
    auto serverIn = [](const QString& all, const QString& name) {
        const qsizetype at = all.indexOf("server_name " + name + ".test ");
        const qsizetype start = all.lastIndexOf("server {", at), end = all.indexOf("\nserver {", at);
        return at < 0 ? QString() : all.mid(start, end < 0 ? -1 : end - start);
    };
    auto serverOf = [&](const QString& name) { return serverIn(text, name); };
    const QString docs = serverOf("docs"), php = serverOf("php"), go = serverOf("go");
    ASSERT_FALSE(docs.isEmpty() || php.isEmpty() || go.isEmpty()) << text.toStdString();
    // The file handler and the folder index take every path, with the refusals of the extension location it lacks,
    // each page in one write and with the badge of a page sent from a file; nothing nested, so that a hidden part or
    // a PHP name goes on to the server's location of those.
    const QString badge = "        include \"" + base() + "/config/nginx/studio-files/*.conf\";\n";
    const QString staticFiles =
        "    location / {\n" + badge + "        root \"" + real(parked + "/docs") +
        "\";\n"
        "        disable_symlinks on \"from=" +
        real(parked + "/docs") +
        "\";\n"
        "        open_file_cache max=512 inactive=10s;\n        open_file_cache_valid 1s;\n"
        "        sendfile off;\n        index index.php index.html;\n        error_page 403 404 405 = @plix_missing;\n"
        "        recursive_error_pages on;\n        log_not_found off;\n"
        "        error_log \"" +
        base() + "/Log/nginx-error.log\" crit;\n";
    EXPECT_TRUE(docs.contains(staticFiles + "    }\n")) << docs.toStdString();
    // Its favicon and robots.txt are the site's files (the server's own root is the file system's); one expression
    // of hidden parts and PHP names, without a capture.
    for (const char* gone : {"favicon", "robots", "location ~* (/"})
        EXPECT_FALSE(docs.contains(gone)) << gone << "\n" << docs.toStdString();
    EXPECT_EQ(docs.count("location ~"), php.count("location ~") - 1) << docs.toStdString();
    // The front page: the document root holds no index.php, so only its index.html is looked for.
    const qsizetype frontAt = docs.indexOf("location = / {\n");
    ASSERT_GE(frontAt, 0) << docs.toStdString();
    const QString frontPage = docs.mid(frontAt, docs.indexOf("\n    }\n", frontAt) - frontAt);
    EXPECT_TRUE(frontPage.contains(
        "        try_files /index.html @plix_missing;\n        error_page 403 404 405 = @plix_missing;\n"))
        << frontPage.toStdString();
    // Its own form of the badge: it sends only the index.html, which the badge filter takes.
    const QString frontPageBadge = "        include \"" + base() + "/config/nginx/studio-front-page/*.conf\";\n";
    EXPECT_TRUE(frontPage.startsWith("location = / {\n" + frontPageBadge)) << frontPage.toStdString();
    EXPECT_EQ(docs.count(frontPageBadge), 1) << docs.toStdString();
    EXPECT_TRUE(docs.contains("    location @plix_missing {\n" + badge)) << docs.toStdString();
    // Where nothing is, the Studio's 404 page with its badge in it, after the check that hands what is there to the
    // router and before nginx's own page.
    const QString notFoundPage = "        include \"" + base() + "/config/nginx/studio-not-found/*.conf\";\n";
    EXPECT_TRUE(docs.contains("            return 418;\n        }\n" + notFoundPage + "        return 404;\n    }\n"))
        << docs.toStdString();
    EXPECT_EQ(docs.count(notFoundPage), 1);
    EXPECT_FALSE(frontPage.contains("index.php")) << frontPage.toStdString();
    EXPECT_FALSE(frontPage.contains("fastcgi_pass")) << frontPage.toStdString();
    EXPECT_TRUE(docs.contains("location @plix_missing {")) << docs.toStdString();
    EXPECT_TRUE(docs.contains("error_page 403 404 405 = @plix_missing;")) << "a file's name that names nothing";
    EXPECT_TRUE(docs.contains("return 404;"));
    for (const char* gone : {"error_page 404", "@plix_app", "app-server/server", "try_files $uri $uri/", "\\.[^/.]+$"})
        EXPECT_FALSE(docs.contains(gone)) << gone << "\n" << docs.toStdString();
    EXPECT_TRUE(docs.contains("app-server/plain/")) << "the app-server pieces without the route";
    // PHP and hidden paths are still the PHP locations' and the router's, which keep the badge of the server.
    EXPECT_TRUE(docs.contains("\n    location ~* \"\\.(?:ph|(?<=/\\.))\" {\n        root ")) << docs.toStdString();
    EXPECT_EQ(docs.count(badge), 2) << docs.toStdString();
    for (const QString& other : {php, go}) {
        // A PHP site's files take the badge of a page sent from a file where they are sent (the names with an
        // extension and @plix_files); "location /" runs the front controller and keeps the server's, and so do the
        // front page, the router and the PHP locations.
        EXPECT_TRUE(other.contains("\n    location @plix_files {\n" + badge)) << other.toStdString();
        EXPECT_EQ(other.count(badge), 2) << other.toStdString();
        EXPECT_TRUE(other.contains("location = / {"));
        EXPECT_TRUE(other.contains("error_page 404"));
        EXPECT_FALSE(other.contains("@plix_missing"));
        EXPECT_FALSE(other.contains("studio-not-found")) << other.toStdString();
        EXPECT_FALSE(other.contains("studio-front-page")) << other.toStdString();
        EXPECT_TRUE(other.contains(
            "        location ~* \"^(?:[^/.]++|/(?!\\.)|\\.(?!ph)(?=[^/.]*+[/.]))*+\\.(?!ph)[^/.]++$\" {\n    " +
            badge + "            disable_symlinks on \"from=" + real(parked + '/' + (other == php ? "php" : "go")) +
            "\";\n" +
            // Where "location /" names the front controller it keeps no file cache: the names with an extension
            // keep theirs.
            (other == php ? "            open_file_cache max=512 inactive=10s;\n            open_file_cache_valid 1s;\n"
                          : "") +
            "            error_page 403 404 405 = @plix_front;\n"))
            << other.toStdString();
        // Its favicon and robots.txt are its files as any other.
        EXPECT_FALSE(other.contains("favicon") || other.contains("robots")) << other.toStdString();
    }
    EXPECT_TRUE(php.contains("app-server/plain/"));
    EXPECT_FALSE(go.contains("app-server/plain/")) << "the app-server site keeps its route";
    EXPECT_TRUE(go.contains("error_pages/app-server[.]conf\";")) << go.toStdString();
    // Each site's pieces by name; the build dashboard's is no site's (its host is the default server's).
    for (const QString& each : {docs, php, go}) {
        EXPECT_TRUE(each.contains("error_pages/plix-studio[.]conf\";")) << each.toStdString();
        EXPECT_FALSE(each.contains("plix-build-dashboard")) << each.toStdString();
        EXPECT_FALSE(each.contains("error_pages/*.conf")) << each.toStdString();
    }

    // A default server of an earlier plix.conf without a front-page location: the static site keeps the PHP form.
    QString earlier = server;
    earlier.replace("    location = / {", "    location = /front {");
    const QString old = QString::fromUtf8(siteServersText(map, earlier, {}, {"app-server.conf"}));
    EXPECT_FALSE(old.contains("@plix_missing"));
    EXPECT_EQ(old.count("server {\n"), text.count("server {\n"));
    // One whose location of names with an extension is the server's own, after the PHP locations: the static site
    // takes its refusals all the same.
    QString separate = server;
    const qsizetype nested = separate.indexOf("\n        location ~* \"^(?:");
    const qsizetype nestedEnd = separate.indexOf("\n        }\n", nested) + 11;
    ASSERT_GT(nested, 0);
    const QString extension = separate.mid(nested, nestedEnd - nested);
    // The line break before it stays: the line before is a comment.
    separate.remove(nested + 1, nestedEnd - nested - 1);
    QString topLevel;
    for (const QString& line : extension.split('\n'))
        topLevel += (line.startsWith("        ") ? line.mid(4) : line) + '\n';
    separate.insert(
        separate.lastIndexOf("\n}"),
        topLevel.replace(QStringLiteral("~* \"^(?:[^/.]++|/(?!\\.)|\\.(?!ph)(?=[^/.]*+[/.]))*+\\.(?!ph)[^/.]++$\""),
                         QStringLiteral("~ \"\\.[^/.]+$\"")));
    ASSERT_TRUE(separate.contains("\n    location ~ \"\\.[^/.]+$\" {\n        error_page 403"))
        << separate.toStdString();
    // It has the hidden parts' expression with its capture too, which the servers leave out.
    separate.replace("\n    location ~* \"\\.(?:ph|(?<=/\\.))\" {\n", "\n    location ~* (/\\.|\\.ph) {\n");
    ASSERT_TRUE(separate.contains("location ~* (/\\.|\\.ph) {")) << separate.toStdString();
    const QString earlierText = QString::fromUtf8(siteServersText(map, separate, {}, {}));
    const QString earlierDocs = serverIn(earlierText, "docs");
    EXPECT_TRUE(earlierDocs.contains(QRegularExpression(QRegularExpression::escape(staticFiles) + "\\n?    \\}\\n")))
        << earlierDocs.toStdString();
    EXPECT_FALSE(earlierDocs.contains("\\.[^/.]+$")) << earlierDocs.toStdString();
    EXPECT_FALSE(earlierText.contains("location ~* (/")) << earlierText.toStdString();
    EXPECT_EQ(earlierText.count("\n    location ~* \"\\.(?:ph|(?<=/\\.))\" {\n"), earlierText.count("\nserver {"));

    // A site folder named as the build dashboard: its server answers the dashboard's host, and so takes its piece.
    mkdir(parked + "/__plix-build__");
    write(parked + "/__plix-build__/index.html", "x");
    const QString withDashboard = QString::fromUtf8(siteServersText(
        siteRootMap(config), server, {}, {"app-server.conf", QString(buildDashboardPiece), "plix-studio.conf"}));
    EXPECT_TRUE(serverIn(withDashboard, "__plix-build__").contains("error_pages/plix-build-dashboard[.]conf\";"))
        << withDashboard.toStdString();
    EXPECT_FALSE(serverIn(withDashboard, "docs").contains("plix-build-dashboard"));
}

// A PHP site's server runs the front controller where nothing is at the path, looked at once through links, and
// sends only what is there on to the link-checked lookup; a static site keeps its file handler. A "location /" or a
// front controller that is not the form Plix writes (the user's own) stays as it is; an earlier release's form,
// whose names with an extension had a location of the server's own, is split all the same.
TEST(SiteRootMap, APhpSitesPathWhereNothingIsRunsTheFrontControllerAtOnce) {
    const QString parked = tempDir("front");
    write(parked + "/blog/index.php", "<?php");
    write(parked + "/docs/index.html", "<h1>docs</h1>");
    // A PHP site with no index.php in its document root (yet).
    write(parked + "/lib/tolvane", "");
    write(parked + "/lib/run.php", "<?php");
    // One whose index.php is a link out of the site: the link rule must still judge it.
    const QString outside = tempDir("front-outside");
    write(outside + "/index.php", "<?php");
    write(parked + "/shop/tolvane", "");
    symlink(outside + "/index.php", parked + "/shop/index.php");
    TessikConfig config = TessikConfig::defaults();
    config.paths = {parked};
    const SiteRootMap map = siteRootMap(config);
    ServerConfiguration::writeNginxSiteConfig();
    const QString server = defaultServerBlock(QString::fromUtf8(read(base() + "/config/nginx/plix.conf")));
    ASSERT_FALSE(server.isEmpty());
    auto serverIn = [](const QString& all, const char* name) {
        const qsizetype at = all.indexOf(QStringLiteral("server_name %1.test ").arg(name));
        const qsizetype start = all.lastIndexOf("server {", at), end = all.indexOf("\nserver {", at);
        return at < 0 ? QString() : all.mid(start, end < 0 ? -1 : end - start);
    };
    // The block that starts with `opening`, to its closing brace at the server's depth.
    auto blockIn = [](const QString& text, const QString& opening) {
        const qsizetype at = text.indexOf("\n    " + opening + " {\n");
        return at < 0 ? QString() : text.mid(at + 1, text.indexOf("\n    }\n", at) + 6 - at);
    };
    const QString text = QString::fromUtf8(siteServersText(map, server, {}));
    const QString blog = serverIn(text, "blog"), docs = serverIn(text, "docs"), lib = serverIn(text, "lib");
    const QString root = real(parked + "/blog"), libRoot = real(parked + "/lib");
    const QString shop = serverIn(text, "shop");
    const QString pass = blockIn(server, "location @plix_front").section("fastcgi_pass ", 1).section(';', 0, 0);
    ASSERT_FALSE(pass.isEmpty()) << server.toStdString();
    // The lines of a location that sends a root's files, link-checked and kept for up to a second.
    auto checkedFiles = [](const QString& root) {
        return "        root \"" + root + "\";\n        disable_symlinks on \"from=" + root +
               "\";\n        open_file_cache max=512 inactive=10s;\n        open_file_cache_valid 1s;\n";
    };
    const QString look =
        "        if (-e \"%1$uri\") {\n"
        "            error_page 418 = @plix_files;\n"
        "            return 418;\n"
        "        }\n";
    // Without an index.php in the root, the front controller is looked for at every request.
    const QString libFiles = blockIn(lib, "location /");
    EXPECT_TRUE(
        libFiles.startsWith("    location / {\n"
                            "        root \"" +
                            libRoot +
                            "\";\n"
                            "        open_file_cache max=512 inactive=10s;\n"
                            "        open_file_cache_valid 1s;\n" +
                            look.arg(libRoot) +
                            "        try_files /index.php @plix_router;\n"
                            "        fastcgi_pass " +
                            pass + ";\n\n        location ~* \""))
        << libFiles.toStdString();
    // An index.php that is a link is looked for through try_files, which judges the link.
    EXPECT_TRUE(blockIn(shop, "location /").contains("        try_files /index.php @plix_router;\n"))
        << shop.toStdString();
    // With one, it is named: the parameters try_files /index.php would have left, the server's others as they are,
    // and no file cache for the look, which only a path where something is would find in it.
    const QString files = blockIn(blog, "location /");
    EXPECT_TRUE(
        files.startsWith("    location / {\n"
                         "        root \"" +
                         root + "\";\n" + look.arg(root) + "        fastcgi_pass " + pass +
                         ";\n        fastcgi_param  QUERY_STRING       $query_string;\n"))
        << files.toStdString();
    const QString parameters = files.left(files.indexOf("\n\n        location ~* \""));
    for (const QString& named : {QString("SCRIPT_NAME        /index.php;"), QString("DOCUMENT_URI       /index.php;"),
                                 "SCRIPT_FILENAME    \"" + root + "/index.php\";",
                                 "DOCUMENT_ROOT      \"" + root + "\";", QString("REQUEST_URI        $request_uri;")})
        EXPECT_EQ(parameters.count("\n        fastcgi_param  " + named + "\n"), 1)
            << named.toStdString() << files.toStdString();
    EXPECT_EQ(parameters.count("fastcgi_param "), server.count("\n    fastcgi_param ")) << files.toStdString();
    EXPECT_FALSE(parameters.contains("open_file_cache") || parameters.contains("$fastcgi_script_name") ||
                 parameters.contains("try_files"))
        << files.toStdString();
    for (const QString& each : {files, libFiles}) {
        const QString eachRoot = each == files ? root : libRoot;
        // Links are followed only in the look; every file sent is link-checked, and kept for up to a second (by the
        // file cache of "location /", or where it keeps none, of the nested location's own).
        EXPECT_EQ(each.count("disable_symlinks on \"from=" + eachRoot + "\";"), 1) << each.toStdString();
        EXPECT_TRUE(each.contains("            disable_symlinks on \"from=" + eachRoot + "\";\n"))
            << each.toStdString();
        EXPECT_EQ(each.count("open_file_cache_valid 1s;"), 1) << each.toStdString();
    }
    // A server whose parameters are not the ones Plix writes, or depend on the path in another way, keeps the look for
    // the front controller at every request.
    for (const auto& [from, to] :
         {std::pair{"    fastcgi_param  SCRIPT_NAME        $fastcgi_script_name;\n", ""},
          std::pair{"    fastcgi_param  PATH_INFO          \"\";\n",
                    "    fastcgi_param  PATH_INFO          $fastcgi_path_info;\n"},
          std::pair{"    fastcgi_param  HTTP_PROXY         \"\";\n",
                    "    fastcgi_param  HTTP_PROXY         \"\";\n    fastcgi_param  PLIX_FILE $request_filename;\n"},
          // A parameter of the user's indented otherwise, or a file of them the server includes: a location with
          // parameters of its own would inherit neither.
          std::pair{"    fastcgi_param  HTTP_PROXY         \"\";\n",
                    "    fastcgi_param  HTTP_PROXY         \"\";\n\tfastcgi_param  APP_ENV local;\n"},
          std::pair{"    fastcgi_param  HTTP_PROXY         \"\";\n",
                    "    fastcgi_param  HTTP_PROXY         \"\";\n    include \"/etc/plix-own/params.conf\";\n"}}) {
        QString edited = server;
        ASSERT_TRUE(edited.contains(from)) << from;
        edited.replace(from, to);
        const QString own =
            blockIn(serverIn(QString::fromUtf8(siteServersText(map, edited, {})), "blog"), "location /");
        EXPECT_TRUE(own.contains("        try_files /index.php @plix_router;\n")) << to << own.toStdString();
        EXPECT_FALSE(own.contains("fastcgi_param")) << own.toStdString();
    }
    const QString badge = "        include \"" + base() + "/config/nginx/studio-files/*.conf\";\n";
    EXPECT_EQ(blockIn(blog, "location @plix_files").toStdString(),
              ("    location @plix_files {\n" + badge + checkedFiles(root) +
               "        try_files $uri @plix_router;\n"
               "        recursive_error_pages on;\n"
               "    }\n")
                  .toStdString());
    // The PHP files' expression comes first among the server's, before that of hidden parts and PHP names, in which
    // an earlier plix.conf nested it: a PHP file's path is matched against one expression there, not two.
    const QString phpFiles = "    location ~ \"^(?:[^/\\n]++|/(?!\\.))*+(?<=[^/]\\.php)$\" {\n" + checkedFiles(root) +
                             "        try_files $uri @plix_php_router;\n"
                             "        fastcgi_pass " +
                             pass + ";\n    }\n";
    const QString hidden = "\n    location ~* \"\\.(?:ph|(?<=/\\.))\" {\n";
    auto phpFilesFirst = [&](const QString& site) {
        const qsizetype at = site.indexOf("\n" + phpFiles + "\n"), hiddenAt = site.indexOf(hidden);
        EXPECT_GT(at, 0) << site.toStdString();
        EXPECT_EQ(at + phpFiles.size() + 1, hiddenAt) << site.toStdString();
        EXPECT_EQ(site.count(" location ~ \"^(?:[^/"), 1) << site.toStdString();
        EXPECT_FALSE(site.contains("(?!.*/\\.)")) << site.toStdString();
        EXPECT_TRUE(site.mid(hiddenAt).startsWith(hidden + checkedFiles(root) +
                                                  "        try_files $uri @plix_front;\n\n"
                                                  "        location ~ [^/]\\.php(/|$) {\n"))
            << site.toStdString();
    };
    phpFilesFirst(blog);
    // An earlier plix.conf's: the expressions as it wrote them, the PHP files' nested in the hidden parts'.
    QString nestedForm = server;
    const qsizetype phpFilesAt = nestedForm.indexOf(phpFiles.section('\n', 0, 0).prepend('\n'));
    ASSERT_GT(phpFilesAt, 0) << nestedForm.toStdString();
    const qsizetype phpFilesEnd = nestedForm.indexOf("\n    }\n", phpFilesAt) + 6;
    QString nestedPhpFiles;
    for (const QString& line : nestedForm.mid(phpFilesAt, phpFilesEnd - phpFilesAt).split('\n', Qt::SkipEmptyParts))
        nestedPhpFiles += "\n    " + line;
    nestedForm.remove(phpFilesAt, phpFilesEnd - phpFilesAt);
    nestedPhpFiles.replace("\"^(?:[^/\\n]++|/(?!\\.))*+(?<=[^/]\\.php)$\"", "^(?!.*/\\.).*[^/]\\.php$");
    const qsizetype hiddenLookup = nestedForm.indexOf("try_files $uri @plix_front;\n", nestedForm.indexOf(hidden));
    ASSERT_GT(hiddenLookup, 0) << nestedForm.toStdString();
    nestedForm.insert(hiddenLookup + 28, nestedPhpFiles + '\n');
    nestedForm.replace(hidden, "\n    location ~* (/\\.|\\.ph) {\n");
    phpFilesFirst(serverIn(QString::fromUtf8(siteServersText(map, nestedForm, {})), "blog"));
    // A line of the user's in either location, or after the nested ones, would no longer reach the PHP files there:
    // that server keeps them nested.
    for (const auto& [after, line] :
         {std::pair{"        try_files $uri @plix_front;\n", "        expires 1h;\n"},
          std::pair{"            try_files $uri @plix_php_router;\n", "            add_header X-Own 1;\n"},
          std::pair{"            rewrite ^ \"", "        }\n        add_header X-Own 1;\n"}}) {
        QString edited = nestedForm;
        const qsizetype lineAt = edited.lastIndexOf(after);
        ASSERT_GT(lineAt, 0) << after;
        if (QString(after).startsWith("            rewrite"))
            edited.insert(edited.indexOf("\n        }\n", lineAt) + 1, QString(line).section('\n', 1));
        else
            edited.insert(lineAt + qsizetype(std::strlen(after)), line);
        const QString own = serverIn(QString::fromUtf8(siteServersText(map, edited, {})), "blog");
        EXPECT_GT(own.indexOf("\n        location ~ \"^(?:[^/"), own.indexOf(hidden)) << line << own.toStdString();
        EXPECT_TRUE(own.contains(QString(line).section('\n', -2, -2))) << own.toStdString();
    }
    // One that left a line out of the nested location inherits it from the other, which it would not do first.
    {
        QString edited = nestedForm;
        const QString nestedRule = "\n            disable_symlinks on from=$plix_site_root;\n";
        ASSERT_EQ(edited.count(nestedRule), 1) << edited.toStdString();
        edited.replace(nestedRule, "\n");
        const QString own = serverIn(QString::fromUtf8(siteServersText(map, edited, {})), "blog");
        const qsizetype nestedAt = own.indexOf("\n        location ~ \"^(?:[^/");
        EXPECT_GT(nestedAt, own.indexOf(hidden)) << own.toStdString();
        EXPECT_FALSE(own.mid(nestedAt, own.indexOf("\n        }\n", nestedAt) - nestedAt).contains("disable_symlinks"))
            << own.toStdString();
    }

    // The front controller of the names with an extension and of the hidden parts' location stays.
    EXPECT_TRUE(blog.contains("\n    location @plix_front {\n")) << blog.toStdString();
    EXPECT_FALSE(docs.contains("@plix_files")) << docs.toStdString();
    EXPECT_TRUE(blockIn(docs, "location /").contains("        disable_symlinks on \"from=")) << docs.toStdString();

    // The user's own "location /" or front controller: the site's server keeps the default server's form.
    for (const auto& [from, to] :
         {std::pair{"        try_files $uri @plix_front;\n", "        try_files $uri $uri.html @plix_front;\n"},
          std::pair{"    location / {\n        root $plix_site_root;\n",
                    "    location / {\n        root $plix_site_root;\n        expires 1h;\n"},
          std::pair{"        try_files /index.php @plix_router;\n", "        try_files /app.php @plix_router;\n"},
          // A line of the user's after the files' look, or in the front controller, which "location /" would run.
          std::pair{"        try_files $uri @plix_front;\n",
                    "        try_files $uri @plix_front;\n        autoindex on;\n"},
          std::pair{"        try_files /index.php @plix_router;\n",
                    "        try_files /index.php @plix_router;\n        fastcgi_read_timeout 600s;\n"},
          std::pair{"            error_page 403 404 405 = @plix_front;\n",
                    "            error_page 403 404 405 = @plix_front;\n            disable_symlinks off;\n"}}) {
        QString edited = server;
        ASSERT_TRUE(edited.contains(from)) << from;
        edited.replace(edited.indexOf(from), qsizetype(std::strlen(from)), to);
        const QString own = serverIn(QString::fromUtf8(siteServersText(map, edited, {})), "blog");
        EXPECT_FALSE(own.contains("@plix_files")) << to << own.toStdString();
        EXPECT_TRUE(own.contains(QString(to).section('\n', -2, -2).replace("$plix_site_root", "\"" + root + "\"")))
            << own.toStdString();
    }

    // An earlier release's: nothing nested, the names with an extension in a location of the server's own with its
    // own link check, every socket named by the pools' variable.
    QString earlier = server;
    const qsizetype nested = earlier.indexOf("\n        location ~* \"^(?:");
    ASSERT_GT(nested, 0);
    // With the comments and the blank line before it.
    const QString lookup = "try_files $uri @plix_front;";
    const qsizetype from = earlier.indexOf(lookup, earlier.indexOf("\n    location / {\n")) + lookup.size();
    earlier.remove(from, earlier.indexOf("\n        }\n", nested) + 10 - from);
    earlier.replace(QRegularExpression("fastcgi_pass \"unix:[^\"]*/plix.sock\";"), "fastcgi_pass $plix_sock;");
    earlier.insert(earlier.lastIndexOf("\n}"),
                   "\n    location ~ \"\\.[^/.]+$\" {\n        root $plix_site_root;\n"
                   "        disable_symlinks on from=$plix_site_root;\n"
                   "        error_page 403 404 405 = @plix_front;\n    }\n");
    const QString earlierText = QString::fromUtf8(siteServersText(map, earlier, {}));
    const QString old = serverIn(earlierText, "blog");
    const QString oldFiles = blockIn(old, "location /");
    EXPECT_TRUE(oldFiles.contains("        fastcgi_pass $plix_sock;\n        fastcgi_param  QUERY_STRING ") &&
                oldFiles.endsWith("        fastcgi_param  PATH_INFO          \"\";\n    }\n"))
        << oldFiles.toStdString();
    const QString oldLibFiles = blockIn(serverIn(earlierText, "lib"), "location /");
    EXPECT_TRUE(
        oldLibFiles.contains("        try_files /index.php @plix_router;\n        fastcgi_pass $plix_sock;\n    }\n"))
        << oldLibFiles.toStdString();
    for (const QString& each : {oldFiles, oldLibFiles})
        EXPECT_FALSE(each.contains("disable_symlinks")) << each.toStdString();
    EXPECT_TRUE(blockIn(old, "location ~ \"\\.[^/.]+$\"").contains("disable_symlinks on \"from=" + root + "\";"))
        << old.toStdString();
    EXPECT_TRUE(old.contains("\n    location @plix_files {\n")) << old.toStdString();

    // An earlier plix.conf's favicon and robots.txt locations go from the sites' servers; one the user wrote stays.
    QString rootFiles = server;
    const QString own = "    location = /favicon.ico { alias /srv/icons/shared.ico; }\n";
    rootFiles.insert(rootFiles.lastIndexOf("\n}") + 1,
                     own + "    location = /robots.txt  { access_log off; log_not_found off; }\n");
    const QString withRootFiles = QString::fromUtf8(siteServersText(map, rootFiles, {}));
    for (const QString& site : {serverIn(withRootFiles, "blog"), serverIn(withRootFiles, "docs")}) {
        EXPECT_FALSE(site.contains("robots")) << site.toStdString();
        EXPECT_TRUE(site.contains("\n" + own)) << site.toStdString();
    }
}

// Runs the event loop until the watcher has rewritten the map and the condition holds; false after ten seconds.
bool afterRewrite(SiteRootMapWatcher& watcher, const std::function<bool()>& holds) {
    QEventLoop loop;
    bool met = false;
    QObject::connect(&watcher, &SiteRootMapWatcher::mapChecked, &loop, [&] {
        met = holds();
        if (met) loop.quit();
    });
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    return met;
}

TEST(SiteRootMap, FollowsTheFoldersAndTheConfigurationWithoutAListing) {
    QDir(siteTool()).removeRecursively();
    const QString sites = siteTool() + "Sites";
    mkdir(sites + "/blog");
    writeConfig({sites + '/'});
    auto map = [] { return QString::fromUtf8(read(siteRootMapPath())); };
    // A pid file that names no web server: every reload the map asks for shows as a line, and nothing is signalled.
    write(base() + "/.pid/nginx.pid", "1\n");
    ASSERT_TRUE(writeSiteRootMap());  // as the bootstrap writes it
    EXPECT_TRUE(map().contains(entry("blog.test", sites + "/blog"))) << map().toStdString();

    // A listing reads the folders but leaves the map alone.
    ASSERT_TRUE(QFile::remove(siteRootMapPath()));
    EXPECT_EQ(TessikSiteLoader().allSites().size(), 1);
    EXPECT_FALSE(QFile::exists(siteRootMapPath()));
    ASSERT_TRUE(writeSiteRootMap());

    SiteRootMapWatcher watcher;
    ASSERT_TRUE(watcher.start());
    const std::string reloaded = captured([&] {
        mkdir(sites + "/shop");
        EXPECT_TRUE(afterRewrite(watcher, [&] { return map().contains(entry("shop.test", sites + "/shop")); }));
    });
    EXPECT_NE(reloaded.find("nginx reload"), std::string::npos) << reloaded;

    // A link to a folder elsewhere, then that folder's public/ appearing: the document root moves there.
    const QString project = tempDir("project");
    symlink(project, sites + "/linked");
    EXPECT_TRUE(afterRewrite(watcher, [&] { return map().contains(entry("linked.test", project)); }));
    mkdir(project + "/public");
    EXPECT_TRUE(afterRewrite(watcher, [&] { return map().contains(entry("linked.test", project + "/public")); }));

    ASSERT_TRUE(QDir(sites + "/blog").removeRecursively());
    ASSERT_TRUE(QFile::remove(sites + "/linked"));
    EXPECT_TRUE(afterRewrite(watcher, [&] { return !map().contains("blog.test") && !map().contains("linked.test"); }))
        << map().toStdString();
    EXPECT_TRUE(map().contains("shop.test"));

    // config.json rewritten in place by the command-line tool: another top-level domain and a parked folder that
    // does not exist yet; the folder made later with a site in it.
    const QString later = tempDir("later") + "/Code";
    writeConfig({sites + '/', later}, "local");
    EXPECT_TRUE(afterRewrite(watcher, [&] { return map().contains("shop.local") && !map().contains(".test"); }))
        << map().toStdString();
    mkdir(later + "/api");
    EXPECT_TRUE(afterRewrite(watcher, [&] { return map().contains(entry("api.local", later + "/api")); }))
        << map().toStdString();

    // A file beside the sites changes no host: the map is checked, not rewritten, and nginx is not reloaded.
    const QByteArray before = read(siteRootMapPath());
    const std::string unchanged = captured([&] {
        write(sites + "/notes.txt", "not a site");
        EXPECT_TRUE(afterRewrite(watcher, [] { return true; }));
    });
    EXPECT_EQ(read(siteRootMapPath()), before);
    EXPECT_EQ(unchanged.find("nginx reload"), std::string::npos) << unchanged;

    // A configuration saved by the application is followed at once, without waiting for the watcher.
    const QString parked = tempDir("parked");
    mkdir(parked + "/news");
    TessikConfig config = TessikConfig::load();
    config.paths << parked;
    ASSERT_TRUE(saveSiteToolConfiguration(config));
    EXPECT_TRUE(map().contains(entry("news.local", parked + "/news"))) << map().toStdString();
    QFile::remove(base() + "/.pid/nginx.pid");
}

// A document root removed and made again while something still works in the old one (a terminal in public/): the
// old folder's watch lasts until it is let go, and the new one's entries are followed all the same. Its index.php
// names the front controller, and once it goes the server looks for one again.
TEST(SiteRootMap, FollowsADocumentRootMadeAgainWhileTheOldOneIsStillOpen) {
    QDir(siteTool()).removeRecursively();
    const QString sites = siteTool() + "Sites";
    write(sites + "/blog/tolvane", "");
    mkdir(sites + "/blog/public");
    writeConfig({sites + '/'});
    ServerConfiguration::writeNginxSiteConfig();
    ASSERT_TRUE(writeSiteRootMap());
    const auto named = [] {
        return QString::fromUtf8(read(siteServersPath())).contains("fastcgi_param  SCRIPT_NAME        /index.php;");
    };
    ASSERT_FALSE(named());
    SiteRootMapWatcher watcher;
    ASSERT_TRUE(watcher.start());
    QProcess holder;
    holder.setWorkingDirectory(sites + "/blog/public");
    holder.start("sleep", {"600"});
    ASSERT_TRUE(holder.waitForStarted());
    const auto stop = qScopeGuard([&] {
        holder.kill();
        holder.waitForFinished();
    });
    ASSERT_TRUE(QDir(sites + "/blog/public").removeRecursively());
    mkdir(sites + "/blog/public");
    write(sites + "/blog/public/index.php", "<?php");
    EXPECT_TRUE(afterRewrite(watcher, named));
    ASSERT_TRUE(QFile::remove(sites + "/blog/public/index.php"));
    EXPECT_TRUE(afterRewrite(watcher, [&] { return !named(); }));
}

}  // namespace
}  // namespace plix
