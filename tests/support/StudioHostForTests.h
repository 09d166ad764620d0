#pragma once
// A Studio host of a test's own, as the application makes it (the sidecar's address from the settings, the real
// sessions) but with no tool update to announce or apply, no browser to open pages in, no speech and no desktop to
// ask; it links to no sidecar until the test asks.
#include <memory>

#include "app/insights/tests/TestInsightsPipeline.h"
#include "app/studio/host/DevtoolsOrchestrator.h"
#include "app/studio/host/DictationService.h"
#include "app/studio/session/DevtoolsSession.h"

namespace plix::testing {

// A system without speech; never destroyed, as the hosts that read it.
inline const DictationServices& noSpeech() {
    static const auto& services = *new DictationServices([] { return makeUnavailableDictationService(); });
    return services;
}

inline std::shared_ptr<DevtoolsOrchestrator> makeStudioHost(std::function<void(const QString& address)> openStudioPage =
                                                                [](const QString&) {}) {
    return DevtoolsOrchestrator::createForApplication({
        .makeSession = makeDevtoolsSession,
        .insights = unreadInsightsPipeline().store,
        .pendingToolUpdateMessage = [] { return std::optional<QJsonObject>(); },
        .openStudioPage = std::move(openStudioPage),
        .newerWidgetVersion = [](const QString&) { return std::optional<QString>(); },
        .dictation = noSpeech(),
        .showSettings = [](const QString&) {},
        .showDumpsWindow = [] {},
        .showMailWindow = [] {},
        .preserveLogs = [] {},
        .invalidatePreview = [](const QString&) {},
        .applyToolUpdates = [] {},
    });
}

}  // namespace plix::testing
