#include "app/terminal/views/FollowNewestOutput.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace plix {

FollowNewestOutput* FollowNewestOutput::apply(QAbstractScrollArea* area) { return new FollowNewestOutput(area); }

FollowNewestOutput::FollowNewestOutput(QAbstractScrollArea* area) : QObject(area), bar_(area->verticalScrollBar()) {
    // Only the user's scrolling (wheel, keys, the bar) decides whether the view follows; it is told before the
    // value changes.
    connect(bar_, &QAbstractSlider::actionTriggered, this, [this](int action) {
        if (action != QAbstractSlider::SliderNoAction) following_ = bar_->sliderPosition() >= bar_->maximum();
    });
    connect(bar_, &QAbstractSlider::sliderMoved, this,
            [this](int position) { following_ = position >= bar_->maximum(); });
    // Growth moves the range: a following view moves with it, and any other move (a text view keeping its cursor
    // in sight) is taken back.
    connect(bar_, &QScrollBar::rangeChanged, this, [this](int, int maximum) {
        if (following_) bar_->setValue(maximum);
    });
    connect(bar_, &QScrollBar::valueChanged, this, [this](int value) {
        if (following_ && value < bar_->maximum() && !bar_->isSliderDown()) bar_->setValue(bar_->maximum());
    });
    bar_->setValue(bar_->maximum());
}

}  // namespace plix
