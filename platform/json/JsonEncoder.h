#pragma once
// JSON text in the byte form the desktop platform's own encoder produces, so that files written here are
// byte-identical to the ones other tools of the product read and write.
#include <expected>
#include <optional>
#include <string_view>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/json/BoundedParse.h"

namespace platform::json {

using Value = nlohmann::ordered_json;

struct EncodeOptions {
    bool prettyPrinted = false;  // two-space indent, one member per line, "key" : value
    bool sortedKeys = false;  // keys in ascending byte order instead of insertion order
    bool escapeSlashes = true;  // "/" written as "\/" (the platform's default)
};

enum class EncodeError { nonFiniteNumber };

// Encodes the value; keys keep their insertion order unless sortedKeys is set. Non-finite numbers cannot be
// written and fail the whole encoding.
std::expected<std::string, EncodeError> encode(const Value& value, const EncodeOptions& options = {});

// Shorthand for the pretty-printed form with escaped slashes.
std::expected<std::string, EncodeError> encodePretty(const Value& value);

// Parses JSON text within the default nesting bound; nullopt on invalid or too deeply nested input (never throws).
std::optional<Value> parse(std::string_view text);

std::string describe(EncodeError error);

}  // namespace platform::json
