#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/cli/input/Input.h"

// A command line given as one text, split the way a shell user expects.
namespace ravlin::cli {

std::expected<Input, Exception> NewStringInput(std::string_view text);
std::expected<std::vector<std::string>, Exception> tokenizeStringInput(std::string_view text);
// PHP's stripcslashes: C-style escape sequences decoded.
std::string stripcslashes(std::string_view text);

}  // namespace ravlin::cli
