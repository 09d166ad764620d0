#pragma once
// Query strings, form bodies and percent-encoding with PHP's rules (urlencode, rawurlencode, urldecode,
// rawurldecode, parse_str).
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/php/core/Value.h"

namespace ravlin::php {

struct QueryParam {
    std::string Key;
    // One entry per occurrence; absent when the pair had no "=".
    std::vector<std::optional<std::string>> Values;
    bool operator==(const QueryParam&) const = default;
};

std::vector<QueryParam> ParseQuery(std::string_view text);
std::string BuildQuery(const std::vector<QueryParam>& params);
std::vector<QueryParam> MergeQuery(std::vector<QueryParam> base, const std::vector<QueryParam>& extra);

// rawurlencode keeps "~" and writes a space as %20; urlencode writes them as %7E and "+".
std::string urlEncode(std::string_view text, bool raw);
// rawurldecode keeps "+"; urldecode turns it into a space first.
std::string urlDecode(std::string_view text, bool raw);
inline std::string RawURLEncode(std::string_view text) { return urlEncode(text, true); }
inline std::string URLEncode(std::string_view text) { return urlEncode(text, false); }
inline std::string RawURLDecode(std::string_view text) { return urlDecode(text, true); }
inline std::string URLDecode(std::string_view text) { return urlDecode(text, false); }

// Calls fn(name, value) for each non-empty "&"-separated piece, split at its first "=" (no "=": empty value) and
// decoded with URLDecode; stops early when fn returns false.
template <typename F>
void forEachFormPair(std::string_view text, F&& fn) {
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t amp = text.find('&', start);
        if (amp == std::string_view::npos) amp = text.size();
        std::string_view piece = text.substr(start, amp - start);
        start = amp + 1;
        if (piece.empty()) continue;
        std::size_t eq = piece.find('=');
        std::string value = eq == std::string_view::npos ? std::string() : URLDecode(piece.substr(eq + 1));
        if (!fn(URLDecode(piece.substr(0, eq)), std::move(value))) return;
    }
}

// Deepest bracket nesting ParseStr stores; a deeper name is skipped, so outside input cannot build values whose
// destruction or encoding would exhaust the stack.
inline constexpr std::size_t maxParseStrNesting = 512;

// PHP's parse_str: nested Objects whose leaves are strings.
Object ParseStr(std::string_view text);

}  // namespace ravlin::php
