// Reading a legacy file from disk; kept apart from the evaluator, which works on bytes alone.
#include "tunnel/config/files/Config.h"
#include "tunnel/config/phpconfig/Evaluator.h"

namespace ravlin::phpconfig {

namespace {

// The type word PHP's array_merge() names for a value that is not an array.
std::string typeWord(const Value& v) {
    switch (v.kind()) {
    case Value::Kind::null: return "null";
    case Value::Kind::boolean: return "bool";
    case Value::Kind::integer: return "int";
    case Value::Kind::floating: return "float";
    case Value::Kind::string: return "string";
    default: return "array";
    }
}

}  // namespace

std::expected<Array, LoadError> LoadFile(const std::string& path, Options options) {
    auto text = config::readFile(path);
    if (!text) return std::unexpected(LoadError(text.error()));
    options.File = path;
    auto v = EvaluateOptions(*text, options);
    if (!v) return std::unexpected(LoadError(v.error()));
    if (v->isArray()) return v->asArray();
    return std::unexpected(LoadError(
        Error::php("TypeError", "array_merge(): Argument #2 must be of type array, " + typeWord(*v) + " given")));
}

}  // namespace ravlin::phpconfig
