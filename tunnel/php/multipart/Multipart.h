#pragma once
// The form fields of a logged form post: the raw request read as one MIME entity (the request line is one more
// header line) and its multipart body split into parts, result for result as PHP's streamed multipart parser
// gives them. Parts are byte ranges of the caller's data, which must outlive them.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/core/Value.h"
#include "tunnel/php/multipart/Throwable.h"

namespace ravlin::multipart {

// Lines are read at most this many bytes at a time; a header line may be one byte longer once joined.
inline constexpr std::size_t maxLineLength = 8191;
// Multiparts nest at most this deep; a deeper one is treated as one without content (the recursion would
// otherwise follow a crafted body down to the end of the stack).
inline constexpr int maxNestingDepth = 32;

struct headerField {
    std::string key;  // lower-cased name, not trimmed
    std::vector<std::string> values;
};

struct option {
    std::string value;
};

struct HeaderContent {
    std::string value;
    std::vector<std::string> names;  // option names in order of first appearance
    std::vector<option> options;  // their values, same order
    const option* find(std::string_view name) const;
};

struct Part {
    std::string_view data;
    std::vector<headerField> headers;
    std::size_t bodyOffset = 0;
    std::vector<Part> parts;

    std::expected<bool, Throwable> IsMultiPart() const;
    std::expected<std::string, Throwable> Body() const;
    std::expected<std::string, Throwable> MimeType() const;
    std::expected<bool, Throwable> IsFile() const;

    // The header's one value with its encoded words decoded; nullopt when absent.
    std::expected<std::optional<std::string>, Throwable> headerString(std::string_view name) const;
    std::expected<HeaderContent, Throwable> headerContent(std::string_view name) const;
    std::expected<std::optional<std::string>, Throwable> headerOption(std::string_view name,
                                                                      std::string_view optionName) const;
};

std::expected<Part, Throwable> Parse(std::string_view data);
// One form field ("name", "value", "is_file", "filename", "mime_type") per top-level part; empty when the request
// is not a multipart.
std::expected<std::vector<php::Value>, Throwable> PostData(std::string_view raw);

std::expected<HeaderContent, Throwable> parseHeaderContent(std::string_view text);
// The next line from `offset`: up to and including the first LF among the next 8,191 bytes.
std::optional<std::string_view> fgets(std::string_view data, std::size_t offset);
std::string base64Decode(std::string_view s);
std::string quotedPrintableDecode(std::string_view s);

}  // namespace ravlin::multipart
