#pragma once
// The look the integrations' popovers share: the font sizes of the text roles, the secondary colour, centred
// labels, link-style and prominent buttons, a small spinner.
#include <QColor>
#include <QPointer>
#include <QString>

class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace plix::popover {

constexpr int captionSize = 10, calloutSize = 12, bodySize = 13, headlineSize = 13, title3Size = 15, title2Size = 22;

QColor secondary(const QWidget* widget);
// The primary text colour at the opacity: tertiary and quaternary shades.
QColor shade(const QWidget* widget, float opacity);
QLabel* text(const QString& content, int pixelSize, QWidget* parent);
QLabel* secondaryText(const QString& content, QWidget* parent);
QPushButton* linkButton(const QString& title, QWidget* parent);
QPushButton* prominentButton(const QString& title, QWidget* parent, bool large);
QWidget* spinner(QWidget* parent);
QLabel* colored(QLabel* label, const QColor& color);
// A new page for a view that rebuilds its content: the shown one goes once the event loop is back, the new one
// (with its column of that spacing, in `column`) becomes the shown one.
QWidget* freshPage(QPointer<QWidget>& shown, QWidget* parent, int spacing, QVBoxLayout*& column);

}  // namespace plix::popover
