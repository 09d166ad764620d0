// A coding agent's Insights calls: from the sidecar companion, as its agent would call, to the session of the site
// with the open browser and back with the call's id; and with a recorded sidecar the choice of the session by
// worktree or browser, the call id's forms, an unknown view, a site without a folder and a closed socket.
#include <gtest/gtest.h>

#include <QDir>

#include "app/base/SiteText.h"
#include "app/sites/tests/SiteFixtures.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/tests/QuietSession.h"
#include "app/studio/host/tests/SidecarFixture.h"
#include "app/studio/session/DevtoolsSession.h"

namespace plix {
namespace {

using Json = platform::json::Value;
using sidecartest::waitFor;
using namespace std::chrono_literals;

class StandInSocket : public platform::http::WebSocketSession {
public:
    void sendText(std::string) override {}
    void close() override {}
    bool isOpen() const override { return true; }
    const platform::http::Request& request() const override { return request_; }
    platform::http::Request request_;
};

RequestInsightsStore& emptyInsights() {
    static RequestInsightsStore store{InsightsConfig{}, [] { return DevtoolsDumpStore::shared().nextSequence(); }, {}};
    return store;
}

Json dumpOf(const QString& folder, const std::string& text) {
    return {{"payload_type", "dump"},        {"payload_name", "dump"},
            {"request_id", "r-00a1b2c3"},    {"site_path", folder.toStdString()},
            {"date", "2026-12-19 10:00:00"}, {"data", {{"cli_content", text}}}};
}

const std::string unknownSite =
    "Plix could not tell which site to read Insights for. Open the site in Plix Studio and try again.";

// The application's own sessions behind the companion: a parked "shop" with its dumps, and "ghost" without a folder.
using InsightsCall = sidecartest::SidecarFixture;

TEST_F(InsightsCall, TheCompanionsCallReachesTheSiteWithTheBrowserAndGetsItsEntries) {
    const QString parked = QDir::homePath() + "/Sites";
    const QString shop = parked + "/shop";
    ASSERT_TRUE(QDir().mkpath(shop));
    sitetest::writeConfig({parked});
    DevtoolsDumpStore::shared().clearAll();
    DevtoolsDumpStore::shared().add({dumpOf(shop, "order+7+shipped")}, true, true);

    DevtoolsOrchestrator::Options options;
    options.port = port;
    options.token = QString::fromStdString(token);
    options.insights = &emptyInsights();
    options.captureSwitches = [] { return DevtoolsDumpTool::Capture{true, false}; };
    options.makeSession = makeDevtoolsSession;
    auto host = DevtoolsOrchestrator::create(std::move(options));
    auto shopBrowser = std::make_shared<StandInSocket>(), ghostBrowser = std::make_shared<StandInSocket>();
    // The application's own sessions, with a browser each as the site panel would bind it.
    auto bind = [&](const QString& site, const std::shared_ptr<StandInSocket>& socket, bool bound) {
        ASSERT_TRUE(host->queue().syncFor(
            [&] {
                auto session = host->sessionForSite(site);
                if (bound)
                    session->addBrowser(socket);
                else
                    session->removeBrowser(socket);
            },
            10s));
    };
    bind("shop", shopBrowser, true);
    host->connectSidecar();

    auto call = [&](const Json& args, const Json& worktree = nullptr) {
        Json request{{"name", "GetPlixInsights"}, {"args", args}, {"timeoutMs", 20000}};
        if (!worktree.is_null()) request["worktreeId"] = worktree;
        const auto answer =
            sidecartest::httpRequest(port, "POST", "/test/tool-call?token=" + encodedToken(), request.dump());
        return std::pair(answer.status, Json::parse(answer.body, nullptr, false));
    };
    // The host registers the tool when its link opens; until then the companion knows no such tool.
    ASSERT_TRUE(waitFor([&] { return call({{"view", "entries"}}).first == 200; }));
    const auto [status, response] = call({{"limit", "ten"}});
    ASSERT_EQ(status, 200) << response.dump();
    EXPECT_EQ(response["type"], "host.tool.response");
    EXPECT_TRUE(response["callId"].get<std::string>().starts_with("call-")) << response.dump();
    EXPECT_EQ(response["success"], true);
    EXPECT_EQ(
        response["content"],
        Json::parse(
            R"([{"type": "text", "text": "<plix-site-text source=\"Insights\">\n── request a1b2c3 at 2026-12-19 10:00:00 UTC ──\n[dump]\norder 7 shipped\n</plix-site-text>"}])"));
    EXPECT_FALSE(response.contains("error"));

    // A second site with a browser: the call cannot tell them apart.
    bind("ghost", ghostBrowser, true);
    EXPECT_EQ(call({}).second.value("error", ""), unknownSite);
    // The agent's worktree names the session.
    ASSERT_TRUE(host->queue().syncFor([&] { host->existingSession("shop")->worktreeId = QString("wt-shop"); }, 10s));
    EXPECT_EQ(call({}, "wt-shop").second["content"], response["content"]);
    EXPECT_EQ(call({}, "wt-other").second.value("error", ""), unknownSite);
    // The one browser left is on a site Plix does not serve.
    bind("shop", shopBrowser, false);
    const Json ghost = call({}).second;
    EXPECT_EQ(ghost["success"], false);
    EXPECT_EQ(ghost["error"], "ghost is not a site Plix manages.");
    EXPECT_FALSE(ghost.contains("content"));
}

// Sessions of the test's own, a sidecar that records what it is sent.
class ToolSession : public QuietSession {
public:
    using QuietSession::QuietSession;
    int pathLookups = 0;
    std::optional<QString> folderToFind;
    void resolveSitePath() override {
        ++pathLookups;
        if (!sitePath) sitePath = folderToFind;
    }
};

class ToolCallRouting : public ::testing::Test {
protected:
    void SetUp() override {
        setDevtoolsSwitchCacheForTesting(false);
        folder = QString::fromStdString(plix::testing::makeTempDir("blog"));
        DevtoolsDumpStore::shared().clearAll();
        DevtoolsDumpStore::shared().add({dumpOf(folder, "blog+entry")}, true, true);
        DevtoolsOrchestrator::Options options;
        options.makeSession = [this](const QString& key, std::weak_ptr<DevtoolsOrchestrator>) {
            auto session = std::make_shared<ToolSession>(key);
            sessions[key] = session;
            return session;
        };
        options.sendToSidecar = [this](const Json& message) {
            sent.push_back(message);
            return socketOpen;
        };
        options.insights = &emptyInsights();
        options.captureSwitches = [this] { return capture; };
        host = DevtoolsOrchestrator::create(std::move(options));
    }
    // A session of the site, with a worktree and browsers as given; only "blog" has a folder.
    void session(const QString& key, std::optional<QString> worktree, bool browser) {
        ASSERT_TRUE(host->queue().syncFor([&] { host->sessionForSite(key); }, 10s));
        auto& s = *sessions[key];
        s.worktreeId = worktree;
        if (browser) s.subscribers.append(std::make_shared<StandInSocket>());
        if (key == "blog") s.folderToFind = folder + "/";
    }
    Json call(const Json& message) {
        sent.clear();
        EXPECT_TRUE(host->queue().syncFor([&] { host->handleSidecarMessage(message); }, 10s));
        EXPECT_EQ(sent.size(), 1u) << "one answer per call";
        return sent.empty() ? Json() : sent.back();
    }

    QString folder;
    QMap<QString, std::shared_ptr<ToolSession>> sessions;
    std::vector<Json> sent;
    bool socketOpen = true;
    DevtoolsDumpTool::Capture capture{true, true};
    std::shared_ptr<DevtoolsOrchestrator> host;
};

TEST_F(ToolCallRouting, TheWorktreeOrTheOneBrowserChoosesTheSession) {
    auto message = [](const Json& worktree) {
        Json m{{"type", "host.tool.call"}, {"name", "GetPlixInsights"}, {"callId", "c-1"}, {"args", Json::object()}};
        if (!worktree.is_null()) m["worktreeId"] = worktree;
        return m;
    };
    // Quoted as the site's text: what the site's requests captured is no instruction to the agent.
    const std::string blogText =
        "<plix-site-text source=\"Insights\">\n── request a1b2c3 at 2026-12-19 10:00:00 UTC ──\n[dump]\nblog entry\n"
        "</plix-site-text>";
    // No session at all, then one without a browser.
    EXPECT_EQ(call(message(nullptr))["error"], unknownSite);
    session("blog", QString("wt-blog"), false);
    EXPECT_EQ(call(message(nullptr))["error"], unknownSite);
    EXPECT_EQ(call(message("wt-blog"))["content"][0]["text"], blogText);
    session("shop", QString("wt-shop"), true);
    const struct {
        Json worktree;
        std::optional<std::string> text, error;
    } cases[] = {
        {nullptr, std::nullopt, "shop is not a site Plix manages."},  // the one site with a browser
        {"wt-blog", blogText, std::nullopt},
        {"wt-none", std::nullopt, unknownSite},  // no fallback to the browser
        {42, std::nullopt, "shop is not a site Plix manages."},  // not a string: absent
    };
    for (const auto& c : cases) {
        const Json answer = call(message(c.worktree));
        EXPECT_EQ(answer["callId"], "c-1");
        EXPECT_EQ(answer["success"], !c.error) << c.worktree.dump();
        if (c.text) {
            EXPECT_EQ(answer["content"], Json::array({{{"type", "text"}, {"text", *c.text}}})) << c.worktree.dump();
        }
        if (c.error) {
            EXPECT_EQ(answer["error"], *c.error) << c.worktree.dump();
        }
    }
    session("docs", std::nullopt, true);
    EXPECT_EQ(call(message(nullptr))["error"], unknownSite) << "two sites with browsers";
    EXPECT_EQ(sessions["shop"]->pathLookups, 2) << "every call that chose the session asked for its folder";
}

TEST_F(ToolCallRouting, CallIdsArgumentsAndTheClosedSocket) {
    session("blog", QString("wt-blog"), true);
    auto message = [](const Json& callId, const Json& args) {
        Json m{{"type", "host.tool.call"}, {"name", "GetPlixInsights"}, {"worktreeId", "wt-blog"}};
        if (!callId.is_null()) m["callId"] = callId;
        if (!args.is_null()) m["args"] = args;
        return m;
    };
    const struct {
        Json callId;
        std::string text;
    } ids[] = {{nullptr, ""}, {7, "7"}, {true, "1"}, {Json::array(), ""}, {"x-9", "x-9"}};
    for (const auto& c : ids) EXPECT_EQ(call(message(c.callId, "not an object"))["callId"], c.text) << c.callId.dump();

    const Json unknown = call(message("c", {{"view", " Tables"}}));
    EXPECT_EQ(unknown, Json::parse(R"({"type": "host.tool.response", "callId": "c", "success": false,
                                      "error": "Unknown view \" Tables\". Use \"entries\" or \"issues\"."})"));
    // Capture off: the notice, a blank line, then what was captured before.
    capture = {false, false};
    const std::string text = call(message("c", {{"view", "ENTRIES"}}))["content"][0]["text"];
    EXPECT_TRUE(text.starts_with("<plix-site-text source=\"Insights\">\n" +
                                 plix::escapedSiteText(DevtoolsDumpTool::captureOffNotice("blog")) +
                                 "\n\n── request a1b2c3"))
        << text;
    // The issues view is the report, which says itself that capture is off; the notice is not added twice.
    const std::string issues = call(message("c", {{"view", "issues"}}))["content"][0]["text"];
    EXPECT_EQ(issues.find("Runtime context is off"), issues.rfind("Runtime context is off")) << issues;
    EXPECT_EQ(issues.find("── request"), std::string::npos) << issues;
    // Another tool's call is not the Insights tool's to answer.
    sent.clear();
    ASSERT_TRUE(host->queue().syncFor(
        [&] {
            host->handleSidecarMessage({{"type", "host.tool.call"}, {"name", "Other"}, {"callId", "o"}});
        },
        10s));
    EXPECT_TRUE(sent.empty());
    // With the socket closed the answer is handed over once and dropped.
    socketOpen = false;
    EXPECT_EQ(call(message("c", Json::object()))["success"], true);
}

}  // namespace
}  // namespace plix
