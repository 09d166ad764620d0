/*
 * Renders the reader's errors as text and merges PHP arrays. Merge asks isIntegerKey about each
 * key: integer keys are renumbered, other keys keep their names.
 */
#include "tunnel/config/phpconfig/PhpConfig.h"

namespace ravlin::phpconfig {

std::string Error::text() const {
    switch (type) {
    case Type::SyntaxError: return "syntax error: " + Msg + " on line " + std::to_string(Line);
    case Type::UnsupportedError:
        if (Line <= 0) return std::string(ErrNeedsPHP) + ": " + Msg + " is not supported without PHP";
        return std::string(ErrNeedsPHP) + ": " + Msg + " (line " + std::to_string(Line) +
               ") is not supported without PHP";
    case Type::PHPError: return Class + ": " + Msg;
    case Type::DynamicError:
        return std::string(ErrFromEnvironment) + ": " + Msg + " (line " + std::to_string(Line) + ")";
    }
    return Msg;
}

bool isIntegerKey(std::string_view key) {
    auto v = php::ParseInteger(key);
    // Writing the number back rejects texts that aren't canonical: even if "05" parses as 5, "5"
    // differs from it, so "05" stays a string key.
    return v && std::to_string(*v) == key;
}

php::Object Merge(const std::vector<const php::Object*>& arrays) {
    php::Object result;
    // Shared by all inputs: keys "0" and "7" followed by another array's "0" become 0, 1 and 2, so
    // integer keys never overwrite each other.
    std::int64_t next = 0;
    for (const php::Object* array : arrays) {
        if (!array) continue;
        for (const auto& key : array->keys()) {
            // Values are copied deeply by value semantics, so the result shares nothing with the inputs.
            if (isIntegerKey(key))
                result.Set(std::to_string(next++), *array->Get(key));
            else
                result.Set(key, *array->Get(key));
        }
    }
    return result;
}

}  // namespace ravlin::phpconfig
