/*
 * Runs the writers of ServerConfiguration and compares the files they leave under the base folder
 * with expected nginx, dnsmasq, JSON and HTML text. Input reaches the writers through three kinds
 * of state: PlixConfig::update for the Studio and port settings, the site tool's config.json for
 * addresses and ports, and PLIX_RESOURCES_DIR for the templates. A test sets that state, calls the
 * writer and reads the result back through the small helpers at the top. Many tests then change
 * the state and call again, because what a second run keeps, rewrites or removes matters as much
 * as the first output. The order of writes, removals and calls inside a test is therefore part of
 * what it checks.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include "app/base/Paths.h"
#include "app/foundation/tests/StandInBootstrap.h"
#include "app/foundation/ServerConfiguration.h"
#include "app/foundation/SiteNginxFile.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/badge/StudioBadge.h"
#include "app/base/TessikConfig.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/net/SocketOwner.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/TempHome.h"

using namespace plix;

namespace {

// Looked up on each call and not cached, so a path follows whatever base folder is in force at
// that moment. Callers add the separating slash themselves.
QString base() { return Paths::shared().baseDir; }
// Takes a path relative to the base folder, without a leading slash, and returns the whole file
// decoded as UTF-8.
QString read(const QString& relative) {
    return QString::fromStdString(plix::testing::readFile((base() + "/" + relative).toStdString()));
}
// True for folders as well as files; some tests use it to check that a folder was not made.
bool exists(const QString& relative) { return QFileInfo::exists(base() + "/" + relative); }
// Unlike read and exists this takes a full path, since some targets lie in a resources folder
// outside the base folder. The parent folders come first because a file cannot be created in a
// missing one.
void write(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    plix::testing::writeFile(path.toStdString(), text.toStdString());
}

// Returns what the step prints to standard output. GoogleTest allows one capture at a time, so a
// step must not call captured itself.
std::string captured(const std::function<void()>& step) {
    ::testing::internal::CaptureStdout();
    step();
    return ::testing::internal::GetCapturedStdout();
}

// Resources holding only the given files, so that the others count as missing.
void useResources(const QStringList& files) {
    QString dir = QString::fromStdString(plix::testing::makeTempDir("resources"));
    // Asked before the variable is changed below, so that the copies come from the folder in force
    // until now. An empty list copies nothing and leaves every template missing.
    QString source = Paths::resourcesDir();
    for (const auto& f : files) {
        QDir().mkpath(QFileInfo(dir + "/" + f).absolutePath());
        QFile::copy(source + "/" + f, dir + "/" + f);
    }
    qputenv("PLIX_RESOURCES_DIR", dir.toUtf8());
}

}  // namespace

TEST(ConfigTemplates, WebServerAndResolverFilesAreFilledInOnceAndEditsSurvive) {
    // Two leftovers in the resolver's folder. The first run has to remove both, which the checks
    // before the second run confirm.
    write(base() + "/config/dnsmasq/plix.conf", "left over");
    write(base() + "/config/dnsmasq/nginx.conf", "left over");
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::writeNginxBaseConfig();
    ServerConfiguration::writeDnsmasqConfig();

    QString site = read("config/nginx/plix.conf");
    // Upper-case names are placeholders of the template and must all be replaced. The lower-case
    // $plix_sock checked below is an nginx variable and has to stay in the text as it is.
    EXPECT_FALSE(site.contains("TESSIK_PATH") || site.contains("PLIX_PATH")) << site.toStdString();
    EXPECT_TRUE(site.contains("fastcgi_param SCRIPT_FILENAME \"" + Paths::siteServerScriptPath() + "\";"));
    // Pins position as well as content: the include of the error pages follows the error_page line
    // after one blank line.
    EXPECT_TRUE(site.contains("    error_page 404 \"" + Paths::siteServerScriptPath() + "\";\n\n    include \"" +
                              base() + "/config/error_pages/*.conf\";"));
    EXPECT_TRUE(site.contains("fastcgi_pass $plix_sock;"));
    QString main = read("config/nginx/nginx.conf");
    EXPECT_TRUE(main.startsWith("# Main web-server configuration of Plix. Written once; edits are kept.\n"));
    // The helper starts nginx as the user, where a "user" directive is only warned about; as root it is needed.
    EXPECT_EQ(main.contains("\nuser " + Paths::shared().userName + ";\n"), ::geteuid() == 0) << main.toStdString();
    // Catches a user directive with any other name, which the exact comparison above would let
    // through when the test does not run as root.
    EXPECT_EQ(main.contains("\nuser "), ::geteuid() == 0) << main.toStdString();
    EXPECT_TRUE(main.contains("include \"" + base() + "/config/tessik/Nginx/*\";"));
    EXPECT_TRUE(main.contains("include \"" + Paths::resourcesDir() + "/config/pro/nginx/*.conf\";"));
    // Browsers refuse a module script that is not served under a JavaScript type, so mjs has to be
    // listed beside js.
    EXPECT_TRUE(main.contains("application/javascript                           js mjs;"));
    EXPECT_FALSE(main.contains("PLIX_"));
    // The folder behind the include above is made along with the configuration, before any site
    // has a file in it.
    EXPECT_TRUE(QFileInfo(base() + "/config/tessik/Nginx").isDir());
    EXPECT_TRUE(QFileInfo(base() + "/Log").isDir());
    EXPECT_TRUE(read("config/nginx/fastcgi_params").contains("fastcgi_param  REQUEST_URI        $request_uri;"));
    EXPECT_TRUE(read("config/dnsmasq/dnsmasq.conf").contains("address=/test/127.0.0.1"));
    EXPECT_FALSE(exists("config/dnsmasq/plix.conf"));
    EXPECT_FALSE(exists("config/dnsmasq/nginx.conf"));

    // The next bootstrap keeps what the user changed.
    write(base() + "/config/nginx/nginx.conf", "user someone-else;\n");
    write(base() + "/config/nginx/plix.conf", "# mine\n");
    write(base() + "/config/dnsmasq/dnsmasq.conf", "# mine too\n");
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::writeNginxBaseConfig();
    ServerConfiguration::writeDnsmasqConfig();
    EXPECT_EQ(read("config/nginx/nginx.conf"), "user someone-else;\n");
    EXPECT_EQ(read("config/nginx/plix.conf"), "# mine\n");
    EXPECT_EQ(read("config/dnsmasq/dnsmasq.conf"), "# mine too\n");
}

// With an empty resources folder each writer has to give up before it creates anything, down to
// the folders its files would go into.
TEST(ConfigTemplates, MissingTemplatesArePrintedAndWriteNothing) {
    useResources({});
    EXPECT_EQ(captured(ServerConfiguration::writeNginxSiteConfig),
              "Failed to find the plix.conf file in the bundle.\n");
    EXPECT_EQ(captured(ServerConfiguration::writeDnsmasqConfig),
              "Failed to find the dnsmasq.conf file in the bundle.\n");
    EXPECT_EQ(captured(ServerConfiguration::writeSitesToolConfig),
              "Failed to find the config.json file in the bundle.\n");
    EXPECT_EQ(captured([] { ServerConfiguration::writeErrorPages(); }),
              "Failed to find the 502.html file in the bundle.\n");
    // The base configuration is the exception: its missing template is passed over without a
    // message, though nothing is written either.
    EXPECT_EQ(captured(ServerConfiguration::writeNginxBaseConfig), "");
    EXPECT_FALSE(exists("config/nginx/plix.conf"));
    EXPECT_FALSE(exists("config/nginx/nginx.conf"));
    EXPECT_FALSE(exists("config/nginx/fastcgi_params"));  // a missing nginx.conf skips it too
    EXPECT_FALSE(exists("config/dnsmasq/dnsmasq.conf"));
    // A missing template stops the writer before it makes the Sites folder. A template that is
    // there but does not decode still leaves the folder behind, as
    // SiteToolTemplateThatDoesNotDecodeIsReported checks.
    EXPECT_FALSE(exists("config/tessik/Sites"));
    EXPECT_FALSE(exists("config/error_pages"));
}

TEST(ConfigTemplates, ErrorPagesCarryTheApiPortAndForwardPagesToThePageSocket) {
    // Declared before the bootstrap whose callback appends to it by reference, so it outlives that
    // callback. It records the port and folder passed on by each writeErrorPages call.
    QList<std::pair<qint64, QString>> handed;
    const Bootstrap bootstrap = plix::testing::standInBootstrap([&](qint64 port, const QString& folder) {
        handed.append({port, folder});
    });
    bootstrap.writeErrorPages();
    QString folder = base() + "/config/error_pages/";
    QString page = read("config/error_pages/__plix-502__.html");
    EXPECT_FALSE(page.contains("PLIX_API_PORT"));
    EXPECT_TRUE(page.contains("data-plix-api-port=\"2304\""));
    // Split so that lines can be checked by position: index 0 is the first line, index 4 the
    // fifth.
    QStringList lines = read("config/error_pages/502-handler.conf").split('\n');
    EXPECT_EQ(lines[0], "error_page 502 503 504 /__plix-502__.html;");
    EXPECT_EQ(lines[4], "    root \"" + base() + "/config/error_pages\";");
    // Every route of Plix that a page reaches goes to the page listener's socket, never to a loopback port.
    const QString conf = read("config/error_pages/502-handler.conf");
    EXPECT_FALSE(conf.contains("127.0.0.1")) << conf.toStdString();
    // In proxy_pass the colon after the socket's path starts the URI sent on. A request for
    // /__plix/fpm/status thus reaches the listener as /fpm/status, without the /__plix prefix.
    const QString socket = base() + "/run/api-pages.sock";
    // A listener on a unix socket cannot see the browser's TCP connection, so each route has to
    // pass the four address and port values on in X-Plix-Peer.
    for (const char* route :
         {"/fpm/repair", "/fpm/status", "/studio/badge-failed", "/studio/token", "/ai-context", "/ai/ws"})
        EXPECT_TRUE(conf.contains(QStringLiteral("location = /__plix") + route +
                                  " {\n    proxy_pass \"http://unix:" + socket + ":" + route +
                                  "\";\n    proxy_set_header Host $host;\n    proxy_set_header X-Plix-Peer "
                                  "\"$remote_addr $remote_port $server_addr $server_port\";\n"))
            << route << "\n"
            << conf.toStdString();
    // The six routes above and one further exact location. A new route changes this count and
    // belongs in the list above too.
    EXPECT_EQ(conf.count("location = "), 7);
    // Ties the X-Plix-Host header to the end of the block just before the token route, with one
    // blank line between the blocks.
    EXPECT_TRUE(conf.contains("    proxy_set_header X-Plix-Host $host;\n}\n\nlocation = /__plix/studio/token {"));
    // nginx does not forward the Connection header of a request by itself, so a WebSocket
    // handshake fails unless the header is set again here.
    EXPECT_TRUE(conf.contains("    proxy_set_header Connection \"upgrade\";\n"));
    EXPECT_TRUE(conf.endsWith("    proxy_buffering off;\n}\n"));
    ASSERT_EQ(handed.size(), 1);
    EXPECT_EQ(handed[0], std::make_pair(qint64(2304), folder));

    // Error pages, unlike the main nginx files, are written anew on each run: the second call has
    // to put the changed port into a page that already exists.
    PlixConfig::update([](PlixConfig& c) { c.apiPort = 8123; });
    bootstrap.writeErrorPages();
    EXPECT_TRUE(read("config/error_pages/__plix-502__.html").contains("port 8123"));
    // The handler names the socket and not the port, so a new port must leave its text exactly as
    // it was.
    EXPECT_EQ(read("config/error_pages/502-handler.conf"), conf);
    ASSERT_EQ(handed.size(), 2);
    EXPECT_EQ(handed[1], std::make_pair(qint64(8123), folder));
}

// Each case sets the badge's switches, runs the writer once and checks whether the snippets exist
// and what the map says. The parts after the loop check the complete texts, then the form without
// a map, then the removal.
TEST(ConfigTemplates, StudioSnippetIsWrittenOnlyWhenSomeSiteShowsTheBadge) {
    struct Case {
        const char* name;
        bool studio;
        // The answer for a site that neither list names.
        bool enabled;
        QStringList enabledSites, disabledSites;
        QStringList expectedLines;  // the override lines; empty with written false
        bool written;
        // The map says whether the badge is off, so its values are the reverse of the setting:
        // enabled gives "default 0", disabled gives "default 1".
        const char* defaultLine;
    };
    // "Blog " is trimmed and lower-cased to blog. Its pattern matches blog.test and api.blog.test
    // but not myblog.test. A site in both lists ends up off, hence the 1. Longer keys come first
    // and equal lengths go alphabetically, so abc, a.b, shop is written as shop, a.b, abc. nginx
    // takes the first pattern that matches, so a longer key such as a.b wins over a key b for the
    // host a.b.test. A name that makes no valid key, such as "bad key!", gives no line.
    QList<Case> cases{
        {"studio off", false, true, {"a", "b"}, {}, {}, false, ""},
        {"default off, no site on", true, false, {}, {"shop"}, {}, false, ""},
        {"one site on", true, false, {"Blog "}, {}, {R"(    "~^(.+\.)?blog\.[^.]+$" 0;)"}, true, "    default 1;"},
        {"on and off at once",
         true,
         true,
         {"blog"},
         {"Blog"},
         {R"(    "~^(.+\.)?blog\.[^.]+$" 1;)"},
         true,
         "    default 0;"},
        {"order",
         true,
         true,
         {"abc", "a.b", "shop"},
         {"bad key!"},
         {R"(    "~^(.+\.)?shop\.[^.]+$" 0;)", R"(    "~^(.+\.)?a\.b\.[^.]+$" 0;)", R"(    "~^(.+\.)?abc\.[^.]+$" 0;)"},
         true,
         "    default 0;"},
    };
    // The PHP run's id from its Server-Timing header, copied into the head in its own form alone.
    const QString requestMap =
        "map $sent_http_server_timing $plix_request_meta {\n    default '';\n"
        "    \"~plix-request;desc=\\\"(?<plix_request>[0-9a-f]{20})\\\"\" '<meta name=\"plix-request\" "
        "content=\"$plix_request\">';\n}\n\n";
    QString path = base() + "/config/nginx/studio/plix-studio.conf";
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // An old snippet is put in place first, so a case that expects no file proves that the
        // writer removes it and does not merely skip writing.
        write(path, "previous");
        // Sets all four fields each time, so that no case inherits a value from the one before.
        PlixConfig::update([&](PlixConfig& c) {
            c.studio = k.studio;
            c.aiAssistant.enabled = k.enabled;
            c.aiAssistant.enabledSites = k.enabledSites;
            c.aiAssistant.disabledSites = k.disabledSites;
        });
        ServerConfiguration::writeStudioNginxSnippet();
        // Stops the test on a mismatch, since the lines below read the file and would only add
        // misleading failures.
        ASSERT_EQ(QFileInfo::exists(path), k.written);
        EXPECT_EQ(QFileInfo::exists(base() + "/config/nginx/studio-files/plix-studio.conf"), k.written);
        EXPECT_EQ(QFileInfo::exists(base() + "/config/nginx/studio-not-found/plix-studio.conf"), k.written);
        EXPECT_EQ(QFileInfo::exists(base() + "/config/nginx/studio-front-page/plix-studio.conf"), k.written);
        if (!k.written) continue;
        const QString written = read("config/nginx/studio/plix-studio.conf");
        ASSERT_TRUE(written.startsWith(requestMap)) << written.toStdString();
        // With the request map cut off, index 0 opens the next map, 1 is its default, the
        // overrides start at 2 and the closing brace follows them. For the "order" case with three
        // overrides the brace is at index 5.
        QStringList lines = written.mid(requestMap.size()).split('\n');
        EXPECT_EQ(lines[0], "map $host $plix_studio_off {");
        EXPECT_EQ(lines[1], k.defaultLine);
        EXPECT_EQ(lines.mid(2, k.expectedLines.size()), k.expectedLines);
        EXPECT_EQ(lines[2 + k.expectedLines.size()], "}");
    }
    // The whole text of the last case after its override lines.
    QString text = read("config/nginx/studio/plix-studio.conf");
    // A module script runs after the page is parsed, so this inline script keeps up to 50 earlier
    // errors until then. A second copy in the same page returns at once. The text stands inside a
    // single-quoted nginx string, so an apostrophe would end the string and a dollar sign would be
    // read as the start of a variable.
    QString collector =
        R"(<script>(function(){if(window.__PLIX_EARLY_ERRORS__)return;var b=window.__PLIX_EARLY_ERRORS__=[];function p(e){if(b.length<50)b.push(e)}window.addEventListener("error",function(e){if(window.__PLIX_FRAME_AGENT__)return;p({message:e.message,filename:e.filename,lineno:e.lineno,stack:e.error&&e.error.stack})});window.addEventListener("unhandledrejection",function(e){if(window.__PLIX_FRAME_AGENT__)return;var r=e.reason;p({message:"Unhandled promise rejection: "+(r&&r.message?r.message:String(r)),stack:r&&r.stack})})})();</script>)";
    const QString loader = R"(<script type="module" src="/plix-studio/loader.js"></script>)";
    // One pattern: both tags after <head>, the collector first; for a page sent from a file, no run's id.
    QString tail =
        "}\n\nmap $plix_studio_off $plix_studio_head {\n    default '<head>" + collector + "$plix_request_meta" +
        loader + "';\n    1 '<head>';\n}\n\nmap $plix_studio_off $plix_studio_file_head {\n    default '<head>" +
        collector + loader + "';\n    1 '<head>';\n}\n\nsub_filter_once on;\nsub_filter '<head>' $plix_studio_head;\n";
    // Compares the whole end of the file, so any directive added after the filter lines makes this
    // fail.
    EXPECT_TRUE(text.endsWith(tail)) << text.toStdString();
    const QString files = "config/nginx/studio-files/plix-studio.conf";
    // Carries just the replacement with the file variant of the head; sub_filter_once is not
    // repeated in it.
    EXPECT_EQ(read(files), "sub_filter '<head>' $plix_studio_file_head;\n");
    // A static site's front page: the same badge, and no ETag made for the filter to drop.
    const QString frontPage = "config/nginx/studio-front-page/plix-studio.conf";
    EXPECT_EQ(read(frontPage), "sub_filter '<head>' $plix_studio_file_head;\netag off;\n");
    // nginx's 404 page with the same badge in it, HTML under a type that none of the filters takes.
    const QString notFound = "config/nginx/studio-not-found/plix-studio.conf";
    // Builds the expected text around the given head. The doubled backslashes leave \r\n in the
    // file for nginx to turn into line ends. The empty types block drops the types by extension,
    // so that default_type applies whatever the requested name ends in.
    const auto notFoundPage = [](const QString& head) {
        return "types { }\ndefault_type \"text/html; charset=utf-8\";\nreturn 404 '<html>\\r\\n" + head +
               "<title>404 Not Found</title></head>\\r\\n<body>\\r\\n<center><h1>404 Not Found</h1></center>\\r\\n"
               "<hr><center>nginx</center>\\r\\n</body>\\r\\n</html>\\r\\n';\n";
    };
    // With a map in force the page names the variable, which nginx fills in for each request's
    // host; without one, further down, the tags stand in the text directly.
    EXPECT_EQ(read(notFound), notFoundPage("$plix_studio_file_head"));

    // On for every site, none set apart: fixed replacements, no map.
    PlixConfig::update([&](PlixConfig& c) {
        c.studio = true;
        c.aiAssistant.enabled = true;
        c.aiAssistant.enabledSites = {};
        // Not a valid key, so it yields no override and the list counts as empty. That is what
        // lets the writer leave the map out.
        c.aiAssistant.disabledSites = {"bad key!"};
    });
    ServerConfiguration::writeStudioNginxSnippet();
    // The request map stays even here, because the replacement still uses $plix_request_meta. The
    // texts for pages sent from files contain no variable at all.
    EXPECT_EQ(read("config/nginx/studio/plix-studio.conf"), requestMap +
                                                                "sub_filter_once on;\nsub_filter '<head>' '<head>" +
                                                                collector + "$plix_request_meta" + loader + "';\n");
    EXPECT_EQ(read(files), "sub_filter '<head>' '<head>" + collector + loader + "';\n");
    EXPECT_EQ(read(notFound), notFoundPage("<head>" + collector + loader));
    EXPECT_EQ(read(frontPage), "sub_filter '<head>' '<head>" + collector + loader + "';\netag off;\n");

    // Off everywhere: the badge of a page sent from a file goes with the rest.
    PlixConfig::update([&](PlixConfig& c) { c.aiAssistant.enabled = false; });
    ServerConfiguration::writeStudioNginxSnippet();
    EXPECT_FALSE(QFileInfo::exists(base() + "/config/nginx/studio/plix-studio.conf"));
    EXPECT_FALSE(QFileInfo::exists(base() + '/' + files));
    EXPECT_FALSE(QFileInfo::exists(base() + '/' + notFound));
    EXPECT_FALSE(QFileInfo::exists(base() + '/' + frontPage));
}

// The Studio's own origin: its server on the site tool's http port, framed only by the served sites, with the
// token and socket routes on the page socket; every site leads /plix-studio there and names it to the loader. With
// the badge off everywhere, all of it goes.
TEST(ConfigTemplates, TheStudiosOriginHasAServerOfItsOwnOnTheSitesPort) {
    // Uses a top-level domain and ports that differ from the usual test, 80 and 443, so that a
    // value fixed in the writer would not pass unnoticed.
    write(TessikConfig::folder() + "config.json",
          R"({"tld": "dev", "loopback": "127.0.0.1", "paths": [], "http-port": 8080, "https-port": 8443})");
    PlixConfig::update([](PlixConfig& c) {
        c.studio = true;
        c.aiAssistant.enabled = true;
    });
    ServerConfiguration::writeStudioNginxSnippet();
    const QString server = read("config/nginx/studio/plix-studio-origin.conf");
    // Framing is refused unless the request has an origin argument. With one, sites under the
    // configured domain may frame the page, over http on 8080 and https on 8443, which is why both
    // ports from config.json turn up in the policy. The "always" sends the header with error
    // responses too.
    for (const QString& line :
         {QString("    listen 127.0.0.1:8080;\n"), QString("    server_name studio.plix.localhost;\n"),
          QString(
              "    set $plix_studio_framing \"frame-ancestors 'none'\";\n    set $plix_studio_frame_options DENY;\n"
              "    if ($arg_origin) {\n"
              "        set $plix_studio_framing \"frame-ancestors 'self' http://*.dev:8080 https://*.dev:8443\";\n"),
          QString("    add_header Content-Security-Policy $plix_studio_framing always;\n"),
          QString("    sub_filter '<!-- plix: no studio widget -->' '';\n"),
          QString("location = /__plix/studio/token {\n    proxy_pass \"http://unix:" + base() +
                  "/run/api-pages.sock:/studio/token\";\n"),
          QString("location = /__plix/ai/ws {\n    proxy_pass \"http://unix:" + base() +
                  "/run/api-pages.sock:/ai/ws\";\n"),
          QString("    location / {\n        return 404;\n    }\n}\n")})
        EXPECT_TRUE(server.contains(line)) << line.toStdString() << server.toStdString();
    // A rough check of the syntax: nginx refuses a configuration whose braces do not balance.
    EXPECT_EQ(server.count('{'), server.count('}'));
    const QString locations = read("config/error_pages/plix-studio.conf");
    EXPECT_TRUE(locations.contains(
        "location = /plix-studio {\n    set $plix_studio_more \"\";\n    if ($args) {\n        set $plix_studio_more "
        "\"&$args\";\n    }\n    return 302 \"http://studio.plix.localhost:8080/?site=$host$plix_studio_more\";\n}\n"))
        << locations.toStdString();
    // A small JavaScript module, from which a script on the site's page can import the Studio's
    // origin with its port.
    EXPECT_TRUE(locations.contains("    return 200 \"export default 'http://studio.plix.localhost:8080';\\n\";\n"));
    // The build dashboard's front page is a piece of its own, which only the server of its host takes: no other
    // request is matched against the host.
    EXPECT_FALSE(locations.contains("__plix-build__")) << locations.toStdString();
    // The host must be the name followed by exactly one label, as in __plix-build__.dev. Just "/"
    // is rewritten, and "last" makes nginx search the locations again, so the request ends at the
    // exact /plix-studio location.
    EXPECT_EQ(read("config/error_pages/plix-build-dashboard.conf"),
              "# The build dashboard has no folder: its front page is the Studio's page of projects.\n"
              "if ($host ~* \"^__plix-build__\\.[^.]+$\") {\n    rewrite ^/$ /plix-studio last;\n}\n");
    // One matching name among the server's names is enough. A further label in between, a wildcard
    // in front or a name without the underscores does not match.
    EXPECT_TRUE(namesBuildDashboard({"x.dev", "__plix-build__.dev"}));
    EXPECT_FALSE(namesBuildDashboard({"__plix-build__.x.dev", "*.__plix-build__.dev", "plix-build.dev"}));

    // The second loopback address is listened on once where the machine has it and left out
    // elsewhere, since nginx does not start when it cannot bind an address.
    EXPECT_EQ(server.count("    listen [::1]:8080;\n"), platform::net::hasIPv6Loopback() ? 1 : 0)
        << server.toStdString();

    PlixConfig::update([](PlixConfig& c) { c.aiAssistant.enabled = false; });
    ServerConfiguration::writeStudioNginxSnippet();
    EXPECT_FALSE(exists("config/nginx/studio/plix-studio-origin.conf"));
    EXPECT_FALSE(exists("config/error_pages/plix-studio.conf"));
    EXPECT_FALSE(exists("config/error_pages/plix-build-dashboard.conf"));
    // Taken away so that the ports and the domain of this test do not stay behind in the site
    // tool's folder.
    QFile::remove(TessikConfig::folder() + "config.json");
}

// Another account's listener at the web server's port, on [::1] alone, keeps the Studio off: no loader in the pages
// and no server of its origin, so that no page sends the browser to that listener for the Studio. It comes back
// once the port is free, with the reason gone.
TEST(ConfigTemplates, TheStudioStaysOffWhileAnotherAccountHoldsTheWebServersPort) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    const int port = plix::testing::freeLoopbackPort();
    write(TessikConfig::folder() + "config.json",
          QStringLiteral(R"({"tld": "dev", "paths": [], "http-port": %1, "https-port": %2})")
              .arg(port)
              .arg(plix::testing::freeLoopbackPort()));
    // A failed ASSERT leaves the test at once, so the file is removed by a guard and not by a last
    // line.
    const auto restore = qScopeGuard([] { QFile::remove(TessikConfig::folder() + "config.json"); });
    PlixConfig::update([](PlixConfig& c) {
        c.studio = true;
        c.aiAssistant.enabled = true;
    });
    const int family = platform::net::hasIPv6Loopback() ? AF_INET6 : AF_INET;
    {
        // Lives in a block of its own, so that the port is free again before the second half of
        // the test.
        plix::testing::ForeignListener squatter(65534, port, family, plix::testing::ForeignListener::Serving::record);
        ASSERT_TRUE(squatter.listening());
        EXPECT_EQ(ServerConfiguration::heldWebServerPortReason(),
                  QStringLiteral("Port %1 is in use by another account").arg(port));
        // Searches the output instead of comparing all of it, as the writer may print other lines
        // too. The reason has to appear word for word as heldWebServerPortReason gives it.
        EXPECT_NE(captured([] {
                      ServerConfiguration::writeStudioNginxSnippet();
                  }).find("Plix Studio stays off: Port " + std::to_string(port) + " is in use by another account"),
                  std::string::npos);
        for (const char* file : {"config/nginx/studio/plix-studio-origin.conf", "config/error_pages/plix-studio.conf",
                                 "config/nginx/studio/plix-studio.conf"})
            EXPECT_FALSE(exists(file)) << file;
        EXPECT_EQ(squatter.leave(), "");
    }
    // An empty text means that no other account holds the port. The files themselves come back
    // with the next run of the writer, not with the port.
    EXPECT_EQ(ServerConfiguration::heldWebServerPortReason(), QString());
    ServerConfiguration::writeStudioNginxSnippet();
    EXPECT_TRUE(exists("config/nginx/studio/plix-studio-origin.conf"));
    EXPECT_TRUE(exists("config/error_pages/plix-studio.conf"));
}

// Every listen line of a server block on 127.0.0.1 gets its twin on [::1] with the same parameters (where the
// machine has IPv6 loopback); anything else is left as it is.
TEST(ConfigTemplates, ListenLinesTakeBothLoopbackAddresses) {
    const bool ipv6 = platform::net::hasIPv6Loopback();
    const struct {
        QString text, twin;  // twin: the [::1] line that follows the first line; empty: the text stays
    } cases[] = {
        {"    listen 127.0.0.1:80;\n", "    listen [::1]:80;\n"},
        {"\tlisten   127.0.0.1:8080 default_server ;\n", "    listen [::1]:8080 default_server;\n"},
        {"    listen 127.0.0.1:8443 ssl http2;\n", "    listen [::1]:8443 ssl http2;\n"},
        {"    # listen 127.0.0.1:80;\n", {}},
        {"    listen 127.0.0.12:80;\n", {}},
        {"    listen [::1]:80;\n", {}},
        {"    server_name listen;\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The line is placed inside a server block with text on both sides, so that a change to
        // its surroundings would show as well.
        const QString framed = "server {\n" + c.text + "    root /;\n}\n";
        const QString written = withLoopbackListens(framed);
        // Without IPv6 loopback the lines that would get a twin are passed over; those that must
        // stay unchanged are compared on any machine.
        if (c.twin.isEmpty() || !ipv6) {
            if (c.twin.isEmpty()) {
                EXPECT_EQ(written, framed);
            }
            continue;
        }
        const QString first = "    listen 127.0.0.1:" + c.twin.mid(QStringLiteral("    listen [::1]:").size());
        EXPECT_EQ(written, "server {\n" + first + c.twin + "    root /;\n}\n");
    }
    // The site tool's files: each of their servers listens on both.
    const NginxLayout layout{.baseDir = "/b", .routerScript = "/b/server.php", .httpPort = 8080, .httpsPort = 8443};
    const QString secured = siteNginxFile(layout, {.host = "shop.test", .certificate = "/c.crt", .key = "/c.key"});
    const QString proxied = proxyNginxFile(layout, "api.test", "http://127.0.0.1:3000", "/c.crt", "/c.key");
    // Both kinds of file listen on the plain port as well as the one with the certificate, each
    // exactly once per address.
    for (const QString& file : {secured, proxied}) {
        EXPECT_EQ(file.count("    listen 127.0.0.1:8080;\n"), 1) << file.toStdString();
        EXPECT_EQ(file.count("    listen 127.0.0.1:8443 ssl http2;\n"), 1) << file.toStdString();
        EXPECT_EQ(file.count("    listen [::1]:8080;\n"), ipv6 ? 1 : 0) << file.toStdString();
        EXPECT_EQ(file.count("    listen [::1]:8443 ssl http2;\n"), ipv6 ? 1 : 0) << file.toStdString();
    }
}

TEST(ConfigTemplates, StudioBadgeKeysAndOverrides) {
    struct KeyCase {
        QString site;
        // Empty where the name cannot serve as a key.
        std::optional<QString> key;
    };
    // Surrounding spaces and dots are cut off and letters lower-cased, so ".Shop.Test." becomes
    // shop.test. Dots, hyphens and underscores inside may stay. A space inside, a letter outside
    // ASCII or nothing left after trimming makes the name unusable.
    for (const auto& k : QList<KeyCase>{{" Blog.\n", "blog"},
                                        {".Shop.Test.", "shop.test"},
                                        {"my_site-2", "my_site-2"},
                                        {"   ", std::nullopt},
                                        {"bad key", std::nullopt},
                                        {"café", std::nullopt}}) {
        EXPECT_EQ(normaliseBadgeSiteKey(k.site), k.key) << k.site.toStdString();
    }
    // "shop" and "SHOP" give the same key and so one rule. "x" is in both lists and ends up off,
    // which the true in its rule stands for. The blank entry is dropped.
    auto overrides = studioBadgeRules({"abc", "shop", "a.b", "x", "SHOP"}, {"x", "  "});
    EXPECT_EQ(overrides, (QList<StudioBadgeRule>{{"shop", false}, {"a.b", false}, {"abc", false}, {"x", true}}));
    EXPECT_TRUE(anyStudioBadgeEnabled(true, {}, {}));
    // Turning a site off beats turning it on, so with the default off no badge is left. In the
    // next line the two lists name different sites and blog keeps its badge.
    EXPECT_FALSE(anyStudioBadgeEnabled(false, {"blog"}, {"blog"}));
    EXPECT_TRUE(anyStudioBadgeEnabled(false, {"blog"}, {"shop"}));
}

TEST(ConfigTemplates, SiteToolConfigurationGetsTheParkedFolders) {
    // Given without a final slash; the written path has one.
    platform::UserDefaults::standard().set("plix_sites_path", QString("~/Code"));
    ServerConfiguration::writeSitesToolConfig();
    QString sites = base() + "/config/tessik/Sites/";
    // Compared to the byte: slashes are escaped as \/, a space stands before each colon and there
    // is no line break at the end.
    EXPECT_EQ(read("config/tessik/config.json"),
              "{\n  \"tld\" : \"test\",\n  \"loopback\" : \"127.0.0.1\",\n  \"paths\" : [\n    \"" +
                  QString(sites).replace("/", "\\/") + "\",\n    \"~\\/Code\\/\"\n  ]\n}");
    EXPECT_TRUE(QFileInfo(sites).isDir());
    auto decoded = TessikConfig::decode(read("config/tessik/config.json").toUtf8());
    ASSERT_TRUE(decoded);
    // Decoding undoes the escaping but leaves the ~ as it is.
    EXPECT_EQ(decoded->paths, (QStringList{sites, "~/Code/"}));
    EXPECT_FALSE(decoded->shareTool.has_value());

    // A first start without a chosen folder (as after make run) parks ~/Plix, made for the user alone.
    QFile::remove(base() + "/config/tessik/config.json");
    platform::UserDefaults::standard().remove("plix_sites_path");
    const QString home = QDir::homePath() + "/Plix";
    // Removed first, so that the permission check below sees a folder newly made by the writer and
    // not an older one with its own mode.
    QDir(home).removeRecursively();
    ServerConfiguration::writeSitesToolConfig();
    auto parked = TessikConfig::decode(read("config/tessik/config.json").toUtf8());
    ASSERT_TRUE(parked);
    EXPECT_EQ(parked->paths, (QStringList{sites, home + "/"}));
    EXPECT_TRUE(QFileInfo(home).isDir());
    EXPECT_EQ(QFileInfo(home).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);

    // An existing file stays; a removed Sites folder comes back.
    write(base() + "/config/tessik/config.json", "{\"mine\": true}");
    QDir(sites).removeRecursively();
    ServerConfiguration::writeSitesToolConfig();
    EXPECT_EQ(read("config/tessik/config.json"), "{\"mine\": true}");
    EXPECT_TRUE(QFileInfo(sites).isDir());
}

TEST(ConfigTemplates, SiteToolTemplateThatDoesNotDecodeIsReported) {
    struct Case {
        const char* json;
        const char* error;
    };
    for (const auto& k :
         QList<Case>{{R"({"tld": "test", "paths": []})", "The key loopback is missing."},
                     {R"({"tld": "test", "loopback": "127.0.0.1", "paths": "x"})", "The value of paths is not a list."},
                     {"not json", "The data couldn't be read because it isn't in the correct format."}}) {
        // Makes a new empty resources folder for each case and points the variable at it. The next
        // line reads the variable to put the faulty template in that folder.
        useResources({});
        write(qEnvironmentVariable("PLIX_RESOURCES_DIR") + "/config/tessik/config.json", k.json);
        // With a file already in place the writer would keep it and the template's error would not
        // show.
        QFile::remove(base() + "/config/tessik/config.json");
        EXPECT_EQ(captured(ServerConfiguration::writeSitesToolConfig),
                  std::string("Failed to create the Tessik config.\n") + k.error + "\n");
        EXPECT_FALSE(exists("config/tessik/config.json"));
        EXPECT_TRUE(exists("config/tessik/Sites"));
    }
    auto withShare =
        TessikConfig::decode(R"({"tld":"dev","loopback":"127.0.0.2","share-tool":"ravlin","paths":["/a"]})");
    ASSERT_TRUE(withShare);
    EXPECT_EQ(withShare->shareTool, "ravlin");
    // Writing out and reading back must lose nothing, the optional share-tool included.
    EXPECT_EQ(TessikConfig::decode(withShare->encode()), withShare);
}

// The sites' default server takes the same port when its file is first written.
TEST(ConfigTemplates, TheDatabaseManagersSiteTakesTheSiteToolsPortAndIsRewrittenEachStart) {
    const QString written = "config/nginx/default-sites/adminer.conf";
    const QString toolConfig = TessikConfig::folder() + "config.json";
    struct Case {
        const char* config;  // the site tool's config.json; null: none
        int port;
    };
    // A whole number in the valid range is taken. A string, a number above 65535, a fraction, a
    // missing file and text that is not JSON all fall back to 80, so a faulty file still gives
    // nginx a usable listen line.
    for (const Case& c :
         {Case{nullptr, 80}, Case{R"({"http-port": 8081})", 8081}, Case{R"({"http-port": "8082"})", 80},
          Case{R"({"http-port": 70000})", 80}, Case{R"({"http-port": 80.5})", 80}, Case{"not json", 80}}) {
        // The case without a file depends on this, as the file of an earlier run would otherwise
        // still be there.
        QFile::remove(toolConfig);
        if (c.config) write(toolConfig, c.config);
        ServerConfiguration::writeDatabaseManagerSite();
        const QString site = read(written);
        EXPECT_TRUE(site.contains(QStringLiteral("    listen 127.0.0.1:%1;\n").arg(c.port)))
            << (c.config ? c.config : "none") << "\n"
            << site.toStdString();
        // This file is written once and then kept, so without the removal it would hold the first
        // case's port. The database manager's file above needs no such step.
        QFile::remove(base() + "/config/nginx/plix.conf");
        ServerConfiguration::writeNginxSiteConfig();
        const QString sites = read("config/nginx/plix.conf");
        EXPECT_EQ(sites.count(QStringLiteral("    listen 127.0.0.1:%1 default_server;\n").arg(c.port)), 1)
            << (c.config ? c.config : "none");
        // Both loopback addresses, for the web database manager and the sites alike.
        const int twins = platform::net::hasIPv6Loopback() ? 1 : 0;
        EXPECT_EQ(site.count(QStringLiteral("    listen [::1]:%1;\n").arg(c.port)), twins);
        EXPECT_EQ(sites.count(QStringLiteral("    listen [::1]:%1 default_server;\n").arg(c.port)), twins);
        EXPECT_FALSE(sites.contains("PLIX_HTTP_PORT"));
    }
    // The text from the last case, whose unreadable config.json gives port 80. The end of the test
    // compares a fresh run with it.
    const QString site = read(written);
    for (const char* placeholder : {"PLIX_PATH", "PLIX_BIN_PATH", "PLIX_HTTP_PORT"})
        EXPECT_FALSE(site.contains(placeholder)) << placeholder;
    // Matches database.plix followed by one label, such as database.plix.test, whatever domain the
    // site tool uses.
    EXPECT_TRUE(site.contains("server_name ~^database\\.plix\\.[^.]+$;"));
    EXPECT_TRUE(site.contains("fastcgi_pass \"unix:" + base() + "/plix.sock\";"));
    EXPECT_TRUE(site.contains("fastcgi_param SCRIPT_FILENAME \"" + Paths::resourcesDir() + "/adminer/index.php\";"));
    EXPECT_TRUE(site.contains("fastcgi_param PLIX_HOME_PATH \"" + base() + "\";"));
    // The main configuration's include reaches it: relative to the folder nginx.conf lies in.
    EXPECT_EQ(QString::fromStdString(
                  plix::testing::readFile((Paths::resourcesDir() + "/config/default-sites/adminer.conf").toStdString()))
                  .count("include default-sites/*.conf;"),
              1);
    // Not the user's to edit: the next start writes it again.
    write(base() + "/" + written, "# stale\n");
    ServerConfiguration::writeDatabaseManagerSite();
    EXPECT_EQ(read(written), site);
}

// Servers are first written for the default ports, then config.json changes and the files have to
// follow, and at last it is removed and they have to return to their first text.
TEST(ConfigTemplates, WrittenServersFollowTheSiteToolsPortsAndKeepTheirEdits) {
    const QString toolConfig = TessikConfig::folder() + "config.json";
    const QString nginx = TessikConfig::folder() + "Nginx/";
    // Set up before the first ASSERT, so that the files are cleared away even when the test stops
    // early.
    const auto cleanUp = qScopeGuard([&] {
        QFile::remove(toolConfig);
        QDir(nginx).removeRecursively();
        QFile::remove(base() + "/config/nginx/plix.conf");
    });
    QFile::remove(toolConfig);
    QFile::remove(base() + "/config/nginx/plix.conf");
    ServerConfiguration::writeNginxSiteConfig();
    QString edited = read("config/nginx/plix.conf");
    // Makes sure that the line to be replaced is there. Otherwise the replacement would do nothing
    // and the user's edit would be missing from the rest of the test.
    ASSERT_TRUE(edited.contains("    listen 127.0.0.1:80 default_server;\n"));
    // An edit of the user's, and the second loopback address, which moves with the first.
    edited.replace("    listen 127.0.0.1:80 default_server;\n",
                   "    listen 127.0.0.1:80 default_server;\n    listen [::1]:80 default_server;\n    # mine\n");
    write(base() + "/config/nginx/plix.conf", edited);
    // Leaves out the ports, so the layout's defaults apply; they have to agree with the port 80
    // that the writer uses without a config.json.
    const NginxLayout before{.baseDir = base(), .routerScript = "/router.php"};
    write(nginx + "shop.test", siteNginxFile(before, {.host = "shop.test", .certificate = "/c.pem", .key = "/k.pem"}));
    write(nginx + "old.test", siteNginxFile(before, {.host = "old.test", .isolatedPhp = "8.1"}));
    // Listens on the old port just like the generated files, but has a form that the site tool
    // does not write.
    const QString own = "server {\n    listen 127.0.0.1:80;\n    server_name mine.test;\n}\n";
    write(nginx + "mine.test", own);

    write(toolConfig, R"({"http-port": 8080, "https-port": 8443})");
    ServerConfiguration::writeNginxSiteConfig();
    ServerConfiguration::followSitesToolPorts();
    QString expected = edited;
    // The space after the port belongs to the search text: it limits the change to the whole port
    // 80 and leaves the parameters after it alone. The line "# mine" has to come through
    // unchanged.
    expected.replace("127.0.0.1:80 ", "127.0.0.1:8080 ").replace("[::1]:80 ", "[::1]:8080 ");
    EXPECT_EQ(read("config/nginx/plix.conf").toStdString(), expected.toStdString());
    const NginxLayout after{.baseDir = base(), .routerScript = "/router.php", .httpPort = 8080, .httpsPort = 8443};
    // A moved file must equal one generated for the new ports from the start, so nothing of the
    // certificate or, in the next check, of the chosen PHP version may get lost.
    EXPECT_EQ(read("config/tessik/Nginx/shop.test").toStdString(),
              siteNginxFile(after, {.host = "shop.test", .certificate = "/c.pem", .key = "/k.pem"}).toStdString());
    EXPECT_EQ(read("config/tessik/Nginx/old.test").toStdString(),
              siteNginxFile(after, {.host = "old.test", .isolatedPhp = "8.1"}).toStdString());
    // A file the tool did not write is the user's.
    EXPECT_EQ(read("config/tessik/Nginx/mine.test"), own);

    // Back to the defaults, and a second run changes nothing more.
    QFile::remove(toolConfig);
    // The way back from 8080 to 80 has to restore the text exactly, with the user's edit still in
    // it. The second call finds the ports already right.
    ServerConfiguration::followSitesToolPorts();
    ServerConfiguration::followSitesToolPorts();
    EXPECT_EQ(read("config/nginx/plix.conf").toStdString(), edited.toStdString());
    EXPECT_EQ(read("config/tessik/Nginx/shop.test").toStdString(),
              siteNginxFile(before, {.host = "shop.test", .certificate = "/c.pem", .key = "/k.pem"}).toStdString());
}
