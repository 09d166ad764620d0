/*
 * Keeps a list of confetti pieces and draws each from its age alone, so no position is stored
 * between frames. A burst calls launch, which adds pieces with random targets and start times and
 * starts the frame timer. The timer drops pieces whose time is up, asks for a repaint and stops
 * when none are left. Start times and ages are seconds on one clock that starts with the view and
 * is not restarted.
 */
#include "app/newsite/views/ConfettiView.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <cmath>

namespace plix {

ConfettiView::ConfettiView(ConfettiSettings settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    clock_.start();
    frames_.setInterval(16);
    connect(&frames_, &QTimer::timeout, this, &ConfettiView::frame);
    if (parent) {
        // The parent's events tell the view when to resize and when a new sibling could cover it.
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    raise();
}

bool ConfettiView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded) raise();
    // The base class's answer is passed on, so the parent still handles its own events.
    return QWidget::eventFilter(watched, event);
}

void ConfettiView::setTrigger(int value) {
    if (trigger_ == value) return;
    trigger_ = value;
    burst();
}

// Counts as one burst however many repetitions follow. With 2 repetitions 1 second apart, pieces
// are launched at 0, 1000 and 2000 ms. The timers are tied to the view and do not fire once it is
// destroyed.
void ConfettiView::burst() {
    ++bursts_;
    launch();
    for (int i = 1; i <= settings_.repetitions; ++i)
        QTimer::singleShot(int(settings_.repetitionInterval * 1000 * i), this, [this] { launch(); });
}

void ConfettiView::launch() {
    // Without a colour or shape there is no valid index to draw below.
    if (settings_.colors.isEmpty() || settings_.shapes.isEmpty()) return;
    QRandomGenerator& random = *QRandomGenerator::global();
    const double started = now();
    for (int i = 0; i < settings_.pieces; ++i) {
        const double degrees =
            settings_.openingAngle + random.generateDouble() * (settings_.closingAngle - settings_.openingAngle);
        // Between 35 % and 100 % of the radius, so 105 to 300 for a radius of 300, which fills the
        // fan instead of tracing its rim.
        const double distance = settings_.radius * (0.35 + 0.65 * random.generateDouble());
        const double radians = degrees * M_PI / 180;
        // The sine is negated because y grows downwards on screen: 90 degrees and a distance of
        // 300 give (0, -300), straight up. Start times are spread over 0.08 seconds.
        pieces_ << Piece{QPointF(std::cos(radians) * distance, -std::sin(radians) * distance),
                         started + random.generateDouble() * 0.08,
                         random.generateDouble() * 360,
                         (random.generateDouble() - 0.5) * 6,
                         settings_.shapes[int(random.bounded(qsizetype(settings_.shapes.size())))],
                         settings_.colors[int(random.bounded(qsizetype(settings_.colors.size())))]};
    }
    raise();
    show();
    if (!frames_.isActive()) frames_.start();
}

void ConfettiView::frame() {
    const double t = now();
    // A piece lives for 0.45 + 2.2 = 2.65 seconds from its own start.
    pieces_.removeIf([&](const Piece& piece) { return t - piece.startedAt > throwSeconds + fallSeconds; });
    if (pieces_.isEmpty()) frames_.stop();
    // Also needed after the timer has stopped, to wipe the last pieces off the screen.
    update();
}

void ConfettiView::paintEvent(QPaintEvent*) {
    if (pieces_.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Thrown from the middle of the lower edge's centre line, as from the page's content.
    const QPointF origin(width() / 2.0, height() * 0.55);
    const double t = now();
    const double size = settings_.pieceSize;
    for (const Piece& piece : pieces_) {
        // A piece whose start is still ahead counts as age 0 and waits at the origin.
        const double age = std::max(0.0, t - piece.startedAt);
        QPointF at;
        double alpha = settings_.opacity;
        if (age < throwSeconds) {
            const double p = age / throwSeconds;
            // Fast at first and slowing towards the target: halfway through the throw a piece has
            // covered 1 - 0.125 = 87.5 % of the way.
            const double eased = 1 - (1 - p) * (1 - p) * (1 - p);
            at = origin + piece.target * eased;
        } else {
            // Capped at 1 because a piece can be painted after its time is up, before the next
            // frame removes it. The drop mixes a steady and a quickening part: of 600 points, 120
            // + 90 = 210 are done at p = 0.5 and all 600 at p = 1.
            const double p = std::min(1.0, (age - throwSeconds) / fallSeconds);
            // A slow drift down with a little sway.
            at = origin + piece.target +
                 QPointF(std::sin(p * 6 + piece.spin) * size,
                         settings_.fallHeight * p * p * 0.6 + settings_.fallHeight * p * 0.4);
            if (settings_.fadesOut) alpha *= 1 - p;
        }
        if (alpha <= 0) continue;
        QColor color = piece.color;
        color.setAlphaF(float(alpha));
        // Without save and restore, the shift and rotation of each piece would add to those of the
        // next.
        painter.save();
        painter.translate(at);
        // In degrees: turns lies between -3 and 3, so a piece rotates by at most 180 degrees a
        // second either way.
        painter.rotate(piece.spin + piece.turns * age * 60);
        painter.setBrush(color);
        switch (piece.shape) {
        case ConfettiSettings::Shape::circle: painter.drawEllipse(QPointF(0, 0), size / 2, size / 2); break;
        case ConfettiSettings::Shape::square: painter.drawRect(QRectF(-size / 2, -size / 2, size, size)); break;
        case ConfettiSettings::Shape::slimRectangle:
            painter.drawRect(QRectF(-size / 2, -size / 8, size, size / 4));
            break;
        case ConfettiSettings::Shape::triangle: {
            QPainterPath path;
            path.moveTo(0, -size / 2);
            path.lineTo(size / 2, size / 2);
            path.lineTo(-size / 2, size / 2);
            path.closeSubpath();
            painter.drawPath(path);
            break;
        }
        }
        painter.restore();
    }
}

}  // namespace plix
