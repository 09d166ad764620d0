#pragma once
// JSON text byte for byte as PHP's json_encode writes it, and the two readers of PHP JSON.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/php/core/Value.h"

namespace ravlin::php {

// Flag bits of JSONEncode; other bits are ignored.
enum JsonFlag : unsigned {
    jsonInvalidUtf8Ignore = 1,  // drop bytes that are not valid UTF-8 instead of failing
    jsonHexTag = 2,  // < and > as \u003C and \u003E
    jsonHexAmp = 4,  // & as \u0026
    jsonHexApos = 8,  // ' as \u0027
    jsonHexQuot = 16,  // " as \u0022
};

enum class EncodeError { infOrNaN, malformedUtf8 };
std::string describe(EncodeError error);

std::expected<std::string, EncodeError> JSONEncode(const Value& value, unsigned flags = 0);
// For values that are always encodable; a failure is a programming error and stops the process.
std::string MustJSON(const Value& value, unsigned flags = 0);

struct DecodeError {
    enum class Kind { syntax, endOfInput, number, unexpectedToken, trailingData, tooDeep };
    Kind kind;
    std::string message;
};

// Exactly one JSON value with errors reported; objects become Objects with keys in document order.
std::expected<Value, DecodeError> JSONDecode(std::string_view text);
// Strict reader with PHP json_decode's assoc results; nullopt for any invalid input.
std::optional<Value> JSONDecodeAssoc(std::string_view text);

// Deepest nesting of lists and objects either reader accepts.
inline constexpr int maxJsonNesting = 511;

}  // namespace ravlin::php
