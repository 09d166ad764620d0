/*
 * Carries out PHP's array access, string casts, count and implode on decoded values and words the
 * errors as PHP does. Plugin code sets evaluation::line, performs its reads and then looks at err;
 * once err is set, later operations do nothing, so the first failure survives. Values meant for a
 * PluginData setter then go through a call record, which checks their type and names the calling
 * file and line in its message. FromJSON uses both steps to turn stored text back into Data, and
 * errorData turns a Throwable into a record that can be shown.
 */
#include "tunnel/requestlog/plugins/Data.h"

#include <array>

#include "tunnel/php/core/Json.h"

namespace ravlin::plugins {

using php::Value;
using Kind = php::Value::Kind;

bool Throwable::isErrorClass() const {
    // Names are compared exactly, with case and without a leading backslash. "ErrorException" is
    // absent because in PHP it descends from Exception and not from Error.
    static constexpr std::array<std::string_view, 10> errorClasses = {
        "Error",          "TypeError",       "ParseError",         "ValueError",          "CompileError",
        "AssertionError", "ArithmeticError", "ArgumentCountError", "DivisionByZeroError", "UnhandledMatchError"};
    for (auto c : errorClasses)
        if (Class == c) return true;
    return false;
}

php::Object Data::ToArray() const {
    php::Object o;
    o.Set("plugin", Plugin);
    o.Set("uiLabel", UILabel);
    o.Set("cliLabel", CliLabel);
    o.Set("details", Details);
    return o;
}

std::string typeName(const Value& value) {
    switch (value.kind()) {
    case Kind::null: return "null";
    // A boolean is named by its value, so a message ends in "true given" and not in "bool given".
    case Kind::boolean: return value.asBool() ? "true" : "false";
    case Kind::integer: return "int";
    case Kind::floating: return "float";
    case Kind::string: return "string";
    case Kind::list:
    case Kind::array: return "array";
    case Kind::emptyObject: return "stdClass";
    case Kind::rawJSON: return "RawJSON";
    }
    return "unknown";
}

bool isArrayLike(const Value& value) { return value.kind() == Kind::list || value.kind() == Kind::array; }

// The text and the throwable are independent: an array gives both "Array" and an error, so a
// caller must look at the second part before using the first.
std::pair<std::string, std::optional<Throwable>> toString(const Value& value, std::string_view file,
                                                          std::int64_t line) {
    switch (value.kind()) {
    case Kind::null:
    case Kind::boolean:
    case Kind::integer:
    case Kind::floating:
    case Kind::string: return {php::ToString(value), std::nullopt};
    case Kind::list:
    case Kind::array:
        return {"Array", Throwable{"ErrorException", "Array to string conversion", std::string(file), line}};
    default:
        return {"", Throwable{"TypeError", "Object of class " + typeName(value) + " could not be converted to string",
                              std::string(file), line}};
    }
}

// Returns copies of the values in the order of keys(). Anything that is neither a list nor an
// array gives an empty list and no error, which build() uses to treat null like an empty payload.
php::List arrayValues(const Value& value) {
    if (value.kind() == Kind::list) return value.asList();
    php::List out;
    if (value.kind() == Kind::array) {
        const auto& o = value.asObject();
        out.reserve(o.Len());
        for (const auto& k : o.keys()) out.push_back(*o.Get(k));
    }
    return out;
}

// A list gets its positions as keys, so ["a", "b"] becomes {"0": "a", "1": "b"}. Other kinds give
// an empty object, so a caller that must refuse them has to check first, as arrayArgument does.
php::Object toObject(const Value& value) {
    if (value.kind() == Kind::array) return value.asObject();
    php::Object o;
    auto values = arrayValues(value);
    for (std::size_t i = 0; i < values.size(); ++i) o.Set(std::to_string(i), std::move(values[i]));
    return o;
}

// Overwrites err without looking at it; the operations return early when err is set, and that
// keeps the first error. File and line are copied at this moment, so changing line afterwards does
// not move an error already raised.
void evaluation::raise(std::string cls, std::string message) {
    err = Throwable{std::move(cls), std::move(message), file, line};
}

// Follows the keys by pointer and copies only the value it ends on. For {"issue": {"user": null}}
// and the keys issue, user, login, the walk reaches null and raises "Trying to access array offset
// on null". With just issue and user, the result is null and no error, because the key exists.
Value evaluation::get(const Value& value, const std::vector<std::string>& keys) {
    const Value* current = &value;
    for (const auto& key : keys) {
        if (err) return nullptr;
        switch (current->kind()) {
        case Kind::array: {
            const Value* next = current->asObject().Get(key);
            if (!next) {
                raise("ErrorException", "Undefined array key \"" + key + "\"");
                return nullptr;
            }
            current = next;
            break;
        }
        // The callers ask for names and not for positions, so a list cannot hold the key and is
        // reported like an array that lacks it.
        case Kind::list: raise("ErrorException", "Undefined array key \"" + key + "\""); return nullptr;
        case Kind::string: raise("TypeError", "Cannot access offset of type string on string"); return nullptr;
        default: raise("ErrorException", "Trying to access array offset on " + typeName(*current)); return nullptr;
        }
    }
    // Needed for an empty key list, where the loop and its own check never run.
    if (err) return nullptr;
    return *current;
}

std::string evaluation::str(const Value& value) {
    if (err) return "";
    auto [text, thrown] = toString(value, file, line);
    // An array leaves err set while "Array" is still returned, so text built from this result
    // counts only after err has been checked.
    if (thrown) err = std::move(thrown);
    return text;
}

// Returns the number as text, ready to be joined into a sentence. Null is refused and not counted
// as 0.
std::string evaluation::count(const Value& value) {
    if (err) return "";
    if (value.kind() == Kind::list) return std::to_string(value.asList().size());
    if (value.kind() == Kind::array) return std::to_string(value.asObject().Len());
    raise("TypeError", "count(): Argument #1 ($value) must be of type Countable|array, " + typeName(value) + " given");
    return "";
}

std::string evaluation::implode(std::string_view separator, const Value& value) {
    if (err) return "";
    // Null gets its own message, because PHP words this case differently from other wrong types.
    if (value.isNull()) {
        raise("TypeError",
              "implode(): If argument #1 ($separator) is of type string, argument #2 ($array) must be of type array, "
              "null given");
        return "";
    }
    if (!isArrayLike(value)) {
        raise("TypeError", "implode(): Argument #2 ($array) must be of type ?array, " + typeName(value) + " given");
        return "";
    }
    std::string out;
    // A flag is needed because out may still be empty after the first item: [null, "a"] must give
    // ", a", which a test for empty text would turn into "a".
    bool first = true;
    for (const auto& item : arrayValues(value)) {
        auto [text, thrown] = toString(item, file, line);
        if (thrown) {
            err = std::move(thrown);
            return "";
        }
        if (!first) out += separator;
        first = false;
        out += text;
    }
    return out;
}

// The error's own place is the setter's line in PluginData.php, while the caller appears only in
// the message. With setLabel and null, it says that argument #1 ($label) must be of type string,
// null given, and then names the caller.
Throwable call::argumentError(const Value& value) const {
    std::string message = "Ravlin\\Client\\Logger\\Plugins\\PluginData::" + method + "(): Argument #1 ($" + param +
                          ") must be of type " + (array ? "array" : "string") + ", " + typeName(value) +
                          " given, called in " + callerFile + " on line " + std::to_string(callerLine);
    return Throwable{"TypeError", std::move(message), std::string(pluginDataFile), line};
}

// Scalars are cast as PHP does without strict types, so 5 becomes "5" and true becomes "1". Null,
// arrays and objects are refused.
std::expected<std::string, Throwable> call::stringArgument(const Value& value) const {
    switch (value.kind()) {
    case Kind::boolean:
    case Kind::integer:
    case Kind::floating:
    case Kind::string: return php::ToString(value);
    default: return std::unexpected(argumentError(value));
    }
}

std::expected<php::Object, Throwable> call::arrayArgument(const Value& value) const {
    if (!isArrayLike(value)) return std::unexpected(argumentError(value));
    return toObject(value);
}

call calledFrom(const call& setter, std::string_view file, std::int64_t line) {
    // Works on a copy, because the setter records are constants shared by all callers.
    call c = setter;
    c.callerFile = std::string(file);
    c.callerLine = line;
    return c;
}

Data errorData(std::string_view name, const Throwable& throwable) {
    Data d;
    d.Plugin = std::string(name);
    d.UILabel = "plugin.error";
    d.CliLabel = "plugin.error";
    php::Object details;
    details.Set("Error", throwable.Message);
    details.Set("File", throwable.File);
    details.Set("Line", throwable.Line);
    d.Details = std::move(details);
    return d;
}

std::expected<Data, Throwable> FromJSON(std::string_view text) {
    Value decoded = php::JSONDecodeAssoc(text).value_or(Value());
    evaluation ev{std::string(pluginDataFile)};
    Data d;
    struct field {
        const char* key;
        const call* setter;
        std::string* target;
    };
    const field fields[] = {{"plugin", &setPlugin, &d.Plugin},
                            {"uiLabel", &setUiLabel, &d.UILabel},
                            {"cliLabel", &setCliLabel, &d.CliLabel}};
    std::int64_t line = 83;
    for (const auto& f : fields) {
        ev.line = line;
        Value v = ev.get(decoded, {f.key});
        if (ev.err) return std::unexpected(*ev.err);
        auto s = calledFrom(*f.setter, pluginDataFile, line).stringArgument(v);
        if (!s) return std::unexpected(s.error());
        *f.target = std::move(*s);
        ++line;
    }
    ev.line = 86;
    Value details = ev.get(decoded, {"details"});
    if (ev.err) return std::unexpected(*ev.err);
    // Details given as a list are accepted and come out as an object with the keys "0", "1" and so
    // on.
    auto o = calledFrom(setDetails, pluginDataFile, 86).arrayArgument(details);
    if (!o) return std::unexpected(o.error());
    d.Details = std::move(*o);
    return d;
}

}  // namespace ravlin::plugins
