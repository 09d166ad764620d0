/*
 * Draws the SVG onto a transparent pixmap, then replaces its colours and keeps its alpha.
 */
#include "platform/ui/TemplateImage.h"

#include <QPainter>
#include <QSvgRenderer>

namespace platform::ui {

QPixmap templateImage(const QString& svgPath, int size, const QColor& color, qreal devicePixelRatio) {
    QPixmap pixmap(QSize(size, size) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // A new pixmap's content is undefined, and the later SourceIn fill tints whatever has alpha,
    // so it must start empty.
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(svgPath);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, QRectF(0, 0, size, size));
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(QRectF(0, 0, size, size), color);
    return pixmap;
}

}  // namespace platform::ui
