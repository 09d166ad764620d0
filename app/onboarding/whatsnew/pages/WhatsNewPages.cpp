#include "app/onboarding/whatsnew/pages/WhatsNewPages.h"

#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/onboarding/whatsnew/pages/RuntimesWhatsNewView.h"
#include "app/onboarding/whatsnew/pages/StudioWhatsNewView.h"
#include "app/onboarding/whatsnew/pages/WhatsNewView.h"

namespace plix {

QWidget* makeWhatsNewPage(WhatsNewRelease release, const WhatsNewPageParts& parts) {
    switch (release) {
    case WhatsNewRelease::tour:
        return new WhatsNewView(WhatsNewStep::welcome, devtoolsSwitchEnabled(), AppState::shared(),
                                parts.refreshStudioModels);
    case WhatsNewRelease::studio: return new StudioWhatsNewView(AppState::shared(), parts.runningWork);
    case WhatsNewRelease::runtimes: return new RuntimesWhatsNewView;
    }
    return nullptr;
}

void installWhatsNewPages(WhatsNewPageParts parts) {
    WhatsNewWindowManager& manager = WhatsNewWindowManager::shared();
    manager.pageMaker = [parts = std::move(parts)](WhatsNewRelease release) {
        return makeWhatsNewPage(release, parts);
    };
    manager.studioSettingsReport = trackStudioWhatsNewSettings;
}

}  // namespace plix
