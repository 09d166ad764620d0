#pragma once
// Contents for every window of the shell: plain widgets named "StandIn-<window>", for tests of the shell's own
// behaviour or of one window, which replace the ones they look at; and the collaborators a delegate is made with.
#include <QWidget>

#include "app/api/InternalAPIServer.h"
#include "app/insights/tests/TestInsightsPipeline.h"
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

// The API server of delegates whose tests reach none of their own; made once per test process, never started by
// the test itself.
inline InternalAPIServer& standInInternalApi() {
    static auto* api = new InternalAPIServer(unreadInsightsPipeline(), nullptr);
    return *api;
}

inline AppDelegate::Collaborators standInCollaborators() { return {.internalApi = standInInternalApi()}; }

}  // namespace plix::testing
