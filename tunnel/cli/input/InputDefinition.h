#pragma once
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tunnel/cli/base/Exception.h"
#include "tunnel/cli/base/Values.h"

// What a command line may hold for one command: positional arguments and options with shortcuts and negations.
namespace ravlin::cli {

// A console failure record of the console framework's own namespace.
Exception consoleException(std::string_view shortClass, std::string message, std::string file, std::int64_t line);

inline std::unexpected<Exception> consoleFailure(std::string_view shortClass, std::string message, const char* file,
                                                 int line) {
    return std::unexpected(consoleException(shortClass, std::move(message), file, line));
}

struct InputArgument {
    static constexpr int REQUIRED = 1;
    static constexpr int OPTIONAL = 2;
    static constexpr int IS_ARRAY = 4;

    std::string Name;
    int Mode = OPTIONAL;
    std::string Description;
    Value Default;

    bool IsRequired() const { return (Mode & REQUIRED) != 0; }
    bool IsArray() const { return (Mode & IS_ARRAY) != 0; }
    std::expected<void, Exception> setDefault(Value value);
};

struct InputOption {
    static constexpr int VALUE_NONE = 1;
    static constexpr int VALUE_REQUIRED = 2;
    static constexpr int VALUE_OPTIONAL = 4;
    static constexpr int VALUE_IS_ARRAY = 8;
    static constexpr int VALUE_NEGATABLE = 16;

    std::string Name;
    std::string Shortcut;  // shortcuts without dashes joined by "|"
    int Mode = VALUE_NONE;
    std::string Description;
    Value Default;

    bool AcceptValue() const { return (Mode & (VALUE_REQUIRED | VALUE_OPTIONAL)) != 0; }
    bool IsValueRequired() const { return (Mode & VALUE_REQUIRED) != 0; }
    bool IsValueOptional() const { return (Mode & VALUE_OPTIONAL) != 0; }
    bool IsArray() const { return (Mode & VALUE_IS_ARRAY) != 0; }
    bool IsNegatable() const { return (Mode & VALUE_NEGATABLE) != 0; }
    std::expected<void, Exception> setDefault(Value value);
    bool equals(const InputOption& other) const;
};

using ArgumentPtr = std::shared_ptr<InputArgument>;
using OptionPtr = std::shared_ptr<InputOption>;

std::expected<ArgumentPtr, Exception> NewInputArgument(std::string name, int mode, std::string description,
                                                       Value defaultValue = {});
std::expected<OptionPtr, Exception> NewInputOption(std::string name, std::string shortcut, int mode,
                                                   std::string description, Value defaultValue = {});

class InputDefinition {
public:
    void reset();
    std::expected<void, Exception> SetArguments(const std::vector<ArgumentPtr>& arguments);
    std::expected<void, Exception> AddArgument(ArgumentPtr argument);
    std::expected<void, Exception> SetOptions(const std::vector<OptionPtr>& options);
    std::expected<void, Exception> AddOption(OptionPtr option);

    bool HasArgument(const std::string& name) const { return args_.count(name) > 0; }
    bool HasOption(const std::string& name) const { return opts_.count(name) > 0; }
    bool HasShortcut(const std::string& shortcut) const { return shortcuts_.count(shortcut) > 0; }
    bool HasNegation(const std::string& name) const { return negations_.count(name) > 0; }
    std::pair<std::string, bool> ShortcutToName(const std::string& shortcut) const;
    std::pair<std::string, bool> NegationToName(const std::string& name) const;
    std::pair<OptionPtr, bool> OptionForShortcut(const std::string& shortcut) const;
    int ArgumentRequiredCount() const { return requiredCount_; }

    const std::vector<std::string>& ArgumentNames() const { return argNames_; }
    const std::vector<std::string>& OptionNames() const { return optNames_; }
    // The record of a name the definition holds, or null.
    ArgumentPtr Argument(const std::string& name) const;
    ArgumentPtr ArgumentAt(std::size_t position) const;
    OptionPtr Option(const std::string& name) const;

    Values optionDefaults() const;
    std::string Synopsis(bool shortForm) const;

private:
    void clearArguments();
    void clearOptions();

    std::vector<std::string> argNames_;
    std::unordered_map<std::string, ArgumentPtr> args_;
    int requiredCount_ = 0;
    ArgumentPtr lastArrayArgument_;
    ArgumentPtr lastOptionalArgument_;
    std::vector<std::string> optNames_;
    std::unordered_map<std::string, OptionPtr> opts_;
    std::unordered_map<std::string, std::string> negations_;
    std::unordered_map<std::string, std::string> shortcuts_;
};

std::expected<std::shared_ptr<InputDefinition>, Exception> NewInputDefinition(const std::vector<ArgumentPtr>& arguments,
                                                                              const std::vector<OptionPtr>& options);

}  // namespace ravlin::cli
