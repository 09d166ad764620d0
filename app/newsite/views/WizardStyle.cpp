/*
 * Builds the shared look of the wizard's panes: flat buttons styled by a generated style sheet,
 * small and secondary labels, a busy bar, and fonts and colours derived from those a widget
 * already has. The functions work independently and keep no state beyond the accent colour in a
 * function-local static and the property that marks a button's kind. Palette colours are read at
 * the moment of the call, so a later palette change does not restyle a button or label made before
 * it.
 */
#include "app/newsite/views/WizardStyle.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QProgressBar>

namespace plix {

const QColor& wizardAccentColor() {
    static const QColor accent = QColor::fromRgbF(0.976f, 0.200f, 0.169f, 1.0f);
    return accent;
}

QPushButton* makeWizardButton(const QString& text, bool primary, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The kind is stored as a dynamic property, which isPrimaryWizardButton reads back; a button
    // without it yields an invalid variant and so counts as not primary.
    button->setProperty("wizardPrimary", primary);
    const QColor label = primary ? QColor(Qt::white) : button->palette().color(QPalette::WindowText);
    QColor fill = primary ? wizardAccentColor() : button->palette().color(QPalette::WindowText);
    if (!primary) fill.setAlphaF(0.07f);
    // A disabled button keeps its look at half strength.
    QColor dimLabel = label, dimFill = fill;
    // The factors multiply the alpha already there: a secondary fill of 0.07 becomes about 0.03,
    // not 0.45.
    dimLabel.setAlphaF(label.alphaF() * 0.5f);
    dimFill.setAlphaF(fill.alphaF() * 0.45f);
    // HexArgb keeps the alpha that the plain name() would drop. Pressing darkens a primary fill,
    // while a secondary one goes to alpha 36 of 255, about 14% or twice its resting strength.
    button->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background-color: %2; border: none; border-radius: 9px;"
                       " padding: 7px 16px; font-weight: %3; }"
                       "QPushButton:pressed { background-color: %4; }"
                       "QPushButton:disabled { color: %5; background-color: %6; }")
            .arg(label.name(QColor::HexArgb), fill.name(QColor::HexArgb), primary ? "600" : "500",
                 (primary ? fill.darker(115) : QColor(fill.red(), fill.green(), fill.blue(), 36)).name(QColor::HexArgb),
                 dimLabel.name(QColor::HexArgb), dimFill.name(QColor::HexArgb)));
    if (primary) button->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    return button;
}

bool isPrimaryWizardButton(const QPushButton& button) { return button.property("wizardPrimary").toBool(); }

QColor secondaryTextColor() { return QApplication::palette().color(QPalette::PlaceholderText); }

void makeCaption(QLabel* label) {
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
}

void makeSecondary(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, secondaryTextColor());
    label->setPalette(palette);
}

QProgressBar* makeBusyIndicator() {
    auto* bar = new QProgressBar;
    // An empty range from 0 to 0 is what makes Qt animate the bar instead of showing a share done.
    // The bar has no parent yet, so the caller has to place it in a layout or give it one.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setMaximumWidth(120);
    bar->setMaximumHeight(8);
    return bar;
}

QFont sizedFont(QFont font, int pixels, QFont::Weight weight) {
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QColor primaryColor(const QWidget& widget, double opacity) {
    QColor color = widget.palette().color(QPalette::WindowText);
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

QString withHomeAbbreviated(const QString& path) {
    const QString home = QDir::homePath();
    // A home of "/" would turn every separator into "~".
    if (home.isEmpty() || home == QLatin1String("/")) return path;
    QString shown = path;
    return shown.replace(home, QStringLiteral("~"));
}

}  // namespace plix
