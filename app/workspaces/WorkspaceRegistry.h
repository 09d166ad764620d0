#pragma once
// The workspace registry file (<base>/config/tessik/workspaces.json), which the product's command-line tool
// writes when it serves a git worktree of a site as a site of its own. Read afresh on every query.
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace plix {

struct SiteWorkspace {
    QString name;
    QString site;        // the name the workspace is served under
    QString parentSite;  // the site it was made from
    QString path;
    friend bool operator==(const SiteWorkspace&, const SiteWorkspace&) = default;
};

class WorkspaceRegistry {
public:
    static QString filePath();
    // The records in file order; empty when there is no file, none when it cannot be read or decoded (an object
    // without "workspaces" does not decode).
    static std::optional<QList<SiteWorkspace>> load();
    // The site names of every record; empty when the file gives no list.
    static QSet<QString> allSites();
};

}  // namespace plix
