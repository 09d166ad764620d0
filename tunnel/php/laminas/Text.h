#pragma once
// PHP's handling of numeric strings, backslash escapes and hexadecimal text, and the byte sets the header
// parsers share. Byte strings only.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel/php/laminas/Error.h"

namespace ravlin::laminas {

// Bytes 9 to 13 and space.
bool isWhitespace(char c);
// Tab, 32 to 126 and 128 to 254.
bool isHeaderValueByte(char c);
// PHP truthiness of a text: false only for "" and "0".
inline bool truthy(std::string_view s) { return !s.empty() && s != "0"; }
std::string asciiLower(std::string_view s);
std::string asciiUpper(std::string_view s);

struct Numeric {
    enum class Kind { none, integer, floating };
    Kind kind = Kind::none;
    std::int64_t integer = 0;
    double floating = 0;
};

// is_numeric (allowTrailing false), or the leading number PHP's integer cast reads (allowTrailing true).
Numeric parseNumeric(std::string_view text, bool allowTrailing);

struct IntCast {
    std::int64_t value = 0;
    std::optional<Error> error;  // set for a float text outside the integer range; value is still meaningful
};
// PHP's (int) of a string.
IntCast intCast(std::string_view text);

// PHP 8's == between two strings.
bool looseEquals(std::string_view a, std::string_view b);

std::string stripslashes(std::string_view text);

struct Hexdec {
    std::int64_t integer = 0;
    bool isFloat = false;
    double floating = 0;
};
Hexdec hexdec(std::string_view text);

}  // namespace ravlin::laminas
