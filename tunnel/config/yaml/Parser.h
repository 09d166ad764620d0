#pragma once
// The block parser and the inline parser of the YAML reader. Internal: errors travel as thrown `Error`s inside one
// `Parse` call and leave it as a value.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tunnel/config/yaml/Yaml.h"

namespace ravlin::yaml {

struct parserState {
    int currentNestingLevel = 0;
    int collectionAliasCount = 0;
};

using References = std::unordered_map<std::string, Value>;

[[noreturn]] void parseError(std::string message);
[[noreturn]] void warningError(std::string message);
[[noreturn]] void typeError(std::string message);

void enterNestingLevel(parserState& state);
void leaveNestingLevel(parserState& state);
struct NestingLevel {
    explicit NestingLevel(parserState& s) : state(s) { enterNestingLevel(state); }
    ~NestingLevel() { leaveNestingLevel(state); }
    NestingLevel(const NestingLevel&) = delete;
    NestingLevel& operator=(const NestingLevel&) = delete;
    parserState& state;
};
void countAlias(parserState& state, const Value& value);
void unionInto(Array& target, const Value& value);
// Appends the keys of source that target lacks.
void mergeKeys(Array& target, const Array& source);

// Inline values (flow collections and scalars).
Value inlineParse(std::string_view text, References& references, parserState& state);
Value evaluateBinaryScalar(std::string_view text);
struct Scalar {
    Value value;
    bool quoted = false;
};
Scalar parseScalar(std::string_view text, const std::vector<std::string>* delimiters, std::size_t& i, bool evaluate,
                   References& references, parserState* state);
std::optional<std::size_t> quotedStringLength(std::string_view text);
std::string pregReplaceComment(std::string_view text, int mode);
// PHP's (int) of a numeric text, failing where the text's float does not fit.
std::int64_t intCast(std::string_view text);
// The alias name of a value after "*": cut before the first run of blanks followed by "#".
std::string_view aliasName(std::string_view rest);

}  // namespace ravlin::yaml
