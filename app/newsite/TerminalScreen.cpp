/*
 * Replays terminal output into a grid of styled cells, from which the text can be read back as
 * runs or plain lines. feed() takes one UTF-16 unit at a time through a small state machine whose
 * state outlives the call, so an escape sequence may be split between two calls. Printable
 * characters go to put(), finished control sequences to runCsi(), and both work at the cursor,
 * row_ and column_. row_ counts from the oldest kept line, not from the top of the screen. put()
 * and eraseInLine() index lines_[row_] unchecked, so code that moves the cursor down must call
 * ensureRow() first.
 */
#include "app/newsite/TerminalScreen.h"

#include <algorithm>

namespace plix {

// At least one row, and never fewer kept lines than rows, so trimming old lines cannot cut into
// the visible screen: 24 rows with a limit of 10 keep 24 lines.
TerminalScreen::TerminalScreen(int rows, int maxLines) : rows_(std::max(1, rows)), maxLines_(std::max(maxLines, std::max(1, rows))) {}

int TerminalScreen::screenTop() const { return std::max(0, int(lines_.size()) - rows_); }

void TerminalScreen::ensureRow(int row) {
    while (int(lines_.size()) <= row) lines_.emplace_back();
    dropOldLines();
}

// Removing lines from the front renumbers the rest, so row_ moves back by the same count to stay
// on its line. With a limit of 1000, a cursor on row 1000 ends on row 999. Cursor sequences stay
// within the screen, so it is a line feed that goes past the limit.
void TerminalScreen::dropOldLines() {
    const int excess = int(lines_.size()) - maxLines_;
    if (excess <= 0) return;
    lines_.erase(lines_.begin(), lines_.begin() + excess);
    row_ = std::max(0, row_ - excess);
}

void TerminalScreen::lineFeed() {
    // A line feed also returns to the first column, so a bare "\n" starts a fresh line without a
    // "\r".
    column_ = 0;
    ++row_;
    ensureRow(row_);
}

void TerminalScreen::put(char32_t character) {
    // Long lines do not wrap: what comes past the limit is dropped until the cursor moves back.
    if (column_ >= maxColumns) return;
    auto& line = lines_[row_];
    // The cursor may stand beyond the end of the line after a tab or a cursor move; the gap is
    // filled with default cells.
    if (int(line.size()) <= column_) line.resize(column_ + 1);
    line[column_] = Cell{character, style_};
    ++column_;
}

std::vector<int> TerminalScreen::params() const {
    // "1;;31" gives 1, -1 (none given), 31; digits past the sixth only saturate; anything else in a part reads 0.
    std::vector<int> values;
    qsizetype at = sequence_.startsWith(QLatin1Char('?')) ? 1 : 0;
    if (at >= sequence_.size()) return values;
    int value = -1;
    bool valid = true;
    // Runs one step past the end, where a made-up ";" closes the last part.
    for (; at <= sequence_.size(); ++at) {
        const char16_t c = at < sequence_.size() ? sequence_.at(at).unicode() : u';';
        if (c == u';') {
            values.push_back(valid ? value : 0);
            value = -1;
            valid = true;
        } else if (c >= u'0' && c <= u'9') {
            // The cap keeps the multiplication within an int however many digits arrive.
            value = std::min((value < 0 ? 0 : value) * 10 + int(c - u'0'), 100000);
        } else {
            valid = false;
        }
    }
    return values;
}

// With "abcdef" and the cursor at column 2, mode 0 leaves "ab", while mode 1 blanks "abc" in place
// so that "def" keeps its columns. Another mode empties the line. The cursor stays where it is.
void TerminalScreen::eraseInLine(int mode) {
    auto& line = lines_[row_];
    if (mode == 0) {
        if (int(line.size()) > column_) line.resize(column_);
    } else if (mode == 1) {
        for (int c = 0; c <= column_ && c < int(line.size()); ++c) line[c] = Cell{};
    } else {
        line.clear();
    }
}

// Lines are emptied, not removed, so row_ and the top of the screen stay valid. Lines above the
// screen are kept in each mode.
void TerminalScreen::eraseInDisplay(int mode) {
    const int top = screenTop();
    if (mode == 0) {
        eraseInLine(0);
        for (int r = row_ + 1; r < int(lines_.size()); ++r) lines_[r].clear();
    } else if (mode == 1) {
        for (int r = top; r < row_; ++r) lines_[r].clear();
        eraseInLine(1);
    } else {
        for (int r = top; r < int(lines_.size()); ++r) lines_[r].clear();
    }
}

void TerminalScreen::applySgr(const std::vector<int>& values) {
    if (values.empty()) {
        style_ = Style{};
        return;
    }
    for (size_t i = 0; i < values.size(); ++i) {
        // An omitted value counts as 0, a reset: "1;;31" sets bold, drops it again and ends with
        // red alone.
        const int p = values[i] < 0 ? 0 : values[i];
        // Moves i over the values it uses, or they would be read as codes of their own: in
        // "38;5;1" the 1 is a palette index, not bold. An incomplete colour changes nothing and
        // skips nothing.
        auto extended = [&](std::optional<Color>& target) {
            if (i + 1 < values.size() && values[i + 1] == 5 && i + 2 < values.size()) {
                target = Color::indexedColor(std::clamp(values[i + 2], 0, 255));
                i += 2;
            } else if (i + 1 < values.size() && values[i + 1] == 2 && i + 4 < values.size()) {
                target = Color::rgbColor(std::clamp(values[i + 2], 0, 255), std::clamp(values[i + 3], 0, 255),
                                         std::clamp(values[i + 4], 0, 255));
                i += 4;
            }
        };
        if (p == 0) style_ = Style{};
        else if (p == 1) style_.bold = true;
        else if (p == 2) style_.dim = true;
        else if (p == 3) style_.italic = true;
        else if (p == 4) style_.underline = true;
        else if (p == 7) style_.inverse = true;
        else if (p == 9) style_.strikethrough = true;
        else if (p == 22) style_.bold = style_.dim = false;
        else if (p == 23) style_.italic = false;
        else if (p == 24) style_.underline = false;
        else if (p == 27) style_.inverse = false;
        else if (p == 29) style_.strikethrough = false;
        else if (p >= 30 && p <= 37) style_.foreground = Color::indexedColor(p - 30);
        else if (p == 38) extended(style_.foreground);
        else if (p == 39) style_.foreground.reset();
        else if (p >= 40 && p <= 47) style_.background = Color::indexedColor(p - 40);
        else if (p == 48) extended(style_.background);
        else if (p == 49) style_.background.reset();
        else if (p >= 90 && p <= 97) style_.foreground = Color::indexedColor(p - 90 + 8);
        else if (p >= 100 && p <= 107) style_.background = Color::indexedColor(p - 100 + 8);
    }
}

void TerminalScreen::runCsi(QChar final) {
    const std::vector<int> values = params();
    // Zero and omitted both give the fallback, so "ESC[A" and "ESC[0A" each move up one row.
    auto arg = [&](size_t i, int fallback) { return i < values.size() && values[i] > 0 ? values[i] : fallback; };
    const int top = screenTop();
    switch (final.unicode()) {
    case 'm':
        // With a leading "?" the sequence is a private one and not a style.
        if (!sequence_.startsWith(QLatin1Char('?'))) applySgr(values);
        break;
    case 'A':
        row_ = std::max(top, row_ - arg(0, 1));
        break;
    case 'B':
        // Stops at the bottom row instead of scrolling; the row may not exist yet while the output
        // is shorter than the screen.
        row_ = std::min(top + rows_ - 1, row_ + arg(0, 1));
        ensureRow(row_);
        break;
    case 'C':
        column_ = std::min(maxColumns, column_ + arg(0, 1));
        break;
    case 'D':
        column_ = std::max(0, column_ - arg(0, 1));
        break;
    case 'E':
    case 'F':
        row_ = final == QLatin1Char('E') ? std::min(top + rows_ - 1, row_ + arg(0, 1)) : std::max(top, row_ - arg(0, 1));
        ensureRow(row_);
        column_ = 0;
        break;
    case 'G':
        column_ = std::min(maxColumns, arg(0, 1) - 1);
        break;
    case 'H':
    case 'f':
        // Positions count from 1 at the top left of the screen: "3;5" is row top + 2, column 4.
        row_ = top + std::min(rows_, arg(0, 1)) - 1;
        ensureRow(row_);
        column_ = std::min(maxColumns, arg(1, 1) - 1);
        break;
    case 'K':
        eraseInLine(values.empty() || values[0] < 0 ? 0 : values[0]);
        break;
    case 'J':
        eraseInDisplay(values.empty() || values[0] < 0 ? 0 : values[0]);
        break;
    default:
        break;  // modes, scrolling regions and the like change nothing here
    }
}

void TerminalScreen::feed(const QString& text) {
    for (const QChar c : text) {
        switch (state_) {
        case State::escape:
            if (c == QLatin1Char('[')) {
                state_ = State::csi;
                sequence_.clear();
            } else if (c == QLatin1Char(']')) {
                state_ = State::osc;
            } else if (c == QLatin1Char('(') || c == QLatin1Char(')')) {
                state_ = State::charset;
            } else {
                // Other escapes are taken as two characters long; the second is swallowed here.
                state_ = State::ground;
            }
            continue;
        case State::charset:
            // Swallows the character that names the set, such as the "B" of "ESC(B", which would
            // otherwise be printed.
            state_ = State::ground;
            continue;
        case State::csi:
            // A character in this range ends the sequence; those before it are its parameters.
            if (c.unicode() >= 0x40 && c.unicode() <= 0x7e) {
                runCsi(c);
                state_ = State::ground;
            } else if (sequence_.size() < 64) {
                sequence_ += c;
            }
            continue;
        case State::osc:
            // Titles and the like are discarded up to a BEL or "ESC \"; an ESC followed by
            // something else resumes the discarding.
            if (c.unicode() == 7) state_ = State::ground;
            else if (c.unicode() == 27) state_ = State::oscEscape;
            continue;
        case State::oscEscape:
            state_ = c == QLatin1Char('\\') ? State::ground : State::osc;
            continue;
        case State::ground:
            break;
        }
        const char16_t u = c.unicode();
        if (u == 27) {
            state_ = State::escape;
        } else if (u == '\r') {
            column_ = 0;
        } else if (u == '\n' || u == 0x0b || u == 0x0c) {
            lineFeed();
        } else if (u == '\b') {
            column_ = std::max(0, column_ - 1);
        } else if (u == '\t') {
            // Goes to the next multiple of 8, from 3 to 8 and from 8 to 16, without writing cells.
            column_ = std::min(maxColumns, (column_ / 8 + 1) * 8);
        } else if (c.isHighSurrogate()) {
            // Held until its low half arrives, perhaps in the next call, so that the pair fills
            // one cell.
            pendingHigh_ = c;
        } else if (c.isLowSurrogate()) {
            if (!pendingHigh_.isNull()) put(QChar::surrogateToUcs4(pendingHigh_, c));
            pendingHigh_ = QChar();
        } else if (u >= 0x20 && u != 0x7f) {
            put(u);
        }
    }
}

QList<QList<TerminalScreen::Run>> TerminalScreen::styledLines() const {
    QList<QList<Run>> result;
    for (const auto& line : lines_) {
        size_t end = line.size();
        while (end > 0) {
            const Cell& cell = line[end - 1];
            // Trailing blanks are trimmed unless a background or inverse style makes them visible.
            const bool blank = (cell.character == U' ' || cell.character == 0) && !cell.style.background &&
                               !cell.style.inverse;
            if (!blank) break;
            --end;
        }
        QList<Run> runs;
        for (size_t i = 0; i < end; ++i) {
            const Cell& cell = line[i];
            if (cell.character == 0) continue;
            // Neighbouring cells of one style share a run; a change of style opens the next.
            if (runs.isEmpty() || !(runs.last().style == cell.style)) runs.append(Run{QString(), cell.style});
            QString& text = runs.last().text;
            if (QChar::requiresSurrogates(cell.character)) {
                text += QChar(QChar::highSurrogate(cell.character));
                text += QChar(QChar::lowSurrogate(cell.character));
            } else {
                text += QChar(char16_t(cell.character));
            }
        }
        // Empty lines are added too, so gaps between lines of text survive; just those at the
        // start and the end are removed afterwards.
        result.append(runs);
    }
    while (!result.isEmpty() && result.first().isEmpty()) result.removeFirst();
    while (!result.isEmpty() && result.last().isEmpty()) result.removeLast();
    return result;
}

// Built on styledLines(), so both views trim alike; the last line gets no newline.
QString TerminalScreen::plainText() const {
    QStringList out;
    for (const auto& line : styledLines()) {
        QString text;
        for (const Run& run : line) text += run.text;
        out.append(text);
    }
    return out.join(QLatin1Char('\n'));
}

}  // namespace plix
