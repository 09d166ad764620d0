#pragma once
// The Studio parts that the developer-tools switch turns on and off. Each group is handed over by the component
// that owns it; a group without one in this process is skipped.
#include "app/base/HandedDown.h"

namespace plix {

// The sidecar service, listed as "Plix Devtools".
class DevtoolsSidecarSteps : public HandedDown<DevtoolsSidecarSteps> {
public:
    virtual ~DevtoolsSidecarSteps() = default;
    // On: the sidecar the workspace engine keeps alive, or a new one started.
    virtual void listDevtoolsService() = 0;
    // Off: the listed sidecar goes on running under the workspace engine while it holds leases, else it is
    // stopped and removed.
    virtual void releaseDevtoolsService() = 0;
};

// The sidecar clients, the Studio's browser sockets and the tool updater.
class StudioClientSteps : public HandedDown<StudioClientSteps> {
public:
    virtual ~StudioClientSteps() = default;
    // On.
    virtual void reconnectClients() = 0;
    virtual void startToolUpdater() = 0;
    // Off.
    virtual void stopToolUpdater() = 0;
    virtual void closeClients() = 0;
    virtual void closeStudioSockets() = 0;
};

}  // namespace plix
