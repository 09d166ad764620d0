#pragma once
// PHP's explode, the trim family and htmlspecialchars, on byte strings: the one copy every port in the tunnel uses.
// Trim and Explode return views into their text: views of a temporary text must not outlive its statement.
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::php {

// What trim, ltrim and rtrim strip without a list: space, tab, LF, CR, NUL and VT.
inline constexpr std::string_view defaultTrimmed{" \t\n\r\0\x0B", 6};

// The list is a set of bytes: a UTF-8 character in it stands for its bytes, and "a..z" is no range here.
std::string_view Trim(std::string_view text, std::string_view characters = defaultTrimmed);
std::string_view Ltrim(std::string_view text, std::string_view characters = defaultTrimmed);
std::string_view Rtrim(std::string_view text, std::string_view characters = defaultTrimmed);

inline constexpr long noLimit = std::numeric_limits<long>::max();

// The pieces between separators, empty ones included, as views into text. A positive limit keeps that many pieces
// at most, the last one holding the rest; a negative one drops that many from the end; 0 counts as 1. An empty
// separator (PHP's ValueError) gives text as its only piece.
std::vector<std::string_view> Explode(std::string_view separator, std::string_view text, long limit = noLimit);

// What htmlspecialchars does with bytes that start no valid UTF-8 character.
enum class InvalidUtf8 {
    substituteEachByte,  // U+FFFD for each such byte
    substituteEachRun,  // one U+FFFD for a run of them
    keep,  // copied as they are, as for a single-byte charset
};

// htmlspecialchars with ENT_QUOTES: &, <, >, " and ' as entities, ' as &#039;; existing entities are encoded again.
std::string HTMLSpecialChars(std::string_view text, InvalidUtf8 invalid = InvalidUtf8::substituteEachByte);

}  // namespace ravlin::php
