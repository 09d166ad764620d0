#pragma once
// Values of PHP literals from the texts of their tokens: quoted strings, heredocs and nowdocs with the closing
// label's indentation rule, escapes, and integers with PHP's overflow to float. Errors are plain texts (or, for an
// oversized 0o literal, an unsupported construct without a line); callers add the token's line. Strict mode, used
// to check literals before evaluation, differs only for code point escapes.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tunnel/config/phpconfig/PhpConfig.h"

namespace ravlin::phpconfig {

std::expected<std::string, std::string> stringLiteralValue(std::string_view text, bool strict);
// quote is '"' for a double-quoted string and 0 for a heredoc.
std::expected<std::string, std::string> escapeSequences(std::string_view text, char quote, bool strict);
std::expected<std::string, std::string> codePointToUTF8(std::string_view digits, bool strict);
std::expected<std::string, std::string> docStringValue(std::string_view start, std::string_view body,
                                                       std::string_view end, bool strict);
std::expected<std::string, std::string> stripIndentation(std::string_view text, std::size_t n, char byte,
                                                         bool lineStart, bool lastPiece);
// The indentation of a closing label's text and its byte (tab or space), or the mixed-indentation error.
std::expected<std::pair<std::size_t, char>, std::string> closingIndentation(std::string_view end);

// Checks the literal pieces of an interpolated heredoc against its closing label's indentation and their escapes;
// the first error's text.
std::optional<std::string> checkDocStringParts(const std::vector<nodePtr>& parts, std::string_view end,
                                               const std::vector<token>& toks);

bool invalidOctal(std::string_view text);
// The value and whether it did not fit 64 bits.
std::pair<std::int64_t, bool> parseDecimalOrOctal(std::string_view text);
std::pair<std::int64_t, bool> parsePrefixedInt(std::string_view text);
std::expected<std::variant<std::int64_t, double>, Error> numberValue(std::string_view text, bool isFloat);

}  // namespace ravlin::phpconfig
