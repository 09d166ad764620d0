/*
 * Measures, wraps, colours and frames text for standard error and writes it there. A section
 * message goes through section_lines, which wraps and styles its first line and adds the glyph and
 * bars, then through print_block, which puts the timeline gap in front and hands one string to
 * write_stderr. In plain mode it skips all this and goes to emit_line, which picks the run log or
 * standard error. Atomic flags shared by the process remember the cursor and timeline state, and
 * one mutex orders the writes until write_stderr_last closes the stream for good.
 */
#include "projecttool/src/style/Style.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "projecttool/src/main/RunLog.h"
#include "projecttool/src/main/Signal.h"
#include "projecttool/src/main/Text.h"

namespace quandor::style {

std::atomic<bool> cursor_hidden{false};
std::atomic<bool> timeline_opened{false};
// While this is false, the next timeline_gap returns no bar, because there is no earlier item to
// join to.
std::atomic<bool> first_item_done{false};
std::atomic<bool> prompt_follows_item{false};

namespace {

constexpr std::string_view kGray = "90";

// An empty NO_COLOR counts as not set.
bool no_color_set() {
    const char* value = std::getenv("NO_COLOR");
    return value != nullptr && value[0] != '\0';
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// Length of the escape sequence starting at text[i] (text[i] is ESC).
std::size_t escape_length(std::string_view text, std::size_t i) {
    // A lone ESC at the end of the text counts as one byte, so callers still move forward.
    std::size_t j = i + 1;
    if (j >= text.size()) return 1;
    if (text[j] == '[') {
        ++j;
        // Parameter and intermediate bytes come first, then one final byte. For ESC "[31m" the
        // result is 5. If the final byte is missing, the sequence ends before the byte that does
        // not belong, which is then treated as ordinary text.
        while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
               static_cast<unsigned char>(text[j]) <= 0x3F)
            ++j;
        if (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x40 &&
            static_cast<unsigned char>(text[j]) <= 0x7E)
            ++j;
        return j - i;
    }
    if (text[j] == ']') {
        // Operating-system command: ends with BEL or ESC "\".
        ++j;
        while (j < text.size()) {
            if (text[j] == '\a') return j + 1 - i;
            if (text[j] == '\x1b' && j + 1 < text.size() && text[j + 1] == '\\') return j + 2 - i;
            ++j;
        }
        // An unterminated command swallows the rest of the text.
        return j - i;
    }
    return 2;
}

}  // namespace

std::string_view tone_code(Tone tone) {
    switch (tone) {
    case Tone::Cyan: return "36";
    case Tone::Green: return "32";
    case Tone::Yellow: return "33";
    case Tone::Red: return "31";
    case Tone::Gray: return "90";
    case Tone::Dim: return "2";
    default: return "";
    }
}

bool term_is_dumb() {
    const char* term = std::getenv("TERM");
    return term != nullptr && std::strcmp(term, "dumb") == 0;
}

bool colors_enabled_for(int fd) { return ::isatty(fd) == 1 && !no_color_set() && !term_is_dumb(); }

bool colors_enabled() { return !log::is_active() && colors_enabled_for(STDERR_FILENO); }

bool plain_output() { return log::is_active() || ::isatty(STDERR_FILENO) != 1 || term_is_dumb(); }

// Empty text gives no codes at all. The closing reset ends every attribute, so painted text placed
// inside other painted text also ends the outer colour.
std::string paint(std::string_view code, std::string_view text, bool enabled) {
    if (!enabled || text.empty() || code.empty()) return std::string(text);
    std::string out;
    // The 7 bytes are the two of the opening, the "m" and the four of the reset.
    out.reserve(text.size() + code.size() + 7);
    out += "\x1b[";
    out += code;
    out += 'm';
    out += text;
    out += "\x1b[0m";
    return out;
}

// Splitting at backticks puts quoted parts at odd positions: "run `x` now" gives "run ", "x" and "
// now". In a toned line the quoted part stays unpainted to stand out, and in a plain line it turns
// cyan.
std::string style_line(std::string_view line, Tone tone, bool colors) {
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == '`') {
            segments.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    std::string_view code = tone_code(tone);
    bool plain = code.empty();
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        std::string_view segment = segments[i];
        if (i % 2 == 0) {
            out += paint(code, segment, colors);
        } else if (i != segments.size() - 1) {
            std::string quoted = "`" + std::string(segment) + "`";
            out += plain ? paint("36", quoted, colors) : quoted;
        } else {
            // An odd last segment means the backtick was never closed, so it is put back and the
            // text keeps the tone of the line.
            out += paint(code, "`" + std::string(segment), colors);
        }
    }
    return out;
}

std::string style_line(std::string_view line, Tone tone) { return style_line(line, tone, colors_enabled()); }

std::size_t display_width(std::string_view text) {
    // Printable ASCII takes one column per byte. Escapes and control characters fail this test and
    // go through the slow path.
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b >= 0x20 && b <= 0x7E;
    });
    if (ascii) return text.size();
    std::size_t width = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\x1b') {
            i += escape_length(text, i);
            continue;
        }
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        // An invalid byte is skipped alone, so decoding can resume at the next one.
        if (n <= 0) {
            width += 1;  // shown as a replacement character
            i += 1;
            continue;
        }
        i += static_cast<std::size_t>(n);
        // Control characters, tabs and newlines included, count as zero columns.
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) continue;
        width += static_cast<std::size_t>(std::max(0, utf8proc_charwidth(cp)));
    }
    return width;
}

std::string strip_escapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '\x1b') {
            i += escape_length(text, i);
        } else {
            out += text[i++];
        }
    }
    return out;
}

// Pads by columns, not bytes, so painted or multi-byte text still lines up. Text that is already
// too wide is returned uncut.
std::string pad_right(std::string_view text, std::size_t width) {
    std::string out(text);
    std::size_t have = display_width(text);
    if (have < width) out.append(width - have, ' ');
    return out;
}

std::size_t terminal_width() {
    if (::isatty(STDERR_FILENO) != 1) return 79;
    struct winsize size {};
    // A size of zero means the terminal does not know it. Letting a zero column count through
    // would also make the subtraction below wrap to a huge width.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return 79;
    // One column is left free, so 80 columns give 79. The floor of 4 keeps the subtraction in
    // box_line from going below zero.
    return std::max<std::size_t>(size.ws_col - 1, 4);
}

// Spaces between backticks do not split, so a quoted command stays on one line when wrapped. Runs
// of spaces outside collapse, and an unclosed backtick keeps the rest of the line as one word.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::string current;
    bool in_code = false;
    for (char c : line) {
        if (c == '`') in_code = !in_code;
        if (c == ' ' && !in_code) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
            continue;
        }
        current += c;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

// Empty lines in the middle are kept, and empty text gives no lines. A "\r" on a last line without
// "\n" stays.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

// At width 7, "one two three" gives "one two" (3 + 3 + 1 is not above 7) and then "three". A word
// wider than the limit gets a line of its own and is not broken.
std::vector<std::string> wrap_words(std::string_view text, std::size_t width) {
    std::vector<std::string> out;
    for (const std::string& line : split_lines(text)) {
        std::string buffer;
        std::size_t buffer_width = 0;
        for (const std::string& word : split_words(line)) {
            std::size_t word_width = display_width(word);
            if (buffer.empty()) {
                buffer = word;
                buffer_width = word_width;
            } else if (buffer_width + word_width + 1 > width) {
                out.push_back(std::move(buffer));
                buffer = word;
                buffer_width = word_width;
            } else {
                buffer += ' ';
                buffer += word;
                buffer_width += word_width + 1;
            }
        }
        // This also runs for a line without words, which keeps blank lines in the output.
        out.push_back(std::move(buffer));
    }
    return out;
}

std::vector<std::string> prefix_lines(std::string_view painted_glyph, const std::vector<std::string>& lines,
                                      bool colors) {
    std::vector<std::string> out;
    std::string bar = paint(kGray, "│", colors);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::string prefix = i == 0 ? std::string(painted_glyph) : bar;
        // Empty lines get the bar alone, without trailing spaces.
        out.push_back(lines[i].empty() ? prefix : prefix + "  " + lines[i]);
    }
    return out;
}

// Just the first line of the message is wrapped and styled. The lines after it keep their layout
// and are only prefixed.
std::vector<std::string> section_lines(Tone tone, std::string_view glyph, std::string_view message, bool colors,
                                       std::size_t term_width) {
    std::string painted_glyph = paint(tone_code(tone), glyph, colors);
    std::size_t newline = message.find('\n');
    std::string_view head = message.substr(0, newline);
    std::string_view rest = newline == std::string_view::npos ? std::string_view() : message.substr(newline + 1);

    std::size_t widest = 0;
    for (const std::string& word : split_words(head)) widest = std::max(widest, display_width(word));
    // The glyph or bar and two spaces take three columns.
    std::size_t usable = term_width > 3 ? term_width - 3 : 1;
    // Text wraps at 64 columns unless a single word needs more, and the terminal sets the upper
    // limit. With a terminal width of 79, usable is 76: a longest word of 70 gives 70, one of 90
    // gives 76.
    std::size_t wrap_width = std::min(usable, std::max<std::size_t>(64, widest));

    std::vector<std::string> lines;
    for (const std::string& line : wrap_words(head, wrap_width)) lines.push_back(style_line(line, tone, colors));
    for (std::string& line : split_lines(rest)) lines.push_back(std::move(line));
    return prefix_lines(painted_glyph, lines, colors);
}

void print_section(Tone tone, std::string_view glyph, std::string message) {
    // The plain form drops the glyph and leaves the timeline flags untouched.
    if (plain_output()) {
        emit_line(message);
        return;
    }
    print_block(section_lines(tone, glyph, message, colors_enabled(), terminal_width()));
}

// Has side effects besides its result: the first call of the process opens the timeline, and the
// first item is marked done. Call it once per item, just before printing.
std::string timeline_gap() {
    // The exchange lets exactly one thread do the opening.
    if (!timeline_opened.exchange(true)) {
        // With this variable present, even if empty, no opening mark is written and the first item
        // already gets a joining bar.
        if (std::getenv("QUANDOR_CLI_TIMELINE") != nullptr) {
            first_item_done.store(true);
        } else {
            write_stderr("\n" + paint(kGray, "╭", colors_enabled()) + "\n");
        }
    }
    if (!first_item_done.exchange(true)) return "";
    return paint(kGray, "│", colors_enabled()) + "\n";
}

void print_block(const std::vector<std::string>& lines) {
    std::string text = timeline_gap();
    text += text::join(lines, "\n");
    text += '\n';
    // Gap and lines go out in a single call, so output from another thread cannot land between
    // them.
    write_stderr(text);
}

void emit_line(std::string_view text) {
    if (log::is_active()) {
        log::append_line(text);
        return;
    }
    std::string line(text);
    line += '\n';
    write_stderr(line);
}

// Every line comes to inner_width + 3 columns as long as its content fits. For 64 that is 67: a
// body line has bar, two spaces, 63 columns and bar, and the footer has three columns, a run of 63
// and the corner.
std::vector<std::string> print_box(std::string_view symbol, std::string_view title, Tone title_tone,
                                   const std::vector<std::string>& body, std::string_view footer,
                                   std::size_t inner_width, bool colors) {
    std::string styled_title =
        title_tone == Tone::Plain ? paint("2", title, colors) : style_line(title, title_tone, colors);
    std::string header = std::string(symbol) + "  " + styled_title + " ";
    std::size_t header_width = display_width(header);
    // A title that is too long gets no rule and pushes the corner out, since it is not shortened.
    std::size_t rule = inner_width + 2 > header_width ? inner_width + 2 - header_width : 0;

    std::vector<std::string> lines;
    lines.push_back(header + paint(kGray, repeat("─", rule) + "╮", colors));
    std::string bar = paint(kGray, "│", colors);
    std::size_t content = inner_width > 0 ? inner_width - 1 : 0;
    for (const std::string& line : body) lines.push_back(bar + "  " + pad_right(line, content) + bar);

    // The footer text is painted in one go with the frame, so it shares its grey.
    std::string footer_end = footer.empty() ? std::string("╯") : " " + std::string(footer) + " ╯";
    std::size_t footer_width = display_width(footer_end);
    std::size_t run = inner_width > footer_width ? inner_width - footer_width : 0;
    lines.push_back(paint(kGray, "├──" + repeat("─", run) + footer_end, colors));
    return lines;
}

std::vector<std::string> print_box(std::string_view symbol, std::string_view title, Tone title_tone,
                                   const std::vector<std::string>& body, std::string_view footer,
                                   std::size_t inner_width) {
    return print_box(symbol, title, title_tone, body, footer, inner_width, colors_enabled());
}

std::string box_line(std::string_view text) {
    std::size_t width = terminal_width();
    // Must match the inner width of the prompt theme less one, or the right bar would not meet the
    // corners: a width of 66 gives 62 and wider ones give 63. The row is content + 4 columns wide.
    std::size_t content = width <= 66 ? width - 4 : 63;
    bool colors = colors_enabled();
    std::string bar = paint(kGray, "│", colors);
    return bar + "  " + pad_right(text, content) + bar + "\n";
}

void hide_cursor() {
    signal::install_ctrlc();
    // The flag makes repeated calls write the sequence once. Calls are not counted, so a single
    // show_cursor ends several hides.
    if (!cursor_hidden.exchange(true)) write_stderr("\x1b[?25l");
}

void show_cursor() {
    if (cursor_hidden.exchange(false)) write_stderr("\x1b[?25h");
}

void close_timeline() {
    // The flag is only read, not cleared, so a second call would write the mark again.
    if (timeline_opened.load()) write_stderr(paint(kGray, "╰", colors_enabled()) + "\n\n");
}

namespace {

std::mutex stderr_mutex;
// Read and written only with stderr_mutex held.
bool stderr_sealed = false;

// The caller holds stderr_mutex, which keeps a text together even when it takes several writes.
void write_all(std::string_view text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        // A signal may interrupt the call before anything is written, so it is tried again. Other
        // failures give up silently, as there is nowhere left to report them.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

void write_stderr(std::string_view text) {
    std::lock_guard lock(stderr_mutex);
    if (!stderr_sealed) write_all(text);
}

void write_stderr_last(std::string_view text) {
    std::lock_guard lock(stderr_mutex);
    if (stderr_sealed) return;
    write_all(text);
    // Set under the same lock as the write, so no other thread can slip in between. A second call
    // returns early, and the first last words stand.
    stderr_sealed = true;
}

// Clears the flag but writes nothing, so the caller can put the sequence into its own final text.
// After write_stderr_last, a show_cursor call would have its output dropped.
std::string take_show_cursor() { return cursor_hidden.exchange(false) ? "\x1b[?25h" : ""; }

}  // namespace quandor::style
