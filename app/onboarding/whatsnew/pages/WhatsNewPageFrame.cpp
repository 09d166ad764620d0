#include "app/onboarding/whatsnew/pages/WhatsNewPageFrame.h"

#include <QHBoxLayout>

#include "app/onboarding/pieces/OnboardingFooter.h"
#include "app/sites/views/MeshGradientBackground.h"

namespace plix {

WhatsNewPageFrame::WhatsNewPageFrame(QWidget* parent) : QWidget(parent) {
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    backdrop_ = new MeshGradientBackground({true, true, true}, 1.0, this);
    trailing_ = new QWidget;
    auto* holder = new QHBoxLayout(trailing_);
    holder->setContentsMargins(0, 0, 0, 0);
    footer_ = new OnboardingFooter(0, 0, nullptr, trailing_, this);
}

void WhatsNewPageFrame::setPage(QWidget* page) {
    if (page_) {
        if (isVisible()) fadeOutPage(page_, this);
        page_->hide();
        page_->deleteLater();
    }
    page_ = page;
    page_->setParent(this);
    page_->setGeometry(rect());
    page_->show();
    footer_->raise();
    placeLayers();
}

void WhatsNewPageFrame::setPrimary(const QString& title, std::function<void()> action) {
    if (!primary_ || primary_->title() != title) {
        // Later, not now: the button may be the one whose click is being handled.
        if (primary_) {
            primary_->disconnect(this);
            primary_->hide();
            primary_->deleteLater();
        }
        primary_ = nullptr;
        if (!title.isEmpty()) {
            primary_ = new OnboardingPrimaryButton(title, false, trailing_);
            trailing_->layout()->addWidget(primary_);
            primary_->show();
            trailing_->setFixedSize(primary_->sizeHint().expandedTo(primary_->minimumSize()));
        }
    }
    if (primary_) {
        primary_->disconnect(this);
        connect(primary_, &QPushButton::clicked, this, std::move(action));
    }
    trailing_->setVisible(primary_ != nullptr);
    // The footer places its trailing view when its steps are set; a page without steps sets none.
    footer_->setStep(0, QList<int>{});
    placeLayers();
}

void WhatsNewPageFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeLayers();
}

void WhatsNewPageFrame::placeLayers() {
    // The glow is red at the bottom of the window and clear at its top.
    backdrop_->setGeometry(rect());
    if (page_) page_->setGeometry(rect());
    footer_->setGeometry(rect());
    footer_->setMask(footer_->controlsRegion());
}

void WhatsNewPageFrame::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeLayers();
}

}  // namespace plix
