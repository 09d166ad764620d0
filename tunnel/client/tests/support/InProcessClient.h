#pragma once
// The tunnel client alone, in this process, on its own executor thread, connected to a loopback tunnel server:
// what the benchmarks measure a share's path against.
#include <memory>

#include "tunnel/client/sharing/Client.h"
#include "tunnel/client/sharing/HTTPClient.h"
#include "tunnel/client/sharing/Proxy.h"
#include "tunnel/client/tests/support/Recording.h"
#include "tunnel/client/tests/support/TestServer.h"

namespace ravlin::testing {

struct InProcessClient {
    IoThread io;
    RecordingUI ui;
    client::Configuration config;
    client::State shared;
    client::HTTPClient http;
    client::ProxyManager proxy;
    std::shared_ptr<client::Client> tunnel;

    explicit InProcessClient(int serverPort)
        : config("127.0.0.1", serverPort, "secret"),
          http(config, nullptr),
          proxy(config, http),
          tunnel(client::Client::New(io.executor(), config, ui, proxy, shared)) {
        tunnel->Exit = [](int) {};
    }
};

}  // namespace ravlin::testing
