/*
 * Turns an argument list and a set of streams into one command run and an exit code. RunEnv resets
 * what belongs to a single run, builds the outputs and passes control to kernelHandle; from there
 * it goes through run, doRun and runCommand to either a built-in action or the handler called in
 * execute. Failures travel back as values in RunResult or std::expected, and kernelHandle reports
 * and renders them, while mistakes in setting up commands are thrown as std::logic_error. The
 * steps share env, a layer of variables over the caller's lookups, and the command index, which
 * must be filled before handlers are attached or names looked up.
 */
#include "tunnel/cli/application/Application.h"

#include <fmt/format.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <stdexcept>

#include "tunnel/cli/application/Builtins.h"
#include "tunnel/cli/application/Completion.h"
#include "tunnel/cli/application/Describe.h"
#include "tunnel/cli/application/ErrorRenderer.h"
#include "tunnel/cli/application/QuestionHelper.h"
#include "tunnel/cli/output/Text.h"
#include "tunnel/console/Output.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::cli {

namespace {

// A handler that throws this class has ended on purpose: execute prints one error line and gives
// code 1, and the failure never reaches the renderer.
constexpr std::string_view kManuallyFailed = "Corvantine\\Console\\ManuallyFailedException";

// For errors in how commands are declared, not in what was typed. It is thrown rather than
// returned, so it does not become a rendered failure with exit code 1.
[[noreturn]] void programmingError(const std::string& message) { throw std::logic_error(message); }

console::Lookup findsNothing() {
    return [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
}

// These two classes mean that the typed name matched nothing. kernelHandle then tries the default
// command, and doRun tries to list a namespace; other lookup failures are passed on unchanged.
bool isNotFound(const Exception& e) {
    return e.Class == std::string(kConsoleExceptionPrefix) + "CommandNotFoundException" ||
           e.Class == std::string(kConsoleExceptionPrefix) + "NamespaceNotFoundException";
}

// A word can be present and still count as absent, so both tests must hold before a name is looked
// up.
bool usable(const Application::CommandName& name) { return name.found && !isAbsentText(name.name); }

// The code hardly matters here: once a failure is set, kernelHandle returns 1 whatever the code
// says.
RunResult failed(Exception e, int code = 0) { return RunResult{code, std::move(e)}; }

// Until the failure renderer is registered: the message in the error style, escaped and without control bytes
// (it may quote what was typed).
void plainRender(Writer& writer, const Exception& failure) {
    // Written at the quiet level, the one --quiet selects in configureIO, so that a failure is not
    // treated like ordinary output.
    writer.Writeln("", console::VerbosityQuiet);
    for (auto line : php::Explode("\n", failure.Message))
        writer.Writeln("<error>  " + escapeOutside(line) + "  </error>", console::VerbosityQuiet);
    writer.Writeln("", console::VerbosityQuiet);
}

}  // namespace

// An entry in putenv hides the same name in base, so a value set during the run wins over the one
// the caller supplied. A missing base counts as "not set".
std::optional<std::string> environment::getenv(std::string_view name) const {
    if (auto it = putenv.find(std::string(name)); it != putenv.end()) return it->second;
    return base ? base(name) : std::nullopt;
}

// Layered in the same way as getenv, but with its own map and base, so one name can have different
// values in the two. Code that writes a variable for both kinds of reader must set it twice, as
// configureIO does.
std::optional<std::string> environment::server(std::string_view name) const {
    if (auto it = globals.find(std::string(name)); it != globals.end()) return it->second;
    return serverBase ? serverBase(name) : std::nullopt;
}

// Before the first RunEnv both lookups find nothing, so asking for a variable early gives an empty
// optional.
Application::Application() {
    env.base = findsNothing();
    env.serverBase = findsNothing();
}

// The collaborators set up here capture a raw pointer to the application. Moving the returned
// unique_ptr leaves the object where it is; a copy or move of the Application itself would leave
// them pointing at the old one.
std::unique_ptr<Application> New(std::string name, std::string version) {
    auto app = std::make_unique<Application>();
    app->Name = std::move(name);
    app->Version = std::move(version);
    app->Add(builtinCommands());
    // Has to follow Add: at() throws when the index does not hold the name yet.
    for (const char* hidden : {"help", "list"}) app->commandIndex.at(hidden)->hidden = true;
    Application* self = app.get();
    app->collaborators.renderForConsole = [self](const WriterPtr& writer, const Exception& e,
                                                 const std::string& envName) {
        renderForConsole(*self, writer, e, envName);
    };
    app->collaborators.askToRunAlternative = [self](Input& input, Writer& writer, const std::string& name,
                                                    const std::string& alternative) {
        return cli::askToRunAlternative(*self, input, writer, name, alternative);
    };
    app->collaborators.line = [self](const WriterPtr& writer, const std::string& kind,
                                     const std::string& text) -> WriteResult {
        Components components{*self, writer, nullptr};
        if (auto e = components.Line(kind, text)) return std::unexpected(*e);
        return {};
    };
    app->collaborators.describeNamespace = [self](Writer& writer, const std::string& namespaceName) {
        descriptorOptions options;
        options.namespaceName = namespaceName;
        return describe(*self, writer, nullptr, options);
    };
    // The key is what runCommand finds in a command's builtin field, so both spellings must match
    // exactly.
    app->collaborators.builtins["help"] = [self](Command& command, Input& input, Writer& writer) {
        return executeHelp(*self, command, input, writer);
    };
    app->collaborators.builtins["list"] = [self](Command&, Input& input, Writer& writer) {
        return executeList(*self, input, writer);
    };
    app->collaborators.builtins["_complete"] = [self](Command&, Input& input, Writer& writer) {
        return executeComplete(*self, input, writer);
    };
    app->collaborators.builtins["completion"] = [self](Command&, Input& input, Writer& writer) {
        return executeCompletion(*self, input, writer);
    };
    return app;
}

// Compiles each command before registering it, since the name compared below comes from its
// signature. The comparison uses DefaultCommand as it stands at this moment; setting it later
// hides nothing already added.
void Application::Add(const std::vector<CommandPtr>& list) {
    for (const auto& command : list) {
        if (auto e = command->compile())
            programmingError(fmt::format("cli: command {}: {}", console::quoteText(command->Signature), e->Message));
        if (!DefaultCommand.empty() && command->name == DefaultCommand) command->hidden = true;
        addCommand(command);
    }
}

// Registers the command under its name and each alias, keeping the ordered list and the index in
// step.
void Application::addCommand(const CommandPtr& command) {
    if (auto e = command->compile()) programmingError(e->Message);
    command->app = this;
    // runCommand prefers full to definition, so a merged definition from an earlier registration
    // must not survive.
    command->full.reset();
    std::vector<std::string> names{command->name};
    names.insert(names.end(), command->aliases.begin(), command->aliases.end());
    for (const auto& n : names) {
        // A name already taken is replaced in place: with a and b registered, a new a gives the
        // order a, b, with a now the new command. If the name was one of several the older command
        // had, that command stays reachable under the others.
        if (commandIndex.count(n)) {
            for (auto& entry : commands)
                if (entry.name == n) entry.command = command;
        } else {
            commands.push_back({n, command});
        }
        commandIndex[n] = command;
    }
}

// The command must have been added before. Aliases work too, because the index holds them beside
// the name.
void Application::Handle(const std::string& name, cli::Handler handler) {
    auto it = commandIndex.find(name);
    if (it == commandIndex.end()) programmingError(fmt::format("cli: no command {}", console::quoteText(name)));
    it->second->Handler = std::move(handler);
}

// One object can be run repeatedly: per-run state is reset first, while registered commands and
// handlers stay.
int Application::RunEnv(const std::vector<std::string>& args, std::istream* input, RawWriter out, RawWriter err,
                        console::Lookup lookupEnv) {
    defaultCommand = "list";
    singleCommand = false;
    // Dropped because a run changes it: doRun may make the "command" argument optional, and single
    // mode removes the arguments altogether.
    definition.reset();
    wantHelps = false;
    runningCommand = nullptr;

    // A fresh environment also discards variables written by an earlier run. Without a Server
    // lookup, server variables come from the same source as the environment.
    env = environment();
    env.base = lookupEnv ? lookupEnv : findsNothing();
    env.serverBase = Server ? Server : env.base;
    stdinStream = input;
    stdinEOF = false;

    console::Lookup getenv = [this](std::string_view n) { return env.getenv(n); };
    console::Lookup server = [this](std::string_view n) { return env.server(n); };
    // Both modes must be known before newConsoleOutput, which hands them to the formatters.
    colors = console::DetectColorMode(getenv);
    links = console::DetectHyperlinks(server, getenv);

    // Kept as members because kernelHandle may need to build a second pair of outputs from the
    // same streams.
    stdoutWriter = std::move(out);
    stderrWriter = std::move(err);
    auto consoleOutput = newConsoleOutput(stdoutWriter, stderrWriter, getenv);

    rootInput = std::make_shared<Input>(NewArgvInput(args));
    // Interactive until configureIO finds a reason to turn it off.
    rootInput->SetInteractive(true);
    return kernelHandle(*rootInput, consoleOutput);
}

// Decoration is decided for each stream by itself, so with standard output piped and standard
// error on a terminal, only the latter can be coloured. The caller picks the first lookup; the
// second is always the environment.
std::shared_ptr<ConsoleOutput> Application::newConsoleOutput(const RawWriter& out, const RawWriter& err,
                                                             const console::Lookup& lookup) const {
    console::Lookup getenv = [this](std::string_view n) { return env.getenv(n); };
    auto make = [&](const RawWriter& w) {
        bool decorated = console::HasColorSupport(isTerminal(w), lookup, getenv);
        auto formatter = std::make_shared<console::Formatter>(console::NewFormatter(decorated, colors, links));
        return std::make_shared<console::Output>(w.write, console::VerbosityNormal, std::move(formatter));
    };
    return std::make_shared<ConsoleOutput>(make(out), make(err));
}

void Application::render(const WriterPtr& writer, const Exception& failure, const std::string& environmentName) {
    if (collaborators.renderForConsole)
        collaborators.renderForConsole(writer, failure, environmentName);
    else
        plainRender(*writer, failure);
}

// The one place where a failure becomes an exit code: it is reported, rendered and answered with
// 1. Without a failure the command's own code is returned unchanged.
int Application::kernelHandle(Input& input, const std::shared_ptr<ConsoleOutput>& consoleOutput) {
    // Read from the raw tokens, before anything is bound, so the name is available even for a
    // failure in parsing the input.
    std::string envName = environmentName(input.Tokens(), Environment);
    renderer = consoleOutput;
    if (!DefaultCommand.empty()) setDefaultCommand(DefaultCommand, false);
    // A failure here ends the run before configureIO, so options such as --ansi or --quiet have no
    // effect on how this message is shown.
    auto first = input.FirstArgument();
    if (!first) {
        if (ReportException) ReportException(first.error());
        console::Lookup server = [this](std::string_view n) { return env.server(n); };
        auto fresh = newConsoleOutput(stdoutWriter, stderrWriter, server);
        render(fresh, first.error(), envName);
        return 1;
    }
    // When the first word names no command, the default command takes the whole input. With
    // DefaultCommand "serve" and the word "8080", find fails, single mode is switched on, and
    // "8080" is left as an argument for serve.
    if (first->found && !isAbsentText(first->text) && !DefaultCommand.empty()) {
        auto found = find(first->text);
        if (!found && isNotFound(found.error())) setDefaultCommand(DefaultCommand, true);
    }
    RunResult result = run(input, consoleOutput);
    if (!result.failure) return result.code;
    if (ReportException) ReportException(*result.failure);
    render(consoleOutput, *result.failure, envName);
    return 1;
}

void Application::setDefaultCommand(const std::string& name, bool single) {
    // Skips leading bars and keeps the text up to the next one: "|serve|s" becomes "serve|s" and
    // then "serve".
    std::string_view rest = name;
    while (!rest.empty() && rest.front() == '|') rest.remove_prefix(1);
    defaultCommand = std::string(rest.substr(0, rest.find('|')));
    // Single mode is entered only if the command can be found, and then lasts until the next
    // RunEnv.
    if (single && find(name)) singleCommand = true;
}

// The first --env token decides. Given as a separate word it takes the next token, whatever that
// is; as the last token it gives the fallback.
std::string environmentName(const std::vector<std::string>& tokens, const std::string& fallback) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const std::string& token = tokens[i];
        if (token == "--env") {
            if (i + 1 < tokens.size()) return tokens[i + 1];
            return fallback;
        }
        if (token.starts_with("--env=")) {
            // "--env=a=b" leaves "a=b" and is cut to "a". A bare "--env=" gives an empty name, not
            // the fallback.
            std::string value = token.substr(6);
            return value.substr(0, value.find('='));
        }
    }
    return fallback;
}

RunResult Application::run(Input& input, const WriterPtr& writer) {
    auto [columns, rows] = terminalSize();
    env.set("LINES", std::to_string(rows));
    env.set("COLUMNS", std::to_string(columns));
    // Remembers both values of SHELL_VERBOSITY before configureIO overwrites them and puts them
    // back on every way out, exceptions included. Otherwise a run started inside another would
    // leave its level behind.
    struct Restore {
        // Must stay the first member: the two initialisers below read through it, and members are
        // initialised in order of declaration.
        Application& app;
        std::optional<std::string> server = app.env.server("SHELL_VERBOSITY");
        std::optional<std::string> variable = app.env.getenv("SHELL_VERBOSITY");
        ~Restore() {
            // An absent variable is removed again rather than set to an empty text, so "not set"
            // and "empty" stay distinct.
            if (server)
                app.env.setGlobal("SHELL_VERBOSITY", *server);
            else
                app.env.unsetGlobal("SHELL_VERBOSITY");
            if (variable)
                app.env.set("SHELL_VERBOSITY", *variable);
            else
                app.env.unset("SHELL_VERBOSITY");
        }
    } restore{*this};
    configureIO(input, *writer);
    return doRun(input, writer);
}

// Applies the global options to the writer and the input ahead of any binding, by searching the
// input directly. They therefore also hold for messages about input that fails to bind.
void Application::configureIO(Input& input, Writer& writer) {
    auto has = [&](std::initializer_list<std::string> values) {
        return input.HasParameterOption(std::vector<std::string>(values), true);
    };
    if (has({"--ansi"}))
        writer.SetDecorated(true);
    else if (has({"--no-ansi"}))
        writer.SetDecorated(false);

    Value verbose = input.ParameterOption({"--verbose"}, false, true);
    // Matches only a value held as an integer; the text "3" is not equal here. The spelling
    // --verbose=3 is covered by the has test beside it.
    auto verboseIs = [&](std::int64_t n) {
        const std::int64_t* i = verbose.get<std::int64_t>();
        return i && *i == n;
    };
    // The first match decides, from silent through quiet to the most verbose, so "--quiet -vvv"
    // gives -1.
    std::int64_t level;
    if (has({"--silent"})) {
        level = -2;
    } else if (has({"--quiet", "-q"})) {
        level = -1;
    } else if (has({"-vvv"}) || has({"--verbose=3"}) || verboseIs(3)) {
        level = 3;
    } else if (has({"-vv"}) || has({"--verbose=2"}) || verboseIs(2)) {
        level = 2;
    } else if (has({"-v"}) || has({"--verbose=1"}) || has({"--verbose"}) || phpTruthy(verbose)) {
        level = 1;
    } else {
        // With no option given, the level comes from the variable. A missing one is read as an
        // empty text, which phpIntval turns into 0.
        auto variable = env.server("SHELL_VERBOSITY");
        if (!variable) variable = env.getenv("SHELL_VERBOSITY");
        level = phpIntval(variable.value_or(""));
    }
    switch (level) {
    case -2: writer.SetVerbosity(console::VerbositySilent); break;
    case -1: writer.SetVerbosity(console::VerbosityQuiet); break;
    case 1: writer.SetVerbosity(console::VerbosityVerbose); break;
    case 2: writer.SetVerbosity(console::VerbosityVeryVerbose); break;
    case 3: writer.SetVerbosity(console::VerbosityDebug); break;
    // Levels without a meaning, such as 7 from the variable, become 0 and leave the writer's
    // verbosity as it was.
    default: level = 0;
    }
    // With output held back a question could not be seen, so silent and quiet also rule out
    // asking.
    if (level < 0 || has({"--no-interaction", "-n"})) input.SetInteractive(false);
    // Stored after the switch so that readers get the corrected level, and in both maps because
    // server and getenv look in different ones.
    env.set("SHELL_VERBOSITY", std::to_string(level));
    env.setGlobal("SHELL_VERBOSITY", std::to_string(level));
}

// Settles which command is meant, then runs it. The version option wins over everything else;
// after it come help, the default command and, for an unknown name, a suggestion or a namespace
// listing.
RunResult Application::doRun(Input& originalInput, const WriterPtr& writer) {
    Input* input = &originalInput;
    if (input->HasParameterOption({"--version", "-V"}, true)) {
        if (auto r = writer->Writeln(longVersion(), 0); !r) return failed(r.error());
        return {};
    }
    (void)input->Bind(definitionPtr());
    // The result of the binding above is ignored because the input may hold options that only the
    // command knows. runCommand binds again with the merged definition and reports what is still
    // wrong.
    auto named = commandName(*input);
    if (!named) return failed(named.error());
    CommandName name = *named;

    // Declared outside the block because input may point into it for the rest of the method.
    std::optional<Input> helpInput;
    if (input->HasParameterOption({"--help", "-h"}, true)) {
        // Help without a command becomes a run of "help" with the default command as its subject.
        // With a command, the name is kept and only wantHelps is raised.
        if (!usable(name)) {
            helpInput = NewArrayInput({Parameter{"command_name", Value(defaultCommand)}});
            helpInput->SetInteractive(true);
            input = &*helpInput;
            name = CommandName{"help", true};
        } else {
            wantHelps = true;
        }
    }
    // No name was typed, so the default runs. The "command" argument is required in the shared
    // definition and would fail validation, so it is replaced by an optional one that has the
    // default's name as its value.
    if (!usable(name)) {
        name = CommandName{defaultCommand, true};
        auto defined = definitionPtr();
        if (!defined->HasArgument("command"))
            return failed(consoleException("InvalidArgumentException", "The \"command\" argument does not exist.",
                                           "InputDefinition.php", 132));
        // SetArguments takes the whole list, so the other arguments are carried over in their
        // order.
        std::vector<ArgumentPtr> arguments;
        for (const auto& argumentName : defined->ArgumentNames()) {
            ArgumentPtr argument = defined->Argument(argumentName);
            if (argumentName == "command") {
                auto optional =
                    NewInputArgument("command", InputArgument::OPTIONAL, argument->Description, Value(defaultCommand));
                if (!optional) return failed(optional.error());
                argument = *optional;
            }
            arguments.push_back(argument);
        }
        if (auto r = defined->SetArguments(arguments); !r) return failed(r.error());
    }

    // Set only while a command runs, so that the lookup itself does not see one as running.
    runningCommand = nullptr;
    auto found = find(name.name);
    if (found) {
        runningCommand = found->get();
        RunResult result = doRunCommand(**found, *input, writer);
        runningCommand = nullptr;
        return result;
    }
    // Refers into found, which must not be reassigned while failure is still in use.
    const Exception& failure = found.error();
    const std::string notFound = std::string(kConsoleExceptionPrefix) + "CommandNotFoundException";
    // Asked only when there is exactly one candidate and someone can answer. With two or more, the
    // failure goes on to the steps below.
    if (failure.Class == notFound && failure.Alternatives.size() == 1 && input->IsInteractive() &&
        collaborators.askToRunAlternative) {
        std::string alternative = failure.Alternatives[0];
        auto yes = collaborators.askToRunAlternative(*input, *writer, name.name, alternative);
        if (!yes) return failed(yes.error());
        // A "no" gives code 1 without a failure, so nothing more is printed.
        if (!*yes) return RunResult{1, std::nullopt};
        auto chosen = find(alternative);
        if (!chosen) return failed(chosen.error());
        runningCommand = chosen->get();
        RunResult result = doRunCommand(**chosen, *input, writer);
        runningCommand = nullptr;
        return result;
    }
    // The unknown name may be a namespace; its commands are then listed instead of an error. The
    // code is still 1, since no command ran.
    if (isNotFound(failure) && collaborators.describeNamespace) {
        auto namespaceName = findNamespace(name.name);
        if (namespaceName && !isAbsentText(*namespaceName)) {
            // On a console the listing goes to standard error, keeping standard output free for a
            // command's real results.
            WriterPtr target = writer;
            if (auto pair = std::dynamic_pointer_cast<ConsoleOutput>(writer))
                target = std::make_shared<streamOutput>(pair->Stderr);
            if (auto e = collaborators.describeNamespace(*target, *namespaceName)) return failed(*e);
            return RunResult{1, std::nullopt};
        }
    }
    return failed(failure);
}

// A failure of this first merge is dropped because runCommand merges again, this time with true,
// and returns the error.
RunResult Application::doRunCommand(Command& command, Input& input, const WriterPtr& writer) {
    (void)command.mergeApplicationDefinition(false);
    return runCommand(command, input, writer);
}

// The order matters: merge the application's definition, bind, fill in the command name, validate,
// and only then run.
RunResult Application::runCommand(Command& command, Input& input, const WriterPtr& writer) {
    std::shared_ptr<OutputStyle> style;
    if (command.quandor) {
        // A writer that already is an OutputStyle is used as it is, so that styles are not wrapped
        // in one another.
        style = std::dynamic_pointer_cast<OutputStyle>(writer);
        if (!style) style = std::make_shared<OutputStyle>(writer);
    }
    if (auto e = command.mergeApplicationDefinition(true)) return failed(*e);
    auto bound = command.full ? command.full : command.definition;
    // With ignoreErrs a failed binding is let through, but validation below still applies.
    if (auto r = input.Bind(bound); !r && !command.ignoreErrs) return failed(r.error());
    // In single mode, or when the default runs, nobody typed the command's name. It is filled in
    // before Validate, which would otherwise miss a required argument.
    if (bound->HasArgument("command")) {
        const Value* given = input.arguments().Get("command");
        if (!given || given->isNull())
            if (auto r = input.SetArgument("command", Value(command.name)); !r) return failed(r.error());
    }
    if (auto r = input.Validate(); !r) return failed(r.error());
    // A command with a builtin key goes to the registered action with the plain writer, and its
    // Handler is not looked at.
    if (!command.builtin.empty()) {
        auto action = collaborators.builtins.find(command.builtin);
        if (action != collaborators.builtins.end() && action->second) return action->second(command, input, *writer);
        return failed(
            consoleException("LogicException", fmt::format("The command \"{}\" has no handler.", command.name), "", 0));
    }
    return execute(command, input, style);
}

RunResult Application::execute(Command& command, Input& input, const std::shared_ptr<OutputStyle>& style) {
    if (!command.Handler)
        return failed(
            consoleException("LogicException", fmt::format("The command \"{}\" has no handler.", command.name), "", 0));
    Context context{*this, command, input, style};
    // Only thrownException is turned into a result. Any other exception leaves execute and travels
    // on to the caller.
    try {
        return RunResult{command.Handler(context), std::nullopt};
    } catch (const thrownException& thrown) {
        const Exception& e = thrown.exception();
        if (e.Class != kManuallyFailed) return failed(e);
        WriteResult printed;
        if (collaborators.line) {
            printed = collaborators.line(style, "error", e.Message);
        } else {
            std::string text = e.Message;
            // Ends the message like a sentence: "Disk full" gets a full stop, "Really?" stays. The
            // empty test comes first because back() needs at least one character.
            if (text.empty() || std::string_view(".?!:").find(text.back()) == std::string_view::npos) text += '.';
            printed = style->Writeln("<error>ERROR</error> " + escapeOutside(text), 0);
        }
        // If even the error line cannot be written, that failure takes the place of the original
        // one.
        if (!printed) return failed(printed.error());
        return RunResult{1, std::nullopt};
    }
}

// In single mode the first word belongs to the command as an argument, so it is not read as a
// name.
std::expected<Application::CommandName, Exception> Application::commandName(const Input& input) const {
    if (singleCommand) return CommandName{defaultCommand, true};
    auto first = input.FirstArgument();
    if (!first) return std::unexpected(first.error());
    return CommandName{first->text, first->found};
}

// Built on first use in each run. The help text quotes defaultCommand as it is at that moment, so
// the default has to be set before the first call.
std::shared_ptr<InputDefinition> Application::definitionPtr() {
    if (!definition) {
        auto argument = [](auto r) {
            if (!r) programmingError(r.error().Message);
            return *r;
        };
        std::vector<ArgumentPtr> arguments{
            argument(NewInputArgument("command", InputArgument::REQUIRED, "The command to execute"))};
        std::vector<OptionPtr> options{
            argument(NewInputOption("help", "h", InputOption::VALUE_NONE,
                                    "Display help for the given command. When no command is given display help for "
                                    "the <info>" +
                                        defaultCommand + "</info> command")),
            argument(NewInputOption("silent", "", InputOption::VALUE_NONE, "Do not output any message")),
            argument(NewInputOption("quiet", "q", InputOption::VALUE_NONE,
                                    "Only errors are displayed. All other output is suppressed")),
            argument(NewInputOption("verbose", "v|vv|vvv", InputOption::VALUE_NONE,
                                    "Increase the verbosity of messages: 1 for normal output, 2 for more verbose "
                                    "output and 3 for debug")),
            argument(NewInputOption("version", "V", InputOption::VALUE_NONE, "Display this application version")),
            argument(
                NewInputOption("ansi", "", InputOption::VALUE_NEGATABLE, "Force (or disable --no-ansi) ANSI output")),
            argument(
                NewInputOption("no-interaction", "n", InputOption::VALUE_NONE, "Do not ask any interactive question")),
            argument(
                NewInputOption("env", "", InputOption::VALUE_OPTIONAL, "The environment the command should run under")),
        };
        auto built = NewInputDefinition(arguments, options);
        if (!built) programmingError(built.error().Message);
        definition = *built;
    }
    // Repeated on each call because the definition may have been built before single mode was
    // switched on.
    if (singleCommand) (void)definition->SetArguments({});
    return definition;
}

const InputDefinition& Application::getDefinition() { return *definitionPtr(); }

std::pair<long, long> Application::terminalSize() const {
    console::Lookup getenv = [this](std::string_view n) { return env.getenv(n); };
    return console::TerminalSize(getenv, Stty ? console::Dimensions(Stty) : console::TerminalDimensions());
}

bool Application::isTerminal(const RawWriter& writer) const {
    if (IsTerminal) return IsTerminal(writer);
    // A writer with a negative descriptor has no file behind it and never counts as a terminal.
    return writer.fd >= 0 && console::IsTerminal(writer.fd);
}

std::pair<std::string, bool> Application::shellExec(const std::string& commandLine) const {
    if (ShellExec) return ShellExec(commandLine);
    // popen runs "/bin/sh -c" with this process's standard input and standard error.
    FILE* pipe = ::popen(commandLine.c_str(), "r");
    if (!pipe) return {"", false};
    std::string output;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    // The second value tells whether anything was printed, not whether the command succeeded: one
    // that ends well but prints nothing gives false.
    return {output, !output.empty()};
}

bool Application::sttyAvailable() const { return SttyAvailable ? SttyAvailable() : console::HasSttyAvailable(); }

// "UNKNOWN" marks a value that was not set. Without a name the version is left out too; "demo" and
// "1.2" give "demo <info>1.2</info>".
std::string Application::longVersion() const {
    if (Name == "UNKNOWN") return "Console Tool";
    if (Version == "UNKNOWN") return Name;
    return fmt::format("{} <info>{}</info>", Name, Version);
}

// Reads blanks, one optional sign and then digits, and ignores the rest: " -12abc" gives -12,
// while "abc", "+" and an empty text give 0.
std::int64_t phpIntval(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::size_t start = i;
    // 128 bits leave room to multiply by ten and add a digit before the range is tested. The limit
    // is one above INT64_MAX because a negative number may reach that magnitude.
    unsigned __int128 magnitude = 0;
    bool overflow = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + unsigned(text[i] - '0');
        if (magnitude > (unsigned __int128)(INT64_MAX) + 1) overflow = true;
        if (overflow) magnitude = (unsigned __int128)(INT64_MAX) + 2;
    }
    if (i == start) return 0;
    if (overflow || (!negative && magnitude > (unsigned __int128)INT64_MAX)) return 0;
    std::int64_t value = negative ? std::int64_t(-(__int128)magnitude) : std::int64_t(magnitude);
    double rounded = double(value);
    // INT64_MAX itself rounds up to this bound as a double, and converting that back to 64 bits
    // would be undefined.
    if (rounded >= 9223372036854775808.0) return INT64_MAX;
    return std::int64_t(rounded);
}

// Finds a program as a shell would: a name with a slash is taken as it stands, any other is looked
// for along PATH, and the first executable match wins. It reads the process's own environment, not
// env. Without a match the name comes back unchanged.
std::string ScriptPath(const std::string& path) {
    if (path.find('/') != std::string::npos) return path;
    const char* search = ::getenv("PATH");
    if (!search) return path;
    std::string_view folders = search;
    while (true) {
        std::size_t colon = folders.find(':');
        std::string folder(folders.substr(0, colon));
        // An empty entry in PATH means the current folder: "/a::/b" tries /a, then ".", then /b.
        if (folder.empty()) folder = ".";
        std::string candidate = folder + "/" + path;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        if (colon == std::string_view::npos) break;
        folders.remove_prefix(colon + 1);
    }
    return path;
}

// Resolves links and relative parts. The path must exist; any failure gives an empty text, which
// callers have to test for.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (!::realpath(path.c_str(), resolved)) return {};
    return resolved;
}

}  // namespace ravlin::cli
