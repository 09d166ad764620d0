#pragma once
// Contents for every window of the shell: plain widgets named "StandIn-<window>", for tests of the shell's own
// behaviour or of one window, which replace the ones they look at.
#include <QWidget>

#include "app/foundation/tests/StandInBootstrap.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "app/base/Paths.h"
#include "app/shell/AppDelegate.h"
#include "app/studio/updates/BundledToolUpdater.h"
#include "app/studio/updates/WidgetUpdater.h"
#include "tests/support/StudioHostForTests.h"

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

// The delegate's collaborators, of the test's own: a Studio host and its tools' updaters, with no remote to update
// from, no app servers, no previews and empty What's New pages. They outlive the delegate they are given to.
struct StandInCollaborators {
    std::shared_ptr<DevtoolsOrchestrator> studio = makeStudioHost();
    updates::WidgetUpdater widgetUpdater{{
        .base = Paths::shared().baseDir,
        .resources = Paths::resourcesDir(),
        .fetchRemoteResource = [](const QString&,
                                  qint64) { return updates::ToolResult<std::optional<updates::RemoteAnswer>>{}; },
        .broadcastBundleVersion = [](const QString&) {},
    }};
    updates::BundledToolUpdater toolUpdater{updates::BundledToolUpdater::applicationOptions(*studio, widgetUpdater)};
    const Bootstrap bootstrap = standInBootstrap();

    AppDelegate::Collaborators collaborators() {
        return {.studio = *studio,
                .toolUpdater = toolUpdater,
                .widgetUpdater = widgetUpdater,
                .bootstrap = bootstrap,
                .whatsNew = standInWhatsNew(),
                .stopAppServers = [](bool) {},
                .stopPreviewCaptures = [] {}};
    }
};

}  // namespace plix::testing
