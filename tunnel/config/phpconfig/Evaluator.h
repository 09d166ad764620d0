#pragma once
// The evaluator of legacy configuration files: the small subset of PHP 8 that such files use (return, assignments,
// arrays, strings, numbers, concatenation, ??, ternaries, isset(), four casts, X::class, env() and friends),
// computed exactly as PHP computes it and without running any code. Everything else is refused with an error that
// names it; with KeepUnevaluated an expression that needs PHP is kept as its source text instead.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "tunnel/config/phpconfig/PhpConfig.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::phpconfig {

class Array;
struct Reference;
struct Unevaluated;

// The largest value the evaluator builds, in bytes of its contents as PHP would hold them unshared. A few lines of
// doubling concatenations or spreads would otherwise ask for gigabytes; past this a file needs PHP.
inline constexpr std::size_t kMaxValueBytes = 1 << 20;

// A value of the evaluator: PHP's scalars and arrays, and two placeholders for what cannot be computed here.
// Arrays are immutable once built, so copies share them.
class Value {
public:
    enum class Kind { null, boolean, integer, floating, string, array, reference, unevaluated };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : data_(b) {}
    Value(std::int64_t i) : data_(i) {}
    Value(int i) : data_(static_cast<std::int64_t>(i)) {}
    Value(double d) : data_(d) {}
    Value(std::string s) : data_(std::move(s)) {}
    Value(const char* s) : data_(std::string(s)) {}
    Value(Array a);
    Value(Reference r);
    Value(Unevaluated u);

    Kind kind() const { return static_cast<Kind>(data_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    bool isArray() const { return kind() == Kind::array; }
    bool isString() const { return kind() == Kind::string; }
    bool isReference() const { return kind() == Kind::reference; }
    bool isUnevaluated() const { return kind() == Kind::unevaluated; }
    bool asBool() const { return std::get<bool>(data_); }
    std::int64_t asInt() const { return std::get<std::int64_t>(data_); }
    double asFloat() const { return std::get<double>(data_); }
    const std::string& asString() const { return std::get<std::string>(data_); }
    const Array& asArray() const { return *std::get<std::shared_ptr<const Array>>(data_); }
    const Reference& asReference() const { return *std::get<std::shared_ptr<const Reference>>(data_); }
    const Unevaluated& asUnevaluated() const { return *std::get<std::shared_ptr<const Unevaluated>>(data_); }
    // The bytes the value stands for, counting each shared array as often as it appears.
    std::size_t footprint() const;

private:
    std::variant<std::monostate, bool, std::int64_t, double, std::string, std::shared_ptr<const Array>,
                 std::shared_ptr<const Reference>, std::shared_ptr<const Unevaluated>>
        data_;
};

// The ordered PHP array: keys in insertion order, an integer key held as its canonical decimal text.
class Array {
public:
    std::size_t Len() const { return keys_.size(); }
    const std::vector<std::string>& keys() const { return keys_; }
    const Value* Get(const std::string& key) const;
    // A new key goes to the end; an existing key keeps its place.
    void Set(const std::string& key, Value value);
    std::size_t footprint() const { return footprint_; }

private:
    std::size_t footprint_ = 0;
    std::vector<std::string> keys_;
    std::vector<std::pair<std::string, Value>> values_;  // in key order
    std::unordered_map<std::string, std::size_t> index_;
};

// An environment variable read by the configuration, kept by name so that the migrated file reads it again.
struct Reference {
    std::string Name;
    Value Default;
    bool HasDefault = false;
};

// An expression kept as its exact source text, with the reason it was not evaluated.
struct Unevaluated {
    std::string Code;
    Error Err;
    std::string File;
};

// What the evaluator reads of the environment: $_ENV, getenv() and $_SERVER.
class Environment {
public:
    virtual ~Environment() = default;
    virtual std::optional<std::string> Env(const std::string& name) const = 0;
    virtual std::optional<std::string> Getenv(const std::string& name) const = 0;
    virtual std::optional<std::string> Server(const std::string& name) const = 0;
};

struct Options {
    bool KeepUnevaluated = false;
    const Environment* Env = nullptr;
    std::string File;
    bool KeepReferences = false;
};

// Evaluates a whole PHP text: the value its first reached return gives, or 1 without one.
std::expected<Value, Error> EvaluateOptions(std::string_view text, const Options& options);

// Reads and evaluates a configuration file that must return an array. A read failure is the operating system's
// reason; an evaluation error is returned as it is.
using LoadError = std::variant<std::string, Error>;
std::expected<Array, LoadError> LoadFile(const std::string& path, Options options);

// The legacy client's built-in defaults, evaluated anew on each call.
php::Object BuiltInConfig();
// The legacy client's default file.
std::string_view builtInConfigText();

// The PHP integer-key test: the canonical decimal form of a 64-bit integer.
std::optional<std::int64_t> intKey(std::string_view text);

// The value as a plain PHP value, or nullopt when it holds a placeholder anywhere.
std::optional<php::Value> toPHP(const Value& value);
// A plain PHP value as an evaluator value; lists become arrays keyed 0, 1, ...
Value fromPHP(const php::Value& value);

}  // namespace ravlin::phpconfig
