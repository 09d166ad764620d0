#include "tunnel/cli/input/Input.h"

#include <fmt/format.h>

#include "tunnel/console/Width.h"

namespace ravlin::cli {

Input::Input(inputKind kind) : kind_(kind), definition_(std::make_shared<InputDefinition>()) {}

Input NewArgvInput(std::vector<std::string> tokens) {
    Input input(inputArgv);
    input.tokens_ = std::move(tokens);
    return input;
}

Input NewArrayInput(std::vector<Parameter> parameters) {
    Input input(inputArray);
    input.parameters_ = std::move(parameters);
    return input;
}

std::expected<void, Exception> Input::Bind(std::shared_ptr<InputDefinition> definition) {
    arguments_ = Values();
    options_ = Values();
    definition_ = std::move(definition);
    return kind_ == inputArray ? parseArray() : parseArgv();
}

void Input::beginBinding(std::shared_ptr<InputDefinition> definition) {
    arguments_ = Values();
    options_ = Values();
    definition_ = std::move(definition);
    parsed_.assign(tokens_.begin(), tokens_.end());
}

std::optional<std::string> Input::nextToken() {
    if (parsed_.empty()) return std::nullopt;
    std::string token = std::move(parsed_.front());
    parsed_.pop_front();
    return token;
}

std::expected<void, Exception> Input::parseArgv() {
    parsed_.assign(tokens_.begin(), tokens_.end());
    bool parseOptions = true;
    while (!parsed_.empty()) {
        std::string token = std::move(parsed_.front());
        parsed_.pop_front();
        auto next = parseToken(token, parseOptions);
        if (!next) return std::unexpected(next.error());
        parseOptions = *next;
    }
    return {};
}

std::expected<bool, Exception> Input::parseToken(const std::string& token, bool parseOptions) {
    std::expected<void, Exception> result;
    if (parseOptions && token.empty()) {
        result = parseArgument(token);
    } else if (parseOptions && token == "--") {
        return false;
    } else if (parseOptions && token.starts_with("--")) {
        result = parseLongOption(token);
    } else if (parseOptions && token.starts_with("-") && token != "-") {
        result = parseShortOption(token);
    } else {
        result = parseArgument(token);
    }
    if (!result) return std::unexpected(result.error());
    return parseOptions;
}

std::expected<void, Exception> Input::parseLongOption(const std::string& token) {
    std::string name = token.substr(2);
    std::size_t eq = name.find('=');
    if (eq == std::string::npos) return addLongOption(name, cli::Value());
    std::string value = name.substr(eq + 1);
    // An empty value goes in front of the rest so that the look-ahead for a value takes it, not the next token.
    if (value.empty()) parsed_.push_front(value);
    return addLongOption(name.substr(0, eq), value);
}

std::expected<void, Exception> Input::parseShortOption(const std::string& token) {
    std::string name = token.substr(1);
    if (name.size() == 1) return addShortOption(name, cli::Value());
    auto [option, found] = definition_->OptionForShortcut(name.substr(0, 1));
    if (found && option->AcceptValue()) return addShortOption(name.substr(0, 1), name.substr(1));
    return parseShortOptionSet(name);
}

std::expected<void, Exception> Input::parseShortOptionSet(const std::string& name) {
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto [option, found] = definition_->OptionForShortcut(name.substr(i, 1));
        if (!found) {
            std::string shown;
            if (console::isValidUtf8(name)) {
                std::string_view rest = name;
                for (std::size_t k = 0; k < i && !rest.empty(); ++k) rest.remove_prefix(console::mbDecode(rest).length);
                if (!rest.empty()) shown = std::string(rest.substr(0, console::mbDecode(rest).length));
            } else {
                shown = name.substr(i, 1);
            }
            return consoleFailure("RuntimeException", fmt::format("The \"-{}\" option does not exist.", shown),
                                  "ArgvInput.php", 128);
        }
        if (option->AcceptValue()) {
            return addLongOption(option->Name, i + 1 == name.size() ? cli::Value() : cli::Value(name.substr(i + 1)));
        }
        if (auto ok = addLongOption(option->Name, cli::Value()); !ok) return ok;
    }
    return {};
}

std::expected<void, Exception> Input::addShortOption(const std::string& shortcut, cli::Value value) {
    auto [option, found] = definition_->OptionForShortcut(shortcut);
    if (!found)
        return consoleFailure("RuntimeException", fmt::format("The \"-{}\" option does not exist.", shortcut),
                              "ArgvInput.php", 211);
    return addLongOption(option->Name, std::move(value));
}

std::expected<void, Exception> Input::addLongOption(const std::string& name, cli::Value value) {
    OptionPtr option = definition_->Option(name);
    if (!option) {
        auto [positive, negation] = definition_->NegationToName(name);
        if (!negation)
            return consoleFailure("RuntimeException", fmt::format("The \"--{}\" option does not exist.", name),
                                  "ArgvInput.php", 226);
        if (!value.isNull())
            return consoleFailure("RuntimeException", fmt::format("The \"--{}\" option does not accept a value.", name),
                                  "ArgvInput.php", 231);
        options_.Set(positive, false);
        return {};
    }
    if (!value.isNull() && !option->AcceptValue())
        return consoleFailure("RuntimeException", fmt::format("The \"--{}\" option does not accept a value.", name),
                              "ArgvInput.php", 241);
    const std::string* text = value.get<std::string>();
    if ((value.isNull() || (text && text->empty())) && option->AcceptValue() && !parsed_.empty()) {
        std::string next = std::move(parsed_.front());
        parsed_.pop_front();
        if (!next.empty() && next[0] == '-')
            parsed_.push_front(std::move(next));
        else
            value = std::move(next);
    }
    if (value.isNull()) {
        if (option->IsValueRequired())
            return consoleFailure("RuntimeException", fmt::format("The \"--{}\" option requires a value.", name),
                                  "ArgvInput.php", 257);
        if (!option->IsArray() && !option->IsValueOptional()) value = true;
    }
    if (option->IsArray()) {
        ValueList list;
        if (const cli::Value* current = options_.Get(name))
            if (auto l = current->get<ValueList>()) list = *l;
        list.push_back(std::move(value));
        options_.Set(name, std::move(list));
    } else {
        options_.Set(name, std::move(value));
    }
    return {};
}

std::expected<void, Exception> Input::parseArgument(const std::string& token) {
    std::size_t c = arguments_.Len();
    if (ArgumentPtr argument = definition_->ArgumentAt(c)) {
        if (argument->IsArray())
            arguments_.Set(argument->Name, ValueList{token});
        else
            arguments_.Set(argument->Name, token);
        return {};
    }
    if (c >= 1) {
        ArgumentPtr previous = definition_->ArgumentAt(c - 1);
        if (previous && previous->IsArray()) {
            cli::Value* list = arguments_.Get(previous->Name);
            if (list && list->get<ValueList>()) {
                std::get<ValueList>(list->v).push_back(token);
                return {};
            }
        }
    }
    std::vector<std::string> expected = definition_->ArgumentNames();
    std::string command;
    if (!expected.empty() && expected.front() == "command") {
        expected.erase(expected.begin());
        if (const cli::Value* v = arguments_.Get("command"))
            if (auto s = v->get<std::string>()) command = *s;
    }
    std::string names;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i) names += "\" \"";
        names += expected[i];
    }
    std::string message;
    if (!expected.empty() && !isAbsentText(command))
        message = fmt::format("Too many arguments to \"{}\" command, expected arguments \"{}\".", command, names);
    else if (!expected.empty())
        message = fmt::format("Too many arguments, expected arguments \"{}\".", names);
    else if (!isAbsentText(command))
        message = fmt::format("No arguments expected for \"{}\" command, got \"{}\".", command, token);
    else
        message = fmt::format("No arguments expected, got \"{}\".", token);
    return consoleFailure("RuntimeException", message, "ArgvInput.php", 199);
}

std::expected<void, Exception> Input::parseArray() {
    for (const Parameter& p : parameters_) {
        const std::string& key = p.Key;
        if (key == "--") return {};
        if (key.starts_with("--")) {
            if (auto ok = addArrayLongOption(key.substr(2), p.Value); !ok) return ok;
        } else if (key.starts_with("-")) {
            auto [option, found] = definition_->OptionForShortcut(key.substr(1));
            if (!found)
                return consoleFailure("InvalidOptionException",
                                      fmt::format("The \"-{}\" option does not exist.", key.substr(1)),
                                      "ArrayInput.php", 138);
            if (auto ok = addArrayLongOption(option->Name, p.Value); !ok) return ok;
        } else if (key == positionalKey) {
            if (definition_->ArgumentNames().empty())
                return consoleFailure("InvalidArgumentException", "The \"0\" argument does not exist.",
                                      "ArrayInput.php", 186);
            arguments_.Set(key, p.Value);
        } else {
            if (!definition_->HasArgument(key))
                return consoleFailure("InvalidArgumentException",
                                      fmt::format("The \"{}\" argument does not exist.", key), "ArrayInput.php", 186);
            arguments_.Set(key, p.Value);
        }
    }
    return {};
}

std::expected<void, Exception> Input::addArrayLongOption(const std::string& name, cli::Value value) {
    if (OptionPtr option = definition_->Option(name)) {
        if (value.isNull()) {
            if (option->IsValueRequired())
                return consoleFailure("InvalidOptionException",
                                      fmt::format("The \"--{}\" option requires a value.", name), "ArrayInput.php",
                                      167);
            if (!option->IsValueOptional()) value = true;
        }
        options_.Set(name, std::move(value));
        return {};
    }
    if (auto [positive, negation] = definition_->NegationToName(name); negation) {
        options_.Set(positive, false);
        return {};
    }
    return consoleFailure("InvalidOptionException", fmt::format("The \"--{}\" option does not exist.", name),
                          "ArrayInput.php", 154);
}

std::expected<void, Exception> Input::Validate() const {
    std::vector<std::string> missing;
    for (const auto& name : definition_->ArgumentNames())
        if (definition_->Argument(name)->IsRequired() && !arguments_.Get(name)) missing.push_back(name);
    if (missing.empty()) return {};
    std::string names;
    for (std::size_t i = 0; i < missing.size(); ++i) names += (i ? ", " : "") + missing[i];
    return consoleFailure("RuntimeException", fmt::format("Not enough arguments (missing: \"{}\").", names),
                          "Input.php", 69);
}

std::expected<cli::Value, Exception> Input::Argument(const std::string& name) const {
    ArgumentPtr argument = definition_->Argument(name);
    if (!argument)
        return consoleFailure("InvalidArgumentException", fmt::format("The \"{}\" argument does not exist.", name),
                              "Input.php", 91);
    const cli::Value* v = arguments_.Get(name);
    if (v && !v->isNull()) return *v;
    return argument->Default;
}

std::expected<void, Exception> Input::SetArgument(const std::string& name, cli::Value value) {
    if (!definition_->HasArgument(name))
        return consoleFailure("InvalidArgumentException", fmt::format("The \"{}\" argument does not exist.", name),
                              "Input.php", 100);
    arguments_.Set(name, std::move(value));
    return {};
}

Values Input::Options() const {
    Values all = definition_->optionDefaults();
    for (const auto& key : options_.Keys()) all.Set(key, *options_.Get(key));
    return all;
}

std::expected<cli::Value, Exception> Input::Option(const std::string& name) const {
    if (auto [positive, negation] = definition_->NegationToName(name); negation) {
        auto value = Option(positive);
        if (!value || value->isNull()) return value;
        return cli::Value(!phpTruthy(*value));
    }
    if (OptionPtr option = definition_->Option(name)) {
        if (const cli::Value* v = options_.Get(name)) return *v;
        return option->Default;
    }
    return consoleFailure("InvalidArgumentException", fmt::format("The \"{}\" option does not exist.", name),
                          "Input.php", 127);
}

std::expected<void, Exception> Input::SetOption(const std::string& name, cli::Value value) {
    if (auto [positive, negation] = definition_->NegationToName(name); negation) {
        options_.Set(positive, !phpTruthy(value));
        return {};
    }
    if (!definition_->HasOption(name))
        return consoleFailure("InvalidArgumentException", fmt::format("The \"{}\" option does not exist.", name),
                              "Input.php", 140);
    options_.Set(name, std::move(value));
    return {};
}

std::expected<FirstArgumentResult, Exception> Input::FirstArgument() const {
    if (kind_ == inputArray) {
        for (const Parameter& p : parameters_) {
            if (p.Key.starts_with("-")) continue;
            if (p.Value.isNull()) return FirstArgumentResult{};
            return FirstArgumentResult{phpToString(p.Value), true};
        }
        return FirstArgumentResult{};
    }
    bool optionValueNext = false;
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        const std::string& token = tokens_[i];
        if (token.empty() || token == "0" || token[0] != '-') {
            if (optionValueNext) {
                optionValueNext = false;
                continue;
            }
            return FirstArgumentResult{token, true};
        }
        if (token.find('=') != std::string::npos || i + 1 == tokens_.size()) continue;
        if (token == "-") {
            Exception e;
            e.Class = "ErrorException";
            e.Message = "Uninitialized string offset 1";
            e.File = "ArgvInput.php";
            e.Line = 283;
            return std::unexpected(e);
        }
        std::string name = token[1] == '-' ? token.substr(2) : token.substr(token.size() - 1);
        auto given = [&](const std::string& n) {
            const cli::Value* v = options_.Get(n);
            return v && !v->isNull() ? v : nullptr;
        };
        if (given(name) || definition_->HasShortcut(name)) {
            if (!given(name)) name = definition_->ShortcutToName(name).first;
            const cli::Value* v = given(name);
            const std::string* text = v ? v->get<std::string>() : nullptr;
            if (text && *text == tokens_[i + 1]) optionValueNext = true;
        }
    }
    return FirstArgumentResult{};
}

namespace {

// The leading text an option word matches at the start of a token: "--name=" for a long option, the word itself
// for a shortcut.
std::string leadingText(const std::string& word) { return word.starts_with("--") ? word + "=" : word; }

}  // namespace

bool Input::HasParameterOption(const std::vector<std::string>& values, bool onlyParams) const {
    if (kind_ == inputArray) {
        for (const Parameter& p : parameters_) {
            if (onlyParams && p.Key == "--") return false;
            for (const auto& v : values)
                if (phpLooseEqualsString(p.Key, v)) return true;
        }
        return false;
    }
    for (const std::string& token : tokens_) {
        if (onlyParams && token == "--") return false;
        for (const auto& v : values) {
            std::string lead = leadingText(v);
            if (token == v || (!lead.empty() && token.starts_with(lead))) return true;
        }
    }
    return false;
}

cli::Value Input::ParameterOption(const std::vector<std::string>& values, cli::Value defaultValue,
                                  bool onlyParams) const {
    if (kind_ == inputArray) {
        for (const Parameter& p : parameters_) {
            if (onlyParams && p.Key == "--") return defaultValue;
            for (const auto& v : values)
                if (phpLooseEqualsString(p.Key, v)) return p.Value;
        }
        return defaultValue;
    }
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        const std::string& token = tokens_[i];
        if (onlyParams && token == "--") return defaultValue;
        for (const auto& v : values) {
            if (token == v) return i + 1 < tokens_.size() ? cli::Value(tokens_[i + 1]) : cli::Value();
            std::string lead = leadingText(v);
            if (!lead.empty() && token.starts_with(lead)) return cli::Value(token.substr(lead.size()));
        }
    }
    return defaultValue;
}

}  // namespace ravlin::cli
