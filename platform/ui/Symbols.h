#pragma once
// System symbol names as the interface asks for them, drawn from the desktop's icon theme (Adwaita's symbolic
// icons when the desktop names none), tinted to the colour the view wants.
#include <QColor>
#include <QPixmap>
#include <QString>

namespace platform::ui {

// The icon-theme name a symbol is drawn with; empty for a symbol the table does not hold.
QString themeIconName(const QString& symbol);
// The symbol at size × size device-independent pixels in the colour; a null pixmap when the theme lacks it.
QPixmap symbolPixmap(const QString& symbol, int size, const QColor& color, qreal devicePixelRatio = 1);

}  // namespace platform::ui
