#pragma once
#include <string>

namespace ravlin::console::testing {

// Runs a PHP snippet with the real php8.2 CLI and returns what it printed; fails the test when PHP cannot run.
std::string php(const std::string& code);
// PHP string literal for arbitrary bytes.
std::string phpLiteral(const std::string& bytes);

}  // namespace ravlin::console::testing
