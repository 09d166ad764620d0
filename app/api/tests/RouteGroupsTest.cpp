// The server's route groups: every row a group adds is one the route table names, sits on the router (and on the
// page listener exactly where the table lets pages reach it), and a request the server's guards refuse (a forged
// Host, a foreign Origin, a missing token, a page socket caller that is no site's page) never reaches it.
#include "app/api/InternalAPIServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <set>

#include "app/api/tests/ApiTestSupport.h"
#include "app/base/Paths.h"
#include "app/foundation/PlixConfig.h"
#include "app/insights/tests/TestInsightsPipeline.h"
#include "tests/support/TempHome.h"

namespace {

using namespace plix;
using apitest::curl;
using platform::http::Request;

struct Row {
    std::string group, method, path;
};

struct RouteGroupsTest : ::testing::Test {
    apitest::RestoredSettings restoredSettings;  // first made, last gone
    std::unique_ptr<InternalAPIServer> server;
    std::vector<Row> rows;
    std::deque<std::atomic<int>> calls;  // one per row: how often its handler ran

    void SetUp() override {
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
        PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
        server = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(), nullptr);
        server->sendPortToHelper = [](quint16) {};
        server->managedServices = [] { return QList<Service*>{}; };
        server->storedServices = [] { return QList<StoredService>{}; };
        // Each group adds its rows again, through the server's own registration: the same guards, in front of its
        // handler wrapped to count the calls.
        auto recording = [this](const char* group) -> AddRoute {
            return [this, group](const std::string& method, const std::string& path, platform::http::Handler handler) {
                const std::size_t at = rows.size();
                rows.push_back({group, method, path});
                calls.emplace_back(0);
                server->addRoute(method, path, [this, at, handler = std::move(handler)](Request& request) {
                    ++calls[at];
                    return handler(request);
                });
            };
        };
        server->mailIntake().addRoutes(recording("mail intake"));
        server->payloads().addRoutes(recording("payload intake"));
        server->commandLine().addRoutes(recording("command line"));
        server->studioRoutes().addRoutes(recording("studio"));
        server->serviceRoutes().addRoutes(recording("services"));
        server->appServerControl().addRoutes(recording("app-server control"));
        server->start();
        ASSERT_EQ(server->status(), ServiceStatus::active);
    }
    void TearDown() override {
        if (server) server->stop();
    }

    QString url(const Row& row, const QString& query = {}) const {
        QString path = QString::fromStdString(row.path).replace(QStringLiteral(":id"), QStringLiteral("m1"));
        return "http://127.0.0.1:" + QString::number(server->port()) + path + query;
    }
    static QStringList method(const Row& row) {
        return {"-X", row.method.empty() ? QStringLiteral("GET") : QString::fromStdString(row.method)};
    }
    std::size_t rowOf(const std::string& path) const {
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& row) { return row.path == path; });
        return std::size_t(it - rows.begin());
    }
};

TEST_F(RouteGroupsTest, EachGroupsRowsAreNamedByTheRouteTableAndSitOnTheRouters) {
    std::set<std::string> groups;
    for (const Row& row : rows) groups.insert(row.group);
    EXPECT_EQ(groups.size(), 6u);

    const auto listed = listedRoutes();
    auto routed = [](const platform::http::Router& router, const Row& row) {
        return std::any_of(router.routes().begin(), router.routes().end(), [&](const platform::http::Route& route) {
            return route.method == row.method && route.pattern == row.path;
        });
    };
    for (const Row& row : rows) {
        const bool named = std::find(listed.begin(), listed.end(), std::pair{row.method, row.path}) != listed.end();
        // The web server's record of a Studio window is on the page listener alone.
        const std::optional<PageAccess> page = pageAccessFor(row.method, row.path);
        const bool pageOnly = page && page->window;
        EXPECT_TRUE(named || pageOnly || row.path.rfind("/cli/", 0) == 0)
            << row.group << " " << row.method << " " << row.path;
        EXPECT_EQ(routed(server->server().router(), row), !pageOnly) << row.path;
        EXPECT_EQ(routed(server->pageListener().router(), row), pageAccessFor(row.method, row.path).has_value())
            << row.path;
    }
    // And the table names no route that no group adds (the server's own "/ws" aside).
    for (const auto& [method, path] : listed) {
        const bool added = std::any_of(rows.begin(), rows.end(),
                                       [&](const Row& row) { return row.method == method && row.path == path; });
        EXPECT_TRUE(added || path == "/ws") << method << " " << path;
    }
}

TEST_F(RouteGroupsTest, NoGroupsHandlerRunsForARequestTheGuardsRefuse) {
    const QString port = QString::number(server->port());
    const QString pageSocket = Paths::apiPageSocketPath();
    for (std::size_t at = 0; at < rows.size(); ++at) {
        const Row& row = rows[at];
        const std::string what = row.group + " " + row.method + " " + row.path;
        // The web server's record of a Studio window is no route of the port at all.
        const std::optional<PageAccess> page = pageAccessFor(row.method, row.path);
        const bool pageOnly = page && page->window;
        EXPECT_EQ(curl(method(row) << "-H"
                                   << "Host: evil.example:" + port << url(row))
                      .status,
                  403)
            << what;
        const RouteAccess access = routeAccessFor(row.method, row.path);
        if (access.needsToken) {
            EXPECT_EQ(curl(method(row) << url(row)).status, 403) << what;
        }
        if (pageOnly) {
            EXPECT_EQ(curl(method(row) << url(row)).status, 404) << what;
        }
        if (!pageOnly && (access.origin == OriginRule::noOrigin || access.origin == OriginRule::allowedOrigin)) {
            EXPECT_EQ(curl(method(row) << "-H"
                                       << "Origin: http://evil.example" << url(row))
                          .status,
                      403)
                << what;
        }
        if (pageAccessFor(row.method, row.path)) {
            const QString page = "http://evil.example" + QString::fromStdString(row.path);
            EXPECT_EQ(curl(method(row) << "--unix-socket" << pageSocket << "-H"
                                       << "Host: evil.example"
                                       << "-H"
                                       << "Origin: http://evil.example" << page)
                          .status,
                      403)
                << what;
        }
        EXPECT_EQ(calls[at].load(), 0) << what;
    }

    // The same rows, asked as their callers ask, reach the group: one of each group.
    const QString json = "Content-Type: application/json";
    const QString form = "Content-Type: application/x-www-form-urlencoded";
    const struct {
        const char* path;
        QStringList arguments;
    } reached[] = {
        {"/v2/email/outbound-emails", {"-H", json, "--data-binary", "{}"}},
        {"/dumps", {}},
        {"/cli/processes/all", {}},
        {"/cli-exit", {"-H", json, "--data-binary", "{}"}},
        {"/service-status", {"-H", form, "--data-binary", "service=none&status=active"}},
        {"/app-server/restart", {"-X", "POST"}},
    };
    std::set<std::string> groups;
    for (const auto& [path, arguments] : reached) {
        const std::size_t at = rowOf(path);
        ASSERT_LT(at, rows.size()) << path;
        groups.insert(rows[at].group);
        const QString query = std::string(path) == "/dumps" ? "?token=" + server->dumpsToken() : QString();
        curl(QStringList(arguments) << url(rows[at], query));
        EXPECT_EQ(calls[at].load(), 1) << path;
    }
    EXPECT_EQ(groups.size(), 6u);
}

}  // namespace
