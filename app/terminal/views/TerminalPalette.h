#pragma once
// How terminal output is coloured: the palette of the screen model's colours and the text format of a styled run,
// each in the light or the dark appearance.
#include <QColor>
#include <QFont>
#include <QPalette>
#include <QTextCharFormat>

#include "app/terminal/TerminalScreen.h"

namespace plix {

// Dark when the palette's window colour is dark: Qt 6.4 gives no colour-scheme hint, the palette is what is drawn.
bool isDarkAppearance(const QPalette& palette);

// The three colours of the terminal look that change with the appearance; made once, then shared.
struct TerminalAppearanceColors {
    QColor defaultText;
    QColor yellow;
    QColor brightBlack;
};
const TerminalAppearanceColors& terminalAppearanceColors(bool dark);

// A palette colour; black and white (0, 7 and 15) are drawn in the default text colour unless the other colour
// of the run's pair is present.
QColor terminalColor(const TerminalScreen::Color& color, bool partnerPresent, bool dark);

// The format of one run: the font at its weight and slant, colours (inverse and dim applied), lines.
// textBackground is the colour an inverse run without colours is drawn in.
QTextCharFormat terminalRunFormat(const TerminalScreen::Style& style, const QFont& font, bool dark,
                                  const QColor& textBackground);

// The system monospaced font at a size in points.
QFont terminalFont(qreal pointSize);

}  // namespace plix
