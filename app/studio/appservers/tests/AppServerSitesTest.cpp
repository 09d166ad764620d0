/*
 * Checks how a site name becomes an app that can be launched: the search path is built, the user's
 * login shell is asked for its own path, and the parked folders are read from the saved
 * configuration. The cases write real files under the home and configuration folders. The login
 * shell's path is kept for the whole process, so the start-up files must be written before it is
 * first asked for.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "app/process/LoginShell.h"
#include "app/base/Paths.h"
#include "app/base/TessikConfig.h"
#include "app/studio/appservers/AppServerSites.h"
#include "tests/support/TempHome.h"

namespace plix {
namespace {

void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    testing::writeFile(path.toStdString(), text.toStdString());
}

QString baseFolder(const char* name) {
    // The result ends in a slash, which callers rely on when they append to it.
    return Paths::ensuredFolder(QString::fromLatin1(name), Paths::shared().baseDir);
}

TEST(AppServerSites, SearchPathPutsTheToolFoldersFirst) {
    const QString tools = baseFolder("bin") + "tools/";
    const QString bin = baseFolder("bin");
    // Empty entries are dropped, so /a::/b: gives just /a and /b. Without a path, the fixed list
    // is used with the given home filled in.
    EXPECT_EQ(AppServerSites::searchPath(QStringLiteral("/a::/b:"), "/home/u"), (QStringList{tools, bin, "/a", "/b"}));
    EXPECT_EQ(AppServerSites::searchPath(std::nullopt, "/home/u"),
              (QStringList{tools, bin, "/home/u/.local/bin", "/opt/homebrew/bin", "/opt/homebrew/sbin",
                           "/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}));
}

TEST(AppServerSites, LoginShellPathComesFromTheUsersOwnShellAndStartUpFile) {
    const QString home = QDir::homePath();
    for (const char* file : {"/.bashrc", "/.zshrc"}) write(home + file, "export PATH=\"/plix-marker/bin:$PATH\"\n");
    const QStringList& path = AppServerSites::loginShellPath();
    const auto shell = detectUserShellName(userLoginShellPath());
    if (shell == QStringLiteral("bash") || shell == QStringLiteral("zsh")) {
        // Entries 0 and 1 are the tool folders, so the marker must come third, first among the
        // shell's own.
        EXPECT_EQ(path.mid(2, 1), QStringList{"/plix-marker/bin"}) << path.join(':').toStdString();
        EXPECT_TRUE(path.contains("/usr/bin")) << path.join(':').toStdString();
    } else {
        // Other shells do not read these two files, so only a usable path is expected.
        EXPECT_FALSE(path.contains("/plix-marker/bin"));
        EXPECT_GT(path.size(), 2);
    }
    EXPECT_EQ(&AppServerSites::loginShellPath(), &path);  // kept for the run
}

TEST(AppServerSites, LookupReadsTheParkedFoldersOfTheSiteToolConfiguration) {
    const QString parked = QString::fromStdString(testing::makeTempDir("parked"));
    write(parked + "/api/plix.yml", "app_server:\n  command: ./server --port {{port}}\n");
    write(parked + "/shop/index.php", "<?php");
    TessikConfig config = TessikConfig::defaults();
    config.paths = {parked};
    // The lookups below are given no folders, so they must find the parked one through this file.
    write(TessikConfig::folder() + "config.json", config.encode());

    auto api = AppServerSites::lookup("api");
    ASSERT_TRUE(api);
    EXPECT_EQ(api->directory, parked + "/api");
    EXPECT_EQ(api->driver->name(), "custom");
    // The port passed to launch replaces the placeholder in the command.
    EXPECT_EQ(api->driver->launch(api->directory, 4100).command, "./server --port 4100");
    EXPECT_EQ(api->driver->launch(api->directory, 4100).searchPaths, AppServerSites::loginShellPath());
    // No app is found for a folder without an app_server section, an unknown name or a name that
    // climbs out with dots.
    EXPECT_FALSE(AppServerSites::lookup("shop"));
    EXPECT_FALSE(AppServerSites::lookup("missing"));
    EXPECT_FALSE(AppServerSites::lookup("../parked/api"));
}

}  // namespace
}  // namespace plix
