// The editor's reads and saves in a real git worktree: the committed version beside the file, whole replacements
// that keep the file's mode, and every path that would leave the worktree or touch .git refused with a reason.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "companions/devtools-sidecar/GitRepositories.h"
#include "companions/devtools-sidecar/WorktreeFiles.h"

namespace devtools {
namespace {

namespace fs = std::filesystem;

// Opening the stream truncates what was there, so a second write replaces the content. Binary mode
// keeps bytes such as NUL as given. The parent folder must already exist.
void write(const fs::path& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

// A file that cannot be opened reads as an empty string, which then fails the comparison with the
// expected text.
std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// Each test gets its own temporary folder holding the repository `shop` and, beside it,
// `elsewhere`, the target for paths that escape.
class WorktreeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place.
        char pattern[] = "/tmp/plix-worktree-files-XXXXXX";
        top = ::mkdtemp(pattern);
        root = top / "shop";
        fs::create_directories(root / "src");
        fs::create_directories(top / "elsewhere");
        write(root / "index.php", "<?php echo 'committed';\n");
        write(top / "elsewhere" / "secret.txt", "not the project's\n");
        // The identity is passed with -c, so the commit does not depend on the git configuration
        // of the machine. A failing step ends SetUp here and the test body is not run.
        for (const std::vector<std::string>& step :
             {std::vector<std::string>{"init", "-q", "-b", "main"},
              {"add", "."},
              {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "first"}})
            ASSERT_EQ(runGit(root, step).exitCode, 0);
        // Edited only after the commit, so that the file and its committed version differ and a
        // mix-up of the two would show.
        write(root / "index.php", "<?php echo 'edited';\n");
        fs::create_symlink(top / "elsewhere", root / "outside");
        fs::create_symlink(top / "elsewhere" / "secret.txt", root / "secret-link.txt");
    }
    // Symbolic links are removed as links, not followed; `elsewhere` goes because it lies under
    // top itself.
    void TearDown() override { fs::remove_all(top); }
    fs::path top, root;
};

TEST_F(WorktreeFiles, AFileIsReadWithItsCommittedVersionAndSavedWhole) {
    const auto answer = readWorktreeFile("w1", root, "index.php");
    // The whole object is compared, so an additional field would fail as well.
    EXPECT_EQ(answer, (platform::json::Value{{"type", "file.result"},
                                             {"worktreeId", "w1"},
                                             {"path", "index.php"},
                                             {"content", "<?php echo 'edited';\n"},
                                             {"baseContent", "<?php echo 'committed';\n"}}));
    // A file git does not know has no committed version.
    write(root / "src" / "new.php", "<?php\n");
    // The field has to be absent, not merely empty.
    EXPECT_FALSE(readWorktreeFile("w1", root, "src/new.php").contains("baseContent"));

    ::chmod((root / "index.php").c_str(), 0750);
    EXPECT_EQ(saveWorktreeFile("w1", root, "index.php", "<?php echo 'saved';\n"),
              (platform::json::Value{{"type", "file.save.result"}, {"worktreeId", "w1"}, {"path", "index.php"}}));
    EXPECT_EQ(read(root / "index.php"), "<?php echo 'saved';\n");
    struct stat info {};
    ASSERT_EQ(::stat((root / "index.php").c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: 0100750 & 07777 is 0750.
    EXPECT_EQ(info.st_mode & 07777, 0750u) << "the file keeps its mode";
    EXPECT_EQ(saveWorktreeFile("w1", root, "src/made.php", "<?php\n")["type"], "file.save.result")
        << "a new file in a folder that exists";
    EXPECT_EQ(read(root / "src" / "made.php"), "<?php\n");
    // Nothing of the replacement is left beside the files.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().find(".plix-save-"), std::string::npos) << entry.path();
}

TEST_F(WorktreeFiles, PathsThatLeaveTheWorktreeOrAreNoTextFileAreRefused) {
    // The length is given because a plain literal would end at the first NUL: four bytes of
    // "\x89PNG" and two NULs make 6.
    write(root / "logo.png", std::string("\x89PNG\0\0", 6));
    // `outside/secret.txt` and `secret-link.txt` look like inner paths; only following the links
    // shows that they leave the worktree.
    const struct {
        const char* path;
        const char* error;
    } cases[] = {
        {"../elsewhere/secret.txt", "The path must name a file inside the project."},
        {"/etc/passwd", "The path must name a file inside the project."},
        {"outside/secret.txt", "The path must name a file inside the project."},
        {"secret-link.txt", "The path must name a file inside the project."},
        {"", "The path must name a file inside the project."},
        {".git/config", "Files of the repository's .git folder are not edited here."},
        {"missing.php", "There is no file missing.php."},
        {"src", "There is no file src."},
        {"logo.png", "logo.png is not a text file."},
    };
    for (const auto& c : cases) {
        const auto answer = readWorktreeFile("w1", root, c.path);
        // A refused read answers with the same type as a refused save, and repeats the path as it
        // was asked for.
        EXPECT_EQ(answer, (platform::json::Value{
                              {"type", "file.save.error"}, {"worktreeId", "w1"}, {"path", c.path}, {"error", c.error}}))
            << c.path;
    }
    for (const char* path :
         {"../elsewhere/secret.txt", "outside/secret.txt", "secret-link.txt", ".git/config", "/tmp/x"}) {
        EXPECT_EQ(saveWorktreeFile("w1", root, path, "overwritten")["type"], "file.save.error") << path;
    }
    // An error answer alone would not prove that nothing was written through the links.
    EXPECT_EQ(read(top / "elsewhere" / "secret.txt"), "not the project's\n") << "nothing outside the worktree changed";
    // Saving creates a missing file but not its missing folders.
    EXPECT_EQ(saveWorktreeFile("w1", root, "no/such/folder.php", "x")["error"],
              "The folder of no/such/folder.php does not exist.");
    // For a folder the save has its own message, where the read above reports no such file.
    EXPECT_EQ(saveWorktreeFile("w1", root, "src", "x")["error"], "src is not a file.");
}

}  // namespace
}  // namespace devtools
