#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

// Console values (what arguments, options and descriptions carry) and the PHP rules the console follows for them:
// truthiness, identity, string conversion, numeric texts, natural order, export and JSON forms.
namespace ravlin::cli {

class Values;

// Value semantics for a recursive member: copies copy the pointee.
template <typename T>
class Box {
public:
    Box();
    explicit Box(T value);
    Box(const Box& other);
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other);
    Box& operator=(Box&&) noexcept = default;
    ~Box();
    const T& operator*() const { return *p_; }
    T& operator*() { return *p_; }
    const T* operator->() const { return p_.get(); }
    T* operator->() { return p_.get(); }

private:
    std::unique_ptr<T> p_;
};

struct Value;
using TextList = std::vector<std::string>;
using ValueList = std::vector<Value>;

struct Value {
    using Variant =
        std::variant<std::monostate, bool, std::int64_t, double, std::string, TextList, ValueList, Box<Values>>;
    Variant v;

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v(b) {}
    Value(int i) : v(std::int64_t(i)) {}
    Value(std::int64_t i) : v(i) {}
    Value(double d) : v(d) {}
    Value(const char* s) : v(std::string(s)) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(std::string_view s) : v(std::string(s)) {}
    Value(TextList l) : v(std::move(l)) {}
    Value(ValueList l) : v(std::move(l)) {}
    Value(Values record);

    bool isNull() const { return std::holds_alternative<std::monostate>(v); }
    template <typename T>
    const T* get() const {
        return std::get_if<T>(&v);
    }
};

// Ordered map from text keys to values: keys keep the order in which they were first set.
class Values {
public:
    void Set(const std::string& key, Value value);
    const std::vector<std::string>& Keys() const { return keys_; }
    std::size_t Len() const { return keys_.size(); }
    const Value* Get(const std::string& key) const;
    Value* Get(const std::string& key);

private:
    std::vector<std::string> keys_;
    std::unordered_map<std::string, Value> values_;
};

template <typename T>
Box<T>::Box() : p_(std::make_unique<T>()) {}
template <typename T>
Box<T>::Box(T value) : p_(std::make_unique<T>(std::move(value))) {}
template <typename T>
Box<T>::Box(const Box& other) : p_(std::make_unique<T>(*other.p_)) {}
template <typename T>
Box<T>& Box<T>::operator=(const Box& other) {
    if (this != &other) p_ = std::make_unique<T>(*other.p_);
    return *this;
}
template <typename T>
Box<T>::~Box() = default;

inline Value::Value(Values record) : v(Box<Values>(std::move(record))) {}

// Names, descriptions and namespaces that are empty or exactly "0" count as absent.
inline bool isAbsentText(std::string_view text) { return text.empty() || text == "0"; }

bool phpTruthy(const Value& value);
bool phpIdentical(const Value& a, const Value& b);
std::string phpToString(const Value& value);

struct Numeric {
    bool numeric;
    double value;
};
Numeric phpNumeric(std::string_view text);
bool phpLooseEqualsString(std::string_view a, std::string_view b);
int phpStringCompare(std::string_view a, std::string_view b);
void ksortStrings(std::vector<std::string>& list);
int levenshtein(std::string_view a, std::string_view b);
int strnatcmp(std::string_view a, std::string_view b, bool foldCase);

void varExportTo(std::string& buffer, const Value& value, int indent);
std::string varExportString(std::string_view text);
std::string varExportFloat(double x);
std::string phpFloatRepr(double x);

void jsonEncodeTo(std::string& buffer, const Value& value, bool unescaped);
void jsonString(std::string& buffer, std::string_view text, bool unescaped);
void writeJSONUnicode(std::string& buffer, char32_t codePoint);

}  // namespace ravlin::cli
