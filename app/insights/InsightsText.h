#pragma once
// Small pure helpers shared by the insights analysis, its JSON forms and its report: the FNV-1a keys, text cuts,
// number and time texts, code locations and request-path templates.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace plix {

using InsightsTime = std::chrono::system_clock::time_point;

inline constexpr std::uint64_t fnvOffsetBasis = 0xCBF29CE484222325ull;
inline constexpr std::uint64_t fnvPrime = 0x100000001B3ull;

// Feeds the text's bytes into a running 64-bit FNV-1a hash.
std::uint64_t fnv1a64(std::uint64_t hash, std::string_view text);
inline std::uint64_t fnvMix(std::uint64_t hash, unsigned char byte) { return (hash ^ byte) * fnvPrime; }
// 16 lower-case hexadecimal digits.
std::string hex16(std::uint64_t value);
std::string hexDigest16(std::string_view text);

// Bytes as text: invalid UTF-8 sequences become U+FFFD.
std::string validUtf8(std::string_view bytes);
// Unicode simple lower-casing of UTF-8 text, independent of the process locale.
std::string lowercasedUtf8(std::string_view text);
std::string asciiLowercased(std::string_view text);
std::string_view trimmedWhitespace(std::string_view text);
// "%XX" escapes decoded; none when an escape is broken or the bytes are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text);
// A decimal integer with an optional sign, digits only.
std::optional<std::int64_t> parseInteger(std::string_view text);
// The first n Unicode scalars followed by "…" when the text is longer.
std::string truncateScalars(std::string_view text, std::size_t n);
std::string firstScalars(std::string_view text, std::size_t n);
std::string lastScalars(std::string_view text, std::size_t n);
std::size_t scalarCount(std::string_view text);

std::string formatMilliseconds(double value);
// A double as the JSON number insights write: whole values as integers, others from their shortest text.
nlohmann::ordered_json decimalNumber(double value);
// floor(x × 10^k + 0.5) / 10^k
double roundedTo(double value, int decimals);

std::string utcTimestampText(InsightsTime time);
std::string iso8601Timestamp(InsightsTime time);

struct PathLine {
    std::string path;
    std::optional<std::string> line;
};
PathLine splitPathLine(std::string_view text);
bool isDrivePath(std::string_view text);
std::string relativeLocation(std::string_view path, std::string_view root);
bool isIdSegment(std::string_view segment);
std::string pathTemplate(std::string_view path);
std::string pathTemplateKeepingNumbers(std::string_view path);
std::optional<std::string> compiledViewSourcePath(std::string_view contents);

// Last path component ("" for "").
std::string lastPathComponent(std::string_view path);
// The part after the last backslash.
std::string lastNamespaceSegment(std::string_view name);

}  // namespace plix
