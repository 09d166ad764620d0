#pragma once
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tunnel/cli/input/InputDefinition.h"

// One command line, raw (a token list or a parameter list) and, once bound to a definition, parsed.
namespace ravlin::cli {

enum inputKind { inputArgv = 0, inputArray = 1 };

// Marks a value given by position rather than by name: a zero byte followed by "positional".
inline const std::string positionalKey("\0positional", 11);

struct Parameter {
    std::string Key;
    cli::Value Value;
};

struct FirstArgumentResult {
    std::string text;
    bool found = false;
};

class Input {
public:
    explicit Input(inputKind kind = inputArgv);

    std::expected<void, Exception> Bind(std::shared_ptr<InputDefinition> definition);
    std::expected<void, Exception> Validate() const;
    std::expected<cli::Value, Exception> Argument(const std::string& name) const;
    std::expected<void, Exception> SetArgument(const std::string& name, cli::Value value);
    Values Options() const;
    std::expected<cli::Value, Exception> Option(const std::string& name) const;
    std::expected<void, Exception> SetOption(const std::string& name, cli::Value value);
    std::expected<FirstArgumentResult, Exception> FirstArgument() const;
    bool HasParameterOption(const std::vector<std::string>& values, bool onlyParams) const;
    cli::Value ParameterOption(const std::vector<std::string>& values, cli::Value defaultValue, bool onlyParams) const;
    // Parses one token into the bound input; returns whether later tokens may still be options.
    std::expected<bool, Exception> parseToken(const std::string& token, bool parseOptions);
    // Binding token by token (shell completion): clears the values, takes the definition and puts every token back
    // in the queue that `parseToken` reads ahead from.
    void beginBinding(std::shared_ptr<InputDefinition> definition);
    // The next token of that queue; none when it is empty.
    std::optional<std::string> nextToken();

    bool IsInteractive() const { return interactive_; }
    void SetInteractive(bool interactive) { interactive_ = interactive; }
    inputKind kind() const { return kind_; }
    const std::vector<std::string>& Tokens() const { return tokens_; }
    const std::vector<Parameter>& parameters() const { return parameters_; }
    const InputDefinition& definition() const { return *definition_; }
    const Values& arguments() const { return arguments_; }
    const Values& options() const { return options_; }

private:
    friend Input NewArgvInput(std::vector<std::string> tokens);
    friend Input NewArrayInput(std::vector<Parameter> parameters);

    std::expected<void, Exception> parseArgv();
    std::expected<void, Exception> parseShortOption(const std::string& token);
    std::expected<void, Exception> parseShortOptionSet(const std::string& name);
    std::expected<void, Exception> parseLongOption(const std::string& token);
    std::expected<void, Exception> parseArgument(const std::string& token);
    std::expected<void, Exception> addShortOption(const std::string& shortcut, cli::Value value);
    std::expected<void, Exception> addLongOption(const std::string& name, cli::Value value);
    std::expected<void, Exception> parseArray();
    std::expected<void, Exception> addArrayLongOption(const std::string& name, cli::Value value);

    inputKind kind_;
    std::shared_ptr<InputDefinition> definition_;
    Values arguments_;
    Values options_;
    bool interactive_ = true;
    std::vector<std::string> tokens_;
    std::deque<std::string> parsed_;  // tokens not yet consumed
    std::vector<Parameter> parameters_;
};

// The token form, from an argument vector without the program name.
Input NewArgvInput(std::vector<std::string> tokens);
// The parameter form of nested command calls.
Input NewArrayInput(std::vector<Parameter> parameters);

}  // namespace ravlin::cli
