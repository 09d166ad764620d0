#include "tests/support/TestIsolation.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include <unistd.h>

// Defined by the application's Paths, child process monitor, Studio switch, helper client, user defaults, the app
// servers' login shell path and the pending FPM restart, when the test executable links them.
extern "C" void plix_test_forget_shared_paths() __attribute__((weak));
extern "C" void plix_test_forget_reported_crashes() __attribute__((weak));
extern "C" void plix_test_forget_devtools_switch() __attribute__((weak));
extern "C" void plix_test_forget_helper_client() __attribute__((weak));
extern "C" void plix_test_forget_standard_defaults() __attribute__((weak));
extern "C" void plix_test_forget_login_shell_path() __attribute__((weak));
extern "C" void plix_test_forget_pending_fpm_restart() __attribute__((weak));

namespace plix::testing {
namespace {

std::map<std::string, std::string> currentEnvironment() {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view text(*entry);
        const std::size_t equals = text.find('=');
        if (equals != std::string_view::npos) variables.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return variables;
}

// Puts back the variables as they were: only what changed is written, since threads a test left behind may still
// read the environment.
void restoreEnvironment(const std::map<std::string, std::string>& saved) {
    for (const auto& [name, value] : currentEnvironment()) {
        if (!saved.contains(name)) ::unsetenv(name.c_str());
    }
    for (const auto& [name, value] : saved) {
        const char* now = std::getenv(name.c_str());
        if (now == nullptr || value != now) ::setenv(name.c_str(), value.c_str(), 1);
    }
}

std::string freshFolder(const std::string& prefix) {
    std::string pattern = processHome() + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// What a suite set up for all its cases (SetUpTestSuite), copied into a case's home: folders, files and links.
// A file that goes while the tree is read (the temporary file of a save an earlier case's thread was finishing)
// is left out.
void copyTree(const std::filesystem::path& from, const std::filesystem::path& to) {
    namespace fs = std::filesystem;
    auto checked = [](const std::error_code& ec, const fs::path& path) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw fs::filesystem_error("cannot copy the suite's home", path, ec);
    };
    std::error_code ec;
    fs::recursive_directory_iterator it(from, ec), end;
    checked(ec, from);
    for (; !ec && it != end; it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        const fs::path target = to / entry.path().lexically_relative(from);
        std::error_code step;
        if (entry.is_symlink(step))
            fs::copy_symlink(entry.path(), target, step);
        else if (entry.is_directory(step))
            fs::create_directories(target, step);
        else if (entry.is_regular_file(step))
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, step);
        checked(step, entry.path());
    }
    checked(ec, from);
}

// A system root of its own (PLIX_SYSTEM_ROOT): the helper's socket, /etc and /run are empty folders of the test,
// never the machine's; the distribution's programs are seen through links to their read-only folders.
std::string freshSystemRoot() {
    namespace fs = std::filesystem;
    const std::string root = freshFolder("root");
    fs::create_directories(root + "/usr");
    for (const char* folder : {"bin", "sbin", "lib"})
        fs::create_directory_symlink(std::string("/usr/") + folder, root + "/usr/" + folder);
    // The distribution's MariaDB reads its data files from there; the rest of share stays the test's own.
    fs::create_directories(root + "/usr/share");
    fs::create_directory_symlink("/usr/share/mysql", root + "/usr/share/mysql");
    for (const char* folder : {"etc", "run", "var"}) fs::create_directory(root + "/" + folder);
    return root;
}

// Each suite gets a home of its own for what it sets up once; each case a copy of it.
class TestIsolation : public ::testing::EmptyTestEventListener {
    void OnTestSuiteStart(const ::testing::TestSuite&) override {
        suiteEnvironment_ = currentEnvironment();
        suiteHome_ = freshFolder("suite");
        pointHomeAt(suiteHome_);
        suiteRoot_ = freshSystemRoot();
        ::setenv("PLIX_SYSTEM_ROOT", suiteRoot_.c_str(), 1);
        forgetSharedRecords();
    }
    void OnTestStart(const ::testing::TestInfo&) override {
        caseEnvironment_ = currentEnvironment();
        const std::string home = freshFolder("case");
        copyTree(suiteHome_, home);
        pointHomeAt(home);
        // A root the suite chose for all its cases stays.
        const char* root = std::getenv("PLIX_SYSTEM_ROOT");
        if (root == nullptr || root == suiteRoot_) ::setenv("PLIX_SYSTEM_ROOT", freshSystemRoot().c_str(), 1);
        forgetSharedRecords();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        restoreEnvironment(caseEnvironment_);
        pointHomeAt(suiteHome_);
        forgetSharedRecords();
    }
    void OnTestSuiteEnd(const ::testing::TestSuite&) override {
        restoreEnvironment(suiteEnvironment_);
        pointHomeAt(processHome());
        forgetSharedRecords();
    }
    static void forgetSharedRecords() {
        if (plix_test_forget_shared_paths) plix_test_forget_shared_paths();
        if (plix_test_forget_reported_crashes) plix_test_forget_reported_crashes();
        if (plix_test_forget_devtools_switch) plix_test_forget_devtools_switch();
        if (plix_test_forget_helper_client) plix_test_forget_helper_client();
        if (plix_test_forget_standard_defaults) plix_test_forget_standard_defaults();
        if (plix_test_forget_login_shell_path) plix_test_forget_login_shell_path();
        if (plix_test_forget_pending_fpm_restart) plix_test_forget_pending_fpm_restart();
    }

    std::map<std::string, std::string> suiteEnvironment_;
    std::map<std::string, std::string> caseEnvironment_;
    std::string suiteHome_;
    std::string suiteRoot_;
};

}  // namespace

void isolateEachTest() { ::testing::UnitTest::GetInstance()->listeners().Append(new TestIsolation); }

}  // namespace plix::testing
