/*
 * Reads the workspace registry and reduces each record to its site and parent site.
 */
#include "app/workspaces/RegistryWorkspaceSource.h"

#include "app/workspaces/WorkspaceRegistry.h"

namespace plix {

std::optional<QList<WorkspaceSites>> RegistryWorkspaceSource::loadWorkspaces() {
    const std::optional<QList<SiteWorkspace>> records = WorkspaceRegistry::load();
    // An unreadable registry stays nullopt, distinct from an empty list of workspaces.
    if (!records) return std::nullopt;
    QList<WorkspaceSites> sites;
    sites.reserve(records->size());
    for (const SiteWorkspace& record : *records) sites.append({record.site, record.parentSite});
    return sites;
}

}  // namespace plix
