#include "app/newsite/views/WizardStyle.h"

namespace plix {

const QColor& wizardAccentColor() {
    static const QColor accent = QColor::fromRgbF(0.976f, 0.200f, 0.169f, 1.0f);
    return accent;
}

QPushButton* makeWizardButton(const QString& text, bool primary, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setProperty("wizardPrimary", primary);
    const QColor label = primary ? QColor(Qt::white) : button->palette().color(QPalette::WindowText);
    QColor fill = primary ? wizardAccentColor() : button->palette().color(QPalette::WindowText);
    if (!primary) fill.setAlphaF(0.07f);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; background-color: %2; border: none; border-radius: 9px;"
                                         " padding: 7px 16px; font-weight: %3; }"
                                         "QPushButton:pressed { background-color: %4; }")
                              .arg(label.name(QColor::HexArgb), fill.name(QColor::HexArgb), primary ? "600" : "500",
                                   (primary ? fill.darker(115) : QColor(fill.red(), fill.green(), fill.blue(), 36)).name(QColor::HexArgb)));
    if (primary) button->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return));
    return button;
}

bool isPrimaryWizardButton(const QPushButton& button) { return button.property("wizardPrimary").toBool(); }

}  // namespace plix
