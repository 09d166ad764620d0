#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "projecttool/src/main/Error.h"
#include "projecttool/src/main/Process.h"

namespace quandor::app {

using Command = process::Command;
using BuildResult = process::Output;

// Runs a build command with captured output, waiting on a background thread; shows a delayed spinner when
// progress is allowed and standard error is a terminal.
Result<BuildResult> build_and_run(const Command& command, bool progress);

// Builds a Rust application with Cargo; the path of the package's single executable.
Result<std::filesystem::path> cargo_build(const std::filesystem::path& root, bool progress);
// Builds a Go application into `app` in its root.
Result<std::filesystem::path> go_build(const std::filesystem::path& root, bool progress);

// Cargo's standard error without the warning blocks.
std::string filter_cargo_stderr(std::string_view err);

}  // namespace quandor::app
