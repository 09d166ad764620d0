#pragma once
#include <filesystem>

#include "projecttool/src/main/Error.h"

namespace quandor::app {

enum class Kind { Php, Rust, Go };

struct Located {
    Kind kind;
    std::filesystem::path root;
};

// Looks in the start directory and each ancestor for a framework application; the nearest one wins.
Result<Located> locate(const std::filesystem::path& start);

Result<bool> is_rust_app(const std::filesystem::path& cargo_toml);
Result<bool> is_go_app(const std::filesystem::path& go_mod);
Result<bool> is_php_app(const std::filesystem::path& directory);

// The path as shown in messages (invalid UTF-8 replaced).
std::string display_path(const std::filesystem::path& path);
// Reads a whole file as bytes.
Result<std::string> read_bytes(const std::filesystem::path& path);

}  // namespace quandor::app
