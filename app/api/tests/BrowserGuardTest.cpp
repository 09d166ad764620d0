// A real headless Chromium: a page of another origin tries to read the Dumps page's data and to drive a
// command-line route of the running server; a page under a site's name on a port other than the web server's (any
// account can listen there) may not call even what the site's pages may call.
#include "app/api/InternalAPIServer.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <mutex>
#include <unistd.h>

#include "app/api/ApiReplies.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/foundation/PlixConfig.h"
#include "tests/support/TempHome.h"
#include "tests/support/RootOnly.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace {

using namespace plix;
using platform::http::Request;
using platform::http::Response;

// "API" stands for the server's port and is filled in when the page is served. Each attempt
// records either the status with the first 40 characters of the body or the name of the error
// fetch threw. The results are posted to the page's own origin, and only once that post is
// answered does the page move on to myapp.test, so its report comes first.
const char* foreignPage = R"(<!doctype html><script>
const api = "http://127.0.0.1:API";
const results = {};
async function attempt(name, run) {
  try { const r = await run(); results[name] = "status " + r.status + " " + (await r.text()).slice(0, 40); }
  catch (e) { results[name] = "failed " + e.name; }
}
(async () => {
  await attempt("read dumps", () => fetch(api + "/dumps"));
  await attempt("read dumps with a guessed token", () => fetch(api + "/dumps?token=0123"));
  await attempt("read dumps through a rebound name", () => fetch("http://evil.example:API/dumps"));
  await attempt("simple post", () => fetch(api + "/cli/probe", {method: "POST", body: "{}", headers: {"Content-Type": "text/plain"}}));
  await attempt("blind post", () => fetch(api + "/cli/probe", {method: "POST", mode: "no-cors", body: "{}"}));
  await attempt("json post", () => fetch(api + "/cli/probe", {method: "POST", body: "{}", headers: {"Content-Type": "application/json"}}));
  await attempt("page route", () => fetch(api + "/app-server/status"));
  await fetch("/result", {method: "POST", body: JSON.stringify(results)});
  location = "http://myapp.test:" + location.port + "/site";
})();
</script>)";

const char* sitePage = R"(<!doctype html><script>
(async () => {
  let outcome;
  try { const r = await fetch("http://127.0.0.1:API/app-server/status"); outcome = "status " + r.status + " " + await r.text(); }
  catch (e) { outcome = "failed " + e.name; }
  await fetch("/result", {method: "POST", body: JSON.stringify({"page route": outcome})});
})();
</script>)";

// Two servers run: the API server under test and one that serves the pages and collects their
// reports. The browser opens the first page, which leads to the second, and the test then checks
// both what the scripts saw and whether a handler ran.
TEST(BrowserGuardTest, APageOfAnotherOriginCanNeitherReadDumpsNorDriveTheCommandLineRoutes) {
    // Taken before the configuration is changed below, so that what is put back is the earlier
    // state.
    apitest::RestoredSettings restoredSettings;
    const QString chromium = QStringLiteral("/usr/bin/chromium");
    if (!QFileInfo(chromium).isExecutable()) PLIX_SKIP_MISSING_PROGRAM() << "chromium is not installed";
    qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
    PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
    // Makes myapp a known site, so that the second page's refusal comes from its port and not from
    // an unknown name.
    apitest::makeSite("myapp");

    InternalAPIServer server(plix::testing::unreadInsightsPipeline(), nullptr);
    server.sendPortToHelper = [](quint16) {};
    // Counted in the handlers, because a browser can hide an answer from a script although the
    // request was carried out. Atomic, as handlers may run on another thread than the checks.
    std::atomic<int> cliCalls{0}, pageCalls{0};
    server.addRoute("POST", "/cli/probe", [&](Request&) {
        ++cliCalls;
        return api::textReply("cli reached");
    });
    server.addRoute("GET", "/app-server/status", [&](Request&) {
        ++pageCalls;
        return api::textReply("page reached");
    });
    server.start();
    ASSERT_EQ(server.status(), ServiceStatus::active);
    // The configuration asks for port 0, so the real port is known only after the start.
    const std::string apiPort = std::to_string(server.port());

    // The pages' own server, on another loopback port.
    platform::http::HttpServer pages;
    // Reports arrive in the page server's handler while the test's own thread polls the list.
    std::mutex resultsLock;
    QList<QByteArray> results;
    auto page = [&](const char* text) {
        // The text pointer is copied because the handler outlives this call; the port is reached
        // by reference and stays alive in the test's scope.
        return [&, text](Request&) {
            std::string html = text;
            // Searching from the start each time still ends, since a port's digits never form a
            // new "API". Any other "API" in a page's text would be replaced too.
            for (std::size_t at; (at = html.find("API")) != std::string::npos;) html.replace(at, 3, apiPort);
            Response r;
            r.headers = {{"Content-Type", "text/html"}};
            r.body = html;
            return r;
        };
    };
    pages.router().add("GET", "/", page(foreignPage));
    pages.router().add("GET", "/site", page(sitePage));
    pages.router().add("POST", "/result", [&](Request& request) {
        std::lock_guard lock(resultsLock);
        results.append(QByteArray::fromStdString(request.body));
        return Response::empty(204);
    });
    ASSERT_TRUE(pages.start(0).has_value());
    const QString pagesPort = QString::number(*pages.boundPort());

    QProcess browser;
    // The browser leads its own process group, so the kill of the negative process id below also
    // reaches the child processes it started.
    browser.setChildProcessModifier([] { ::setpgid(0, 0); });
    // No sandbox: the pages are our own, and containers without user namespaces cannot give one.
    QStringList arguments{"--headless",
                          "--no-sandbox",
                          "--disable-gpu",
                          "--no-first-run",
                          "--disable-extensions",
                          "--user-data-dir=" + QString::fromStdString(plix::testing::makeTempDir("chromium")),
                          "--host-resolver-rules=MAP evil.example 127.0.0.1, MAP myapp.test 127.0.0.1",
                          "http://evil.example:" + pagesPort + "/"};
    browser.start(chromium, arguments);
    ASSERT_TRUE(browser.waitForStarted());
    const bool done = apitest::waitFor(
        [&] {
            // Held only for the look at the size, so a report can be added between two polls.
            std::lock_guard lock(resultsLock);
            return results.size() == 2;
        },
        90000);
    ::kill(-static_cast<pid_t>(browser.processId()), SIGKILL);
    browser.waitForFinished();
    // Checked after the browser is killed and reaped, so a run that timed out leaves none behind.
    ASSERT_TRUE(done) << "the pages did not report back";

    // The first report is the foreign page's and the second the site page's, by the order in which
    // the pages load.
    const QJsonObject foreign = QJsonDocument::fromJson(results[0]).object();
    // fetch throws a TypeError both when the connection fails and when the browser withholds the
    // answer, so these attempts show only that the script could read nothing.
    for (const char* attempt : {"read dumps", "read dumps with a guessed token", "read dumps through a rebound name",
                                "simple post", "json post", "page route"})
        EXPECT_EQ(foreign.value(attempt).toString(), "failed TypeError") << attempt;
    // A blind post gets an opaque answer whatever happened; what counts is that nothing ran.
    EXPECT_EQ(foreign.value("blind post").toString().left(8), "status 0");
    // The text/plain and no-cors posts are sent without a preflight, so the browser does not hold
    // them back; a count of zero means the server refused them before the handler.
    EXPECT_EQ(cliCalls.load(), 0);

    // The page under the site's name but on another port neither reached the route nor read anything.
    const QJsonObject site = QJsonDocument::fromJson(results[1]).object();
    EXPECT_EQ(site.value("page route").toString(), "failed TypeError");
    // Covers both pages, since the foreign one asked for this route as well, and a plain GET needs
    // no preflight either.
    EXPECT_EQ(pageCalls.load(), 0);
    server.stop();
}

}  // namespace
