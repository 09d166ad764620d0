#pragma once
// The routes of the internal API server through which clients report and repair state: a service's status, the
// repair of the FPM pools and its progress, serving a workspace on demand, and the workspace engine's leases and
// events.
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

#include "app/api/ApiRouteGroup.h"
#include "platform/http/HttpServer.h"

namespace plix {

class Service;

class ServiceRoutes {
public:
    // The managed services are the server's slot, read on the main thread at each call.
    ServiceRoutes(RouteGroupLink link, const std::function<QList<Service*>()>& managedServices);

    void addRoutes(const AddRoute& add);

    // Waits until a served workspace URL answers below 500, for at most the deadline.
    std::chrono::milliseconds workspaceReachableDeadline{std::chrono::seconds(20)};
    // The product's command-line tool: <base>/bin/plix.
    std::function<QString()> commandLineToolPath;

private:
    platform::http::Response serviceStatus(platform::http::Request& request);
    platform::http::Response fpmRepair(platform::http::Request& request);
    platform::http::Response workspaceServe(platform::http::Request& request);
    platform::http::Response workspaceLease(platform::http::Request& request);

    RouteGroupLink link_;
    const std::function<QList<Service*>()>& managedServices_;
    // Gone with the routes: a status report the main thread takes up later finds it expired.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace plix
