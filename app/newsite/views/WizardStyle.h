#pragma once
// The add-site wizard's shared look: its accent colour and its two kinds of buttons.
#include <QColor>
#include <QFont>
#include <QPushButton>

class QLabel;
class QProgressBar;

namespace plix {

// sRGB 0.976, 0.200, 0.169 at full opacity: icons, badges and primary buttons.
const QColor& wizardAccentColor();

// A flat button whose whole label is the clickable area: primary (white semibold on the accent colour,
// answering Ctrl+Return) or secondary (medium weight on the text colour at 7% opacity, no shortcut).
QPushButton* makeWizardButton(const QString& text, bool primary, QWidget* parent);
bool isPrimaryWizardButton(const QPushButton& button);

// Caption size (0.85 of the label's font) and the secondary text colour, as the panes' small print uses them.
void makeCaption(QLabel* label);
void makeSecondary(QLabel* label);
QColor secondaryTextColor();
// The small indeterminate bar the panes show while they wait.
QProgressBar* makeBusyIndicator();
// The font at a size in pixels (the wizard's point sizes) and a weight.
QFont sizedFont(QFont font, int pixels, QFont::Weight weight = QFont::Normal);
// The widget's text colour at an opacity.
QColor primaryColor(const QWidget& widget, double opacity = 1);
// A path with the home folder written as "~" wherever it occurs.
QString withHomeAbbreviated(const QString& path);

}  // namespace plix
