#include "app/onboarding/whatsnew/pages/WhatsNewPageFrame.h"

#include "app/onboarding/pieces/OnboardingFooter.h"

namespace plix {

WhatsNewPageFrame::WhatsNewPageFrame(QWidget* parent) : LayeredPageFrame(0, 0, parent) {}

void WhatsNewPageFrame::setPrimary(const QString& title, std::function<void()> action) {
    if (!primaryButton() || primaryButton()->title() != title) replacePrimary(title, false);
    bindPrimary(std::move(action));
    // The footer places its trailing view when its steps are set; a page without steps sets none.
    footer()->setStep(0, QList<int>{});
    placeLayers();
}

void WhatsNewPageFrame::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeLayers();
}

}  // namespace plix
