#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projecttool/src/main/Error.h"
#include "projecttool/src/main/NewCommandLine.h"
#include "projecttool/src/main/Process.h"

// The `new` command once its command line is parsed.
namespace quandor::newapp {

enum class Language { Php, Rust, Go };

// Creates the application; fills `target_dir` as soon as the application's folder is known.
Result<void> run(cli::Options options, bool interactive, bool agent, std::optional<std::filesystem::path>& target_dir);

// The refusal the name prompt shows, or nothing when the name is acceptable.
std::optional<std::string> validate_project_name(bool force, Language language, std::string_view text);
std::optional<std::string> validate_app_name(std::string_view text);
// The folder a PHP application of this name is created in.
Result<std::filesystem::path> resolve_target_dir(std::string_view name);
// The name without trailing "/" and "\".
std::string_view trim_name(std::string_view name);

// Runs the command with its output captured: the label (caused by the start error) when it cannot start, the
// label and the captured output when it fails.
Result<void> run_captured(const process::Command& command, std::string_view label);

// The missing required PHP extensions named in one message, or nothing when every one is loaded.
std::optional<std::string> missing_extensions_message(std::string_view loaded_listing);

// The six rows of the big banner and the gradient a random number picks.
const std::vector<std::string>& banner_rows();
const std::vector<int>& banner_gradient(std::uint32_t random);
// The banner lines for a terminal of this width, painted with the gradient when colours are on.
std::vector<std::string> banner_lines(std::size_t terminal_width, std::uint32_t random, bool colors);

// After a Rust or Go starter is unpacked: its npm dependencies and a first compile.
Result<void> install_and_compile(Language language, const std::filesystem::path& target);

}  // namespace quandor::newapp
