#pragma once
// Contents for every window of the shell: plain widgets named "StandIn-<window>", for tests of the shell's own
// behaviour or of one window, which replace the ones they look at.
#include <QWidget>

#include "app/foundation/tests/StandInBootstrap.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "app/shell/AppDelegate.h"

namespace plix::testing {

inline AppDelegate::WindowContents standInWindowContents() {
    const auto standIn = [](ShellWindow& window) {
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("StandIn-") + window.spec().identifier);
        return content;
    };
    return {standIn, standIn, standIn, standIn, standIn, standIn};
}

// A What's New window whose pages are empty; the process keeps one, as the application does.
inline WhatsNewWindowManager& standInWhatsNew() {
    static WhatsNewWindowManager manager(
        {[](WhatsNewRelease, WhatsNewWindowManager&) { return new QWidget; }, [](bool) {}});
    return manager;
}

// The shell's collaborators above it, doing nothing: no app servers, no previews, empty What's New pages.
inline AppDelegate::Collaborators standInCollaborators() {
    static const Bootstrap bootstrap = standInBootstrap();
    return {.bootstrap = bootstrap,
            .whatsNew = standInWhatsNew(),
            .stopAppServers = [](bool) {},
            .stopPreviewCaptures = [] {}};
}

}  // namespace plix::testing
