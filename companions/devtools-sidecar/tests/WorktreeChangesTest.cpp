// A worktree's changes as the sidecar lists them, in a real repository: files of any name, each with its own
// patch, git's complaints kept out of the patches, and worktrees listed whatever their folders are named.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "companions/devtools-sidecar/DevtoolsSidecar.h"

namespace devtools {
namespace {

namespace fs = std::filesystem;
using Json = platform::json::Value;

// Each test builds a real git repository in a temporary folder, changes files in it and asks an
// in-process sidecar what changed. The fixture makes the repository and the commits; worktreeOf
// turns a folder into the worktree id that diff.get needs, so it has to run before any diff is
// asked for. The tests then compare paths, patches and flags in the answer with the files they
// wrote. Between them they cover unusual but valid names, names that are not UTF-8, a repository
// without a commit, and a linked worktree.
class WorktreeChanges : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/plix-sidecar-changes-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top = pattern;
        // The repository sits one level down, so the sidecar's data folder and further worktrees
        // can lie beside it. Inside it they would be listed as untracked files.
        root = top / "shop";
        fs::create_directories(root);
        ASSERT_EQ(runGit(root, {"init", "-q", "-b", "main"}).exitCode, 0);
    }
    void TearDown() override { fs::remove_all(top); }

    void commitAll() {
        ASSERT_EQ(runGit(root, {"add", "-A"}).exitCode, 0);
        // The identity is given on the command line, so the commit works on a machine where git
        // has no user configured.
        ASSERT_EQ(runGit(root, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "c"}).exitCode, 0);
    }
    // The sidecar's worktree of the repository's own checkout.
    std::string worktreeOf(DevtoolsSidecar& sidecar, const fs::path& folder) {
        // A path is first resolved to a repository id, then that repository's own folder is taken
        // as the worktree, so edits under root are what diff.get sees. An answer without an id
        // gives an empty string, which the callers check for.
        const Json resolved = sidecar.answer({{"type", "repo.resolve"}, {"path", folder.string()}});
        const Json made = sidecar.answer(
            {{"type", "worktree.create"}, {"repoId", resolved["repo"]["id"]}, {"branch", ""}, {"useRepoPath", true}});
        return made["worktree"].value("id", "");
    }

    fs::path top, root;
};

TEST_F(WorktreeChanges, EveryNameIsListedAsTheFileIsNamedWithItsOwnPatch) {
    // Each name trips a different shortcut: git by default quotes names with non-ASCII bytes,
    // quotes, tabs, line breaks or backslashes, trimming loses a leading space, and a leading dash
    // can be read as an option.
    const std::vector<std::string> names{"caf\u00e9.php",   "with space.php", " leading.php",  "say \"hi\".php",
                                         "line\nbreak.php", "-dash.php",      "tab\there.php", "back\\slash.php"};
    std::ofstream(root / "index.php") << "<?php echo 1;\n";
    // The committed text holds the name's length in bytes, for example 14 for "with space.php", so
    // the text written after the commit differs for every file.
    for (const std::string& name : names) std::ofstream(root / name) << "<?php // " << name.size() << "\n";
    commitAll();
    for (const std::string& name : names) std::ofstream(root / name) << "<?php // changed\n";
    // Written after the commit and never added, so these are untracked: 8 names give 8 changed and
    // 8 new files, 16 in all.
    for (const std::string& name : names) std::ofstream(root / (name + ".new")) << "new\n";

    SidecarOptions options;
    options.dataFolder = (top / "data").string();
    DevtoolsSidecar sidecar(options);
    const std::string worktree = worktreeOf(sidecar, root);
    ASSERT_FALSE(worktree.empty());
    const Json result = sidecar.answer({{"type", "diff.get"}, {"worktreeId", worktree}});
    ASSERT_EQ(result["type"], "diff.result") << result.dump();
    std::map<std::string, Json> listed;
    // Keyed by path, so a path listed twice or two names merged into one would leave fewer than 16
    // entries.
    for (const Json& file : result["files"]) listed[file["path"]] = file;
    ASSERT_EQ(listed.size(), names.size() * 2) << result.dump();
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(listed.contains(name));
        const std::string patch = listed[name]["diff"];
        EXPECT_TRUE(patch.starts_with("diff --git ")) << patch;
        EXPECT_NE(patch.find("+<?php // changed\n"), std::string::npos) << patch;
        // The search starts at 1 to pass over the header just found at 0; another hit would be the
        // start of a second file's patch.
        EXPECT_EQ(patch.find("diff --git", 1), std::string::npos) << "one file's patch only";
        ASSERT_TRUE(listed.contains(name + ".new"));
        EXPECT_EQ(listed[name + ".new"]["untracked"], true);
        const std::string added = listed[name + ".new"]["diff"];
        EXPECT_NE(added.find("+new\n"), std::string::npos) << added;
        EXPECT_NE(result["diff"].get<std::string>().find(added), std::string::npos) << "the whole patch holds it too";
    }
    EXPECT_FALSE(listed.contains("index.php"));
    EXPECT_EQ(result["diff"].get<std::string>().find("Could not access"), std::string::npos);
    // The file count includes untracked files, so it is 16 here too.
    EXPECT_EQ(result["stats"]["files"], names.size() * 2);
}

// A name that is no UTF-8 (Latin-1 bytes) goes as text with its bad byte replaced, which names no file: its exact
// bytes go beside it, and two such names that show alike stay apart.
TEST_F(WorktreeChanges, ANameThatIsNoUtf8IsSentWithItsExactBytes) {
    std::ofstream(root / "caf\xe9.txt") << "first\n";
    std::ofstream(root / "caf\xe8.txt") << "first\n";
    // Committed and then left alone, so it must be missing from the answer: three entries are
    // expected, not four.
    std::ofstream(root / "plain.txt") << "first\n";
    commitAll();
    std::ofstream(root / "caf\xe9.txt") << "changed\n";
    std::ofstream(root / "caf\xe8.txt") << "changed\n";
    std::ofstream(root / "caf\xe9.txt.new") << "new\n";

    SidecarOptions options;
    options.dataFolder = (top / "data").string();
    DevtoolsSidecar sidecar(options);
    const std::string worktree = worktreeOf(sidecar, root);
    ASSERT_FALSE(worktree.empty());
    // As the host reads it: the message's text, bad bytes replaced.
    const Json sent = platform::json::parse(sidecar.answer({{"type", "diff.get"}, {"worktreeId", worktree}})
                                                .dump(-1, ' ', false, platform::json::Value::error_handler_t::replace))
                          .value_or(Json());
    ASSERT_EQ(sent.value("type", ""), "diff.result") << sent.dump();
    std::map<std::string, Json> byBytes;
    // The exact bytes have to be the key. After replacement the two changed files show the same
    // path, and a map keyed by path would keep one of them.
    for (const Json& file : sent["files"]) byBytes[file.value("pathBytes", "")] = file;
    const struct Listed {
        const char* bytes;
        bool untracked;
    } listed[] = {{"Y2Fm6S50eHQ=", false}, {"Y2Fm6C50eHQ=", false}, {"Y2Fm6S50eHQubmV3", true}};
    ASSERT_EQ(byBytes.size(), std::size(listed)) << sent.dump();
    for (const Listed& l : listed) {
        SCOPED_TRACE(l.bytes);
        ASSERT_TRUE(byBytes.contains(l.bytes)) << sent.dump();
        const Json& file = byBytes[l.bytes];
        // A prefix is compared because the untracked file's shown path goes on with ".new".
        EXPECT_TRUE(file.value("path", "").starts_with("caf\uFFFD.txt")) << file.dump();
        EXPECT_EQ(file.value("untracked", false), l.untracked);
        EXPECT_NE(file.value("diff", "").find(l.untracked ? "+new" : "+changed"), std::string::npos) << file.dump();
    }
}

TEST_F(WorktreeChanges, AFolderGitCannotReadSaysSoAndWorktreesOfOddFoldersAreListed) {
    SidecarOptions options;
    options.dataFolder = (top / "data").string();
    DevtoolsSidecar sidecar(options);
    // No commit yet: git cannot show changes against HEAD, and the answer says so instead of listing nothing.
    std::ofstream(root / "index.php") << "<?php\n";
    const std::string fresh = worktreeOf(sidecar, root);
    ASSERT_FALSE(fresh.empty());
    const Json failed = sidecar.answer({{"type", "diff.get"}, {"worktreeId", fresh}});
    EXPECT_EQ(failed["type"], "diff.error") << failed.dump();
    EXPECT_TRUE(failed["error"].get<std::string>().starts_with("git could not list the changed files"))
        << failed.dump();

    commitAll();
    // Reading git's worktree list line by line would cut this path in two.
    const fs::path odd = top / "new\nline folder";
    ASSERT_EQ(runGit(root, {"worktree", "add", "-q", "-b", "odd", "--", odd.string()}).exitCode, 0);
    const Json resolved = sidecar.answer({{"type", "repo.resolve"}, {"path", root.string()}});
    const Json list = sidecar.answer({{"type", "worktree.list"}, {"repoId", resolved["repo"]["id"]}});
    // The repository's own folder, already taken as a worktree above, counts once, beside the one
    // git just added.
    ASSERT_EQ(list["worktrees"].size(), 2u) << list.dump();
    EXPECT_EQ(list["worktrees"][0]["path"], fs::canonical(root).string());
    EXPECT_EQ(list["worktrees"][1]["path"], odd.string());
    EXPECT_EQ(list["worktrees"][1]["branch"], "odd");
}

}  // namespace
}  // namespace devtools
