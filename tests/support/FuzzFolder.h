// A fuzzer's own folder in the temporary folder (TMPDIR, else /tmp), removed when the run ends as libFuzzer ends
// it, by exit; a crash leaves it, inside the scratch folder the tests' pass (scripts/replay-fuzzer) removes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace plix::fuzz {

// The folder, made on the first call; one a run.
inline const std::string& ownFolder(const char* name) {
    static const std::string made = [name] {
        const char* temporary = std::getenv("TMPDIR");
        std::string pattern =
            std::string(temporary && *temporary ? temporary : "/tmp") + "/plix-fuzz-" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        return pattern;
    }();
    // Registered after the string is made, so it runs before the string goes.
    static const bool removed = [] {
        return std::atexit([] {
                   std::error_code ignored;
                   std::filesystem::remove_all(made, ignored);
               }) == 0;
    }();
    (void)removed;
    return made;
}

}  // namespace plix::fuzz
