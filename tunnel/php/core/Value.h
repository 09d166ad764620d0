#pragma once
// PHP values as the tunnel client holds them: scalars, lists and the ordered PHP array `Object`, with PHP 8's casts
// and loose comparison. Values own their lists and Objects: a copy is a deep copy, so no value can contain itself
// and every walk over a value ends. Move values where a copy is not needed.
#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace ravlin::php {

class Object;
class Value;
using List = std::vector<Value>;

// An owned, deep-copied heap value; empty only for the absent Object. Its members are defined where List and
// Object are complete (instantiated for those two only).
template <typename T>
class Box {
public:
    Box() = default;
    explicit Box(T value);
    Box(const Box& other);
    Box(Box&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Box& operator=(const Box& other);
    Box& operator=(Box&& other) noexcept;
    ~Box();
    T* get() const { return p_; }
    T& emplace();

private:
    T* p_ = nullptr;
};

// A text that is already JSON; the encoder writes it unchanged.
struct RawJSON {
    std::string text;
    bool operator==(const RawJSON&) const = default;
};

// PHP's empty object, written as {} where an empty array would be [].
struct EmptyObject {
    bool operator==(const EmptyObject&) const = default;
};

class Value {
public:
    enum class Kind { null, boolean, integer, floating, string, list, array, rawJSON, emptyObject };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    // Every integer type up to 64 bits signed; wider unsigned values do not fit PHP's integer.
    template <std::integral T>
    requires(!std::same_as<T, bool> && (std::signed_integral<T> || sizeof(T) < 8)) Value(T i)
        : data_(static_cast<std::int64_t>(i)) {}
    Value(double d) : data_(d) {}
    Value(float f) : data_(static_cast<double>(f)) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(std::string_view s) : data_(std::string(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(List list);
    Value(Object object);
    // The absent Object (a null reference in the original): reads as an empty array, encodes as null.
    static Value AbsentObject();
    // An unordered string-keyed map becomes an Object with its keys in byte order.
    Value(const std::map<std::string, Value>& map);
    Value(const std::unordered_map<std::string, Value>& map);
    Value(RawJSON raw) : data_(std::move(raw)) {}
    Value(EmptyObject e) : data_(e) {}

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    bool isArray() const { return kind() == Kind::array; }
    bool isList() const { return kind() == Kind::list; }
    bool isString() const { return kind() == Kind::string; }

    // Accessors for the held kind; calling one for another kind is a programming error.
    bool asBool() const { return std::get<bool>(data_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(data_); }
    double asFloat() const { return std::get<double>(data_); }
    const std::string& asString() const { return std::get<std::string>(data_); }
    const RawJSON& asRawJSON() const { return std::get<RawJSON>(data_); }
    const List& asList() const;
    // The array held; an absent Object reads as an empty one.
    const Object& asObject() const;
    bool isAbsentObject() const;

    // Writable access; the value must hold that kind (an absent Object becomes an empty one).
    List& mutableList();
    Object& mutableObject();

    // Exact equality of kind and content, keys in order; no PHP conversions (those are `Compare`).
    friend bool operator==(const Value& a, const Value& b);

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, Box<List>, Box<Object>, RawJSON, EmptyObject>
        data_;
};

// The ordered PHP array: keys in insertion order (integer keys held as their decimal text) with constant-time
// lookup. Setting an existing key keeps its place; a new key goes to the end.
class Object {
public:
    Object() = default;
    Object(std::initializer_list<std::pair<std::string, php::Value>> members);

    std::size_t Len() const { return keys_.size(); }
    std::vector<std::string> Keys() const { return keys_; }
    const std::vector<std::string>& keys() const { return keys_; }
    bool Has(std::string_view key) const { return values_.find(key) != values_.end(); }
    // The value under key, or nullptr when absent.
    const php::Value* Get(std::string_view key) const;
    // The value under key, or null when absent.
    php::Value Value(std::string_view key) const;
    // Writable slot of an existing key, or nullptr.
    php::Value* find(std::string_view key);
    void Set(std::string_view key, php::Value value);
    void Delete(std::string_view key);
    // Copies are deep already; Clone names the intent where a caller needs an independent tree.
    Object Clone() const { return *this; }

    friend bool operator==(const Object& a, const Object& b);

private:
    struct KeyHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::string> keys_;
    std::unordered_map<std::string, php::Value, KeyHash, std::equal_to<>> values_;
};

inline Value CloneValue(const Value& value) { return value; }

// PHP truthiness, (int) and (string) casts.
bool ToBool(const Value& value);
std::int64_t ToInt(const Value& value);
std::string ToString(const Value& value);

// (string) of a float: precision 14.
std::string FloatToString(double x);
// Shortest round-trip text in PHP's JSON layout (serialize_precision -1); x must be finite.
std::string FormatFloat(double x);

// PHP 8's loose comparison (the spaceship operator): -1, 0 or 1.
int Compare(const Value& a, const Value& b);

// PHP's basename without a suffix; the Windows form also splits at "\" and drive colons.
std::string Basename(std::string_view path);
std::string WindowsBasename(std::string_view path);

// PHP's uniqid(): 13 hexadecimal digits, strictly increasing within the process.
std::string Uniqid();
// A random version-4 UUID.
std::string UUID();

// The float nearest to a decimal text (sign, digits, optional fraction and exponent, no surrounding space);
// beyond the float range an infinity, below the smallest subnormal a signed zero.
double ParseDecimal(std::string_view text);
// A decimal integer text (optional sign, digits) as a 64-bit integer; nullopt when it does not fit.
std::optional<std::int64_t> ParseInteger(std::string_view text);

}  // namespace ravlin::php
