#pragma once
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "tunnel/cli/application/Application.h"
#include "tunnel/console/prompts/Prompt.h"

// How a command's prompts reach the terminal: its output style as the prompts' output, the components' line-based
// questions as their fallbacks, and the environment a command builds per question.
namespace ravlin::cli {

class PromptOutput : public console::prompts::Output {
public:
    explicit PromptOutput(std::shared_ptr<OutputStyle> style) : style_(std::move(style)) {}
    console::Formatter* Formatter() override;
    bool IsDecorated() const override;
    int NewLinesWritten() const override;
    console::prompts::ErrorPtr Write(std::string_view text, bool newline, int options) override;

private:
    std::shared_ptr<OutputStyle> style_;
};

// The prompts answered by the question helper, one line each.
class ComponentFallbacks : public console::prompts::Fallbacks {
public:
    explicit ComponentFallbacks(Components components) : components_(std::move(components)) {}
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
    Components components_;
};

// A console failure as a prompt failure, keeping its class and message.
console::prompts::ErrorPtr promptError(const Exception& e);

// The environment of one question of a command: keys from standard input, frames through the command's output
// style, interactivity from its input, the terminal's size, and the line-based questions as fallbacks. Prompts fall
// back at once when stty is not available.
console::prompts::Env PromptEnv(const Context& context);

// Runs `work` under a spinner on a copy of `env` and hands back its result.
template <typename Work>
auto Spin(const console::prompts::Env& env, const std::string& message, Work&& work) -> std::invoke_result_t<Work> {
    console::prompts::Env copy = env;
    using Result = std::invoke_result_t<Work>;
    if constexpr (std::is_void_v<Result>) {
        console::prompts::spin(copy, message, std::forward<Work>(work));
    } else {
        std::optional<Result> result;
        console::prompts::spin(copy, message, [&] { result.emplace(work()); });
        return std::move(*result);
    }
}

}  // namespace ravlin::cli
