/*
 * Turns a JSON tree into text by one recursive walk that appends to a single growing string, and
 * turns text back into a tree through the bounded parser. The walk starts at depth 0; arrays and
 * objects call back into it one level deeper, and the depth serves only the indent. A NaN or
 * infinity makes the walk return false, which passes up through each level, so a caller gets
 * either the whole text or an error.
 */
#include "platform/json/JsonEncoder.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

namespace platform::json {
namespace {

// Copies runs of ordinary characters in one append and breaks a run only at a character the switch
// must look at. For a/b the slash at index 1 flushes "a", its escape follows, and the append after
// the loop adds "b".
void appendString(std::string& out, const std::string& text, bool escapeSlashes) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    std::size_t plain = 0;  // start of the run of characters written as they are
    for (std::size_t at = 0; at < text.size(); ++at) {
        // Unsigned, so that UTF-8 bytes from 0x80 up compare above 0x20 and stay in the run; as
        // negative chars they would be taken for control characters.
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
        out.append(text, plain, at - plain);
        plain = at + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += escapeSlashes ? "\\/" : "/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            // Only control bytes below 0x20 get here, so the first two digits are fixed: 0x1f
            // gives 1 and f after them.
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    out.append(text, plain, text.size() - plain);
    out.push_back('"');
}

bool appendDouble(std::string& out, double number) {
    if (!std::isfinite(number)) return false;
    // Shortest text that reads back as the same double; integral values carry no ".0".
    char buffer[64];
    // The shortest form of a double takes at most 24 characters, so the buffer cannot run out.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
    return true;
}

struct Writer {
    const EncodeOptions& options;
    std::string out;

    void newline(int depth) {
        out.push_back('\n');
        out.append(static_cast<size_t>(depth) * 2, ' ');
    }

    bool write(const Value& value, int depth) {
        switch (value.type()) {
        case Value::value_t::null: out += "null"; return true;
        case Value::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return true;
        case Value::value_t::number_integer: out += std::to_string(value.get<std::int64_t>()); return true;
        // Kept apart from the signed case, where values above the int64 maximum would come out
        // negative.
        case Value::value_t::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return true;
        case Value::value_t::number_float: return appendDouble(out, value.get<double>());
        case Value::value_t::string:
            appendString(out, value.get_ref<const std::string&>(), options.escapeSlashes);
            return true;
        case Value::value_t::array: return writeArray(value, depth);
        case Value::value_t::object: return writeObject(value, depth);
        case Value::value_t::binary:
        case Value::value_t::discarded: out += "null"; return true;
        }
        return true;
    }

    bool writeArray(const Value& array, int depth) {
        out.push_back('[');
        if (options.prettyPrinted && array.empty()) {
            // The platform's pretty form of an empty container: an empty line between the brackets.
            out.push_back('\n');
            // The break above ends the bracket's line; this one ends the empty line and indents
            // the closing bracket, by two spaces at depth 1.
            newline(depth);
            out.push_back(']');
            return true;
        }
        bool first = true;
        for (const auto& element : array) {
            if (!first) out.push_back(',');
            first = false;
            if (options.prettyPrinted) newline(depth + 1);
            if (!write(element, depth + 1)) return false;
        }
        if (options.prettyPrinted) newline(depth);
        out.push_back(']');
        return true;
    }

    bool writeObject(const Value& object, int depth) {
        out.push_back('{');
        if (options.prettyPrinted && object.empty()) {
            out.push_back('\n');
            newline(depth);
            out.push_back('}');
            return true;
        }
        // Pointers into the object, so sorting copies no member and leaves the object's own order
        // alone. They hold because nothing changes the object during the walk.
        std::vector<std::pair<const std::string*, const Value*>> members;
        members.reserve(object.size());
        for (auto it = object.begin(); it != object.end(); ++it) members.emplace_back(&it.key(), &it.value());
        if (options.sortedKeys) {
            // Strings compare as unsigned bytes: "B" sorts before "a", and keys starting with a
            // non-ASCII byte come after the ASCII ones.
            std::stable_sort(members.begin(), members.end(), [](auto& a, auto& b) { return *a.first < *b.first; });
        }
        bool first = true;
        for (auto& [key, member] : members) {
            if (!first) out.push_back(',');
            first = false;
            if (options.prettyPrinted) newline(depth + 1);
            appendString(out, *key, options.escapeSlashes);
            out += options.prettyPrinted ? " : " : ":";
            if (!write(*member, depth + 1)) return false;
        }
        if (options.prettyPrinted) newline(depth);
        out.push_back('}');
        return true;
    }
};

}  // namespace

std::expected<std::string, EncodeError> encode(const Value& value, const EncodeOptions& options) {
    Writer writer{options, {}};
    if (!writer.write(value, 0)) return std::unexpected(EncodeError::nonFiniteNumber);
    // A member of a local is not moved on return by itself; without the move the whole text would
    // be copied.
    return std::move(writer.out);
}

std::expected<std::string, EncodeError> encodePretty(const Value& value) {
    return encode(value, EncodeOptions{.prettyPrinted = true});
}

// Folds both parse errors into nullopt; parseBounded itself tells too deep from invalid.
std::optional<Value> parse(std::string_view text) {
    auto value = parseBounded(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::string describe(EncodeError error) {
    switch (error) {
    case EncodeError::nonFiniteNumber: return "Invalid number value (infinite or not a number) in JSON write";
    }
    return "Unknown JSON encoding error";
}

}  // namespace platform::json
