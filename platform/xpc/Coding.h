#pragma once
// Keyed-container coding of message records: every record is one JSON object whose keys are its field names.
// Decoding checks presence and type field by field and reports failures with the path of the offending key.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform::xpc {

using Value = nlohmann::ordered_json;

enum class DecodingErrorKind { typeMismatch, keyNotFound, valueNotFound, dataCorrupted };

struct DecodingError {
    DecodingErrorKind kind;
    std::string type;  // the type that was expected
    std::vector<std::string> codingPath;  // keys from the top container down to the failing value
    std::string description;
};

std::string describe(const DecodingError& error);
std::string kindName(DecodingErrorKind kind);

// A read-only view of one keyed container at a coding path.
class KeyedDecoder {
public:
    // Fails with typeMismatch when the value is not a keyed container.
    static std::expected<KeyedDecoder, DecodingError> open(const Value& value, std::string_view type,
                                                           std::vector<std::string> codingPath = {});

    bool contains(const std::string& key) const { return object_->contains(key); }
    std::vector<std::string> keys() const;
    const std::vector<std::string>& codingPath() const { return path_; }

    std::expected<std::string, DecodingError> decodeString(const std::string& key) const;
    std::expected<std::optional<std::string>, DecodingError> decodeStringIfPresent(const std::string& key) const;
    std::expected<std::int64_t, DecodingError> decodeInt64(const std::string& key) const;
    std::expected<std::int32_t, DecodingError> decodeInt32(const std::string& key) const;
    std::expected<std::optional<std::int32_t>, DecodingError> decodeInt32IfPresent(const std::string& key) const;
    std::expected<bool, DecodingError> decodeBool(const std::string& key) const;
    using StringMap = std::map<std::string, std::string>;
    std::expected<StringMap, DecodingError> decodeStringMap(const std::string& key) const;
    std::expected<std::optional<StringMap>, DecodingError> decodeStringMapIfPresent(const std::string& key) const;
    // A data value travels as base64 text.
    std::expected<std::string, DecodingError> decodeData(const std::string& key) const;
    std::expected<KeyedDecoder, DecodingError> nested(const std::string& key, std::string_view type) const;
    // The raw value under a key, for records that decode it themselves.
    std::expected<std::reference_wrapper<const Value>, DecodingError> value(const std::string& key,
                                                                            std::string_view type) const;

    DecodingError error(DecodingErrorKind kind, const std::string& key, std::string_view type,
                        std::string description) const;

private:
    KeyedDecoder(const Value* object, std::vector<std::string> path) : object_(object), path_(std::move(path)) {}
    std::vector<std::string> pathTo(const std::string& key) const;

    const Value* object_;
    std::vector<std::string> path_;
};

// A record with variants holds exactly one key, the variant's name, over a nested container of its values.
struct DecodedVariant {
    std::string name;
    KeyedDecoder values;
};
std::expected<DecodedVariant, DecodingError> decodeVariant(const Value& value, std::string_view type,
                                                           const std::vector<std::string>& variantNames);
Value encodeVariant(std::string_view name, Value values = Value::object());

std::string encodeBase64(std::string_view bytes);
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace platform::xpc
