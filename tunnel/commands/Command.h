#pragma once
// The record every command handler receives, the PHP-style failure value command code returns, and the helpers
// all handlers share: output forms, option reading, PHP's casts and TypeError texts, configuration edits, tables,
// reading platform JSON, questions and running other commands of the program.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "tunnel/cli/base/Exception.h"
#include "tunnel/commands/Exception.h"
#include "tunnel/commands/runtime/Runtime.h"
#include "tunnel/config/files/Config.h"
#include "tunnel/console/Output.h"
#include "tunnel/php/core/Value.h"

namespace ravlin::commands {

// What a handler returns when it fails: a console exception, a command exception, or a plain error text.
struct Error {
    std::variant<cli::Exception, Exception, std::string> value;

    Error(cli::Exception e) : value(std::move(e)) {}
    Error(Exception e) : value(std::move(e)) {}
    Error(std::string text) : value(std::move(text)) {}
    Error(const char* text) : value(std::string(text)) {}
    std::string text() const;
};
using Result = std::optional<Error>;

// The console exception an error is raised as: a console exception unchanged, a command exception with its class,
// message, file and line, anything else as class "Exception" with its text.
cli::Exception consoleException(const Error& error);

// The parsed input of the running command, with PHP-typed values.
class Input {
public:
    virtual ~Input() = default;
    virtual php::Value Argument(const std::string& name) = 0;
    virtual bool HasParameterOption(const std::vector<std::string>& names) = 0;
    virtual php::Value Option(const std::string& name) = 0;
    virtual void SetArgument(const std::string& name, php::Value value) = 0;
    virtual void SetOption(const std::string& name, php::Value value) = 0;
};

// An input that can raise a console exception out of the running command.
class thrower {
public:
    virtual ~thrower() = default;
    [[noreturn]] virtual void ThrowException(cli::Exception exception) = 0;
};

struct Option {
    std::string Key;
    std::string Label;
};

class Prompter {
public:
    virtual ~Prompter() = default;
    virtual std::pair<bool, Result> Confirm(const std::string& label, bool defaultValue, const std::string& hint) = 0;
    virtual std::pair<std::vector<std::string>, Result> MultiSelect(const std::string& label,
                                                                    const std::vector<Option>& options,
                                                                    const std::vector<std::string>& defaults) = 0;
    virtual std::pair<std::string, Result> Select(const std::string& label, const std::vector<Option>& options,
                                                  const std::optional<std::string>& defaultKey,
                                                  const std::string& hint) = 0;
    virtual php::Value Spin(const std::string& message, const std::function<php::Value()>& work) = 0;
    virtual std::pair<std::string, Result> Text(const std::string& label, const std::string& placeholder,
                                                bool required) = 0;
};

struct CallResult {
    int code = 0;
    std::string output;
    Result error;
};

class Tolvane {
public:
    virtual ~Tolvane() = default;
    virtual CallResult Call(const std::string& commandLine, const std::map<std::string, php::Value>& parameters) = 0;
    [[noreturn]] virtual void Fail(const std::string& message) = 0;
    virtual int Run(const std::string& name, const std::map<std::string, php::Value>& parameters) = 0;
};

// The PHP (bool) cast.
bool truthy(const php::Value& value);

// Coerces a value for a PHP parameter declared as string, with PHP's TypeError for the others.
std::pair<std::string, Result> stringArgument(const std::string& function, const std::string& parameter,
                                              const php::Value& value);
// Platform records: a row of PHP string casts, the values of an array, a value by plain or dotted key.
std::vector<std::string> cells(const php::Value& value);
php::List values(const php::Value& value);
php::Value arrGet(const php::Value& value, const std::string& key);

// Whether standard input is a terminal; tests replace it.
extern std::function<bool()> stdinIsTerminal;

// The brand header and the other rendering forms of the commands.
inline constexpr std::string_view brandHeader =
    R"(<div class="ml-2 text-pink-500 font-bold"><span class="pr-0.5">></span> Ravlin</div>)";
std::string warningBox(const std::string& text);
std::string sectionTitle(const std::string& title);

struct Command {
    Input* In = nullptr;
    std::shared_ptr<console::Output> Out;
    app::Runtime* RT = nullptr;
    std::shared_ptr<commands::Tolvane> Tolvane;
    std::shared_ptr<Prompter> Prompts;

    void line(const std::string& text, const std::string& style = "", int verbosity = 0);
    std::pair<std::string, bool> option(const std::string& name);
    Result lineValue(const php::Value& value);
    Result editConfig(const std::vector<config::Change>& changes);
    void table(const std::vector<std::string>& headers, const std::vector<std::vector<std::string>>& rows);
    std::pair<std::string, Result> tolvane(const std::string& commandLine,
                                           const std::map<std::string, php::Value>& parameters = {});
    php::Value config(const std::string& key, const php::Value& def = php::Value());
    // Renders markup through the runtime's renderer at normal verbosity.
    void render(const std::string& markup);
    [[noreturn]] void throwError(const Error& error);

    std::pair<bool, Result> confirm(const std::string& label, bool defaultValue);
    std::pair<std::string, Result> selectOption(const std::string& label, const std::vector<Option>& options,
                                                const std::optional<std::string>& defaultKey,
                                                const std::string& hint = "");
    std::pair<std::vector<std::string>, Result> multiselect(const std::string& label,
                                                            const std::vector<Option>& options,
                                                            const std::vector<std::string>& defaults);
    std::pair<std::string, Result> text(const std::string& label, const std::string& placeholder, bool required);
    php::Value spin(const std::string& message, const std::function<php::Value()>& work);
};

// Thrown when an error leaves a command without a framework to raise it (an input without `thrower`).
struct raisedError : std::exception {
    explicit raisedError(Error e) : error(std::move(e)) {}
    const char* what() const noexcept override { return "command error"; }
    Error error;
};

}  // namespace ravlin::commands
