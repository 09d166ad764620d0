#include "projecttool/src/main/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "projecttool/src/main/AppLocator.h"
#include "projecttool/src/main/Text.h"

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

bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

Result<std::filesystem::path> working_directory() {
    std::vector<char> buffer(PATH_MAX);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::unexpected(Error::io(errno).context("couldn't determine the working directory"));
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::filesystem::path(buffer.data());
}

Result<void> write_in_place(const std::filesystem::path& path, std::string_view contents) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(Error::io(errno));
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(Error::io(error));
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) return std::unexpected(Error::io(errno));
    return {};
}

std::filesystem::path temporary_directory() {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && tmpdir[0] != '\0' ? std::filesystem::path(tmpdir) : std::filesystem::path("/tmp");
}

Result<void> write_atomically(const std::filesystem::path& path, std::string_view contents) {
    std::filesystem::path target = path;
    if (char* resolved = ::realpath(path.c_str(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    mode_t mode = 0644;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;

    std::string temporary = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(Error::io(errno));
    auto give_up = [&](int error) -> Result<void> {
        ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(Error::io(error));
    };
    if (::fchmod(fd, mode) != 0) return give_up(errno);
    std::size_t done = 0;
    while (done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return give_up(n < 0 ? errno : EIO);
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return give_up(errno);
    if (::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(Error::io(error));
    }
    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return std::unexpected(Error::io(error));
    }
    return {};
}

void rewrite_lines(const std::filesystem::path& path, const std::function<std::string(std::string_view)>& edit) {
    auto text = app::read_bytes(path);
    if (!text || !text::is_valid_utf8(*text)) return;
    std::string out;
    out.reserve(text->size());
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::size_t newline = rest.find('\n');
        std::string_view line = rest.substr(0, newline);
        std::string_view ending;
        if (newline != std::string_view::npos) {
            bool crlf = !line.empty() && line.back() == '\r';
            if (crlf) line.remove_suffix(1);
            ending = rest.substr(line.size(), crlf ? 2 : 1);
            rest.remove_prefix(newline + 1);
        } else {
            rest = {};
        }
        out += edit(line);
        out += ending;
    }
    if (out != *text) (void)write_atomically(path, out);
}

}  // namespace quandor::fs
