// Page reports through the running internal API server into the host: a report with the site's own Origin is
// stored and shown, a later good request clears it, another site's page is refused, and the command-line route
// reads the error with its context. Also the prompts and widget versions that come from outside the browsers.
#include <gtest/gtest.h>

#include <QDir>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/base/TessikConfig.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/host/DevtoolsStudioHost.h"
#include "app/studio/host/tests/HostFixture.h"
#include "app/studio/host/tests/StudioServer.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using hosttest::Host;
using hosttest::RecordingSocket;
using Json = platform::json::Value;

// Requests go by curl over loopback to a real API server, while browsers and sessions stay the
// recording ones of the base fixture. Each test therefore checks both sides: the HTTP answer and
// what reached the sockets.
class PageReports : public Host {
protected:
    // The base set-up comes first because the server started below is handed the host inherited
    // from it.
    void SetUp() override {
        Host::SetUp();
        // Only a site's own pages may report: the two sites the reports come from are sites, in a parked folder, so
        // that their errors are a site's too.
        TessikConfig config = TessikConfig::defaults();
        config.paths = {TessikConfig::folder() + "Sites"};
        QDir().mkpath(TessikConfig::folder());
        plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
        apitest::makeSite("shop");
        apitest::makeSite("blog");
        server = hosttest::startStudioServer(host);
        // A fatal failure here skips the test body, so no test sends requests to a port that is
        // not being served. TearDown still runs.
        ASSERT_EQ(server->status(), ServiceStatus::active);
    }
    void TearDown() override { server->stop(); }
    // Posts the body exactly as given, so a test can send fields of the wrong kind, and returns
    // only the HTTP status. The Origin header is the one thing that tells the site's own page from
    // a foreign one.
    int report(const QString& origin, const QString& body) {
        const QString address = "http://127.0.0.1:" + QString::number(server->port()) + "/ai-context";
        return apitest::curl(
                   {"-H", "Origin: " + origin, "-H", "Content-Type: application/json", "--data-binary", body, address})
            .status;
    }
    // Parsing runs with exceptions off: an answer that is not JSON fails the caller's comparison
    // instead of throwing out of the test.
    Json siteError(const QString& site) {
        const auto answer =
            apitest::curl({"http://127.0.0.1:" + QString::number(server->port()) + "/cli/site/error?site=" + site});
        return Json::parse(answer.body.toStdString(), nullptr, false);
    }
    // Drains before reading, so that messages still queued for the socket are counted. The list is
    // cumulative since the last clear of texts, which is why tests compare growing sizes.
    QList<Json> contextErrors(const RecordingSocket& socket) {
        drain();
        QList<Json> out;
        for (const std::string& text : socket.texts)
            if (Json m = Json::parse(text); m.value("type", "") == "context.error") out.append(m);
        return out;
    }

    apitest::RestoredSettings restoredSettings;
    // Declared in the derived class, so it is destroyed before the host it serves.
    std::unique_ptr<InternalAPIServer> server;
};

TEST_F(PageReports, TheSitesOwnPageStoresAnErrorAGoodRepeatClearsItAndAnotherSiteIsRefused) {
    auto widget = browser("shop.test");
    // Drops what the browser got on attaching, so the counts below start at zero.
    widget->texts.clear();
    // The method and path, POST /checkout, are what a later success must repeat to clear this
    // error.
    const QString failed = R"({"site": "shop.test", "context": {"route": "/checkout", "title": "Checkout"},
        "error": {"message": "Undefined index: cart", "request": {"method": "POST", "path": "/checkout"}},
        "request": {"method": "POST", "path": "/checkout", "status": 500, "pageLoad": false}})";
    EXPECT_EQ(report("http://shop.test", failed), 200);
    ASSERT_EQ(contextErrors(*widget).size(), 1);
    EXPECT_EQ(contextErrors(*widget)[0]["error"]["message"], "Undefined index: cart");
    // The report named shop.test and the lookup uses shop, yet both meet in one record. The error
    // comes back whole under "exception", with its inner request, while the outer request with
    // status 500 is not part of the answer.
    EXPECT_EQ(siteError("shop"),
              (Json{{"site", "shop"},
                    {"exception",
                     {{"message", "Undefined index: cart"}, {"request", {{"method", "POST"}, {"path", "/checkout"}}}}},
                    {"context", {{"route", "/checkout"}, {"title", "Checkout"}}}}));

    // Another site's page can neither plant nor clear it.
    EXPECT_EQ(report("http://evil.test", R"({"site": "shop.test", "error": {"message": "planted"}, "context": {}})"),
              403);
    // Sent from the site's own page this would be a successful page load; the foreign Origin alone
    // gets it refused.
    EXPECT_EQ(report("http://evil.test",
                     R"({"site": "shop.test", "context": {}, "request": {"pageLoad": true, "status": 200}})"),
              403);
    // A background request elsewhere leaves it; a newer page context does not replace the error's own.
    EXPECT_EQ(
        report(
            "http://shop.test",
            R"({"site": "shop.test", "context": {"route": "/"}, "request": {"method": "GET", "path": "/ping", "status": 200, "pageLoad": false}})"),
        200);
    // Still the one message from the first report: neither the two refusals nor the /ping success
    // added any.
    EXPECT_EQ(contextErrors(*widget).size(), 1) << "nothing sent";
    // The /ping report carried the route "/", but the context stored with the error stays
    // /checkout.
    EXPECT_EQ(siteError("shop")["context"], (Json{{"route", "/checkout"}, {"title", "Checkout"}}));

    // The failed request done again, with success: cleared, and the widget told.
    EXPECT_EQ(
        report(
            "http://shop.test",
            R"({"site": "shop.test", "context": {"route": "/done"}, "request": {"method": "POST", "path": "/checkout", "status": 200, "pageLoad": false}})"),
        200);
    // One message for the error and one for its clearing. The size is asserted fatally because
    // index 1 is read next.
    ASSERT_EQ(contextErrors(*widget).size(), 2);
    EXPECT_EQ(contextErrors(*widget)[1], (Json{{"type", "context.error"}, {"error", nullptr}}));
    EXPECT_EQ(siteError("shop"), (Json{{"site", "shop"}, {"exception", nullptr}, {"context", {{"route", "/done"}}}}))
        << "without an error the latest page context";
    std::optional<Json> latest;
    // The host's state is read on its own queue, and the result is used only after onQueue
    // returns.
    onQueue([&] { latest = host->latestPageContext("shop"); });
    EXPECT_EQ(latest, (Json{{"route", "/done"}}));
}

TEST_F(PageReports, AnErrorForASiteWithoutASessionIsKeptForTheBrowserThatOpensLater) {
    EXPECT_EQ(report("http://blog.test",
                     R"({"site": "blog.test", "context": "not an object", "error": {"message": "boom"}})"),
              200);
    // A context that is not an object does not spoil the report: the error is stored and the
    // context is answered as null.
    EXPECT_EQ(siteError("blog"), (Json{{"site", "blog"}, {"exception", {{"message", "boom"}}}, {"context", nullptr}}));
    auto widget = browser("blog.test");
    // The texts are not cleared here on purpose of the check: the message comes from attaching,
    // since the report was made before this browser existed.
    ASSERT_EQ(contextErrors(*widget).size(), 1);
    EXPECT_EQ(contextErrors(*widget)[0]["error"], (Json{{"message", "boom"}}));
}

TEST_F(Host, AFreshPromptKeepsAnEarlierPreviewAddressAndTheWidgetVersionReachesEverySession) {
    onQueue([&] { session("shop")->previewBaseUrl = "http://shop.test/first"; });
    onQueue([&] {
        // The mixed-case "Shop.test" lands in the session made above under "shop". Its second
        // address must lose against the one already set.
        host->startFreshPrompt("Shop.test", "Fix it", QString("claude"), QString("claude-x"),
                               QString("http://shop.test/second"));
    });
    onQueue([&] { host->startFreshPrompt("blog", "Fix that", std::nullopt, std::nullopt, QString("")); });
    auto shop = sessions["shop"], blog = sessions["blog"];
    EXPECT_EQ(shop->previewBaseUrl, "http://shop.test/first");
    EXPECT_TRUE(shop->pendingFreshConversation);
    EXPECT_EQ(shop->pendingPrompts,
              (QList<DevtoolsSessionOperations::Prompt>{{"Fix it", "claude", QString("claude-x")}}));
    EXPECT_EQ(blog->previewBaseUrl, std::nullopt) << "an empty address is none";
    // The two missing values differ once stored: the first becomes empty text, the second stays
    // absent.
    EXPECT_EQ(blog->pendingPrompts, (QList<DevtoolsSessionOperations::Prompt>{{"Fix that", "", std::nullopt}}));

    auto a = browser("shop.test"), b = browser("blog.test");
    a->texts.clear();
    b->texts.clear();
    host->broadcastBundleVersion("1.4.0");
    drain();
    for (auto* socket : {a.get(), b.get()}) {
        // Exactly one message each, which holds only because the texts were cleared after both
        // browsers had attached.
        ASSERT_EQ(socket->texts.size(), 1);
        EXPECT_EQ(Json::parse(socket->texts[0]), (Json{{"type", "devtools.bundle"}, {"version", "1.4.0"}}));
    }
}

}  // namespace
}  // namespace plix
