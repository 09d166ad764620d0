#pragma once
// The real PHP CLI as a reference in tests: scripts run without ini files, with PHP's default precisions.
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/core/Value.h"

namespace ravlin::testing {

// Runs PHP code (without the opening tag) and returns what it printed; a failing run fails the test.
std::string runPhp(const std::string& code, const std::vector<std::string>& iniSettings = {});
// The output split at line feeds (no empty last line).
std::vector<std::string> runPhpLines(const std::string& code, const std::vector<std::string>& iniSettings = {});

// A PHP expression for exactly these bytes.
std::string phpString(std::string_view bytes);
// A PHP expression for the value (floats bit-exact, keys as PHP array keys).
std::string phpLiteral(const php::Value& value);
// Lower-case hex of bytes, the form PHP scripts print results in (bin2hex).
std::string hex(std::string_view bytes);

}  // namespace ravlin::testing

namespace ravlin::testing {

// The value in PHP's serialize() form, as PHP prints it for the same value (integer-like keys as integers).
std::string serialized(const php::Value& value);

}  // namespace ravlin::testing
