#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "projecttool/src/main/Error.h"
#include "projecttool/src/main/NewCommandLine.h"

// The PHP road of `new`: the framework skeleton or a starter kit brought to a runnable application.
namespace quandor::newapp::php {

// Creates the application; the two next-step lines of the summary ("cd …", then "Open: …" or "composer run dev").
Result<std::vector<std::string>> create(std::string_view name, const cli::PhpOptions& options, bool interactive);

// The Composer package (or template address) of the chosen starter kit, or nothing.
std::optional<std::string> starter_kit_package(const cli::PhpOptions& options);

// Every quoted "php-version: 'X.Y'" of a workflow file set to the version; other values stay.
std::string set_workflow_php_versions(std::string_view text, std::string_view version);

}  // namespace quandor::newapp::php
