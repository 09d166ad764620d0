#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "projecttool/src/main/Error.h"

// Rust and Go applications made from the newest tagged release of the framework's starter repositories.
namespace quandor::newapp::starter {

enum class Kind { Rust, Go };

// Downloads and unpacks the starter into the new directory and adapts it; any failure after the directory was
// made removes it again.
Result<void> create(Kind kind, const std::filesystem::path& directory, std::string_view name);

// The `go get` query for the framework version a starter's go.mod requires ("v0.3.1" asks for "v0.3").
std::optional<std::string> go_version_query(std::string_view go_mod);
// Cargo.toml with `package.name` set to the name; comments and formatting elsewhere stay as they were.
Result<std::string> set_package_name(std::string_view cargo_toml, std::string_view name);
// `.env` from `.env.example`: the first bare "APP_KEY=" line takes the key line, else it is appended.
std::string env_with_key(std::string_view example, std::string_view key_line);

}  // namespace quandor::newapp::starter
