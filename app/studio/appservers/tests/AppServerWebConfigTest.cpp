/*
 * Checks the text and files that AppServerWebConfig makes for nginx, in many places byte for byte,
 * because nginx or a script has to parse them. The state tests go from declined sites and session
 * snapshots to one JSON text and a folder with a file per site. The configuration tests go from an
 * nginx.conf to the include prefix read out of it, then to the script module, its http and server
 * pieces and the include file in the error pages folder. They work on real files below the Plix
 * base folder, so a test that depends on nginx.conf writes it first.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/base/Paths.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "platform/process/ChildProcessGroup.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using Snapshot = DevProcessSession::Snapshot;
using Clock = std::chrono::system_clock;

QString base() { return Paths::shared().baseDir; }
QString read(const QString& path) { return QString::fromStdString(testing::readFile(path.toStdString())); }
// Makes the parent folders first, so a test can write config/nginx/nginx.conf into a base folder
// that has no config/nginx yet.
void write(const QString& path, const QString& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    testing::writeFile(path.toStdString(), text.toStdString());
}
// Returns what the step prints to standard output. An empty result is how the tests show that a
// call was silent. GoogleTest allows one capture at a time, so a step must not call this again.
std::string captured(const std::function<void()>& step) {
    ::testing::internal::CaptureStdout();
    step();
    return ::testing::internal::GetCapturedStdout();
}
QString nginxConf() { return base() + "/config/nginx/nginx.conf"; }

Snapshot running(int port, std::optional<int> pid = std::nullopt) {
    Snapshot s;
    s.state = DevProcessSession::State::running;
    s.port = port;
    s.upstream = "127.0.0.1:" + QString::number(port);
    s.pid = pid;
    return s;
}

// The whole text is compared, so a changed marker, key or member order fails here. Order counts
// because writeState decides by bytes whether to replace the file.
TEST(AppServerState, WithNothingKnownTheFileIsTheFixedLine) {
    EXPECT_EQ(AppServerWebConfig::stateJson({}, AppServerWebConfig::Sessions{}),
              R"({"manifest":{"file":"plix.yml","key":"app_server"},"markers":["Cargo.toml","go.mod"],)"
              R"("phpMarkers":["tolvane","index.php","public\/index.php"],"processes":[],"sites":{}})");
}

// Two declined sites meet four sessions, and "shop" is in both maps. Four sites come out, since
// "idle" adds none, and one process, since just one session has a pid that is alive.
TEST(AppServerState, SessionsOverrideDeclinedSitesAndOnlyLiveProcessesAreListed) {
    // A child that has ended and been reaped: its pid names no process any more.
    const pid_t gone = ::fork();
    // _exit ends the child at once, without the exit handlers and stream buffers it copied from
    // the test program, which would otherwise run and print twice.
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    // Until it is waited for, an ended child stays as a zombie that keeps its pid. The wait
    // therefore comes before the number is used as that of a dead process.
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);

    const auto now = Clock::now();
    Snapshot stopped;  // a session without upstream or pid adds nothing
    // An upstream that is not on 127.0.0.1. The site is still expected to get its relay address,
    // so the form of the app's own address makes no difference.
    Snapshot ipv6 = running(8124);
    ipv6.upstream = "[::1]:8124";
    const QByteArray json =
        AppServerWebConfig::stateJson({{"shop", now}, {"plain", now}}, {{"shop", running(8123, int(::getpid()))},
                                                                        {"ended", running(8125, int(gone))},
                                                                        {"v6", ipv6},
                                                                        {"idle", stopped}});

    // Compact, members sorted, "/" escaped.
    EXPECT_FALSE(json.contains(' ') || json.contains('\n'));
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    EXPECT_EQ(root.keys(), (QStringList{"manifest", "markers", "phpMarkers", "processes", "sites"}));
    const QJsonObject sites = root["sites"].toObject();
    EXPECT_EQ(sites.keys(), (QStringList{"ended", "plain", "shop", "v6"}));
    // A running app is reached through its site's relay, never at its port.
    EXPECT_EQ(sites["shop"].toObject(), (QJsonObject{{"upstream", AppServerWebConfig::relayUpstream("shop")}}));
    // A declined site keeps its entry with an empty upstream. That sets it apart from a site that
    // has no entry, as "idle" has none.
    EXPECT_EQ(sites["plain"].toObject(), (QJsonObject{{"upstream", ""}}));
    EXPECT_EQ(sites["v6"].toObject()["upstream"].toString(), AppServerWebConfig::relayUpstream("v6"));
    EXPECT_NE(AppServerWebConfig::relayUpstream("shop"), AppServerWebConfig::relayUpstream("v6"));
    EXPECT_FALSE(json.contains("8123"));
    // The site is declined and running at once, yet its name is written a single time, with the
    // running session's value.
    EXPECT_EQ(json.count("\"shop\""), 1);

    const QJsonArray processes = root["processes"].toArray();
    // Of the four sessions "ended" has a pid that is gone, and "v6" and "idle" have none. What is
    // left is "shop", which carries the pid of this test program because that one is sure to be
    // alive.
    ASSERT_EQ(processes.size(), 1) << json.toStdString();
    const QJsonObject mine = processes[0].toObject();
    EXPECT_EQ(mine.keys(), (QStringList{"pid", "startedAt"}));
    EXPECT_EQ(mine["pid"].toInt(), ::getpid());
    // The same source the leftover check at the next launch compares against, to the microsecond.
    EXPECT_NEAR(mine["startedAt"].toDouble(), *platform::ChildProcessGroup::startTimeOfProcess(::getpid()), 1e-6);
}

// The name holds a quote, a backslash, a slash and a tab, which are written as \", \\, \/ and \t.
// Reading the text back with Qt's parser has to give the same name again.
TEST(AppServerState, SiteNamesAreEscapedAsJsonStrings) {
    const QByteArray json =
        AppServerWebConfig::stateJson({{"a\"b\\c/d\te", Clock::now()}}, AppServerWebConfig::Sessions{});
    EXPECT_TRUE(json.contains(R"("a\"b\\c\/d\te":{"upstream":""})")) << json.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(json)["sites"].toObject().keys(), QStringList{"a\"b\\c/d\te"});
}

TEST(AppServerState, TheFileIsReplacedOnlyWhenItsBytesChange) {
    // This first write brings the file to a known content whatever stood there before, so the next
    // two calls can be judged against it.
    AppServerWebConfig::writeState({}, AppServerWebConfig::Sessions{});
    const QString path = base() + "/config/app-servers.json";
    ASSERT_EQ(AppServerWebConfig::stateFilePath(), path);
    ASSERT_EQ(read(path).toUtf8(), AppServerWebConfig::stateJson({}, AppServerWebConfig::Sessions{}));
    // The inode number stands for the identity of the file. If it is the same after a call, no new
    // file was moved into its place.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &before), 0);

    AppServerWebConfig::writeState({}, AppServerWebConfig::Sessions{});
    struct stat same {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &same), 0);
    EXPECT_EQ(same.st_ino, before.st_ino);

    AppServerWebConfig::writeState({{"plain", Clock::now()}}, AppServerWebConfig::Sessions{});
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one
    EXPECT_TRUE(read(path).contains(R"("sites":{"plain":{"upstream":""}})"));
}

TEST(AppServerState, TheStateFolderHoldsAFilePerSiteTheSiteListCanNameAndNoOther) {
    const QString folder = AppServerWebConfig::stateFolder();
    ASSERT_EQ(folder, base() + "/config/app-servers/");
    const auto now = Clock::now();
    // A running session wins over its decline, as in the state file; names nginx's maps never give are left out.
    const QMap<QString, Snapshot> snapshots{{"shop", running(8123)}, {"v2.blog", running(8124)}};
    // Of the five declined names just "plain" gives a file. "shop" is running, "../x" would leave
    // the folder, "Caps" has a capital letter and ".hidden" starts with a dot. A dot inside a
    // name, as in "v2.blog", is allowed.
    EXPECT_EQ(AppServerWebConfig::stateFileNames(
                  {{"shop", now}, {"plain", now}, {"../x", now}, {"Caps", now}, {".hidden", now}}, snapshots),
              (QStringList{"plain.declined", "shop.running", "v2.blog.running"}));

    // A leftover of a session that is no longer known. The next writeState has to remove it, or
    // nginx would go on taking the site "stale" for a running one.
    write(folder + "stale.running", "");
    AppServerWebConfig::writeState({{"plain", now}}, AppServerWebConfig::Sessions{});
    // Hidden files are listed too, so a dot file left behind by the write would also fail the
    // comparison.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"plain.declined"});
    // This is where "../x" plus ".declined" would land when appended to the state folder's path.
    EXPECT_FALSE(QFileInfo::exists(base() + "/config/x.declined"));
    AppServerWebConfig::writeState({}, AppServerWebConfig::Sessions{});
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// Takes the server piece apart by its exact lines. The argument tells whether Plix's own nginx
// module is there; false gives the plain text that most of the checks read, and true is compared
// with it near the end.
TEST(AppServerWebConfig, ServerLocationsReachPlixOnItsPageSocketAndCarryTheLogFolder) {
    const QString text = AppServerWebConfig::serverLocations(false);
    const QString socket = Paths::apiPageSocketPath();
    const QString log = base() + "/Log/app-server";
    EXPECT_TRUE(QFileInfo(log).isDir());
    // Plix's routes and the Studio's come before the app; the script is not asked for them.
    EXPECT_TRUE(
        text.contains("set $plix_app_to \"\";\nif ($uri !~ \"^/(__plix[/-]|plix-studio(/|$))\") {\n"
                      "    set $plix_app_to $plix_app_route;\n}\n"))
        << text.toStdString();
    // A site of the list is routed by the files of the state folder: one whose app runs goes to it with the boot
    // route told its upstream, before the declined file is looked at; a declined one takes no app route.
    EXPECT_TRUE(
        text.contains("set $plix_app_upstream $plix_app_to;\n"
                      "if (-f $plix_app_running_state) {\n"
                      "    set $plix_app_upstream $plix_app_running_upstream;\n"
                      "    rewrite ^ /__plix/app-server/proxy last;\n}\n"
                      "if (-f \"$plix_app_state.declined\") {\n    set $plix_app_to \"\";\n}\n"
                      "if ($plix_app_to) {\n    rewrite ^ /__plix/app-server/proxy last;\n}\n"))
        << text.toStdString();
    // These lines stand at server level, where nginx runs them before it picks a location. The
    // rewrite can therefore send an app's request away before a plain site's location takes it.
    EXPECT_LT(text.indexOf("$plix_app_to"), text.indexOf("location "));
    // Those files' tests are kept for a second; the plain sites' text, which starts at the first location, has none.
    EXPECT_TRUE(text.contains("\nopen_file_cache max=64 inactive=20s;\nopen_file_cache_valid 1s;\n"));
    EXPECT_LT(text.indexOf("open_file_cache_valid"), text.indexOf("if (-f"));
    EXPECT_TRUE(text.endsWith("    proxy_set_header X-Plix-Site $plix_app_site;\n}\n"));
    // Plix is never reached on a loopback port, which another account may hold.
    EXPECT_FALSE(text.contains("127.0.0.1")) << text.toStdString();
    // The three are the boot route, the status and the restart, each checked by its full line
    // below.
    EXPECT_EQ(text.count("http://unix:" + socket + ":"), 3);
    EXPECT_TRUE(text.contains("    proxy_pass \"http://unix:" + socket + ":$plix_app_boot_uri\";\n"));
    EXPECT_TRUE(text.contains("    proxy_pass \"http://unix:" + socket + ":/app-server/status\";\n"));
    EXPECT_TRUE(text.contains("    proxy_pass \"http://unix:" + socket + ":/app-server/restart\";\n"));
    // Without this line nginx would send the host part of proxy_pass instead of the name the
    // browser asked for. It stands once for each of the three passes to the socket.
    EXPECT_EQ(text.count("\n    proxy_set_header Host $host;\n"), 3);
    // The proxy settings, thirty-one lines, stand in the first try and in the retry alike.
    const QString first = "        proxy_http_version 1.1;\n";
    // Finds both copies of the block by its first line. With one copy b is -1, and with none both
    // are -1, so the assertion below stops the test in either case.
    const qsizetype a = text.indexOf(first), b = text.indexOf(first, a + 1);
    ASSERT_GT(b, a);
    // nginx opens and closes a log file for each line when its path has a variable, unless this
    // cache keeps it open. The line also closes the block that is cut out next.
    const QString cache = "        open_log_file_cache max=64 inactive=20s valid=1s;\n";
    // The block runs from a up to and including the cache line. Its length is the index of that
    // line plus its size minus a.
    const QString block = text.mid(a, text.indexOf(cache, a) + cache.size() - a);
    EXPECT_EQ(block.count('\n'), 31);
    EXPECT_EQ(text.mid(b, block.size()), block);
    // What the app answers is never followed, nor are Plix's own headers passed on.
    EXPECT_TRUE(block.contains("        proxy_ignore_headers X-Accel-Redirect;\n"));
    for (const char* name : {"X-Plix-Upstream", "X-Plix-Site", "X-Plix-Method", "X-Plix-Uri", "X-Plix-Internal"})
        EXPECT_TRUE(block.contains(QStringLiteral("        proxy_hide_header %1;\n").arg(name))) << name;
    EXPECT_TRUE(block.contains("        access_log \"" + log + "/$plix_app_site.log\" plix_app;\n"));
    // With Plix's module, whose variable thins the lines of its own upstreams, in both places.
    const QString thinned = AppServerWebConfig::serverLocations(true);
    EXPECT_EQ(thinned.count("        access_log \"" + log + "/$plix_app_site.log\" plix_app if=$plix_app_log_due;\n"),
              2);
    // Taking the condition out again gives the other text exactly, so the argument changes nothing
    // else.
    EXPECT_EQ(QString(thinned).replace(" if=$plix_app_log_due", ""), text);
    // For a log path with variables nginx first looks whether the request's root folder exists and
    // writes no line if it does not. The root is therefore the log folder, which was checked to
    // exist above.
    EXPECT_TRUE(block.contains("        root \"" + log + "\";\n"));
    // The app's own requests go through the site's relay upstream, which keeps connections, when the site list
    // names one; the retry goes where the boot route says.
    EXPECT_TRUE(text.contains("    proxy_pass http://$plix_app_pass$request_uri;\n"));
    // Both passes append $request_uri, the address as the client sent it. By then the rewrite has
    // turned $uri into /__plix/app-server/proxy, which the app does not know.
    EXPECT_TRUE(text.contains("    proxy_pass http://$plix_app_retry_upstream$request_uri;\n"));
}

TEST(AppServerWebConfig, TheResourceIncludePrefixIsReadFromNginxConf) {
    struct Case {
        const char* text;
        std::optional<QString> prefix;
    };
    const Case cases[] = {
        {"http {\n    include \"/opt/plix/share/plix/config/pro/nginx/*.conf\";\n}\n", "/opt/plix/share/plix/"},
        {"\t \tinclude \"/r/config/pro/nginx/*.conf\"; \t\n", "/r/"},
        {"include \"config/pro/nginx/*.conf\";\n", ""},
        {"\n\n# include \"/r/config/pro/nginx/*.conf\";\ninclude \"/r/config/pro/nginx/*.conf;\n", std::nullopt},
        {"include /r/config/pro/nginx/*.conf;\n", std::nullopt},
        {"http {\n    include studio/*.conf;\n}\n", std::nullopt},
    };
    for (const Case& c : cases) {
        write(nginxConf(), c.text);
        EXPECT_EQ(AppServerWebConfig::resourceIncludePrefix(), c.prefix) << c.text;
    }
    // A missing nginx.conf gives the same answer as one without the line.
    QFile::remove(nginxConf());
    EXPECT_EQ(AppServerWebConfig::resourceIncludePrefix(), std::nullopt);
}

// Runs the writer twice over the same folders, first with the include line in nginx.conf and then
// without it, to show which files depend on that line.
TEST(AppServerWebConfig, WritesTheModuleAndItsPiecesAndTheIncludeFile) {
    write(nginxConf(), "http {\n\tinclude \"/res/config/pro/nginx/*.conf\";\n}\n");
    const QString errorPages = base() + "/config/error_pages/";
    QDir().mkpath(errorPages);
    EXPECT_EQ(captured([&] { AppServerWebConfig::writeWebServerConfiguration(errorPages); }), "");

    const QString module = base() + "/config/nginx/app-server/";
    // The script is copied unchanged from the resources folder of this run. The "/res/" of
    // nginx.conf is not read from; it comes back just in the include file.
    EXPECT_EQ(read(module + "app-server.js"), read(Paths::resourcesDir() + "/config/pro/njs/app-server.js"));
    const QString http = read(module + "http/app-server.conf");
    EXPECT_TRUE(http.startsWith("js_import plix_app_server from \"" + module + "app-server.js\";\n\n"));
    EXPECT_TRUE(
        http.contains("js_set $plix_app_script_upstream plix_app_server.upstream;\n"
                      "js_set $plix_app_script_site plix_app_server.siteName;\n"));
    // The hosts of the site list never reach the script: their site and route are the maps'.
    const QString roots = base() + "/config/nginx/site-roots";
    const QString state = AppServerWebConfig::stateFolder();
    EXPECT_TRUE(http.contains("map $host $plix_app_listed {\n    hostnames;\n    default \"\";\n    include \"" +
                              roots + "/*.names\";\n}\n"));
    // An empty $plix_app_listed marks a host outside the site list. nginx works out a variable
    // when it is used, so the script's function runs for such hosts and not for listed ones.
    EXPECT_TRUE(
        http.contains("map $plix_app_listed $plix_app_site {\n    \"\"      $plix_app_script_site;\n"
                      "    default $plix_app_listed;\n}\n"));
    // For the listed site "shop" this gives the state folder's path followed by "shop". The server
    // piece adds ".declined" to it, which makes the very file name that stateFileNames gives.
    EXPECT_TRUE(http.contains("map $plix_app_listed $plix_app_state {\n    \"\"      \"" + state +
                              "\";\n    default \"" + state + "$plix_app_listed\";\n}\n"));
    // Listed hosts get a fixed value that is not empty, which is what makes "if ($plix_app_to)"
    // true in the server piece. Where a running app really is comes from other variables.
    EXPECT_TRUE(
        http.contains("map $plix_app_listed $plix_app_route {\n    \"\"      $plix_app_hosted;\n"
                      "    default 127.0.0.1:9;\n}\n"));
    // The access_log lines of the server piece use this format by its name, and nginx accepts
    // log_format at http level only.
    EXPECT_TRUE(
        http.endsWith("log_format plix_app '$time_iso8601 $request_method $request_uri $status $request_time';\n"));
    EXPECT_EQ(read(module + "server/app-server.conf"), AppServerWebConfig::serverLocations(false));
    const QString include = read(errorPages + "app-server.conf");
    // The prefix read from nginx.conf, "/res/", is used again here, so both includes point into
    // the same resources.
    EXPECT_TRUE(include.endsWith("\ninclude \"/res/config/pro/nginx/server/*.conf\";\n")) << include.toStdString();

    // Without the include line the pieces are still written, and the include file goes, silently.
    write(nginxConf(), "http {\n}\n");
    EXPECT_EQ(captured([&] { AppServerWebConfig::writeWebServerConfiguration(errorPages); }), "");
    EXPECT_FALSE(QFileInfo::exists(errorPages + "app-server.conf"));
    EXPECT_EQ(read(module + "server/app-server.conf"), AppServerWebConfig::serverLocations(false));
}

// Two different failures have to end alike: the include file is gone, so nginx does not load a
// half-written setup, and one line on standard output gives the reason.
TEST(AppServerWebConfig, AFailureRemovesTheIncludeFileAndSaysWhy) {
    write(nginxConf(), "include \"/res/config/pro/nginx/*.conf\";\n");
    const QString errorPages = base() + "/config/error_pages/";
    QDir().mkpath(errorPages);
    // A successful run first, so that the include file exists and its removal can be seen.
    AppServerWebConfig::writeWebServerConfiguration(errorPages);
    ASSERT_TRUE(QFileInfo::exists(errorPages + "app-server.conf"));

    // Resources without the script module.
    const QString resources = QString::fromStdString(testing::makeTempDir("resources"));
    // Points the resources at an empty folder, so there is no app-server.js to copy.
    qputenv("PLIX_RESOURCES_DIR", resources.toUtf8());
    const std::string said = captured([&] { AppServerWebConfig::writeWebServerConfiguration(errorPages); });
    // Unset before the checks, so the second half of this test and later tests find the real
    // resources again.
    qunsetenv("PLIX_RESOURCES_DIR");
    // rfind with position 0 looks at the start of the text alone, so this means "begins with".
    EXPECT_EQ(said.rfind("Failed to write the app server nginx config: ", 0), 0u) << said;
    EXPECT_FALSE(QFileInfo::exists(errorPages + "app-server.conf"));

    // A piece that cannot be written: its place is taken by a folder.
    AppServerWebConfig::writeWebServerConfiguration(errorPages);
    ASSERT_TRUE(QFileInfo::exists(errorPages + "app-server.conf"));
    const QString server = base() + "/config/nginx/app-server/server/app-server.conf";
    // The file has to go first, because a folder cannot be made under a name that a file holds.
    QFile::remove(server);
    // The folder gets a child so that it is not empty. Neither opening the path for writing nor
    // renaming a file onto it can then succeed.
    QDir().mkpath(server + "/taken");
    const std::string blocked = captured([&] { AppServerWebConfig::writeWebServerConfiguration(errorPages); });
    EXPECT_EQ(blocked.rfind("Failed to write the app server nginx config: ", 0), 0u) << blocked;
    EXPECT_FALSE(QFileInfo::exists(errorPages + "app-server.conf"));
}

TEST(AppServerWebConfig, TheMigrationLoadsTheModuleAndIncludesTheSnippetsOnce) {
    // The gzip_types list runs over three lines up to its semicolon. An include put between them
    // would become part of the list, so the new line has to go right before "include plix.conf;".
    const QString old =
        "# Main web-server configuration of Plix. Written once; edits are kept.\n"
        "user me;\n"
        "events {\n}\n"
        "http {\n"
        "    gzip_types\n"
        "        text/css\n"
        "        text/x-component;\n"
        "\n"
        "    include plix.conf;\n"
        "}\n";
    write(nginxConf(), old);
    EXPECT_TRUE(AppServerWebConfig::migrateNginxConf(nginxConf(), "/opt/plix/share/plix/"));
    const QString migrated = read(nginxConf());
    // load_module has to stand before the events and http blocks, as nginx refuses it when it
    // comes later. The file's own first comment stays on top, and the user's lines are kept as
    // they were.
    EXPECT_EQ(migrated,
              "# Main web-server configuration of Plix. Written once; edits are kept.\n"
              "# The script module that routes app-server sites to their apps.\n"
              "load_module \"/usr/lib/nginx/modules/ngx_http_js_module.so\";\n"
              "# Plix's own module for app-server sites, which Plix writes here at each start when this nginx can "
              "load it.\n"
              "include modules/*.conf;\n"
              "user me;\n"
              "events {\n}\n"
              "http {\n"
              "    gzip_types\n"
              "        text/css\n"
              "        text/x-component;\n"
              "\n"
              "    include \"/opt/plix/share/plix/config/pro/nginx/*.conf\";\n"
              "\n"
              "    include plix.conf;\n"
              "}\n");
    // The migrated file is read back by the same function that the writer's include file depends
    // on.
    EXPECT_EQ(AppServerWebConfig::resourceIncludePrefix(), "/opt/plix/share/plix/");
    // A second run finds its lines in place, returns false and leaves the file alone, here even
    // with a prefix that lacks the closing slash.
    EXPECT_FALSE(AppServerWebConfig::migrateNginxConf(nginxConf(), "/opt/plix/share/plix"));
    EXPECT_EQ(read(nginxConf()), migrated);

    // The current template needs nothing; a missing file is left missing.
    write(nginxConf(), read(Paths::resourcesDir() + "/config/nginx/nginx.conf"));
    EXPECT_FALSE(AppServerWebConfig::migrateNginxConf(nginxConf(), "/x"));
    QFile::remove(nginxConf());
    EXPECT_FALSE(AppServerWebConfig::migrateNginxConf(nginxConf(), "/x"));
    EXPECT_FALSE(QFileInfo::exists(nginxConf()));
}

}  // namespace
}  // namespace plix
