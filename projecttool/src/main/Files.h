#pragma once
#include <filesystem>
#include <vector>

namespace quandor::fs {

// Every non-folder path below the folder, at any depth, in the order the file system lists them.
// Symbolic links to folders are followed; a link back into a folder being listed is not entered again.
std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder);

}  // namespace quandor::fs

#include <functional>
#include <string>
#include <string_view>

#include "projecttool/src/main/Error.h"

namespace quandor::fs {

// Replaces the file's contents through a temporary file in the same folder and a rename, so a reader never sees
// half a file. A link is followed (the file it names is replaced); the file's permission bits are kept.
// Whether something exists at the path, links followed (a broken link counts as absent).
bool path_exists(const std::filesystem::path& path);

// The process's working directory.
Result<std::filesystem::path> working_directory();

// Creates or truncates the file and writes the contents in place (mode 0666 before the umask for a new file).
Result<void> write_in_place(const std::filesystem::path& path, std::string_view contents);

// The temporary folder: TMPDIR when set, else /tmp.
std::filesystem::path temporary_directory();

Result<void> write_atomically(const std::filesystem::path& path, std::string_view contents);

// Maps every line of a UTF-8 text file through the edit. Lines the edit leaves alone stay byte for byte, and every
// line keeps its own ending ("\r\n", "\n", or none at the end of the file). An unreadable or non-UTF-8 file is
// skipped, an unchanged one is not written, and write errors are ignored.
void rewrite_lines(const std::filesystem::path& path, const std::function<std::string(std::string_view)>& edit);

}  // namespace quandor::fs
