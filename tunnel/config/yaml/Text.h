#pragma once
// Byte helpers of the YAML reader: Unicode white space as PCRE's \s with /u reads it, and the UTC reading of the
// timestamps that the scalar pattern admits.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ravlin::yaml {

// The bytes of the Unicode white-space character at i, 0 when there is none.
std::size_t unicodeSpace(std::string_view s, std::size_t i);
// The byte length of the UTF-8 character starting at i (1 for a stray byte).
std::size_t charLength(std::string_view s, std::size_t i);

struct Timestamp {
    std::int64_t seconds = 0;  // floor of the Unix time
    int microseconds = 0;  // 0 to 999999
};
// A text of the timestamp pattern read in UTC unless it names an offset; nullopt for a date or time out of range.
std::optional<Timestamp> DateTimeUTC(std::string_view text);

}  // namespace ravlin::yaml
