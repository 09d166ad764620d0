#pragma once
#include <filesystem>
#include <vector>

namespace quandor::fs {

// Every non-folder path below the folder, at any depth, in the order the file system lists them.
// Symbolic links to folders are followed; a link back into a folder being listed is not entered again.
std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder);

}  // namespace quandor::fs
