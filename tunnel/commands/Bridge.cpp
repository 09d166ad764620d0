#include "tunnel/commands/Bridge.h"

#include <unistd.h>

#include "tunnel/cli/application/Prompts.h"

namespace ravlin::commands {

namespace prompts = console::prompts;

bool fallbackFlag = false;

// ---- Values between the console and the commands ----

cli::Value toConsole(const php::Value& value) {
    using Kind = php::Value::Kind;
    switch (value.kind()) {
    case Kind::null: return cli::Value();
    case Kind::boolean: return cli::Value(value.asBool());
    case Kind::integer: return cli::Value(value.asInt());
    case Kind::floating: return cli::Value(value.asFloat());
    case Kind::string: return cli::Value(value.asString());
    case Kind::list: {
        cli::ValueList list;
        for (const auto& v : value.asList()) list.push_back(toConsole(v));
        return cli::Value(std::move(list));
    }
    case Kind::array: {
        cli::Values record;
        for (const auto& key : value.asObject().keys()) record.Set(key, toConsole(value.asObject().Value(key)));
        return cli::Value(std::move(record));
    }
    default: return cli::Value(php::ToString(value));
    }
}

php::Value toPHP(const cli::Value& value) {
    if (value.isNull()) return php::Value();
    if (const bool* b = value.get<bool>()) return php::Value(*b);
    if (const std::int64_t* i = value.get<std::int64_t>()) return php::Value(*i);
    if (const double* d = value.get<double>()) return php::Value(*d);
    if (const std::string* s = value.get<std::string>()) return php::Value(*s);
    if (const cli::TextList* texts = value.get<cli::TextList>()) {
        php::List list;
        for (const auto& t : *texts) list.emplace_back(t);
        return php::Value(std::move(list));
    }
    if (const cli::ValueList* values = value.get<cli::ValueList>()) {
        php::List list;
        for (const auto& v : *values) list.push_back(toPHP(v));
        return php::Value(std::move(list));
    }
    if (const auto* record = value.get<cli::Box<cli::Values>>()) {
        php::Object object;
        for (const auto& key : (*record)->Keys()) object.Set(key, toPHP(*(*record)->Get(key)));
        return php::Value(std::move(object));
    }
    return php::Value();
}

php::Value contextInput::Argument(const std::string& name) { return toPHP(c_.Argument(name)); }
bool contextInput::HasParameterOption(const std::vector<std::string>& names) { return c_.HasParameterOption(names); }
php::Value contextInput::Option(const std::string& name) { return toPHP(c_.Option(name)); }
void contextInput::SetArgument(const std::string& name, php::Value value) { c_.SetArgument(name, toConsole(value)); }
void contextInput::SetOption(const std::string& name, php::Value value) { c_.SetOption(name, toConsole(value)); }
void contextInput::ThrowException(cli::Exception exception) { c_.ThrowException(std::move(exception)); }

// ---- Prompts ----

namespace {

inline constexpr std::string_view nonInteractive = "Quandor\\Prompts\\Exceptions\\NonInteractiveValidationException";

std::vector<prompts::Option> promptOptions(const std::vector<Option>& options) {
    std::vector<prompts::Option> copied;
    for (const auto& o : options) copied.push_back({o.Key, o.Label});
    return copied;
}

}  // namespace

prompts::Env prompter::env() {
    prompts::Env env;
    env.In = prompts::fdReader(STDIN_FILENO);
    env.Out = std::make_shared<cli::PromptOutput>(c_.output);
    // SHELL_INTERACTIVE set keeps the questions on a standard input that is no terminal (answers piped in), as the
    // console framework's own input does.
    env.Interactive = c_.input.IsInteractive() && (stdinIsTerminal() || c_.app.Getenv("SHELL_INTERACTIVE"));
    env.Fallback = fallbackFlag;
    env.FallbackWhen = [] { fallbackFlag = true; };
    env.Fallbacks = std::make_shared<fallbacks>(c_);
    env.Width = rt_.Width;
    env.Height = rt_.Height;
    if (adjust) adjust(env);
    return env;
}

Result prompter::check(const prompts::ErrorPtr& error) {
    if (!error) return std::nullopt;
    if (error == prompts::ErrCancelled) rt_.ExitNow(1);
    if (auto e = prompts::errorAs<prompts::Exception>(error)) {
        (void)e->Release();
        Exception replaced{e->Class, e->Message};
        if (e->Class == "TypeError") {
            replaced.File = "helpers.php";
            replaced.Line = 108;
        } else if (e->Class == nonInteractive) {
            replaced.File = "Interactivity.php";
            replaced.Line = 32;
        }
        return replaced;
    }
    return Error(error->text());
}

std::pair<bool, Result> prompter::Confirm(const std::string& label, bool defaultValue, const std::string& hint) {
    auto [answer, e] = prompts::Confirm(label, defaultValue, "Yes", "No", prompts::Required{}, hint, env());
    return {answer, check(e)};
}

std::pair<std::vector<std::string>, Result> prompter::MultiSelect(const std::string& label,
                                                                  const std::vector<Option>& options,
                                                                  const std::vector<std::string>& defaults) {
    auto [answer, e] = prompts::MultiSelect(label, promptOptions(options), defaults, 5, prompts::Required{},
                                            "Use the space bar to select options.", env());
    return {answer, check(e)};
}

std::pair<std::string, Result> prompter::Select(const std::string& label, const std::vector<Option>& options,
                                                const std::optional<std::string>& defaultKey, const std::string& hint) {
    auto [answer, e] = prompts::Select(label, promptOptions(options), defaultKey, 5, hint, prompts::Required{}, env());
    return {answer, check(e)};
}

php::Value prompter::Spin(const std::string& message, const std::function<php::Value()>& work) {
    return cli::Spin(env(), message, work);
}

std::pair<std::string, Result> prompter::Text(const std::string& label, const std::string& placeholder, bool required) {
    auto [answer, e] = prompts::Text(label, placeholder, "", prompts::Required(required), "", env());
    return {answer, check(e)};
}

// ---- Fallbacks ----

namespace {

struct rule {
    bool required = false;
    std::string message = "Required.";
};

rule ruleOf(const prompts::RequiredPhp& required) {
    if (const bool* b = std::get_if<bool>(&required)) return {*b, "Required."};
    const std::string& text = std::get<std::string>(required);
    return {truthy(php::Value(text)), text};
}

// Asks until a required question gets an answer; fails once no more answers can come.
template <typename T>
std::pair<T, prompts::ErrorPtr> promptUntilValid(cli::Context& c, const prompts::RequiredPhp& required,
                                                 const std::function<bool(const T&)>& isEmpty,
                                                 const std::function<std::pair<T, prompts::ErrorPtr>()>& ask) {
    rule r = ruleOf(required);
    for (;;) {
        bool endedBefore = c.app.stdinEOF;
        auto [answer, err] = ask();
        if (err) return {std::move(answer), err};
        if (!r.required || !isEmpty(answer)) return {std::move(answer), nullptr};
        if (auto e = c.Components().Line("error", r.message)) return {std::move(answer), cli::promptError(*e)};
        if (!c.input.IsInteractive() || endedBefore)
            return {std::move(answer), prompts::newException(std::string(nonInteractive), r.message)};
    }
}

std::vector<cli::Choice> choicesOf(const std::vector<prompts::Option>& options) {
    std::vector<cli::Choice> choices;
    for (const auto& o : options) choices.push_back({o.Key, o.Label});
    return choices;
}

}  // namespace

cli::Components fallbacks::components() const { return c_.Components(); }

std::pair<std::string, prompts::ErrorPtr> fallbacks::Text(const std::string& label, const std::string& defaultValue,
                                                          const prompts::RequiredPhp& required) {
    std::optional<std::string> def;
    if (truthy(php::Value(defaultValue))) def = defaultValue;
    return promptUntilValid<std::string>(
        c_, required, [](const std::string& s) { return s.empty(); },
        [&]() -> std::pair<std::string, prompts::ErrorPtr> {
            auto [answer, e] = components().Ask(label, def);
            if (e) return {"", cli::promptError(*e)};
            return {answer.value_or(""), nullptr};
        });
}

std::pair<bool, prompts::ErrorPtr> fallbacks::Confirm(const std::string& label, bool defaultValue,
                                                      const prompts::RequiredPhp& required) {
    return promptUntilValid<bool>(
        c_, required, [](const bool& yes) { return !yes; },
        [&]() -> std::pair<bool, prompts::ErrorPtr> {
            auto [answer, e] = components().Confirm(label, defaultValue);
            if (e) return {false, cli::promptError(*e)};
            return {answer, nullptr};
        });
}

std::pair<std::optional<std::string>, prompts::ErrorPtr> fallbacks::Select(
    const std::string& label, const std::vector<prompts::Option>& options,
    const std::optional<std::string>& defaultValue) {
    auto [answer, e] = components().Choice(label, choicesOf(options), defaultValue);
    if (e) return {std::nullopt, cli::promptError(*e)};
    return {answer, nullptr};
}

std::pair<std::vector<std::string>, prompts::ErrorPtr> fallbacks::MultiSelect(
    const std::string& label, const std::vector<prompts::Option>& options, const std::vector<std::string>& defaults,
    const prompts::RequiredPhp& required) {
    std::optional<std::string> def;
    for (const auto& d : defaults) def = def ? *def + "," + d : d;
    std::vector<cli::Choice> choices = choicesOf(options);
    const bool* flag = std::get_if<bool>(&required);
    bool none = flag && !*flag;
    if (none) {
        std::vector<cli::Choice> withNone;
        if (cli::isList(choices)) {
            withNone.push_back({"0", "None"});
            for (const auto& c : choices) withNone.push_back({std::to_string(withNone.size()), c.Label});
        } else {
            withNone.push_back({"", "None"});
            for (const auto& c : choices)
                if (!c.Key.empty()) withNone.push_back(c);
        }
        choices = std::move(withNone);
        if (!def) def = "None";
    }
    bool labels = cli::isList(choices);
    return promptUntilValid<std::vector<std::string>>(
        c_, required, [](const std::vector<std::string>& list) { return list.empty(); },
        [&]() -> std::pair<std::vector<std::string>, prompts::ErrorPtr> {
            auto [answers, e] = components().ChoiceMultiple(label, choices, def);
            if (e) return {{}, cli::promptError(*e)};
            if (!none) return {answers, nullptr};
            std::vector<std::string> kept;
            for (auto& a : answers)
                if (labels ? a != "None" : !a.empty()) kept.push_back(std::move(a));
            return {kept, nullptr};
        });
}

// ---- Nested commands ----

CallResult tolvane::Call(const std::string& commandLine, const std::map<std::string, php::Value>& parameters) {
    std::map<std::string, cli::Value> converted;
    for (const auto& [name, value] : parameters) converted[name] = toConsole(value);
    auto called = c_.TolvaneCall(commandLine, cli::sortedParameters(converted));
    CallResult result{called.code, called.output, std::nullopt};
    if (called.failure) result.error = Error(*called.failure);
    return result;
}

void tolvane::Fail(const std::string& message) {
    cli::Throw(cli::Exception{"Corvantine\\Console\\ManuallyFailedException",
                              message.empty() ? "Command failed manually." : message, 0, "Command.php", 245});
}

int tolvane::Run(const std::string& name, const std::map<std::string, php::Value>& parameters) {
    std::map<std::string, cli::Value> converted;
    for (const auto& [key, value] : parameters) converted[key] = toConsole(value);
    return c_.Call(name, converted);
}

}  // namespace ravlin::commands
