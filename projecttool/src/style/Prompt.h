#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "projecttool/src/main/Error.h"

// The terminal-prompt component: text input, confirmation, single choice and spinners on standard error,
// each drawn through the installed theme. Keys are read from standard input in raw mode.
namespace quandor::prompt {

enum class StateKind { Active, Submitted, Cancelled, Error };

struct State {
    StateKind kind = StateKind::Active;
    std::string message;  // for Error
};

// A text with the cursor before the character at `cursor` (counted in characters).
struct Caret {
    std::string text;
    std::size_t cursor = 0;
};

// Text attributes, each written as its own sequence (dim, reverse, strike-through), only with colours on.
struct TextStyle {
    bool dim = false;
    bool reverse = false;
    bool strike = false;
    bool colors = false;
    std::string apply(std::string_view text) const;
};

class Theme {
public:
    virtual ~Theme() = default;
    virtual std::string state_glyph(const State& state) const = 0;
    virtual std::string header(const State& state, std::string_view question) const = 0;
    virtual std::string render_prompt(const State& state, const Caret& input) const = 0;
    virtual std::string placeholder_line(const State& state, const Caret& placeholder) const = 0;
    virtual std::string footer(const State& state, std::optional<std::string_view> note) const = 0;
    virtual std::string render_select(const State& state, bool current, std::string_view label,
                                      std::string_view hint) const = 0;
    virtual std::string yes_no_line(const State& state, bool value) const = 0;
    virtual TextStyle answer_style(const State& state) const = 0;
    virtual TextStyle faint_style() const = 0;
    virtual std::string caret_text(const Caret& text, const TextStyle& style) const = 0;
    virtual std::vector<std::string> spinner_frames() const = 0;
    virtual std::string pass_through(std::string_view text) const = 0;
};

void set_theme(std::unique_ptr<Theme> theme);
const Theme& theme();

struct Choice {
    std::string label;
    std::string hint;
};

struct InputOptions {
    std::string placeholder;
    std::optional<std::string> default_value;  // takes the place of an empty answer
    bool required = true;
    // A refusal message for an answer, or nothing when it is accepted.
    std::function<std::optional<std::string>(const std::string&)> validate;
};

// Each fails with the interrupted input/output error when the user presses Esc or Ctrl-C.
Result<bool> confirm(std::string_view question, bool default_value);
Result<std::string> input(std::string_view question, const InputOptions& options);
Result<std::size_t> select(std::string_view question, const std::vector<Choice>& choices, std::size_t initial = 0);

// A spinner line redrawn in place. The template holds "{spinner}" (or "{spinner:.cyan}") and "{msg}".
class Spinner {
public:
    explicit Spinner(std::string template_text);
    ~Spinner();
    Spinner(const Spinner&) = delete;
    Spinner& operator=(const Spinner&) = delete;

    void set_message(std::string message);
    // Draws now and then every interval until finished or cleared.
    void enable_steady_tick(std::chrono::milliseconds interval);
    // Replaces the spinner by the final text, which stays on the screen.
    void finish_with(std::string_view final_text);
    // Removes every trace of the spinner.
    void clear();

private:
    void stop_ticking();
    void draw_locked();
    void erase_locked();

    std::string template_;
    std::string message_;
    std::size_t frame_ = 0;
    std::size_t drawn_rows_ = 0;
    bool drawn_ = false;
    bool done_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
};

// Terminal rows a frame of lines takes on a terminal of the given columns.
std::size_t wrapped_rows(std::string_view frame, std::size_t columns);

}  // namespace quandor::prompt
