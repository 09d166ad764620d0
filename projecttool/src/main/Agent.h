#pragma once
#include <filesystem>
#include <optional>

#include "projecttool/src/main/Error.h"

// Agent mode of `new`: whether a coding agent runs the tool, and the one JSON result it reads.
namespace quandor::agent {

// The override that callers such as the add-site wizard set: "0" never agent mode, "1" always; other values
// leave the decision to the usual signals.
inline constexpr const char* kOverrideVariable = "QUANDOR_CLI_AGENT";

bool detect();

// Writes the JSON result line on standard output; after a success the run log is deleted.
void print_result(const std::filesystem::path& log, const std::optional<std::filesystem::path>& directory,
                  const Error* error);

}  // namespace quandor::agent
