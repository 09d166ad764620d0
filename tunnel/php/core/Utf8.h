#pragma once
// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
#include <optional>
#include <string>
#include <string_view>

namespace ravlin::php {

struct Utf8Char {
    unsigned codePoint;
    std::size_t length;
};

// The character starting at byte i, or nullopt when no valid sequence starts there.
std::optional<Utf8Char> decodeUtf8(std::string_view s, std::size_t i);
bool isValidUtf8(std::string_view s);
// Valid UTF-8 but for lone surrogates written as their three bytes (ED A0..BF xx), which UCS-2 hands on as PHP does.
bool isValidUtf8ButSurrogates(std::string_view s);
void appendUtf8(std::string& out, unsigned codePoint);

}  // namespace ravlin::php
