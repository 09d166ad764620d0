#pragma once
// The workspace registry as the Studio badge's rules need it: a workspace follows its parent site.
#include <QList>
#include <QString>

#include <optional>

#include "app/base/HandedDown.h"

namespace plix {

struct WorkspaceSites {
    QString site;
    QString parentSite;
};

class WorkspaceSource : public HandedDown<WorkspaceSource> {
public:
    virtual ~WorkspaceSource() = default;
    // The workspace registry file: none when unreadable.
    virtual std::optional<QList<WorkspaceSites>> loadWorkspaces() = 0;

    // current(): none in a process without the workspaces: every site then counts as a site of its own.
};

}  // namespace plix
