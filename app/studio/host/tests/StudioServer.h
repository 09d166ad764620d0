#pragma once
// The running internal API server in front of an orchestrator, on a port the system chose.
#include <QByteArray>

#include <functional>
#include <memory>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/PlixConfig.h"
#include "app/studio/host/DevtoolsStudioHost.h"
#include "tests/support/TempHome.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace plix::hosttest {

// The Studio counts as on while studioOn says so; the server's status tells whether it started. Resources come from
// a folder of the test's own unless the test chose one.
inline std::unique_ptr<InternalAPIServer> startStudioServer(
    const std::shared_ptr<DevtoolsOrchestrator>& host, std::function<bool()> studioOn = [] { return true; }) {
    if (qEnvironmentVariableIsEmpty("PLIX_RESOURCES_DIR"))
        qputenv("PLIX_RESOURCES_DIR", QByteArray::fromStdString(plix::testing::makeTempDir("resources")));
    PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
    auto server = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(),
                                                      std::make_shared<DevtoolsStudioHost>(*host));
    server->sendPortToHelper = [](quint16) {};
    server->studioEnabled = std::move(studioOn);
    server->start();
    return server;
}

}  // namespace plix::hosttest
