#include "tunnel/cli/input/InputDefinition.h"

#include <fmt/format.h>

#include "tunnel/php/core/Strings.h"

namespace ravlin::cli {

Exception consoleException(std::string_view shortClass, std::string message, std::string file, std::int64_t line) {
    Exception e;
    e.Class = std::string(kConsoleExceptionPrefix) + std::string(shortClass);
    e.Message = std::move(message);
    e.File = std::move(file);
    e.Line = line;
    return e;
}

std::expected<void, Exception> InputArgument::setDefault(Value value) {
    if (IsRequired() && !value.isNull())
        return consoleFailure("LogicException", "Cannot set a default value except for InputArgument::OPTIONAL mode.",
                              "InputArgument.php", 107);
    if (IsArray()) {
        if (value.isNull())
            value = ValueList{};
        else if (!value.get<ValueList>())
            return consoleFailure("LogicException", "A default value for an array argument must be an array.",
                                  "InputArgument.php", 114);
    }
    Default = std::move(value);
    return {};
}

std::expected<ArgumentPtr, Exception> NewInputArgument(std::string name, int mode, std::string description,
                                                       Value defaultValue) {
    if (mode == 0)
        mode = InputArgument::OPTIONAL;
    else if (mode < 1 || mode > 7)
        return consoleFailure("InvalidArgumentException", fmt::format("Argument mode \"{}\" is not valid.", mode),
                              "InputArgument.php", 65);
    auto argument = std::make_shared<InputArgument>();
    argument->Name = std::move(name);
    argument->Mode = mode;
    argument->Description = std::move(description);
    if (auto ok = argument->setDefault(std::move(defaultValue)); !ok) return std::unexpected(ok.error());
    return argument;
}

std::expected<void, Exception> InputOption::setDefault(Value value) {
    if ((Mode & VALUE_NONE) && !value.isNull())
        return consoleFailure("LogicException", "Cannot set a default value when using InputOption::VALUE_NONE mode.",
                              "InputOption.php", 194);
    if (IsArray()) {
        if (value.isNull())
            value = ValueList{};
        else if (!value.get<ValueList>())
            return consoleFailure("LogicException", "A default value for an array option must be an array.",
                                  "InputOption.php", 201);
    }
    Default = AcceptValue() || IsNegatable() ? std::move(value) : Value(false);
    return {};
}

bool InputOption::equals(const InputOption& other) const {
    constexpr int compared = VALUE_NEGATABLE | VALUE_IS_ARRAY | VALUE_REQUIRED | VALUE_OPTIONAL;
    return Name == other.Name && Shortcut == other.Shortcut && phpIdentical(Default, other.Default) &&
           (Mode & compared) == (other.Mode & compared);
}

std::expected<OptionPtr, Exception> NewInputOption(std::string name, std::string shortcut, int mode,
                                                   std::string description, Value defaultValue) {
    if (name.starts_with("--")) name.erase(0, 2);
    if (isAbsentText(name))
        return consoleFailure("InvalidArgumentException", "An option name cannot be empty.", "InputOption.php", 79);
    if (!shortcut.empty()) {
        std::size_t lead = 0;
        while (lead < shortcut.size() && shortcut[lead] == '-') ++lead;
        std::string rest = shortcut.substr(lead);
        std::string joined;
        std::size_t from = 0;
        while (from <= rest.size()) {
            std::size_t bar = rest.find('|', from);
            std::string piece = rest.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
            if (!piece.empty()) {
                if (!joined.empty()) joined += '|';
                joined += piece;
            }
            if (bar == std::string::npos) break;
            from = bar + 1;
            if (from < rest.size() && rest[from] == '-') ++from;  // "|-" separates like "|"
        }
        if (joined.empty())
            return consoleFailure("InvalidArgumentException", "An option shortcut cannot be empty.", "InputOption.php",
                                  95);
        shortcut = joined;
    }
    if (mode == 0)
        mode = InputOption::VALUE_NONE;
    else if (mode < 1 || mode > 31)
        return consoleFailure("InvalidArgumentException", fmt::format("Option mode \"{}\" is not valid.", mode),
                              "InputOption.php", 102);
    bool acceptsValue = (mode & (InputOption::VALUE_REQUIRED | InputOption::VALUE_OPTIONAL)) != 0;
    if ((mode & InputOption::VALUE_IS_ARRAY) && !acceptsValue)
        return consoleFailure("InvalidArgumentException",
                              "Impossible to have an option mode VALUE_IS_ARRAY if the option does not accept a value.",
                              "InputOption.php", 113);
    if ((mode & InputOption::VALUE_NEGATABLE) && acceptsValue)
        return consoleFailure("InvalidArgumentException",
                              "Impossible to have an option mode VALUE_NEGATABLE if the option also accepts a value.",
                              "InputOption.php", 116);
    auto option = std::make_shared<InputOption>();
    option->Name = std::move(name);
    option->Shortcut = std::move(shortcut);
    option->Mode = mode;
    option->Description = std::move(description);
    if (auto ok = option->setDefault(std::move(defaultValue)); !ok) return std::unexpected(ok.error());
    return option;
}

void InputDefinition::clearArguments() {
    argNames_.clear();
    args_.clear();
    requiredCount_ = 0;
    lastArrayArgument_.reset();
    lastOptionalArgument_.reset();
}

void InputDefinition::clearOptions() {
    optNames_.clear();
    opts_.clear();
    negations_.clear();
    shortcuts_.clear();
}

void InputDefinition::reset() {
    clearArguments();
    clearOptions();
}

std::expected<void, Exception> InputDefinition::SetArguments(const std::vector<ArgumentPtr>& arguments) {
    clearArguments();
    for (const auto& argument : arguments)
        if (auto ok = AddArgument(argument); !ok) return ok;
    return {};
}

std::expected<void, Exception> InputDefinition::AddArgument(ArgumentPtr argument) {
    const std::string& name = argument->Name;
    if (args_.count(name))
        return consoleFailure("LogicException", fmt::format("An argument with name \"{}\" already exists.", name),
                              "InputDefinition.php", 100);
    if (lastArrayArgument_)
        return consoleFailure("LogicException",
                              fmt::format("Cannot add a required argument \"{}\" after an array argument \"{}\".", name,
                                          lastArrayArgument_->Name),
                              "InputDefinition.php", 104);
    if (argument->IsRequired() && lastOptionalArgument_)
        return consoleFailure("LogicException",
                              fmt::format("Cannot add a required argument \"{}\" after an optional one \"{}\".", name,
                                          lastOptionalArgument_->Name),
                              "InputDefinition.php", 108);
    if (argument->IsArray()) lastArrayArgument_ = argument;
    if (argument->IsRequired())
        ++requiredCount_;
    else
        lastOptionalArgument_ = argument;
    argNames_.push_back(name);
    args_.emplace(name, std::move(argument));
    return {};
}

std::expected<void, Exception> InputDefinition::SetOptions(const std::vector<OptionPtr>& options) {
    clearOptions();
    for (const auto& option : options)
        if (auto ok = AddOption(option); !ok) return ok;
    return {};
}

std::expected<void, Exception> InputDefinition::AddOption(OptionPtr option) {
    const std::string name = option->Name;
    if (auto it = opts_.find(name); it != opts_.end() && !option->equals(*it->second))
        return consoleFailure("LogicException", fmt::format("An option named \"{}\" already exists.", name),
                              "InputDefinition.php", 220);
    if (negations_.count(name))
        return consoleFailure("LogicException", fmt::format("An option named \"{}\" already exists.", name),
                              "InputDefinition.php", 223);
    std::vector<std::string> pieces;
    if (!option->Shortcut.empty()) {
        auto views = php::Explode("|", option->Shortcut);
        pieces.assign(views.begin(), views.end());
    }
    for (const auto& piece : pieces) {
        auto owner = shortcuts_.find(piece);
        if (owner != shortcuts_.end() && !option->equals(*opts_.at(owner->second)))
            return consoleFailure("LogicException",
                                  fmt::format("An option with shortcut \"{}\" already exists.", piece),
                                  "InputDefinition.php", 229);
    }
    if (!opts_.count(name)) optNames_.push_back(name);
    opts_[name] = option;
    for (const auto& piece : pieces) shortcuts_[piece] = name;
    if (option->IsNegatable()) {
        std::string negation = "no-" + name;
        if (opts_.count(negation))
            return consoleFailure("LogicException", fmt::format("An option named \"{}\" already exists.", negation),
                                  "InputDefinition.php", 244);
        negations_[negation] = name;
    }
    return {};
}

std::pair<std::string, bool> InputDefinition::ShortcutToName(const std::string& shortcut) const {
    auto it = shortcuts_.find(shortcut);
    if (it == shortcuts_.end()) return {"", false};
    return {it->second, true};
}

std::pair<std::string, bool> InputDefinition::NegationToName(const std::string& name) const {
    auto it = negations_.find(name);
    if (it == negations_.end()) return {"", false};
    return {it->second, true};
}

std::pair<OptionPtr, bool> InputDefinition::OptionForShortcut(const std::string& shortcut) const {
    auto it = shortcuts_.find(shortcut);
    if (it == shortcuts_.end()) return {nullptr, false};
    return {opts_.at(it->second), true};
}

ArgumentPtr InputDefinition::Argument(const std::string& name) const {
    auto it = args_.find(name);
    return it == args_.end() ? nullptr : it->second;
}

ArgumentPtr InputDefinition::ArgumentAt(std::size_t position) const {
    return position < argNames_.size() ? args_.at(argNames_[position]) : nullptr;
}

OptionPtr InputDefinition::Option(const std::string& name) const {
    auto it = opts_.find(name);
    return it == opts_.end() ? nullptr : it->second;
}

Values InputDefinition::optionDefaults() const {
    Values defaults;
    for (const auto& name : optNames_) defaults.Set(name, opts_.at(name)->Default);
    return defaults;
}

std::string InputDefinition::Synopsis(bool shortForm) const {
    std::vector<std::string> elements;
    if (shortForm && !optNames_.empty()) {
        elements.push_back("[options]");
    } else if (!shortForm) {
        for (const auto& name : optNames_) {
            const InputOption& o = *opts_.at(name);
            std::string element = "[";
            if (!o.Shortcut.empty()) element += "-" + o.Shortcut + "|";
            element += "--" + name;
            if (o.AcceptValue()) {
                std::string upper = name;
                for (char& c : upper)
                    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
                element += o.IsValueOptional() ? " [" + upper + "]" : " " + upper;
            }
            if (o.IsNegatable()) element += "|--no-" + name;
            elements.push_back(element + "]");
        }
    }
    if (!elements.empty() && !argNames_.empty()) elements.push_back("[--]");
    std::string tail;
    for (const auto& name : argNames_) {
        const InputArgument& a = *args_.at(name);
        std::string element = "<" + name + ">";
        if (a.IsArray()) element += "...";
        if (!a.IsRequired()) {
            element = "[" + element;
            tail += "]";
        }
        elements.push_back(element);
    }
    std::string out;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i) out += ' ';
        out += elements[i];
    }
    return out + tail;
}

std::expected<std::shared_ptr<InputDefinition>, Exception> NewInputDefinition(const std::vector<ArgumentPtr>& arguments,
                                                                              const std::vector<OptionPtr>& options) {
    auto definition = std::make_shared<InputDefinition>();
    for (const auto& argument : arguments)
        if (auto ok = definition->AddArgument(argument); !ok) return std::unexpected(ok.error());
    for (const auto& option : options)
        if (auto ok = definition->AddOption(option); !ok) return std::unexpected(ok.error());
    return definition;
}

}  // namespace ravlin::cli
