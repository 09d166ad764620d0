// Deleting a worktree the sidecar made, in a real repository: the branch made with it goes when its commits are on
// other branches too, and stays, named in the answer, when a commit would be lost with it. A script run in one gets
// the environment its message gives.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

#include "companions/devtools-sidecar/DevtoolsSidecar.h"
#include "companions/devtools-sidecar/GitRepositories.h"

namespace devtools {
namespace {

namespace fs = std::filesystem;

class SidecarWorktrees : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/plix-sidecar-worktrees-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top = pattern;
        root = top / "shop";
        fs::create_directories(root);
        std::ofstream(root / "index.php") << "<?php\n";
        ASSERT_EQ(runGit(root, {"init", "-q", "-b", "main"}).exitCode, 0);
        commit(root, "first");
    }
    void TearDown() override { fs::remove_all(top); }

    static void commit(const fs::path& folder, const std::string& message) {
        std::ofstream(folder / (message + ".txt")) << message;
        ASSERT_EQ(runGit(folder, {"add", "."}).exitCode, 0);
        ASSERT_EQ(runGit(folder, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", message}).exitCode,
                  0);
    }
    std::string branches() { return runGit(root, {"branch", "--format=%(refname:short)"}).output; }

    fs::path top, root;
};

TEST_F(SidecarWorktrees, ABranchWithCommitsOnNoOtherBranchOutlivesItsWorktree) {
    GitRepositories repositories((top / "data").string());
    const auto resolved = repositories.resolve(root.string());
    ASSERT_EQ(resolved["type"], "repo.resolved") << resolved.dump();
    const std::string repoId = resolved["repo"]["id"];

    const auto made = repositories.createWorktree(repoId, "ws-53ef");
    ASSERT_EQ(made["type"], "worktree.created") << made.dump();
    const fs::path folder = made["worktree"]["path"].get<std::string>();
    commit(folder, "second");
    commit(folder, "third");
    const auto kept = repositories.deleteWorktree(made["worktree"]["id"]);
    EXPECT_EQ(kept, (GitRepositories::Json{{"type", "worktree.deleted"},
                                           {"id", made["worktree"]["id"]},
                                           {"message", "ws-53ef keeps 2 commits that are on no other branch"}}));
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(branches(), "main\nws-53ef\n");
    EXPECT_EQ(runGit(root, {"log", "--format=%s", "ws-53ef"}).output, "third\nsecond\nfirst\n");

    // Merged into main: the branch goes with the worktree.
    ASSERT_EQ(runGit(root, {"branch", "-m", "ws-53ef", "old"}).exitCode, 0);
    ASSERT_EQ(runGit(root, {"merge", "-q", "--ff-only", "old"}).exitCode, 0);
    ASSERT_EQ(runGit(root, {"branch", "-D", "old"}).exitCode, 0);
    const auto again = repositories.createWorktree(repoId, "ws-53ef");
    ASSERT_EQ(again["type"], "worktree.created") << again.dump();
    commit(again["worktree"]["path"].get<std::string>(), "fourth");
    ASSERT_EQ(runGit(root, {"merge", "-q", "--ff-only", "ws-53ef"}).exitCode, 0);
    const auto gone = repositories.deleteWorktree(again["worktree"]["id"]);
    EXPECT_EQ(gone, (GitRepositories::Json{{"type", "worktree.deleted"}, {"id", again["worktree"]["id"]}}));
    EXPECT_EQ(branches(), "main\n");
}

// A worktree whose HEAD is off every branch keeps its commits on a branch named after it, the answer says so, also
// when its folder was removed by hand; a HEAD whose commits a branch holds leaves no branch behind. The user's own
// worktree whose folder is away meanwhile stays a worktree.
TEST_F(SidecarWorktrees, CommitsOnADetachedHeadOrAStoppedRebaseOutliveTheirWorktree) {
    GitRepositories repositories((top / "data").string());
    const std::string repoId = repositories.resolve(root.string())["repo"]["id"];
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string message;
        bool removedByHand = false;
    };
    const auto git = [](const fs::path& folder, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {"-c", "user.name=t", "-c", "user.email=t@t"});
        return runGit(folder, arguments).exitCode;
    };
    const Case cases[] = {
        {"detached HEAD",
         [&](const fs::path& folder) {
             ASSERT_EQ(git(folder, {"checkout", "-q", "--detach"}), 0);
             commit(folder, "second");
         },
         "ws-1-2 keeps 1 commit of the worktree's detached HEAD that no other branch holds"},
        {"stopped rebase",
         [&](const fs::path& folder) {
             commit(folder, "second");
             commit(folder, "third");
             ASSERT_NE(
                 git(folder, {"-c", "user.name=other", "rebase", "-q", "--force-rebase", "--exec", "false", "HEAD~2"}),
                 0);
         },
         "ws-1-2 keeps 1 commit of the worktree's unfinished rebase that no other branch holds; ws-1 keeps 2 commits "
         "that are on no other branch"},
        {"detached HEAD, folder removed by hand",
         [&](const fs::path& folder) {
             ASSERT_EQ(git(folder, {"checkout", "-q", "--detach"}), 0);
             commit(folder, "second");
         },
         "ws-1-2 keeps 1 commit of the worktree's detached HEAD that no other branch holds", true},
        {"detached on main",
         [&](const fs::path& folder) {
             ASSERT_EQ(git(folder, {"checkout", "-q", "--detach"}), 0);
         },
         ""},
    };
    // On a disk not mounted, say: its folder is away while the workspaces go.
    ASSERT_EQ(git(root, {"worktree", "add", "-q", "--detach", (top / "mine").string()}), 0);
    commit(top / "mine", "mine");
    fs::rename(top / "mine", top / "away");
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        const auto made = repositories.createWorktree(repoId, "ws-1");
        ASSERT_EQ(made["type"], "worktree.created") << made.dump();
        const fs::path folder = made["worktree"]["path"].get<std::string>();
        each.make(folder);
        const std::string head = runGit(folder, {"rev-parse", "HEAD"}).output;
        if (each.removedByHand) fs::remove_all(folder);
        const auto deleted = repositories.deleteWorktree(made["worktree"]["id"]);
        EXPECT_EQ(deleted["type"], "worktree.deleted") << deleted.dump();
        EXPECT_EQ(deleted.value("message", ""), each.message);
        EXPECT_FALSE(fs::exists(folder));
        if (!each.message.empty())
            EXPECT_EQ(runGit(root, {"rev-parse", "ws-1-2"}).output, head);
        else
            EXPECT_EQ(branches(), "main\n");
        for (const char* branch : {"ws-1", "ws-1-2"}) runGit(root, {"branch", "-D", branch});
    }
    fs::rename(top / "away", top / "mine");
    EXPECT_EQ(runGit(top / "mine", {"log", "-1", "--format=%s"}).output, "mine\n");
}

// A script run in a worktree gets the variables of its message's "env" beside the sidecar's own (a run's secret
// need not be on its command line); an env with a name no shell could export, or a value that is no text, is refused
// before anything starts.
TEST_F(SidecarWorktrees, AScriptRunGetsItsEnvAndAnEnvOfOtherNamesIsRefused) {
    using Json = DevtoolsSidecar::Json;
    SidecarOptions options;
    options.dataFolder = (top / "data").string();
    DevtoolsSidecar sidecar(options);
    const Json resolved = sidecar.answer({{"type", "repo.resolve"}, {"path", root.string()}});
    ASSERT_EQ(resolved["type"], "repo.resolved") << resolved.dump();
    const Json listed = sidecar.answer({{"type", "worktree.list"}, {"repoId", resolved["repo"]["id"]}});
    ASSERT_EQ(listed["worktrees"].size(), 1u) << listed.dump();
    const std::string worktree = listed["worktrees"][0]["id"];
    auto run = [&](const std::string& terminal, const std::string& script, const Json& env) {
        return sidecar.answer({{"type", "run_script.run"},
                               {"worktreeId", worktree},
                               {"terminalId", terminal},
                               {"command", script},
                               {"env", env}});
    };
    auto contents = [](const fs::path& file) {
        std::ostringstream text;
        text << std::ifstream(file).rdbuf();
        return text.str();
    };
    auto waitForFile = [](const fs::path& file) {
        for (int i = 0; i < 3000 && !fs::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(file);
    };

    const std::vector<std::pair<Json, std::string>> refused{
        {Json("PLIX_X=1"), "run_script.run's env must be an object of names and texts."},
        {Json::array({"PLIX_X"}), "run_script.run's env must be an object of names and texts."},
        {Json{{"1X", "v"}}, "run_script.run's env holds \"1X\", which is no environment name."},
        {Json{{"A-B", "v"}}, "run_script.run's env holds \"A-B\", which is no environment name."},
        {Json{{"A=B", "v"}}, "run_script.run's env holds \"A=B\", which is no environment name."},
        {Json{{"A B", "v"}}, "run_script.run's env holds \"A B\", which is no environment name."},
        {Json{{"", "v"}}, "run_script.run's env holds \"\", which is no environment name."},
        {Json{{"PLIX_X", 5}}, "run_script.run's env value of PLIX_X must be a text without NUL bytes."},
        {Json{{"PLIX_X", std::string("a\0b", 3)}},
         "run_script.run's env value of PLIX_X must be a text without NUL bytes."},
    };
    for (std::size_t i = 0; i < refused.size(); ++i) {
        const auto& [env, error] = refused[i];
        EXPECT_EQ(
            run("deploy", "touch refused-" + std::to_string(i), env),
            (Json{{"type", "terminal.error"}, {"worktreeId", worktree}, {"error", error}, {"terminalId", "deploy"}}))
            << env.dump();
    }

    // Values the shell would read as code stay plain text; a name the sidecar has too takes the run's value, and the
    // rest of the sidecar's environment is there.
    const std::string session = "S-1 $HOME `id` \"q\" 'x'";
    EXPECT_TRUE(run("deploy",
                    "printf '%s|%s|%s|%s' \"$PLIX_BRIDGE_SESSION\" \"$HOME\" \"$TERM\" \"$PATH\" > seen.tmp && "
                    "mv seen.tmp seen.txt",
                    {{"PLIX_BRIDGE_SESSION", session}, {"HOME", "/elsewhere"}})
                    .is_null());
    ASSERT_TRUE(waitForFile(root / "seen.txt"));
    EXPECT_EQ(contents(root / "seen.txt"),
              session + "|/elsewhere|xterm-256color|" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
    for (std::size_t i = 0; i < refused.size(); ++i)
        EXPECT_FALSE(fs::exists(root / ("refused-" + std::to_string(i)))) << "a refused run started";
}

}  // namespace
}  // namespace devtools
