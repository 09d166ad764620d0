#pragma once
// Small widgets the views build again and again: lines between parts, secondary text, busy bars, scrolling columns
// and dots. Each gives the look every view shares; a view adds what is its own (an object name, a margin).
#include <QColor>
#include <QPalette>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <optional>

class QFrame;
class QLabel;
class QProgressBar;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace platform::ui {

// A line across (horizontal) or down (vertical) the layout it sits in. Without a colour role it is the style's
// sunken line; with one, a plain line in that role's colour, which follows the palette.
QFrame* divider(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal,
                std::optional<QPalette::ColorRole> role = std::nullopt);

// A line 1 px thick filled with one colour, for lines fainter than any palette role. It is as long as its layout
// makes it; its colour is the one given, whatever the palette does later.
QWidget* hairline(const QColor& color, QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

// A label in the secondary text colour: its foreground is the palette's placeholder text, so it follows the palette.
// A pixel size above 0 sets its font's size; 0 keeps the font it inherits.
QLabel* secondaryLabel(const QString& text, QWidget* parent = nullptr, int pixelSize = 0);

// A busy bar of a fixed size: a progress bar without range or text, which the style animates.
QProgressBar* spinner(QSize size, QWidget* parent = nullptr);

// A scroll area without a frame that scrolls down only: what it shows is as wide as the area.
QScrollArea* scrollArea(QWidget* parent = nullptr);

// A scroll area as above showing a column: the layout of its widget, without margins or spacing.
struct ScrollColumn {
    QScrollArea* area;
    QWidget* content;
    QVBoxLayout* column;
};
ScrollColumn scrollColumn(QWidget* parent = nullptr);

// A filled circle of the colour, side by side points, on a transparent ground, drawn for the device pixel ratio.
QPixmap circlePixmap(int side, const QColor& color, qreal ratio = 1);

}  // namespace platform::ui
