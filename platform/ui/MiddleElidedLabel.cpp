/*
 * Keeps the whole text in full_ and gives QLabel a cut copy, made afresh whenever the text or the
 * size changes.
 */
#include "platform/ui/MiddleElidedLabel.h"

namespace platform::ui {

void MiddleElidedLabel::setFullText(const QString& text) {
    if (full_ == text) return;
    full_ = text;
    updateGeometry();
    elide();
}

QSize MiddleElidedLabel::sizeHint() const {
    // Measured from full_, not from the cut text, so a narrowed label still asks for its full
    // width.
    return {fontMetrics().horizontalAdvance(full_) + 2, QLabel::sizeHint().height()};
}

QSize MiddleElidedLabel::minimumSizeHint() const { return {20, QLabel::minimumSizeHint().height()}; }

void MiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void MiddleElidedLabel::elide() {
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideMiddle, qMax(0, width()));
    if (shown != text()) setText(shown);
}

}  // namespace platform::ui
