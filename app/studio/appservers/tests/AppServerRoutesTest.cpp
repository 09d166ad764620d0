/*
 * Calls the boot, status and restart routes directly with hand-built requests, so no web server is
 * needed, while the site commands run as real processes. Each case that needs a manager builds a
 * RoutesRun, writes sites into its parked folder and then reads the responses and the session
 * snapshots. The boolean that boot and status take decides whether the answer may carry the app's
 * output. The page template and the waiter counts are shared by the whole process, so a case has
 * to leave them as it found them.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/AppServerRoutes.h"
#include "app/studio/appservers/AppServerWebConfig.h"
#include "platform/dispatch/Dispatch.h"
#include "app/studio/appservers/tests/AppServerTestSupport.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using namespace std::chrono_literals;
using apptest::eventually;
using apptest::write;
using platform::http::Request;
using platform::http::Response;
using State = DevProcessSession::State;

// The name is compared exactly, case included, and the first match wins. An absent header gives
// nullopt, which a test can tell from a header with an empty value.
std::optional<std::string> header(const Response& response, const std::string& name) {
    for (const auto& [key, value] : response.headers)
        if (key == name) return value;
    return std::nullopt;
}

// A body that is not a JSON object gives an empty object, so a wrong answer fails the comparisons
// that follow instead of crashing.
QJsonObject json(const Response& response) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(response.body)).object();
}

// A boot request as nginx sends it.
Request boot(const QString& site, const QString& method = "GET", const QString& accept = "*/*",
             platform::http::Pairs more = {}) {
    Request request;
    // The route's own request stays a GET; the visitor's method travels in x-plix-method.
    request.method = "GET";
    request.target = request.path = "/app-server/boot";
    // The order matters: tests overwrite entries by index, 2 for the URI, 3 for the upstream and 4
    // for accept.
    request.headers = {{"x-plix-site", site.toStdString()},
                       {"x-plix-method", method.toStdString()},
                       {"x-plix-uri", "/"},
                       {"x-plix-upstream", ""},
                       {"accept", accept.toStdString()}};
    // Extra headers go at the end, so the indexes of the five above do not move.
    for (auto& pair : more) request.headers.push_back(pair);
    return request;
}

// What a request over the site's relay socket gets back, as nginx would.
std::string relayAnswer(const QString& site) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte less than the field holds keeps the final zero from the initialiser, so the
    // path is terminated even when it is cut.
    std::strncpy(address.sun_path, AppServerWebConfig::relaySocketPath(site).toStdString().c_str(),
                 sizeof address.sun_path - 1);
    std::string answer;
    // A failed connection leaves the answer empty, which no caller takes for a reply.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // HTTP/1.0 without keep-alive makes the server close after its reply. The read loop below
        // depends on that, since it ends only at end of stream or on an error and has no time
        // limit.
        const std::string request = "GET / HTTP/1.0\r\nHost: " + site.toStdString() + "\r\n\r\n";
        (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char buffer[4096];
        for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, std::size_t(got));
    }
    ::close(fd);
    return answer;
}

// One case's parked folder and manager. The lookup captures this, so the object must stay where it
// was built, and parked is declared before manager so that it outlives it.
struct RoutesRun {
    QString parked = QString::fromStdString(testing::makeTempDir("parked"));
    std::shared_ptr<AppServerManager> manager =
        AppServerManager::create([this](const QString& name) { return AppServerSite::lookup(name, {parked}); });

    RoutesRun() { manager->baseEnvironment = apptest::plainEnvironment; }
    // The apps are stopped here, while both members still exist, because the manager may still
    // look up sites during the clean-up.
    ~RoutesRun() { apptest::stopEverything(*manager); }
    void site(const QString& name, const QByteArray& command) { apptest::commandSite(parked + "/" + name, command); }
};

TEST(AppServerRoutes, RedirectPathsStayOnTheSite) {
    // A leading run of slashes and backslashes becomes one slash, since browsers read a location
    // such as //evil/ as another host. A path with no leading slash gets one: x becomes /x.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},     {"", "/"},   {"/x?y=1", "/x?y=1"}, {"//evil/", "/evil/"}, {"/\\\\/evil.com/a", "/evil.com/a"},
        {"\\/x", "/x"}, {"x", "/x"},
    };
    for (const auto& [uri, path] : cases) EXPECT_EQ(AppServerRoutes::redirectPath(uri), path) << uri;

    RoutesRun run;
    // The folder has no plix.yml and so no app to start; boot sends the visitor back to the site's
    // own path. A 307 makes the browser repeat the same method and body.
    QDir().mkpath(run.parked + "/plain");
    Request request = boot("plain");
    request.headers[2].second = "//evil/";
    const Response redirect = AppServerRoutes::boot(*run.manager, request, true);
    EXPECT_EQ(redirect.status, 307u);
    EXPECT_EQ(redirect.reason, "Temporary Redirect");
    EXPECT_EQ(header(redirect, "Location"), "/evil/");
    EXPECT_EQ(header(redirect, "Cache-Control"), "no-store");
    const Response missing = AppServerRoutes::boot(*run.manager, boot(""), true);
    EXPECT_EQ(missing.status, 400u);
    EXPECT_EQ(missing.body, "missing site");
}

TEST(AppServerRoutes, TheStateMapAndThePage) {
    const QString folder = QString::fromStdString(testing::makeTempDir("app"));
    write(folder + "/plix.yml", "app_server:\n  command: true\n");
    // The session is never started. The snapshots below are filled by hand, so the map can be
    // checked without a process.
    const auto session =
        DevProcessSession::create("shop", *AppServerSite::make(folder, AppServerConfig::read(folder)), {}, {});
    DevProcessSession::Snapshot snapshot;
    snapshot.state = State::starting;
    // With the script line added after the loop there are 101 lines. The map keeps the last 60, so
    // the first one kept has index 101 - 60 = 41.
    for (int i = 0; i < 100; ++i) snapshot.output << "line " + QString::number(i);
    snapshot.output << "</script><b>";
    const QJsonObject full = QJsonDocument::fromJson(AppServerRoutes::stateMap(*session, snapshot, true)).object();
    // QJsonObject sorts its keys. The phase and the exit code are absent here because the snapshot
    // has not set them yet.
    EXPECT_EQ(full.keys(), (QStringList{"driver", "hint", "output", "site", "state"}));
    EXPECT_EQ(full["site"], "shop");
    EXPECT_EQ(full["driver"], "custom");
    EXPECT_EQ(full["state"], "starting");
    ASSERT_EQ(full["output"].toArray().size(), 60);
    EXPECT_EQ(full["output"].toArray().first(), "line 41");
    EXPECT_EQ(full["output"].toArray().last(), "</script><b>");

    snapshot.phase = "Compiling shop";
    snapshot.exitCode = 3;
    // Passing false empties the output but keeps the phase and exit code, and the last argument
    // replaces the snapshot's own state, which is still starting.
    const QJsonObject bare =
        QJsonDocument::fromJson(AppServerRoutes::stateMap(*session, snapshot, false, QStringLiteral("unanswered")))
            .object();
    EXPECT_EQ(bare["output"].toArray(), QJsonArray{});
    EXPECT_EQ(bare["phase"], "Compiling shop");
    EXPECT_EQ(bare["exitCode"], 3);
    EXPECT_EQ(bare["state"], "unanswered");

    const QByteArray page =
        AppServerRoutes::statePage(AppServerRoutes::stateMap(*session, snapshot, true), 2304).value();
    EXPECT_FALSE(page.contains("PLIX_APP_SERVER_STATE"));
    // A page of the site gets no token: the output and the restart are in the site's Studio.
    EXPECT_FALSE(page.contains("/__plix/studio/token"));
    EXPECT_TRUE(page.contains(R"(href="/plix-studio?from=app_server&amp;tab=dev")"));
    EXPECT_FALSE(page.contains("127.0.0.1")) << "no request to a loopback port";
    // Escaping the opening bracket is enough to keep the script open, and JSON parsing turns it
    // back into the same text.
    EXPECT_TRUE(page.contains(R"(\u003c/script>\u003cb>)")) << "no line can close the page's script";
    EXPECT_FALSE(page.contains("</script><b>"));
    // pageTemplate returns a reference to the shared template. It is saved and put back because
    // later cases in the same process render pages from it.
    const std::optional<QString> kept = AppServerRoutes::pageTemplate();
    AppServerRoutes::pageTemplate() = std::nullopt;
    EXPECT_EQ(AppServerRoutes::statePage("{}"), std::nullopt);
    AppServerRoutes::pageTemplate() = kept;
}

TEST(AppServerRoutes, BootStartsTheAppAndSendsTheRequestBackToIt) {
    RoutesRun run;
    run.site("shop", "php8.2 -S 127.0.0.1:{{port}}");
    // The application's own fetches start nothing.
    for (const auto& own :
         {platform::http::Pairs{{"x-plix-internal", ""}}, platform::http::Pairs{{"user-agent", "PlixApplications"}}}) {
        // The internal header counts even with an empty value, and such a fetch gets JSON although
        // it accepts HTML.
        const Response refused = AppServerRoutes::boot(*run.manager, boot("shop", "GET", "text/html", own), true);
        EXPECT_EQ(refused.status, 503u);
        EXPECT_EQ(header(refused, "Content-Type"), "application/json");
        EXPECT_EQ(json(refused)["output"].toArray(), QJsonArray{});
    }
    // Asking for the session does not start it, so the stopped state shows that neither refused
    // request launched the app.
    const auto session = run.manager->session("shop");
    EXPECT_EQ(session->snapshot().state, State::stopped);

    // The call returns once the app is ready. The answer has no body of its own: X-Accel-Redirect
    // makes nginx repeat the request at the named location.
    const Response ready = AppServerRoutes::boot(*run.manager, boot("shop", "POST"), true);
    ASSERT_EQ(ready.status, 200u) << ready.body;
    EXPECT_EQ(header(ready, "X-Accel-Redirect"), "@plix_app_retry");
    // nginx is sent to the site's relay, which reaches the app.
    const std::string upstream = AppServerWebConfig::relayUpstream("shop").toStdString();
    EXPECT_EQ(header(ready, "X-Plix-Upstream"), upstream);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(upstream.rfind("unix:" + AppServerWebConfig::relayFolder().toStdString() + "/", 0), 0u);
    struct stat folder {};
    ASSERT_EQ(::stat(AppServerWebConfig::relayFolder().toLocal8Bit().constData(), &folder), 0);
    // Only the owner may enter the folder, which keeps other users of the machine away from the
    // sockets.
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    // The site has no index file, so PHP's own 404 shows that the request went through the relay
    // to the app and back.
    EXPECT_TRUE(relayAnswer("shop").starts_with("HTTP/1.0 404 Not Found")) << relayAnswer("shop");
    EXPECT_EQ(ready.body, "");

    // Running now: the application's own fetch goes to it like any other.
    EXPECT_EQ(AppServerRoutes::boot(*run.manager, boot("shop", "GET", "*/*", {{"x-plix-internal", "1"}}), true).status,
              200u);
    // The running app itself failed the request while it still listens: never sent back to it.
    Request same = boot("shop", "GET", "Text/HTML");
    // The upstream header names where the failed request had gone. When it equals the running
    // app's relay, another retry would loop, so boot answers 502. The mixed-case accept value
    // still gets the page.
    same.headers[3].second = upstream;
    const Response refusedAgain = AppServerRoutes::boot(*run.manager, same, true);
    EXPECT_EQ(refusedAgain.status, 502u);
    EXPECT_EQ(header(refusedAgain, "Content-Type"), "text/html; charset=utf-8");
    same.headers[4].second = "*/*";
    const QJsonObject map = json(AppServerRoutes::boot(*run.manager, same, true));
    EXPECT_EQ(map["state"], "unanswered");
    // The first output line is the command itself, after a dollar sign.
    EXPECT_EQ(map["output"].toArray().first().toString().left(2), "$ ");
    // Without the page's token the answer names the state, not the command line.
    const QJsonObject unansweredBare = json(AppServerRoutes::boot(*run.manager, same, false));
    EXPECT_EQ(unansweredBare["state"], "unanswered");
    EXPECT_EQ(unansweredBare["output"].toArray(), QJsonArray{});

    // Status and restart.
    Request status;
    status.headers = {{"x-plix-site", "shop"}};
    const Response running = AppServerRoutes::status(*run.manager, status, true);
    EXPECT_EQ(running.status, 200u);
    EXPECT_EQ(json(running)["state"], "running");
    EXPECT_EQ(json(running)["output"].toArray(), QJsonArray{}) << "output only while starting or failed";
    // Kept to tell the new process from the old one, as the state alone may still read running
    // before the restart begins.
    const auto pid = session->snapshot().pid;
    const Response restarting = AppServerRoutes::restart(*run.manager, status);
    EXPECT_EQ(restarting.status, 202u);
    EXPECT_EQ(restarting.body, R"({"restarting":true})");
    // The 202 comes before the restart is done, so the new process has to be waited for.
    EXPECT_TRUE(eventually([&] {
        const auto s = session->snapshot();
        return s.state == State::running && s.pid && s.pid != pid;
    }));

    // Nothing is made for a site without a session.
    run.site("other", "php8.2 -S 127.0.0.1:{{port}}");
    // This site has a valid command but was never booted; status and restart must not create its
    // session as a side effect.
    status.headers = {{"x-plix-site", "other"}};
    EXPECT_EQ(AppServerRoutes::status(*run.manager, status, true).status, 404u);
    EXPECT_EQ(AppServerRoutes::restart(*run.manager, status).status, 404u);
    EXPECT_EQ(AppServerRoutes::status(*run.manager, Request{}, true).status, 404u);
    EXPECT_EQ(AppServerRoutes::restart(*run.manager, Request{}).status, 404u);
    // The sessions are looked at on the manager's own queue, after the work already queued there.
    run.manager->queue().syncFor([&] { EXPECT_EQ(run.manager->existingSession("other"), nullptr); }, 30s);
}

TEST(AppServerRoutes, AFailedStartAnswers500AndIsNotRunAgainWithinTwoSeconds) {
    RoutesRun run;
    run.site("broken", "echo 'cannot bind'; exit 3");
    const Response failed = AppServerRoutes::boot(*run.manager, boot("broken", "GET", "text/html"), true);
    EXPECT_EQ(failed.status, 500u);
    EXPECT_EQ(header(failed, "Content-Type"), "text/html; charset=utf-8");
    const auto session = run.manager->session("broken");
    // The line count stands in for a launch count, because another run would add its command line
    // and output.
    const qint64 lines = session->snapshot().outputCount;
    const Response again = AppServerRoutes::boot(*run.manager, boot("broken"), true);
    EXPECT_EQ(again.status, 500u);
    const QJsonObject map = json(again);
    EXPECT_EQ(map["state"], "failed");
    EXPECT_EQ(map["exitCode"], 3);
    EXPECT_EQ(map["output"].toArray().last(), "The process exited with code 3.");
    EXPECT_EQ(session->snapshot().outputCount, lines) << "not launched again";
    // The page nginx shows any caller without the page's token: the state, not what the app printed.
    for (const QString& accept : {QStringLiteral("text/html"), QStringLiteral("*/*")}) {
        const Response bareBoot = AppServerRoutes::boot(*run.manager, boot("broken", "GET", accept), false);
        EXPECT_EQ(bareBoot.status, 500u);
        EXPECT_NE(bareBoot.body.find("\"state\":\"failed\""), std::string::npos) << bareBoot.body;
        EXPECT_EQ(bareBoot.body.find("cannot bind"), std::string::npos) << bareBoot.body;
        EXPECT_EQ(bareBoot.body.find("exited with code"), std::string::npos) << bareBoot.body;
    }

    Request status;
    status.headers = {{"x-plix-site", "broken"}};
    // The three lines are the command, its message and the exit notice.
    EXPECT_EQ(json(AppServerRoutes::status(*run.manager, status, true))["output"].toArray().size(), 3);
    // A caller without the page's token learns the state, not the command line and what it printed.
    const QJsonObject bare = json(AppServerRoutes::status(*run.manager, status, false));
    EXPECT_EQ(bare["state"], "failed");
    EXPECT_EQ(bare["output"].toArray(), QJsonArray{});
}

TEST(AppServerRoutes, APageRequestGetsThePageAfterFourSecondsAndTheNinthWaiterIsAnsweredAtOnce) {
    RoutesRun run;
    // The command prints one line and never listens, so the start stays pending for the whole
    // case.
    run.site("slow", "echo building; sleep 1000");
    const Response page =
        AppServerRoutes::boot(*run.manager, boot("slow", "GET", "text/html,application/xhtml+xml"), true);
    EXPECT_EQ(page.status, 503u);
    EXPECT_EQ(header(page, "Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(header(page, "Retry-After"), std::nullopt);
    EXPECT_NE(page.body.find("\"state\":\"starting\""), std::string::npos);

    // Declared after run, so it is destroyed first. These futures block in their destructors until
    // their threads end, which keeps the manager alive for every waiting call.
    std::vector<std::future<Response>> waiting;
    for (int i = 0; i < AppServerRoutes::waitersPerSite; ++i)
        waiting.push_back(
            std::async(std::launch::async, [&] { return AppServerRoutes::boot(*run.manager, boot("slow"), true); }));
    // All the places must be taken before the next call, or that call would get a free one and
    // wait too.
    ASSERT_TRUE(eventually([] { return AppServerRoutes::waiting("slow") == AppServerRoutes::waitersPerSite; }));
    const Response ninth = AppServerRoutes::boot(*run.manager, boot("slow"), true);
    EXPECT_EQ(ninth.status, 503u);
    EXPECT_EQ(header(ninth, "Retry-After"), "2");
    EXPECT_EQ(header(ninth, "Content-Type"), "application/json");
    EXPECT_EQ(json(ninth)["output"].toArray().last(), "building");
    EXPECT_EQ(AppServerRoutes::waiting("slow"), AppServerRoutes::waitersPerSite) << "the first eight still wait";
    // A zero wait only polls: timeout means the call is still blocked.
    for (auto& waiter : waiting) EXPECT_EQ(waiter.wait_for(0s), std::future_status::timeout);

    // The start ends: every waiter is answered from the new state.
    run.manager->session("slow")->stop();
    for (auto& waiter : waiting) EXPECT_EQ(waiter.get().status, 503u);
    // Every answered waiter has given its place back, so the count does not leak into later
    // requests.
    EXPECT_EQ(AppServerRoutes::waiting("slow"), 0);
}

}  // namespace
}  // namespace plix
