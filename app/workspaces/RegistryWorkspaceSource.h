#pragma once
// The workspace registry file as the application state's Studio badge rules read it: each workspace with the site
// it was made from.
#include "app/foundation/WorkspaceSource.h"

namespace plix {

class RegistryWorkspaceSource final : public WorkspaceSource {
public:
    std::optional<QList<WorkspaceSites>> loadWorkspaces() override;
};

}  // namespace plix
