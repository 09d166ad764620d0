#include "app/onboarding/whatsnew/pages/WhatsNewPages.h"

#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/onboarding/whatsnew/pages/RuntimesWhatsNewView.h"
#include "app/onboarding/whatsnew/pages/StudioWhatsNewView.h"
#include "app/onboarding/whatsnew/pages/WhatsNewView.h"

namespace plix {

QWidget* makeWhatsNewPage(WhatsNewRelease release, WhatsNewWindowManager& manager) {
    const auto finish = [&manager] { manager.closeAndShowApplications(); };
    switch (release) {
    case WhatsNewRelease::tour:
        return new WhatsNewView(WhatsNewStep::welcome, devtoolsSwitchEnabled(), AppState::shared(), finish);
    case WhatsNewRelease::studio: return new StudioWhatsNewView(AppState::shared(), finish);
    case WhatsNewRelease::runtimes: return new RuntimesWhatsNewView(finish);
    }
    return nullptr;
}

WhatsNewWindowManager::Pages whatsNewPages() { return {makeWhatsNewPage, trackStudioWhatsNewSettings}; }

}  // namespace plix
