#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "tests/support/UnprivilegedRun.h"
#include "tunnel/requestlog/plugins/Files.h"

namespace ravlin::plugins {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
    fs::path path;
    TempFolder() {
        std::string tmpl = (fs::temp_directory_path() / "plugin-files-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempFolder() {
        std::error_code ec;
        // A test may leave a sub-folder unreadable; remove_all needs to list it.
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        for (const auto& entry : fs::directory_iterator(path, ec))
            if (entry.is_directory(ec) && !entry.is_symlink(ec))
                fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

variableLookup lookupIn(std::map<std::string, std::string> vars) {
    return [vars](std::string_view name) -> std::optional<std::string> {
        auto it = vars.find(std::string(name));
        return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
}

TEST(PluginFilesTest, HomeAndPluginFolder) {
    EXPECT_EQ(HomeDirectory(lookupIn({{"HOME", "/home/u"}, {"USERPROFILE", "/p"}})), "/home/u");
    EXPECT_EQ(HomeDirectory(lookupIn({{"USERPROFILE", "/p"}})), "/p");
    EXPECT_EQ(HomeDirectory(lookupIn({{"HOME", ""}})), "");
    EXPECT_EQ(CustomPluginPath("").folder, "/.ravlin/plugins");
    EXPECT_EQ(CustomPluginPath("/home/u/").folder, "/home/u//.ravlin/plugins");
    EXPECT_FALSE(CustomPluginPath("/home/u").inArchive);

    std::string archived = HomeDirectory(lookupIn({}));
    auto exe = fs::read_symlink("/proc/self/exe").string();
    EXPECT_EQ(archived, "phar://" + exe + "/app/Logger/Plugins");
    auto where = CustomPluginPath(archived);
    EXPECT_TRUE(where.inArchive);
    EXPECT_EQ(where.folder, archived + "/.ravlin/plugins");

    EXPECT_EQ(pharDirectoryOf("./bin/ravlin", "/start"), "phar:///start/bin/ravlin/app/Logger/Plugins");
    EXPECT_EQ(pharDirectoryOf("bin/ravlin", "/start"), "phar:///start/bin/ravlin/app/Logger/Plugins");
    EXPECT_EQ(pharDirectoryOf("bin/ravlin", std::nullopt), "phar://ravlin/app/Logger/Plugins");
    EXPECT_EQ(pharDirectoryOf("", "/start"), "phar://ravlin/app/Logger/Plugins");
}

TEST(PluginFilesTest, FolderIsCreatedOutsideAnArchiveOnly) {
    TempFolder t;
    std::string home = (t.path / "home").string();
    mode_t mask = ::umask(022);
    EXPECT_EQ(customPluginDirectory(home), home + "/.ravlin/plugins");
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat((home + "/.ravlin/plugins").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_EQ(::stat((home + "/.ravlin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    std::string archived = "phar://" + (t.path / "arch").string();
    EXPECT_EQ(customPluginDirectory(archived), archived + "/.ravlin/plugins");
    EXPECT_FALSE(fs::exists(t.path / "arch"));
    EXPECT_FALSE(fs::exists("phar:"));
    auto listed = customPlugins(archived + "/.ravlin/plugins");
    EXPECT_TRUE(listed.classes.empty());
    EXPECT_FALSE(listed.error);
    auto written = WriteCustomPlugin(archived + "/.ravlin/plugins/A.php", "<?php");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->Message, "file_put_contents(" + archived +
                                    "/.ravlin/plugins/A.php): Failed to open stream: phar error: write operations "
                                    "disabled by the php.ini setting phar.readonly");
}

TEST(PluginFilesTest, ListingInByteOrderWithoutDotFiles) {
    TempFolder t;
    for (const char* name : {"B.php", "a.php", ".hidden.php", "x.y.php", "notes"}) std::ofstream(t.path / name) << "x";
    fs::create_directory(t.path / "sub.d");
    std::string folder = t.path.string();
    auto listed = customPlugins(folder);
    ASSERT_FALSE(listed.error);
    const std::string ns = "Ravlin\\Client\\Logger\\Plugins\\";
    EXPECT_EQ(listed.classes, (std::vector<std::string>{ns + "B", ns + "a", ns + "notes", ns + "sub", ns + "x.y"}));
    EXPECT_EQ(listed.paths, (std::vector<std::string>{folder + "/B.php", folder + "/a.php", folder + "/notes",
                                                      folder + "/sub.d", folder + "/x.y.php"}));

    EXPECT_TRUE(customPlugins(folder + "/missing").classes.empty());
    EXPECT_FALSE(customPlugins(folder + "/missing").error);
    EXPECT_TRUE(customPlugins(folder + "/notes").classes.empty());
}

TEST(PluginFilesTest, WritingAPluginFile) {
    TempFolder t;
    std::string path = (t.path / "My.php").string();
    EXPECT_FALSE(WriteCustomPlugin(path, "<?php first"));
    EXPECT_FALSE(WriteCustomPlugin(path, "<?php\n"));
    std::ifstream in(path);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "<?php\n");

    std::string missing = (t.path / "none" / "My.php").string();
    auto err = WriteCustomPlugin(missing, "x");
    ASSERT_TRUE(err);
    EXPECT_EQ(*err, (Throwable{"ErrorException",
                               "file_put_contents(" + missing + "): Failed to open stream: No such file or directory",
                               "app/Commands/CreateCustomPluginCommand.php", 50}));
}

TEST(PluginFilesTest, UnreadableFolderGivesTheScandirError) {
    if (plix::testing::rerunAsUnprivilegedUser()) return;
    TempFolder t;
    fs::create_directory(t.path / "plugins");
    fs::permissions(t.path / "plugins", fs::perms::owner_write | fs::perms::owner_exec);
    std::string folder = (t.path / "plugins").string();
    auto listed = customPlugins(folder);
    ASSERT_TRUE(listed.error);
    EXPECT_EQ(*listed.error,
              (Throwable{"ErrorException", "scandir(" + folder + "): Failed to open directory: Permission denied",
                         "app/Logger/Plugins/PluginManager.php", 104}));
    auto denied = WriteCustomPlugin(folder + "/../plugins/x.php", "x");
    EXPECT_FALSE(denied) << "a writable, unreadable folder still takes new files";
}

TEST(PluginFilesTest, ErrorTexts) {
    auto sys = [](int e) { return std::error_code(e, std::system_category()); };
    EXPECT_EQ(strerror(sys(ENOENT)), "No such file or directory");
    EXPECT_EQ(strerror(sys(ENFILE)), "Too many open files in system");
    EXPECT_EQ(strerror(sys(ELOOP)), "Too many levels of symbolic links");
    EXPECT_EQ(strerror(sys(EROFS)), "Read-only file system");
    EXPECT_EQ(strerror(sys(ENOSPC)), "No space left on device");
    EXPECT_EQ(strerror(std::make_error_code(std::io_errc::stream)),
              std::make_error_code(std::io_errc::stream).message());
}

}  // namespace
}  // namespace ravlin::plugins
