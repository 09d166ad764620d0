#pragma once
// JSON text from outside read with a bound on its nesting. Header-only, on nlohmann::json alone, so that the
// standalone readers and their fuzzers use the same parse.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform::json {

// Input from outside nests no deeper than this: what the product's own writers send is far shallower, and a
// deeper value would be copied, written and destroyed by recursion.
inline constexpr std::size_t kMaxNestingDepth = 64;

enum class ParseError { invalid, tooDeep };

namespace detail {

// The library's own tree builder, stopped at the first container beyond the bound.
template <class Json>
class DepthLimitedBuilder {
public:
    DepthLimitedBuilder(Json& result, std::size_t maxDepth) : builder_(result, false), maxDepth_(maxDepth) {}

    bool null() { return builder_.null(); }
    bool boolean(bool value) { return builder_.boolean(value); }
    bool number_integer(typename Json::number_integer_t value) { return builder_.number_integer(value); }
    bool number_unsigned(typename Json::number_unsigned_t value) { return builder_.number_unsigned(value); }
    bool number_float(typename Json::number_float_t value, const std::string& text) {
        return builder_.number_float(value, text);
    }
    bool string(std::string& value) { return builder_.string(value); }
    bool binary(typename Json::binary_t& value) { return builder_.binary(value); }
    bool start_object(std::size_t size) { return deeper() && builder_.start_object(size); }
    bool key(std::string& value) { return builder_.key(value); }
    bool end_object() {
        --depth_;
        return builder_.end_object();
    }
    bool start_array(std::size_t size) { return deeper() && builder_.start_array(size); }
    bool end_array() {
        --depth_;
        return builder_.end_array();
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }
    bool tooDeep() const { return tooDeep_; }

private:
    bool deeper() {
        if (++depth_ <= maxDepth_) return true;
        tooDeep_ = true;
        return false;
    }
    nlohmann::detail::json_sax_dom_parser<Json> builder_;
    std::size_t maxDepth_;
    std::size_t depth_ = 0;
    bool tooDeep_ = false;
};

}  // namespace detail

// Parses JSON text, refusing text that nests deeper than the bound while it is being read, so that no deep value
// is ever built. Never throws.
template <class Json = nlohmann::ordered_json>
std::expected<Json, ParseError> parseBounded(std::string_view text, std::size_t maxDepth = kMaxNestingDepth) {
    Json result;
    detail::DepthLimitedBuilder<Json> builder(result, maxDepth);
    if (!Json::sax_parse(text.begin(), text.end(), &builder))
        return std::unexpected(builder.tooDeep() ? ParseError::tooDeep : ParseError::invalid);
    return result;
}

// Whether the text, read as JSON, could nest deeper than the bound: its brackets outside strings counted. Until
// the text's first error that count is the parser's own depth, so a text this answers false for never parses too
// deep; one it answers true for may (or may fail before). A scan without a tree, far cheaper than the parse.
inline bool mayNestDeeperThan(std::string_view text, std::size_t maxDepth = kMaxNestingDepth) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > maxDepth) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// "invalid JSON", "JSON nested deeper than 64 levels".
inline std::string describe(ParseError error, std::size_t maxDepth = kMaxNestingDepth) {
    if (error == ParseError::tooDeep) return "JSON nested deeper than " + std::to_string(maxDepth) + " levels";
    return "invalid JSON";
}

}  // namespace platform::json
