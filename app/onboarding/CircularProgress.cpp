/*
 * Draws a ring above a text label: the given fraction as a filled arc, or a turning arc when there
 * is no fraction. The outer widget owns the state and the inner ring reads it at paint time, so a
 * change needs nothing more than a repaint request. One timer moves the arc and runs only while
 * the widget is shown.
 */
#include "app/onboarding/CircularProgress.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace plix {

namespace {

constexpr int ringSide = 36;

// The ring itself, drawn from its owner's value and phase.
class Ring : public QWidget {
public:
    explicit Ring(CircularProgress* owner, const int& phase) : QWidget(owner), owner_(owner), phase_(phase) {
        setFixedSize(ringSide, ringSide);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 4 px pen reaches 2 px past the outline, so the 3 px inset keeps the stroke inside
        // the 36 px square, from 1 to 35.
        const QRectF ring = QRectF(rect()).adjusted(3, 3, -3, -3);
        painter.setPen(QPen(QColor(0, 0, 0, 30), 4));
        painter.drawEllipse(ring);
        // A value of 0.25 spans -1440 sixteenths, a quarter turn clockwise from twelve o'clock.
        painter.setPen(QPen(QColor::fromRgbF(0.976f, 0.2f, 0.169f), 4, Qt::SolidLine, Qt::RoundCap));
        // Qt's angles are sixteenths of a degree, counter-clockwise from three o'clock.
        if (const auto value = owner_->value())
            painter.drawArc(ring, 90 * 16, -int(*value * 360 * 16));
        else
            painter.drawArc(ring, -phase_ * 16, 100 * 16);
    }

private:
    CircularProgress* owner_;
    const int& phase_;
};

}  // namespace

CircularProgress::CircularProgress(const QString& label, std::optional<double> value, QWidget* parent)
    : QWidget(parent), value_(value) {
    setObjectName(QStringLiteral("CircularProgress"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    ring_ = new Ring(this, phase_);
    column->addWidget(ring_, 0, Qt::AlignHCenter);
    label_ = new QLabel(label, this);
    label_->setAlignment(Qt::AlignCenter);
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label_->setPalette(palette);
    column->addWidget(label_, 0, Qt::AlignHCenter);
}

void CircularProgress::setValue(std::optional<double> value) {
    value_ = value ? std::optional<double>(std::clamp(*value, 0.0, 1.0)) : std::nullopt;
    ring_->update();
}

QString CircularProgress::label() const { return label_->text(); }
void CircularProgress::setLabel(const QString& label) { label_->setText(label); }

void CircularProgress::showEvent(QShowEvent*) {
    if (!timer_) timer_ = startTimer(40);
}
void CircularProgress::hideEvent(QHideEvent*) {
    if (timer_) killTimer(timer_);
    timer_ = 0;
}
void CircularProgress::timerEvent(QTimerEvent*) {
    // With a value the ticks go on but do nothing, so clearing it sets the arc turning again
    // without a new timer.
    if (value_) return;
    // 12 degrees per 40 ms tick make a full turn in 30 ticks, 1.2 s.
    phase_ = (phase_ + 12) % 360;
    ring_->update();
}

}  // namespace plix
