#include "tests/support/TempHome.h"

#include "tests/support/StandInPrompt.h"
#include "tests/support/TestIsolation.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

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

void removeHome() {
    if (!homeStorage().empty() && std::getenv("PLIX_KEEP_TEST_HOME") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(homeStorage(), ec);
    }
}

}  // namespace

void pointHomeAt(const std::string& folder) {
    namespace fs = std::filesystem;
    for (const char* sub : {".local/share", ".config", ".cache", "run"}) fs::create_directories(fs::path(folder) / sub);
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

void removeAtProcessEnd(void (*cleanUp)()) {
    std::atexit(cleanUp);
    std::at_quick_exit(cleanUp);
}

void isolateHome() {
    if (!homeStorage().empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/plix-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    homeStorage() = pattern;
    pointHomeAt(pattern);
    // Where tests find fixtures and built programs; a value from the caller wins.
    setenv("PLIX_SOURCE_DIR", PLIX_TEST_SOURCE_DIR, 0);
    setenv("PLIX_BUILD_DIR", PLIX_TEST_BUILD_DIR, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A test that asks for the administrator prompt gets the stand-in, never the system's.
    setenv("PLIX_PROMPT_COMMAND", standInPrompt().c_str(), 0);
    removeAtProcessEnd(removeHome);
}

const std::string& tempHome() {
    isolateHome();
    return currentHome();
}

std::string makeTempDir(const std::string& prefix) {
    std::string pattern = tempHome() + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream out;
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
