// The routes the MCP server reads against the running server: the served sites with their addresses, PHP versions
// and links; the Insights tool's text of a named site, the very text the Studio's agent gets; and a site's log
// entries through the real log reader on the distribution's PHP.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "PlixBuildInfo.h"
#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/api/tests/StudioHostStub.h"
#include "app/base/Paths.h"
#include "app/php/records/PhpVersion.h"
#include "app/services/PrivilegedService.h"
#include "app/insights/RequestInsightsStore.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/host/DevtoolsDumpTool.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using apitest::curl;
using Json = platform::json::Value;

// Checks, over real HTTP, the replies that hand agent tools their view of a site, with two parked
// folders, blog and shop, as the sites. SetUp writes the settings and the site configuration first
// and starts the server last; a test then adds its own state, such as a certificate, dumps or log
// files, and compares whole replies. The dump store is one object shared by the process, so
// entries filed directly in it are seen by the running server. The expected Insights texts come
// from calling the tool's own function in the test, with the same arguments the route was given.
struct CLIAgentRoutesTest : apitest::RunningServer {
    apitest::RestoredSettings restoredSettings;  // first made, last gone
    // A reference, not a second store: the base part of the fixture is built before this member,
    // so pipeline exists when it is bound.
    RequestInsightsStore& insights = pipeline.store;
    QString parked;

    void SetUp() override {
        // The real resources: the log reader is one of them.
        qputenv("PLIX_RESOURCES_DIR", PLIX_SOURCE_RESOURCES_DIR);
        // Port 0 lets the system pick a free port, so the test cannot collide with a server that
        // already runs. It has to be written before startServer.
        PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
        parked = QString::fromStdString(plix::testing::makeTempDir("parked"));
        TessikConfig config = TessikConfig::defaults();
        // Every folder made below this path becomes a site: parked/blog is expected back as
        // blog.test, with no entry of its own in the configuration.
        config.paths = {parked};
        QDir().mkpath(TessikConfig::folder());
        plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
        for (const char* name : {"blog", "shop"}) QDir().mkpath(parked + '/' + name);
        // The store outlives a single test, so entries left by an earlier one would show up in the
        // texts compared here.
        DevtoolsDumpStore::shared().clearAll();
        startServer();
    }
};

TEST_F(CLIAgentRoutesTest, SitesCarryTheirAddressesPhpVersionsFoldersAndLinks) {
    QDir().mkpath(TessikConfig::folder() + "Certificates");
    // The content is no real certificate, yet shop is expected as secured with an https address: a
    // file named after the host is enough. blog has none and stays on http.
    plix::testing::writeFile((TessikConfig::folder() + "Certificates/shop.test.crt").toStdString(), "cert");
    // The link store points at the folder shop. It must appear among shop's links and not as a
    // third site.
    ASSERT_TRUE(QFile::link(parked + "/shop", parked + "/store"));
    // The version depends on the machine the test runs on, so it is asked for and not written
    // down.
    const QString php = TessikSiteLoader().activePhpVersion();

    const apitest::HttpResult reply = get("/cli/sites");
    ASSERT_EQ(reply.status, 200);
    // The whole object is compared, so an extra key such as webServerNote would fail here too.
    // path ends in a slash and folder does not; blog comes before shop.
    EXPECT_EQ(body(reply), (Json{{"tld", "test"},
                                 {"sites",
                                  {Json{{"name", "blog"},
                                        {"host", "blog.test"},
                                        {"url", "http://blog.test"},
                                        {"secured", false},
                                        {"phpVersion", php.toStdString()},
                                        {"path", (parked + "/blog/").toStdString()},
                                        {"folder", (parked + "/blog").toStdString()},
                                        {"links", Json::array()}},
                                   Json{{"name", "shop"},
                                        {"host", "shop.test"},
                                        {"url", "https://shop.test"},
                                        {"secured", true},
                                        {"phpVersion", php.toStdString()},
                                        {"path", (parked + "/shop/").toStdString()},
                                        {"folder", (parked + "/shop").toStdString()},
                                        {"links", {"store"}}}}}}));

    // Beside another account's web server the list says what the sites' addresses show, for the tools to say it.
    apitest::QuietService nginx(QStringLiteral("Nginx"));
    // The note depends on the state of the web server's service: with this error and its text the
    // list carries it, and once the same service is active the key is gone altogether, not just
    // empty.
    nginx.setStatus(ServiceStatus::error, runByAnotherAccountText(QStringLiteral("Nginx")));
    QList<Service*> services{&nginx};
    // The function refers to the local list, which points to the local service, so the status
    // change below reaches the server without setting the function again.
    server->managedServices = [&] { return services; };
    EXPECT_EQ(body(get("/cli/sites")).value("webServerNote", std::string()),
              "The web server on this computer is another account's: this account's Plix serves none of these sites, "
              "and their addresses show that account's pages until its Plix stops.");
    nginx.setStatus(ServiceStatus::active);
    EXPECT_FALSE(body(get("/cli/sites")).contains("webServerNote"));
    // The server outlives this test body while nginx and services do not, so the function that
    // refers to them is replaced before they go.
    server->managedServices = [] { return QList<Service*>{}; };
}

TEST_F(CLIAgentRoutesTest, TheInsightsToolTextOfASiteIsTheStudioAgentsText) {
    // Three kinds of payload share the request id r1, so they belong to one request of the site.
    std::vector<Json> payloads{
        Json{{"payload_type", "dump"}, {"request_id", "r1"}, {"data", {{"cli_content", "array:1 [ \"cart\" => 3 ]"}}}},
        Json{{"payload_type", "executed_query"},
             {"request_id", "r1"},
             {"data", {{"sql", "select * from carts where id = ?"}, {"time", 1.5}, {"connection_name", "sqlite"}}}},
        Json{{"payload_type", "log"},
             {"request_id", "r1"},
             {"data", {{"level", "warning"}, {"message", "Cart is empty"}}}}};
    // This path ties an entry to its site. It has the trailing slash, the same form that is passed
    // to the tool below.
    for (Json& payload : payloads) payload["site_path"] = (parked + "/shop/").toStdString();
    DevtoolsDumpStore::shared().add(payloads, true, true);

    // Makes the expected text from the same stores. capture has to repeat the state of the switch
    // at the time of the request, false after the first post and true after the second, since the
    // text says when capturing is off.
    auto studioText = [&](const Json& args, bool capture) {
        return DevtoolsDumpTool::answer("shop", (parked + "/shop/").toStdString(), args, {capture, false},
                                        DevtoolsDumpStore::shared(), insights);
    };
    ASSERT_EQ(post("/cli/dumps/intercept", R"({"enabled":false})").status, 200);
    // The name is written with a capital and the domain ending, and the reply gives it as shop.
    // Without args the tool gets an empty object.
    const apitest::HttpResult off = post("/cli/insights/tool", R"({"site":"Shop.test"})");
    ASSERT_EQ(off.status, 200);
    EXPECT_EQ(body(off)["site"], "shop");
    EXPECT_EQ(body(off)["text"], *studioText(Json::object(), false));
    // Switching capture off does not hide what was captured before: the text opens with the notice
    // and still holds the log entry.
    EXPECT_TRUE(body(off)["text"].get<std::string>().starts_with(
        "Runtime context is off, so Plix is not capturing anything for shop."));
    EXPECT_NE(body(off)["text"].get<std::string>().find("Cart is empty"), std::string::npos);

    ASSERT_EQ(post("/cli/dumps/intercept", R"({"enabled":true})").status, 200);
    // A limit that is no number is still answered with 200 and a text, whereas the unknown view
    // further down is refused with 400.
    for (const Json& args :
         {Json{{"type", "log"}}, Json{{"view", "issues"}, {"all_requests", true}}, Json{{"limit", "x"}}}) {
        const apitest::HttpResult on =
            post("/cli/insights/tool", QString::fromStdString(Json{{"site", "shop"}, {"args", args}}.dump()));
        ASSERT_EQ(on.status, 200) << args.dump();
        EXPECT_EQ(body(on)["text"], *studioText(args, true)) << args.dump();
    }
    // A site with nothing captured gets the nothing-yet text of its own.
    EXPECT_EQ(body(post("/cli/insights/tool", R"({"site":"blog"})"))["text"],
              *DevtoolsDumpTool::answer("blog", (parked + "/blog/").toStdString(), Json::object(), {true, false},
                                        DevtoolsDumpStore::shared(), insights));

    // A request the tool cannot answer gives 400, a site that is not known gives 404. The name
    // ../shop is looked up as a name and not followed as a path, although it could lead to a
    // folder.
    struct Refusal {
        QString body;
        int status;
        std::string error;
    } refusals[] = {
        {R"({"site":"shop","args":{"view":"tree"}})", 400, R"(Unknown view "tree". Use "entries" or "issues".)"},
        {R"({"args":{}})", 400, "missing site"},
        {R"({"site":"../shop"})", 404, "../shop is not a site Plix manages."},
        {R"({"site":"nowhere"})", 404, "nowhere is not a site Plix manages."},
    };
    for (const Refusal& r : refusals) {
        const apitest::HttpResult refused = post("/cli/insights/tool", r.body);
        EXPECT_EQ(refused.status, r.status) << r.body.toStdString();
        // Comparing the whole body shows that a refusal holds the error and nothing else.
        EXPECT_EQ(body(refused), (Json{{"error", r.error}})) << r.body.toStdString();
    }
}

TEST_F(CLIAgentRoutesTest, SiteLogsAreReadByTheLogReaderNewestFirst) {
    // The links to the installed PHP versions go into this folder, so it is made first. The check
    // after it stops the test with a clear reason when php82 is absent, before the log reader is
    // asked for anything.
    QDir().mkpath(Paths::shared().baseDir + "/bin");
    linkDistributionPhpVersions();
    ASSERT_TRUE(QFileInfo::exists(Paths::shared().baseDir + "/bin/php82")) << "php8.2 is needed (install-deps)";
    QDir().mkpath(parked + "/shop/storage/logs");
    // The lines are written oldest first, one second apart, so the expected order is the reverse
    // of the file. The middle line ends in JSON, which has to be split from its message.
    plix::testing::writeFile((parked + "/shop/storage/logs/app.log").toStdString(),
                             "[2026-01-02 10:00:00] local.INFO: Checkout started\n"
                             "[2026-01-02 10:00:01] local.ERROR: Payment failed {\"order\":7}\n"
                             "[2026-01-02 10:00:02] local.INFO: Checkout ended\n");

    const Json all = body(get("/cli/site/logs?site=shop"));
    ASSERT_EQ(all["files"].size(), 1u) << all.dump();
    EXPECT_EQ(all["files"][0]["name"], "app.log");
    EXPECT_EQ(all["total"], 3);
    ASSERT_EQ(all["entries"].size(), 3u);
    EXPECT_EQ(all["entries"][0]["message"], "Checkout ended");
    EXPECT_EQ(all["entries"][1]["level"], "ERROR");
    EXPECT_EQ(all["entries"][1]["file"], "app.log");
    EXPECT_EQ(all["entries"][1]["datetime"], "2026-01-02 10:00:01");
    // The context is given as the text found in the line, not as a parsed object.
    EXPECT_EQ(all["entries"][1]["context"], "{\"order\":7}");

    // Each query is added to the request for shop. The level and the searched text ignore case:
    // checkout finds both Checkout lines and limit=1 keeps the newer, "Checkout ended". A limit of
    // 0 still gives one entry, neither none nor the full list.
    struct Case {
        QString query;
        std::vector<std::string> messages;
    } cases[] = {
        {"&levels=error", {"Payment failed"}},
        {"&query=checkout&limit=1", {"Checkout ended"}},
        {"&file=app.log&limit=2", {"Checkout ended", "Payment failed"}},
        {"&limit=0", {"Checkout ended"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> messages;
        const Json reply = body(get("/cli/site/logs?site=shop" + c.query));
        for (const Json& entry : reply["entries"]) messages.push_back(entry["message"]);
        EXPECT_EQ(messages, c.messages) << c.query.toStdString();
    }

    // blog has no log folder. That is an answer with empty lists and not an error.
    const Json blog = body(get("/cli/site/logs?site=blog"));
    EXPECT_EQ(blog["files"], Json::array());
    EXPECT_EQ(blog["entries"], Json::array());
    // A file that is not among the site's logs is 404, while a request that names no site at all
    // is 400.
    EXPECT_EQ(get("/cli/site/logs?site=shop&file=other.log").status, 404);
    EXPECT_EQ(get("/cli/site/logs").status, 400);
    EXPECT_EQ(body(get("/cli/site/logs?site=nowhere")), (Json{{"error", "nowhere is not a site Plix manages."}}));

    // A folder with capitals is the site of its lower-case name, however the name is written.
    QDir().mkpath(parked + "/BlogApp/storage/logs");
    plix::testing::writeFile((parked + "/BlogApp/storage/logs/app.log").toStdString(),
                             "[2026-01-02 10:00:00] local.INFO: Capital page\n");
    for (const char* site : {"blogapp", "BlogApp", "blogapp.test"}) {
        const Json capital = body(get(QStringLiteral("/cli/site/logs?site=") + site));
        // An error reply has no entries; reading it with an empty default makes the check fail
        // with the reply printed, before the first entry is touched.
        ASSERT_EQ(capital.value("entries", Json::array()).size(), 1u) << site << capital.dump();
        EXPECT_EQ(capital["entries"][0]["message"], "Capital page") << site;
    }
}

}  // namespace
