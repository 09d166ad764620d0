#pragma once
// Settings of the request log read by PHP's rules, failing with the class and message PHP raises for the same
// operation: sizes such as "512MB", numeric texts, wildcard patterns. A text compares with an integer by php::Compare.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "tunnel/php/core/Value.h"

namespace ravlin::requestlog {

struct phpError {
    std::string class_;
    std::string message;
    std::string text() const { return class_ + ": " + message; }
    bool operator==(const phpError&) const = default;
};

inline constexpr std::string_view configSizeFunction = "Ravlin\\Client\\Logger\\LoggedResponse::getConfigSize";

std::expected<std::string, phpError> stringParameter(std::string_view fn, const php::Value& value);
std::expected<std::int64_t, phpError> configSize(const php::Value& value);

enum class NumericKind { numeric, leadingNumeric, nonNumeric };
struct Numeric {
    NumericKind kind = NumericKind::nonNumeric;
    std::variant<std::int64_t, double> value = std::int64_t{0};
};
Numeric numericString(std::string_view text);

// Whether text matches one of the patterns, where "*" stands for any run of characters without a line feed.
std::expected<bool, phpError> strIs(const php::Value& patterns, std::string_view text);

}  // namespace ravlin::requestlog
