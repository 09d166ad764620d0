#pragma once
// The least terminal that renders a child's output for the add-site wizard: printable text in the current style,
// carriage return and line feed, cursor moves, erases and the SGR styles. Lines beyond the cap are dropped from
// the top; a line holds at most 2048 columns.
#include <QList>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>
#include <variant>
#include <vector>

namespace plix {

class TerminalScreen {
public:
    struct Color {
        enum class Kind { indexed, rgb };
        Kind kind = Kind::indexed;
        int index = 0;  // indexed: 0 to 255
        std::uint8_t r = 0, g = 0, b = 0;
        static Color indexedColor(int i) { return {Kind::indexed, i, 0, 0, 0}; }
        static Color rgbColor(int r, int g, int b) { return {Kind::rgb, 0, std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)}; }
        bool operator==(const Color&) const = default;
    };
    struct Style {
        std::optional<Color> foreground;
        std::optional<Color> background;
        bool bold = false, dim = false, italic = false, underline = false, inverse = false, strikethrough = false;
        bool operator==(const Style&) const = default;
    };
    struct Run {
        QString text;
        Style style;
        bool operator==(const Run&) const = default;
    };

    static constexpr int maxColumns = 2048;

    TerminalScreen(int rows, int maxLines);

    void feed(const QString& text);
    QList<QList<Run>> styledLines() const;
    QString plainText() const;

private:
    // One code point a cell (0 for none), so that writing a character allocates nothing.
    struct Cell {
        char32_t character = U' ';
        Style style;
    };
    enum class State { ground, escape, csi, osc, oscEscape, charset };

    void put(char32_t character);
    void lineFeed();
    void ensureRow(int row);
    void dropOldLines();
    int screenTop() const;
    void runCsi(QChar final);
    void applySgr(const std::vector<int>& params);
    void eraseInLine(int mode);
    void eraseInDisplay(int mode);
    std::vector<int> params() const;

    int rows_;
    int maxLines_;
    // Dropping the oldest line must not move the other 999.
    std::deque<std::vector<Cell>> lines_{1};
    int row_ = 0;  // index into lines_
    int column_ = 0;
    Style style_;
    State state_ = State::ground;
    QString sequence_;
    QChar pendingHigh_;
};

}  // namespace plix
