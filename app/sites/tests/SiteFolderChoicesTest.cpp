// The site router and Plix's one host-name lookup serve the same folder for every name of a table of folder
// spellings: the router (the real php8.2 running it) reads the choices Plix writes with the site map.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include "app/base/Paths.h"
#include "app/base/SiteFolders.h"
#include "app/sites/SiteFolderChoices.h"
#include "app/sites/SiteRootMap.h"
#include "app/sites/tests/SiteFixtures.h"
#include "tests/support/RootOnly.h"

namespace plix {
namespace {

using namespace sitetest;

// The folder the router serves the host from (as PHP's realpath names it), or "none".
QString routedFolder(const QString& host) {
    QProcess php;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("PLIX_TEST_HOST", host);
    environment.insert("PLIX_TEST_HOME", Paths::shared().baseDir);
    environment.insert("PLIX_TEST_ROUTER", Paths::resourcesDir() + "/tessik/server.php");
    php.setProcessEnvironment(environment);
    php.start("/usr/bin/php8.2",
              {"-n", "-r",
               "$_SERVER['PLIX_HOME_PATH'] = getenv('PLIX_TEST_HOME'); $_SERVER['HTTP_HOST'] = "
               "getenv('PLIX_TEST_HOST'); $_SERVER['REQUEST_URI'] = '/'; require getenv('PLIX_TEST_ROUTER');"});
    EXPECT_TRUE(php.waitForFinished(30000));
    const QString out = QString::fromUtf8(php.readAllStandardOutput());
    if (out.contains("No site is set up for")) return "none";
    return out.startsWith("/") ? out : "unexpected: " + out + QString::fromUtf8(php.readAllStandardError());
}

TEST(SiteFolderChoices, TheRouterServesTheFolderTheOneLookupChoosesForEveryName) {
    if (!QFileInfo("/usr/bin/php8.2").isExecutable())
        PLIX_SKIP_MISSING_PROGRAM() << "php8.2 is needed (scripts/install-deps.sh)";
    const QString first = tempDir("parked"), second = tempDir("later"), outside = tempDir("outside");
    const auto site = [](const QString& folder) { write(folder + "/index.php", "<?php echo __DIR__;"); };
    for (const char* name : {"BlogApp", "TWIN", "Twin", "Shop", "shop", "aBc", "AbC", "ABC", "DOCS", "Mixed-Case_1"})
        site(first + "/" + name);
    write(first + "/Docs", "a file, no folder");
    site(outside + "/linked");
    symlink(outside + "/linked", first + "/Linked");
    // A later parked folder's lower-case folder comes after the first's capitals; its own capitals serve its names.
    for (const char* name : {"blogapp", "Later"}) site(second + "/" + name);
    writeConfig({first + "/", second});
    ASSERT_TRUE(writeSiteRootMap());
    ASSERT_TRUE(QFileInfo(siteFolderChoicesPath()).isFile());

    const QStringList parked{first + "/", second};
    const QStringList names{"blogapp",      "BLOGAPP", "twin",  "shop",        "abc",     "docs",
                            "mixed-case_1", "linked",  "later", "www.blogapp", "nowhere", "Docs"};
    for (const QString& name : names) {
        // The router lowercases the host and takes "www." as the site itself.
        const QString site = name.startsWith("www.") ? name.mid(4) : name;
        const auto chosen = servingSiteFolder(site, parked);
        const QString expected = chosen ? QFileInfo(chosen->path).canonicalFilePath() : "none";
        EXPECT_EQ(routedFolder(name + ".test"), expected) << name.toStdString();
    }
    // The table's answers, so that agreeing on nothing would not pass.
    EXPECT_EQ(servingSiteFolder("twin", parked)->entry, "TWIN");
    EXPECT_EQ(servingSiteFolder("abc", parked)->entry, "ABC");
    EXPECT_EQ(servingSiteFolder("docs", parked)->entry, "DOCS");
    EXPECT_EQ(servingSiteFolder("blogapp", parked)->path, first + "/BlogApp");
    EXPECT_FALSE(servingSiteFolder("nowhere", parked));

    // A folder with capitals made since is served once the map is written again, as the map's watcher does.
    site(second + "/NewOne");
    EXPECT_EQ(routedFolder("newone.test"), "none");
    ASSERT_TRUE(writeSiteRootMap());
    EXPECT_EQ(routedFolder("newone.test"), QFileInfo(second + "/NewOne").canonicalFilePath());
}

}  // namespace
}  // namespace plix
