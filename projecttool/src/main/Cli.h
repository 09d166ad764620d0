#pragma once
#include <string>

namespace quandor::cli {

// The tool's own help screen, without a final newline.
std::string print_help(bool colors);

}  // namespace quandor::cli
