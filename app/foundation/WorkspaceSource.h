#pragma once
// The workspace registry as the Studio badge's rules need it: a workspace follows its parent site.
#include <QList>
#include <QString>

#include <optional>

namespace plix {

struct WorkspaceSites {
    QString site;
    QString parentSite;
};

class WorkspaceSource {
public:
    virtual ~WorkspaceSource() = default;
    // The workspace registry file: none when unreadable.
    virtual std::optional<QList<WorkspaceSites>> loadWorkspaces() = 0;
};

}  // namespace plix
