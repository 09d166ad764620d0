#include "tunnel/cli/application/Prompts.h"

#include <unistd.h>

#include "tunnel/cli/application/Components.h"
#include "tunnel/console/Output.h"

namespace ravlin::cli {

namespace prompts = console::prompts;

console::Formatter* PromptOutput::Formatter() { return &style_->Formatter(); }
bool PromptOutput::IsDecorated() const { return style_->IsDecorated(); }
int PromptOutput::NewLinesWritten() const { return style_->NewLinesWritten(); }

prompts::ErrorPtr PromptOutput::Write(std::string_view text, bool newline, int options) {
    auto written = style_->Write(text, newline, options == 2 ? console::OutputRaw : options);
    if (written) return nullptr;
    return promptError(written.error());
}

prompts::ErrorPtr promptError(const Exception& e) { return prompts::newException(e.Class, e.Message); }

namespace {

std::vector<Choice> choicesOf(const std::vector<prompts::Option>& options) {
    std::vector<Choice> choices;
    for (const auto& o : options) choices.push_back({o.Key, o.Label});
    return choices;
}

bool requiredOn(const prompts::RequiredPhp& required) {
    if (const bool* b = std::get_if<bool>(&required)) return *b;
    return true;
}

std::string requiredMessage(const prompts::RequiredPhp& required) {
    const std::string* s = std::get_if<std::string>(&required);
    return s && !s->empty() ? *s : "Required.";
}

}  // namespace

std::pair<bool, prompts::ErrorPtr> ComponentFallbacks::Confirm(const std::string& label, bool defaultValue,
                                                               const prompts::RequiredPhp& required) {
    auto [answer, e] = components_.Confirm(label, defaultValue);
    if (e) return {false, promptError(*e)};
    if (!answer && requiredOn(required))
        return {false, prompts::newException("Quandor\\Prompts\\Exceptions\\NonInteractiveValidationException",
                                             requiredMessage(required))};
    return {answer, nullptr};
}

std::pair<std::vector<std::string>, prompts::ErrorPtr> ComponentFallbacks::MultiSelect(
    const std::string& label, const std::vector<prompts::Option>& options, const std::vector<std::string>& defaults,
    const prompts::RequiredPhp& required) {
    std::optional<std::string> def;
    for (const auto& d : defaults) def = def ? *def + "," + d : d;
    auto [answer, e] = components_.ChoiceMultiple(label, choicesOf(options), def);
    if (e) return {{}, promptError(*e)};
    if (answer.empty() && requiredOn(required))
        return {{},
                prompts::newException("Quandor\\Prompts\\Exceptions\\NonInteractiveValidationException",
                                      requiredMessage(required))};
    return {answer, nullptr};
}

std::pair<std::optional<std::string>, prompts::ErrorPtr> ComponentFallbacks::Select(
    const std::string& label, const std::vector<prompts::Option>& options,
    const std::optional<std::string>& defaultValue) {
    auto [answer, e] = components_.Choice(label, choicesOf(options), defaultValue);
    if (e) return {std::nullopt, promptError(*e)};
    return {answer, nullptr};
}

std::pair<std::string, prompts::ErrorPtr> ComponentFallbacks::Text(const std::string& label,
                                                                   const std::string& defaultValue,
                                                                   const prompts::RequiredPhp& required) {
    auto [answer, e] = components_.Ask(label, defaultValue.empty() ? std::nullopt : std::optional(defaultValue));
    if (e) return {"", promptError(*e)};
    std::string text = answer.value_or("");
    if (text.empty() && requiredOn(required))
        return {"", prompts::newException("Quandor\\Prompts\\Exceptions\\NonInteractiveValidationException",
                                          requiredMessage(required))};
    return {text, nullptr};
}

prompts::Env PromptEnv(const Context& context) {
    auto style = context.output ? context.output : std::make_shared<OutputStyle>(context.app.renderer);
    prompts::Env env;
    env.In = prompts::fdReader(STDIN_FILENO);
    env.Out = std::make_shared<PromptOutput>(style);
    env.Interactive = context.input.IsInteractive();
    env.Fallback = !context.app.sttyAvailable();
    env.Fallbacks = std::make_shared<ComponentFallbacks>(Components{context.app, style, &context.input});
    auto [width, height] = context.app.terminalSize();
    env.Width = int(width);
    env.Height = int(height);
    return env;
}

}  // namespace ravlin::cli
