#pragma once
// The user's own plugin files: where their folder lies, which files it lists and how a new one is written, with
// the texts PHP's scandir and file_put_contents fail with. Nothing here opens a plugin file for reading or runs it.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tunnel/requestlog/plugins/Data.h"

namespace ravlin::plugins {

inline constexpr std::string_view pluginNamespace = "Ravlin\\Client\\Logger\\Plugins\\";

using variableLookup = std::function<std::optional<std::string>(std::string_view)>;

// HOME, else USERPROFILE (an empty value counts), else the folder inside the program's archive.
std::string HomeDirectory(const variableLookup& lookup);
std::string pharDirectory();
// The archive folder for a program path as the system reported it, made absolute against the starting folder.
std::string pharDirectoryOf(std::string_view programPath, const std::optional<std::string>& startFolder);

struct pluginPath {
    std::string folder;
    bool inArchive = false;
};
pluginPath CustomPluginPath(std::string_view home);
// The folder, created with its parents when it cannot be examined (outside an archive; a failure is ignored).
std::string customPluginDirectory(std::string_view home);

struct customPluginList {
    std::vector<std::string> classes;
    std::vector<std::string> paths;
    std::optional<Throwable> error;
};
customPluginList customPlugins(const std::string& folder);

std::expected<std::vector<std::string>, std::error_code> readDirNames(const std::string& folder);
// PHP's wording of a system error.
std::string strerror(const std::error_code& error);

std::optional<Throwable> WriteCustomPlugin(const std::string& path, std::string_view content);

}  // namespace ravlin::plugins
