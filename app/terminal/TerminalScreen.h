#pragma once
// A terminal without a fixed width for the output of command-line tools: their colours, carriage returns, cursor
// moves and erases become rows of styled cells, and the rest of the xterm control language (private modes, OSC
// strings, character sets, the bell) is consumed without effect. Rows hold at most 2048 cells and never wrap; a
// fixed number of screen rows is addressed by the cursor, and rows that scrolled off the top are kept up to a bound.
// A plain value: its owner calls it from one thread at a time.
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace plix {

class TerminalScreen {
public:
    struct Color {
        enum class Kind : std::uint8_t { indexed, rgb };
        Kind kind = Kind::indexed;
        std::uint8_t index = 0;  // indexed
        std::uint8_t red = 0, green = 0, blue = 0;  // rgb

        static constexpr Color indexed(std::uint8_t index) { return {Kind::indexed, index, 0, 0, 0}; }
        static constexpr Color rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
            return {Kind::rgb, 0, red, green, blue};
        }
        bool operator==(const Color&) const = default;
    };

    struct Style {
        std::optional<Color> foreground;  // none: the view's default text colour
        std::optional<Color> background;  // none: no background
        bool bold = false, dim = false, italic = false, underline = false, inverse = false, strikethrough = false;
        bool operator==(const Style&) const = default;
    };

    // One column: a scalar with the marks joined to it, " " for a blank, nothing for the right half of a wide
    // character. Kept as the first scalar and the rest, so that writing plain text allocates nothing per cell.
    struct Cell {
        char32_t scalar = U' ';  // 0: the right half of a wide character
        QString joined;  // marks and format characters joined to it
        Style style;

        QString text() const;
        bool isBlank() const { return scalar == U' ' && joined.isEmpty(); }
        bool operator==(const Cell&) const = default;
    };

    struct Run {
        QString text;
        Style style;
        bool operator==(const Run&) const = default;
    };

    enum class ParserState { ground, escape, csi, osc, oscEscape, designateCharset };

    struct SavedCursor {
        qsizetype row;
        int column;
        Style style;
        bool operator==(const SavedCursor&) const = default;
    };

    using Row = std::vector<Cell>;

    static constexpr int maxColumns = 2048;
    // What a CSI sequence may collect before its final character; the rest is dropped.
    static constexpr qsizetype maxParameterText = 256;

    TerminalScreen(int rows, int maxLines);

    // Processes the text's scalars in order; a sequence cut between two calls completes in the next.
    void feed(const QString& text);
    // The rows from the first to the last that shows something, each as runs of one style.
    QList<QList<Run>> styledLines() const;
    QString plainText() const;

    int rows() const { return rows_; }
    int maxLines() const { return maxLines_; }
    const std::deque<Row>& lines() const { return lines_; }
    qsizetype screenTop() const { return screenTop_; }
    qsizetype cursorRow() const { return cursorRow_; }
    int cursorColumn() const { return cursorColumn_; }
    const Style& style() const { return style_; }
    const std::optional<SavedCursor>& savedCursor() const { return savedCursor_; }
    ParserState state() const { return state_; }

private:
    void ground(char32_t c);
    void escape(char32_t c);
    void reset();
    void saveCursor();
    void restoreCursor();
    void putCharacter(char32_t c);
    void combineMark(char32_t c);
    void setCell(int column, char32_t scalar, const Style& style);
    static bool isWide(char32_t c);
    void lineFeed();
    void moveCursorToRow(std::int64_t row);
    void dispatchCSI(char32_t final);
    void eraseInDisplay(std::int64_t mode);
    void eraseInLine(std::int64_t mode);
    void deleteCharacters(std::int64_t count);
    void insertBlankCharacters(std::int64_t count);
    void eraseCharacters(std::int64_t count);
    void insertLines(std::int64_t count);
    void deleteLines(std::int64_t count);
    static void blankRowPrefix(Row& row, int column);
    void selectGraphicRendition(const std::vector<std::int64_t>& parameters);
    static std::optional<Color> extendedColor(const std::vector<std::int64_t>& parameters, size_t from, size_t& used);
    // First and one past the last content row; equal when there is none.
    std::pair<size_t, size_t> contentRows() const;
    static std::pair<size_t, size_t> trimmedCells(const Row& row);
    Row& cursorLine() { return lines_[size_t(cursorRow_)]; }

    int rows_;
    int maxLines_;
    // The oldest row leaves at the front at every line feed past the bound: a deque keeps that cheap.
    std::deque<Row> lines_;
    qsizetype screenTop_ = 0;
    qsizetype cursorRow_ = 0;
    int cursorColumn_ = 0;
    Style style_;
    std::optional<SavedCursor> savedCursor_;
    ParserState state_ = ParserState::ground;
    QString csiParameters_;
};

}  // namespace plix
