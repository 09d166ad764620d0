#pragma once
// What the internal API server hands each of its route groups: the gate that every handler, socket callback and
// wait of a group passes (the server closes it at a stop), the server's log, and the registration of a row, which
// puts the route table's guards in front of the group's handler. A group sees no other group's state.
#include <QString>

#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/Gate.h"
#include "platform/http/HttpServer.h"

namespace plix {

class StudioHost;

// Registers one row: on the server's router behind the guards of the route table (Host, Origin, token, body type
// and size), and on the page listener where the table lets pages reach it.
using AddRoute = std::function<void(const std::string& method, const std::string& path, platform::http::Handler)>;

struct RouteGroupLink {
    std::shared_ptr<platform::dispatch::Gate> gate;
    // Any thread.
    std::function<void(const QString& line)> log;
};

// The Studio as the groups see it, read at each call: the server's host slot (null without a host; tests replace it
// on the main thread while the server is stopped) and the switch.
struct StudioSlot {
    const std::shared_ptr<StudioHost>& host;
    const std::function<bool()>& enabled;
    bool isOn() const { return enabled && enabled() && host; }
};

}  // namespace plix
