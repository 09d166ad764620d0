#pragma once
// Test and benchmark processes have no composition root: the application state that AppState::shared() hands them
// is made on its first use, as today's case set it up, with these links. They restart nothing, know no Node version,
// list no workspaces and turn no Studio parts on or off until a case points them at its own recorders (and puts
// them back when it ends).
#include <QString>

#include "app/foundation/AppState.h"
#include "app/foundation/DevtoolsSwitchParts.h"
#include "app/foundation/NodeVersionProbe.h"
#include "app/foundation/ServiceRestarter.h"
#include "app/foundation/WorkspaceSource.h"

namespace plix::testing {

struct SharedStateLinks final : ServiceRestarter,
                                NodeVersionProbe,
                                WorkspaceSource,
                                DevtoolsSidecarSteps,
                                StudioClientSteps {
    ServiceRestarter* restarter = nullptr;
    NodeVersionProbe* nodeVersionProbe = nullptr;
    WorkspaceSource* workspaces = nullptr;
    DevtoolsSidecarSteps* sidecar = nullptr;
    StudioClientSteps* studioClients = nullptr;

    bool restartServiceForcibly(const QString& serviceName) override {
        return restarter && restarter->restartServiceForcibly(serviceName);
    }
    QString defaultNodeVersion() override {
        return nodeVersionProbe ? nodeVersionProbe->defaultNodeVersion() : QString();
    }
    std::optional<QList<WorkspaceSites>> loadWorkspaces() override {
        return workspaces ? workspaces->loadWorkspaces() : QList<WorkspaceSites>();
    }
    void listDevtoolsService() override {
        if (sidecar) sidecar->listDevtoolsService();
    }
    void releaseDevtoolsService() override {
        if (sidecar) sidecar->releaseDevtoolsService();
    }
    void reconnectClients() override {
        if (studioClients) studioClients->reconnectClients();
    }
    void startToolUpdater() override {
        if (studioClients) studioClients->startToolUpdater();
    }
    void stopToolUpdater() override {
        if (studioClients) studioClients->stopToolUpdater();
    }
    void closeClients() override {
        if (studioClients) studioClients->closeClients();
    }
    void closeStudioSockets() override {
        if (studioClients) studioClients->closeStudioSockets();
    }
    DevtoolsSwitchParts devtoolsSwitch() { return {*this, *this}; }
    AppState::Links links() { return {*this, *this, *this, devtoolsSwitch()}; }
};

// The links of the process's shared state; also for a case's own state.
SharedStateLinks& sharedStateLinks();

// Points the shared state's restarter at a case's own while it lives.
class UsingRestarter {
public:
    explicit UsingRestarter(ServiceRestarter& restarter) : previous_(sharedStateLinks().restarter) {
        sharedStateLinks().restarter = &restarter;
    }
    ~UsingRestarter() { sharedStateLinks().restarter = previous_; }
    UsingRestarter(const UsingRestarter&) = delete;
    UsingRestarter& operator=(const UsingRestarter&) = delete;

private:
    ServiceRestarter* previous_;
};

}  // namespace plix::testing
