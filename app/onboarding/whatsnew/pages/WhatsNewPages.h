#pragma once
// The What's New window's pages (the tour, the Studio page, the runtimes page) and the Studio page's close-time
// report.
#include <QWidget>

#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "app/studio/ai/views/StudioSwitch.h"
#include "app/base/RequiredFunction.h"

namespace plix {

// The page of a release as the window shows it: the tour starts on its welcome step with Studio kept as the
// developer-tools switch stands now.
// What the pages ask of the Studio host: the models again after the tour's providers step changed a provider, and
// the work running now for the Studio page's switch.
struct WhatsNewPageParts {
    RequiredFunction<void()> refreshStudioModels;
    StudioSwitch::RunningWork runningWork;
};
QWidget* makeWhatsNewPage(WhatsNewRelease release, WhatsNewWindowManager& manager, const WhatsNewPageParts& parts);
WhatsNewWindowManager::Pages whatsNewPages(WhatsNewPageParts parts);

}  // namespace plix
