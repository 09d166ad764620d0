#include "companions/devtools-sidecar/WorktreeFiles.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "companions/devtools-sidecar/GitRepositories.h"

namespace devtools {
namespace {

namespace fs = std::filesystem;
using Json = platform::json::Value;

// Larger files are not for a text box in a page.
constexpr std::uintmax_t largestFile = 4u << 20;

bool within(const fs::path& root, const fs::path& candidate) {
    const auto [end, _] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    return end == root.end();
}

// The file's real place below the worktree, or why there is none. The file itself need not exist.
std::expected<fs::path, std::string> placeOf(const std::string& folder, const std::string& path) {
    const fs::path relative(path);
    if (path.empty() || relative.is_absolute()) return std::unexpected("The path must name a file inside the project.");
    for (const auto& part : relative) {
        if (part == "..") return std::unexpected("The path must name a file inside the project.");
        if (part == ".git") return std::unexpected("Files of the repository's .git folder are not edited here.");
    }
    std::error_code error;
    const fs::path root = fs::canonical(folder, error);
    if (error) return std::unexpected("The worktree is not there: " + folder);
    // Links are followed as far as they lead; where they lead must still be below the worktree.
    const fs::path place = fs::weakly_canonical(root / relative, error);
    if (error || !within(root, place) || place == root)
        return std::unexpected("The path must name a file inside the project.");
    return place;
}

Json failure(const std::string& worktreeId, const std::string& path, const std::string& error) {
    return {{"type", "file.save.error"}, {"worktreeId", worktreeId}, {"path", path}, {"error", error}};
}

}  // namespace

Json readWorktreeFile(const std::string& worktreeId, const std::string& folder, const std::string& path) {
    const auto place = placeOf(folder, path);
    if (!place) return failure(worktreeId, path, place.error());
    std::error_code error;
    if (!fs::is_regular_file(*place, error)) return failure(worktreeId, path, "There is no file " + path + ".");
    if (fs::file_size(*place, error) > largestFile)
        return failure(worktreeId, path, path + " is too large to edit here.");
    std::ifstream file(*place, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    if (!file && !file.eof()) return failure(worktreeId, path, path + " could not be read.");
    const std::string text = content.str();
    if (text.find('\0') != std::string::npos) return failure(worktreeId, path, path + " is not a text file.");
    Json answer{{"type", "file.result"}, {"worktreeId", worktreeId}, {"path", path}, {"content", text}};
    // git names the file by its place in the repository, with forward slashes.
    // git's warnings are no part of the file.
    const GitRun base = runGit(folder, {"show", "HEAD:" + fs::path(path).lexically_normal().generic_string()}, true);
    if (base.exitCode == 0 && base.output.find('\0') == std::string::npos) answer["baseContent"] = base.output;
    return answer;
}

Json saveWorktreeFile(const std::string& worktreeId, const std::string& folder, const std::string& path,
                      const std::string& content) {
    const auto place = placeOf(folder, path);
    if (!place) return failure(worktreeId, path, place.error());
    std::error_code error;
    const bool exists = fs::exists(*place, error);
    if (exists && !fs::is_regular_file(*place, error)) return failure(worktreeId, path, path + " is not a file.");
    if (!fs::is_directory(place->parent_path(), error))
        return failure(worktreeId, path, "The folder of " + path + " does not exist.");
    // A file beside it, renamed over it once whole: a failed write leaves the file as it was.
    std::random_device random;
    const fs::path temporary =
        place->parent_path() / ("." + place->filename().string() + ".plix-save-" + std::to_string(random()));
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        out.flush();
        if (!out) {
            fs::remove(temporary, error);
            return failure(worktreeId, path, path + " could not be written.");
        }
    }
    struct stat info {};
    if (exists && ::stat(place->c_str(), &info) == 0) ::chmod(temporary.c_str(), info.st_mode & 07777);
    fs::rename(temporary, *place, error);
    if (error) {
        fs::remove(temporary, error);
        return failure(worktreeId, path, path + " could not be replaced: " + error.message());
    }
    return {{"type", "file.save.result"}, {"worktreeId", worktreeId}, {"path", path}};
}

}  // namespace devtools
