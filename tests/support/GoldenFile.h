#pragma once
// Expected texts kept in files beside the tests, compared byte for byte. PLIX_UPDATE_GOLDEN=1 rewrites them from what
// the code produces, for review in the diff.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace plix::testing {

inline std::string readGoldenFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void expectGolden(const std::string& path, const std::string& actual) {
    if (const char* update = std::getenv("PLIX_UPDATE_GOLDEN"); update && std::string(update) == "1")
        std::ofstream(path, std::ios::binary) << actual;
    EXPECT_EQ(actual, readGoldenFile(path)) << path;
}

}  // namespace plix::testing
