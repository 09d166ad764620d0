#pragma once
// How a command asks questions and runs other commands of the program: prompts on the terminal that fall back to
// the console's line questions when the terminal cannot be driven, and nested command runs through the console
// application, on the caller's output or captured.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tunnel/cli/application/Application.h"
#include "tunnel/cli/application/Components.h"
#include "tunnel/commands/Command.h"
#include "tunnel/console/prompts/Prompt.h"

namespace ravlin::commands {

// Set once a prompt of this process could not put the terminal into key-by-key mode; never cleared.
extern bool fallbackFlag;

cli::Value toConsole(const php::Value& value);
php::Value toPHP(const cli::Value& value);

// The console context as the commands' input.
class contextInput : public Input, public thrower {
public:
    explicit contextInput(cli::Context& c) : c_(c) {}
    php::Value Argument(const std::string& name) override;
    bool HasParameterOption(const std::vector<std::string>& names) override;
    php::Value Option(const std::string& name) override;
    void SetArgument(const std::string& name, php::Value value) override;
    void SetOption(const std::string& name, php::Value value) override;
    [[noreturn]] void ThrowException(cli::Exception exception) override;

private:
    cli::Context& c_;
};

class prompter : public Prompter {
public:
    prompter(cli::Context& c, app::Runtime& rt) : c_(c), rt_(rt) {}
    std::pair<bool, Result> Confirm(const std::string& label, bool defaultValue, const std::string& hint) override;
    std::pair<std::vector<std::string>, Result> MultiSelect(const std::string& label,
                                                            const std::vector<Option>& options,
                                                            const std::vector<std::string>& defaults) override;
    std::pair<std::string, Result> Select(const std::string& label, const std::vector<Option>& options,
                                          const std::optional<std::string>& defaultKey,
                                          const std::string& hint) override;
    php::Value Spin(const std::string& message, const std::function<php::Value()>& work) override;
    std::pair<std::string, Result> Text(const std::string& label, const std::string& placeholder,
                                        bool required) override;

    // Receives each finished prompt environment; empty in the program.
    std::function<void(console::prompts::Env&)> adjust;

    console::prompts::Env env();
    Result check(const console::prompts::ErrorPtr& error);

private:
    cli::Context& c_;
    app::Runtime& rt_;
};

// The console's line questions as the prompts' fallbacks; a required question is asked until it is answered.
class fallbacks : public console::prompts::Fallbacks {
public:
    explicit fallbacks(cli::Context& c) : c_(c) {}
    std::pair<bool, console::prompts::ErrorPtr> Confirm(const std::string& label, bool defaultValue,
                                                        const console::prompts::RequiredPhp& required) override;
    std::pair<std::vector<std::string>, console::prompts::ErrorPtr> MultiSelect(
        const std::string& label, const std::vector<console::prompts::Option>& options,
        const std::vector<std::string>& defaults, const console::prompts::RequiredPhp& required) override;
    std::pair<std::optional<std::string>, console::prompts::ErrorPtr> Select(
        const std::string& label, const std::vector<console::prompts::Option>& options,
        const std::optional<std::string>& defaultValue) override;
    std::pair<std::string, console::prompts::ErrorPtr> Text(const std::string& label, const std::string& defaultValue,
                                                            const console::prompts::RequiredPhp& required) override;

private:
    cli::Components components() const;
    cli::Context& c_;
};

class tolvane : public Tolvane {
public:
    explicit tolvane(cli::Context& c) : c_(c) {}
    CallResult Call(const std::string& commandLine, const std::map<std::string, php::Value>& parameters) override;
    [[noreturn]] void Fail(const std::string& message) override;
    int Run(const std::string& name, const std::map<std::string, php::Value>& parameters) override;

private:
    cli::Context& c_;
};

}  // namespace ravlin::commands
