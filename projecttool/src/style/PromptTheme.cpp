/*
 * Turns prompt states into the rows of a framed box and runs the tool's questions on the timeline.
 * For a question, on_timeline first records in the shared flag prompt_follows_item whether an item
 * came before, then runs the prompt, which draws through the installed PromptTheme. The header and
 * footer are the first and last line of an empty print_box, while the rows between them come from
 * box_line, so the width rules of both must agree. SpinnerGuard ties a spinner and the hidden
 * cursor to a scope.
 */
#include "projecttool/src/style/PromptTheme.h"

#include "projecttool/src/style/Style.h"

namespace quandor::style {
namespace {

using prompt::StateKind;

constexpr std::string_view kGray = "90";

// Active and Submitted questions get Plain, which print_box shows dimmed rather than in a colour.
Tone title_tone(const prompt::State& state) {
    switch (state.kind) {
    case StateKind::Cancelled: return Tone::Red;
    case StateKind::Error: return Tone::Yellow;
    default: return Tone::Plain;
    }
}

std::size_t current_inner_width() { return PromptTheme::inner_width(terminal_width()); }

bool waiting(const prompt::State& state) { return state.kind == StateKind::Active || state.kind == StateKind::Error; }

}  // namespace

// A frame line is three columns wider than the inner width: 66 gives 63 and so a line of 66, and
// from 67 on the value stays at 64. Widths below 3 also give 64, because the unsigned subtraction
// would wrap round.
std::size_t PromptTheme::inner_width(std::size_t width) { return width >= 3 && width <= 66 ? width - 3 : 64; }

std::string PromptTheme::state_glyph(const prompt::State& state) const {
    bool colors = colors_enabled();
    switch (state.kind) {
    case StateKind::Active: return paint("36", "◆", colors);
    case StateKind::Submitted: return paint("32", "✔", colors);
    case StateKind::Cancelled: return paint("31", "✘", colors);
    case StateKind::Error: return paint("33", "▲", colors);
    }
    return "";
}

std::string PromptTheme::header(const prompt::State& state, std::string_view question) const {
    bool colors = colors_enabled();
    std::string out;
    // The joining bar is part of the header text, so it comes back whenever the header is drawn
    // again. on_timeline sets the flag before the prompt starts.
    if (prompt_follows_item.load()) out += paint(kGray, "│", colors) + "\n";
    out += print_box(state_glyph(state), question, title_tone(state), {}, "", current_inner_width(), colors).front();
    out += '\n';
    return out;
}

std::string PromptTheme::render_prompt(const prompt::State& state, const prompt::Caret& input) const {
    switch (state.kind) {
    case StateKind::Submitted: return box_line(input.text);
    case StateKind::Cancelled: return box_line(answer_style(state).apply(input.text));
    default: return box_line(caret_text(input, answer_style(state)));
    }
}

// The caret sits on the first character of the placeholder, whatever cursor was passed in. Once
// the prompt is answered or cancelled, an empty boxed row takes its place, so the row count stays
// the same.
std::string PromptTheme::placeholder_line(const prompt::State& state, const prompt::Caret& placeholder) const {
    if (!waiting(state)) return box_line("");
    return box_line(caret_text(prompt::Caret{placeholder.text, 0}, faint_style()));
}

// The note is ignored. A cancellation or a non-empty error message adds a row below the box, so
// the footer is one or two rows high.
std::string PromptTheme::footer(const prompt::State& state, std::optional<std::string_view>) const {
    bool colors = colors_enabled();
    std::string out = print_box("", "", Tone::Plain, {}, "", current_inner_width(), colors).back() + "\n";
    if (state.kind == StateKind::Cancelled)
        out += paint(kGray, "│", colors) + "  " + paint("31", "Canceled.", colors) + "\n";
    else if (state.kind == StateKind::Error && !state.message.empty())
        out += paint(kGray, "│", colors) + "  " + paint("33", state.message, colors) + "\n";
    return out;
}

std::string PromptTheme::render_select(const prompt::State& state, bool current, std::string_view label,
                                       std::string_view hint) const {
    bool colors = colors_enabled();
    // After the prompt ends, the rows that are not current become empty strings without a newline,
    // so the list shrinks to the chosen row.
    if (state.kind == StateKind::Cancelled) return current ? box_line(answer_style(state).apply(label)) : "";
    if (state.kind == StateKind::Submitted) return current ? box_line(label) : "";
    if (!current) return box_line(paint("2", "  ○ " + std::string(label), colors));
    std::string line = paint("36", "› ● ", colors) + std::string(label);
    if (!hint.empty()) {
        std::size_t used = display_width("› ● ") + display_width(label);
        std::size_t content = current_inner_width() - 1;
        std::size_t hint_width = display_width(hint);
        // The hint is dropped whole when it does not fit, never cut. With content 63, a label of 3
        // columns (used is 7) and a hint of 10, 44 spaces go in between. That makes 61 columns,
        // and box_line pads the last two.
        if (used + 2 + hint_width <= content) {
            line.append(content - used - 2 - hint_width, ' ');
            line += paint("2", hint, colors);
        }
    }
    return box_line(line);
}

std::string PromptTheme::yes_no_line(const prompt::State& state, bool value) const {
    bool colors = colors_enabled();
    std::string_view word = value ? "Yes" : "No";
    switch (state.kind) {
    case StateKind::Submitted: return box_line(word);
    case StateKind::Cancelled: return box_line(answer_style(state).apply(word));
    default:
        if (value) return box_line(paint("36", "● ", colors) + "Yes" + paint("2", " / ○ No", colors));
        return box_line(paint("2", "○ Yes / ", colors) + paint("36", "● ", colors) + "No");
    }
}

prompt::TextStyle PromptTheme::answer_style(const prompt::State& state) const {
    bool cancelled = state.kind == StateKind::Cancelled;
    return prompt::TextStyle{.dim = cancelled, .strike = cancelled, .colors = colors_enabled()};
}

prompt::TextStyle PromptTheme::faint_style() const {
    return prompt::TextStyle{.dim = true, .colors = colors_enabled()};
}

// The cursor counts code points, not bytes. In "aé" with cursor 1 the loop skips one byte, finds a
// two-byte lead and marks bytes 1 to 3 as the part under the cursor.
std::string PromptTheme::caret_text(const prompt::Caret& text, const prompt::TextStyle& style) const {
    // Split at character boundaries: before the cursor, under it, after it.
    std::size_t index = 0;
    std::size_t begin = text.text.size();
    std::size_t end = text.text.size();
    for (std::size_t i = 0; i < text.text.size();) {
        auto byte = static_cast<unsigned char>(text.text[i]);
        std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (index == text.cursor) {
            begin = i;
            // Clamped because a sequence cut off at the end of the text would reach past it.
            end = std::min(text.text.size(), i + length);
            break;
        }
        i += length;
        ++index;
    }
    prompt::TextStyle reverse{.reverse = true, .colors = style.colors};
    std::string_view all = text.text;
    // A cursor at or past the end finds no character, so a reversed space stands in for it and the
    // caret stays visible.
    std::string under = begin < end ? std::string(all.substr(begin, end - begin)) : std::string(" ");
    return style.apply(all.substr(0, begin)) + reverse.apply(under) + style.apply(all.substr(end));
}

std::vector<std::string> PromptTheme::spinner_frames() const { return {"⠂", "⠒", "⠐", "⠰", "⠠", "⠤", "⠄", "⠆", " "}; }

std::string PromptTheme::pass_through(std::string_view text) const { return std::string(text); }

// The spinner is erased before the cursor comes back. A guard without a spinner leaves the cursor
// as it is.
SpinnerGuard::~SpinnerGuard() {
    if (!spinner_) return;
    spinner_->clear();
    show_cursor();
    spinner_.reset();
}

void install_prompt_theme() { prompt::set_theme(std::make_unique<PromptTheme>()); }

namespace {

// Joins the timeline before the first frame and turns an interrupted prompt into the tool's cancellation.
template <class Ask>
auto on_timeline(Ask&& ask) {
    // This must run before the prompt draws: the first call of the run may write the timeline's
    // opening mark itself. The returned bar is not printed here but kept as a flag, since the
    // header draws it.
    prompt_follows_item.store(!timeline_gap().empty());
    auto answer = ask();
    // Other errors pass through unchanged. The cast to the type of answer keeps both returns
    // alike, which the deduced return type requires.
    if (!answer && answer.error().is_interrupted()) return decltype(answer)(std::unexpected(Error::cancelled()));
    return answer;
}

}  // namespace

Result<bool> confirm(std::string_view question, bool default_answer) {
    return on_timeline([&] { return prompt::confirm(question, default_answer); });
}

Result<std::size_t> select(std::string_view question, const std::vector<prompt::Choice>& choices, std::size_t initial) {
    return on_timeline([&] { return prompt::select(question, choices, initial); });
}

Result<std::string> input(std::string_view question, const prompt::InputOptions& options) {
    return on_timeline([&] { return prompt::input(question, options); });
}

}  // namespace quandor::style
