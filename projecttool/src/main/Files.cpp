#include "projecttool/src/main/Files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <utility>

namespace quandor::fs {
namespace {

using Identity = std::pair<dev_t, ino_t>;

void list_into(const std::filesystem::path& folder, std::vector<Identity>& entered,
               std::vector<std::filesystem::path>& out) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return;
    struct stat self {};
    bool pushed = ::fstat(::dirfd(dir), &self) == 0;
    if (pushed) entered.emplace_back(self.st_dev, self.st_ino);
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        std::filesystem::path path = folder / entry->d_name;
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            Identity id{info.st_dev, info.st_ino};
            bool cycle = false;
            for (const Identity& e : entered) cycle = cycle || e == id;
            if (!cycle) list_into(path, entered, out);
        } else {
            out.push_back(std::move(path));
        }
    }
    ::closedir(dir);
    if (pushed) entered.pop_back();
}

}  // namespace

std::vector<std::filesystem::path> list_files(const std::filesystem::path& folder) {
    std::vector<Identity> entered;
    std::vector<std::filesystem::path> out;
    list_into(folder, entered, out);
    return out;
}

}  // namespace quandor::fs
