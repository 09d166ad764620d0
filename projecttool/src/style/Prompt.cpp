/*
 * Draws interactive terminal prompts and a spinner on standard error, reading keys from standard
 * input. Each prompt puts the terminal in raw mode, then loops: draw a frame through the theme,
 * read one key, change its state, until the user submits or cancels. A frame replaces the previous
 * one by moving the cursor up as many rows as that one took, so the row count must match what the
 * terminal really wrapped. The spinner redraws itself the same way from its own thread, with a
 * mutex guarding its state. The theme is shared by the whole program.
 */
#include "projecttool/src/style/Prompt.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cerrno>

#include "projecttool/src/main/Signal.h"
#include "projecttool/src/style/PromptTheme.h"
#include "projecttool/src/style/Style.h"

namespace quandor::prompt {
namespace {

std::unique_ptr<Theme> installed_theme;

// Asks about standard error because that is where frames are drawn. A failed query or a reported
// width of 0 falls back to 80, so callers can divide by the result.
std::size_t terminal_columns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return 80;
}

enum class KeyKind { Char, Enter, Escape, Interrupt, Up, Down, Left, Right, Home, End, Backspace, Delete, Tab, Other };

struct Key {
    KeyKind kind = KeyKind::Other;
    std::string text;  // the typed character for Char
};

// Raw mode on standard input for the lifetime of a prompt; the previous mode comes back on every way out.
class RawMode {
public:
    // Leaves the terminal as it was when either call fails; callers must check error() before they
    // read keys.
    RawMode() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) {
            error_ = errno;
            return;
        }
        termios raw = saved_;
        // With ICRNL off Enter arrives as a carriage return, and with ISIG off Ctrl-C arrives as
        // byte 0x03 instead of raising a signal, so the prompt can draw its cancelled frame.
        // Output flags are untouched, so a line break in a frame still returns to the first
        // column.
        raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON | INLCR);
        raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
        // A read blocks until one byte is there and then returns at once, with no timer. Timeouts
        // are made with poll in read_byte.
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        // The old mode is handed over before the switch, so there is no moment when raw mode is on
        // and the saved mode is not yet recorded.
        signal::remember_terminal_mode(STDIN_FILENO, saved_);
        if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
            error_ = errno;
            signal::forget_terminal_mode();
            return;
        }
        active_ = true;
        style::write_stderr("\x1b[?25l");
    }
    ~RawMode() {
        // Nothing to undo when the constructor failed: the mode was not changed and the cursor was
        // not hidden.
        if (!active_) return;
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
        signal::forget_terminal_mode();
        style::write_stderr("\x1b[?25h");
    }
    int error() const { return error_; }

private:
    termios saved_{};
    bool active_ = false;
    int error_ = 0;
};

// Reads one byte; waits at most timeout_ms when it is not negative. 0 on timeout.
Result<int> read_byte(int timeout_ms = -1) {
    if (timeout_ms >= 0) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&fd, 1, timeout_ms);
        if (ready == 0) return 0;
        if (ready < 0 && errno != EINTR) return std::unexpected(Error::io(errno));
    }
    while (true) {
        unsigned char byte = 0;
        ssize_t n = ::read(STDIN_FILENO, &byte, 1);
        // Bit 0x100 marks a byte as present, so a typed zero byte (0x100) differs from a timeout
        // (0). Callers mask with 0xFF.
        if (n == 1) return static_cast<int>(byte) | 0x100;
        if (n == 0) return std::unexpected(Error::io_text("the terminal closed its input"));
        if (errno != EINTR) return std::unexpected(Error::io(errno));
    }
}

// Turns raw bytes into one key. Control bytes map directly, escape sequences are read to their
// final byte, and anything else becomes a Char holding one whole UTF-8 character.
Result<Key> read_key() {
    auto first = read_byte();
    if (!first) return std::unexpected(std::move(first.error()));
    int byte = *first & 0xFF;
    switch (byte) {
    case '\r':
    case '\n': return Key{KeyKind::Enter};
    case 0x03: return Key{KeyKind::Interrupt};
    case 0x10: return Key{KeyKind::Up};  // Ctrl-P
    case 0x0E: return Key{KeyKind::Down};  // Ctrl-N
    case 0x01: return Key{KeyKind::Home};  // Ctrl-A
    case 0x05: return Key{KeyKind::End};  // Ctrl-E
    case 0x7F:
    case 0x08: return Key{KeyKind::Backspace};
    case '\t': return Key{KeyKind::Tab};
    default: break;
    }
    if (byte == 0x1B) {
        // A lone Escape, or the start of a sequence that follows at once.
        auto next = read_byte(30);
        if (!next) return std::unexpected(std::move(next.error()));
        if (*next == 0) return Key{KeyKind::Escape};
        int introducer = *next & 0xFF;
        if (introducer != '[' && introducer != 'O') return Key{KeyKind::Escape};
        // Collects what stands between the introducer and the final byte, which lies in 0x40 to
        // 0x7E. `ESC [ 3 ~` gives params `3` and so Delete; `ESC [ 1 ; 5 C` ends in `C` and counts
        // as Right, its modifier ignored. A sequence that breaks off becomes Other, so it does not
        // cancel the prompt.
        std::string params;
        while (true) {
            auto part = read_byte(30);
            if (!part) return std::unexpected(std::move(part.error()));
            if (*part == 0) return Key{KeyKind::Other};
            int c = *part & 0xFF;
            if (c >= 0x40 && c <= 0x7E) {
                switch (c) {
                case 'A': return Key{KeyKind::Up};
                case 'B': return Key{KeyKind::Down};
                case 'C': return Key{KeyKind::Right};
                case 'D': return Key{KeyKind::Left};
                case 'H': return Key{KeyKind::Home};
                case 'F': return Key{KeyKind::End};
                case '~':
                    if (params == "3") return Key{KeyKind::Delete};
                    if (params == "1" || params == "7") return Key{KeyKind::Home};
                    if (params == "4" || params == "8") return Key{KeyKind::End};
                    return Key{KeyKind::Other};
                default: return Key{KeyKind::Other};
                }
            }
            params += static_cast<char>(c);
        }
    }
    if (byte < 0x20) return Key{KeyKind::Other};
    std::string text(1, static_cast<char>(byte));
    // The lead byte tells the length: 0xC3 is at least 0xC0 but below 0xE0, so one more byte is
    // read. A stray continuation byte (0x80 to 0xBF) counts as a single one.
    int length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    for (int i = 1; i < length; ++i) {
        auto more = read_byte(30);
        if (!more) return std::unexpected(std::move(more.error()));
        if (*more == 0) break;
        text += static_cast<char>(*more & 0xFF);
    }
    return Key{KeyKind::Char, text};
}

// Redraws a prompt's frame in place.
class Frame {
public:
    void draw(const std::string& frame) {
        std::string out;
        // Goes to the first column, up to the frame's first row and clears to the end of the
        // screen. The first draw has nothing above it to erase.
        if (rows_ > 0) out += "\r\x1b[" + std::to_string(rows_) + "A\x1b[J";
        out += frame;
        style::write_stderr(out);
        // Counted with the width at the time of drawing, for use by the next draw.
        rows_ = wrapped_rows(frame, terminal_columns());
    }

private:
    std::size_t rows_ = 0;
};

// Cancelling a prompt is reported as EINTR, which lets callers tell it from other failures.
Error interrupted() { return Error::io(EINTR); }

// Used by confirm and select. The text input handles Enter itself, since a value may be refused
// there and the prompt must go on.
enum class Ending { None, Cancelled, Submitted };

// Esc and Ctrl-C cancel, Enter submits; either way the prompt's final frame is drawn.
template <class Render>
Ending ending_for(KeyKind kind, const Render& render) {
    if (kind == KeyKind::Escape || kind == KeyKind::Interrupt) {
        render(State{StateKind::Cancelled, {}});
        return Ending::Cancelled;
    }
    if (kind == KeyKind::Enter) {
        render(State{StateKind::Submitted, {}});
        return Ending::Submitted;
    }
    return Ending::None;
}

// Characters of a UTF-8 text, one string each.
std::vector<std::string> characters(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        utf8proc_int32_t cp = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + i),
                                  static_cast<utf8proc_ssize_t>(text.size() - i), &cp);
        // An invalid byte becomes an element of its own, so the loop moves forward on any input.
        // Elements are code points: a combining accent is separate from its letter.
        std::size_t step = n > 0 ? static_cast<std::size_t>(n) : 1;
        out.emplace_back(text.substr(i, step));
        i += step;
    }
    return out;
}

std::string join(const std::vector<std::string>& chars) {
    std::string out;
    for (const std::string& c : chars) out += c;
    return out;
}

}  // namespace

std::string TextStyle::apply(std::string_view text) const {
    if (!colors || text.empty() || !(dim || reverse || strike)) return std::string(text);
    std::string out;
    if (dim) out += "\x1b[2m";
    if (reverse) out += "\x1b[7m";
    if (strike) out += "\x1b[9m";
    out += text;
    out += "\x1b[0m";
    return out;
}

// Destroys the previous theme. Prompts hold a reference to it while they run, so it must not be
// replaced during one.
void set_theme(std::unique_ptr<Theme> theme) { installed_theme = std::move(theme); }

const Theme& theme() {
    // Programs install their theme first; one that forgot still gets the tool's look rather than a crash.
    if (!installed_theme) installed_theme = std::make_unique<style::PromptTheme>();
    return *installed_theme;
}

// Counts how many rows the cursor ends below the frame's first row, which is how far a redraw must
// move up.
std::size_t wrapped_rows(std::string_view frame, std::size_t columns) {
    if (columns == 0) columns = 80;
    std::size_t rows = 0;
    std::size_t start = 0;
    while (start <= frame.size()) {
        std::size_t end = frame.find('\n', start);
        if (end == std::string_view::npos) {
            // Text after the last line break occupies the row the cursor stays on.
            std::size_t width = style::display_width(frame.substr(start));
            rows += width == 0 ? 0 : (width - 1) / columns;
            break;
        }
        std::size_t width = style::display_width(frame.substr(start, end - start));
        rows += width == 0 ? 1 : (width + columns - 1) / columns;
        start = end + 1;
    }
    return rows;
}

Result<bool> confirm(std::string_view question, bool default_value) {
    RawMode raw;
    if (raw.error() != 0) return std::unexpected(Error::io(raw.error()));
    const Theme& t = theme();
    Frame frame;
    // The render lambda reads this by reference, so it has to be updated before a frame is drawn.
    bool value = default_value;
    auto render = [&](const State& state) {
        frame.draw(t.header(state, question) + t.yes_no_line(state, value) + t.footer(state, std::nullopt));
    };
    State state;
    while (true) {
        render(state);
        auto key = read_key();
        if (!key) return std::unexpected(std::move(key.error()));
        Ending ending = ending_for(key->kind, render);
        if (ending == Ending::Cancelled) return std::unexpected(interrupted());
        if (ending == Ending::Submitted) return value;
        switch (key->kind) {
        case KeyKind::Left:
        case KeyKind::Right:
        case KeyKind::Tab:
        case KeyKind::Up:
        case KeyKind::Down: value = !value; break;
        case KeyKind::Char:
            if (key->text == "y" || key->text == "Y") {
                // `y` and `n` answer at once without Enter. The value is set first so the final
                // frame shows the chosen answer and not the default.
                value = true;
                render(State{StateKind::Submitted, {}});
                return true;
            }
            if (key->text == "n" || key->text == "N") {
                value = false;
                render(State{StateKind::Submitted, {}});
                return false;
            }
            if (key->text == "h" || key->text == "l" || key->text == "j" || key->text == "k") value = !value;
            break;
        default: break;
        }
    }
}

Result<std::string> input(std::string_view question, const InputOptions& options) {
    RawMode raw;
    if (raw.error() != 0) return std::unexpected(Error::io(raw.error()));
    const Theme& t = theme();
    Frame frame;
    std::vector<std::string> chars;
    // Counts elements of `chars`, not bytes or columns, and stays between 0 and `chars.size()`.
    // One typed character is one element, so Backspace removes a whole UTF-8 character.
    std::size_t cursor = 0;
    State state;
    auto render = [&](const State& s, const std::vector<std::string>& shown) {
        std::string body = shown.empty() ? t.placeholder_line(s, Caret{options.placeholder, 0})
                                         : t.render_prompt(s, Caret{join(shown), cursor});
        frame.draw(t.header(s, question) + body + t.footer(s, std::nullopt));
    };
    while (true) {
        render(state, chars);
        auto key = read_key();
        if (!key) return std::unexpected(std::move(key.error()));
        bool edited = true;
        switch (key->kind) {
        case KeyKind::Escape:
        case KeyKind::Interrupt: render(State{StateKind::Cancelled, {}}, chars); return std::unexpected(interrupted());
        case KeyKind::Enter: {
            std::string value = join(chars);
            // The order matters: the default fills an empty answer first, so a required prompt
            // with a non-empty default accepts a bare Enter, and the validator sees the value that
            // would be returned. It also sees an empty one when the answer is optional.
            if (value.empty() && options.default_value) value = *options.default_value;
            if (value.empty() && options.required) {
                // `continue` goes back to the outer loop and redraws with the error, keeping the
                // typed text. It also skips the reset at the bottom, which would clear the error
                // before it was shown.
                state = State{StateKind::Error, "Input required"};
                continue;
            }
            if (options.validate) {
                if (auto refusal = options.validate(value)) {
                    state = State{StateKind::Error, *refusal};
                    continue;
                }
            }
            // The final frame shows the value actually returned, so an accepted default appears as
            // if typed.
            auto shown = characters(value);
            cursor = shown.size();
            render(State{StateKind::Submitted, {}}, shown);
            return value;
        }
        case KeyKind::Char:
            chars.insert(chars.begin() + static_cast<std::ptrdiff_t>(cursor), key->text);
            ++cursor;
            break;
        case KeyKind::Backspace:
            if (cursor > 0) chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(--cursor));
            break;
        case KeyKind::Delete:
            if (cursor < chars.size()) chars.erase(chars.begin() + static_cast<std::ptrdiff_t>(cursor));
            break;
        case KeyKind::Left: cursor = cursor > 0 ? cursor - 1 : 0; break;
        case KeyKind::Right: cursor = std::min(cursor + 1, chars.size()); break;
        case KeyKind::Home: cursor = 0; break;
        case KeyKind::End: cursor = chars.size(); break;
        default: edited = false; break;
        }
        // A refusal stays visible until the next editing or cursor key; keys without a meaning
        // here leave it standing.
        if (edited && state.kind == StateKind::Error) state = State{};
    }
}

Result<std::size_t> select(std::string_view question, const std::vector<Choice>& choices, std::size_t initial) {
    // Both checks come before raw mode, so a refused call leaves the terminal alone. An empty list
    // would give no valid index to return.
    if (choices.empty()) return std::unexpected(Error::io(EINVAL));
    if (::isatty(STDERR_FILENO) != 1) return std::unexpected(Error::io(ENOTCONN));
    RawMode raw;
    if (raw.error() != 0) return std::unexpected(Error::io(raw.error()));
    const Theme& t = theme();
    Frame frame;
    // An initial index outside the list starts at the first choice.
    std::size_t cursor = initial < choices.size() ? initial : 0;
    auto render = [&](const State& state) {
        std::string text = t.header(state, question);
        for (std::size_t i = 0; i < choices.size(); ++i)
            text += t.render_select(state, i == cursor, choices[i].label, choices[i].hint);
        frame.draw(text + t.footer(state, std::nullopt));
    };
    while (true) {
        render(State{});
        auto key = read_key();
        if (!key) return std::unexpected(std::move(key.error()));
        KeyKind kind = key->kind;
        // Letter keys are turned into arrows before the ending check and the movement below, so
        // both see only one form.
        if (kind == KeyKind::Char && (key->text == "k" || key->text == "h")) kind = KeyKind::Up;
        if (kind == KeyKind::Char && (key->text == "j" || key->text == "l")) kind = KeyKind::Down;
        Ending ending = ending_for(kind, render);
        if (ending == Ending::Cancelled) return std::unexpected(interrupted());
        if (ending == Ending::Submitted) return cursor;
        switch (kind) {
        // The highlight stops at either end of the list.
        case KeyKind::Up:
        case KeyKind::Left: cursor = cursor == 0 ? 0 : cursor - 1; break;
        case KeyKind::Down:
        case KeyKind::Right: cursor = cursor + 1 == choices.size() ? cursor : cursor + 1; break;
        default: break;
        }
    }
}

Spinner::Spinner(std::string template_text) : template_(theme().pass_through(template_text)) {}

Spinner::~Spinner() { stop_ticking(); }

// The message is stored even when nothing is drawn yet; the first draw then uses it. After the
// spinner has stopped, nothing is redrawn.
void Spinner::set_message(std::string message) {
    std::lock_guard lock(mutex_);
    message_ = theme().pass_through(message);
    if (drawn_ && !done_) draw_locked();
}

// Draws the first frame at once and then one per interval. A second call, or a call after the
// spinner has finished, does nothing.
void Spinner::enable_steady_tick(std::chrono::milliseconds interval) {
    {
        std::lock_guard lock(mutex_);
        if (done_ || ticker_.joinable()) return;
        draw_locked();
    }
    ticker_ = std::thread([this, interval] {
        std::unique_lock lock(mutex_);
        while (!done_) {
            // Sleeps with the mutex released, so messages can change in between. It returns true
            // as soon as `done_` is set, which ends the thread without waiting out the interval,
            // and false on a timeout, which advances the frame.
            if (wake_.wait_for(lock, interval, [this] { return done_; })) break;
            ++frame_;
            draw_locked();
        }
    });
}

// The ticker is stopped before the lock is taken: joining it while holding the mutex would
// deadlock, as the thread needs that mutex to finish. The final text is printed even if no frame
// was ever drawn.
void Spinner::finish_with(std::string_view final_text) {
    stop_ticking();
    std::lock_guard lock(mutex_);
    erase_locked();
    std::string text = theme().pass_through(final_text);
    text += '\n';
    style::write_stderr(text);
}

void Spinner::clear() {
    stop_ticking();
    std::lock_guard lock(mutex_);
    erase_locked();
}

void Spinner::stop_ticking() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex so the ticker cannot check the flag, miss the change and then go to
        // sleep past the notification.
        done_ = true;
    }
    wake_.notify_all();
    // Joining happens outside the lock. Once joined, the thread is no longer joinable, so the
    // destructor may run this again after finish_with or clear.
    if (ticker_.joinable() && ticker_.get_id() != std::this_thread::get_id()) ticker_.join();
}

// Callers must hold `mutex_`, because this reads and updates the message, the frame counter and
// the drawn state.
void Spinner::draw_locked() {
    std::vector<std::string> frames = theme().spinner_frames();
    // The last frame is the one that stands once finished; the running ones cycle before it.
    std::size_t running = frames.size() > 1 ? frames.size() - 1 : frames.size();
    // With 5 frames, 4 are cycled, so counter 4 shows frame 0 again. The empty case is tested
    // first, which avoids a division by zero.
    std::string frame = frames.empty() ? std::string() : frames[frame_ % running];
    std::string text = template_;
    // `{spinner}` has 9 characters, so a longer key means the cyan form. The first occurrence of
    // each is replaced.
    for (std::string_view key : {std::string_view("{spinner:.cyan}"), std::string_view("{spinner}")}) {
        std::size_t at = text.find(key);
        if (at == std::string::npos) continue;
        bool cyan = key.size() > 9;
        text.replace(at, key.size(), cyan ? style::paint("36", frame, true) : frame);
    }
    // The message goes in last, so braces inside it are not taken for spinner placeholders.
    std::size_t at = text.find("{msg}");
    if (at != std::string::npos) text.replace(at, 5, message_);

    std::string out;
    // Zero rows means the text fitted on the cursor's own row, where going to the first column and
    // clearing is enough. The move up is left out then, because terminals treat a count of 0 as 1.
    if (drawn_)
        out += "\r" + (drawn_rows_ > 0 ? "\x1b[" + std::to_string(drawn_rows_) + "A" : std::string()) + "\x1b[J";
    out += text;
    style::write_stderr(out);
    drawn_rows_ = wrapped_rows(text, terminal_columns());
    drawn_ = true;
}

// Callers hold `mutex_`. Clearing `drawn_` makes a second erase do nothing, so text printed since
// is not wiped.
void Spinner::erase_locked() {
    if (!drawn_) return;
    std::string out = "\r";
    if (drawn_rows_ > 0) out += "\x1b[" + std::to_string(drawn_rows_) + "A";
    out += "\x1b[J";
    style::write_stderr(out);
    drawn_ = false;
}

}  // namespace quandor::prompt
