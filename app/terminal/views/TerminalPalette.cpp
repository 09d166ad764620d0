/*
 * Turns the screen model's colours and styles into Qt colours and text formats. A run's two
 * colours are resolved separately by terminalColor, then terminalRunFormat applies inverse and,
 * after it, dim. The result depends on the dark flag the caller passes in, which isDarkAppearance
 * can derive from a palette.
 */
#include "app/terminal/views/TerminalPalette.h"

#include <QFontDatabase>

#include "platform/ui/NamedColor.h"

namespace plix {

namespace {

QColor grey(qreal white) { return QColor::fromRgbF(float(white), float(white), float(white)); }

// The name must be one systemColor knows: its result is dereferenced at once.
QColor systemColorOf(const char* name, bool dark) {
    return *platform::ui::systemColor(QString::fromLatin1(name), dark);
}

// Level 0 is black, every further step of the cube 40 brighter from 95.
int cubeLevel(int step) { return step == 0 ? 0 : 55 + 40 * step; }

}  // namespace

bool isDarkAppearance(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

const TerminalAppearanceColors& terminalAppearanceColors(bool dark) {
    // Both sets are made on the first call, whichever is asked for, and stay unchanged after.
    static const TerminalAppearanceColors light{grey(0.16), QColor::fromRgbF(0.68f, 0.5f, 0.0f), grey(0.45)};
    static const TerminalAppearanceColors darkColors{grey(0.88), systemColorOf("yellow", true), grey(0.6)};
    return dark ? darkColors : light;
}

QColor terminalColor(const TerminalScreen::Color& color, bool partnerPresent, bool dark) {
    if (color.kind == TerminalScreen::Color::Kind::rgb) return QColor(color.red, color.green, color.blue);
    const TerminalAppearanceColors& colors = terminalAppearanceColors(dark);
    const int index = color.index;
    switch (index) {
    case 0: return partnerPresent ? QColor(Qt::black) : colors.defaultText;
    case 1:
    case 9: return systemColorOf("red", dark);
    case 2:
    case 10: return systemColorOf("green", dark);
    case 3:
    case 11: return colors.yellow;
    case 4:
    case 12: return systemColorOf("blue", dark);
    case 5:
    case 13: return systemColorOf("purple", dark);
    case 6:
    case 14: return systemColorOf("cyan", dark);
    case 7:
    case 15: return partnerPresent ? QColor(Qt::white) : colors.defaultText;
    case 8: return colors.brightBlack;
    default: break;
    }
    if (index >= 232) {
        const int level = 8 + 10 * (index - 232);
        return QColor(level, level, level);
    }
    // 16 to 231 are a 6x6x6 cube with red as the highest digit: 208 gives n = 192, steps 5, 2 and
    // 0, so the colour (255, 135, 0).
    const int n = index - 16;
    return QColor(cubeLevel(n / 36), cubeLevel(n / 6 % 6), cubeLevel(n % 6));
}

QTextCharFormat terminalRunFormat(const TerminalScreen::Style& style, const QFont& font, bool dark,
                                  const QColor& textBackground) {
    QFont runFont = font;
    runFont.setWeight(style.bold ? QFont::Bold : QFont::Normal);
    runFont.setItalic(style.italic);
    QColor foreground = style.foreground ? terminalColor(*style.foreground, style.background.has_value(), dark)
                                         : terminalAppearanceColors(dark).defaultText;
    std::optional<QColor> background;
    if (style.background) background = terminalColor(*style.background, false, dark);
    // The swap comes after both colours are resolved, so black and white are chosen by the pair as
    // given, not as drawn.
    if (style.inverse) {
        if (background) {
            std::swap(foreground, *background);
        } else {
            background = foreground;
            foreground = textBackground;
        }
    }
    // Dim comes after inverse and so fades the colour the glyphs are drawn in, leaving the
    // background as it is.
    if (style.dim) foreground.setAlphaF(foreground.alphaF() * 0.55f);
    QTextCharFormat format;
    format.setFont(runFont, QTextCharFormat::FontPropertiesAll);
    format.setForeground(foreground);
    if (background) format.setBackground(*background);
    // Set after the font, whose own underline and strike-out would otherwise overwrite them.
    format.setFontUnderline(style.underline);
    format.setFontStrikeOut(style.strikethrough);
    return format;
}

QFont terminalFont(qreal pointSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(pointSize);
    return font;
}

}  // namespace plix
