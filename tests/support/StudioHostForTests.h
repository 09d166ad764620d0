#pragma once
// A Studio host of a test's own, as the application makes it (the sidecar's address from the settings, the real
// sessions) but with no tool update to announce and no browser to open pages in; it links to no sidecar until the
// test asks.
#include <memory>

#include "app/insights/tests/TestInsightsPipeline.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/session/DevtoolsSession.h"

namespace plix::testing {

inline std::shared_ptr<DevtoolsOrchestrator> makeStudioHost(std::function<void(const QString& address)> openStudioPage =
                                                                [](const QString&) {}) {
    return DevtoolsOrchestrator::createForApplication({
        .makeSession = makeDevtoolsSession,
        .insights = unreadInsightsPipeline().store,
        .pendingToolUpdateMessage = [] { return std::optional<QJsonObject>(); },
        .openStudioPage = std::move(openStudioPage),
        .newerWidgetVersion = [](const QString&) { return std::optional<QString>(); },
    });
}

}  // namespace plix::testing
