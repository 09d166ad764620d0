#pragma once
#include "projecttool/src/style/Prompt.h"

namespace quandor::style {

// The tool's boxed look for prompts and its spinner frames; stateless, reads the colour rule and terminal
// width afresh on every call.
class PromptTheme final : public prompt::Theme {
public:
    std::string state_glyph(const prompt::State& state) const override;
    std::string header(const prompt::State& state, std::string_view question) const override;
    std::string render_prompt(const prompt::State& state, const prompt::Caret& input) const override;
    std::string placeholder_line(const prompt::State& state, const prompt::Caret& placeholder) const override;
    std::string footer(const prompt::State& state, std::optional<std::string_view> note) const override;
    std::string render_select(const prompt::State& state, bool current, std::string_view label,
                              std::string_view hint) const override;
    std::string yes_no_line(const prompt::State& state, bool value) const override;
    prompt::TextStyle answer_style(const prompt::State& state) const override;
    prompt::TextStyle faint_style() const override;
    std::string caret_text(const prompt::Caret& text, const prompt::TextStyle& style) const override;
    std::vector<std::string> spinner_frames() const override;
    std::string pass_through(std::string_view text) const override;

    // Inner width of a prompt box for a terminal width.
    static std::size_t inner_width(std::size_t terminal_width);
};

// Holds a spinner; on destruction clears it and shows the cursor again, on every way out of a step.
class SpinnerGuard {
public:
    SpinnerGuard() = default;
    explicit SpinnerGuard(std::unique_ptr<prompt::Spinner> spinner) : spinner_(std::move(spinner)) {}
    ~SpinnerGuard();
    SpinnerGuard(const SpinnerGuard&) = delete;
    SpinnerGuard& operator=(const SpinnerGuard&) = delete;

private:
    std::unique_ptr<prompt::Spinner> spinner_;
};

// Installs the theme process-wide; the first step of every run.
void install_prompt_theme();

// The yes/no prompt of the tool: opens the prompt on the timeline and maps an interrupted prompt to `Cancelled`.
Result<bool> confirm(std::string_view question, bool default_answer);
// The select and text prompts of the tool, opened on the timeline the same way.
Result<std::size_t> select(std::string_view question, const std::vector<prompt::Choice>& choices, std::size_t initial);
Result<std::string> input(std::string_view question, const prompt::InputOptions& options);

}  // namespace quandor::style
