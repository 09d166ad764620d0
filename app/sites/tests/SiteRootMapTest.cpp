// The site map nginx reads: the router's own choice of folder for every host it holds, and the map following
// the parked folders through the site model.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/foundation/AppLinks.h"
#include "app/sites/SiteModelLinks.h"
#include "app/sites/SiteRootMap.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/tests/SiteFixtures.h"

namespace plix {
namespace {

using namespace sitetest;

QString real(const QString& path) { return QFileInfo(path).canonicalFilePath(); }

QString entry(const QString& host, const QString& folder) { return host + " \"" + real(folder) + "\";\n"; }

TEST(SiteRootMap, HoldsTheRoutersChoiceOfFolderForEachHost) {
    const QString first = tempDir("first"), second = tempDir("second");
    for (const char* name : {"blog", "www.blog", "api.shop"}) mkdir(second + '/' + name);
    mkdir(first + "/blog");          // an earlier parked folder wins
    mkdir(first + "/shop");
    mkdir(first + "/Capital");       // hosts are lower-cased: never a site
    mkdir(first + "/.hidden");
    mkdir(first + "/with space");
    mkdir(first + "/odd~.news");     // the router's answer for odd~.news.test: no wildcard for news
    mkdir(second + "/news");
    write(first + "/file.txt", "not a folder");
    const QString elsewhere = tempDir("elsewhere");
    symlink(elsewhere, first + "/linked");
    mkdir(first + "/framework/public");                          // the document root is public/
    mkdir(first + "/split");
    symlink(elsewhere, first + "/split/public");               // resolved by the router on every request

    TessikConfig config = TessikConfig::defaults();
    config.paths = {first + '/', second};
    const QString map = QString::fromUtf8(siteRootMapText(config));

    EXPECT_TRUE(map.contains(entry("blog.test", first + "/blog")));
    EXPECT_TRUE(map.contains(entry("*.blog.test", first + "/blog")));
    // www.blog has a folder of its own, but the router looks for "blog" in the first parked folder before that.
    EXPECT_TRUE(map.contains(entry("www.blog.test", first + "/blog")));
    EXPECT_TRUE(map.contains(entry("api.shop.test", first + "/shop")));
    EXPECT_TRUE(map.contains(entry("*.shop.test", first + "/shop")));
    EXPECT_TRUE(map.contains(entry("linked.test", elsewhere)));   // a linked site: its real folder
    EXPECT_TRUE(map.contains(entry("news.test", second + "/news")));
    EXPECT_TRUE(map.contains(entry("framework.test", first + "/framework/public")));
    EXPECT_TRUE(map.contains(entry("*.framework.test", first + "/framework/public")));
    EXPECT_FALSE(map.contains("*.news.test"));
    EXPECT_FALSE(map.contains("*.api.shop.test"));
    for (const char* left : {"apital", "Capital", "hidden", "space", "file", "odd", "split"})
        EXPECT_FALSE(map.contains(left)) << left << "\n" << map.toStdString();
    EXPECT_TRUE(map.contains(entry("*.linked.test", elsewhere)));
    EXPECT_EQ(map.count(QLatin1Char('\n')), 12) << map.toStdString();   // the comment and eleven entries

    // A folder nginx could not hold between quotes goes to the router; so does a top-level domain it cannot.
    const QString awkward = tempDir("dollar$x");
    mkdir(awkward + "/site");
    config.paths = {awkward};
    EXPECT_FALSE(QString::fromUtf8(siteRootMapText(config)).contains("site.test"));
    config.paths = {first};
    config.tld = "te st";
    EXPECT_TRUE(siteRootMapText(config).isEmpty());
}

TEST(SiteRootMap, FollowsTheSitesThroughTheSiteModel) {
    QDir(siteTool()).removeRecursively();
    const QString sites = siteTool() + "Sites";
    mkdir(sites + "/blog");
    writeConfig({sites + '/'});
    AppLinks::shared().siteFoldersChanged = nullptr;
    TessikConfig::savedHook = nullptr;
    installSiteModelLinks();
    auto map = [] { return QString::fromUtf8(read(siteRootMapPath())); };

    TessikSiteLoader().allSites();
    EXPECT_TRUE(map().contains(entry("blog.test", sites + "/blog"))) << map().toStdString();

    // Added, linked and removed sites: the next listing brings the map up to date.
    mkdir(sites + "/shop");
    const QString project = tempDir("project");
    symlink(project, sites + "/linked");
    TessikSiteLoader().allSites();
    EXPECT_TRUE(map().contains(entry("shop.test", sites + "/shop")));
    EXPECT_TRUE(map().contains(entry("linked.test", project)));
    ASSERT_TRUE(QDir(sites + "/blog").removeRecursively());
    ASSERT_TRUE(QFile::remove(sites + "/linked"));
    TessikSiteLoader().allSites();
    EXPECT_FALSE(map().contains("blog.test"));
    EXPECT_FALSE(map().contains("linked.test"));
    EXPECT_TRUE(map().contains("shop.test"));
    const QByteArray before = read(siteRootMapPath());
    EXPECT_FALSE(writeSiteRootMap());   // unchanged: not written again (nginx is not reloaded)

    // A saved configuration (another parked folder, another top-level domain) is followed at once.
    const QString parked = tempDir("parked");
    mkdir(parked + "/api");
    TessikConfig config = TessikConfig::load();
    config.paths << parked;
    config.tld = "local";
    ASSERT_TRUE(config.save());
    EXPECT_TRUE(map().contains(entry("api.local", parked + "/api"))) << map().toStdString();
    EXPECT_TRUE(map().contains(entry("shop.local", sites + "/shop")));
    EXPECT_FALSE(map().contains(".test"));
    EXPECT_NE(read(siteRootMapPath()), before);
}

}  // namespace
}  // namespace plix
