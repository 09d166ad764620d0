#pragma once
// An SVG drawn as a template image: its shape filled with one colour, size × size points at the pixel ratio.
#include <QColor>
#include <QPixmap>
#include <QString>

namespace platform::ui {

QPixmap templateImage(const QString& svgPath, int size, const QColor& color, qreal devicePixelRatio = 1);

}  // namespace platform::ui
