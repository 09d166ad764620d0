/*
 * Paints the switch from the button's own checked, enabled and focus state. Track colours left
 * unset are taken from the palette at each paint and so follow a theme change.
 */
#include "platform/ui/Switch.h"

#include <QPainter>

#include <algorithm>

namespace platform::ui {

Switch::Switch(QWidget* parent, QSize size) : QAbstractButton(parent), size_(size) {
    setCheckable(true);
    setFixedSize(size_);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
}

void Switch::setTrackColors(const QColor& on, const QColor& off) {
    on_ = on;
    off_ = off;
    update();
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor faint = palette().color(QPalette::WindowText);
    faint.setAlphaF(0.12f);
    const QColor track = isChecked() ? on_.value_or(palette().color(QPalette::Highlight)) : off_.value_or(faint);
    // The opacity stays set for the knob too, so the whole switch fades.
    if (!isEnabled()) painter.setOpacity(0.5);
    painter.setBrush(track);
    const QRectF bounds(rect());
    const qreal radius = bounds.height() / 2;
    painter.drawRoundedRect(bounds, radius, radius);
    // The knob leaves a tenth of the height free around it.
    const qreal inset = std::max<qreal>(1.5, bounds.height() / 11);
    // At 38 × 22 the inset is 2 and the knob 18, moving from x = 2 to x = 18; at 26 × 15 the 1.5
    // minimum applies.
    const qreal knob = bounds.height() - 2 * inset;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(isChecked() ? bounds.width() - knob - inset : inset, inset, knob, knob));
    if (hasFocus()) {
        QColor ring = palette().color(QPalette::Highlight);
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        // Pulled in by half the pen's width, so the 2-pixel ring is not clipped at the edge.
        painter.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    }
}

}  // namespace platform::ui
