/*
 * Gives a running command its arguments, options, console outputs and question components, and
 * lets it run other commands. Failed argument or option access and failed lookups in runCommand
 * pass through orThrow and leave as exceptions. Call runs a command on the same output and throws
 * its failure, while TolvaneCall captures the output in a string and returns the failure beside
 * it. Lists change form on the way: commands read a TextList, and values set or passed on become a
 * ValueList.
 */
#include <fmt/format.h>

#include <algorithm>

#include "tunnel/cli/application/Application.h"
#include "tunnel/cli/application/Components.h"
#include "tunnel/cli/input/StringInput.h"
#include "tunnel/cli/output/Writer.h"

namespace ravlin::cli {

namespace {

template <typename T>
T orThrow(std::expected<T, Exception> result) {
    if (!result) Throw(result.error());
    // For void there is no value to move out, so this return is compiled only for other types.
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// Converts each element of a ValueList to text; any other value, null included, is returned as it
// came.
Value textsOf(Value value) {
    if (const ValueList* list = value.get<ValueList>()) {
        TextList texts;
        for (const auto& v : *list) texts.push_back(phpToString(v));
        return Value(std::move(texts));
    }
    return value;
}

// The reverse of textsOf in container type only: elements that became text stay text.
Value valuesOf(Value value) {
    if (const TextList* list = value.get<TextList>()) return Value(ValueList(list->begin(), list->end()));
    return value;
}

// The writer a chain of output styles ends in.
WriterPtr innermost(WriterPtr writer) {
    while (auto style = std::dynamic_pointer_cast<OutputStyle>(writer)) writer = style->output;
    return writer;
}

// Looks beneath the output styles for a real console output. Other kinds of writer give null,
// which callers have to handle.
std::shared_ptr<console::Output> stdoutOf(const WriterPtr& writer) {
    WriterPtr inner = innermost(writer);
    if (auto pair = std::dynamic_pointer_cast<ConsoleOutput>(inner)) return pair->Stdout;
    if (auto stream = std::dynamic_pointer_cast<streamOutput>(inner)) return stream->out;
    return nullptr;
}

// Prints a renderer's lines through a writer, so that an output style keeps its line accounting.
class writerRenderer : public console::Renderer {
public:
    explicit writerRenderer(WriterPtr writer) : writer_(std::move(writer)) {}
    console::twResult<void> Write(std::string_view text, bool newline, int options) override {
        // Only the exception's message fits the renderer's error type; its other fields are
        // dropped here.
        if (auto r = writer_->Write(text, newline, options); !r) return std::unexpected(r.error().Message);
        return {};
    }
    console::twResult<void> Writeln(std::string_view text, int options) override { return Write(text, true, options); }

private:
    WriterPtr writer_;
};

}  // namespace

Value Context::Argument(const std::string& name) const { return textsOf(orThrow(input.Argument(name))); }
Value Context::Option(const std::string& name) const { return textsOf(orThrow(input.Option(name))); }
void Context::SetArgument(const std::string& name, Value value) {
    orThrow(input.SetArgument(name, valuesOf(std::move(value))));
}
void Context::SetOption(const std::string& name, Value value) {
    orThrow(input.SetOption(name, valuesOf(std::move(value))));
}
bool Context::HasParameterOption(const std::vector<std::string>& values) const {
    return input.HasParameterOption(values, false);
}
// Read from the innermost writer, beneath any output styles.
int Context::Verbosity() const { return innermost(output)->Verbosity(); }

std::shared_ptr<console::Output> Context::Output() const {
    if (auto out = stdoutOf(output)) return out;
    auto formatter = std::make_shared<console::Formatter>(console::NewFormatter(false, app.colors, app.links));
    // Stands in when the writer has no console output: it swallows whatever is printed, so callers
    // get a usable object and never null.
    auto discard =
        std::make_shared<console::Output>([](std::string_view) {}, console::VerbositySilent, std::move(formatter));
    // Held by the context so that raw pointers to the output stay valid while the context lives.
    kept.push_back(discard);
    return discard;
}

// Only a ConsoleOutput has a separate error stream; with other writers errors go where Output
// points.
std::shared_ptr<console::Output> Context::ErrorOutput() const {
    if (auto pair = std::dynamic_pointer_cast<ConsoleOutput>(innermost(output))) return pair->Stderr;
    return Output();
}

console::Termwind Context::Termwind() const {
    console::Termwind termwind;
    termwind.Width = app.terminalSize().first;
    // The writer last stored by Components::render comes first; without one, or without a console
    // output beneath it, the context's own output is used.
    std::shared_ptr<console::Output> target = app.renderer ? stdoutOf(app.renderer) : nullptr;
    if (!target) target = Output();
    // termwind.Output is a raw pointer, so the context must keep the target alive.
    kept.push_back(target);
    termwind.Output = target.get();
    Application* application = &app;
    console::Output* own = target.get();
    // The renderer is looked up when the callback runs, not when it is made. Text for this
    // object's own output goes through the current style, which keeps its line count right; null
    // is returned for another output or when no style is set.
    termwind.Through = [application, own](console::Output* given) -> std::shared_ptr<console::Renderer> {
        auto style = std::dynamic_pointer_cast<OutputStyle>(application->renderer);
        if (style && given == own) return std::make_shared<writerRenderer>(style);
        return nullptr;
    };
    return termwind;
}

cli::Components Context::Components() const { return cli::Components{app, output, &input}; }

std::optional<std::string> Context::Getenv(std::string_view name) const { return app.env.getenv(name); }
std::optional<std::string> Context::Server(std::string_view name) const { return app.env.server(name); }
void Context::ThrowException(Exception exception) const { Throw(std::move(exception)); }

// The map already iterates in key order, so "--b" and "--a" come out as "--a", "--b".
std::vector<Parameter> sortedParameters(const std::map<std::string, Value>& parameters) {
    std::vector<Parameter> sorted;
    for (const auto& [key, value] : parameters) sorted.push_back(Parameter{key, valuesOf(value)});
    return sorted;
}

int Context::Call(const std::string& name, const std::map<std::string, Value>& parameters) {
    return runCommand(name, sortedParameters(parameters), output);
}

int Context::runCommand(const std::string& name, std::vector<Parameter> given, const WriterPtr& writer) {
    CommandPtr command = orThrow(app.find(name));
    // Drops the merged definition the command object may still hold from an earlier run.
    command->full.reset();
    std::vector<Parameter> parameters;
    Values options = input.Options();
    for (const auto& key : options.Keys()) {
        // Only these five options pass from the running command to the nested one, and only when
        // truthy: with --quiet set, the list starts with "--quiet".
        if (key != "ansi" && key != "quiet" && key != "no-ansi" && key != "verbose" && key != "no-interaction")
            continue;
        const Value* value = options.Get(key);
        if (value && phpTruthy(*value)) parameters.push_back(Parameter{"--" + key, *value});
    }
    bool commandGiven = false;
    for (auto& p : given) {
        if (p.Key == "command") commandGiven = true;
        bool replaced = false;
        for (auto& existing : parameters)
            if (existing.Key == p.Key) {
                // A given parameter wins over the inherited one but keeps its place, so passing
                // "--quiet" as false undoes an inherited true.
                existing.Value = p.Value;
                replaced = true;
            }
        if (!replaced) parameters.push_back(std::move(p));
    }
    // The "command" entry ends up holding the called name whatever the caller put there; it is
    // appended last when the caller gave none.
    if (commandGiven) {
        for (auto& p : parameters)
            if (p.Key == "command") p.Value = Value(name);
    } else {
        parameters.push_back(Parameter{"command", Value(name)});
    }
    // Checked on the combined list, so --no-interaction counts whether it was inherited or given.
    bool interactive = true;
    for (const auto& p : parameters)
        if (p.Key == "--no-interaction" && phpTruthy(p.Value)) interactive = false;
    Input nested = NewArrayInput(std::move(parameters));
    nested.SetInteractive(interactive);
    RunResult result = app.runCommand(*command, nested, writer);
    // The exit code reaches the caller only when the run reported no failure.
    if (result.failure) Throw(*result.failure);
    return result.code;
}

Context::callResult Context::TolvaneCall(const std::string& text, const std::vector<Parameter>& parameters) {
    std::optional<Input> nested;
    std::string name;
    // With parameters the text is the bare command name; without them it is a whole command line
    // such as "greet --loud" and is parsed.
    if (!parameters.empty()) {
        std::vector<Parameter> list{Parameter{positionalKey, Value(text)}};
        list.insert(list.end(), parameters.begin(), parameters.end());
        nested = NewArrayInput(std::move(list));
        nested->SetInteractive(true);
        name = text;
    } else {
        auto parsed = NewStringInput(text);
        if (!parsed) return {0, "", parsed.error()};
        nested = std::move(*parsed);
        auto named = app.commandName(*nested);
        if (!named) return {0, "", named.error()};
        name = named->found ? named->name : std::string();
    }
    // Needs an exact key of commandIndex, unlike runCommand, which asks app.find.
    if (!app.commandIndex.count(name))
        return {0, "",
                Exception{std::string(kConsoleExceptionPrefix) + "CommandNotFoundException",
                          fmt::format("The command \"{}\" does not exist.", name), 0, "Application.php", 159}};
    // The writer fills this string, so it is declared first and outlives the writer. Text captured
    // before a failure is still returned.
    std::string captured;
    WriterPtr buffered = newBufferedOutput(captured, app.colors, app.links);
    RunResult result = app.run(*nested, buffered);
    return {result.code, captured, result.failure};
}

}  // namespace ravlin::cli
