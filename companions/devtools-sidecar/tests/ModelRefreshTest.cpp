// The model list as the sidecar answers models.list: a provider's own list is kept for a while, and a refresh asks
// the provider again, so a model it no longer serves is no longer offered.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>

#include "companions/coding-agent/tests/FakeProvider.h"
#include "companions/devtools-sidecar/DevtoolsSidecar.h"

namespace {

namespace fs = std::filesystem;
using codingagent::testing::FakeProvider;
using Json = platform::json::Value;

// A sidecar with one configured provider is asked for its models three times while the fake
// provider's own list changes underneath. The ids answered show which list was used, and the
// provider's request counter shows whether it was asked at all. The key has to be set before the
// first list, and the second request has to be the plain one, so that a kept list exists before
// the refresh replaces it.
TEST(ModelRefresh, ARefreshAsksTheProviderAgainInsteadOfTheKeptList) {
    char pattern[] = "/tmp/sidecar-models-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    // Declared before the sidecar and so destroyed after it: the data folder goes once nothing
    // uses it.
    struct Cleanup {
        fs::path path;
        ~Cleanup() {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    } cleanup{pattern};
    FakeProvider lab{"openai"};
    lab.modelIds = {"first"};
    devtools::SidecarOptions options;
    options.dataFolder = cleanup.path.string();
    options.providers = Json::array({{{"id", "lab"},
                                      {"name", "Lab"},
                                      {"api", "openai"},
                                      {"baseUrl", lab.baseUrl()},
                                      {"auth", Json::array({{{"type", "api"}, {"label", "API key"}}})},
                                      {"models", Json::object()}}});
    devtools::DevtoolsSidecar sidecar(options);
    sidecar.answer({{"type", "opencode.auth.set"}, {"providerId", "lab"}, {"key", "sk-lab"}});
    const Json list{{"type", "models.list"}};
    EXPECT_EQ(sidecar.answer(list)["models"], Json::array({"opencode:lab/first"}));
    // Taken after the first answer instead of assumed to be 1, so requests made during setup don't
    // matter.
    const std::size_t asked = lab.modelRequestCount();
    lab.modelIds = {"second"};
    EXPECT_EQ(sidecar.answer(list)["models"], Json::array({"opencode:lab/first"})) << "the kept list";
    EXPECT_EQ(lab.modelRequestCount(), asked);
    Json refresh = list;
    refresh["refresh"] = true;
    EXPECT_EQ(sidecar.answer(refresh)["models"], Json::array({"opencode:lab/second"}));
    EXPECT_EQ(lab.modelRequestCount(), asked + 1);
}

}  // namespace
