/*
 * Paints drifting colour plumes, an inner glow and a centred image into an off-screen layer, then
 * copies the layer to the widget. Each frame is computed afresh from the elapsed time and the
 * parameters, so nothing carries over between frames. Showing the widget starts the repaint timer
 * and hiding it stops it, while the clock runs on from construction.
 */
#include "app/newsite/views/GemSmokeView.h"

#include <QPainter>
#include <QRadialGradient>

#include <cmath>

namespace plix {

namespace {

// Only alpha is scaled and clamped: 0.85 at a scale of 0.65 gives about 0.55.
QColor colorOf(const SmokeColor& c, double alphaScale = 1) {
    return QColor::fromRgbF(c[0], c[1], c[2], float(std::clamp(c[3] * alphaScale, 0.0, 1.0)));
}

}  // namespace

// A function-local static, built on the first call and then shared by reference.
const GemSmokeParameters& GemSmokeParameters::defaults() {
    static const GemSmokeParameters shared = [] {
        GemSmokeParameters p;
        p.colors = {{0.976f, 0.200f, 0.169f, 1}, {1.0f, 0.52f, 0.24f, 1}, {0.78f, 0.12f, 0.36f, 1}, {0.98f, 0.74f, 0.42f, 1}};
        p.colorBack = {0, 0, 0, 0};
        p.colorInner = {1.0f, 0.86f, 0.80f, 0.85f};
        p.innerDistortion = 0.6f;
        p.outerDistortion = 0.45f;
        p.outerGlow = 0.5f;
        p.innerGlow = 0.65f;
        p.offset = 0;
        p.angle = 0;
        p.size = 0.8f;
        p.scale = 1.0f;
        p.speed = 1.0f;
        return p;
    }();
    return shared;
}

GemSmokeView::GemSmokeView(QImage image, GemSmokeParameters parameters, std::optional<QString> textureResourceName,
                           QWidget* parent)
    : QWidget(parent), image_(std::move(image)), parameters_(std::move(parameters)), texture_(std::move(textureResourceName)) {
    setAttribute(Qt::WA_TranslucentBackground);
    // About 30 frames a second; the timer itself starts in showEvent.
    frames_.setInterval(33);
    connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    clock_.start();
}

// An empty list turns the fade off. Positions run from 0 at the top to 1 at the bottom.
void GemSmokeView::setVerticalMask(QList<std::pair<double, double>> stops) {
    mask_ = std::move(stops);
    update();
}

void GemSmokeView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    frames_.start();
}

void GemSmokeView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    frames_.stop();
}

void GemSmokeView::paintEvent(QPaintEvent*) {
    // Sized in device pixels, so 150 by 100 at a ratio of 2 gives 300 by 200. Setting the ratio on
    // the image lets the drawing below stay in widget coordinates.
    QImage layer(size() * devicePixelRatioF(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(devicePixelRatioF());
    layer.fill(colorOf(parameters_.colorBack));
    {
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        const QPointF centre(width() / 2.0, height() / 2.0);
        // The base length for all smoke: a 200 by 120 widget with size 0.8 and scale 1 gives 120 *
        // 0.5 * 1 * 2 * 0.8 = 96.
        const double reach = std::min(width(), height()) * 0.5 * std::max(0.1f, parameters_.scale) * 2 * parameters_.size;
        const double t = clock_.elapsed() / 1000.0 * parameters_.speed;
        const int count = int(parameters_.colors.size());
        // Plumes on slow orbits; the distortions stretch and wobble them.
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < count; ++i) {
                // Spreads the colours evenly round the circle and turns each round a little
                // further. Four colours sit 90 degrees apart, and each round adds 0.37 of that,
                // about 33 degrees.
                const double phase = (i + round * 0.37) / std::max(1, count) * 2 * M_PI + parameters_.angle * M_PI / 180;
                const double wobble = 1 + parameters_.outerDistortion * 0.5 * std::sin(t * 0.9 + i * 1.7 + round);
                // Before the wobble, a reach of 96 puts the three rounds at about 43, 67 and 91;
                // the 1.5 and 0.6 below flatten the circle into a wide ellipse.
                const double orbit = reach * (0.45 + 0.25 * round) * wobble;
                const QPointF at = centre + QPointF(std::cos(phase + t * (0.25 + 0.07 * round)) * orbit * 1.5,
                                                    std::sin(phase + t * (0.25 + 0.07 * round)) * orbit * 0.6 + parameters_.offset * reach);
                const double radius = reach * (0.55 + 0.2 * std::sin(t * 0.6 + i)) * (1 + parameters_.innerDistortion * 0.3 * round);
                QRadialGradient plume(at, radius);
                // Outer rounds are fainter: with outerGlow 0.5 the scale falls from 0.395 to about
                // 0.31 and 0.28.
                plume.setColorAt(0, colorOf(parameters_.colors[i], 0.22 + 0.35 * parameters_.outerGlow / (round + 1)));
                plume.setColorAt(1, colorOf(parameters_.colors[i], 0));
                painter.setBrush(plume);
                painter.drawEllipse(at, radius, radius);
            }
        }
        QRadialGradient inner(centre, reach * 0.55);
        inner.setColorAt(0, colorOf(parameters_.colorInner, parameters_.innerGlow));
        inner.setColorAt(1, colorOf(parameters_.colorInner, 0));
        painter.setBrush(inner);
        painter.drawEllipse(centre, reach * 0.55, reach * 0.55);
        if (!image_.isNull()) {
            const double side = std::min(width(), height()) * 0.42;
            painter.drawImage(QRectF(centre.x() - side / 2, centre.y() - side / 2, side, side), image_);
        }
        if (!mask_.isEmpty()) {
            // DestinationIn multiplies what is already in the layer by the gradient's alpha, so
            // the image fades along with the smoke and the black has no effect. It must come last,
            // and on the layer, or it would also erase what lies beneath the widget.
            painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            QLinearGradient fade(0, 0, 0, height());
            for (const auto& [at, opacity] : mask_) fade.setColorAt(at, QColor::fromRgbF(0, 0, 0, float(opacity)));
            painter.fillRect(rect(), fade);
        }
    }
    // The layer's painter has ended with the block above, so its drawing is complete before the
    // layer is read.
    QPainter(this).drawImage(QPoint(0, 0), layer);
}

}  // namespace plix
