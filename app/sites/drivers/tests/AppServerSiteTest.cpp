/*
 * Checks how a folder is recognised as a Rust or Go app and how a site name is resolved to such a
 * folder. Manifests are tested first as plain text, then as files in a tree of sample apps, and
 * last through AppServerSite::lookup over several parked folders. A folder that holds PHP is left
 * alone even when a manifest in it names the framework.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/sites/drivers/AppServerSite.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
}

TEST(AppServerSite, RustManifestsNameTheFramework) {
    struct Case {
        const char* manifest;
        bool names;
    };
    // The package name has to match whole, so quandor-rust-extras does not count, and commented
    // lines are ignored. Quoted keys, dotted keys, dependency tables for a target or for
    // development, and a dependency renamed through `package` all count.
    for (const auto& c :
         {Case{"[dependencies]\nquandor-rust = \"1\"\n", true},
          Case{"[dependencies]\n  \"quandor-rust\".workspace = true\n", true},
          Case{"[dependencies]\n# quandor-rust = \"1\"\n", false},
          Case{"[target.'cfg(unix)'.dependencies.quandor-rust]\nversion = \"1\"\n", true},
          Case{"[dev-dependencies.\"quandor-rust\"]\n", true},
          Case{"[dependencies]\nweb = { package = \"quandor-rust\", version = \"1\" }\n", true},
          Case{"# web = { package = \"quandor-rust\" }\n", false},
          Case{"[dependencies]\nquandor-rust-extras = \"1\"\n", false}, Case{"[package]\nname = \"shop\"\n", false}})
        EXPECT_EQ(RustAppServerDriver::manifestNamesFramework(QString::fromUtf8(c.manifest)), c.names) << c.manifest;
}

TEST(AppServerSite, DriversMatchFoldersUnlessTheyHoldPhp) {
    const QString root = QString::fromStdString(testing::makeTempDir("apps"));
    write(root + "/rusty/Cargo.toml", "[dependencies]\nquandor-rust = \"0.3\"\n");
    // A require can be a block or a single line, and both have to be understood. The module path
    // is compared whole, so framework/extra in gosub is another module.
    write(root + "/goish/go.mod", "module shop\n\nrequire (\n\tquandor.dev/framework v1.2.0\n)\n");
    write(root + "/goline/go.mod", "module shop\nrequire quandor.dev/framework v1.2.0\n");
    write(root + "/gosub/go.mod", "module shop\nrequire quandor.dev/framework/extra v1.2.0\n");
    write(root + "/mixed/Cargo.toml", "[dependencies]\nquandor-rust = \"0.3\"\n");
    // The tolvane file makes this a PHP project, which outweighs the Cargo.toml beside it.
    write(root + "/mixed/tolvane", "");
    write(root + "/other/Cargo.toml", "[package]\nname = \"x\"\n");

    const auto drivers = AppServerSite::defaultDrivers();
    // Stops the test before the list is indexed if it has another size.
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers[0]->name(), "Rust");
    EXPECT_EQ(drivers[1]->name(), "Go");
    EXPECT_EQ(drivers[0]->markers(), QStringList{"Cargo.toml"});
    auto matched = [&](const char* folder) {
        auto driver = AppServerSite::matchDriver(root + "/" + folder, drivers);
        // A null driver means no match, which is also the answer for a folder that does not exist.
        return driver ? driver->name() : QStringLiteral("none");
    };
    EXPECT_EQ(matched("rusty"), "Rust");
    EXPECT_EQ(matched("goish"), "Go");
    EXPECT_EQ(matched("goline"), "Go");
    EXPECT_EQ(matched("gosub"), "none");
    EXPECT_EQ(matched("mixed"), "none");
    EXPECT_EQ(matched("other"), "none");
    EXPECT_EQ(matched("missing"), "none");
}

TEST(AppServerSite, LookupTakesTheFirstParkedFolderAndRefusesEscapingNames) {
    const QString a = QString::fromStdString(testing::makeTempDir("a"));
    const QString b = QString::fromStdString(testing::makeTempDir("b"));
    write(a + "/shop/index.php", "<?php");
    write(b + "/shop/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");
    write(b + "/api/go.mod", "module api\nrequire quandor.dev/framework v1.0.0\n");
    // Makes the parked folder b an app itself. Joined without a check, the names "", "." and
    // "../b" would lead back to b and find a Rust app, so the refusals below are not due to an
    // empty folder.
    write(b + "/Cargo.toml", "[dependencies]\nquandor-rust = \"1\"\n");

    // The search ends at the first parked folder that holds the name, even though that one is no
    // app server site.
    EXPECT_FALSE(AppServerSite::lookup("shop", {a + "/", b}));  // the PHP folder in a wins
    auto shop = AppServerSite::lookup("shop", {b});
    ASSERT_TRUE(shop);
    EXPECT_EQ(shop->driver->name(), "Rust");
    EXPECT_EQ(shop->directory, b + "/shop");
    // Folder a has no api, so the search goes on to b. The trailing slash of b does not show up as
    // a double slash in the directory.
    auto api = AppServerSite::lookup("api", {a, b + "/"});
    ASSERT_TRUE(api);
    EXPECT_EQ(api->driver->name(), "Go");
    EXPECT_EQ(api->directory, b + "/api");
    for (const QString& name :
         {QString(), QString("."), QString(".."), QString("../b"), QString("x\\y"), QString("shop") + QChar(0)})
        EXPECT_FALSE(AppServerSite::lookup(name, {b + "/shop", b})) << name.toStdString();
}

}  // namespace
}  // namespace plix
