#pragma once
#include <string>

namespace plix::testing {

// Points HOME, XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR into a fresh private folder.
// Called by the test mains before any test runs; the folder is removed when the process ends.
void isolateHome();

// The private folder of this test process (the fake HOME).
const std::string& tempHome();

// A fresh private folder below tempHome() for one test.
std::string makeTempDir(const std::string& prefix = "t");

// Whole-file helpers for fixtures.
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);

}  // namespace plix::testing
