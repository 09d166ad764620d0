/*
 * Reads typed fields out of JSON objects and reports each failure as a DecodingError value rather
 * than by throwing. The scalar, map and nested readers all fetch through value(), which settles
 * missing and null, and then check the type themselves; the optional readers wrap the required
 * ones. A decoder holds a pointer into the JSON document and the path that led there, and nested()
 * extends both. Variants and base64 data build on these readers, and the encoders at the end write
 * the forms the decoders accept.
 */
#include "platform/xpc/Coding.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <limits>

namespace platform::xpc {

std::string kindName(DecodingErrorKind kind) {
    switch (kind) {
    case DecodingErrorKind::typeMismatch: return "typeMismatch";
    case DecodingErrorKind::keyNotFound: return "keyNotFound";
    case DecodingErrorKind::valueNotFound: return "valueNotFound";
    case DecodingErrorKind::dataCorrupted: return "dataCorrupted";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return "dataCorrupted";
}

std::string describe(const DecodingError& error) {
    // A missing Int32 field "port" in the top container reads: keyNotFound (Int32) at []: No value
    // associated with key "port".
    return fmt::format("{} ({}) at [{}]: {}", kindName(error.kind), error.type, fmt::join(error.codingPath, ", "),
                       error.description);
}

std::expected<KeyedDecoder, DecodingError> KeyedDecoder::open(const Value& value, std::string_view type,
                                                              std::vector<std::string> codingPath) {
    if (!value.is_object()) {
        return std::unexpected(DecodingError{DecodingErrorKind::typeMismatch, std::string(type), std::move(codingPath),
                                             "Expected to decode a keyed container but found another value."});
    }
    // Only the address is kept, so the document must outlive this decoder and the ones nested from
    // it, and must not be changed meanwhile.
    return KeyedDecoder(&value, std::move(codingPath));
}

std::vector<std::string> KeyedDecoder::keys() const {
    std::vector<std::string> result;
    // The JSON type keeps insertion order, so the keys come in the order of the document.
    for (const auto& item : object_->items()) result.push_back(item.key());
    return result;
}

std::vector<std::string> KeyedDecoder::pathTo(const std::string& key) const {
    auto path = path_;
    path.push_back(key);
    return path;
}

DecodingError KeyedDecoder::error(DecodingErrorKind kind, const std::string& key, std::string_view type,
                                  std::string description) const {
    return DecodingError{kind, std::string(type), pathTo(key), std::move(description)};
}

// Separates three cases: an absent key is keyNotFound, an explicit null is valueNotFound, and
// anything else is returned as a reference into the document for the caller to type-check.
std::expected<std::reference_wrapper<const Value>, DecodingError> KeyedDecoder::value(const std::string& key,
                                                                                      std::string_view type) const {
    auto found = object_->find(key);
    if (found == object_->end()) {
        // The path stops at the container, since the key isn't there to point at; the null case
        // below adds the key to its path.
        return std::unexpected(DecodingError{DecodingErrorKind::keyNotFound, std::string(type), path_,
                                             fmt::format("No value associated with key \"{}\".", key)});
    }
    if (found->is_null()) {
        return std::unexpected(error(DecodingErrorKind::valueNotFound, key, type,
                                     fmt::format("Expected {} value but found null instead.", type)));
    }
    return std::cref(*found);
}

namespace {

// Runs a required reader only when the key exists. Absent gives an empty optional, but a null
// counts as present and fails with the reader's valueNotFound, as does a value of the wrong type
// with typeMismatch.
template <typename T>
std::expected<std::optional<T>, DecodingError> ifPresent(
    const KeyedDecoder& decoder, const std::string& key,
    std::expected<T, DecodingError> (KeyedDecoder::*read)(const std::string&) const) {
    if (!decoder.contains(key)) return std::optional<T>{};
    auto result = (decoder.*read)(key);
    if (!result) return std::unexpected(result.error());
    return std::optional<T>(std::move(*result));
}

std::string mismatch(std::string_view type) {
    return fmt::format("Expected to decode {} but found another value.", type);
}

}  // namespace

std::expected<std::string, DecodingError> KeyedDecoder::decodeString(const std::string& key) const {
    auto found = value(key, "String");
    if (!found) return std::unexpected(found.error());
    if (!found->get().is_string())
        return std::unexpected(error(DecodingErrorKind::typeMismatch, key, "String", mismatch("String")));
    return found->get().get<std::string>();
}

std::expected<std::optional<std::string>, DecodingError> KeyedDecoder::decodeStringIfPresent(
    const std::string& key) const {
    return ifPresent<std::string>(*this, key, &KeyedDecoder::decodeString);
}

std::expected<std::int64_t, DecodingError> KeyedDecoder::decodeInt64(const std::string& key) const {
    auto found = value(key, "Int64");
    if (!found) return std::unexpected(found.error());
    const Value& v = found->get();
    // is_number_integer() is true for unsigned numbers too. The parser stores non-negative
    // integers as unsigned, so 5 takes the branch below and -5 this one.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        // Compared as unsigned, before the cast: 9223372036854775807 passes, while
        // 9223372036854775808 is reported as dataCorrupted. A number with a fraction part, even
        // 3.0, is stored as floating point and ends as typeMismatch.
        if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return static_cast<std::int64_t>(u);
        return std::unexpected(error(DecodingErrorKind::dataCorrupted, key, "Int64",
                                     fmt::format("Parsed number <{}> does not fit in Int64.", u)));
    }
    return std::unexpected(error(DecodingErrorKind::typeMismatch, key, "Int64", mismatch("Int64")));
}

// Reads through decodeInt64 and then narrows. 2147483647 passes; 2147483648 fits the wide read but
// fails the range check here, where a plain cast would have changed its value.
std::expected<std::int32_t, DecodingError> KeyedDecoder::decodeInt32(const std::string& key) const {
    auto wide = decodeInt64(key);
    if (!wide) {
        auto e = wide.error();
        // The caller asked for an Int32, so the error names that type and not the one used on the
        // way.
        e.type = "Int32";
        return std::unexpected(e);
    }
    if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max()) {
        return std::unexpected(error(DecodingErrorKind::dataCorrupted, key, "Int32",
                                     fmt::format("Parsed number <{}> does not fit in Int32.", *wide)));
    }
    return static_cast<std::int32_t>(*wide);
}

std::expected<std::optional<std::int32_t>, DecodingError> KeyedDecoder::decodeInt32IfPresent(
    const std::string& key) const {
    return ifPresent<std::int32_t>(*this, key, &KeyedDecoder::decodeInt32);
}

std::expected<bool, DecodingError> KeyedDecoder::decodeBool(const std::string& key) const {
    auto found = value(key, "Bool");
    if (!found) return std::unexpected(found.error());
    if (!found->get().is_boolean())
        return std::unexpected(error(DecodingErrorKind::typeMismatch, key, "Bool", mismatch("Bool")));
    return found->get().get<bool>();
}

std::expected<KeyedDecoder::StringMap, DecodingError> KeyedDecoder::decodeStringMap(const std::string& key) const {
    auto found = value(key, "Dictionary<String, String>");
    if (!found) return std::unexpected(found.error());
    const Value& v = found->get();
    if (!v.is_object()) {
        return std::unexpected(error(DecodingErrorKind::typeMismatch, key, "Dictionary<String, String>",
                                     mismatch("Dictionary<String, String>")));
    }
    StringMap result;
    for (const auto& item : v.items()) {
        if (!item.value().is_string()) {
            // The path goes one step deeper, to the entry itself: for key "env" and entry "HOME"
            // it ends in env, HOME. One bad entry, null included, fails the whole map.
            auto path = pathTo(key);
            path.push_back(item.key());
            return std::unexpected(DecodingError{DecodingErrorKind::typeMismatch, "String", path, mismatch("String")});
        }
        result.emplace(item.key(), item.value().get<std::string>());
    }
    return result;
}

std::expected<std::optional<KeyedDecoder::StringMap>, DecodingError> KeyedDecoder::decodeStringMapIfPresent(
    const std::string& key) const {
    return ifPresent<StringMap>(*this, key, &KeyedDecoder::decodeStringMap);
}

// The bytes come back in a std::string, which may hold zeros, so use its size and not a C string's
// length. Empty text gives empty bytes, not an error.
std::expected<std::string, DecodingError> KeyedDecoder::decodeData(const std::string& key) const {
    auto text = decodeString(key);
    if (!text) {
        auto e = text.error();
        e.type = "Data";
        return std::unexpected(e);
    }
    auto bytes = decodeBase64(*text);
    if (!bytes) {
        return std::unexpected(
            error(DecodingErrorKind::dataCorrupted, key, "Data", "Encountered Data is not valid Base64."));
    }
    return *bytes;
}

std::expected<KeyedDecoder, DecodingError> KeyedDecoder::nested(const std::string& key, std::string_view type) const {
    auto found = value(key, type);
    if (!found) return std::unexpected(found.error());
    // open() makes the object check, and the extended path makes errors inside the nested
    // container read from the top of the document.
    return open(found->get(), type, pathTo(key));
}

// Counts only keys listed in variantNames, so an unknown key beside one known name is ignored.
// With names "a" and "b", {"a": {}} decodes, while {} and {"a": {}, "b": {}} both fail.
std::expected<DecodedVariant, DecodingError> decodeVariant(const Value& value, std::string_view type,
                                                           const std::vector<std::string>& variantNames) {
    auto container = KeyedDecoder::open(value, type);
    if (!container) return std::unexpected(container.error());
    std::vector<std::string> present;
    for (const auto& name : variantNames) {
        if (container->contains(name)) present.push_back(name);
    }
    if (present.size() != 1) {
        return std::unexpected(DecodingError{DecodingErrorKind::typeMismatch, std::string(type),
                                             container->codingPath(), "Invalid number of keys found, expected one."});
    }
    // The variant's value must itself be an object; null gives valueNotFound and another kind
    // typeMismatch.
    auto values = container->nested(present.front(), type);
    if (!values) return std::unexpected(values.error());
    return DecodedVariant{present.front(), *values};
}

// Builds the form decodeVariant reads: a name "stop" without values becomes {"stop": {}}, keeping
// an empty object so that the nested read succeeds.
Value encodeVariant(std::string_view name, Value values) {
    Value result = Value::object();
    result[std::string(name)] = std::move(values);
    return result;
}

namespace {
// A character's position is its 6-bit value; sextet() is the inverse and must change together with
// it.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}
}  // namespace

std::string encodeBase64(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups of three: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // The cast to unsigned char matters: a negative char would sign-extend and overwrite the
        // other bytes' bits.
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        // Missing bytes count as zero bits and their characters become padding: "Ma" gives n =
        // 0x4D6100 and the text "TWE=".
        out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
    }
    return out;
}

std::optional<std::string> decodeBase64(std::string_view text) {
    // Unpadded text is refused; empty text passes and yields an empty string.
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        int pad = 0;
        std::uint32_t n = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            char c = text[i + j];
            int v;
            // Padding is accepted only in the last two places of the last group. Elsewhere "="
            // reaches sextet(), which rejects it, as it does spaces and line breaks.
            if (c == '=' && i + 4 == text.size() && j >= 2) {
                v = 0;
                ++pad;
            } else {
                // Once padding has begun nothing else may follow, so "TW=E" fails.
                if (pad > 0) return std::nullopt;
                v = sextet(c);
                if (v < 0) return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        // Each padding character drops one byte: "TWE=" has pad 1 and yields the two bytes "Ma",
        // and "TQ==" has pad 2 and yields "M".
        if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
        if (pad < 1) out += static_cast<char>(n & 0xFF);
    }
    return out;
}

}  // namespace platform::xpc
