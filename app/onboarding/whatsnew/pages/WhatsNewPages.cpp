#include "app/onboarding/whatsnew/pages/WhatsNewPages.h"

#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/onboarding/whatsnew/pages/RuntimesWhatsNewView.h"
#include "app/onboarding/whatsnew/pages/StudioWhatsNewView.h"
#include "app/onboarding/whatsnew/pages/WhatsNewView.h"

namespace plix {

QWidget* makeWhatsNewPage(WhatsNewRelease release, const platform::ui::RequiredFunction<void()>& refreshStudioModels) {
    switch (release) {
    case WhatsNewRelease::tour:
        return new WhatsNewView(WhatsNewStep::welcome, devtoolsSwitchEnabled(), AppState::shared(),
                                refreshStudioModels);
    case WhatsNewRelease::studio: return new StudioWhatsNewView(AppState::shared());
    case WhatsNewRelease::runtimes: return new RuntimesWhatsNewView;
    }
    return nullptr;
}

void installWhatsNewPages(platform::ui::RequiredFunction<void()> refreshStudioModels) {
    WhatsNewWindowManager& manager = WhatsNewWindowManager::shared();
    manager.pageMaker = [refreshStudioModels = std::move(refreshStudioModels)](WhatsNewRelease release) {
        return makeWhatsNewPage(release, refreshStudioModels);
    };
    manager.studioSettingsReport = trackStudioWhatsNewSettings;
}

}  // namespace plix
