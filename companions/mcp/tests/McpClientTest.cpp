// The MCP server with a client no one here wrote: the official MCP SDK's client (from the npm registry, pinned by
// its lockfile) starts the server that "plix mcp:install --global" registered, the way an agent does, lists the
// tools and calls each one against the running internal API of a private home that holds a site with a captured
// dump, a page error, a mail and a log line; and once more with no Plix running.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include <nlohmann/json.hpp>

#include "app/api/InternalAPIServer.h"
#include "app/api/tests/ApiTestSupport.h"
#include "app/base/Paths.h"
#include "app/base/SiteText.h"
#include "app/php/records/PhpVersion.h"
#include "app/foundation/ToolCopier.h"
#include "app/foundation/PlixConfig.h"
#include "app/base/TessikConfig.h"
#include "app/insights/InsightsPipeline.h"
#include "app/insights/tests/TestInsightsPipeline.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/dumps/store/DevtoolsDumpStore.h"
#include "app/studio/host/DevtoolsDumpTool.h"
#include "app/studio/host/DevtoolsStudioHost.h"
#include "app/studio/host/tests/HostFixture.h"
#include "platform/notify/DBusNotificationSink.h"
#include "tests/support/ForeignListener.h"
#include "tests/support/LoopbackPort.h"
#include "tests/support/RootOnly.h"
#include "tests/support/SpinningProcess.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

using Json = nlohmann::ordered_json;

// Runs the MCP server end to end against an InternalAPIServer that lives in the test process.
// SetUp builds a home with one site, stores a free port in the configuration and starts the API on
// it. A test then fills the stores, lets registeredConfig() install the server entry, and hands
// that file with a plan of calls to session(), which runs a Node script and returns its JSON
// report. The answers in that report are compared with texts computed here or written out.
// Registration has to come before a session, and stopping the API between sessions is how the
// failure texts are reached.
class McpClient : public hosttest::Host {
protected:
    void SetUp() override {
        Host::SetUp();
        // What an installed application carries: the log reader, the tool and the MCP server among them.
        qputenv("PLIX_RESOURCES_DIR", PLIX_BUILD_SHARE);
        // Notifications raised during the test go to a recording sink from here on, so it is set
        // before the API server exists.
        platform::notify::UserNotificationCenter::current().setSink(
            std::make_unique<platform::notify::RecordingNotificationSink>());
        // The port goes into the configuration before the server is built. The assertion after
        // start() fails if the server took another one, and the tests build both their addresses
        // and the expected failure texts from this number.
        port = plix::testing::freeLoopbackPort();
        PlixConfig::update([&](PlixConfig& config) { config.apiPort = port; });
        parked = QString::fromStdString(plix::testing::makeTempDir("Sites"));
        TessikConfig config = TessikConfig::defaults();
        config.paths = {parked};
        QDir().mkpath(TessikConfig::folder());
        // folder() is joined to the file name without a separator, so this relies on its ending in
        // a slash.
        plix::testing::writeFile((TessikConfig::folder() + "config.json").toStdString(), config.encode().toStdString());
        shop = parked + "/shop";
        // Nested two levels below the site's root so that a session can start deep inside the site
        // and still has to be matched to it.
        QDir().mkpath(shop + "/app/Http");
        QDir().mkpath(shop + "/storage/logs");
        // One entry with a JSON context at its end. The site_logs answer is expected to split it
        // into time, level, message and an indented context line, so a change here has to be made
        // there too.
        plix::testing::writeFile((shop + "/storage/logs/app.log").toStdString(),
                                 "[2026-01-02 10:00:01] local.ERROR: Payment failed {\"order\":7}\n");
        QDir().mkpath(Paths::shared().baseDir + "/bin");
        linkDistributionPhpVersions();

        // The test later asks the same unreadInsightsPipeline() for its store when it computes the
        // expected Insights texts, so both sides have to see the same data.
        server = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(),
                                                     std::make_shared<DevtoolsStudioHost>(*host));
        // Both hooks are replaced before start(): the port is handed to an empty function, and the
        // Studio counts as enabled whatever the settings say.
        server->sendPortToHelper = [](quint16) {};
        server->studioEnabled = [] { return true; };
        server->start();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no session is started
        // against an API that never came up.
        ASSERT_EQ(server->status(), ServiceStatus::active);
        ASSERT_EQ(server->port(), port);
    }
    void TearDown() override {
        // The pointer is null when a test has already reset it, and also when SetUp failed before
        // creating the server, since GoogleTest runs TearDown in that case as well.
        if (server) server->stop();
    }

    // The first start puts the tools into <base>/bin; the tool then registers the server for the user's agents.
    QString registeredConfig() {
        ToolCopier::linkBundledBinaries([] {});
        EXPECT_TRUE(QFileInfo(Paths::shared().baseDir + "/bin/plix-mcp").isExecutable());
        // Checked with EXPECT rather than ASSERT because this method returns a value, and
        // GoogleTest's ASSERT macros only work in functions returning void. A failed install
        // therefore does not stop the caller.
        const auto install = plix::testing::runSpinning(PLIX_TOOL, {"mcp:install", "--global", "--json"}, 60000);
        EXPECT_EQ(install.code(), 0) << install.standardOutput.toStdString();
        EXPECT_NE(install.standardOutput.indexOf("\"status\":\"installed\""), -1)
            << install.standardOutput.toStdString();
        // The path is fixed here, not read from the install's output; a tool that registered
        // elsewhere would show up as a failing session.
        return QDir::homePath() + "/.claude.json";
    }

    // One SDK client session in the folder; its report.
    Json session(const QString& config, const QString& folder, const Json& plan) {
        const QString planFile = QString::fromStdString(plix::testing::makeTempDir("plan")) + "/plan.json";
        plix::testing::writeFile(planFile.toStdString(), plan.dump());
        // The channels are kept apart because standard output is parsed as one JSON document. A
        // warning printed by Node would break the parse if it were merged in; this way it only
        // appears in the failure message.
        const auto run = plix::testing::runSpinning(
            "node", {QStringLiteral(MCP_CLIENT_DIR) + "/session.mjs", config, folder, planFile}, 120000,
            [](QProcess& process) { process.setProcessChannelMode(QProcess::SeparateChannels); });
        EXPECT_EQ(run.code(), 0) << run.standardError.toStdString();
        // With exceptions turned off, bad JSON gives a discarded value instead of a throw. It is
        // not an object, so the next check reports it together with both outputs.
        Json report = Json::parse(run.standardOutput.toStdString(), nullptr, false);
        EXPECT_TRUE(report.is_object()) << run.standardOutput.toStdString() << run.standardError.toStdString();
        return report;
    }

    quint16 port = 0;
    QString parked, shop;
    // Declared before server, so it is destroyed after it: members go in reverse order.
    apitest::RestoredSettings restoredSettings;
    std::unique_ptr<InternalAPIServer> server;
};

TEST_F(McpClient, AnAgentStartsTheRegisteredServerAndEveryToolAnswersFromTheRunningPlix) {
    // A dump, a query and a log line of one page load, the page's error, and a caught mail.
    std::vector<DevtoolsDumpTool::Json> payloads{
        {{"payload_type", "dump"}, {"request_id", "r1"}, {"data", {{"cli_content", "array:1 [ \"cart\" => 3 ]"}}}},
        {{"payload_type", "executed_query"},
         {"request_id", "r1"},
         {"data", {{"sql", "select * from carts where id = ?"}, {"time", 1.5}, {"connection_name", "sqlite"}}}},
        {{"payload_type", "log"},
         {"request_id", "r1"},
         {"data", {{"level", "warning"}, {"message", "Cart is empty"}}}}};
    // All three payloads get the site's path with a trailing slash, the same spelling the expected
    // texts below pass to DevtoolsDumpTool::answer().
    for (auto& payload : payloads) {
        payload["site_path"] = (shop + "/").toStdString();
        payload["date"] = "2026-01-02 10:00:00";
    }
    // Goes straight into the shared store of this process, whereas the page error is posted over
    // HTTP and the mail enters through the server's intake.
    DevtoolsDumpStore::shared().add(payloads, true, true);
    const QString address = "http://127.0.0.1:" + QString::number(port);
    ASSERT_EQ(apitest::curl({"-H", "Origin: http://shop.test", "-H", "Content-Type: application/json", "--data-binary",
                             R"({"site":"shop.test","context":{"route":"/checkout","title":"Checkout"},
                                 "error":{"message":"Undefined index: cart","request":{"method":"POST","path":"/checkout"}},
                                 "request":{"method":"POST","path":"/checkout","status":500,"pageLoad":false}})",
                             address + "/ai-context"})
                  .status,
              200);
    // As the mail companion hands a caught mail over.
    server->mailIntake().storeMail(
        R"({"id":"m1","messageId":"<m1@shop.test>","date":"","date_formatted":"2026-01-02T10:00:00.000+0000",
        "subject":"Your order 7","html":"","text":"Thanks for your order.","textAsHtml":"","raw":"Subject: Your order 7","mailbox":"Shop",
        "senders":[{"address":"shop@example.test","name":"Shop"}],"recipients":[{"address":"ann@example.test","name":"Ann"}],
        "recipientsCC":[],"headers":[{"key":"Subject","line":"Your order 7"}],"attachments":[]})");
    // Polls the API until the subject is listed, so the session does not start before the mail can
    // be read back.
    ASSERT_TRUE(apitest::waitFor([&] { return apitest::curl({address + "/cli/mail"}).body.contains("Your order 7"); }));
    ASSERT_EQ(apitest::curl({"-H", "Content-Type: application/json", "--data-binary", R"({"enabled":true})",
                             address + "/cli/dumps/intercept"})
                  .status,
              200);

    const QString config = registeredConfig();
    // The order matters, as text(i) below uses the position in this array. Calls 0 to 6 should
    // succeed, and those without a "site" depend on the working folder; call 7 names an unknown
    // site and should fail.
    const Json plan =
        Json::array({Json{{"name", "sites"}}, Json{{"name", "insights"}},
                     Json{{"name", "insights"}, {"arguments", {{"view", "issues"}}}}, Json{{"name", "site_error"}},
                     Json{{"name", "mails"}}, Json{{"name", "mails"}, {"arguments", {{"id", "m1"}}}},
                     Json{{"name", "site_logs"}}, Json{{"name", "insights"}, {"arguments", {{"site", "nowhere"}}}}});
    const Json report = session(config, shop + "/app/Http", plan);
    ASSERT_TRUE(report.is_object());
    // Written before the detailed checks, so the recorded exchange is there to read when one of
    // them fails.
    plix::testing::writeFile(std::string(PLIX_TEST_OUTPUT_DIR) + "/mcp-session.txt", [&] {
        std::string lines;
        for (const Json& line : report["wire"]) lines += line.get<std::string>() + "\n";
        return lines;
    }());

    EXPECT_EQ(report["server"]["name"], "plix");
    EXPECT_EQ(report["tools"], Json::array({"sites", "insights", "site_error", "mails", "site_logs"}));
    EXPECT_EQ(report["pong"], Json::object());
    const Json& calls = report["calls"];
    ASSERT_EQ(calls.size(), plan.size());
    // Stops one short of the end: with eight calls i runs from 0 to 6, leaving out the last, whose
    // error is checked separately.
    for (std::size_t i = 0; i + 1 < calls.size(); ++i) EXPECT_FALSE(calls[i]["isError"].get<bool>()) << calls[i].dump();
    auto text = [&](std::size_t i) { return calls[i]["text"].get<std::string>(); };

    // The version depends on the machine running the test, so it is looked up instead of written
    // out.
    const std::string php = TessikSiteLoader().activePhpVersion().toStdString();
    EXPECT_EQ(text(0), "Sites Plix serves (1):\n- shop: http://shop.test · PHP " + php + " · " + shop.toStdString() +
                           " (this folder)");
    // The Insights texts are the Studio agent's, for the site of the folder the agent works in.
    EXPECT_EQ(text(1),
              plix::quotedSiteText(
                  "Insights of shop",
                  *DevtoolsDumpTool::answer("shop", (shop + "/").toStdString(), Json::object(), {true, false},
                                            DevtoolsDumpStore::shared(), plix::testing::unreadInsightsPipeline().store),
                  64000));
    // The comparison above would also hold if both sides lacked the data; finding the log
    // payload's message proves the stored records got through.
    EXPECT_NE(text(1).find("Cart is empty"), std::string::npos) << text(1);
    EXPECT_EQ(text(2),
              plix::quotedSiteText(
                  "Insights of shop",
                  *DevtoolsDumpTool::answer("shop", (shop + "/").toStdString(), Json{{"view", "issues"}}, {true, false},
                                            DevtoolsDumpStore::shared(), plix::testing::unreadInsightsPipeline().store),
                  64000));
    EXPECT_TRUE(text(3).starts_with(
        "Last page error of shop:\n<plix-site-text source=\"page error\">\nUndefined index: cart\n"))
        << text(3);
    EXPECT_NE(text(3).find("\"route\": \"/checkout\""), std::string::npos) << text(3);
    EXPECT_TRUE(text(4).starts_with("Caught mails, newest first (1):\n<plix-site-text source=\"mails\">\n- "))
        << text(4);
    // The addresses' angle brackets arrive escaped, so they cannot be mistaken for the tags that
    // enclose the quoted text. The search leaves open what stands before the mailbox on that line.
    EXPECT_NE(
        text(4).find(
            " · mailbox Shop · from Shop &lt;shop@example.test&gt; · to Ann &lt;ann@example.test&gt; · Your order 7"),
        std::string::npos)
        << text(4);
    EXPECT_NE(text(5).find("Subject: Your order 7\n"), std::string::npos) << text(5);
    EXPECT_TRUE(text(5).ends_with("\n\nThanks for your order.\n</plix-site-text>")) << text(5);
    EXPECT_EQ(text(6),
              "Newest 1 of 1 log entries of shop, newest first (log files: app.log):\n"
              "<plix-site-text source=\"site logs\">\n"
              "[2026-01-02 10:00:01] ERROR (app.log): Payment failed\n  {\"order\":7}\n</plix-site-text>");
    // An unknown site comes back as a tool result flagged isError, with a text the agent can read.
    EXPECT_TRUE(calls[7]["isError"].get<bool>());
    EXPECT_EQ(text(7), "nowhere is not a site Plix manages.");

    // With Plix gone each tool says so.
    server->stop();
    server.reset();
    const Json none =
        session(config, shop,
                Json::array({Json{{"name", "sites"}}, Json{{"name", "insights"}}, Json{{"name", "site_error"}},
                             Json{{"name", "mails"}}, Json{{"name", "site_logs"}}}));
    // Asserted first because the loop below would pass without checking anything if the list were
    // empty.
    ASSERT_EQ(none["calls"].size(), 5u) << none.dump();
    for (const Json& call : none["calls"]) {
        EXPECT_TRUE(call["isError"].get<bool>()) << call.dump();
        EXPECT_EQ(call["text"], "Plix is not running: nothing answers on 127.0.0.1:" + std::to_string(port) + ".")
            << call.dump();
    }
}

// Whoever else holds the port hears nothing from the server: a listener of another account is never sent a request.
TEST_F(McpClient, AListenerOfAnotherAccountOnThePortIsToldNothing) {
    if (::geteuid() != 0) PLIX_SKIP_ROOT_ONLY() << "a listener of another account needs root";
    const QString config = registeredConfig();
    // The API has to be running for SetUp's checks and has to be gone before the next step, since
    // the foreign listener takes over the same port.
    server->stop();
    server.reset();
    plix::testing::ForeignListener squatter(65534, port);
    // Without a listener the calls would get the "not running" text instead, so the test stops
    // here rather than fail for the wrong reason.
    ASSERT_TRUE(squatter.listening());
    const Json report = session(config, shop, Json::array({Json{{"name", "sites"}}, Json{{"name", "mails"}}}));
    ASSERT_EQ(report["calls"].size(), 2u) << report.dump();
    for (const Json& call : report["calls"]) {
        EXPECT_TRUE(call["isError"].get<bool>()) << call.dump();
        EXPECT_EQ(call["text"], "Not talking to 127.0.0.1:" + std::to_string(port) +
                                    ": the server listening there belongs to another user.");
    }
}

}  // namespace
}  // namespace plix
