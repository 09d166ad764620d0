#pragma once
#include <string_view>

// Fixed settings of the tool.
namespace quandor::settings {

inline constexpr std::string_view kVersionLine = "Quandor CLI 0.4.0";
// The module path under which the framework's Go package is published.
inline constexpr std::string_view kGoModulePath = "quandor.dev/framework";

}  // namespace quandor::settings
