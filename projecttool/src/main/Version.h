#pragma once
#include <cstdint>
#include <string_view>

namespace quandor::version {

// One numeric component of a version text; every failure (sign, letter, overflow, empty) gives 0.
std::uint64_t parse_component(std::string_view text);

}  // namespace quandor::version
