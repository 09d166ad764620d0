#pragma once
// The Studio parts that the developer-tools switch turns on and off, given by whoever makes the application state:
// in the application the workspace engine's hand-over of the sidecar and the shell's Studio clients.
namespace plix {

// The sidecar service, listed as "Plix Devtools".
class DevtoolsSidecarSteps {
public:
    virtual ~DevtoolsSidecarSteps() = default;
    // On: the sidecar the workspace engine keeps alive, or a new one started.
    virtual void listDevtoolsService() = 0;
    // Off: the listed sidecar goes on running under the workspace engine while it holds leases, else it is
    // stopped and removed.
    virtual void releaseDevtoolsService() = 0;
};

// The sidecar clients, the Studio's browser sockets and the tool updater.
class StudioClientSteps {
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

// Both groups, as the switch runs them.
struct DevtoolsSwitchParts {
    DevtoolsSidecarSteps& sidecar;
    StudioClientSteps& clients;
};

}  // namespace plix
