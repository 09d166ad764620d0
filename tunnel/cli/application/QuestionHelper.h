#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/cli/base/Exception.h"
#include "tunnel/cli/base/Values.h"

// Asking one question on the terminal: the prompt layout, reading a line (or completing a choice key by key),
// defaults, yes/no normalisation and choice validation; and the offer to run the one close alternative of a
// mistyped command name.
namespace ravlin::cli {

class Application;
class Components;
class Input;
class OutputStyle;
class Writer;

struct Choice {
    std::string Key;
    std::string Label;
};

struct question {
    std::string text;
    Value defaultValue;  // none, a text or a boolean
    bool confirmation = false;
    std::vector<Choice> choices;
    bool associative = false;
    bool multiselect = false;

    std::expected<Value, Exception> defaultAnswer() const;
    std::expected<Value, Exception> validate(const Value& answer) const;
};

std::expected<Value, Exception> ask(Application& app, Input& input, OutputStyle& output, Components& components,
                                    const question& q);
std::expected<Value, Exception> doAsk(Application& app, OutputStyle& output, Components& components, const question& q);
std::expected<Value, Exception> validateAttempts(Application& app, OutputStyle& output, Components& components,
                                                 const question& q);
std::expected<std::string, Exception> readInput(Application& app);
std::istream* stdinReader(Application& app);
std::expected<bool, Exception> askToRunAlternative(Application& app, Input& input, Writer& output,
                                                   const std::string& name, const std::string& alternative);

std::optional<Exception> writePrompt(OutputStyle& output, Components& components, const question& q);
bool normalizeConfirmation(const Value& answer, bool defaultValue);
std::string formatBlock(const std::vector<std::string>& messages, const std::string& style, bool large);

// Key-by-key completion of a choice answer on a terminal whose modes stty can set.
std::expected<std::string, Exception> autocomplete(Application& app, OutputStyle& output, const question& q);
// Up to `count` bytes of standard input; ok is false only for a read error before any byte.
std::pair<std::string, bool> fread(Application& app, std::size_t count);
std::string mostRecentlyEnteredValue(std::string_view text);

}  // namespace ravlin::cli
