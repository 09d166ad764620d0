#include "tests/support/TestIsolation.h"

#include "tests/support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include <unistd.h>

// Defined by the application's Paths, child process monitor and Studio switch, when the test executable links them.
extern "C" void plix_test_forget_shared_paths() __attribute__((weak));
extern "C" void plix_test_forget_reported_crashes() __attribute__((weak));
extern "C" void plix_test_forget_devtools_switch() __attribute__((weak));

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

class TestIsolation : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override {
        saved_ = currentEnvironment();
        pointHomeAt(makeTempDir("case"));
        forgetSharedRecords();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        // Only what changed is written back: threads a test left behind may still read the environment.
        for (const auto& [name, value] : currentEnvironment()) {
            if (!saved_.contains(name)) ::unsetenv(name.c_str());
        }
        for (const auto& [name, value] : saved_) {
            const char* now = std::getenv(name.c_str());
            if (now == nullptr || value != now) ::setenv(name.c_str(), value.c_str(), 1);
        }
        pointHomeAt(processHome());
        forgetSharedRecords();
    }
    static void forgetSharedRecords() {
        if (plix_test_forget_shared_paths) plix_test_forget_shared_paths();
        if (plix_test_forget_reported_crashes) plix_test_forget_reported_crashes();
        if (plix_test_forget_devtools_switch) plix_test_forget_devtools_switch();
    }

    std::map<std::string, std::string> saved_;
};

}  // namespace

void isolateEachTest() { ::testing::UnitTest::GetInstance()->listeners().Append(new TestIsolation); }

}  // namespace plix::testing
