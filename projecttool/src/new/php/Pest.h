#pragma once
#include <filesystem>

#include "projecttool/src/main/NewCommandLine.h"

namespace quandor::newapp::php {

// Swaps PHPUnit for Pest, converts the tests and fixes their code style; failures are warnings, never errors.
void setup_pest(const std::filesystem::path& directory, const cli::PhpOptions& options);

}  // namespace quandor::newapp::php
