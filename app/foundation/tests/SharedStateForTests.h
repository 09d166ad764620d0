#pragma once
// Test and benchmark processes have no composition root: the application state that AppState::shared() hands them
// is made on its first use, as today's case set it up, with these links. They restart nothing, know no Node version
// and list no workspaces until a case points them at its own recorders (and puts them back when it ends).
#include <QString>

#include "app/foundation/AppState.h"
#include "app/foundation/NodeVersionProbe.h"
#include "app/foundation/ServiceRestarter.h"
#include "app/foundation/WorkspaceSource.h"

namespace plix::testing {

struct SharedStateLinks final : ServiceRestarter, NodeVersionProbe, WorkspaceSource {
    ServiceRestarter* restarter = nullptr;
    NodeVersionProbe* nodeVersionProbe = nullptr;
    WorkspaceSource* workspaces = nullptr;

    bool restartServiceForcibly(const QString& serviceName) override {
        return restarter && restarter->restartServiceForcibly(serviceName);
    }
    QString defaultNodeVersion() override {
        return nodeVersionProbe ? nodeVersionProbe->defaultNodeVersion() : QString();
    }
    std::optional<QList<WorkspaceSites>> loadWorkspaces() override {
        return workspaces ? workspaces->loadWorkspaces() : QList<WorkspaceSites>();
    }
    AppState::Links links() { return {*this, *this, *this}; }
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
