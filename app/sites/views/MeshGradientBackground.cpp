#include "app/sites/views/MeshGradientBackground.h"

#include <QPainter>
#include <QRadialGradient>

namespace plix {

MeshGradientBackground::MeshGradientBackground(Options options, double opacity, QWidget* parent)
    : QWidget(parent), options_(options), opacity_(opacity) {
    setObjectName(QStringLiteral("MeshGradientBackground"));
    setAutoFillBackground(false);
}

void MeshGradientBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Window));
    p.setOpacity(opacity_);
    p.setPen(Qt::NoPen);
    // Four spots, warm to cool, each fading out over most of the window.
    struct Spot {
        double x, y, reach;
        QColor colour;
    };
    const Spot spots[] = {{0.1, 0.05, 0.75, QColor(255, 168, 140)},
                          {0.9, 0.1, 0.7, QColor(168, 190, 255)},
                          {0.2, 0.95, 0.8, QColor(190, 235, 214)},
                          {0.85, 0.9, 0.75, QColor(226, 196, 255)}};
    const double size = std::max(width(), height());
    for (const Spot& spot : spots) {
        const QPointF centre(spot.x * width(), spot.y * height());
        QRadialGradient gradient(centre, spot.reach * size);
        QColor inner = spot.colour, outer = spot.colour;
        inner.setAlphaF(0.55f);
        outer.setAlphaF(0);
        gradient.setColorAt(0, inner);
        gradient.setColorAt(1, outer);
        p.setBrush(gradient);
        p.drawRect(rect());
    }
}

}  // namespace plix
