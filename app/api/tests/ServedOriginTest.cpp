// Which Origins are pages of Plix's own web server, the one rule of the token minter, the route table and the
// socket verifier.
#include "app/api/ServedOrigin.h"

#include <gtest/gtest.h>

#include <QDir>

#include "app/api/tests/ApiTestSupport.h"

namespace {

using plix::servedOriginHost;
using plix::ServedOrigins;

// Two sites and a workspace the registry has.
ServedOrigins served(int httpPort = 80, int httpsPort = 443) {
    return {"test", httpPort, httpsPort,
            [](const QString& name) { return name == "shop" || name == "my-app" || name == "feature-x.shop"; }};
}

// Each row runs one origin through the rule with its own ports. An accepted origin comes back as
// its bare lower-case host, without scheme or port; a refused one as nullopt.
// "__plix-build__.test" is accepted although the lookup in served() does not know that name.
TEST(ServedOriginTest, OnlyTheWebServersPortsAndItsSitesAreServedOrigins) {
    const struct {
        const char* origin;
        std::optional<QString> host;
        int httpPort = 80, httpsPort = 443;
    } cases[] = {
        {"http://shop.test", "shop.test"},
        {"http://shop.test:80", "shop.test"},
        {"https://shop.test", "shop.test"},
        {"https://shop.test:443", "shop.test"},
        {"http://my-app.test", "my-app.test"},
        {"HTTP://SHOP.Test", "shop.test"},
        {"http://feature-x.shop.test", "feature-x.shop.test"},
        // A workspace-shaped name no workspace serves is any name at all.
        {"http://nonexistent-ws.shop.test", std::nullopt},
        {"http://feature-x.my-app.test", std::nullopt},
        {"http://www.shop.test", std::nullopt},
        {"http://__plix-build__.test", "__plix-build__.test"},
        // Another port of a site's name is another account's listener as much as ours.
        {"http://shop.test:48123", std::nullopt},
        {"https://shop.test:8443", std::nullopt},
        {"http://shop.test:443", std::nullopt},
        {"https://shop.test:80", std::nullopt},
        {"http://shop.test:", std::nullopt},
        {"http://shop.test:0080x", std::nullopt},
        {"http://shop.test:99999", std::nullopt},
        // Configured ports: the default is then a port of someone else.
        {"http://shop.test:8080", "shop.test", 8080, 8443},
        {"https://shop.test:8443", "shop.test", 8080, 8443},
        {"http://shop.test", std::nullopt, 8080, 8443},
        {"https://shop.test", std::nullopt, 8080, 8443},
        // Names the web server serves for no site.
        {"http://evil.test", std::nullopt},
        {"http://feature.evil.test", std::nullopt},
        {"http://a.b.shop.test", std::nullopt},
        {"http://test", std::nullopt},
        {"http://.test", std::nullopt},
        {"http://shop.local", std::nullopt},
        {"http://shop.test.evil.example", std::nullopt},
        {"http://shop.test.", std::nullopt},
        {"http://shop.test.:80", std::nullopt},
        {"http://shop..test", std::nullopt},
        {"http://[::1]", std::nullopt},
        {"http://[::1]:80", std::nullopt},
        {"http://127.0.0.1", std::nullopt},
        {"http://localhost", std::nullopt},
        // Not a bare origin, or not one at all.
        {"null", std::nullopt},
        {"", std::nullopt},
        {"ws://shop.test", std::nullopt},
        {"file://shop.test", std::nullopt},
        {"http://shop.test/", std::nullopt},
        {"http://user@shop.test", std::nullopt},
        {"http://shop.test?x", std::nullopt},
        {"http://shop.test#x", std::nullopt},
        {"http://shop.test\r\nX: y", std::nullopt},
        {"http://../x.test", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(servedOriginHost(QString::fromLatin1(c.origin), served(c.httpPort, c.httpsPort)), c.host) << c.origin;
    // The ending is matched without regard to case: "DEV" in the settings accepts "shop.dev", and
    // the host returned is in lower case.
    EXPECT_EQ(servedOriginHost("http://shop.dev", {"DEV", 80, 443, [](const QString& n) { return n == "shop"; }}),
              "shop.dev");
    // The lookup says yes to every name here, so the refusal cannot come from it.
    EXPECT_EQ(servedOriginHost("http://shop.test", {"", 80, 443, [](const QString&) { return true; }}), std::nullopt);
}

// The accepted mode waives only the registry's knowledge of the workspace. The site below it must
// still be known, the workspace label well formed and the port right: "nonexistent-ws.shop.test"
// passes, while "-x.shop.test" and the same workspace on port 8080 do not.
TEST(ServedOriginTest, AWorkspaceNotServedYetCountsOnlyWhereItIsAsked) {
    using plix::UnservedWorkspaces;
    const struct {
        const char* origin;
        std::optional<QString> refused, accepted;
    } cases[] = {
        {"http://feature-x.shop.test", "feature-x.shop.test", "feature-x.shop.test"},
        {"http://nonexistent-ws.shop.test", std::nullopt, "nonexistent-ws.shop.test"},
        {"http://Feature-Y.My-App.test", std::nullopt, "feature-y.my-app.test"},
        {"http://shop.test", "shop.test", "shop.test"},
        // Under no site, or not a workspace's shape, either way none.
        {"http://feature.evil.test", std::nullopt, std::nullopt},
        {"http://a.b.shop.test", std::nullopt, std::nullopt},
        {"http://-x.shop.test", std::nullopt, std::nullopt},
        {"http://x_y.shop.test", std::nullopt, std::nullopt},
        {"http://nonexistent-ws.shop.test:8080", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Called without a mode, the rule must give the strict answer, so a caller that forgets
        // the argument never lets in an unserved workspace.
        EXPECT_EQ(servedOriginHost(c.origin, served()), c.refused) << c.origin;
        EXPECT_EQ(servedOriginHost(c.origin, served(), UnservedWorkspaces::refused), c.refused) << c.origin;
        EXPECT_EQ(servedOriginHost(c.origin, served(), UnservedWorkspaces::accepted), c.accepted) << c.origin;
    }
}

TEST(ServedOriginTest, TheApplicationsRuleReadsTheSiteToolsPortsAndFolders) {
    plix::apitest::RestoredSettings restored;
    const QString folder = plix::TessikConfig::folder();
    // Must come before the write below, since it also creates the folder that config.json goes
    // into. The paths are joined without a separator, so folder() has to end in a slash.
    ASSERT_TRUE(QDir().mkpath(folder + "Sites/served-one"));
    // Only the http port is configured, so https stays on 443 and the https origin below needs no
    // port. With "paths" empty, a site counts through its folder under Sites.
    plix::testing::writeFile((folder + "config.json").toStdString(),
                             R"({"tld": "test", "loopback": "127.0.0.1", "paths": [], "http-port": 8080})");
    EXPECT_EQ(servedOriginHost("http://served-one.test:8080", plix::localServedOrigins()), "served-one.test");
    EXPECT_EQ(servedOriginHost("https://served-one.test", plix::localServedOrigins()), "served-one.test");
    // Without a port this means 80, but the configured http port is 8080.
    EXPECT_EQ(servedOriginHost("http://served-one.test", plix::localServedOrigins()), std::nullopt);
    // The same origin is accepted two lines on, with only the new folder in between, so
    // localServedOrigins() has to see sites added while the program runs.
    EXPECT_EQ(servedOriginHost("http://served-two.test:8080", plix::localServedOrigins()), std::nullopt);
    ASSERT_TRUE(QDir().mkpath(folder + "Sites/served-two"));
    EXPECT_EQ(servedOriginHost("http://served-two.test:8080", plix::localServedOrigins()), "served-two.test");
    // A workspace of a site counts once the registry has it.
    EXPECT_EQ(servedOriginHost("http://ws-one.served-two.test:8080", plix::localServedOrigins()), std::nullopt);
    plix::apitest::registerWorkspaces({"ws-one.served-two"});
    EXPECT_EQ(servedOriginHost("http://ws-one.served-two.test:8080", plix::localServedOrigins()),
              "ws-one.served-two.test");
    // Registering one workspace does not open the site to others: "ws-two" has the same shape and
    // site as "ws-one" but is not in the registry.
    EXPECT_EQ(servedOriginHost("http://ws-two.served-two.test:8080", plix::localServedOrigins()), std::nullopt);
}

}  // namespace
