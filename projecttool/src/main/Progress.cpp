/*
 * Shows a long-running step as a terminal spinner that ends in a single completion line, and
 * prints the closing summary. The constructor starts the clock and, where allowed, the spinner;
 * succeed or fail then ends the step, and the destructor fails one that was left open. Whether a
 * spinner exists steers the ending: without one, success goes to the plain success printer and
 * failure prints nothing. The timeline flags read and reset here are shared with the style code.
 */
#include "projecttool/src/main/Progress.h"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>

#include "projecttool/src/main/RunLog.h"
#include "projecttool/src/style/Style.h"

namespace quandor::newapp {
namespace {

// An active run log, a redirected standard error or a dumb terminal each rule out the spinner, and
// the boxed form of the summary too.
bool spinner_allowed() { return !log::is_active() && ::isatty(STDERR_FILENO) == 1 && !style::term_is_dumb(); }

}  // namespace

std::string elapsed_text(std::chrono::nanoseconds elapsed) {
    double seconds = std::chrono::duration<double>(elapsed).count();
    // The unit is chosen before rounding, so 999.96 milliseconds prints as "1000.0ms", not as
    // "1.00s".
    if (elapsed < std::chrono::seconds(1)) return fmt::format("{:.1f}ms", seconds * 1000.0);
    return fmt::format("{:.2f}s", seconds);
}

ProgressStep::ProgressStep(std::string_view running) : start_(std::chrono::steady_clock::now()) {
    if (!spinner_allowed()) return;
    // Remembered so that fail can set first_item_done back to false once the spinner of a first
    // item has been wiped.
    first_item_ = !style::timeline_opened.load() || !style::first_item_done.load();
    connector_ = style::timeline_gap();
    bool colors = style::colors_enabled();
    spinner_ = std::make_unique<prompt::Spinner>(connector_ + "{spinner" + (colors ? ":.cyan" : "") + "}  {msg}\n ");
    style::hide_cursor();
    spinner_->set_message(style::style_line(running, style::Tone::Plain));
    spinner_->enable_steady_tick(std::chrono::milliseconds(100));
}

ProgressStep::~ProgressStep() {
    if (!done_) fail();
}

void ProgressStep::succeed(std::string_view completion) {
    // Set first, so that the destructor does not fail a step that has already ended.
    done_ = true;
    bool colors = style::colors_enabled();
    std::string line = style::style_line(completion, style::Tone::Green) + "  " +
                       style::paint("2", elapsed_text(std::chrono::steady_clock::now() - start_), colors);
    style::show_cursor();
    if (spinner_) {
        spinner_->finish_with(connector_ + style::paint("32", "✔", colors) + "  " + line);
        spinner_.reset();
    } else {
        style::print_success(line);
    }
}

void ProgressStep::fail() {
    done_ = true;
    style::show_cursor();
    if (!spinner_) return;
    spinner_->clear();
    spinner_.reset();
    if (first_item_) style::first_item_done.store(false);
}

void print_summary(const std::vector<std::string>& commands, std::string_view documentation_line,
                   std::string_view documentation_address) {
    bool colors = style::colors_enabled();
    std::vector<std::string> body{"You can start your local development using:", ""};
    for (std::size_t i = 0; i < commands.size(); ++i)
        body.push_back(fmt::format("{}. {}", i + 1, style::paint("36", commands[i], colors)));
    body.push_back("");
    body.push_back(fmt::format("{} {}", style::paint("1", "New to Quandor?", colors), documentation_line));
    body.push_back(style::paint("36", documentation_address, colors));
    body.push_back("");
    body.push_back(style::paint("1", "Build something amazing!", colors));

    if (!spinner_allowed()) {
        style::emit_line("Application ready\n");
        for (const std::string& line : body) style::emit_line(line);
        return;
    }
    std::size_t widest = 0;
    for (const std::string& line : body) widest = std::max(widest, style::display_width(line));
    // The box is at least 64 wide inside and leaves 2 columns beyond the widest line, but is
    // capped by the terminal: a widest line of 70 gives 72 on 120 columns and 57 on 60.
    std::size_t inner = std::min(style::terminal_width() - 3, std::max<std::size_t>(64, widest + 2));
    style::print_block(
        style::print_box(style::paint("32", "✔", colors), "Application ready", style::Tone::Green, body, "", inner));
}

}  // namespace quandor::newapp
