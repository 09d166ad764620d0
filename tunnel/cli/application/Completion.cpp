#include "tunnel/cli/application/Completion.h"

#include <fmt/format.h>

#include <algorithm>

#include "tunnel/cli/application/Describe.h"
#include "tunnel/cli/output/Text.h"
#include "tunnel/console/Output.h"
#include "tunnel/php/core/Strings.h"

namespace ravlin::cli {

// The scripts of completion/, embedded at build time.
extern const std::string_view kCompletionBash;
extern const std::string_view kCompletionFish;
extern const std::string_view kCompletionZsh;

namespace {

Exception completionFailure(const char* cls, std::string message, std::int64_t line) {
    Exception e;
    e.Class = cls;
    e.Message = std::move(message);
    e.File = "CompletionInput.php";
    e.Line = line;
    return e;
}

Exception runtimeFailure(std::string message) {
    Exception e;
    e.Class = "RuntimeException";
    e.Message = std::move(message);
    return e;
}

bool isSupported(const std::string& shell) {
    const auto& shells = supportedShells();
    return std::find(shells.begin(), shells.end(), shell) != shells.end();
}

std::string joinedShells() {
    std::string out;
    for (const auto& s : supportedShells()) out += (out.empty() ? "" : "\", \"") + s;
    return out;
}

Value optionValue(const Input& input, const std::string& name) {
    auto v = input.Option(name);
    return v ? *v : Value();
}

bool isNotFound(const Exception& e) {
    return e.Class == std::string(kConsoleExceptionPrefix) + "CommandNotFoundException" ||
           e.Class == std::string(kConsoleExceptionPrefix) + "NamespaceNotFoundException";
}

std::shared_ptr<InputDefinition> fullDefinition(Command& command) {
    return command.full ? command.full : command.definition;
}

}  // namespace

const std::vector<std::string>& supportedShells() {
    static const std::vector<std::string> shells = {"bash", "fish", "zsh"};
    return shells;
}

std::optional<std::string> completionScript(std::string_view shell) {
    if (shell == "bash") return std::string(kCompletionBash);
    if (shell == "fish") return std::string(kCompletionFish);
    if (shell == "zsh") return std::string(kCompletionZsh);
    return std::nullopt;
}

std::expected<std::string, Exception> completionInput::token(long index) const {
    if (index < 0 || index >= long(tokens.size()))
        return std::unexpected(completionFailure("ErrorException", fmt::format("Undefined array key {}", index), 70));
    return tokens[std::size_t(index)];
}

OptionPtr completionInput::optionFromToken(const std::string& token) const {
    std::string name = token.substr(std::min(token.size(), token.find_first_not_of('-')));
    if (token.find_first_not_of('-') == std::string::npos) name.clear();
    if (isAbsentText(name)) return nullptr;
    const InputDefinition& definition = input.definition();
    if (token.size() > 1 && token[1] == '-') return definition.HasOption(name) ? definition.Option(name) : nullptr;
    auto [option, found] = definition.OptionForShortcut(name.substr(0, 1));
    return found ? option : nullptr;
}

std::optional<Exception> completionInput::bind(std::shared_ptr<InputDefinition> definition) {
    completionType = "none";
    completionName.reset();
    completionValue.clear();
    input.beginBinding(definition);
    bool parseOptions = true;
    while (auto next = input.nextToken()) {
        auto parsed = input.parseToken(*next, parseOptions);
        if (parsed) {
            parseOptions = *parsed;
        } else if (parsed.error().Class != std::string(kConsoleExceptionPrefix) + "RuntimeException") {
            return parsed.error();
        }
    }
    if (currentIndex > long(tokens.size()))
        return completionFailure("LogicException",
                                 "Current index is invalid, it must be the number of input tokens or one more.", 228);
    auto relevant = token(cursorFree() ? currentIndex - 1 : currentIndex);
    if (!relevant) return relevant.error();
    if (relevant->empty()) return completionFailure("ErrorException", "Uninitialized string offset 0", 63);

    if ((*relevant)[0] == '-') {
        auto eq = relevant->find('=');
        std::string optionPart = relevant->substr(0, eq);
        std::string valuePart = eq == std::string::npos ? "" : relevant->substr(eq + 1);
        OptionPtr option = optionFromToken(optionPart);
        if (!option && !cursorFree()) {
            completionType = "option_name";
            completionValue = *relevant;
            return std::nullopt;
        }
        if (option && option->AcceptValue()) {
            completionType = "option_value";
            completionName = option->Name;
            if (!isAbsentText(valuePart))
                completionValue = valuePart;
            else if (!optionPart.starts_with("--"))
                completionValue = optionPart.size() > 2 ? optionPart.substr(2) : "";
            return std::nullopt;
        }
    }

    auto previous = token(currentIndex - 1);
    if (!previous) return previous.error();
    if (previous->empty()) return completionFailure("ErrorException", "Uninitialized string offset 0", 83);
    if ((*previous)[0] == '-' && previous->find_first_not_of('-') != std::string::npos) {
        OptionPtr option = optionFromToken(*previous);
        if (option && option->AcceptValue()) {
            completionType = "option_value";
            completionName = option->Name;
            completionValue = *relevant;
            return std::nullopt;
        }
    }

    completionType = "argument_value";
    const auto& names = definition->ArgumentNames();
    ArgumentPtr lastVisited;
    for (const auto& name : names) {
        lastVisited = definition->Argument(name);
        const Value* value = input.arguments().Get(name);
        if (!value) break;
        completionName = name;
        const TextList* texts = value->get<TextList>();
        const ValueList* values = value->get<ValueList>();
        if ((texts && texts->empty()) || (values && values->empty()))
            return completionFailure("TypeError",
                                     "Cannot assign null to property "
                                     "Symfony\\Component\\Console\\Completion\\CompletionInput::$completionValue "
                                     "of type string",
                                     102);
        completionValue = texts ? texts->back() : values ? phpToString(values->back()) : phpToString(*value);
    }
    if (!cursorFree()) return std::nullopt;
    if (names.empty()) return completionFailure("ErrorException", "Undefined variable $argumentName", 110);
    if (!input.arguments().Get(lastVisited->Name) || lastVisited->IsArray()) {
        completionName = lastVisited->Name;
    } else {
        completionType = "none";
        completionName.reset();
    }
    completionValue.clear();
    return std::nullopt;
}

bool versionCompareLess(std::string_view a, std::string_view b) {
    auto as = php::Explode(".", a), bs = php::Explode(".", b);
    for (std::size_t i = 0; i < std::max(as.size(), bs.size()); ++i) {
        std::int64_t x = i < as.size() ? phpIntval(as[i]) : 0;
        std::int64_t y = i < bs.size() ? phpIntval(bs[i]) : 0;
        if (x != y) return x < y;
    }
    return false;
}

RunResult executeCompletion(Application& app, Input& input, Writer& writer) {
    auto given = input.Argument("shell");
    std::string shell = given && !given->isNull() ? phpToString(*given) : guessShell(app);
    auto script = completionScript(shell);
    if (script && isSupported(shell)) {
        std::string text = replaceAll(*script, "{{ COMMAND_NAME }}", app.ProgramName);
        text = replaceAll(text, "{{ VERSION }}", "1");
        if (auto r = writer.Write(text, false, 0); !r) return RunResult{0, r.error()};
        return {};
    }
    Writer* errors = &writer;
    std::shared_ptr<streamOutput> stderrWriter;
    if (auto* console = dynamic_cast<ConsoleOutput*>(&writer)) {
        stderrWriter = std::make_shared<streamOutput>(console->Stderr);
        errors = stderrWriter.get();
    }
    std::string message =
        isAbsentText(shell)
            ? fmt::format("<error>Shell not detected, Symfony shell completion only supports \"{}\").</>",
                          joinedShells())
            : fmt::format(
                  "<error>Detected shell \"{}\", which is not supported by Symfony shell completion "
                  "(supported shells: \"{}\").</>",
                  shell, joinedShells());
    if (auto r = errors->Writeln(message, 0); !r) return RunResult{0, r.error()};
    return RunResult{2, std::nullopt};
}

RunResult executeComplete(Application& app, Input& input, Writer& writer) {
    RunResult r = complete(app, input, writer);
    if (!r.failure) return r;
    if (writer.Verbosity() < console::VerbosityDebug) return RunResult{2, std::nullopt};
    return r;
}

RunResult complete(Application& app, Input& input, Writer& writer) {
    Value version = phpTruthy(optionValue(input, "symfony")) ? Value("1") : optionValue(input, "api-version");
    if (phpTruthy(version) && versionCompareLess(phpToString(version), "1")) {
        std::string message = fmt::format(
            "Completion script version is not supported (\"{}\" given, \">={}\" required). Install the Symfony "
            "completion script again by using the \"completion\" command.",
            phpToString(version), "1");
        if (auto w = writer.Writeln(message, 0); !w) return RunResult{0, w.error()};
        return RunResult{126, std::nullopt};
    }
    Value shellValue = optionValue(input, "shell");
    if (!phpTruthy(shellValue)) return RunResult{0, runtimeFailure("The \"--shell\" option must be set.")};
    std::string shell = phpToString(shellValue);
    if (!isSupported(shell))
        return RunResult{0, runtimeFailure(fmt::format(
                                "Shell completion is not supported for your shell: \"{}\" (supported: \"{}\").", shell,
                                joinedShells()))};
    std::string current = phpToString(optionValue(input, "current"));
    if (isAbsentText(current) || current.find_first_not_of("0123456789") != std::string::npos)
        return RunResult{0, runtimeFailure("The \"--current\" option must be set and it must be an integer.")};

    std::vector<std::string> tokens;
    Value given = optionValue(input, "input");
    if (const TextList* list = given.get<TextList>()) {
        tokens = *list;
    } else if (const ValueList* list = given.get<ValueList>()) {
        for (const auto& v : *list) tokens.push_back(phpToString(v));
    }
    completionInput ci{NewArgvInput(tokens.empty() ? std::vector<std::string>{}
                                                   : std::vector<std::string>(tokens.begin() + 1, tokens.end())),
                       tokens, long(phpIntval(current))};
    ci.input.SetInteractive(true);
    if (auto e = ci.bind(app.definitionPtr()); e && !e->isConsoleException()) return RunResult{0, *e};

    CommandPtr command;
    auto first = ci.input.FirstArgument();
    if (!first) return RunResult{0, first.error()};
    if (first->found) {
        auto found = app.find(first->text);
        if (found)
            command = *found;
        else if (!isNotFound(found.error()))
            return RunResult{0, found.error()};
    }
    suggestions out;
    if (command) {
        if (auto e = command->mergeApplicationDefinition(true)) return RunResult{0, *e};
        if (auto e = ci.bind(fullDefinition(*command))) return RunResult{0, *e};
        if (ci.completionType == "argument_value" && ci.completionName == "command") {
            std::vector<std::string> candidates;
            for (const auto& name : std::vector<std::string>{command->name})
                if (!isAbsentText(name)) candidates.push_back(name);
            for (const auto& alias : command->aliases)
                if (!isAbsentText(alias)) candidates.push_back(alias);
            auto prefixed = std::find_if(candidates.begin(), candidates.end(),
                                         [&](const std::string& c) { return c.starts_with(ci.completionValue); });
            if (prefixed != candidates.end())
                out.values.push_back({*prefixed, ""});
            else
                for (const auto& c : candidates) out.values.push_back({c, ""});
        } else if (ci.completionType == "option_name") {
            const InputDefinition& definition = *fullDefinition(*command);
            for (const auto& name : definition.OptionNames()) out.options.push_back(*definition.Option(name));
        } else {
            completeCommand(app, *command, ci, out);
        }
    } else {
        completeApplication(app, ci, out);
    }

    std::string text;
    auto line = [&](const std::string& piece) { text += (text.empty() ? "" : "\n") + piece; };
    if (shell == "bash") {
        for (const auto& s : out.values) line(s.value);
        for (const auto& o : out.options) {
            line("--" + o.Name);
            if (o.IsNegatable()) line("--no-" + o.Name);
        }
        if (auto w = writer.Writeln(text, 0); !w) return RunResult{0, w.error()};
        return {};
    }
    auto described = [](const std::string& value, const std::string& description) {
        return isAbsentText(description) ? value : value + "\t" + description;
    };
    for (const auto& s : out.values) line(described(s.value, s.description));
    for (const auto& o : out.options) {
        line(described("--" + o.Name, o.Description));
        if (o.IsNegatable()) line(described("--no-" + o.Name, o.Description));
    }
    if (shell == "zsh") text += "\n";
    if (auto w = writer.Write(text, false, 0); !w) return RunResult{0, w.error()};
    return {};
}

void completeApplication(Application& app, const completionInput& ci, suggestions& out) {
    if (ci.completionType == "argument_value" && ci.completionName == "command") {
        for (const auto& entry : app.all(std::nullopt)) {
            const Command& c = *entry.command;
            if (c.hidden || entry.name != c.name) continue;
            out.values.push_back({c.name, c.description});
            for (const auto& alias : c.aliases) out.values.push_back({alias, c.description});
        }
    } else if (ci.completionType == "option_name") {
        const InputDefinition& definition = app.getDefinition();
        for (const auto& name : definition.OptionNames()) out.options.push_back(*definition.Option(name));
    }
}

void completeCommand(Application& app, Command& command, const completionInput& ci, suggestions& out) {
    if (!ci.completionName) return;
    const InputDefinition& definition = *fullDefinition(command);
    const std::string& name = *ci.completionName;
    if (ci.completionType == "option_value" && definition.HasOption(name)) {
        if (name == "format" && (command.builtin == "help" || command.builtin == "list"))
            for (const char* format : {"txt", "xml", "json", "md", "rst"}) out.values.push_back({format, ""});
        return;
    }
    if (ci.completionType != "argument_value" || !definition.HasArgument(name)) return;
    applicationDescription description(app, "", false);
    if (command.builtin == "help" && name == "command_name") {
        for (const auto& entry : description.Commands()) out.values.push_back({entry.name, ""});
    } else if (command.builtin == "list" && name == "namespace") {
        for (const auto& ns : description.Namespaces()) out.values.push_back({ns.id, ""});
    } else if (command.builtin == "completion" && name == "shell") {
        for (const auto& shell : supportedShells()) out.values.push_back({shell, ""});
    }
}

}  // namespace ravlin::cli
