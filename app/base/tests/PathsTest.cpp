/*
 * Exercises the application's folders, its bundled resources and the copying of its tools on real
 * files under temporary roots. Modes are read back from the disk, because several of these folders
 * must be closed to other users. Settings and environment variables are shared by the whole
 * process, so a test that sets one removes it again before it ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <thread>

#include <sys/stat.h>

#include "app/base/Paths.h"
#include "platform/defaults/UserDefaults.h"
#include "tests/support/TempHome.h"

using plix::Filesystem;
using plix::Paths;

namespace {
QString tempDir(const char* prefix) { return QString::fromStdString(plix::testing::makeTempDir(prefix)); }
// The mask drops the file-type bits and keeps the permissions with the set-id and sticky bits.
// When stat() fails, the zeroed struct gives 0, which matches none of the modes expected here.
mode_t modeOf(const QString& path) {
    struct stat st {};
    stat(path.toLocal8Bit().constData(), &st);
    return st.st_mode & 07777;
}
}  // namespace

TEST(Paths, BaseFolderIsTheDisplayNameInTheDataHome) {
    const Paths& paths = Paths::shared();
    EXPECT_EQ(paths.baseDir, qEnvironmentVariable("XDG_DATA_HOME") + "/Plix");
    // The base folder has no slash at its end, unlike what ensuredFolder() returns.
    EXPECT_FALSE(paths.baseDir.endsWith('/'));
    EXPECT_TRUE(QFileInfo(paths.baseDir).isDir());
    EXPECT_EQ(modeOf(paths.baseDir), 0700u);
    EXPECT_FALSE(paths.userName.isEmpty());
    // Both calls must give the very same object, not an equal copy.
    EXPECT_EQ(&paths, &Paths::shared());
}

TEST(Paths, BaseFolderIsClosedToOtherUsersWhetherNewOrFromAnEarlierInstall) {
    const QString root = tempDir("base");
    Paths::ensureBaseFolder(root + "/New");
    EXPECT_EQ(modeOf(root + "/New"), 0700u);
    ASSERT_TRUE(QDir().mkpath(root + "/Old/config"));
    // mkpath() leaves a mode that depends on the umask; setting 0755 makes sure the folder really
    // starts out open to others.
    ASSERT_EQ(::chmod((root + "/Old").toLocal8Bit().constData(), 0755), 0);
    Paths::ensureBaseFolder(root + "/Old");
    EXPECT_EQ(modeOf(root + "/Old"), 0700u);
    EXPECT_TRUE(QFileInfo(root + "/Old/config").isDir());  // its content stays
}

TEST(Paths, EnsuredFolderJoinsWithOneSlashAndCreatesParents) {
    QString root = tempDir("ensured");
    // The parent may come with or without its slash, so one result can be passed on as the next
    // call's parent.
    EXPECT_EQ(Paths::ensuredFolder("config", root), root + "/config/");
    EXPECT_EQ(Paths::ensuredFolder("nginx", root + "/config/"), root + "/config/nginx/");
    EXPECT_EQ(Paths::ensuredFolder("a/b/c", root), root + "/a/b/c/");
    EXPECT_TRUE(QFileInfo(root + "/a/b/c").isDir());
    // An existing folder is fine and changes nothing.
    EXPECT_EQ(Paths::ensuredFolder("config", root), root + "/config/");
}

TEST(Paths, EnsuredFolderLogsAFailureAndStillGivesThePath) {
    QString root = tempDir("blocked");
    // A regular file in the folder's place makes the creation fail for any user, root included,
    // which taking permissions away would not.
    plix::testing::writeFile((root + "/taken").toStdString(), "a file, not a folder");
    ::testing::internal::CaptureStderr();
    QString path = Paths::ensuredFolder("taken", root);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(path, root + "/taken/");
    // The reason after the colon is the system's wording, so only the part before it is compared.
    EXPECT_THAT(log,
                ::testing::StartsWith("[EnsuredFolder] Could not create " + (root + "/taken/").toStdString() + ": "));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(Paths, SitesPathComesFromTheSettingUnchanged) {
    auto& defaults = platform::UserDefaults::standard();
    // Cleared first, so that the fallback in the home folder is what gets read.
    defaults.remove("plix_sites_path");
    EXPECT_EQ(Paths::sitesPath(), QDir::homePath() + "/Plix");
    // The tilde is handed back as it was stored; expanding it is not the job of sitesPath().
    defaults.set("plix_sites_path", QString("~/Code"));
    EXPECT_EQ(Paths::sitesPath(), "~/Code");
    defaults.remove("plix_sites_path");
}

TEST(Paths, EnsureSitesDirectoryCreatesMissingParents) {
    QString root = tempDir("sites");
    QString nested = root + "/x/y/z";
    EXPECT_EQ(Paths::ensureSitesDirectory(nested), nested);
    EXPECT_TRUE(QFileInfo(nested).isDir());
    // The projects' .env files hold passwords: the folder made is the user's alone, whatever the umask allows.
    struct stat made {};
    ASSERT_EQ(::stat(QFile::encodeName(nested).constData(), &made), 0);
    EXPECT_EQ(made.st_mode & 07777, 0700u);
    EXPECT_EQ(Paths::ensureSitesDirectory(nested), nested);
    // A folder the user made keeps the mode the user gave it.
    const QString own = root + "/own";
    ASSERT_EQ(::mkdir(QFile::encodeName(own).constData(), 0755), 0);
    // The umask can take bits away from the mode given to mkdir(), but not from chmod(), so the
    // starting mode is exactly 0755.
    ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    EXPECT_EQ(Paths::ensureSitesDirectory(own), own);
    struct stat kept {};
    ASSERT_EQ(::stat(QFile::encodeName(own).constData(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 07777, 0755u);
    // With the setting gone, the call without an argument falls back to the folder in the home.
    platform::UserDefaults::standard().remove("plix_sites_path");
    EXPECT_EQ(Paths::ensureSitesDirectory(), QDir::homePath() + "/Plix");
    EXPECT_TRUE(QFileInfo(QDir::homePath() + "/Plix").isDir());
}

TEST(Paths, ResourcesResolveInTheResourcesFolder) {
    QString resources = tempDir("resources");
    plix::testing::writeFile((resources + "/nginx-x86_64").toStdString(), "binary");
    plix::testing::writeFile((resources + "/tessik/server.php").toStdString(), "<?php");
    plix::testing::writeFile((resources + "/tessik/dump-loader.php").toStdString(), "<?php");
    // Has to be set before the lookups and stay set through the death tests, whose child processes
    // inherit it.
    qputenv("PLIX_RESOURCES_DIR", resources.toUtf8());
    EXPECT_EQ(Paths::appResourcePath("nginx-x86_64"), resources + "/nginx-x86_64");
    EXPECT_EQ(Paths::siteServerScriptPath(), resources + "/tessik/server.php");
    EXPECT_EQ(Paths::dumpLoaderScriptPath(), resources + "/tessik/dump-loader.php");
    // A missing resource ends the program instead of returning a path, and the message names what
    // is missing.
    EXPECT_DEATH(Paths::appResourcePath("missing-tool"), "Broken installation: missing resource missing-tool");
    // The script is named without folder or suffix: "nope" is looked for as tessik/nope.php.
    EXPECT_DEATH(Paths::tessikScriptPath("nope"), "tessik/nope.php");
    qunsetenv("PLIX_RESOURCES_DIR");
}

TEST(Filesystem, CopyExecutableReplacesTheTargetWithMode0755) {
    QString root = tempDir("copy");
    QString source = root + "/source";
    plix::testing::writeFile(source.toStdString(), "new contents");
    // Unlike the 0755 expected of the copy, so a mode merely taken over from the source would fail
    // the test.
    chmod(source.toLocal8Bit().constData(), 0600);
    QString target = root + "/bin/tool";
    // Longer than the new content, so an overwrite in place that forgot to shorten the file would
    // leave a tail behind.
    plix::testing::writeFile(target.toStdString(), "old contents that are longer");
    // A read-only target must be replaced all the same.
    chmod(target.toLocal8Bit().constData(), 0444);

    Filesystem::copyExecutable(source, "tool", root + "/bin");
    EXPECT_EQ(plix::testing::readFile(target.toStdString()), "new contents");
    EXPECT_EQ(modeOf(target), 0755u);

    // A missing target folder is created; a missing source ends the copy without a trace.
    Filesystem::copyExecutable(source, "tool", root + "/fresh/bin");
    EXPECT_EQ(modeOf(root + "/fresh/bin/tool"), 0755u);
    Filesystem::copyExecutable(root + "/absent", "other", root + "/bin");
    EXPECT_FALSE(QFileInfo::exists(root + "/bin/other"));
}

// The tools are copied again at every launch while the user's shell or the application may run them.
TEST(Filesystem, CopyExecutableNeverLeavesTheToolMissingOrUnrunnable) {
    QString root = tempDir("copy-live");
    QString source = root + "/source";
    // The known size of 256 KiB lets the watcher recognise a half-written tool by its length
    // alone.
    plix::testing::writeFile(source.toStdString(), std::string(256 * 1024, 'x'));
    // The first copy is made before the watcher starts, so the tool exists from its first look on.
    Filesystem::copyExecutable(source, "tool", root + "/bin");
    const QByteArray target = QFile::encodeName(root + "/bin/tool");

    std::atomic<bool> copying{true};
    std::atomic<int> missing{0}, checks{0};
    // Looks at the tool without pause while the main thread replaces it, and counts each moment
    // when it is gone, has no execute bit or is not of full size. The flag and counters are atomic
    // because both threads use them.
    std::thread watcher([&] {
        while (copying) {
            struct stat info {};
            if (::stat(target.constData(), &info) != 0 || (info.st_mode & 0111) == 0 || info.st_size != 256 * 1024)
                ++missing;
            ++checks;
        }
    });
    for (int i = 0; i < 200; ++i) Filesystem::copyExecutable(source, "tool", root + "/bin");
    // Cleared before join(), which would otherwise wait forever for the watcher's loop.
    copying = false;
    watcher.join();
    // Guards against an empty success: with no look taken, a count of 0 misses would prove
    // nothing.
    EXPECT_GT(checks.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    // Nothing of the copies is left beside the tool.
    EXPECT_EQ(QDir(root + "/bin").entryList(QDir::Files | QDir::Hidden), QStringList{"tool"});
}

TEST(WithoutTrailingSlash, TakesEverySlashOffTheEndButLeavesTheRoot) {
    const std::pair<QString, QString> cases[] = {
        {"/srv/site/", "/srv/site"},
        {"/srv/site//", "/srv/site"},
        {"/srv/site", "/srv/site"},
        {"/", "/"},
        {"//", "/"},
        {"", ""},
        {"http://blog.test/", "http://blog.test"},
        {"a/b/", "a/b"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(plix::withoutTrailingSlash(path), expected) << path.toStdString();
}
