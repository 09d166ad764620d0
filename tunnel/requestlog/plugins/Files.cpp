#include "tunnel/requestlog/plugins/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace ravlin::plugins {

namespace {

// The folder the process started in, read before anything can change it.
const std::optional<std::string> startFolder = [] {
    // With the error_code form, a start folder that was deleted or cannot be read leaves the value
    // empty. The throwing form would end the program here, before main.
    std::error_code ec;
    auto p = std::filesystem::current_path(ec);
    return ec ? std::nullopt : std::optional<std::string>(p.string());
}();

std::string join(std::string_view a, std::string_view b) { return std::string(a) + "/" + std::string(b); }

}  // namespace

// HOME goes before USERPROFILE, and a variable found with an empty value is still used.
std::string HomeDirectory(const variableLookup& lookup) {
    if (auto home = lookup("HOME")) return *home;
    if (auto profile = lookup("USERPROFILE")) return *profile;
    return pharDirectory();
}

std::string pharDirectoryOf(std::string_view programPath, const std::optional<std::string>& start) {
    std::string path(programPath);
    if (!path.empty() && !path.starts_with('/')) {
        if (!start) {
            path.clear();
        } else {
            std::string_view rel = programPath;
            if (rel.starts_with("./")) rel.remove_prefix(2);
            path = join(*start, rel);
        }
    }
    if (path.empty()) path = "ravlin";
    return "phar://" + path + "/app/Logger/Plugins";
}

std::string pharDirectory() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // When /proc/self/exe cannot be read, the empty path selects the fallback name in
    // pharDirectoryOf.
    return pharDirectoryOf(ec ? std::string() : exe.string(), startFolder);
}

pluginPath CustomPluginPath(std::string_view home) {
    return {std::string(home) + "/.ravlin/plugins", home.size() >= 7 && home.starts_with("phar://")};
}

std::string customPluginDirectory(std::string_view home) {
    auto where = CustomPluginPath(home);
    struct stat st {};
    if (::stat(where.folder.c_str(), &st) != 0 && !where.inArchive) {
        // Every missing level with mode 0755 before the umask, as PHP's recursive mkdir makes them.
        for (std::size_t slash = where.folder.find('/', 1);; slash = where.folder.find('/', slash + 1)) {
            // For "/home/u/.ravlin/plugins" the levels are "/home", "/home/u", "/home/u/.ravlin"
            // and, when no slash is left, the whole path. The result of mkdir is ignored, since
            // upper levels mostly exist already, so the returned folder may still be missing.
            std::string level = where.folder.substr(0, slash);
            if (!level.empty()) ::mkdir(level.c_str(), 0755);
            if (slash == std::string::npos) break;
        }
    }
    return where.folder;
}

std::expected<std::vector<std::string>, std::error_code> readDirNames(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return std::unexpected(std::error_code(errno, std::system_category()));
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure, and only errno tells them apart, so it
    // must be zero before the loop.
    errno = 0;
    while (dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    // Saved before closedir, which may change errno.
    int readError = errno;
    ::closedir(dir);
    if (readError != 0) return std::unexpected(std::error_code(readError, std::system_category()));
    // readdir gives no fixed order. Sorting by bytes makes the listing repeatable; "." and ".."
    // are still among the names.
    std::sort(names.begin(), names.end());
    return names;
}

std::string strerror(const std::error_code& error) {
    // Both categories carry errno values here; an error of another category has its own numbering
    // and must not reach the switch.
    if (error.category() != std::system_category() && error.category() != std::generic_category())
        return error.message();
    switch (error.value()) {
    case ENOENT: return "No such file or directory";
    case ENOMEM: return "Cannot allocate memory";
    case EACCES: return "Permission denied";
    case ENOTDIR: return "Not a directory";
    case ENFILE: return "Too many open files in system";
    case EMFILE: return "Too many open files";
    case ELOOP: return "Too many levels of symbolic links";
    case ENAMETOOLONG: return "File name too long";
    default: break;
    }
    std::string text = std::strerror(error.value());
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

customPluginList customPlugins(const std::string& folder) {
    customPluginList out;
    struct stat st {};
    // An archive address, a missing folder or a path that is not a folder means no custom plugins,
    // not an error. Only a folder that exists but cannot be read sets out.error.
    if (folder.starts_with("phar://") || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
    auto names = readDirNames(folder);
    if (!names) {
        out.error =
            Throwable{"ErrorException", "scandir(" + folder + "): Failed to open directory: " + strerror(names.error()),
                      "app/Logger/Plugins/PluginManager.php", 104};
        return out;
    }
    for (const auto& name : *names) {
        if (name.starts_with('.')) continue;
        auto dot = name.rfind('.');
        // Only the last extension is cut: "My.Plugin.php" gives "My.Plugin", and a name without a
        // dot stays whole, because substr accepts npos. Classes and paths grow together, so the
        // same index in both means the same file.
        out.classes.push_back(std::string(pluginNamespace) + name.substr(0, dot));
        out.paths.push_back(join(folder, name));
    }
    return out;
}

std::optional<Throwable> WriteCustomPlugin(const std::string& path, std::string_view content) {
    std::string reason;
    if (path.size() > 6 && path.starts_with("phar://")) {
        reason = "phar error: write operations disabled by the php.ini setting phar.readonly";
    } else {
        // An existing file is emptied on opening, so a write that fails later leaves it empty or
        // cut short. The mode 0666 is reduced by the umask.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd >= 0) {
            std::size_t done = 0;
            int writeError = 0;
            while (done < content.size()) {
                // write may take fewer bytes than asked, so the loop goes on from done; an
                // interrupted call is repeated from the same place.
                ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    writeError = errno;
                    break;
                }
                done += static_cast<std::size_t>(n);
            }
            // Some file systems report a failed write only on close, so its result counts too, but
            // it does not replace an earlier write error.
            if (::close(fd) != 0 && writeError == 0) writeError = errno;
            if (writeError == 0) return std::nullopt;
            reason = strerror(std::error_code(writeError, std::system_category()));
        } else {
            reason = strerror(std::error_code(errno, std::system_category()));
        }
    }
    return Throwable{"ErrorException", "file_put_contents(" + path + "): Failed to open stream: " + reason,
                     "app/Commands/CreateCustomPluginCommand.php", 50};
}

}  // namespace ravlin::plugins
