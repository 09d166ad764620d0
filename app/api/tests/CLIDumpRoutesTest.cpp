// The command-line dumps and insights routes against the running server: entries filed in the Studio dump store,
// their selection by site, type, limit and cursor, the capture status and switch, clearing, and the insights report
// of a fixture store.
#include <gtest/gtest.h>

#include <QDir>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/foundation/AppState.h"
#include "app/foundation/PlixConfig.h"
#include "app/insights/RequestInsightsStore.h"
#include "app/insights/InsightsBatch.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "tests/support/GoldenFile.h"
#include "tests/support/SpinningProcess.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using apitest::curl;
using Json = platform::json::Value;

// Files payloads for two sites directly in the process-wide dump store and reads them back through
// the routes, so selection, counts and clearing can be checked against known entries. Ids and
// cursors continue across tests, which is why expected values are worked out from the sequence at
// the start of a test. Capture is switched through its own route, off at the end of SetUp, because
// replies report it. The last test takes the longer way: recorded batches are posted, the listing
// is compared with a stored text, and the command-line tool must print the same.
struct CLIDumpRoutesTest : apitest::RunningServer {
    apitest::RestoredSettings restoredSettings;  // first made, last gone
    RequestInsightsStore& insights = pipeline.store;
    QString blog, shop;

    void SetUp() override {
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
        // No site configuration is written here: the two sites are plain folders, named to the
        // server through the site_path of the entries filed for them.
        const QString root = QString::fromStdString(plix::testing::makeTempDir("sites"));
        blog = root + "/blog";
        shop = root + "/shop";
        QDir().mkpath(blog);
        QDir().mkpath(shop);
        // Clearing removes the entries of earlier tests. The tests still read the current sequence
        // and do not count from zero.
        DevtoolsDumpStore::shared().clearAll();
        startServer();
        // This is a request to the running server, so it can only follow startServer.
        setCapture(false);
    }

    void setCapture(bool on) {
        // A failed ASSERT leaves only this helper, not the test that called it; the test goes on
        // with the failure recorded.
        auto result = post("/cli/dumps/intercept", on ? R"({"enabled":true})" : R"({"enabled":false})");
        ASSERT_EQ(result.status, 200);
    }
    // Takes the payloads by value because it writes the site into each of them. The slash added
    // here comes back in a dump's site_path, while the site and path fields of the replies go
    // without it.
    void file(const QString& site, std::vector<Json> payloads) {
        for (Json& payload : payloads) payload["site_path"] = site.toStdString() + "/";
        DevtoolsDumpStore::shared().add(payloads, true, true);
    }
    // Hides the get of the base, which returns the whole HTTP result: here only the parsed body is
    // left, so a check of the status has to go through curl or post.
    Json get(const QString& path) { return Json::parse(curl({url(path)}).body.toStdString(), nullptr, false); }
    // Keeps the order of the reply, so comparing the lists checks the order as well as the
    // selection.
    QStringList ids(const QString& query) {
        QStringList out;
        const Json reply = get("/cli/dumps" + query);
        for (const Json& dump : reply["dumps"]) out << QString::fromStdString(dump["id"].get<std::string>());
        return out;
    }
    static Json payload(const char* type, const char* name = "") {
        Json p{{"payload_type", type}, {"request_id", "r1"}, {"data", Json::object()}};
        // Without a name the key is left out, not set to an empty text. Request and response
        // entries share one type and differ only by this name.
        if (*name) p["payload_name"] = name;
        return p;
    }
};

TEST_F(CLIDumpRoutesTest, EntriesBySiteTypeLimitAndCursor) {
    // Ids are d followed by the sequence number. If the sequence stands at 10, the first entry
    // filed here is d11 and id(8) is d18.
    const std::int64_t base = DevtoolsDumpStore::shared().currentSequence();
    auto id = [&](int n) { return "d" + QString::number(base + n); };
    // The order matters to the cases below: blog's entries become ids 1 to 7 in this order, and
    // shop's single dump becomes id 8.
    file(blog, {payload("dump"), payload("executed_query"), payload("cache_hit"), payload("cache_miss"),
                payload("request", "request"), payload("request", "response"), payload("log")});
    file(shop, {payload("dump")});

    const Json all = get("/cli/dumps");
    EXPECT_EQ(all["site"], Json(nullptr));
    EXPECT_EQ(all["requested"], Json(nullptr));
    // The cursor is the number of the newest entry, eight after the start, so passing it back as
    // after asks only for what comes later.
    EXPECT_EQ(all["cursor"], base + 8);
    EXPECT_EQ(all["capture"], Json::parse(R"({"intercepting":false,"cli":false})"));
    EXPECT_EQ(all["dumps"].size(), 8u);
    EXPECT_EQ(all["dumps"][0]["site_path"], blog.toStdString() + "/");
    EXPECT_EQ(all["notice"], Json(nullptr));

    // A type can be a group, in singular or plural and any case, or an exact payload type: cache
    // gives hit and miss, cache_miss only the latter, http both request and response. A limit
    // keeps the newest entries but lists them oldest first, so limit=2 gives 7 and 8. The encoded
    // plus in %2B1 reads as 1, and 0 or nothing leaves all eight. after excludes the number
    // itself: base + 6 starts at 7. A value that is no number is ignored.
    struct Case {
        QString query;
        QStringList ids;
    } cases[] = {
        {"?site=" + blog, {id(1), id(2), id(3), id(4), id(5), id(6), id(7)}},
        {"?site=SHOP", {id(8)}},  // the folder's name, ignoring case
        {"?site=&type=dumps", {id(1), id(8)}},  // an empty site is no site
        {"?type=QUERIES", {id(2)}},
        {"?type=cache", {id(3), id(4)}},
        {"?type=response", {id(6)}},
        {"?type=http", {id(5), id(6)}},
        {"?type=cache_miss", {id(4)}},
        {"?limit=2", {id(7), id(8)}},
        {"?limit=%2B1", {id(8)}},
        {"?limit=0&limit=", {id(1), id(2), id(3), id(4), id(5), id(6), id(7), id(8)}},
        {"?after=" + QString::number(base + 6), {id(7), id(8)}},
        {"?after=x", {id(1), id(2), id(3), id(4), id(5), id(6), id(7), id(8)}},
    };
    for (const Case& c : cases) EXPECT_EQ(ids(c.query), c.ids) << c.query.toStdString();

    // A site that resolves to nothing: no entries, the asked text kept, the cursor still the store's.
    const Json unknown = get("/cli/dumps?site=nowhere");
    EXPECT_EQ(unknown["site"], Json(nullptr));
    EXPECT_EQ(unknown["requested"], "nowhere");
    EXPECT_EQ(unknown["dumps"], Json::array());
    EXPECT_EQ(unknown["cursor"], base + 8);
    EXPECT_EQ(unknown["notice"], Json(nullptr));

    // Asking after the cursor while capture is on gives nothing and says why.
    setCapture(true);
    const Json newer = get("/cli/dumps?site=blog&type=logs&after=" + QString::number(base + 8));
    EXPECT_EQ(newer["dumps"], Json::array());
    EXPECT_EQ(newer["site"], blog.toStdString());
    // The ASSERT has to come first, since the next line reads the notice as text and it is null in
    // the replies above.
    ASSERT_TRUE(newer["notice"].is_string());
    EXPECT_NE(newer["notice"].get<std::string>().find("blog"), std::string::npos) << newer["notice"];
    setCapture(false);
}

TEST_F(CLIDumpRoutesTest, StatusSwitchAndClearing) {
    file(blog, {payload("dump"), payload("log")});
    file(shop, {payload("dump")});
    const Json status = get("/cli/dumps/status");
    EXPECT_EQ(status["intercepting"], false);
    EXPECT_EQ(status["preserve"], true);
    EXPECT_EQ(status["server"], "active");
    EXPECT_EQ(status["total"], 3);
    // Sites are listed by their folder path without the trailing slash, each with its own count: 2
    // for blog and 1 for shop add up to the total of 3.
    EXPECT_EQ(status["sites"], (Json::array({Json{{"path", blog.toStdString()}, {"name", "blog"}, {"count", 2}},
                                             Json{{"path", shop.toStdString()}, {"name", "shop"}, {"count", 1}}})));

    // Only a real boolean switches capture. The text "true", a missing key and a body that is not
    // JSON all get the same refusal.
    for (const char* refused : {R"({"enabled":"true"})", R"({})", "not json"}) {
        auto result = post("/cli/dumps/intercept", refused);
        EXPECT_EQ(result.status, 400) << refused;
        EXPECT_EQ(result.body, R"({"error":"pass enabled: true|false"})");
    }
    auto on = post("/cli/dumps/intercept", R"({"enabled":true})");
    EXPECT_EQ(Json::parse(on.body.toStdString())["intercepting"], true);
    // The route changes the state shared by the process, not a copy kept by the server.
    EXPECT_TRUE(AppState::shared().interceptDumps());
    // Switching on twice is no toggle: the second request also answers true.
    EXPECT_EQ(Json::parse(post("/cli/dumps/intercept", R"({"enabled":true})").body.toStdString())["intercepting"],
              true);
    setCapture(false);

    // A name that fits no site clears nothing. This differs from an absent site, which clears
    // everything, so a mistyped name does not empty the store.
    EXPECT_EQ(post("/cli/dumps/clear", R"({"site":"nowhere"})").body, R"({"cleared":0,"site":null})");
    EXPECT_EQ(Json::parse(post("/cli/dumps/clear", R"({"site":"blog"})").body.toStdString()),
              (Json{{"cleared", 2}, {"site", blog.toStdString()}}));
    EXPECT_EQ(get("/cli/dumps/status")["total"], 1);
    // A site that is no text, or an empty one, clears everything.
    EXPECT_EQ(post("/cli/dumps/clear", R"({"site":5})").body, R"({"cleared":1,"site":null})");
    EXPECT_EQ(get("/cli/dumps/status")["sites"], Json::array());
    // An empty body also asks for everything, but the request before it left the store empty, so
    // the count is 0.
    EXPECT_EQ(post("/cli/dumps/clear", "").body, R"({"cleared":0,"site":null})");
}

TEST_F(CLIDumpRoutesTest, InsightsReportOfTheStore) {
    // With nothing captured the report is still complete: counts of 0 and empty lists, with
    // thresholds and a text present for a reader to rely on.
    const Json report = get("/cli/insights");
    EXPECT_EQ(report["site"], Json(nullptr));
    EXPECT_EQ(report["requested"], Json(nullptr));
    EXPECT_EQ(report["analyzed"], 0);
    EXPECT_EQ(report["open"], 0);
    EXPECT_EQ(report["requests"], Json::array());
    EXPECT_EQ(report["issues"], Json::array());
    EXPECT_TRUE(report["thresholds"].is_object());
    EXPECT_TRUE(report["text"].is_string());
    // The report's cursor is the number the dump store stands at, the same sequence the dumps
    // route counts in.
    EXPECT_EQ(report["cursor"], DevtoolsDumpStore::shared().currentSequence());

    file(blog, {payload("dump")});
    const Json forBlog = get("/cli/insights?site=blog");
    EXPECT_EQ(forBlog["site"], blog.toStdString());
    EXPECT_EQ(forBlog["requested"], "blog");
    // requested tells two cases with a null site apart: here it holds the name that was not found,
    // while in the first report nothing was asked and it is null too.
    const Json unknown = get("/cli/insights?site=nowhere");
    EXPECT_EQ(unknown["site"], Json(nullptr));
    EXPECT_EQ(unknown["requested"], "nowhere");
    // "all" wins over a site.
    const Json everything = get("/cli/insights?site=blog&all=1");
    EXPECT_EQ(everything["site"], Json(nullptr));
    EXPECT_EQ(everything["requested"], Json(nullptr));
}

// The batches the real dump loader posted for a page of a small framework application (recorded through nginx
// and php-fpm by the web stack's tests): posted again, listed as the text coding agents read, and printed by the
// product's command-line tool.
TEST_F(CLIDumpRoutesTest, EntriesOfTheLoadersBatchesAsText) {
    // Takes in each batch at one fixed instant and ignores the time it is handed, so the text
    // compared with the stored file does not change with the clock. It is set before the first
    // post.
    server->payloads().insightsSubmit = [this](InsightsBatch batch, QDateTime) {
        insights.ingest(batch, std::chrono::system_clock::time_point(std::chrono::seconds(1797674400)));
    };
    const Json bodies = Json::parse(plix::testing::readGoldenFile(PLIX_API_FIXTURES "/loader-shop-batches.json"));
    ASSERT_TRUE(bodies.is_array() && !bodies.empty());
    // Posted one after the other in recorded order, since ids and the order of the listing follow
    // arrival.
    for (const Json& body : bodies) ASSERT_EQ(post("/payloads", QString::fromStdString(body.dump())).status, 200);
    // A summary may appear only after the posts are answered, so the test waits for one before it
    // reads the listing.
    ASSERT_TRUE(apitest::waitFor([&] { return !insights.snapshot().summaries.empty(); }));

    const Json listed = get("/cli/dumps?site=shop");
    ASSERT_TRUE(listed["text"].is_string()) << listed.dump();
    const std::string text = listed["text"].get<std::string>();
    // The ids and the cursor follow the process-wide sequence; the text holds neither.
    plix::testing::expectGolden(PLIX_API_FIXTURES "/loader-shop-entries.txt", text + "\n");
    // Without a type filter session queries are counted; with one they are listed. Several sites name theirs.
    EXPECT_NE(get("/cli/dumps?site=shop&type=query")["text"].get<std::string>().find("[query]"), std::string::npos);
    EXPECT_NE(get("/cli/dumps")["text"].get<std::string>().find("\xE2\x94\x80\xE2\x94\x80 shop: GET /posts"),
              std::string::npos);
    // For an unknown site the text is empty but still a text, not null.
    EXPECT_EQ(get("/cli/dumps?site=nowhere")["text"], "");

    // The configuration still says port 0. The tool is a process of its own and learns the address
    // from the configuration, so the port the server really got is written there first.
    PlixConfig::update([this](PlixConfig& config) { config.apiPort = server->port(); });
    const auto run = plix::testing::runSpinning(PLIX_TOOL, {"insights:list", "--site=shop"}, 60000);
    EXPECT_EQ(run.code(), 0) << run.standardError.toStdString();
    // The tool prints the route's text unchanged and then the cursor, which is read after the run;
    // an entry filed in between would make the two differ.
    EXPECT_EQ(run.standardOutput.toStdString(),
              text + "\ncursor: " + std::to_string(DevtoolsDumpStore::shared().currentSequence()) + "\n");
}

}  // namespace
