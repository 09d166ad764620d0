#pragma once
// The tunnel client's own YAML reader. It reads the configuration files with the grammar, values and messages of
// the PHP YAML parser that the earlier client used (no flags: no custom tags, dates become Unix timestamps), so that
// a file reads here exactly as it read there. Mappings and sequences are arrays shared by reference: an array that
// several aliases name is one value, and callers treat results as read-only.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tunnel/php/core/Value.h"

namespace ravlin::yaml {

struct Array;
struct TaggedValue;
using ArrayPtr = std::shared_ptr<Array>;
using TaggedPtr = std::shared_ptr<TaggedValue>;

class Value {
public:
    enum class Kind { null, boolean, integer, floating, string, array, tagged };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(std::int64_t i) : data_(i) {}
    Value(int i) : data_(static_cast<std::int64_t>(i)) {}
    Value(double d) : data_(d) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(ArrayPtr a) : data_(std::move(a)) {}
    Value(TaggedPtr t) : data_(std::move(t)) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    bool isArray() const { return kind() == Kind::array; }
    bool isString() const { return kind() == Kind::string; }
    bool isTagged() const { return kind() == Kind::tagged; }
    bool asBool() const { return std::get<bool>(data_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(data_); }
    double asFloat() const { return std::get<double>(data_); }
    const std::string& asString() const { return std::get<std::string>(data_); }
    const ArrayPtr& asArray() const { return std::get<ArrayPtr>(data_); }
    const TaggedPtr& asTagged() const { return std::get<TaggedPtr>(data_); }

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, ArrayPtr, TaggedPtr> data_;
};

// The ordered PHP array: keys are texts (an integer key is its decimal text), in insertion order.
struct Array {
    std::vector<std::string> keys;
    std::unordered_map<std::string, Value> values;

    // Appends under the next position ("0", "1", ...).
    void push(Value v);
    // A new key goes to the end; an existing key keeps its place.
    void set(const std::string& key, Value v);
    bool has(const std::string& key) const { return values.contains(key); }
    // The key exists and its value is not null.
    bool isset(const std::string& key) const;
    const Value* get(const std::string& key) const;
    const Value& last() const { return values.at(keys.back()); }
    // Keys exactly "0" .. "n-1" in order; an empty array is a list. A list reads as a sequence, anything else as
    // a mapping.
    bool isList() const;
};

struct TaggedValue {
    std::string Tag;  // without its first "!"
    Value value;
};

struct Error {
    enum class Type { ParseException, ErrorException, TypeError };
    Type type = Type::ParseException;
    std::string Message;
    int Line = 0;  // 1-based line in the whole document for a ParseException; 0 = none

    // The kind of failure: "ParseException", "ErrorException" or "TypeError".
    std::string className() const;
};

// Reads one YAML document. Bounded: at most 128 nested blocks and flow collections, at most 128 aliases to
// collections.
std::expected<Value, Error> Parse(std::string_view text);

// PHP's array union (the + operator): keys the target lacks are appended.
std::expected<void, Error> unionWith(Array& target, const Value& value);

// The value as a PHP value: a list array becomes a list, any other an Object; a tagged value becomes its value.
// Aliased arrays are copied at every place, so callers bound the expanded size first.
php::Value toPhp(const Value& value);

}  // namespace ravlin::yaml
