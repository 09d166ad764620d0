#pragma once
#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The tool's visual language on standard error: colours, status sections, framed boxes and the timeline.
namespace quandor::style {

enum class Tone : std::uint8_t { Cyan = 0, Green = 1, Yellow = 2, Red = 3, Gray = 4, Dim = 5, Plain = 255 };

// SGR code of a tone; empty for Plain and any value above 5.
std::string_view tone_code(Tone tone);

// Colour rule for standard error (off while the run log is open).
bool colors_enabled();
// Colour rule for another stream without the run-log condition (the help screen on standard output).
bool colors_enabled_for(int fd);
// Whether sections take their plain form: run log open, standard error not a terminal, or TERM "dumb".
bool plain_output();
bool term_is_dumb();

std::string paint(std::string_view code, std::string_view text, bool enabled);
template <class T>
std::string paint(std::string_view code, const T& value, bool enabled) {
    return paint(code, std::string_view(fmt::format("{}", value)), enabled);
}

std::string style_line(std::string_view line, Tone tone, bool colors);
std::string style_line(std::string_view line, Tone tone);

std::size_t display_width(std::string_view text);
// The text without ANSI escape sequences.
std::string strip_escapes(std::string_view text);
std::string pad_right(std::string_view text, std::size_t width);
std::size_t terminal_width();

std::vector<std::string> split_words(std::string_view line);
std::vector<std::string> wrap_words(std::string_view text, std::size_t width);
// Lines of a text split at "\n" with a "\r" before it dropped; no line after a final "\n".
std::vector<std::string> split_lines(std::string_view text);

// The lines of a styled section, without timeline gap; pure, for the given colour flag and terminal width.
std::vector<std::string> section_lines(Tone tone, std::string_view glyph, std::string_view message, bool colors,
                                       std::size_t term_width);
void print_section(Tone tone, std::string_view glyph, std::string message);
inline void print_success(std::string message) { print_section(Tone::Green, "✔", std::move(message)); }
inline void print_warning(std::string message) { print_section(Tone::Yellow, "▲", std::move(message)); }
inline void print_error(std::string message) { print_section(Tone::Red, "✘", std::move(message)); }

std::vector<std::string> prefix_lines(std::string_view painted_glyph, const std::vector<std::string>& lines,
                                      bool colors);
std::string timeline_gap();
void print_block(const std::vector<std::string>& lines);
void emit_line(std::string_view text);

std::vector<std::string> print_box(std::string_view symbol, std::string_view title, Tone title_tone,
                                   const std::vector<std::string>& body, std::string_view footer,
                                   std::size_t inner_width, bool colors);
std::vector<std::string> print_box(std::string_view symbol, std::string_view title, Tone title_tone,
                                   const std::vector<std::string>& body, std::string_view footer,
                                   std::size_t inner_width);
std::string box_line(std::string_view text);

void hide_cursor();
void show_cursor();

// Writes the closing mark when the timeline was opened during the run.
void close_timeline();

// Process-wide output state.
extern std::atomic<bool> cursor_hidden;
extern std::atomic<bool> timeline_opened;
extern std::atomic<bool> first_item_done;
extern std::atomic<bool> prompt_follows_item;

// Writes the whole text to standard error in one call where possible; errors are ignored.
void write_stderr(std::string_view text);
// The process's last words: written whole, and every later write from any thread is dropped (the process is
// about to end, so a spinner thread must not draw after it).
void write_stderr_last(std::string_view text);
// The sequence that shows the cursor when it is hidden (marking it shown), else nothing.
std::string take_show_cursor();

}  // namespace quandor::style
