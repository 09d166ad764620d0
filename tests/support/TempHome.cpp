/*
 * Gives the test process a private home folder and cleans up after it. Two paths are kept: the
 * process's own folder, set once, and the current home, which pointHomeAt() moves as suites and
 * cases come and go. The first call of isolateHome() sweeps leftovers, makes and locks the folder,
 * points the environment at it and registers its removal; later calls return at once. tempHome()
 * and processHome() go through it, so either may come first.
 */
#include "tests/support/TempHome.h"

#include "tests/support/StandInPrompt.h"
#include "tests/support/TestIsolation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace plix::testing {
namespace {

std::string& homeStorage() {
    static std::string home;
    return home;
}

// The home of the running case (see TestIsolation.h); the process's own before and between cases.
std::string& currentHome() {
    static std::string home;
    return home;
}

constexpr const char* homePrefix = "plix-test-";

void removeHome() {
    // Any value of the variable keeps the home, even an empty one.
    if (!homeStorage().empty() && std::getenv("PLIX_KEEP_TEST_HOME") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(homeStorage(), ec);
        std::filesystem::remove(homeStorage() + ".lock", ec);
    }
}

}  // namespace

void holdWhileRunning(const std::string& folder) {
    const int fd = ::open((folder + ".lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    // The kernel drops the lock however the process ends. O_CLOEXEC keeps programs started by a
    // test from inheriting the descriptor and holding the lock longer.
    if (fd >= 0) (void)::flock(fd, LOCK_EX | LOCK_NB);  // the descriptor stays open for the process's life
}

void removeHomesOfEndedProcesses(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto now = fs::file_time_type::clock::now();
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(homePrefix, 0) != 0) continue;
        std::error_code statError;
        if (name.ends_with(".lock")) {
            // The lock of a folder its process removed before it ended.
            const fs::path folderOfLock = it->path().parent_path() / name.substr(0, name.size() - 5);
            // A home is made before its lock, so a lock without a folder never belongs to a
            // process just starting. For "plix-test-Ab12Cd.lock" the folder looked for is
            // "plix-test-Ab12Cd"; while it exists, its own entry decides.
            if (fs::exists(folderOfLock, statError) || statError) continue;
            const int fd = ::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0) continue;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) fs::remove(it->path(), statError);
            ::close(fd);
            continue;
        }
        if (!it->is_directory(statError) || it->is_symlink(statError)) continue;
        // A folder's time moves when entries directly in it come or go, so the age runs from the
        // last such change.
        const auto age = now - fs::last_write_time(it->path(), statError);
        if (statError || age < std::chrono::minutes(1)) continue;
        const std::string lock = it->path().string() + ".lock";
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) {
            // Only a lock file that does not exist counts here; one that cannot be opened for
            // another reason leaves the home alone.
            if (errno == ENOENT && age > std::chrono::hours(6)) fs::remove_all(it->path(), statError);
            continue;
        }
        // The folder goes before its lock: a sweep cut short between the two leaves a lone lock,
        // which the branch above clears later.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            fs::remove_all(it->path(), statError);
            fs::remove(lock, statError);
        }
        ::close(fd);
    }
}

void pointHomeAt(const std::string& folder) {
    namespace fs = std::filesystem;
    for (const char* sub : {".local/share", ".config", ".cache", "run"}) fs::create_directories(fs::path(folder) / sub);
    // The umask decides the mode of a new folder, while programs expect XDG_RUNTIME_DIR to be open
    // to its owner only (0700).
    fs::permissions(fs::path(folder) / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", folder.c_str(), 1);
    setenv("XDG_DATA_HOME", (folder + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
    currentHome() = folder;
}

const std::string& processHome() {
    isolateHome();
    return homeStorage();
}

// exit() runs only the first list and quick_exit() only the second, so the clean-up runs once
// either way.
void removeAtProcessEnd(void (*cleanUp)()) {
    std::atexit(cleanUp);
    std::at_quick_exit(cleanUp);
}

void isolateHome() {
    if (!homeStorage().empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    removeHomesOfEndedProcesses(folder);
    std::string pattern = folder + "/" + homePrefix + "XXXXXX";
    // mkdtemp writes the chosen name over the six X's, so pattern holds the real path from here
    // on.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    holdWhileRunning(pattern);
    homeStorage() = pattern;
    pointHomeAt(pattern);
    // Where tests find fixtures and built programs; a value from the caller wins.
    setenv("PLIX_SOURCE_DIR", PLIX_TEST_SOURCE_DIR, 0);
    setenv("PLIX_BUILD_DIR", PLIX_TEST_BUILD_DIR, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A test that asks for the administrator prompt gets the stand-in, never the system's.
    setenv("PLIX_PROMPT_COMMAND", standInPrompt().c_str(), 0);
    // homeStorage()'s string was built before this registration, so at exit() it is destroyed only
    // after removeHome has read it.
    removeAtProcessEnd(removeHome);
}

const std::string& tempHome() {
    isolateHome();
    return currentHome();
}

std::string makeTempDir(const std::string& prefix) {
    // The folder lies in the home current at the call, so a case's folders land in that case's
    // home.
    std::string pattern = tempHome() + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
    // An empty file sets only the fail state of out, and the result is an empty string.
    out << in.rdbuf();
    return out.str();
}

void writeFile(const std::string& path, const std::string& contents) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << contents;
}

RestoredFiles::RestoredFiles(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec))
            saved_.emplace_back(path, readFile(path));
        else
            saved_.emplace_back(path, std::nullopt);
    }
}

// writeFile makes missing parent folders again, so a file returns even when the test removed its
// folder.
RestoredFiles::~RestoredFiles() {
    for (const auto& [path, contents] : saved_) {
        std::error_code ec;
        if (contents)
            writeFile(path, *contents);
        else
            std::filesystem::remove(path, ec);
    }
}

}  // namespace plix::testing
