#pragma once
// What the Studio benchmarks share: a private home below the temporary folder and the widgets' socket route.
#include <QDir>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <unistd.h>

#include "platform/http/HttpServer.h"

namespace plixbench {

// The folder "<tmp>/plix-bench-<name>-<pid>", made and set as the home; before the application object exists.
inline std::string useStudioBenchHome(const std::string& name) {
    const std::string folder =
        QDir::tempPath().toStdString() + "/plix-bench-" + name + "-" + std::to_string(::getpid());
    QDir().mkpath(QString::fromStdString(folder));
    ::setenv("HOME", folder.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (folder + "/.config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (folder + "/.local/share").c_str(), 1);
    return folder;
}

// Serves "/ai/ws" on a free loopback port, handing every connected socket to `connected`; the port.
inline std::uint16_t serveWidgetSockets(platform::http::HttpServer& server, std::size_t sendQueueLimit,
                                        std::function<void(const platform::http::WebSocketPtr&)> connected) {
    server.router().add("GET", "/ai/ws", [sendQueueLimit, connected](platform::http::Request&) {
        auto handlers = std::make_shared<platform::http::WebSocketHandlers>();
        handlers->sendQueueLimit = sendQueueLimit;
        handlers->connected = connected;
        platform::http::Response response;
        response.upgrade = handlers;
        return response;
    });
    (void)server.start(0);
    return *server.boundPort();
}

}  // namespace plixbench
