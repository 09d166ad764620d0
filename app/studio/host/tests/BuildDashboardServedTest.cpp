// The build dashboard's titles and favicons from parked sites served by the real nginx and php-fpm 8.2: a plain
// page, one behind a redirect (its icon resolved against the final address), one with entities and a 300-character
// title, one that redirects to another site (not followed). Each page counts the requests that carry the
// application's headers, so a second listing shows that a cached title is not fetched again.
#include <gtest/gtest.h>

#include "app/sites/previews/tests/ServedSites.h"
#include "app/studio/host/tests/DashboardFixture.h"

namespace plix {
namespace {

using dashboardtest::Dashboard;
using Json = platform::json::Value;

std::string page(const QString& name) {
    // Only the application's own fetches count, with both of its headers.
    const std::string count = "<?php if (($_SERVER['HTTP_USER_AGENT'] ?? '') === 'PlixApplications' && "
                              "($_SERVER['HTTP_X_PLIX_INTERNAL'] ?? '') === '1') file_put_contents(__DIR__ . '/hits', 'x', FILE_APPEND); ?>";
    const std::string served = "<!-- served -->";
    if (name == "plain")
        return count + R"(<html><head><title>Plain Shop</title>
<link rel="apple-touch-icon" href="/touch.png"><link rel="stylesheet" href="/site.css">
<link rel='shortcut icon' href=/img/icon.svg></head><body>plain</body></html>)" + served;
    if (name == "moved")
        return count + R"(<?php header('Location: /landing/page.php'); http_response_code(302); ?>)" + served;
    if (name == "fancy")
        return count + "<html><head><title>\n   Fish &amp; Chips\n   " + std::string(300, 'y') + "</title></head><body>fancy</body></html>" + served;
    // Elsewhere: another site's page, not followed.
    return count + R"(<?php header('Location: http://plain.test/'); http_response_code(301); ?>)" + served;
}

int hits(const QString& folder) { return int(QFile(folder + "/hits").size()); }

// The sites are served first: the orchestrator, the server and their threads then live in the test's own network.
class BuildDashboardServed : public Dashboard {
protected:
    void SetUp() override {
        previewtest::serveSites({"plain", "moved", "fancy", "away"}, page, "served", served);
        if (HasFatalFailure() || IsSkipped()) return;
        QDir().mkpath(served.sitesFolder + "moved/landing");
        plix::testing::writeFile((served.sitesFolder + "moved/landing/page.php").toStdString(),
                                 R"(<html><head><title>Landed</title><link rel="icon" href="icon.png"></head></html>)");
        for (const QString& name : {"plain", "moved", "fancy", "away"}) QFile::remove(served.sitesFolder + name + "/hits");
        Dashboard::SetUp();
    }
    void TearDown() override {
        if (server) Dashboard::TearDown();
    }
    previewtest::ServedSites served;
};

TEST_F(BuildDashboardServed, TitlesAndFaviconsComeFromTheServedPagesAndACachedTitleIsNotFetchedAgain) {
    auto page = widget();
    page->send({{"type", "projects.list"}});
    ASSERT_TRUE(page->waitFor([&] {
        return page->forSite("project.title", "plain") && page->forSite("project.title", "moved") &&
               page->forSite("project.title", "fancy") && page->forSite("project.favicon", "plain") &&
               page->forSite("project.favicon", "moved");
    }, 30000)) << Json(page->received).dump();
    EXPECT_EQ((*page->forSite("project.title", "plain"))["title"], "Plain Shop");
    EXPECT_EQ((*page->forSite("project.favicon", "plain"))["favicon"], "http://plain.test/img/icon.svg")
        << "the plain icon wins over the touch icon before it";
    EXPECT_EQ((*page->forSite("project.title", "moved"))["title"], "Landed");
    EXPECT_EQ((*page->forSite("project.favicon", "moved"))["favicon"], "http://moved.test/landing/icon.png")
        << "resolved against the address after the redirect";
    const std::string fancy = (*page->forSite("project.title", "fancy"))["title"];
    EXPECT_EQ(fancy, "Fish & Chips " + std::string(107, 'y'));
    EXPECT_EQ(page->forSite("project.favicon", "fancy"), std::nullopt);
    // Listed again once away was fetched: the cached titles and favicons at once, only the site without a title
    // fetched again.
    ASSERT_TRUE(page->waitFor([&] { return hits(served.sitesFolder + "away") >= 1; }));
    QMap<QString, int> before;
    for (const QString& name : {"plain", "moved", "fancy", "away"}) before[name] = hits(served.sitesFolder + name);
    const qsizetype mark = page->received.size();
    page->send({{"type", "projects.list"}});
    ASSERT_TRUE(page->waitFor([&] { return hits(served.sitesFolder + "away") > before["away"]; }));
    QStringList again;
    for (const Json& message : page->received.mid(mark))
        if (message.value("type", "") != "projects") again.append(QString::fromStdString(message.value("type", "") + " " + message.value("site", "")));
    again.sort();
    EXPECT_EQ(again, (QStringList{"project.favicon moved", "project.favicon plain", "project.title fancy",
                                  "project.title moved", "project.title plain"}));
    for (const QString& name : {"plain", "moved", "fancy"}) EXPECT_EQ(hits(served.sitesFolder + name), before[name]) << name.toStdString();
    // A redirect to another site is not followed, and away's own page has no title.
    EXPECT_EQ(page->forSite("project.title", "away"), std::nullopt);
}

}  // namespace
}  // namespace plix
