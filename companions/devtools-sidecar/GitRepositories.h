#pragma once
// The repositories the sidecar was asked to resolve, under identifiers of its own, and their worktrees through the
// real git (run without a shell: every value reaches git as one argument).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/JsonEncoder.h"

namespace devtools {

struct GitRun {
    int exitCode = -1;
    std::string output;  // standard output, and error too unless kept apart
    std::string errors;  // standard error when kept apart
};
// With separateErrors, what git writes to standard error stays out of output (a listing or a patch read as data).
GitRun runGit(const std::string& folder, const std::vector<std::string>& arguments, bool separateErrors = false);
// The entries of git's NUL-separated (-z) output, each exactly as the file system names it.
std::vector<std::string> nulSeparated(const std::string& output);

class GitRepositories {
public:
    using Json = platform::json::Value;
    explicit GitRepositories(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {}

    // "repo.resolved" with {"id", "path", "non_git"}, or "repo.resolve_error" for a folder that is not there.
    Json resolve(const std::string& path);
    // "worktree.list" with the repository's worktrees ({"id", "path", "branch", "head"}); null for an unknown id.
    Json listWorktrees(const std::string& repoId);
    // "worktree.created" with the new worktree, or "worktree.create_error" with git's words. With useRepoPath the
    // repository's own folder is the worktree, on its current branch. Otherwise a new branch (named "ws-" and four
    // hex digits when none is given) starts from the main checkout's branch, or from origin's copy of it as last
    // fetched when baseFromOrigin and there is one; the record names that base and its commit.
    Json createWorktree(const std::string& repoId, const std::string& branch, bool useRepoPath = false,
                        bool baseFromOrigin = false);
    // "worktree.deleted", or "worktree.delete_error": a worktree this sidecar made is removed with git, with the
    // branch it made for it unless that branch holds commits that are on no other branch: such a branch stays and
    // "message" names it ("ws-53ef keeps 2 commits that are on no other branch"). The repository's own checkout is
    // never removed.
    Json deleteWorktree(const std::string& worktreeId);

    // The folder of a worktree this sidecar created or listed.
    std::optional<std::string> worktreePath(const std::string& worktreeId);
    // The main checkout of the repository that worktree belongs to (its first worktree).
    std::optional<std::string> repositoryPath(const std::string& worktreeId);

private:
    std::optional<std::string> folderOf(const std::string& repoId);
    void noteWorktree(const std::string& id, const std::string& path, const std::string& repository);
    std::string dataFolder_;
    std::mutex lock_;
    std::map<std::string, std::string> folders_;  // id → real path
    std::map<std::string, std::string> worktrees_;  // worktree id → path
    std::map<std::string, std::string> worktreeRepositories_;  // worktree id → the repository's main checkout
    std::map<std::string, std::string> createdBranches_;  // worktree id → the branch made with it
};

}  // namespace devtools
