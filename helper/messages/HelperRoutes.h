#pragma once
// The helper's routes, declared once for both ends: a route is its name plus its message, reply and error types.
#include "helper/messages/HelperMessages.h"
#include "platform/xpc/XpcRoute.h"

namespace plix::helper {

using ProcessRoute = platform::xpc::Route<AllowedCommandMessage, AllowedCommandReply, AllowedCommandError>;
using MonitorProcessRoute =
    platform::xpc::Route<MonitorProcessCommandMessage, MonitorProcessReply, AllowedCommandError>;
using ProcessLogRoute =
    platform::xpc::Route<ProcessLogCommandMessage, ProcessLogCommandMessageReply, AllowedCommandError>;
using SetPortRoute = platform::xpc::Route<SetPortCommandMessage, SetPortCommandMessageReply, AllowedCommandError>;

using UninstallRoute = platform::xpc::SignalRoute;
using UpdateRoute = platform::xpc::OneWayRoute<HelperUpdateLocation>;

inline const ProcessRoute processRoute{"process"};
inline const MonitorProcessRoute monitorProcessRoute{"monitor-process"};
inline const MonitorProcessRoute stopMonitoredProcessRoute{"stop-monitored-process"};
inline const ProcessLogRoute processLogRoute{"process-log"};
inline const SetPortRoute setPortRoute{"set-port"};
inline const UninstallRoute uninstallRoute{"uninstall"};
inline const UpdateRoute updateRoute{"update"};

}  // namespace plix::helper
