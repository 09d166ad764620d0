/*
 * Builds the widget the What's New window shows for a release and hands the window manager a
 * factory for it. The manager calls that factory with a release and itself, and each page gets a
 * finish action that closes the window through the manager.
 */
#include "app/onboarding/whatsnew/pages/WhatsNewPages.h"

#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitch.h"
#include "app/onboarding/whatsnew/pages/RuntimesWhatsNewView.h"
#include "app/onboarding/whatsnew/pages/StudioWhatsNewView.h"
#include "app/onboarding/whatsnew/pages/WhatsNewView.h"

namespace plix {

QWidget* makeWhatsNewPage(WhatsNewRelease release, WhatsNewWindowManager& manager, const WhatsNewPageParts& parts) {
    const auto finish = [&manager] { manager.closeAndShowApplications(); };
    switch (release) {
    case WhatsNewRelease::tour:
        return new WhatsNewView(WhatsNewStep::welcome, devtoolsSwitchEnabled(), AppState::shared(),
                                parts.refreshStudioModels, finish);
    case WhatsNewRelease::studio: return new StudioWhatsNewView(AppState::shared(), parts.runningWork, finish);
    case WhatsNewRelease::runtimes: return new RuntimesWhatsNewView(finish);
    }
    return nullptr;
}

WhatsNewWindowManager::Pages whatsNewPages(WhatsNewPageParts parts) {
    // The closure owns the parts, since the manager may call it long after whatsNewPages()
    // returned; makeWhatsNewPage() only borrows them.
    return {[parts = std::move(parts)](WhatsNewRelease release, WhatsNewWindowManager& manager) {
                return makeWhatsNewPage(release, manager, parts);
            },
            trackStudioWhatsNewSettings};
}

}  // namespace plix
