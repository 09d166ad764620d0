#pragma once
// A logged request as a curl command line that repeats it from a POSIX shell. The request is parsed strictly, by
// the PHP message library's rules; whatever fails gives the empty command.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "tunnel/php/psr7/Message.h"

namespace ravlin::curl {

using Exception = psr7::Error;
using ParsedRequest = psr7::Request;

// Longer raw texts are not parsed at all.
inline constexpr std::size_t maxRawSize = 256000;

std::string FromRaw(std::string_view raw);
std::expected<ParsedRequest, Exception> ParseRequest(std::string_view raw);
std::string Format(const ParsedRequest& request);

// One shell word: single-quoted, a quote inside written as '\'' ; the empty text as "".
std::string escapeShellArgument(std::string_view text);

}  // namespace ravlin::curl
