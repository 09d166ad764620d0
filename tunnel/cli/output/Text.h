#pragma once
#include <string>
#include <string_view>

#include "tunnel/console/Formatter.h"

// Text helpers shared by the console framework's printers: folding line breaks, protecting text from the style-tag
// formatter, and removing tags.
namespace ravlin::cli {

// Every run of white space that holds a line break becomes `replacement`.
std::string replaceLineBreaks(std::string_view text, std::string_view replacement);
// "<" and ">" escaped for the formatter, trailing backslashes kept printable.
std::string formatterEscape(std::string_view text);
using console::escapeTrailingBackslash;
// PHP's strip_tags without allowed tags.
std::string phpStripTags(std::string_view text);
// Text from outside (request lines, addresses, messages of other services) made safe to print through the formatter:
// control bytes other than tab and line feed become U+FFFD, then the text is escaped.
std::string escapeOutside(std::string_view text);
// Every occurrence of `from` replaced by `to`, left to right.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);
// Control bytes other than tab and line feed (and DEL) as U+FFFD.
std::string replaceControlBytes(std::string_view text);

}  // namespace ravlin::cli
