// The product's command-line tool against the real web stack, as root: the real helper on a test socket reloads a
// real nginx (on free loopback ports) when the tool asks the application through its scripting socket; php-fpm 8.2
// serves the site. link, secure, isolate and back, and nothing is left behind.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <csignal>
#include <iostream>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/base/Paths.h"
#include "app/scripting/ScriptingCommands.h"
#include "app/sites/TessikSite.h"
#include "app/foundation/ServiceSignals.h"
#include "app/base/TessikConfig.h"
#include "app/process/tests/ShellTestSupport.h"
#include "app/workspaces/WorkspaceRegistry.h"
#include "app/workspaces/WorkspaceServeResult.h"
#include "helper/ClientRequirement.h"
#include "tests/integration/SiteToolStack.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/RootOwnedCopy.h"
#include "tests/support/TempHome.h"
#include "tests/support/ToolRun.h"

using namespace plix;
using plix::testing::waitUntil;

namespace {

QString base() { return Paths::shared().baseDir; }
QString text(const QString& path) { return QString::fromStdString(plix::testing::readFile(path.toStdString())); }

using plix::testing::ToolRun;

// The tool asks this process's scripting server, which answers on the main thread as the application does.
ToolRun runIn(const QString& folder, const QString& program, const QStringList& arguments) {
    // With the channels merged, out also holds what the program wrote to its error stream, so
    // printing out alone explains a failed run.
    return plix::testing::runTool(program, arguments, {.folder = folder, .mergeChannels = true, .servingEvents = true});
}

// System and Hidden bring in dangling links and dot files. Without them, a link left behind after
// its target has gone could pass for an empty folder in the checks at the end of the test.
QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden);
}

}  // namespace

// One long scenario on a single stack: every part starts from the state the one before it left,
// and each removes what it added, so that the folders can be checked for being empty at the end. A
// part moved or dropped changes what later checks find.
TEST(SiteTool, LinkSecureIsolateAndBackOnTheRealWebStack) {
    if (geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "needs root: the helper reloads the web server as root";
    for (const char* tool : {"nginx", "php-fpm8.2", "curl"}) {
        // Only the two listed folders are searched, not PATH, so the outcome does not depend on
        // the shell that starts the tests.
        if (QStandardPaths::findExecutable(tool, {"/usr/sbin", "/usr/bin"}).isEmpty())
            PLIX_SKIP_ROOT_ONLY() << "nginx, php-fpm8.2 and curl are needed (scripts/install-deps.sh)";
    }
    plix::testing::SiteToolStack stack;
    // start() returns nothing, and its own assertions leave only start(). The macro ends this test
    // as well, before it uses ports that were never set.
    ASSERT_NO_FATAL_FAILURE(stack.start());
    const int httpPort = stack.httpPort;
    const int httpsPort = stack.httpsPort;
    const QString& errorLog = stack.errorLog;
    QProcess& web = stack.web;
    QProcess& fpm = stack.fpm;
    // The server has to answer before the first tool command below. It is declared after the stack
    // and so is destroyed before it, also when an assertion ends the test early.
    auto scripting = startScriptingServer();
    ASSERT_NE(scripting, nullptr);

    const QString project = QString::fromStdString(plix::testing::makeTempDir("projects")) + "/blog";
    QDir().mkpath(project + "/public");
    // PHP sets HTTPS to "on" for a TLS request, and the page falls back to "http" without it. The
    // same file therefore reads "over on with PHP 8.2" when secured and "over http with PHP 8.2"
    // when plain, which is what the checks below look for.
    plix::testing::writeFile(
        (project + "/public/index.php").toStdString(),
        "<?php echo 'Hello from ', $_SERVER['HTTP_HOST'], ' over ', ($_SERVER['HTTPS'] ?? 'http'), "
        "' with PHP ', PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION;");
    const QString tool = QStringLiteral(PLIX_TOOL);
    // This path ends in a slash, so names are appended directly, while base() has none and needs
    // "/bin".
    const QString folder = TessikConfig::folder();
    const QString ca = folder + "CA/PlixCA.crt";
    // --resolve sends the name to the loopback address without any DNS entry, and it applies only
    // to the exact host and port, so both come from hostPort. Redirects are not followed, and an
    // HTTP error page still gives status 0, so callers have to look at the text as well.
    auto curl = [&](const QString& scheme, int port, QStringList extra = {}) {
        const QString hostPort = QStringLiteral("blog.test:%1").arg(port);
        return runIn(project, "curl",
                     QStringList{"-sS", "--max-time", "5", "--resolve", hostPort + ":127.0.0.1"} + extra +
                         QStringList{scheme + "://" + hostPort + "/"});
    };
    // Asks again until the page appears, for changes that may take a moment to show. Checks that
    // must hold on the first request call curl directly instead.
    auto serves = [&](const QString& scheme, int port, const QString& expected, QStringList extra = {}) {
        return waitUntil([&] {
            ToolRun page = curl(scheme, port, extra);
            return page.status == 0 && page.out.contains(expected);
        });
    };

    ToolRun linked = runIn(project, tool, {"link", "--", "blog"});
    ASSERT_EQ(linked.status, 0) << linked.out.toStdString();
    EXPECT_EQ(QFileInfo(folder + "Sites/blog").symLinkTarget(), project);
    EXPECT_TRUE(serves("http", httpPort, "Hello from blog.test")) << curl("http", httpPort).out.toStdString();
    // An alias made from the linked site (as its "Add Alias" runs the tool) links the project folder, not the link.
    QDir().mkpath(base() + "/bin");
    QFile::link(tool, TessikSite::toolPath());
    ToolRun alias =
        runIn(project, "/bin/sh", {"-c", TessikSite::toolCommand(folder + "Sites/blog", {"link", "--", "blog-alias"})});
    ASSERT_EQ(alias.status, 0) << alias.out.toStdString();
    EXPECT_EQ(QFileInfo(folder + "Sites/blog-alias").symLinkTarget(), project);
    // The alias goes again at once: the list of secured sites and the empty folders checked later
    // count on "blog" being the only site.
    ASSERT_EQ(runIn(project, tool, {"unlink", "--", "blog-alias"}).status, 0);

    ToolRun secured = runIn(project, tool, {"secure", "--", "blog"});
    ASSERT_EQ(secured.status, 0) << secured.out.toStdString();
    EXPECT_FALSE(secured.out.contains("not running")) << secured.out.toStdString();
    // The command returns once nginx serves the change: the site answers over TLS at once.
    const ToolRun atOnce = curl("https", httpsPort, {"--cacert", ca});
    EXPECT_TRUE(atOnce.status == 0 && atOnce.out.contains("over on with PHP 8.2")) << atOnce.out.toStdString();
    // The mask keeps just the two read bits: mode 0600 leaves 0 and passes, while 0640 leaves
    // ReadGroup and fails.
    EXPECT_EQ(QFileInfo(folder + "CA/PlixCA.key").permissions() & (QFile::ReadGroup | QFile::ReadOther), 0);
    EXPECT_TRUE(serves("https", httpsPort, "over on with PHP 8.2", {"--cacert", ca}))
        << curl("https", httpsPort, {"--cacert", ca}).out.toStdString() << text(errorLog).toStdString();
    // Port 80 of the site sends the browser to its TLS address (once the old workers have let the port go).
    const QStringList statusOnly{"-o", "/dev/null", "-w", "%{http_code} %{redirect_url}"};
    EXPECT_TRUE(waitUntil([&] {
        return curl("http", httpPort, statusOnly).out == QStringLiteral("302 https://blog.test:%1/").arg(httpsPort);
    })) << curl("http", httpPort, statusOnly).out.toStdString();
    EXPECT_EQ(securedSiteNames("test"), QStringList{"blog"});
    // A browser that saw the site secured: the redirect is one it does not keep, so once the site is served over
    // http again, the same browser (its profile and cache) is served over http.
    const QString profile = QString::fromStdString(plix::testing::makeTempDir("browser-profile"));
    // QProcess::execute gives a negative number when the program cannot be started, so a missing
    // python3 turns the browser part off just as a missing selenium does.
    const bool browser = QFileInfo::exists("/usr/bin/chromedriver") &&
                         QProcess::execute("/usr/bin/python3", {"-c", "import selenium"}) == 0;
    // Each call starts from the http port with the same profile folder. That is what lets the
    // second call, after unsecure, find whatever the first one made the browser remember.
    auto browserShows = [&](const QString& expected, const QString& shot) {
        QDir().mkpath(PLIX_SCREENSHOT_DIR);
        return runIn(project, "/usr/bin/python3",
                     {PLIX_REDIRECT_BROWSER_SCRIPT, "blog.test", QString::number(httpPort), expected, profile,
                      QStringLiteral(PLIX_SCREENSHOT_DIR "/") + shot + ".png"});
    };
    if (browser) {
        ToolRun secureInBrowser = browserShows("over on with PHP", "site-tool-secured");
        EXPECT_EQ(secureInBrowser.status, 0) << secureInBrowser.out.toStdString();
        EXPECT_TRUE(secureInBrowser.out.contains(QStringLiteral("https://blog.test:%1/").arg(httpsPort)))
            << secureInBrowser.out.toStdString();
    }

    // Debian's PHP 8.2 as the application links it into the base folder, where the tool counts a version installed.
    QDir().mkpath(base() + "/bin");
    QFile::link("/usr/bin/php8.2", base() + "/bin/php82");
    QFile::link("/usr/sbin/php-fpm8.2", base() + "/bin/php82-fpm");
    ToolRun isolated = runIn(project, tool, {"isolate", "8.2", "--site=blog"});
    ASSERT_EQ(isolated.status, 0) << isolated.out.toStdString();
    // The version is kept without its dot: "8.2" on the command line becomes "82" here, as in
    // php82 and plix82.sock. The page cannot prove the isolation, because the shared plix.sock
    // already leads to PHP 8.2 and the text would read the same; the record and the fastcgi_pass
    // line can.
    EXPECT_EQ(isolatedPhpVersion("blog.test"), QStringLiteral("82"));
    EXPECT_TRUE(text(folder + "Nginx/blog.test").contains("fastcgi_pass \"unix:" + base() + "/plix82.sock\";"));
    // Isolating rewrites how the site is served, so this makes sure that it still answers over
    // TLS.
    EXPECT_TRUE(serves("https", httpsPort, "over on with PHP 8.2", {"--cacert", ca}));

    ToolRun plain = runIn(project, tool, {"unsecure", "--", "blog"});
    ASSERT_EQ(plain.status, 0) << plain.out.toStdString();
    // A single request without waiting: the command must not return before nginx serves the
    // change, and polling would hide a late reload.
    const ToolRun plainAtOnce = curl("http", httpPort);
    EXPECT_TRUE(plainAtOnce.status == 0 && plainAtOnce.out.contains("over http with PHP 8.2"))
        << plainAtOnce.out.toStdString();
    EXPECT_TRUE(securedSiteNames("test").isEmpty());
    EXPECT_EQ(isolatedPhpVersion("blog.test"), QStringLiteral("82"));  // still isolated, now over HTTP
    EXPECT_TRUE(serves("http", httpPort, "over http with PHP 8.2")) << curl("http", httpPort).out.toStdString();
    if (browser) {
        ToolRun plainInBrowser = browserShows("over http with PHP", "site-tool-unsecured");
        EXPECT_EQ(plainInBrowser.status, 0) << plainInBrowser.out.toStdString();
    } else {
        std::cerr
            << "chromium-driver and python3-selenium are missing: the browser's view of the redirect is not checked\n";
    }

    // A workspace of the site: a worktree on its own branch, served at its own name through the same web server.
    const QStringList identity{"-c", "user.name=Plix Test", "-c", "user.email=test@plix.invalid"};
    // The branch is named outright because --base-branch=main below relies on it, whatever default
    // git has on this machine.
    ASSERT_EQ(runIn(project, "git", {"init", "-q", "-b", "main"}).status, 0);
    ASSERT_EQ(runIn(project, "git", identity + QStringList{"add", "."}).status, 0);
    // The worktrees below branch off this commit and get public/index.php from it, which is why
    // they can answer with the same greeting.
    ASSERT_EQ(runIn(project, "git", identity + QStringList{"commit", "-qm", "First"}).status, 0);
    ToolRun workspace = runIn(project, tool, {"workspace", "--database=shared", "--", "feature"});
    ASSERT_EQ(workspace.status, 0) << workspace.out.toStdString();
    const auto record =
        nlohmann::ordered_json::parse(text(folder + "workspaces.json").toStdString())["workspaces"].at(0);
    const QString worktree = QString::fromStdString(record["path"].get<std::string>());
    // The name joins the site and the branch: "blog" and "feature" give "blog-feature", served as
    // blog-feature.test.
    EXPECT_EQ(record["site"], "blog-feature");
    EXPECT_EQ(record["branch"], "feature");
    // The script exists in the worktree only and asks git for the branch, so "Branch feature"
    // shows that the worktree is served and not the project folder. It stays untracked, and git
    // removes a worktree holding untracked files only when forced.
    plix::testing::writeFile((worktree + "/public/branch.php").toStdString(),
                             "<?php echo 'Branch ', trim(`git rev-parse --abbrev-ref HEAD`);");
    auto workspaceCurl = [&](const QString& page) {
        const QString hostPort = QStringLiteral("blog-feature.test:%1").arg(httpPort);
        return runIn(
            project, "curl",
            {"-sS", "--max-time", "5", "--resolve", hostPort + ":127.0.0.1", "http://" + hostPort + "/" + page});
    };
    EXPECT_TRUE(waitUntil([&] {
        return workspaceCurl("").out.contains(
            QStringLiteral("Hello from blog-feature.test:%1 over http").arg(httpPort));
    })) << workspaceCurl("").out.toStdString()
        << text(errorLog).toStdString();
    EXPECT_TRUE(waitUntil([&] { return workspaceCurl("branch.php").out.contains("Branch feature"); }))
        << workspaceCurl("branch.php").out.toStdString();
    ToolRun removed = runIn(project, tool, {"workspace:delete", "blog-feature", "--force"});
    ASSERT_EQ(removed.status, 0) << removed.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(worktree));
    // isSymLink looks at the link itself. An existence check follows it, and would report a link
    // left behind as gone because its worktree has been deleted.
    EXPECT_FALSE(QFileInfo(folder + "Sites/blog-feature").isSymLink());
    EXPECT_EQ(nlohmann::ordered_json::parse(text(folder + "workspaces.json").toStdString())["workspaces"].size(), 0u);
    // nginx still answers for a name it has no site for. Waiting for this text tells a removed
    // site from a web server that is down, where curl would get no page at all.
    EXPECT_TRUE(waitUntil([&] { return workspaceCurl("").out.contains("No site is set up for blog-feature.test"); }))
        << workspaceCurl("").out.toStdString();

    // A worktree made beside the tool (as the devtools sidecar does), provisioned as a workspace, merged back and
    // deleted; one more served on demand by its host name.
    auto hostCurl = [&](const QString& host) {
        const QString hostPort = QStringLiteral("%1.test:%2").arg(host).arg(httpPort);
        return runIn(project, "curl",
                     {"-sS", "--max-time", "5", "--resolve", hostPort + ":127.0.0.1", "http://" + hostPort + "/"});
    };
    const QString trees = QString::fromStdString(plix::testing::makeTempDir("trees"));
    // git alone makes this worktree, so the tool has no record of it yet and has to report it as
    // the one unserved entry.
    ASSERT_EQ(runIn(project, "git", {"worktree", "add", "-q", "-b", "topic", trees + "/topic"}).status, 0);
    ToolRun unserved = runIn(project, tool, {"workspace:info", project, "--json"});
    ASSERT_EQ(unserved.status, 0) << unserved.out.toStdString();
    EXPECT_EQ(WorkspaceInfo::parse(unserved.out).unserved.size(), 1u) << unserved.out.toStdString();
    ToolRun provisioned = runIn(project, tool,
                                {"workspace:provision", trees + "/topic", project, "--branch=topic", "--worktree-id=w1",
                                 "--repo-id=r1", "--base-branch=main"});
    ASSERT_EQ(provisioned.status, 0) << provisioned.out.toStdString();
    // The reply is the last line, after any other output in the merged channels. Without trimmed()
    // the final newline would make the last piece empty, and parsing it would throw.
    const auto provisionedReply =
        nlohmann::ordered_json::parse(provisioned.out.trimmed().split('\n').last().toStdString());
    EXPECT_EQ(provisionedReply["site"], "blog-topic");
    // No --database option was given here, unlike for the first workspace, so this checks the
    // default.
    EXPECT_EQ(provisionedReply["database_mode"], "shared");
    // The registry is read in this process while the tool wrote it in another, so the check covers
    // what the application itself would find.
    const auto provisionedRecord = WorkspaceRegistry::workspace("blog-topic");
    ASSERT_TRUE(provisionedRecord);
    EXPECT_EQ(provisionedRecord->devtoolsWorktreeId, "w1");
    EXPECT_EQ(provisionedRecord->parentPath, project);
    // The same query as before provisioning: the worktree must have left the unserved list now
    // that it has a record.
    EXPECT_TRUE(
        WorkspaceInfo::parse(runIn(project, tool, {"workspace:info", project, "--json"}).out).unserved.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return hostCurl("blog-topic").out.contains("Hello from blog-topic.test"); }))
        << hostCurl("blog-topic").out.toStdString() << text(errorLog).toStdString();
    plix::testing::writeFile((trees + "/topic/public/topic.txt").toStdString(), "from the topic");
    // Only committed work can be merged, so the new file is committed on the topic branch first.
    ASSERT_EQ(runIn(trees + "/topic", "git", identity + QStringList{"add", "."}).status, 0);
    ASSERT_EQ(runIn(trees + "/topic", "git", identity + QStringList{"commit", "-qm", "Topic"}).status, 0);
    // The tool runs git by itself, so the -c options in identity cannot reach it. The author and
    // committer go in through the environment instead, in case the merge has to make a commit.
    ToolRun merged =
        runIn(project, "/usr/bin/env",
              {"GIT_AUTHOR_NAME=Plix Test", "GIT_AUTHOR_EMAIL=test@plix.invalid", "GIT_COMMITTER_NAME=Plix Test",
               "GIT_COMMITTER_EMAIL=test@plix.invalid", tool, "workspace:merge", "blog-topic"});
    ASSERT_EQ(merged.status, 0) << merged.out.toStdString();
    // The file has to be in the project's working folder, not just in the history of its branch.
    EXPECT_TRUE(QFileInfo::exists(project + "/public/topic.txt"));
    // No workspace has this name. The check is on the text of the answer, not on the exit status.
    ToolRun mergedAgain = runIn(project, tool, {"workspace:merge", "blog-nothing"});
    EXPECT_TRUE(mergedAgain.out.startsWith("ERROR ")) << mergedAgain.out.toStdString();
    ASSERT_EQ(runIn(project, tool, {"workspace:delete", "blog-topic", "--force"}).status, 0);
    EXPECT_FALSE(WorkspaceRegistry::workspace("blog-topic"));

    ASSERT_EQ(runIn(project, "git", {"worktree", "add", "-q", "-b", "hot", trees + "/hot"}).status, 0);
    // The host is given without ".test": "hot" is the worktree's branch and "blog" the site. The
    // workspace keeps the dotted name, so it is deleted as "hot.blog" and not as "hot-blog".
    ToolRun hot = runIn(project, tool, {"workspace:serve-host", "hot.blog", "--json"});
    const WorkspaceServeResult hotResult = WorkspaceServeResult::parse(hot.out);
    EXPECT_TRUE(hotResult.served) << hot.out.toStdString();
    EXPECT_EQ(hotResult.branch, "hot");
    EXPECT_TRUE(waitUntil([&] { return hostCurl("hot.blog").out.contains("Hello from hot.blog.test"); }))
        << hostCurl("hot.blog").out.toStdString();
    // There is no "cold" worktree, so the same request must be declined rather than make one.
    EXPECT_FALSE(
        WorkspaceServeResult::parse(runIn(project, tool, {"workspace:serve-host", "cold.blog", "--json"}).out).served);
    ASSERT_EQ(runIn(project, tool, {"workspace:delete", "hot.blog", "--force"}).status, 0);
    // The feature, topic and hot workspaces have all been deleted by now, so a record still here
    // was left by one of the deletions.
    EXPECT_TRUE(WorkspaceRegistry::load()->isEmpty());

    // A secure proxy host forwards to a local address (PHP's built-in server here) with the browser's host name.
    const QString backendRoot = QString::fromStdString(plix::testing::makeTempDir("backend"));
    plix::testing::writeFile((backendRoot + "/index.php").toStdString(),
                             "<?php echo 'Proxied for ', $_SERVER['HTTP_HOST'];");
    const int backendPort = plix::testing::freeLoopbackPort();
    QProcess backend;
    backend.setProcessChannelMode(QProcess::ForwardedChannels);
    backend.start("php8.2", {"-S", QStringLiteral("127.0.0.1:%1").arg(backendPort), "-t", backendRoot});
    ASSERT_TRUE(backend.waitForStarted());
    ToolRun proxied =
        runIn(project, tool,
              {"proxy", "files.plix.test", QStringLiteral("http://127.0.0.1:%1").arg(backendPort), "--secure"});
    ASSERT_EQ(proxied.status, 0) << proxied.out.toStdString();
    // The certificate is checked against the same authority as the site's, so the proxy host must
    // have got one signed by it for its own name.
    auto proxyCurl = [&] {
        const QString hostPort = QStringLiteral("files.plix.test:%1").arg(httpsPort);
        return runIn(project, "curl",
                     {"-sS", "--max-time", "5", "--cacert", ca, "--resolve", hostPort + ":127.0.0.1",
                      "https://" + hostPort + "/"});
    };
    EXPECT_TRUE(waitUntil([&] { return proxyCurl().out.contains("Proxied for files.plix.test"); }))
        << proxyCurl().out.toStdString();
    backend.terminate();
    // The port has to be free before the listener below can take it, so the backend must have
    // ended and not merely been told to.
    backend.waitForFinished();
    // The backend is gone and another account listens on its port: the request goes nowhere, the page says so.
    {
        plix::testing::ForeignListener squatter(65534, backendPort);
        ASSERT_TRUE(squatter.listening());
        // Asked once, while the listener holds the port: the answer has to be nginx's own page
        // naming the backend address.
        const ToolRun down = proxyCurl();
        EXPECT_TRUE(
            down.out.contains(QStringLiteral("The server at http://127.0.0.1:%1 is not running.").arg(backendPort)))
            << down.out.toStdString();
    }
    // The proxy's files have to go before the folders are checked, as anything left of them would
    // show up there.
    ToolRun unproxied = runIn(project, tool, {"unproxy", "files.plix.test"});
    ASSERT_EQ(unproxied.status, 0) << unproxied.out.toStdString();

    ToolRun global = runIn(project, tool, {"unisolate", "--site=blog"});
    ASSERT_EQ(global.status, 0) << global.out.toStdString();
    ToolRun unlinked = runIn(project, tool, {"unlink", "--", "blog"});
    ASSERT_EQ(unlinked.status, 0) << unlinked.out.toStdString();
    // The names of any entries left are printed on failure, which points to the command that did
    // not clean up.
    EXPECT_TRUE(entries(folder + "Sites").isEmpty()) << entries(folder + "Sites").join(' ').toStdString();
    EXPECT_TRUE(entries(folder + "Certificates").isEmpty()) << entries(folder + "Certificates").join(' ').toStdString();
    EXPECT_TRUE(entries(folder + "Nginx").isEmpty()) << entries(folder + "Nginx").join(' ').toStdString();
    EXPECT_TRUE(waitUntil([&] { return curl("http", httpPort).out.contains("No site is set up for blog.test"); }))
        << curl("http", httpPort).out.toStdString();

    scripting->stop();
    // Both are told to stop before either is waited for, so they shut down side by side. Waiting
    // here makes a slow or stuck exit fail the test, where the stack's destructor would kill the
    // process without a word.
    web.terminate();
    fpm.terminate();
    EXPECT_TRUE(web.waitForFinished(10000));
    EXPECT_TRUE(fpm.waitForFinished(10000));
}
