/*
 * Fills the page frame with the 2.4 introduction. The constructor builds three perk rows, hands
 * them to a RuntimesIntroView with the texts and the two install identifiers, and makes that view
 * the frame's page, with the finish callback behind the primary button.
 */
#include "app/onboarding/whatsnew/pages/RuntimesWhatsNewView.h"

#include <QVBoxLayout>

#include "app/php/views/RuntimeCards.h"
#include "app/onboarding/pieces/PermissionRow.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"

namespace plix {

RuntimesWhatsNewView::RuntimesWhatsNewView(RequiredFunction<void()> finish, QWidget* parent)
    : WhatsNewPageFrame(parent) {
    setObjectName(QStringLiteral("RuntimesWhatsNewView"));
    auto* perks = new QWidget;
    auto* rows = new QVBoxLayout(perks);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(14);
    // The rows are created without a parent; adding them to a layout installed on perks makes
    // perks their parent, and so their owner.
    rows->addWidget(
        new StudioPerkRow(QStringLiteral("bolt.fill"), QStringLiteral("Served like your PHP sites"),
                          QStringLiteral("Rust and Go apps in your Plix folder open at their .test domain.")));
    rows->addWidget(new StudioPerkRow(
        QStringLiteral("hammer.fill"), QStringLiteral("No commands to learn"),
        QStringLiteral("Plix builds and starts an app on its first visit and shows the build in the browser.")));
    rows->addWidget(new StudioPerkRow(QStringLiteral("moon.zzz.fill"), QStringLiteral("Only runs while you use it"),
                                      QStringLiteral("Plix stops an app after a few minutes without requests.")));
    intro_ = new RuntimesIntroView(
        QStringLiteral("New in 2.4"), QStringLiteral("Rust and Go, served by Plix"),
        QStringLiteral("Plix now runs Rust and Go apps next to your PHP sites. Install the toolchains "
                       "here and Plix keeps them up to date."),
        QStringLiteral("whats_new_rust_install"), QStringLiteral("whats_new_go_install"), perks, 360, 460, 70);
    // The window's white and its glow show through.
    intro_->setAutoFillBackground(false);
    setPage(intro_);
    // The callback moves into the button's action because the parameter ends with the constructor;
    // finish must not be used after this line.
    setPrimary(QStringLiteral("Done"), [finish = std::move(finish)] { finish(); });
}

}  // namespace plix
