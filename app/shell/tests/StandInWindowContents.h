#pragma once
// Contents for every window of the shell: plain widgets named "StandIn-<window>", for tests of the shell's own
// behaviour or of one window, which replace the ones they look at; and the collaborators a delegate is made with.
#include <QWidget>

#include "app/foundation/tests/StandInBootstrap.h"
#include "app/onboarding/whatsnew/WhatsNewWindowManager.h"
#include "app/base/Paths.h"
#include "app/foundation/AppState.h"
#include "app/services/ServicesManager.h"
#include "app/api/InternalAPIServer.h"
#include "app/insights/tests/TestInsightsPipeline.h"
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

// The API server of delegates whose tests reach none of their own; made once per test process, never started by
// the test itself.
inline InternalAPIServer& standInInternalApi() {
    static auto* api = new InternalAPIServer(unreadInsightsPipeline(), nullptr);
    return *api;
}

// The delegate's collaborators, of the test's own: a Studio host and its tools' updaters, with no remote to update
// from, the process's stand-in API server, no app servers, no previews and empty What's New pages. They outlive the
// delegate they are given to.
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
    InternalAPIServer* internalApi = &standInInternalApi();  // a test may give its own

    AppDelegate::Collaborators collaborators() {
        return {.state = AppState::shared(),
                .services = ServicesManager::shared(),
                .internalApi = *internalApi,
                .studio = *studio,
                .toolUpdater = toolUpdater,
                .widgetUpdater = widgetUpdater,
                .bootstrap = bootstrap,
                .whatsNew = standInWhatsNew(),
                .stopAppServers = [](bool) {},
                .stopPreviewCaptures = [] {}};
    }
};

}  // namespace plix::testing
