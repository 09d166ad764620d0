#pragma once
// Gives the What's New window manager its pages (the tour, the Studio page, the runtimes page) and the Studio
// page's close-time report.
#include <QWidget>

#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "platform/ui/RequiredFunction.h"

namespace plix {

// The page of a release as the window shows it: the tour starts on its welcome step with Studio kept as the
// developer-tools switch stands now.
// refreshStudioModels: what the tour's providers step asks of the Studio host after a provider change.
QWidget* makeWhatsNewPage(WhatsNewRelease release, const platform::ui::RequiredFunction<void()>& refreshStudioModels);
void installWhatsNewPages(platform::ui::RequiredFunction<void()> refreshStudioModels);

}  // namespace plix
