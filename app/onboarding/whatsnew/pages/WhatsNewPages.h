#pragma once
// The What's New window's pages (the tour, the Studio page, the runtimes page) and the Studio page's close-time
// report.
#include <QWidget>

#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"

namespace plix {

// The page of a release as the window shows it: the tour starts on its welcome step with Studio kept as the
// developer-tools switch stands now.
QWidget* makeWhatsNewPage(WhatsNewRelease release, WhatsNewWindowManager& manager);
WhatsNewWindowManager::Pages whatsNewPages();

}  // namespace plix
