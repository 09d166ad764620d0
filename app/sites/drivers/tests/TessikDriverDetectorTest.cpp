/*
 * Builds small project trees in temporary folders and checks which driver TessikDriverDetector
 * picks for each. A table pairs the files of a tree with the expected driver name, including trees
 * that fit several drivers and trees that just miss one. The remaining tests cover the part the
 * uri plays, the order of the framework drivers, their uri rewrites and the reading of
 * composer.json.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QString>

#include "app/sites/drivers/TessikDriverDetector.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

// Builds a project tree: entries ending in "/" are folders, the others files (with their parents).
QString project(const QStringList& entries, const QByteArray& composer = {}) {
    // The project sits in a subfolder of that name, the same site name that detectedName passes to
    // the detector.
    QString root = QString::fromStdString(testing::makeTempDir("site")) + "/project";
    QDir().mkpath(root);
    for (const auto& entry : entries) {
        QString path = root + "/" + entry;
        // The slash matters to the results: build_local/ as a folder is a Jigsaw site, while a
        // file called build_local is not.
        if (entry.endsWith('/')) {
            QDir().mkpath(path);
        } else {
            QDir().mkpath(QFileInfo(path).absolutePath());
            // Opening for writing is enough to create the file; it stays empty, so a driver can
            // only go by its presence.
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        }
    }
    // A null composer text leaves composer.json out, which is the case for the rows that give
    // none.
    if (!composer.isNull()) {
        QFile file(root + "/composer.json");
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(composer);
    }
    return root;
}

// The site name is fixed because the tests vary only the tree and the uri.
QString detectedName(const QString& path, const QString& uri) {
    return TessikDriverDetector().detect(path, QStringLiteral("project"), uri).name;
}

TEST(TessikDriverDetector, OneProjectTreePerDriver) {
    struct Case {
        QStringList entries;
        QString expected;
        QByteArray composer = {};
    };
    const QString url = QStringLiteral("http://project.test");
    // A row that fits several drivers shows which is asked first. The first row holds marks of
    // Tolvane and WordPress as well, yet the local driver file wins; `please` turns the Quandor
    // pair into Statamic. The plain site comes last and needs an index file in the root, as the
    // url names no folder. Composer counts only through an object under `require`, so a list,
    // `require-dev` and broken JSON all give None.
    const QList<Case> cases{
        {{"LocalTessikDriver.php", "public/index.php", "tolvane", "wp-config.php"}, "Custom"},
        {{"public/index.php", "tolvane", "please"}, "StatamicTessikDriver"},
        {{"public/index.php", "tolvane"}, "QuandorTessikDriver"},
        {{}, "BedrockTessikDriver", R"({"require": {"roots/bedrock-autoloader": "^1"}})"},
        {{"web/app/mu-plugins/bedrock-autoloader.php"}, "BedrockTessikDriver"},
        {{"web/app/", "web/wp-config.php", "config/application.php"}, "BedrockTessikDriver"},
        {{"bin/cake"}, "CakeTessikDriver"},
        {{"concrete/config/install/base/"}, "Concrete5TessikDriver"},
        {{"craft"}, "CraftTessikDriver"},
        {{"misc/drupal.js"}, "DrupalTessikDriver"},
        {{"core/lib/Drupal.php"}, "DrupalTessikDriver"},
        {{"build_local/"}, "JigsawTessikDriver"},
        {{"libraries/joomla/"}, "JoomlaTessikDriver"},
        {{"katana"}, "KatanaTessikDriver"},
        {{"kirby/"}, "KirbyTessikDriver"},
        {{"bin/magento", "pub/index.php"}, "Magento2TessikDriver"},
        {{"flow", "Web/"}, "NeosTessikDriver"},
        {{"sculpin.json"}, "SculpinTessikDriver"},
        {{"sculpin.yml"}, "SculpinTessikDriver"},
        {{"app/config/sculpin_kernel.yml"}, "SculpinTessikDriver"},
        {{"_app/core/statamic.php"}, "StatamicV1TessikDriver"},
        {{"statamic/"}, "StatamicV2TessikDriver"},
        {{"web/app.php", "app/AppKernel.php"}, "SymfonyTessikDriver"},
        {{"web/app_dev.php", "app/AppKernel.php"}, "SymfonyTessikDriver"},
        {{"public/index.php", "src/Kernel.php"}, "SymfonyTessikDriver"},
        {{"web/typo3/"}, "Typo3TessikDriver"},
        {{"wp-config.php"}, "WordPressTessikDriver"},
        {{"wp-config-sample.php"}, "WordPressTessikDriver"},
        {{"index.php"}, "BasicWithPublicTessikDriver"},
        {{"index.html"}, "BasicWithPublicTessikDriver"},
        // Overlaps settled by the order: a framework driver before the plain site, Bedrock before WordPress.
        {{"index.php", "wp-config.php"}, "WordPressTessikDriver"},
        {{"web/app/mu-plugins/bedrock-autoloader.php", "wp-config.php"}, "BedrockTessikDriver"},
        {{"bin/cake", "craft"}, "CakeTessikDriver"},
        // Near misses fall through.
        {{"build_local", "index.html"}, "BasicWithPublicTessikDriver"},
        {{"typo3/"}, "None"},
        {{"public/index.php"}, "None"},
        {{"flow", "Web"}, "None"},
        {{"web/app/", "web/wp-config.php"}, "None"},
        {{}, "None", R"(["roots/bedrock-autoloader"])"},
        {{}, "None", R"({"require": ["roots/bedrock-autoloader"]})"},
        {{}, "None", R"({"require-dev": {"roots/bedrock-autoloader": "^1"}})"},
        {{}, "None", R"({"require": {"roots/bedrock-autoloader": )"},
    };
    for (const auto& c : cases) {
        // Each row gets a new tree, so files of earlier rows cannot influence the result.
        const QString path = project(c.entries, c.composer);
        EXPECT_EQ(detectedName(path, url), c.expected)
            << c.entries.join(", ").toStdString() << " " << c.composer.toStdString();
    }
}

TEST(TessikDriverDetector, TheUriDecidesWhetherAnyFolderIsAPlainSite) {
    const QString empty = project({});
    // With an empty uri an existing folder is itself enough for the plain driver; with a url the
    // same folder needs something to serve.
    EXPECT_EQ(detectedName(empty, QString()), "BasicWithPublicTessikDriver");
    EXPECT_EQ(detectedName(empty, QStringLiteral("http://project.test")), "None");
    // The folder has to exist even when the uri is empty.
    EXPECT_EQ(detectedName(empty + "/missing", QString()), "None");

    const QString withPublic = project({"public/index.php"});
    EXPECT_EQ(detectedName(withPublic, QString()), "BasicWithPublicTessikDriver");
    // The uri names a folder that exists in the tree. For the same tree the table above expects
    // None with the full url.
    EXPECT_EQ(detectedName(withPublic, QStringLiteral("/public")), "BasicWithPublicTessikDriver");

    auto detection = TessikDriverDetector().detect(withPublic, QStringLiteral("project"), QString());
    // Stops before the cast below when there is no driver.
    ASSERT_NE(detection.driver, nullptr);
    // Checks the type of the object as well, since the name alone could belong to another driver.
    EXPECT_NE(dynamic_cast<BasicWithPublicTessikDriver*>(detection.driver.get()), nullptr);
    // The name None comes with a null driver, so callers have to check it before use.
    EXPECT_EQ(TessikDriverDetector().detect(empty, "p", "http://p.test").driver, nullptr);
}

TEST(TessikDriverDetector, DriverPiecesAndUriRewrites) {
    auto frameworks = TessikDriverDetector::frameworkDrivers();
    QStringList names;
    for (const auto& [name, driver] : frameworks) names << name;
    // The order is part of the check because the first driver that fits is taken. Bedrock has to
    // stay before WordPress, and Cake before Craft, or the overlap rows of the table give other
    // names.
    EXPECT_EQ(names,
              (QStringList{"BedrockTessikDriver", "CakeTessikDriver", "Concrete5TessikDriver", "ContaoTessikDriver",
                           "CraftTessikDriver", "DrupalTessikDriver", "JigsawTessikDriver", "JoomlaTessikDriver",
                           "KatanaTessikDriver", "KirbyTessikDriver", "Magento2TessikDriver", "NeosTessikDriver",
                           "SculpinTessikDriver", "StatamicV1TessikDriver", "StatamicV2TessikDriver",
                           "SymfonyTessikDriver", "Typo3TessikDriver", "WordPressTessikDriver"}));

    // The outer slashes are dropped before the folder is put in front, so "/about/" becomes
    // "build_local/about". An empty uri gives the bare folder without a slash at its end, and
    // WordPress leaves the uri as it is.
    EXPECT_EQ(JigsawTessikDriver().rewriteUri("/about/"), "build_local/about");
    EXPECT_EQ(KatanaTessikDriver().rewriteUri(""), "public");
    EXPECT_EQ(WordPressTessikDriver().rewriteUri("/x/"), "/x/");
    EXPECT_EQ(Typo3TessikDriver().documentRoot, "/web");
    EXPECT_FALSE(Magento2TessikDriver().mageMode.has_value());
    // An index.php in the root is not enough for Contao, so such a folder is left for the plain
    // driver.
    EXPECT_FALSE(ContaoTessikDriver().canServe(project({"index.php"}), "p", ""));

    const QString custom = project({"LocalTessikDriver.php"});
    EXPECT_TRUE(TessikDriverDetector::hasCustomDriver(custom));
    EXPECT_FALSE(TessikDriverDetector::hasCustomDriver(project({})));

    // The package counts by its key, whatever the value; a null version is enough.
    EXPECT_TRUE(composerRequires(project({}, R"({"require": {"a/b": null}})"), "a/b"));
    // A project without composer.json requires nothing, and this is not an error.
    EXPECT_FALSE(composerRequires(project({}), "a/b"));
}

}  // namespace
}  // namespace plix
