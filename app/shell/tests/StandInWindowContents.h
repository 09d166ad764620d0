#pragma once
// Contents for every window of the shell: plain widgets named "StandIn-<window>", for tests of the shell's own
// behaviour or of one window, which replace the ones they look at.
#include <QWidget>

#include "app/foundation/tests/StandInBootstrap.h"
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

// The shell's collaborators above it, doing nothing: no app servers, no previews.
inline AppDelegate::Collaborators standInCollaborators() {
    static const Bootstrap bootstrap = standInBootstrap();
    return {.bootstrap = bootstrap, .stopAppServers = [](bool) {}, .stopPreviewCaptures = [] {}};
}

}  // namespace plix::testing
