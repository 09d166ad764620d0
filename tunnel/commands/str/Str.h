#pragma once
// Subdomain-safe names from free text: a lower-case, dash-separated ASCII slug, and cutting a text at the last
// separator. Lower-casing and character counting follow PHP's multibyte rules (mb_strtolower, mb_substr).
#include <string>
#include <string_view>
#include <vector>

namespace ravlin::str {

std::string Slug(std::string_view text);
std::string BeforeLast(std::string_view text, std::string_view separator);

// Exposed for the tests.
std::string ASCII(std::string_view text);
std::string mbStrtolower(std::string_view text);

// A value above U+10FFFF standing for an ill-formed piece of UTF-8.
inline constexpr char32_t errorMarker = 0x110000;
// Decodes until the end, or until `limit` code points when the limit is not negative.
std::vector<char32_t> decodeUTF8(std::string_view text, long limit = -1);
// Anything above U+10FFFF becomes "?".
void appendUTF8(std::string& bytes, const std::vector<char32_t>& codePoints);

}  // namespace ravlin::str
