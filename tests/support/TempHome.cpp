#include "tests/support/TempHome.h"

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

void removeHome() {
    if (!homeStorage().empty() && std::getenv("PLIX_KEEP_TEST_HOME") == nullptr) {
        std::error_code ec;
        std::filesystem::remove_all(homeStorage(), ec);
    }
}

}  // namespace

void isolateHome() {
    if (!homeStorage().empty()) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/plix-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    homeStorage() = pattern;
    namespace fs = std::filesystem;
    for (const char* sub : {".local/share", ".config", ".cache", "run"}) fs::create_directories(fs::path(pattern) / sub);
    fs::permissions(fs::path(pattern) / "run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", pattern.c_str(), 1);
    setenv("XDG_DATA_HOME", (pattern + "/.local/share").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (pattern + "/.config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (pattern + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (pattern + "/run").c_str(), 1);
    // Where tests find fixtures and built programs; a value from the caller wins.
    setenv("PLIX_SOURCE_DIR", PLIX_TEST_SOURCE_DIR, 0);
    setenv("PLIX_BUILD_DIR", PLIX_TEST_BUILD_DIR, 0);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    std::atexit(removeHome);
}

const std::string& tempHome() {
    isolateHome();
    return homeStorage();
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
        if (std::filesystem::exists(path, ec)) saved_.emplace_back(path, readFile(path));
        else saved_.emplace_back(path, std::nullopt);
    }
}

RestoredFiles::~RestoredFiles() {
    for (const auto& [path, contents] : saved_) {
        std::error_code ec;
        if (contents) writeFile(path, *contents);
        else std::filesystem::remove(path, ec);
    }
}

}  // namespace plix::testing
