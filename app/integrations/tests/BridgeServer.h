#pragma once
// The internal API with its prompt bridge on a port free now, written to the configuration as `apiPort`, so the
// runner the ship command starts reaches it.
#include <gtest/gtest.h>

#include <memory>

#include "app/api/InternalAPIServer.h"
#include "app/foundation/PlixConfig.h"
#include "app/insights/tests/TestInsightsPipeline.h"

namespace plix::testing {

inline std::unique_ptr<InternalAPIServer> startBridgeServer() {
    PlixConfig::update([](PlixConfig& config) { config.apiPort = 0; });
    auto server = std::make_unique<InternalAPIServer>(plix::testing::unreadInsightsPipeline(), nullptr);
    server->sendPortToHelper = [](quint16) {};
    server->start();
    EXPECT_EQ(server->status(), ServiceStatus::active);
    const int port = server->port();
    PlixConfig::update([port](PlixConfig& config) { config.apiPort = port; });
    return server;
}

}  // namespace plix::testing
