/*
 * Builds small folder trees on disk and checks which sites the loader lists from them, in what
 * order and with what address, certificate, PHP version and links. Most tests follow one path:
 * create folders, links and certificate files, write a configuration naming the parked folders,
 * then ask a loader for its sites and compare names by position. The disk, the configuration and
 * the process-wide user defaults are the state that carries data from a test to the loader, so
 * they must be in place before the call. Later tests cover the lookups by host name and by folder
 * name, which have to agree with the listing.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "app/base/SiteFolders.h"
#include "app/services/Fpm.h"
#include "app/sites/SiteModelLinks.h"
#include "app/sites/SiteTexts.h"
#include "app/sites/TessikSiteLoader.h"
#include "app/sites/tests/SiteFixtures.h"
#include "platform/defaults/UserDefaults.h"

namespace plix {
namespace {

using namespace sitetest;

// Keeps the loader's order and its repeated names, so comparing the result checks sorting and
// duplicates as well as membership.
QStringList names(const TessikSiteLoader::Sites& sites) {
    QStringList out;
    for (const auto& site : sites) out << site->site();
    return out;
}

QStringList linkNames(const std::shared_ptr<TessikSite>& site) { return names(site->links()); }

class SiteLoader : public ::testing::Test {
protected:
    // Both paths end in "/", because the tests build folder paths by plain joining, as in parked +
    // "blog". No configuration is written here: each test writes its own, and one relies on there
    // being none at first.
    void SetUp() override {
        platform::UserDefaults::standard().set("activeVersion", QString("8.4"));
        parked = tempDir("parked") + "/";
        linked = siteTool() + "Sites/";
        mkdir(linked);
    }
    QString parked;
    QString linked;
};

TEST_F(SiteLoader, ParkedFoldersListEverySubfolderOnce) {
    const QString other = tempDir("other") + "/";
    // ".hidden" has no place in the expected list, while "with space" does. "Beta" sits between
    // "alpha" and "blog" only if letter case is ignored.
    for (const char* name : {"shop", "blog", "Beta", "alpha", "gamma", ".hidden", "with space"}) mkdir(parked + name);
    mkdir(other + "shop");
    write(parked + "notes.txt", "not a site");
    // One folder is given twice, one lacks its trailing "/" and one does not exist. The two "shop"
    // entries expected below come from two different folders; a third would mean that the repeated
    // path was read twice.
    writeConfig({parked, parked, other.chopped(1), tempDir("empty") + "/missing/"});

    std::string output;
    TessikSiteLoader::Sites sites;
    output = captured([&] { sites = TessikSiteLoader().allSites(); });
    EXPECT_NE(output.find("missing"), std::string::npos);  // the folder that cannot be opened is reported
    EXPECT_EQ(names(sites), (QStringList{"alpha", "Beta", "blog", "gamma", "shop", "shop", "with space"}));
    // Sites of later folders of `paths` come first among equal names.
    EXPECT_EQ(sites[4]->path(), other + "shop/");
    // The first configured folder supplies the last of the equal names, so positions 4 and 5 run
    // against the order of the paths.
    EXPECT_EQ(sites[5]->path(), parked + "shop/");
    const auto& blog = sites[2];
    EXPECT_EQ(blog->url(), "http://blog.test");
    EXPECT_EQ(blog->secured(), "");
    EXPECT_EQ(blog->phpVersion(), "8.4");
    // The id is the folder path with its trailing "/" followed by the name, which is why "blog"
    // appears twice.
    EXPECT_EQ(blog->id(), parked + "blog/blog");
    EXPECT_FALSE(blog->isLinked());
    EXPECT_EQ(blog->linkedPath(), std::nullopt);
    EXPECT_FALSE(blog->configuration()->favorite());
    // Settings are keyed by the folder path, not by the site id, so two sites named "shop" in
    // different folders keep separate settings.
    EXPECT_EQ(blog->configuration()->id(), blog->path());

    // Nothing is kept: the next listing sees the disk as it is now.
    mkdir(parked + "added");
    QDir(parked + "gamma").removeRecursively();
    EXPECT_EQ(names(TessikSiteLoader().allSites()),
              (QStringList{"added", "alpha", "Beta", "blog", "shop", "shop", "with space"}));
}

// The order of names in the C locale (case folded, code unit by code unit) and in a language's own.
TEST_F(SiteLoader, SortsByTheLocalesOwnOrderOfNamesIgnoringCase) {
    // The names differ in case, in "-" against "_", in digits and in a letter beyond ASCII, the
    // places where the two orders part.
    for (const char* name : {"Zebra", "apfel", "beta", "Äpfel", "Site_2", "site-10", "site-2", "ALPHA"})
        mkdir(parked + name);
    writeConfig({parked});
    struct Case {
        QLocale locale;
        QStringList order;
    };
    // In the C locale "-" (0x2D) comes before "_" (0x5F), and "ä" (0xE4) comes after "z" (0x7A),
    // so "Äpfel" is last. German puts it beside "apfel". Neither order reads digits as numbers:
    // "site-10" precedes "site-2" because "1" is below "2".
    for (const Case& c :
         {Case{QLocale::c(), {"ALPHA", "apfel", "beta", "site-10", "site-2", "Site_2", "Zebra", "Äpfel"}},
          Case{QLocale(QLocale::German, QLocale::Germany),
               {"ALPHA", "apfel", "Äpfel", "beta", "Site_2", "site-10", "site-2", "Zebra"}}}) {
        QLocale::setDefault(c.locale);
        EXPECT_EQ(names(TessikSiteLoader().allSites()), c.order) << c.locale.name().toStdString();
    }
    // The default locale belongs to the whole process; left at German, it would change the order
    // that later tests see. The checks above do not stop the test when they fail, so this line is
    // still reached.
    QLocale::setDefault(QLocale::c());
}

TEST_F(SiteLoader, LinksJoinTheSiteTheyPointToExactly) {
    mkdir(parked + "blog");
    mkdir(parked + "shop");
    // The target text equals the parked folder's path without a trailing "/", the form that joins
    // a link to the site found there.
    symlink(parked + "blog", linked + "blog-link");
    symlink(parked + "blog", linked + "blog-again");
    symlink(parked + "shop/", linked + "shop-slash");  // with a trailing "/": not the exact text
    // A relative target leads to the same folder but its text differs from the parked path, so
    // this link becomes a site of its own instead of joining "shop".
    symlink(QDir(linked).relativeFilePath(parked + "shop"), linked + "shop-relative");
    // From here on the links lead nowhere, to a plain file, or round in a circle. None may appear
    // as a site, and the circles must not keep the loader from finishing.
    symlink(parked + "gone", linked + "dangling");
    write(parked + "file.txt", "x");
    symlink(parked + "file.txt", linked + "to-file");
    symlink(linked + "cycle-b", linked + "cycle-a");
    symlink(linked + "cycle-a", linked + "cycle-b");
    symlink(linked + "self", linked + "self");
    writeConfig({linked, parked});

    const auto sites = TessikSiteLoader().allSites();
    EXPECT_EQ(names(sites), (QStringList{"blog", "shop", "shop-relative"}));
    QStringList blogLinks = linkNames(sites[0]);
    // Sorted first because the order of links within a site is not part of what is checked.
    blogLinks.sort();
    EXPECT_EQ(blogLinks, (QStringList{"blog-again", "blog-link"}));
    for (const auto& link : sites[0]->links()) {
        EXPECT_TRUE(link->isLinked());
        // The target has no trailing "/" while the link's own path has one; code that compares the
        // two forms must allow for that.
        EXPECT_EQ(link->linkedPath(), parked + "blog");
        EXPECT_EQ(link->path(), linked + link->site() + "/");
    }
    // The relative link and the one with a trailing "/" name the same folder: they fold into one site.
    EXPECT_TRUE(linkNames(sites[1]).isEmpty());
    EXPECT_EQ(sites[2]->path(), linked + "shop-relative/");
    EXPECT_EQ(linkNames(sites[2]), QStringList{"shop-slash"});
}

// Where several links reach one folder, the name that sorts first stays as the site and the others
// become its links: "Alpha" before "beta", "api" before "My API".
TEST_F(SiteLoader, LinksToOneOutsideFolderFoldIntoOneSite) {
    const QString outside = tempDir("outside") + "/";
    mkdir(outside + "api");
    mkdir(outside + "project");
    symlink(outside + "api", linked + "My API");
    symlink(outside + "api", linked + "api");
    symlink(outside + "project", linked + "beta");
    // "project/./" and "project" are different texts for one folder, so folding has to compare
    // resolved folders, not the link texts.
    symlink(outside + "project/./", linked + "Alpha");
    // "api-other" begins with "api" but is another folder, so a comparison by prefix would wrongly
    // fold it. The link may be made before its target, as long as the target exists when the
    // loader runs.
    symlink(outside + "api-other", linked + "lonely");
    mkdir(outside + "api-other");
    writeConfig({linked});

    const auto sites = TessikSiteLoader().allSites();
    EXPECT_EQ(names(sites), (QStringList{"Alpha", "api", "lonely"}));
    EXPECT_EQ(linkNames(sites[0]), QStringList{"beta"});
    EXPECT_EQ(linkNames(sites[1]), QStringList{"My API"});
    EXPECT_TRUE(linkNames(sites[2]).isEmpty());
}

TEST_F(SiteLoader, CertificatesIsolationAndSettingsShapeEachSite) {
    for (const char* name : {"blog", "shop", "legacy", "api"}) mkdir(parked + name);
    write(siteTool() + "Certificates/blog.test.crt", "c");
    // A certificate counts only for the full host name, so this one leaves "shop" at http while
    // the domain is "test".
    write(siteTool() + "Certificates/shop.local.crt", "c");
    write(siteTool() + "Nginx/legacy.test", "# ISOLATED_PHP_VERSION=81\nserver {}\n");
    // The version marker counts on the first line in "legacy" but not on the second here, so "api"
    // keeps the active version. The digits "81" in the other file are read as "8.1".
    write(siteTool() + "Nginx/api.test", "server {}\n# ISOLATED_PHP_VERSION=74\n");
    write(base() + "/config/sites.plist",
          "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><dict><key>id</key><string>" +
              (parked + "shop/").toUtf8() + "</string><key>favorite</key><true/></dict></array></plist>");
    platform::UserDefaults::standard().set("activeVersion", QString("php@8.4"));
    writeConfig({parked});

    TessikSiteLoader loader;
    const auto sites = loader.allSites();
    ASSERT_EQ(names(sites), (QStringList{"api", "blog", "legacy", "shop"}));
    EXPECT_EQ(sites[1]->secured(), "X");
    EXPECT_EQ(sites[1]->url(), "https://blog.test");
    EXPECT_EQ(sites[3]->url(), "http://shop.test");
    EXPECT_EQ(sites[2]->phpVersion(), "8.1");
    EXPECT_EQ(sites[0]->phpVersion(), "8.4");
    EXPECT_TRUE(sites[3]->configuration()->favorite());
    EXPECT_FALSE(sites[1]->configuration()->favorite());

    EXPECT_EQ(names(loader.sitesUsingPhpVersion("8.1")), QStringList{"legacy"});
    EXPECT_EQ(names(loader.sitesUsingPhpVersion("8.4")), (QStringList{"api", "blog", "shop"}));
    // A path matches with or without its final "/", but a mere beginning such as "blo" does not.
    // The lookup by name is exact in letter case, unlike the lookup by host name in
    // servingSiteFolder.
    EXPECT_EQ(loader.findSiteAtPath(parked + "blog")->site(), "blog");
    EXPECT_EQ(loader.findSiteAtPath(parked + "blog/")->site(), "blog");
    EXPECT_EQ(loader.findSiteAtPath(parked + "blo"), nullptr);
    EXPECT_EQ(loader.findSiteNamed("shop")->path(), parked + "shop/");
    EXPECT_EQ(loader.findSiteNamed("Shop"), nullptr);

    // The other domain's certificate counts once the domain changes.
    writeConfig({parked}, "local");
    const auto local = TessikSiteLoader().allSites();
    EXPECT_EQ(local[1]->secured(), "");
    EXPECT_EQ(local[3]->url(), "https://shop.local");
}

TEST_F(SiteLoader, ActiveVersionComesFromTheSettingOncePerLoader) {
    TessikSiteLoader loader;
    EXPECT_EQ(loader.activePhpVersion(), "8.4");
    platform::UserDefaults::standard().set("activeVersion", QString("8.2"));
    // The loader keeps its first answer, so a changed setting shows only in a new loader.
    EXPECT_EQ(loader.activePhpVersion(), "8.4");
    EXPECT_EQ(TessikSiteLoader().activePhpVersion(), "8.2");
    EXPECT_EQ(storedActivePhpVersion(), "8.2");
    // A number is not accepted as a version, even 84. The stored reading is then "none", and the
    // loader falls back on its preferred version.
    platform::UserDefaults::standard().set("activeVersion", qint64(84));
    EXPECT_EQ(storedActivePhpVersion(), "none");
    EXPECT_EQ(TessikSiteLoader().activePhpVersion(), "8.5");  // nothing installed: the preferred version
    // The text "none" is a valid stored value and is shown as it stands, unlike the number above,
    // which leads to the fallback. No site exists for this host, so the active version answers for
    // it.
    for (auto [stored, shown] :
         {std::pair{"php81", "8.1"}, std::pair{"8.3", "8.3"}, std::pair{"php@8.0", "8.0"}, std::pair{"none", "none"}}) {
        platform::UserDefaults::standard().set("activeVersion", QString(stored));
        EXPECT_EQ(TessikSiteLoader().phpVersionForHost("blog.test"), shown);
    }
}

TEST_F(SiteLoader, NoUsableConfigurationListsNothing) {
    // The folder exists, so an empty list can only be due to the configuration.
    mkdir(parked + "blog");
    EXPECT_TRUE(TessikSiteLoader().allSites().isEmpty());
    // This is well-formed JSON with the right folder under "paths", and still nothing is listed.
    write(siteTool() + "config.json", R"({"tld": "test", "paths": [")" + parked.toUtf8() + R"("]})");
    EXPECT_TRUE(TessikSiteLoader().allSites().isEmpty());
}

// A folder with capitals is listed at its lower-case address; of the folders that share one, the one the router
// serves (the first parked folder holding any, there the lower-case name, else the first in byte order) is the one
// the others name, and every lookup by host name finds it.
TEST_F(SiteLoader, FoldersSharingAnAddressNameTheOneThatServesIt) {
    const QString later = tempDir("later") + "/";
    // "Blogapp" and "BlogApp" must be two folders, so this test needs a file system that tells
    // letter case apart.
    for (const char* name : {"Blogapp", "BlogApp", "MyApp"}) mkdir(parked + name);
    write(parked + "Notes", "a file");
    mkdir(later + "myapp");
    mkdir(later + "blogapp");
    writeConfig({parked, later});

    const TessikSiteLoader::Sites sites = TessikSiteLoader().allSites();
    // Keyed by path because names here differ only in case or not at all; the count of 5 confirms
    // that no folder was dropped.
    QHash<QString, std::shared_ptr<TessikSite>> byPath;
    for (const auto& site : sites) byPath.insert(site->path(), site);
    ASSERT_EQ(byPath.size(), 5);
    const struct {
        QString path, url, servedBy;
    } cases[] = {
        {parked + "BlogApp/", "http://blogapp.test", ""},
        {parked + "Blogapp/", "http://blogapp.test", parked + "BlogApp"},
        {later + "blogapp/", "http://blogapp.test", parked + "BlogApp"},
        {parked + "MyApp/", "http://myapp.test", ""},
        {later + "myapp/", "http://myapp.test", parked + "MyApp"},
    };
    // "BlogApp" wins over "Blogapp" because "A" (0x41) is below "a" (0x61). The lower-case
    // "blogapp" in the later folder still loses: the order of parked folders is decided before the
    // spelling. An empty servedBy marks the folder that is served itself.
    for (const auto& c : cases) {
        ASSERT_TRUE(byPath.contains(c.path)) << c.path.toStdString();
        EXPECT_EQ(byPath[c.path]->url(), c.url) << c.path.toStdString();
        EXPECT_EQ(byPath[c.path]->servedBy(), c.servedBy) << c.path.toStdString();
    }
    EXPECT_EQ(shadowedNote(*byPath[later + "myapp/"]), "Not served: myapp.test is " + homeShortened(parked + "MyApp"));
    EXPECT_EQ(shadowedNote(*byPath[parked + "MyApp/"]), "");

    // The one lookup by host name, in any letter case; a lower-case folder of the same parked folder comes first.
    const QStringList paths{parked, later};
    for (const auto& [name, entry] :
         {std::pair{"blogapp", "BlogApp"}, std::pair{"BLOGAPP", "BlogApp"}, std::pair{"myapp", "MyApp"}}) {
        const auto served = servingSiteFolder(name, paths);
        ASSERT_TRUE(served) << name;
        EXPECT_EQ(served->entry, entry) << name;
        EXPECT_EQ(served->path, parked + entry) << name;
    }
    // A lower-case folder in the first parked folder takes over the address at once, so the answer
    // depends on the disk at the time of the call.
    mkdir(parked + "blogapp");
    EXPECT_EQ(servingSiteFolder("BlogApp", paths)->entry, "blogapp");
    // "notes" matches only a plain file. The empty name, the dot names and a name with "/" must
    // not be taken as folder names, since joined to a parked path they would name the parked
    // folder itself or something outside it.
    for (const char* refused : {"notes", "", ".", "..", "../later/myapp", "nowhere"})
        EXPECT_FALSE(servingSiteFolder(refused, paths)) << refused;
    EXPECT_TRUE(siteFolderExists("myapp"));
    EXPECT_FALSE(siteFolderExists("nowhere"));
}

TEST_F(SiteLoader, FolderNamesAreTakenInTheSitesFolderAndParkedFolders) {
    mkdir(parked + "blog");
    // A plain file also takes a name, because no folder of that name could be created beside it.
    write(parked + "readme", "x");
    symlink(parked + "gone", linked + "dangling");
    symlink(parked + "blog", linked + "linked-blog");
    // The linked folder is not among the configured paths, yet "linked-blog" is found below: it is
    // searched in addition to them. A link without a target does not count as taken.
    writeConfig({parked.chopped(1)});
    EXPECT_TRUE(siteFolderExists("blog"));
    EXPECT_TRUE(siteFolderExists("readme"));
    EXPECT_TRUE(siteFolderExists("linked-blog"));
    EXPECT_FALSE(siteFolderExists("dangling"));
    EXPECT_FALSE(siteFolderExists("shop"));
    EXPECT_FALSE(siteFolderExists(""));
}

}  // namespace
}  // namespace plix

namespace plix {
namespace {

using namespace sitetest;

// "81", "7.4" and "php74" are three spellings of the marker. The last two both become "7.4" and
// are named once, and "blog" has no marker, so it adds nothing.
TEST(SiteModelLinks, TheVersionsOfTheIsolatedSitesAreEachNamedOnce) {
    platform::UserDefaults::standard().set("activeVersion", QString("8.4"));
    const QString parked = tempDir("parked") + "/";
    for (const char* name : {"blog", "legacy", "old", "older"}) mkdir(parked + name);
    write(siteTool() + "Nginx/legacy.test", "# ISOLATED_PHP_VERSION=81\n");
    write(siteTool() + "Nginx/old.test", "# ISOLATED_PHP_VERSION=7.4\n");
    write(siteTool() + "Nginx/older.test", "# ISOLATED_PHP_VERSION=php74\n");
    write(siteTool() + "Nginx/blog.test", "server {}\n");
    writeConfig({parked});
    QStringList versions = isolatedSitePhpVersions();
    // The order of the returned versions is not fixed here, so they are sorted before comparing.
    versions.sort();
    EXPECT_EQ(versions, (QStringList{"7.4", "8.1"}));
}

}  // namespace
}  // namespace plix
