/*
 * Stacks a backdrop, one page and a footer as sibling widgets that each fill the frame. A subclass
 * puts in a page, then replaces and binds the primary button, and ends with placeLayers, because
 * the footer's mask is cut from where its controls are at that moment. Resizing runs the same
 * placement again.
 */
#include "app/onboarding/flow/LayeredPageFrame.h"

#include <QHBoxLayout>

#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/sites/views/MeshGradientBackground.h"

namespace plix {

LayeredPageFrame::LayeredPageFrame(int stepCount, int currentIndex, QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    backdrop_ = new MeshGradientBackground({true, true, true}, 1.0, this);
    trailing_ = new QWidget;
    auto* holder = new QHBoxLayout(trailing_);
    holder->setContentsMargins(0, 0, 0, 0);
    footer_ = new OnboardingFooter(stepCount, currentIndex, nullptr, trailing_, this);
}

void LayeredPageFrame::setPage(QWidget* page) {
    if (page_) {
        if (isVisible()) fadeOutPage(page_, this);
        page_->hide();
        // Deleted on a later turn of the event loop, since a click inside this very page may have
        // asked for the change.
        page_->deleteLater();
    }
    page_ = page;
    page_->setParent(this);
    page_->setGeometry(rect());
    // A widget given a new parent is hidden and lies on top, so the page is shown and the footer
    // raised above it.
    page_->show();
    footer_->raise();
    placeLayers();
}

void LayeredPageFrame::replacePrimary(const QString& title, bool disabled) {
    if (primary_) {
        primary_->disconnect(this);
        primary_->hide();
        primary_->deleteLater();
    }
    primary_ = nullptr;
    if (title.isEmpty()) return;
    primary_ = new OnboardingPrimaryButton(title, disabled, trailing_);
    trailing_->layout()->addWidget(primary_);
    // Shown now, not on the layout's later turn: the footer places the holder by the size it has now.
    primary_->show();
    trailing_->setFixedSize(primary_->sizeHint().expandedTo(primary_->minimumSize()));
}

void LayeredPageFrame::bindPrimary(std::function<void()> action) {
    if (primary_) {
        // Drops the earlier action first; without this a click would run each action bound so far.
        primary_->disconnect(this);
        connect(primary_, &QPushButton::clicked, this, std::move(action));
    }
    trailing_->setVisible(primary_ != nullptr);
}

void LayeredPageFrame::placeLayers() {
    // The glow is red at the bottom of the window and clear at its top.
    backdrop_->setGeometry(rect());
    if (page_) page_->setGeometry(rect());
    footer_->setGeometry(rect());
    footer_->setMask(footer_->controlsRegion());
}

void LayeredPageFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLayers();
}

}  // namespace plix
