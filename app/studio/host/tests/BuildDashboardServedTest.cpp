// The build dashboard's titles and favicons from parked sites served by the real nginx and php-fpm 8.2: a plain
// page, one behind a redirect (its icon resolved against the final address), one with entities and a 300-character
// title, one that redirects to another site (not followed), one that sends nothing to the first fetch for longer than
// the time-out (asked again), one secured with the site tool (https, signed by the site tool's own authority). Each
// page counts the requests that carry the application's headers, so a second listing shows that a cached title is
// not fetched again. The waits are for the dashboard's fetches to end.
#include <gtest/gtest.h>

#include <QProcess>

#include <csignal>

#include "app/base/TessikConfig.h"
#include "app/sites/previews/tests/ServedSites.h"
#include "app/studio/host/BuildDashboardSession.h"
#include "app/studio/host/tests/DashboardFixture.h"

namespace plix {
namespace {

using dashboardtest::Dashboard;
using Json = platform::json::Value;

std::string page(const QString& name) {
    // Only the application's own fetches count, with both of its headers.
    const std::string count =
        "<?php if (($_SERVER['HTTP_USER_AGENT'] ?? '') === 'PlixApplications' && "
        "($_SERVER['HTTP_X_PLIX_INTERNAL'] ?? '') === '1') file_put_contents(__DIR__ . '/hits', 'x', FILE_APPEND); ?>";
    const std::string served = "<!-- served -->";
    if (name == "plain")
        return count + R"(<html><head><title>Plain Shop</title>
<link rel="apple-touch-icon" href="/touch.png"><link rel="stylesheet" href="/site.css">
<link rel='shortcut icon' href=/img/icon.svg></head><body>plain</body></html>)" +
               served;
    if (name == "moved")
        return count + R"(<?php header('Location: /landing/page.php'); http_response_code(302); ?>)" + served;
    if (name == "slow")
        return count +
               R"(<?php if (($_SERVER['HTTP_X_PLIX_INTERNAL'] ?? '') === '1' && !file_exists(__DIR__ . '/slept')) {
    touch(__DIR__ . '/slept'); sleep(6); } ?><html><head><title>Woke Up</title></head></html>)" +
               served;
    if (name == "fancy")
        return count + "<html><head><title>\n   Fish &amp; Chips\n   " + std::string(300, 'y') +
               "</title></head><body>fancy</body></html>" + served;
    if (name == "locked") return count + "<html><head><title>Locked Vault</title></head></html>" + served;
    // Elsewhere: another site's page, not followed.
    return count + R"(<?php header('Location: http://plain.test/'); http_response_code(301); ?>)" + served;
}

int hits(const QString& folder) { return int(QFile(folder + "/hits").size()); }

// The sites are served first: the orchestrator, the server and their threads then live in the test's own network.
class BuildDashboardServed : public Dashboard {
protected:
    void SetUp() override {
        previewtest::serveSites(names, page, "served", served);
        if (HasFatalFailure() || IsSkipped()) return;
        QDir().mkpath(served.sitesFolder + "moved/landing");
        plix::testing::writeFile((served.sitesFolder + "moved/landing/page.php").toStdString(),
                                 R"(<html><head><title>Landed</title><link rel="icon" href="icon.png"></head></html>)");
        for (const QString& name : names) QFile::remove(served.sitesFolder + name + "/hits");
        ASSERT_NO_FATAL_FAILURE(secure("locked"));
        Dashboard::SetUp();
    }
    // Once every fetch the listings started has ended, tries included; what they found was sent by then.
    bool fetchesEnded() {
        return plix::testing::waitUntil(
            [&] {
                int underWay = -1;
                onQueue([&] { underWay = host->buildDashboard().fetchesUnderWay(); });
                return underWay == 0;
            },
            600000);
    }
    // Secured by the site tool, then served over https once nginx reads its files again (the tool finds no Plix
    // to ask).
    void secure(const QString& name) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        tool.start(PLIX_TOOL, {"secure", "--", name});
        ASSERT_TRUE(tool.waitForFinished(60000));
        ASSERT_EQ(tool.exitCode(), 0) << tool.readAll().toStdString();
        ASSERT_EQ(::kill(pid_t(served.web->process.processId()), SIGHUP), 0);
        const QString authority = TessikConfig::folder() + "CA/PlixCA.crt";
        ASSERT_TRUE(plix::testing::waitUntil(
            [&] {
                QProcess curl;
                curl.start("curl", {"-sS", "--max-time", "5", "--cacert", authority, "https://" + name + ".test/"});
                return curl.waitForFinished(10000) && curl.exitCode() == 0 &&
                       curl.readAllStandardOutput().contains("served");
            },
            30000))
            << "nginx serves " << name.toStdString() << " over https";
    }
    const QStringList names{"plain", "moved", "fancy", "away", "slow", "locked"};
    void TearDown() override {
        if (server) Dashboard::TearDown();
    }
    previewtest::ServedSites served;
};

TEST_F(BuildDashboardServed, TitlesAndFaviconsComeFromTheServedPagesAndACachedTitleIsNotFetchedAgain) {
    auto page = widget();
    page->send({{"type", "projects.list"}});
    ASSERT_TRUE(page->waitFor([&] { return !page->ofType("projects").isEmpty(); }));
    ASSERT_TRUE(fetchesEnded());
    ASSERT_TRUE(page->waitFor([&] {
        return page->forSite("project.title", "plain") && page->forSite("project.title", "moved") &&
               page->forSite("project.title", "fancy") && page->forSite("project.favicon", "plain") &&
               page->forSite("project.favicon", "moved") && page->forSite("project.title", "slow") &&
               page->forSite("project.title", "locked");
    })) << Json(page->received).dump();
    EXPECT_EQ((*page->forSite("project.title", "plain"))["title"], "Plain Shop");
    EXPECT_EQ((*page->forSite("project.favicon", "plain"))["favicon"], "http://plain.test/img/icon.svg")
        << "the plain icon wins over the touch icon before it";
    EXPECT_EQ((*page->forSite("project.title", "moved"))["title"], "Landed");
    EXPECT_EQ((*page->forSite("project.favicon", "moved"))["favicon"], "http://moved.test/landing/icon.png")
        << "resolved against the address after the redirect";
    const std::string fancy = (*page->forSite("project.title", "fancy"))["title"];
    EXPECT_EQ(fancy, "Fish & Chips " + std::string(107, 'y'));
    EXPECT_EQ(page->forSite("project.favicon", "fancy"), std::nullopt);
    EXPECT_EQ((*page->forSite("project.title", "slow"))["title"], "Woke Up");
    EXPECT_EQ(hits(served.sitesFolder + "slow"), 2) << "the silent first fetch and the one after it";
    // The secured site's page came over https, its certificate trusted as the site tool's.
    EXPECT_EQ((*page->forSite("project.title", "locked"))["title"], "Locked Vault");
    for (const Json& project : page->ofType("projects").first()["projects"])
        if (project.value("name", "") == "locked") {
            EXPECT_EQ(project.value("url", ""), "https://locked.test");
        }
    // Listed again: the cached titles and favicons at once, only the site without a title fetched again.
    QMap<QString, int> before;
    for (const QString& name : names) before[name] = hits(served.sitesFolder + name);
    EXPECT_EQ(before["away"], 1);
    const qsizetype mark = page->received.size();
    page->send({{"type", "projects.list"}});
    ASSERT_TRUE(page->waitFor([&] { return page->ofType("projects").size() >= 2; }));
    ASSERT_TRUE(fetchesEnded());
    ASSERT_TRUE(page->waitFor([&] { return page->received.size() - mark >= 8; })) << Json(page->received).dump();
    EXPECT_EQ(hits(served.sitesFolder + "away"), before["away"] + 1);
    QStringList again;
    for (const Json& message : page->received.mid(mark))
        if (message.value("type", "") != "projects")
            again.append(QString::fromStdString(message.value("type", "") + " " + message.value("site", "")));
    again.sort();
    EXPECT_EQ(again, (QStringList{"project.favicon moved", "project.favicon plain", "project.title fancy",
                                  "project.title locked", "project.title moved", "project.title plain",
                                  "project.title slow"}));
    for (const QString name : {"plain", "moved", "fancy", "slow", "locked"})
        EXPECT_EQ(hits(served.sitesFolder + name), before[name]) << name.toStdString();
    // A redirect to another site is not followed, and away's own page has no title.
    EXPECT_EQ(page->forSite("project.title", "away"), std::nullopt);
}

}  // namespace
}  // namespace plix
