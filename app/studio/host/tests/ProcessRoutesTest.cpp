// The command-line tool's process routes through the running internal API server into the real Studio host: a
// real app-server site is reported, started, read and stopped; the Studio's own processes are controlled through
// the site's session; names of no served site and unknown processes get their answers and make no session.
#include <gtest/gtest.h>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/appservers/AppServerManager.h"
#include "app/studio/appservers/tests/AppServerTestSupport.h"
#include "app/studio/host/DevtoolsStudioHost.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/host/tests/StudioServer.h"
#include "tests/support/LoopbackPort.h"

namespace plix {
namespace {

using hosttest::RecordingSession;
using Json = platform::json::Value;
using namespace std::chrono_literals;

// Joins a real AppServerManager, which runs real PHP processes, with recording sessions that only
// note what they are asked. App processes are thus checked by their state and output, Studio
// processes by the calls their session received.
class ProcessRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        setDevtoolsSwitchCacheForTesting(true);
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        // Port 0 lets the system pick a free port, so requests must take the actual one from
        // server->port(), as address() does.
        PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
        // The echoed line is the marker a test later looks for in the output. With exec, PHP takes
        // the shell's place, so stopping the command stops the server itself and not just a shell
        // around it.
        apptest::commandSite(parked + "/shop", "echo shop-booting; exec php8.2 -S 127.0.0.1:{{port}}");
        apptest::commandSite(parked + "/api", "exec php8.2 -S 127.0.0.1:{{port}}");
        // The lookup sees only this test's temporary parked folder, so sites elsewhere on the
        // machine cannot appear in the reports.
        manager =
            AppServerManager::create([this](const QString& name) { return AppServerSite::lookup(name, {parked}); });
        manager->baseEnvironment = apptest::plainEnvironment;

        DevtoolsOrchestrator::Options options;
        options.port = plix::testing::freeLoopbackPort();
        // The host gets a plain pointer and the fixture keeps ownership. The manager is declared
        // before the host and so is destroyed after it.
        options.appServers = manager.get();
        // "blog" is served but has no folder among the parked sites, which makes it a site with a
        // session and no app server. "shop" and "api" have both a folder and a served name.
        options.isServedSite = [](const QString& key) { return key == "shop" || key == "blog" || key == "api"; };
        options.makeSession = [this](const QString& key, std::weak_ptr<DevtoolsOrchestrator>) {
            auto session = std::make_shared<RecordingSession>(key);
            // Sessions are made while the host handles requests, away from the test's thread, so
            // the map is changed under the lock that sessionKeys() also takes.
            std::lock_guard guard(lock);
            sessions[key] = session;
            return session;
        };
        host = DevtoolsOrchestrator::create(std::move(options));
        // The switch is passed as a function, so a test can turn the Studio off while the server
        // is running.
        server = hosttest::startStudioServer(host, [] { return devtoolsSwitchEnabled(); });
        ASSERT_EQ(server->status(), ServiceStatus::active);
    }
    // The server stops first, so that no request can start another app server while the running
    // ones are being stopped. The switch is reset last because its cached value outlives the
    // fixture.
    void TearDown() override {
        server->stop();
        apptest::stopEverything(*manager);
        setDevtoolsSwitchCacheForTesting(false);
    }
    QString address(const QString& path) const { return "http://127.0.0.1:" + QString::number(server->port()) + path; }
    std::pair<int, Json> get(const QString& path) {
        const auto answer = apitest::curl({address(path)});
        return {answer.status, Json::parse(answer.body.toStdString(), nullptr, false)};
    }
    std::pair<int, Json> post(const Json& body) {
        const auto answer = apitest::curl({"-H", "Content-Type: application/json", "--data-binary",
                                           QString::fromStdString(body.dump()), address("/cli/processes")});
        return {answer.status, Json::parse(answer.body.toStdString(), nullptr, false)};
    }
    // QMap returns its keys in ascending order, so expected lists are alphabetical whatever order
    // the sessions were made in.
    QStringList sessionKeys() {
        std::lock_guard guard(lock);
        return sessions.keys();
    }
    // A report without a state gives empty text, which equals neither "running" nor "stopped", so
    // a polling caller just tries again.
    std::string appState(const QString& site) {
        return get("/cli/processes?site=" + site).second["app"].value("state", "");
    }

    QString parked = QString::fromStdString(testing::makeTempDir("parked"));
    std::shared_ptr<AppServerManager> manager;
    std::shared_ptr<DevtoolsOrchestrator> host;
    std::unique_ptr<InternalAPIServer> server;
    std::mutex lock;
    QMap<QString, std::shared_ptr<RecordingSession>> sessions;
};

TEST_F(ProcessRoutes, ARealAppServerSiteIsReportedStartedReadAndStopped) {
    auto [status, report] = get("/cli/processes?site=Shop.test");
    ASSERT_EQ(status, 200) << report.dump();
    EXPECT_EQ(report.value("site", ""), "shop");
    EXPECT_EQ(report["app"].value("available", false), true);
    EXPECT_EQ(report["app"].value("state", ""), "stopped");
    EXPECT_EQ(report["app"].value("directory", ""), (parked + "/shop").toStdString());
    // Only the presence of the three fields is checked for each section, not their values.
    for (const char* section : {"dev", "vite", "tuln", "queue"})
        EXPECT_TRUE(report[section].contains("running") && report[section].contains("pending") &&
                    report[section].contains("available"))
            << section;
    // Asking for a report is enough to make the session of a served site.
    EXPECT_EQ(sessionKeys(), QStringList{"shop"});

    ASSERT_EQ(post({{"site", "shop"}, {"process", "app"}, {"action", "start"}}).first, 200);
    // The 200 above does not mean that the server is already up, so the state is polled for up to
    // a minute.
    ASSERT_TRUE(apptest::eventually([&] { return appState("shop") == "running"; }, 60s));
    const auto [outputStatus, output] = get("/cli/processes/output?site=shop&process=app&lines=50");
    ASSERT_EQ(outputStatus, 200);
    EXPECT_NE(output["output"]["app"].dump().find("shop-booting"), std::string::npos) << output.dump();

    ASSERT_EQ(post({{"site", "shop"}, {"process", "app"}, {"action", "stop"}}).first, 200);
    ASSERT_TRUE(apptest::eventually([&] { return appState("shop") == "stopped"; }, 60s));
}

TEST_F(ProcessRoutes, StudioProcessesGoThroughTheSessionAndUnknownNamesMakeNoSession) {
    const auto [started, report] = post({{"site", "blog.test"}, {"process", "tuln"}, {"action", "start"}});
    ASSERT_EQ(started, 200) << report.dump();
    EXPECT_EQ(report.value("site", ""), "blog");
    // The check runs on the host's queue, behind the work the request put there. The route's
    // "tuln" start shows up in the session as the browser message logs.start.
    ASSERT_TRUE(
        host->queue().syncFor([&] { EXPECT_TRUE(sessions["blog"]->calls.contains("browser logs.start")); }, 10s));

    // A served site with an unknown process is refused with 400, whereas the unknown sites below
    // get 200 even for a start.
    const auto [refused, error] = post({{"site", "blog"}, {"process", "scheduler"}, {"action", "start"}});
    EXPECT_EQ(refused, 400);
    EXPECT_NE(error.dump().find("unknown process"), std::string::npos);

    // A parked folder that holds no site, a name that climbs out of one: the report of a site with nothing running.
    for (const QString& name : {QString("nowhere"), QString("..")}) {
        const auto [status, idle] = get("/cli/processes?site=" + QUrl::toPercentEncoding(name));
        ASSERT_EQ(status, 200);
        EXPECT_TRUE(idle["path"].is_null());
        // The fallback is true, so a report lacking the field fails here instead of passing as
        // unavailable.
        EXPECT_EQ(idle["app"].value("available", true), false);
        EXPECT_EQ(post({{"site", name.toStdString()}, {"process", "dev"}, {"action", "start"}}).first, 200);
        EXPECT_EQ(get("/cli/processes/output?site=" + QUrl::toPercentEncoding(name) + "&process=dev").first, 200);
    }
    // Only the first request made a session; two reads and a start for each unknown name added
    // none.
    EXPECT_EQ(sessionKeys(), QStringList{"blog"});
}

TEST_F(ProcessRoutes, AllReportsListSessionsInKeyOrderThenTheOtherAppServerSites) {
    get("/cli/processes?site=shop");
    get("/cli/processes?site=blog");
    // A session for a name that is no site (a page on a host nothing serves) is not listed as a site.
    host->startFreshPrompt("database.test", "hello", std::nullopt, std::nullopt, std::nullopt);
    // Waiting on the queue lets the fresh prompt finish first, so that "database" really has a
    // session when the list is requested.
    ASSERT_TRUE(host->queue().syncFor(
        [&] { EXPECT_TRUE(sessionKeys().contains("database")) << sessionKeys().join(",").toStdString(); }, 10s));
    // Makes both sites known to the app server manager, which supplies the sites that have no
    // Studio session.
    ASSERT_TRUE(manager->session("api"));
    ASSERT_TRUE(manager->session("shop"));
    auto [status, all] = get("/cli/processes/all");
    ASSERT_EQ(status, 200);
    QStringList order;
    for (const Json& site : all["sites"]) order.append(QString::fromStdString(site.value("site", "")));
    // "shop" was requested before "blog", so this is key order and not creation order. "api"
    // follows as an app server without a session, "shop" is not repeated, and "database" is left
    // out.
    EXPECT_EQ(order, (QStringList{"blog", "shop", "api"}));
    EXPECT_FALSE(all["sites"][2].contains("dev"));

    // With the Studio off only the app servers are consulted, and no session is made.
    setDevtoolsSwitchCacheForTesting(false);
    std::tie(status, all) = get("/cli/processes/all");
    order.clear();
    for (const Json& site : all["sites"]) order.append(QString::fromStdString(site.value("site", "")));
    // "blog" disappears because it has no app server, and "shop" now comes from the manager.
    EXPECT_EQ(order, (QStringList{"api", "shop"}));
    const auto [single, report] = get("/cli/processes?site=api");
    EXPECT_EQ(single, 200);
    EXPECT_EQ(report.size(), 2u) << report.dump();
    // The same three sessions as before: the request for "api" with the Studio off made no fourth.
    EXPECT_EQ(sessionKeys(), (QStringList{"blog", "database", "shop"}));
}

}  // namespace
}  // namespace plix
