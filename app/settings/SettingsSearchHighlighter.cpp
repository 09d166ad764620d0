/*
 * Keeps one current highlight and lets marked rows and scroll areas react to it. Setting a
 * highlight announces the change and schedules its removal; each row then compares its own anchor
 * and fades, while a subscribed scroll area finds the row by object name and moves to it. Rows and
 * areas also look once when they are set up, so a highlight set before the page existed still
 * takes effect.
 */
#include "app/settings/SettingsSearchHighlighter.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace plix {

SettingsSearchHighlighter& SettingsSearchHighlighter::shared() {
    static auto* highlighter = new SettingsSearchHighlighter;
    return *highlighter;
}

void SettingsSearchHighlighter::highlight(SettingsSearchAnchor anchor) {
    // Otherwise the older timer would clear the newer highlight early: with highlights at 0 and
    // 1500 ms, the second would vanish at 2000 ms and not at 3500 ms.
    if (clearWork_) clearWork_->cancel();
    current_ = Highlight{anchor, QUuid::createUuid()};
    emit currentChanged();
    clearWork_ = clock_.schedule(duration, [self = QPointer(this)] {
        if (!self) return;
        self->current_.reset();
        emit self->currentChanged();
    });
}

SettingsSearchAnchorModifier::SettingsSearchAnchorModifier(SettingsSearchAnchor anchor, QWidget* row,
                                                           SettingsSearchHighlighter& highlighter, QWidget* parent)
    : QWidget(parent), anchor_(anchor), highlighter_(highlighter), fade_(new QVariantAnimation(this)) {
    setObjectName(rawValue(anchor));
    auto* layout = new QVBoxLayout(this);
    // The background reaches 8 beyond the row at the sides and 4 above and below.
    layout->setContentsMargins(8, 4, 8, 4);
    layout->addWidget(row);
    fade_->setDuration(350);
    fade_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fade_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setHighlightOpacity(value.toReal()); });
    connect(&highlighter_, &SettingsSearchHighlighter::currentChanged, this, &SettingsSearchAnchorModifier::follow);
    follow();
}

void SettingsSearchAnchorModifier::follow() {
    const qreal target = highlighter_.isHighlighted(anchor_) ? 1 : 0;
    if (target == target_) return;
    target_ = target;
    fade_->stop();
    // Starts from the opacity now drawn, so a fade that is reversed halfway does not jump.
    fade_->setStartValue(opacity_);
    fade_->setEndValue(target_);
    fade_->start();
}

void SettingsSearchAnchorModifier::setHighlightOpacity(qreal opacity) {
    opacity_ = opacity;
    update();
}

void SettingsSearchAnchorModifier::paintEvent(QPaintEvent*) {
    if (opacity_ <= 0) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor accent = palette().color(QPalette::Highlight);
    accent.setAlphaF(0.16 * opacity_);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 7, 7);
    painter.fillPath(path, accent);
}

void scrollToSearchHighlight(QScrollArea* area, SettingsSearchHighlighter& highlighter) {
    auto scroll = [area = QPointer(area), &highlighter] {
        const auto highlight = highlighter.current();
        if (!highlight) return;
        // The area can be destroyed during the delay, so the guarded pointer is checked again and
        // the row is looked up only then.
        highlighter.clock().schedule(100, [area, highlight] {
            if (!area || !area->widget()) return;
            auto* row = area->widget()->findChild<QWidget*>(rawValue(highlight->anchor));
            if (!row) return;
            const int centre = row->mapTo(area->widget(), QPoint(0, row->height() / 2)).y();
            QScrollBar* bar = area->verticalScrollBar();
            // With a centre at 900, a view 400 high and a bar range of 0 to 600, the wanted 700 is
            // limited to 600.
            const int target = std::clamp(centre - area->viewport()->height() / 2, bar->minimum(), bar->maximum());
            auto* animation = new QVariantAnimation(area);
            animation->setDuration(250);
            animation->setEasingCurve(QEasingCurve::InOutQuad);
            animation->setStartValue(bar->value());
            animation->setEndValue(target);
            QObject::connect(animation, &QVariantAnimation::valueChanged, bar,
                             [bar](const QVariant& value) { bar->setValue(value.toInt()); });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        });
    };
    // The area as context ends the connection when it is destroyed; the highlighter is captured by
    // reference and must outlive pending calls.
    QObject::connect(&highlighter, &SettingsSearchHighlighter::currentChanged, area, scroll);
    scroll();
}

}  // namespace plix
