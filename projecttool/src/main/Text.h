#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace quandor::text {

// Colours each space-separated word of a help entry: placeholders dim, other words cyan.
std::string style_help_entry(std::string_view entry, bool colors);
std::string style_usage_word(std::string_view word, bool colors);

bool is_valid_utf8(std::string_view bytes);
// The bytes as UTF-8 text, each invalid byte replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
std::string join(const std::vector<std::string>& items, std::string_view separator);

// The text without leading Unicode white space.
std::string_view trim_start(std::string_view text);
// The text without trailing Unicode white space.
std::string_view trim_end(std::string_view text);
// Both ends trimmed.
std::string trim(std::string_view text);
// Full Unicode lower-casing.
std::string to_lower(std::string_view text);

}  // namespace quandor::text
