#pragma once
// Operations of components that stand above the foundation (services, sites, the Studio host, the model picker,
// the workspace registry) and that the application state and the notification centre
// pass changes on to. Each component sets its entries when it is created; an unset entry means the component
// is not part of this process, and the step is skipped.
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace plix {

struct WorkspaceSites {
    QString site;
    QString parentSite;
};

struct AppLinks {
    // Studio host: dumps status, model capabilities and workspace lists to every open session.
    std::function<void()> broadcastDumpsStatus;
    std::function<void()> broadcastModelCapabilities;
    std::function<void()> broadcastWorkspaceLists;
    std::function<void(bool)> applyDevServerAutoStartDefault;
    // Brings the site's Studio session forward; answers on the main thread whether a browser received it.
    std::function<void(const QString& site, const std::optional<QString>& sessionId, std::function<void(bool)>)>
        focusStudioSession;
    // The Studio parts that the developer-tools switch turns on and off, in the order it runs them.
    struct DevtoolsSwitchSteps {
        // On: the sidecar the workspace engine keeps alive, or a new one started, listed as "Plix Devtools".
        std::function<void()> listDevtoolsService;
        std::function<void()> reconnectClients;
        std::function<void()> startToolUpdater;
        // Off.
        std::function<void()> stopToolUpdater;
        std::function<void()> closeClients;
        std::function<void()> closeStudioSockets;
        // The listed sidecar goes on running under the workspace engine while it holds leases, else it is
        // stopped and removed.
        std::function<void()> releaseDevtoolsService;
    };
    DevtoolsSwitchSteps devtoolsSwitch;
    // The shared model picker rebuilds its list of offered models.
    std::function<void()> rebuildModels;
    // The sites list reloads (queued).
    std::function<void()> reloadSites;
    // The site tool's configuration or its parked folders changed: what nginx knows of the sites follows.
    std::function<void()> siteFoldersChanged;
    // Force-restarts the first service of that name; false when the list has none.
    std::function<bool(const QString& serviceName)> restartServiceForcibly;
    // "node -v" through the user's shell, once per process; blocking.
    std::function<QString()> defaultNodeVersion;
    // The workspace registry file: none when unreadable.
    std::function<std::optional<QList<WorkspaceSites>>()> loadWorkspaces;

    static AppLinks& shared();
};

}  // namespace plix
