#pragma once
// The coding agent's file tools, confined to the worktree it runs in: every path is resolved (symbolic links
// followed) and refused when it lands outside the worktree's own folder.
#include <expected>
#include <filesystem>
#include <string>

namespace codingagent {

// Ends the command a Bash tool runs now, with its process group; safe in a signal handler.
void endRunningCommand();

class Workspace {
public:
    explicit Workspace(std::filesystem::path root);
    const std::filesystem::path& root() const { return root_; }

    // The path inside the worktree that the given one names (relative to the worktree, or absolute); for a
    // path that does not exist yet, its nearest existing folder must be inside. The error is a sentence.
    std::expected<std::filesystem::path, std::string> resolve(const std::string& path, bool mayBeNew = false) const;

    std::expected<std::string, std::string> read(const std::string& path) const;
    std::expected<std::string, std::string> list(const std::string& path) const;
    // Lines that hold the text (case-insensitive), as "path:line: text".
    std::expected<std::string, std::string> search(const std::string& text, const std::string& path) const;
    std::expected<std::string, std::string> write(const std::string& path, const std::string& content) const;
    // Runs the command with bash in the worktree; output and exit status, cut at a bound.
    std::string run(const std::string& command, int timeoutSeconds = 120) const;

    // Shown to the model and the user for a path inside.
    std::string relative(const std::filesystem::path& inside) const;

private:
    bool contains(const std::filesystem::path& canonical) const;
    std::filesystem::path root_;
};

}  // namespace codingagent
