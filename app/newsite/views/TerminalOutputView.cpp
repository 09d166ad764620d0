/*
 * Shows a terminal screen's styled runs as read-only, selectable text. Each setLines call replaces
 * the whole document, passing every run's style through terminalFormat, which resolves colours
 * through terminalColor. Default colours come from the widget's palette at that moment, so a
 * palette change reaches the text only with the next setLines.
 */
#include "app/newsite/views/TerminalOutputView.h"

#include <QFontDatabase>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace plix {

namespace {

// The sixteen colours as the common terminals show them.
constexpr QRgb basicColors[16] = {0x000000, 0xcd3131, 0x0dbc79, 0xe5e510, 0x2472c8, 0xbc3fbc, 0x11a8cd, 0xe5e5e5,
                                  0x666666, 0xf14c4c, 0x23d18b, 0xf5f543, 0x3b8eea, 0xd670d6, 0x29b8db, 0xffffff};

}  // namespace

QColor terminalColor(const TerminalScreen::Color& color) {
    if (color.kind == TerminalScreen::Color::Kind::rgb) return QColor(color.r, color.g, color.b);
    const int index = std::clamp(color.index, 0, 255);
    if (index < 16) return QColor(basicColors[index]);
    if (index >= 232) {
        // The grey ramp runs from 8 at index 232 to 238 at index 255.
        const int level = 8 + (index - 232) * 10;
        return QColor(level, level, level);
    }
    // The 6x6x6 cube holds red, green and blue as base-6 digits: index 208 gives 192, digits 5, 2,
    // 0, so the colour is (255, 135, 0).
    const int cube = index - 16;
    const auto level = [](int step) { return step == 0 ? 0 : 55 + step * 40; };
    return QColor(level(cube / 36), level(cube / 6 % 6), level(cube % 6));
}

QTextCharFormat terminalFormat(const TerminalScreen::Style& style, const QColor& foreground, const QColor& background) {
    QColor fg = style.foreground ? terminalColor(*style.foreground) : foreground;
    QColor bg = style.background ? terminalColor(*style.background) : QColor(Qt::transparent);
    if (style.inverse) {
        const QColor swapped = fg;
        // Without a background of its own the run's bg is transparent, which would hide the
        // swapped text, so the caller's background stands in.
        fg = style.background ? bg : background;
        bg = swapped;
    }
    // Dimming follows the swap so that it fades the glyphs and not the block behind them.
    if (style.dim) fg.setAlphaF(fg.alphaF() * 0.6);
    QTextCharFormat format;
    format.setForeground(fg);
    if (bg.alpha() > 0) format.setBackground(bg);
    if (style.bold) format.setFontWeight(QFont::Bold);
    format.setFontItalic(style.italic);
    format.setFontUnderline(style.underline);
    format.setFontStrikeOut(style.strikethrough);
    return format;
}

TerminalOutputView::TerminalOutputView(qreal fontSize, QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(fontSize);
    setFont(font);
    QPalette colors = palette();
    colors.setColor(QPalette::Base, Qt::transparent);
    setPalette(colors);
    viewport()->setAutoFillBackground(false);
}

void TerminalOutputView::setLines(const QList<QList<TerminalScreen::Run>>& lines) {
    QScrollBar* bar = verticalScrollBar();
    // Read before clear(), which resets the bar. Output that fits has value and maximum equal, so
    // it counts as at the end and is followed once it grows.
    const bool atEnd = bar->value() >= bar->maximum();
    const int kept = bar->value();
    const QColor foreground = palette().color(QPalette::Text);
    // Window and not Base, which the constructor made transparent.
    const QColor background = palette().color(QPalette::Window);
    clear();
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    bool first = true;
    for (const auto& line : lines) {
        // An empty document already has one block, so only later lines add one.
        if (!first) cursor.insertBlock();
        first = false;
        for (const TerminalScreen::Run& run : line) cursor.insertText(run.text, terminalFormat(run.style, foreground, background));
    }
    cursor.endEditBlock();
    // Set after the edit block ends, when the bar's range covers the new text; a kept position
    // beyond shorter text is clamped.
    bar->setValue(atEnd ? bar->maximum() : kept);
}

}  // namespace plix
