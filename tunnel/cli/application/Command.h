#pragma once
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tunnel/cli/input/InputDefinition.h"

// A command of the tunnel client: declared by a one-line signature, compiled once into its name, aliases and input
// definition, and merged with the application's global options when it runs.
namespace ravlin::cli {

class Application;
class Command;
struct Context;

// Runs a command; the return value is the exit code. A failure is thrown as a thrownException.
using Handler = std::function<int(Context&)>;
using CommandPtr = std::shared_ptr<Command>;

class Command {
public:
    std::string Signature;
    std::string Description;
    std::string Help;
    bool Hidden = false;
    std::optional<std::vector<std::string>> Aliases;
    cli::Handler Handler;

    std::optional<Exception> compile();
    std::string Name();
    std::string Synopsis(bool shortForm);
    std::optional<Exception> mergeApplicationDefinition(bool mergeArguments);

    // Compiled state.
    std::string name;
    std::string description;
    std::string help;
    bool hidden = false;
    std::vector<std::string> aliases;
    std::vector<std::string> usages;
    std::shared_ptr<InputDefinition> definition = std::make_shared<InputDefinition>();
    std::shared_ptr<InputDefinition> full;
    std::map<bool, std::string> synopsis;
    Application* app = nullptr;
    std::optional<Exception> compileErr;
    bool compiled = false;
    std::string builtin;
    bool ignoreErrs = false;
    bool quandor = false;
    std::function<void(Command&)> configured;
    Command* helpTarget = nullptr;
};

struct ParsedSignature {
    std::string commandPart;
    std::vector<ArgumentPtr> arguments;
    std::vector<OptionPtr> options;
};

std::expected<ParsedSignature, Exception> ParseSignature(std::string_view signature);
std::optional<Exception> validateCommandName(const std::string& name);

struct SplitName {
    std::string name;
    std::vector<std::string> aliases;
    bool hidden = false;
};
SplitName splitCommandName(std::string_view text);

// The tunnel client's eighteen commands, without handlers, in registration order.
std::vector<CommandPtr> Commands();

}  // namespace ravlin::cli
