#include "companions/devtools-sidecar/GitRepositories.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace devtools {

namespace {

std::string hexId(const std::string& text) {
    // FNV-1a: stable across runs, so a restarted sidecar hands out the same identifiers.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

}  // namespace

GitRun runGit(const std::string& folder, const std::vector<std::string>& arguments, bool separateErrors) {
    std::vector<std::string> argv{"git", "-C", folder};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);
    int pipefd[2], errorfd[2] = {-1, -1};
    if (::pipe2(pipefd, O_CLOEXEC) != 0) return {};
    if (separateErrors && ::pipe2(errorfd, O_CLOEXEC) != 0) {
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
    posix_spawn_file_actions_adddup2(&actions, separateErrors ? errorfd[1] : pipefd[1], 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "git", &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipefd[1]);
    if (separateErrors) ::close(errorfd[1]);
    GitRun run;
    // Both pipes are read as they fill: git blocks on a full one while the other is waited on.
    pollfd streams[2] = {{pipefd[0], POLLIN, 0}, {errorfd[0], POLLIN, 0}};
    std::string* sinks[2] = {&run.output, &run.errors};
    char buffer[4096];
    for (int open = separateErrors ? 2 : 1; open > 0;) {
        if (::poll(streams, nfds_t(separateErrors ? 2 : 1), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || !streams[i].revents) continue;
            const ssize_t n = ::read(streams[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                streams[i].fd = -1;
                --open;
                continue;
            }
            if (sinks[i]->size() < (1 << 20)) sinks[i]->append(buffer, std::size_t(n));
        }
    }
    ::close(pipefd[0]);
    if (separateErrors) ::close(errorfd[0]);
    if (spawned != 0) return run;
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::vector<std::string> nulSeparated(const std::string& output) {
    std::vector<std::string> entries;
    for (std::size_t start = 0, end; start < output.size(); start = end + 1) {
        end = output.find('\0', start);
        if (end == std::string::npos) end = output.size();
        if (end > start) entries.push_back(output.substr(start, end - start));
    }
    return entries;
}

namespace {

// The repository's main checkout, which a worktree's merges go into and its base comes from: the first of git's
// worktrees; the folder itself when git cannot say.
std::string mainCheckout(const std::string& folder) {
    const GitRun run = runGit(folder, {"worktree", "list", "--porcelain", "-z"}, true);
    if (run.exitCode != 0 || !run.output.starts_with("worktree ")) return folder;
    return run.output.substr(9, run.output.find('\0') - 9);
}

// The canonical form of a path whose last parts may be away: the nearest folder that is there, resolved.
std::string resolvedPath(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored).string();
}

// The folder in which the repository keeps what it knows of its worktree at `worktree` (its HEAD among it), also
// while that folder is away; empty when the repository has no worktree there.
std::string worktreeEntry(const std::string& repository, const std::string& worktree) {
    const GitRun common = runGit(repository, {"rev-parse", "--path-format=absolute", "--git-common-dir"}, true);
    if (common.exitCode != 0) return {};
    const std::string wanted = resolvedPath(worktree);
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(trimmed(common.output) + "/worktrees", failed)) {
        std::FILE* pointer = std::fopen((entry.path() / "gitdir").c_str(), "rb");
        if (!pointer) continue;
        std::string gitdir;
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pointer)) > 0;) gitdir.append(buffer, n);
        std::fclose(pointer);
        if (gitdir.ends_with('\n')) gitdir.pop_back();
        if (!gitdir.ends_with("/.git")) continue;
        gitdir.resize(gitdir.size() - 5);
        if (resolvedPath(gitdir) == wanted) return entry.path().string();
    }
    return {};
}

// A worktree whose HEAD is off every branch (a checkout of a commit, a rebase stopped midway) holds commits that go
// with it unless a ref holds them: those no branch holds are kept on a branch named after the worktree ("<name>",
// else "<name>-2" …) first. The repository's entry for the worktree holds that HEAD, also when the folder was
// removed by hand. The sentence that says so, nothing when there was nothing to keep, or the error that keeps the
// worktree.
struct KeptHead {
    std::string note, error;
};
KeptHead keepDetachedHead(const std::string& worktree, const std::string& repository, const std::string& entry) {
    const auto inWorktree = [&](std::vector<std::string> arguments) {
        if (entry.empty()) return runGit(worktree, arguments);
        arguments.insert(arguments.begin(), "--git-dir=" + entry);
        return runGit(repository, arguments);
    };
    if (inWorktree({"symbolic-ref", "--quiet", "HEAD"}).exitCode == 0) return {};
    const GitRun head = inWorktree({"rev-parse", "--verify", "--quiet", "HEAD^{commit}"});
    if (head.exitCode != 0) return {};
    const std::string commit = trimmed(head.output);
    const GitRun counted = inWorktree({"rev-list", "--count", commit, "--not", "--branches", "--remotes"});
    const std::string count = trimmed(counted.output);
    if (counted.exitCode != 0 || count.empty() || count.find_first_not_of("0123456789") != std::string::npos)
        return {{}, "git could not tell which commits of the worktree's HEAD are on a branch: nothing was deleted"};
    if (count == "0") return {};
    const GitRun gitDir = inWorktree({"rev-parse", "--absolute-git-dir"});
    const std::string state = trimmed(gitDir.output);
    std::error_code ignored;
    const bool rebasing = gitDir.exitCode == 0 && (std::filesystem::exists(state + "/rebase-merge", ignored) ||
                                                   std::filesystem::exists(state + "/rebase-apply", ignored));
    const std::string name = std::filesystem::path(worktree).filename().string();
    for (int n = 1; n <= 20; ++n) {
        const std::string candidate = n == 1 ? name : name + "-" + std::to_string(n);
        if (candidate.empty() || candidate.front() == '-' ||
            inWorktree({"check-ref-format", "--branch", candidate}).exitCode != 0)
            continue;
        // An empty old value refuses a branch that exists.
        if (inWorktree({"update-ref", "refs/heads/" + candidate, commit, ""}).exitCode != 0) continue;
        std::string kept = candidate;
        kept += " keeps ";
        kept += count;
        kept += count == "1" ? " commit" : " commits";
        kept += " of the worktree's ";
        kept += rebasing ? "unfinished rebase" : "detached HEAD";
        kept += " that no other branch holds";
        return {std::move(kept), {}};
    }
    return {{}, "no free branch name to keep the commits of the worktree's HEAD: nothing was deleted"};
}

}  // namespace

GitRepositories::Json GitRepositories::resolve(const std::string& path) {
    if (path.empty())
        return {{"type", "repo.resolve_error"}, {"path", path}, {"error", "No folder was named to resolve."}};
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real || !std::filesystem::is_directory(real)) {
        std::free(real);
        return {{"type", "repo.resolve_error"}, {"path", path}, {"error", "No such folder: " + path}};
    }
    const std::string folder = real;
    std::free(real);
    // A folder counts as a repository once it has a commit.
    const bool git = runGit(folder, {"rev-parse", "--verify", "--quiet", "HEAD"}).exitCode == 0;
    const std::string id = hexId(folder);
    {
        std::lock_guard guard(lock_);
        folders_[id] = folder;
    }
    return {{"type", "repo.resolved"}, {"repo", {{"id", id}, {"path", folder}, {"non_git", !git}}}};
}

std::optional<std::string> GitRepositories::folderOf(const std::string& repoId) {
    std::lock_guard guard(lock_);
    auto found = folders_.find(repoId);
    if (found == folders_.end()) return std::nullopt;
    return found->second;
}

void GitRepositories::noteWorktree(const std::string& id, const std::string& path, const std::string& repository) {
    std::lock_guard guard(lock_);
    worktrees_[id] = path;
    worktreeRepositories_[id] = repository;
}

std::optional<std::string> GitRepositories::repositoryPath(const std::string& worktreeId) {
    std::lock_guard guard(lock_);
    auto found = worktreeRepositories_.find(worktreeId);
    if (found == worktreeRepositories_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> GitRepositories::worktreePath(const std::string& worktreeId) {
    std::lock_guard guard(lock_);
    auto found = worktrees_.find(worktreeId);
    if (found == worktrees_.end()) return std::nullopt;
    return found->second;
}

GitRepositories::Json GitRepositories::listWorktrees(const std::string& repoId) {
    Json reply{{"type", "worktree.list"}, {"repoId", repoId}, {"worktrees", nullptr}};
    const auto folder = folderOf(repoId);
    if (!folder) return reply;
    const GitRun run = runGit(*folder, {"worktree", "list", "--porcelain", "-z"}, true);
    if (run.exitCode != 0) return reply;
    Json worktrees = Json::array();
    Json current;
    std::string main;
    auto flush = [&] {
        if (current.is_object()) worktrees.push_back(current);
        current = nullptr;
    };
    for (const std::string& line : nulSeparated(run.output)) {
        if (line.rfind("worktree ", 0) == 0) {
            flush();
            const std::string path = line.substr(9);
            if (main.empty()) main = path;
            current = {{"id", hexId(path)}, {"path", path}, {"branch", nullptr}, {"head", nullptr}};
            noteWorktree(hexId(path), path, main);
        } else if (line.rfind("HEAD ", 0) == 0 && current.is_object()) {
            current["head"] = line.substr(5);
        } else if (line.rfind("branch ", 0) == 0 && current.is_object()) {
            std::string branch = line.substr(7);
            if (branch.rfind("refs/heads/", 0) == 0) branch = branch.substr(11);
            current["branch"] = branch;
        }
    }
    flush();
    reply["worktrees"] = worktrees;
    return reply;
}

GitRepositories::Json GitRepositories::createWorktree(const std::string& repoId, const std::string& branch,
                                                      bool useRepoPath, bool baseFromOrigin) {
    auto fail = [&](const std::string& error) {
        return Json{{"type", "worktree.create_error"}, {"repoId", repoId}, {"error", error}};
    };
    const auto folder = folderOf(repoId);
    if (!folder) return fail("Unknown repository: " + repoId);
    // The repository's own checkout is the worktree: nothing is added, its branch is whatever is checked out.
    if (useRepoPath) {
        const GitRun head = runGit(*folder, {"symbolic-ref", "--quiet", "--short", "HEAD"});
        const std::string current = head.exitCode == 0 ? trimmed(head.output) : std::string("HEAD");
        // A workspace's own worktree registered as a repository still merges into and updates from the main checkout.
        noteWorktree(hexId(*folder), *folder, mainCheckout(*folder));
        return {{"type", "worktree.created"},
                {"repoId", repoId},
                {"worktree",
                 {{"id", hexId(*folder)},
                  {"repo_id", repoId},
                  {"repoId", repoId},
                  {"path", *folder},
                  {"branch", current}}}};
    }
    const GitRun head = runGit(*folder, {"symbolic-ref", "--quiet", "--short", "HEAD"});
    const std::string current = head.exitCode == 0 ? trimmed(head.output) : std::string();
    std::string base = "HEAD";
    if (baseFromOrigin && !current.empty() &&
        runGit(*folder, {"rev-parse", "--verify", "--quiet", "refs/remotes/origin/" + current + "^{commit}"})
                .exitCode == 0)
        base = "origin/" + current;
    const GitRun baseCommit = runGit(*folder, {"rev-parse", "--verify", "--quiet", base + "^{commit}"});
    if (baseCommit.exitCode != 0) return fail("The repository has no commit to start a worktree from.");
    std::string name = branch;
    auto taken = [&](const std::string& candidate) {
        return runGit(*folder, {"show-ref", "--verify", "--quiet", "refs/heads/" + candidate}).exitCode == 0 ||
               std::filesystem::exists(dataFolder_ + "/worktrees/" + repoId + "/" + candidate);
    };
    if (name.empty()) {
        std::random_device random;
        for (int attempt = 0; attempt < 64 && (name.empty() || taken(name)); ++attempt) {
            char suffix[8];
            std::snprintf(suffix, sizeof suffix, "%04x", unsigned(random() & 0xffff));
            name = std::string("ws-") + suffix;
        }
        if (taken(name)) return fail("No free name for a new worktree branch.");
    }
    // git takes a leading "-" as an option; refs may not start with one anyway.
    if (name.front() == '-' || runGit(*folder, {"check-ref-format", "--branch", name}).exitCode != 0)
        return fail("Invalid branch name: " + name);
    std::string leaf = name;
    for (char& c : leaf)
        if (c == '/') c = '-';
    const std::string target = dataFolder_ + "/worktrees/" + repoId + "/" + leaf;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(target).parent_path(), ignored);
    const GitRun run = runGit(*folder, {"worktree", "add", "-b", name, "--", target, base});
    if (run.exitCode != 0) return fail(trimmed(run.output));
    const std::string id = hexId(target);
    noteWorktree(id, target, mainCheckout(*folder));
    {
        std::lock_guard guard(lock_);
        createdBranches_[id] = name;
    }
    Json worktree{{"id", id},
                  {"repo_id", repoId},
                  {"repoId", repoId},
                  {"path", target},
                  {"branch", name},
                  {"base_commit", trimmed(baseCommit.output)},
                  {"branch_created", true},
                  {"isFullClone", false}};
    if (!current.empty()) worktree["base_branch"] = current;
    return {{"type", "worktree.created"}, {"repoId", repoId}, {"worktree", worktree}};
}

GitRepositories::Json GitRepositories::deleteWorktree(const std::string& worktreeId) {
    auto fail = [&](const std::string& error) {
        return Json{{"type", "worktree.delete_error"}, {"id", worktreeId}, {"error", error}};
    };
    // A worktree not seen since this sidecar started is looked for among the resolved repositories' worktrees.
    if (!worktreePath(worktreeId)) {
        std::vector<std::string> repositories;
        {
            std::lock_guard guard(lock_);
            for (const auto& [id, folder] : folders_) repositories.push_back(id);
        }
        for (const std::string& repoId : repositories) {
            listWorktrees(repoId);
            if (worktreePath(worktreeId)) break;
        }
    }
    std::optional<std::string> path, repository, made;
    {
        std::lock_guard guard(lock_);
        if (auto found = worktrees_.find(worktreeId); found != worktrees_.end()) path = found->second;
        if (auto found = worktreeRepositories_.find(worktreeId); found != worktreeRepositories_.end())
            repository = found->second;
        if (auto found = createdBranches_.find(worktreeId); found != createdBranches_.end()) made = found->second;
    }
    if (!path || !repository) return fail("Unknown worktree: " + worktreeId);
    std::error_code ignored;
    if (std::filesystem::weakly_canonical(*path, ignored) == std::filesystem::weakly_canonical(*repository, ignored))
        return fail("The repository's own checkout is not a worktree to delete.");
    // One in the sidecar's own folder was made by it, in an earlier run too, on a branch made with it.
    const std::string ownFolder = std::filesystem::weakly_canonical(dataFolder_ + "/worktrees", ignored).string() + "/";
    if (!made && std::filesystem::weakly_canonical(*path, ignored).string().starts_with(ownFolder)) {
        const GitRun head = runGit(*path, {"symbolic-ref", "--quiet", "--short", "HEAD"});
        if (head.exitCode == 0 && !trimmed(head.output).empty()) made = trimmed(head.output);
    }
    KeptHead head;
    const std::string entry = worktreeEntry(*repository, *path);
    if (std::filesystem::exists(*path) || !entry.empty()) {
        head = keepDetachedHead(*path, *repository, entry);
        if (!head.error.empty()) return fail(head.error);
    }
    if (std::filesystem::exists(*path)) {
        const GitRun removed = runGit(*repository, {"worktree", "remove", "--force", "--", *path});
        if (removed.exitCode != 0) return fail(trimmed(removed.output));
    }
    // Only this worktree's entry goes, once its folder is: a prune would take the user's own worktrees whose folders
    // are away for now (on a disk not mounted, say) with it.
    if (!worktreeEntry(*repository, *path).empty())
        runGit(*repository, {"worktree", "remove", "--force", "--force", "--", *path});
    // The branch it made goes only when every commit on it is on another local or remote-tracking branch too.
    std::optional<std::string> kept;
    if (made && runGit(*repository, {"rev-parse", "--verify", "--quiet", "refs/heads/" + *made}).exitCode == 0) {
        const GitRun counted = runGit(*repository, {"rev-list", "--count", "refs/heads/" + *made, "--not",
                                                    "--exclude=" + *made, "--branches", "--remotes"});
        const std::string count = trimmed(counted.output);
        if (counted.exitCode != 0 || count.empty() || count.find_first_not_of("0123456789") != std::string::npos)
            kept = "git could not tell which commits of " + *made + " are on other branches: the branch stays";
        else if (count != "0")
            kept = *made + " keeps " + count + (count == "1" ? " commit that is" : " commits that are") +
                   " on no other branch";
        else
            runGit(*repository, {"branch", "-D", "--", *made});
    }
    {
        std::lock_guard guard(lock_);
        worktrees_.erase(worktreeId);
        worktreeRepositories_.erase(worktreeId);
        createdBranches_.erase(worktreeId);
    }
    Json deleted{{"type", "worktree.deleted"}, {"id", worktreeId}};
    if (kept && !head.note.empty())
        deleted["message"] = head.note + "; " + *kept;
    else if (kept || !head.note.empty())
        deleted["message"] = kept ? *kept : head.note;
    return deleted;
}

}  // namespace devtools
