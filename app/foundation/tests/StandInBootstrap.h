#pragma once
// A bootstrap for tests: no app servers, helper dialogs that answer "go on without the helper", and no sidecar
// tools to seed.
#include "app/foundation/Bootstrap.h"

namespace plix::testing {

inline Bootstrap standInBootstrap(std::function<void(qint64 apiPort, const QString& folder)> writeAppServerPieces =
                                      [](qint64, const QString&) {}) {
    return Bootstrap(
        {.start = [] {}, .writeWebServerPieces = std::move(writeAppServerPieces)},
        {.alert = [](const QString&, const QString&, int) {}, .askRetry = [](const QString&) { return false; }}, [] {});
}

}  // namespace plix::testing
