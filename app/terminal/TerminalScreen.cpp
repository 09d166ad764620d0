/*
 * Turns terminal output into rows of styled cells and gives them back as plain text or as runs of
 * equal style. feed() decodes UTF-16 and passes each character to a parser whose state outlasts
 * the call, so an escape sequence may be split between two texts. Characters and sequences then
 * act on lines_ at the cursor. Rows from screenTop_ on form the screen; those above are
 * scrollback, limited by maxLines_. Rows and cells are created when first needed, and a row must
 * exist under the cursor at all times.
 */
#include "app/terminal/TerminalScreen.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <limits>

namespace plix {

namespace {

using Int = std::int64_t;

// Parameters may be as large as 64 bits allow, where a plain addition would be undefined. A sum
// can only overflow in the direction of b, so its sign picks the limit.
Int saturatingAdd(Int a, Int b) {
    Int result;
    if (__builtin_add_overflow(a, b, &result))
        return b > 0 ? std::numeric_limits<Int>::max() : std::numeric_limits<Int>::min();
    return result;
}

// Here the sign works the other way round: subtracting a negative number overflows upwards.
Int saturatingSub(Int a, Int b) {
    Int result;
    if (__builtin_sub_overflow(a, b, &result))
        return b < 0 ? std::numeric_limits<Int>::max() : std::numeric_limits<Int>::min();
    return result;
}

// Clamped while still 64 bits wide, so the cast to int cannot cut off anything.
int limitColumn(Int column) { return int(std::clamp<Int>(column, 0, TerminalScreen::maxColumns - 1)); }

// A decimal integer with an optional sign; anything else, or a number beyond 64 bits, is 0.
Int parameterValue(QStringView piece) {
    if (piece.isEmpty()) return 0;
    qsizetype at = 0;
    bool negative = false;
    if (piece[0] == u'+' || piece[0] == u'-') {
        negative = piece[0] == u'-';
        at = 1;
    }
    if (at == piece.size()) return 0;
    Int value = 0;
    for (; at < piece.size(); ++at) {
        const char16_t c = piece[at].unicode();
        if (c < u'0' || c > u'9') return 0;
        const Int digit = c - u'0';
        // Each digit is added with its sign, so "-12" goes 0, -1, -12. Negating at the end instead
        // would lose the lowest 64-bit value, whose positive counterpart does not exist.
        if (__builtin_mul_overflow(value, Int(10), &value) ||
            __builtin_add_overflow(value, negative ? -digit : digit, &value))
            return 0;
    }
    return value;
}

// Split at every ";", empty pieces included, so the list always has a first element; sub-parameters after a ":"
// are dropped.
std::vector<Int> parameterList(const QString& text) {
    std::vector<Int> list;
    const QStringView all(text);
    // For example, "1;;38:5" gives 1, 0, 38, and "1;" gives 1, 0.
    for (qsizetype start = 0;;) {
        const qsizetype end = all.indexOf(u';', start);
        QStringView piece = end < 0 ? all.sliced(start) : all.sliced(start, end - start);
        const qsizetype colon = piece.indexOf(u':');
        list.push_back(parameterValue(colon >= 0 ? piece.first(colon) : piece));
        if (end < 0) break;
        start = end + 1;
    }
    return list;
}

void appendScalar(QString& text, char32_t scalar) {
    if (QChar::requiresSurrogates(scalar)) {
        text += QChar(QChar::highSurrogate(scalar));
        text += QChar(QChar::lowSurrogate(scalar));
    } else {
        text += QChar(char16_t(scalar));
    }
}

// A blank cell still counts when a background or inverse makes it visible; its other attributes do
// not save it from trimming.
bool isSignificant(const TerminalScreen::Cell& cell) {
    return !cell.isBlank() || cell.style.background || cell.style.inverse;
}

}  // namespace

QString TerminalScreen::Cell::text() const {
    QString result;
    if (scalar != 0) appendScalar(result, scalar);
    return result + joined;
}

// maxLines_ is at least rows_, so trimming cannot cut into the screen. It is computed from rows_,
// which must therefore be declared before it. The first row is added at once because the cursor
// needs one.
TerminalScreen::TerminalScreen(int rows, int maxLines)
    : rows_(std::max(rows, 1)), maxLines_(std::max(maxLines, rows_)) {
    lines_.emplace_back();
}

// Drops scrollback, styles and the saved cursor but keeps the screen's dimensions. ESC c ends up
// here too.
void TerminalScreen::reset() {
    rows_ = std::max(rows_, 1);
    maxLines_ = std::max(maxLines_, rows_);
    lines_.clear();
    lines_.emplace_back();
    screenTop_ = cursorRow_ = 0;
    cursorColumn_ = 0;
    style_ = Style{};
    savedCursor_.reset();
    state_ = ParserState::ground;
    csiParameters_.clear();
}

void TerminalScreen::feed(const QString& text) {
    const QChar* units = text.constData();
    const qsizetype count = text.size();
    for (qsizetype i = 0; i < count; ++i) {
        char32_t c = units[i].unicode();
        if (QChar::isHighSurrogate(c)) {
            if (i + 1 < count && units[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(units[i], units[i + 1]);
                ++i;
            } else {
                // A surrogate without its partner in the same text becomes one replacement
                // character.
                c = U'\uFFFD';
            }
        } else if (QChar::isLowSurrogate(c)) {
            c = U'\uFFFD';
        }
        switch (state_) {
        case ParserState::ground: ground(c); break;
        case ParserState::escape: escape(c); break;
        case ParserState::csi:
            // In "ESC[31m" the characters "31" are collected and "m" ends the sequence. An ESC
            // abandons it for a new one; other characters outside these ranges are ignored and
            // leave it open.
            if (c >= 0x20 && c <= 0x3F) {
                // Text beyond the limit is dropped, but the sequence still runs to its final
                // character, so an overlong one neither grows memory nor spills onto the screen.
                if (csiParameters_.size() < maxParameterText) csiParameters_ += QChar(char16_t(c));
            } else if (c >= 0x40 && c <= 0x7E) {
                state_ = ParserState::ground;
                dispatchCSI(c);
            } else if (c == 0x1B) {
                state_ = ParserState::escape;
            }
            break;
        case ParserState::osc:
            // The text of the command is discarded; it ends at BEL or at ESC plus one more
            // character.
            if (c == 0x07)
                state_ = ParserState::ground;
            else if (c == 0x1B)
                state_ = ParserState::oscEscape;
            break;
        case ParserState::oscEscape:
        // One character is swallowed whatever it is: the backslash that closes an OSC, or the
        // letter that names a character set.
        case ParserState::designateCharset: state_ = ParserState::ground; break;
        }
    }
}

void TerminalScreen::ground(char32_t c) {
    switch (c) {
    case 0x08:
        if (cursorColumn_ > 0) --cursorColumn_;
        return;
    // Moves to the next multiple of 8 without writing cells: column 3 goes to 8, and 8 goes to 16.
    case 0x09: cursorColumn_ = std::min((cursorColumn_ / 8 + 1) * 8, maxColumns - 1); return;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        // A line feed also returns to the left edge, so "a\nb" needs no carriage return. ESC D
        // calls lineFeed() alone and keeps the column.
        cursorColumn_ = 0;
        lineFeed();
        return;
    case 0x0D: cursorColumn_ = 0; return;
    case 0x1B: state_ = ParserState::escape; return;
    default: break;
    }
    // The remaining controls leave no trace, including U+0080 to U+009F, so the one-character form
    // of CSI does not start a sequence.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return;
    putCharacter(c);
}

void TerminalScreen::escape(char32_t c) {
    // Set first, so an unknown character ends the sequence; the cases that open a longer one set
    // their own state afterwards.
    state_ = ParserState::ground;
    switch (c) {
    case U'(':
    case U')':
    case U'*':
    case U'+': state_ = ParserState::designateCharset; break;
    case U'7': saveCursor(); break;
    case U'8': restoreCursor(); break;
    case U'D': lineFeed(); break;
    case U'E':
        cursorColumn_ = 0;
        lineFeed();
        break;
    // On the top row the cursor stays where it is, because the move is clamped to the screen.
    case U'M': moveCursorToRow(Int(cursorRow_) - 1); break;
    case U'[':
        csiParameters_.clear();
        state_ = ParserState::csi;
        break;
    case U']': state_ = ParserState::osc; break;
    case U'c': reset(); break;
    default: break;
    }
}

// The row is an index into lines_, not a position on the screen, so whatever removes rows from the
// front has to shift or drop it.
void TerminalScreen::saveCursor() { savedCursor_ = SavedCursor{cursorRow_, cursorColumn_, style_}; }

void TerminalScreen::restoreCursor() {
    if (!savedCursor_) return;
    const SavedCursor saved = *savedCursor_;
    // The saved row may have scrolled off since; the clamp then puts the cursor on the top row.
    // The saved position is kept and can be restored again.
    moveCursorToRow(saved.row);
    cursorColumn_ = limitColumn(saved.column);
    style_ = saved.style;
}

// Takes an index into lines_. With screenTop_ 10 and 24 rows, 5 becomes 10 and 50 becomes 33;
// missing rows up to there are added.
void TerminalScreen::moveCursorToRow(Int row) {
    cursorRow_ = qsizetype(std::clamp<Int>(row, screenTop_, Int(screenTop_) + rows_ - 1));
    while (lines_.size() <= size_t(cursorRow_)) lines_.emplace_back();
}

void TerminalScreen::lineFeed() {
    ++cursorRow_;
    while (lines_.size() <= size_t(cursorRow_)) lines_.emplace_back();
    // Scrolling only moves the top: with 24 rows, stepping from row 23 to 24 sets screenTop_ to 1,
    // and row 0 becomes scrollback.
    if (cursorRow_ >= screenTop_ + rows_) screenTop_ = cursorRow_ - rows_ + 1;
    if (lines_.size() > size_t(maxLines_)) {
        // With a limit of 100 and 101 rows, the oldest row goes and the indices drop by 1, so they
        // still name the same rows.
        const qsizetype excess = qsizetype(lines_.size()) - maxLines_;
        lines_.erase(lines_.begin(), lines_.begin() + excess);
        cursorRow_ -= excess;
        screenTop_ = std::max<qsizetype>(screenTop_ - excess, 0);
        if (savedCursor_) savedCursor_->row = std::max<qsizetype>(savedCursor_->row - excess, 0);
    }
}

void TerminalScreen::putCharacter(char32_t c) {
    // Below U+0300 only the soft hyphen joins the character before it, and nothing is wide below U+1100.
    if (c >= 0x300 || c == 0xAD) {
        switch (u_charType(UChar32(c))) {
        case U_NON_SPACING_MARK:
        case U_COMBINING_SPACING_MARK:
        case U_ENCLOSING_MARK:
        // Format characters such as the zero-width joiner take no column; they are kept with the
        // character before them.
        case U_FORMAT_CHAR: combineMark(c); return;
        default: break;
        }
    }
    const int width = c >= 0x1100 && isWide(c) ? 2 : 1;
    // Text does not wrap: what no longer fits is dropped, including a wide character with a single
    // column left.
    if (cursorColumn_ + width > maxColumns) return;
    setCell(cursorColumn_, c, style_);
    // The second column of a wide character holds scalar 0, which the text output skips; it has
    // the same style, so both halves look alike.
    if (width == 2) setCell(cursorColumn_ + 1, 0, style_);
    cursorColumn_ += width;
}

void TerminalScreen::combineMark(char32_t c) {
    Row& row = cursorLine();
    const int last = cursorColumn_ - 1;
    if (last < 0 || size_t(last) >= row.size()) return;
    // The cell before the cursor may be the second half of a wide character, so the search goes
    // left to the cell that holds the character itself. A mark with nothing before it is dropped.
    for (int column = last; column >= 0; --column) {
        if (row[size_t(column)].scalar != 0) {
            appendScalar(row[size_t(column)].joined, c);
            return;
        }
    }
}

void TerminalScreen::setCell(int column, char32_t scalar, const Style& style) {
    Row& row = cursorLine();
    // Writing at column 10 of an empty row first creates ten default cells to its left.
    if (row.size() <= size_t(column)) row.resize(size_t(column) + 1);
    Cell& cell = row[size_t(column)];
    cell.scalar = scalar;
    // Otherwise the marks of the overwritten character would attach to the new one.
    cell.joined.clear();
    cell.style = style;
}

bool TerminalScreen::isWide(char32_t c) {
    static constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x1100, 0x115F}, {0x2E80, 0x303E}, {0x3041, 0x4DBF}, {0x4E00, 0x9FFF}, {0xA000, 0xA4CF},   {0xAC00, 0xD7A3},
        {0xF900, 0xFAFF}, {0xFE30, 0xFE4F}, {0xFF00, 0xFF60}, {0xFFE0, 0xFFE6}, {0x20000, 0x3FFFD},
    };
    for (const auto& [first, last] : ranges)
        if (c >= first && c <= last) return true;
    // Outside the ranges ICU decides: symbols shown as emoji by default take two columns, those
    // shown as text one.
    return u_hasBinaryProperty(UChar32(c), UCHAR_EMOJI_PRESENTATION);
}

void TerminalScreen::dispatchCSI(char32_t final) {
    if (!csiParameters_.isEmpty()) {
        const QChar first = csiParameters_.front();
        // Private sequences such as "?25l" are swallowed whole, since their final letter means
        // something else than in the cases below.
        if (first == u'?' || first == u'<' || first == u'=' || first == u'>') return;
    }
    const std::vector<Int> parameters = parameterList(csiParameters_);
    const Int p0 = parameters[0];
    // n is for counts and positions, where a missing, zero or negative value means 1. p0 stays as
    // sent for the erase modes, which give 0 a meaning of its own.
    const Int n = p0 >= 2 ? p0 : 1;
    switch (final) {
    case U'A': moveCursorToRow(saturatingSub(cursorRow_, n)); break;
    case U'B':
    case U'e': moveCursorToRow(saturatingAdd(cursorRow_, n)); break;
    case U'C':
    case U'a': cursorColumn_ = limitColumn(saturatingAdd(cursorColumn_, n)); break;
    case U'D': cursorColumn_ = limitColumn(saturatingSub(cursorColumn_, n)); break;
    case U'E':
        moveCursorToRow(saturatingAdd(cursorRow_, n));
        cursorColumn_ = 0;
        break;
    case U'F':
        moveCursorToRow(saturatingSub(cursorRow_, n));
        cursorColumn_ = 0;
        break;
    case U'G':
    // Columns are sent counting from 1. A missing value gives -1, which is clamped to 0, the same
    // column as for 1.
    case U'`': cursorColumn_ = limitColumn(saturatingSub(p0, 1)); break;
    // Converts a screen row counted from 1 into an index: with screenTop_ 10, "3d" goes to row 12.
    case U'd': moveCursorToRow(saturatingSub(saturatingAdd(screenTop_, n), 1)); break;
    case U'H':
    case U'f':
        moveCursorToRow(saturatingSub(saturatingAdd(screenTop_, n), 1));
        // "5;10H" gives column 9; without a second value the cursor goes to the left edge.
        cursorColumn_ = parameters.size() >= 2 ? limitColumn(saturatingSub(parameters[1], 1)) : 0;
        break;
    case U'J': eraseInDisplay(p0); break;
    case U'K': eraseInLine(p0); break;
    case U'P': deleteCharacters(n); break;
    case U'@': insertBlankCharacters(n); break;
    case U'X': eraseCharacters(n); break;
    case U'L': insertLines(n); break;
    case U'M': deleteLines(n); break;
    case U'm': selectGraphicRendition(parameters); break;
    case U's': saveCursor(); break;
    case U'u': restoreCursor(); break;
    default: break;
    }
}

void TerminalScreen::eraseInDisplay(Int mode) {
    switch (mode) {
    case 0: {
        Row& row = cursorLine();
        // Cutting the row is enough, since missing cells count as blank. The minimum keeps
        // resize() from lengthening a row that ends before the cursor.
        row.resize(std::min(row.size(), size_t(cursorColumn_)));
        lines_.erase(lines_.begin() + cursorRow_ + 1, lines_.end());
        break;
    }
    case 1:
        for (qsizetype r = screenTop_; r < cursorRow_; ++r) lines_[size_t(r)].clear();
        // The text right of the cursor has to keep its columns, so the cells are blanked and not
        // removed.
        blankRowPrefix(cursorLine(), cursorColumn_);
        break;
    case 2:
        // The rows are emptied but stay, and so do the cursor and the scrollback.
        for (size_t r = size_t(screenTop_); r < lines_.size(); ++r) lines_[r].clear();
        break;
    case 3:
        lines_.erase(lines_.begin(), lines_.begin() + screenTop_);
        // Must come before screenTop_ is zeroed: the cursor keeps its place on the screen once the
        // scrollback in front of it is gone. The saved cursor would point into the old numbering
        // and is dropped.
        cursorRow_ -= screenTop_;
        screenTop_ = 0;
        savedCursor_.reset();
        for (Row& row : lines_) row.clear();
        break;
    default: break;
    }
}

void TerminalScreen::eraseInLine(Int mode) {
    Row& row = cursorLine();
    switch (mode) {
    case 0: row.resize(std::min(row.size(), size_t(cursorColumn_))); break;
    case 1: blankRowPrefix(row, cursorColumn_); break;
    case 2: row.clear(); break;
    default: break;
    }
}

void TerminalScreen::blankRowPrefix(Row& row, int column) {
    if (row.empty()) return;
    // The cell under the cursor is included: column 2 blanks cells 0 to 2. A row that ends earlier
    // is blanked whole and not lengthened.
    const size_t last = std::min(size_t(column), row.size() - 1);
    std::fill(row.begin(), row.begin() + qsizetype(last) + 1, Cell{});
}

void TerminalScreen::deleteCharacters(Int count) {
    Row& row = cursorLine();
    const size_t from = size_t(cursorColumn_);
    if (from >= row.size()) return;
    // The cells behind move left: in "abcdef" with the cursor on "b", a count of 2 leaves "adef".
    // A count beyond the end removes the rest.
    const size_t to = size_t(std::min<Int>(saturatingAdd(cursorColumn_, count), Int(row.size())));
    row.erase(row.begin() + qsizetype(from), row.begin() + qsizetype(to));
}

void TerminalScreen::insertBlankCharacters(Int count) {
    Row& row = cursorLine();
    const size_t at = size_t(cursorColumn_);
    if (at >= row.size()) return;
    // The count is capped before inserting, so a huge parameter cannot allocate a huge row; what
    // is pushed past the last column is then cut off.
    row.insert(row.begin() + qsizetype(at), size_t(std::min<Int>(count, maxColumns)), Cell{});
    if (row.size() > size_t(maxColumns)) row.resize(size_t(maxColumns));
}

void TerminalScreen::eraseCharacters(Int count) {
    Row& row = cursorLine();
    const size_t from = size_t(cursorColumn_);
    if (from >= row.size()) return;
    const size_t to = size_t(std::min<Int>(saturatingAdd(cursorColumn_, count), Int(row.size())));
    // Unlike deleteCharacters(), the cells behind stay in place: "abcdef" becomes "a", two blanks,
    // "def".
    std::fill(row.begin() + qsizetype(from), row.begin() + qsizetype(to), Cell{});
}

void TerminalScreen::insertLines(Int count) {
    const qsizetype screenEnd = screenTop_ + rows_;
    // No more rows than lie between the cursor and the bottom: on a 24-row screen without
    // scrollback, row 22 takes at most 2. Rows pushed below the screen are lost.
    const Int inserted = std::min<Int>(count, screenEnd - cursorRow_);
    lines_.insert(lines_.begin() + cursorRow_, size_t(inserted), Row{});
    if (lines_.size() > size_t(screenEnd)) lines_.erase(lines_.begin() + screenEnd, lines_.end());
    cursorColumn_ = 0;
}

void TerminalScreen::deleteLines(Int count) {
    // The rows below move up. If the cursor's row and those after it all go, the loop puts an
    // empty row back under the cursor.
    const size_t to = size_t(std::min<Int>(saturatingAdd(cursorRow_, count), Int(lines_.size())));
    lines_.erase(lines_.begin() + cursorRow_, lines_.begin() + qsizetype(to));
    while (lines_.size() <= size_t(cursorRow_)) lines_.emplace_back();
    cursorColumn_ = 0;
}

// used tells the caller how many parameters after the 38 or 48 belong to the colour. In "38;5;196"
// it is 2, so 196 is not read as a code of its own. Missing components are 0 and others are
// clamped to 0 to 255; an unknown form gives no colour, which clears the current one.
std::optional<TerminalScreen::Color> TerminalScreen::extendedColor(const std::vector<Int>& parameters, size_t from,
                                                                   size_t& used) {
    auto component = [&](size_t at) {
        return at < parameters.size() ? std::uint8_t(std::clamp<Int>(parameters[at], 0, 255)) : std::uint8_t(0);
    };
    if (from >= parameters.size()) {
        used = 0;
        return std::nullopt;
    }
    switch (parameters[from]) {
    case 5: used = 2; return Color::indexed(component(from + 1));
    case 2: used = 4; return Color::rgb(component(from + 1), component(from + 2), component(from + 3));
    default: used = 1; return std::nullopt;
    }
}

// Codes apply from left to right on top of the current style, and an empty sequence arrives as a
// single 0, which resets it. The bright colours follow the eight basic ones in the palette: 90
// gives index 8 and 107 gives 15.
void TerminalScreen::selectGraphicRendition(const std::vector<Int>& parameters) {
    for (size_t i = 0; i < parameters.size(); ++i) {
        const Int v = parameters[i];
        size_t used = 0;
        if (v == 0)
            style_ = Style{};
        else if (v == 1)
            style_.bold = true;
        else if (v == 2)
            style_.dim = true;
        else if (v == 3)
            style_.italic = true;
        else if (v == 4)
            style_.underline = true;
        else if (v == 7)
            style_.inverse = true;
        else if (v == 9)
            style_.strikethrough = true;
        else if (v == 21 || v == 22)
            style_.bold = style_.dim = false;
        else if (v == 23)
            style_.italic = false;
        else if (v == 24)
            style_.underline = false;
        else if (v == 27)
            style_.inverse = false;
        else if (v == 29)
            style_.strikethrough = false;
        else if (v >= 30 && v <= 37)
            style_.foreground = Color::indexed(std::uint8_t(v - 30));
        else if (v == 38)
            style_.foreground = extendedColor(parameters, i + 1, used);
        else if (v == 39)
            style_.foreground.reset();
        else if (v >= 40 && v <= 47)
            style_.background = Color::indexed(std::uint8_t(v - 40));
        else if (v == 48)
            style_.background = extendedColor(parameters, i + 1, used);
        else if (v == 49)
            style_.background.reset();
        else if (v >= 90 && v <= 97)
            style_.foreground = Color::indexed(std::uint8_t(v - 82));
        else if (v >= 100 && v <= 107)
            style_.background = Color::indexed(std::uint8_t(v - 92));
        // May step past the end when a colour is cut short; the loop condition then ends it.
        i += used;
    }
}

// Only the end is trimmed; leading blanks stay because they are the indentation.
std::pair<size_t, size_t> TerminalScreen::trimmedCells(const Row& row) {
    size_t end = row.size();
    while (end > 0 && !isSignificant(row[end - 1])) --end;
    return {0, end};
}

// Blank rows are dropped at the top and bottom but kept in between. If nothing is visible, both
// indices equal the number of rows and the range is empty.
std::pair<size_t, size_t> TerminalScreen::contentRows() const {
    size_t first = 0;
    while (first < lines_.size() && trimmedCells(lines_[first]).second == 0) ++first;
    size_t end = lines_.size();
    while (end > first && trimmedCells(lines_[end - 1]).second == 0) --end;
    return {first, end};
}

QList<QList<TerminalScreen::Run>> TerminalScreen::styledLines() const {
    const auto [first, end] = contentRows();
    QList<QList<Run>> result;
    result.reserve(qsizetype(end - first));
    for (size_t r = first; r < end; ++r) {
        const Row& row = lines_[r];
        QList<Run> runs;
        for (size_t c = 0, last = trimmedCells(row).second; c < last; ++c) {
            const Cell& cell = row[c];
            // Skipped before the style is compared, so the second half of a wide character cannot
            // open an empty run.
            if (cell.scalar == 0) continue;
            if (runs.isEmpty() || !(runs.last().style == cell.style)) runs.append(Run{QString(), cell.style});
            QString& text = runs.last().text;
            appendScalar(text, cell.scalar);
            text += cell.joined;
        }
        // A blank row between others adds an empty list, so the entries match the lines of
        // plainText() one to one.
        result.append(std::move(runs));
    }
    return result;
}

QString TerminalScreen::plainText() const {
    const auto [first, end] = contentRows();
    QString text;
    for (size_t r = first; r < end; ++r) {
        // Written before each row but the first, so the text does not end in a line break.
        if (r != first) text += u'\n';
        const Row& row = lines_[r];
        for (size_t c = 0, last = trimmedCells(row).second; c < last; ++c) {
            if (row[c].scalar != 0) appendScalar(text, row[c].scalar);
            text += row[c].joined;
        }
    }
    return text;
}

}  // namespace plix
