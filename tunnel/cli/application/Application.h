#pragma once
#include <functional>
#include <istream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tunnel/cli/application/Command.h"
#include "tunnel/cli/application/Components.h"
#include "tunnel/cli/input/Input.h"
#include "tunnel/cli/output/Writer.h"
#include "tunnel/console/Formatter.h"
#include "tunnel/console/termwind/Termwind.h"

// The tunnel client's console application: registration of commands, the run loop with the global options,
// verbosity, decoration and interactivity, command lookup with the default-command fallback, and exit codes.
namespace ravlin::cli {

class OutputStyle;

// One raw output stream of a run: where bytes go, and the descriptor behind it when there is one.
struct RawWriter {
    console::Stream write;
    int fd = -1;
};

class Components;

// What a handler is given: typed access to its input, its outputs, the renderer, the components, the environment
// overlay and other commands. Failures are thrown as the console failure.
struct Context {
    Application& app;
    Command& command;
    Input& input;
    std::shared_ptr<OutputStyle> output;

    Value Argument(const std::string& name) const;
    Value Option(const std::string& name) const;
    void SetArgument(const std::string& name, Value value);
    void SetOption(const std::string& name, Value value);
    bool HasParameterOption(const std::vector<std::string>& values) const;
    int Verbosity() const;

    std::shared_ptr<console::Output> Output() const;
    std::shared_ptr<console::Output> ErrorOutput() const;
    console::Termwind Termwind() const;
    cli::Components Components() const;

    std::optional<std::string> Getenv(std::string_view name) const;
    std::optional<std::string> Server(std::string_view name) const;
    [[noreturn]] void ThrowException(Exception exception) const;

    int Call(const std::string& name, const std::map<std::string, Value>& parameters);
    struct callResult {
        int code = 0;
        std::string output;
        std::optional<Exception> failure;
    };
    callResult TolvaneCall(const std::string& text, const std::vector<Parameter>& parameters = {});

    // Outputs made here that a renderer points at, kept alive for the handler call.
    mutable std::vector<std::shared_ptr<console::Output>> kept;

private:
    int runCommand(const std::string& name, std::vector<Parameter> parameters, const WriterPtr& writer);
};

std::vector<Parameter> sortedParameters(const std::map<std::string, Value>& parameters);

struct namedCommand {
    std::string name;
    CommandPtr command;
};

// The application's own view of the environment: values it set or unset hide the process environment, which is
// never changed.
class environment {
public:
    console::Lookup base;
    console::Lookup serverBase;
    std::map<std::string, std::optional<std::string>> putenv;
    std::map<std::string, std::optional<std::string>> globals;

    std::optional<std::string> getenv(std::string_view name) const;
    std::optional<std::string> server(std::string_view name) const;
    void set(const std::string& name, std::string value) { putenv[name] = std::move(value); }
    void setGlobal(const std::string& name, std::string value) { globals[name] = std::move(value); }
    void unset(const std::string& name) { putenv[name] = std::nullopt; }
    void unsetGlobal(const std::string& name) { globals[name] = std::nullopt; }
};

struct RunResult {
    int code = 0;
    std::optional<Exception> failure;
};

class Application {
public:
    std::string Name;
    std::string Version;
    std::string DefaultCommand = "share-cwd";
    std::string Environment = "production";
    std::string ScriptPath = "ravlin";
    std::string ScriptRealPath;
    std::string ProgramName = "ravlin";
    console::Lookup Server;
    std::function<bool(const RawWriter&)> IsTerminal;
    std::function<std::pair<long, long>()> Stty;
    std::function<std::pair<std::string, bool>(const std::string&)> ShellExec;
    std::function<bool()> SttyAvailable;
    std::function<void(const Exception&)> ReportException;

    // The printers and questions of the rest of the command framework plug in here: failure rendering, the
    // question for a single alternative, the namespace listing, the error line, and the built-in commands'
    // actions. Each has a plain form until its part is registered.
    struct Collaborators {
        std::function<void(const WriterPtr&, const Exception&, const std::string& environment)> renderForConsole;
        std::function<std::expected<bool, Exception>(Input&, Writer&, const std::string& name,
                                                     const std::string& alternative)>
            askToRunAlternative;
        std::function<std::optional<Exception>(Writer&, const std::string& namespaceName)> describeNamespace;
        std::function<WriteResult(const WriterPtr&, const std::string& kind, const std::string& text)> line;
        std::map<std::string, std::function<RunResult(Command&, Input&, Writer&)>> builtins;
    } collaborators;

    Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    void Add(const std::vector<CommandPtr>& commands);
    void Add(CommandPtr command) { Add(std::vector<CommandPtr>{std::move(command)}); }
    void Handle(const std::string& name, cli::Handler handler);
    int RunEnv(const std::vector<std::string>& args, std::istream* stdinStream, RawWriter stdoutWriter,
               RawWriter stderrWriter, console::Lookup lookupEnv);
    std::optional<std::string> Getenv(std::string_view name) const { return env.getenv(name); }

    // The run loop, also entered by nested command calls.
    RunResult run(Input& input, const WriterPtr& writer);
    RunResult runCommand(Command& command, Input& input, const WriterPtr& writer);
    struct CommandName {
        std::string name;
        bool found = false;
    };
    std::expected<CommandName, Exception> commandName(const Input& input) const;
    const InputDefinition& getDefinition();
    std::shared_ptr<InputDefinition> definitionPtr();
    std::pair<long, long> terminalSize() const;
    bool isTerminal(const RawWriter& writer) const;
    std::pair<std::string, bool> shellExec(const std::string& commandLine) const;
    bool sttyAvailable() const;
    std::string longVersion() const;

    // Command lookup.
    std::expected<CommandPtr, Exception> get(const std::string& name);
    std::vector<namedCommand> all(const std::optional<std::string>& namespaceName) const;
    std::vector<std::string> Namespaces() const;
    std::expected<std::string, Exception> findNamespace(const std::string& namespaceName) const;
    std::expected<CommandPtr, Exception> find(const std::string& name);

    // Run state, read by the other parts of the framework.
    std::vector<namedCommand> commands;
    std::unordered_map<std::string, CommandPtr> commandIndex;
    std::string defaultCommand = "list";
    bool singleCommand = false;
    bool wantHelps = false;
    Command* runningCommand = nullptr;
    environment env;
    std::istream* stdinStream = nullptr;
    bool stdinEOF = false;
    WriterPtr renderer;
    console::ColorMode colors = console::ColorMode::Ansi4;
    bool links = false;
    RawWriter stdoutWriter;
    RawWriter stderrWriter;
    std::shared_ptr<Input> rootInput;

private:
    void addCommand(const CommandPtr& command);
    std::shared_ptr<ConsoleOutput> newConsoleOutput(const RawWriter& out, const RawWriter& err,
                                                    const console::Lookup& lookup) const;
    int kernelHandle(Input& input, const std::shared_ptr<ConsoleOutput>& consoleOutput);
    void setDefaultCommand(const std::string& name, bool single);
    void configureIO(Input& input, Writer& writer);
    RunResult doRun(Input& input, const WriterPtr& writer);
    RunResult doRunCommand(Command& command, Input& input, const WriterPtr& writer);
    RunResult execute(Command& command, Input& input, const std::shared_ptr<OutputStyle>& style);
    void render(const WriterPtr& writer, const Exception& failure, const std::string& environmentName);

    std::shared_ptr<InputDefinition> definition;
};

// Builds a new application with the four built-in commands registered.
std::unique_ptr<Application> New(std::string name, std::string version);

// A program name without "/" found on the executable search path; otherwise the path unchanged.
std::string ScriptPath(const std::string& path);
// The absolute path with symbolic links resolved, or the empty text.
std::string RealPath(const std::string& path);
// PHP's integer cast of a text: sign and decimal digits only.
std::int64_t phpIntval(std::string_view text);
// The environment name that chooses the failure rendering.
std::string environmentName(const std::vector<std::string>& tokens, const std::string& fallback);

}  // namespace ravlin::cli
